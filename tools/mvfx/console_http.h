// The web server of `mvfx console`: the page, the preview streams, the state
// and the changes, behind the console's checks: every request needs the
// console's token (from the printed address, kept in a cookie after the first
// load); a Host header other than the address it listens on is refused (a
// web site cannot reach the console by DNS rebinding); a change is a POST
// with the token in its X-Mvfx-Token header, never a GET; no cross-origin
// access is granted; a request body or header beyond a small bound is
// refused. The HTTP protocol itself is cpp-httplib's.
#ifndef MVFX_TOOLS_CONSOLE_HTTP_H
#define MVFX_TOOLS_CONSOLE_HTTP_H

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <thread>

namespace mvfx::tool {

class ConsoleSession;

// Bounds of a request.
constexpr size_t kConsoleMaxBody = 4096;
constexpr size_t kConsoleMaxHeaders = 8192;

// A random token of 32 hexadecimal digits (128 bits).
std::string NewConsoleToken();

// The page, with the token for its requests (console_page.cpp).
std::string ConsolePage(const std::string& token);

class ConsoleServer {
 public:
  ConsoleServer(ConsoleSession& session, std::string address, std::string token);
  ~ConsoleServer();
  ConsoleServer(const ConsoleServer&) = delete;
  ConsoleServer& operator=(const ConsoleServer&) = delete;

  // Binds to the port (0: a free one) and serves on a thread of its own.
  bool Start(int port, std::string* pError);
  int Port() const { return port_; }
  // The page's address with the token.
  std::string Url() const;
  // The page asked the console to stop.
  bool StopRequested() const { return bStopRequested_.load(); }
  void Stop();

 private:
  // The Host header that requests must carry: the address and the port.
  std::string HostPort() const;
  // Whether a request's Host header names this console: the address and port
  // it listens on, or on every address (0.0.0.0, ::) any address by number
  // with the port.
  bool AllowedHost(const std::string& host) const;
  std::string CookieName() const;

  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::string address_, token_;
  int port_ = 0;
  std::atomic<bool> bStopRequested_{false};
  std::thread thread_;
};

}  // namespace mvfx::tool

#endif  // MVFX_TOOLS_CONSOLE_HTTP_H
