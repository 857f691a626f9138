// mvfx console: the camera console as a local web page. It runs the manager
// as `mvfx run` does (console_session.h) until Ctrl-C or the page's "stop",
// and serves the page (console_http.h) on the loopback address, on a free
// port unless one is given. The first line printed is the page's address,
// with the token that every request needs.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "commands.h"
#include "console_http.h"
#include "console_session.h"
#include "console_system.h"
#include "host_session.h"

namespace mvfx::tool {
namespace {

std::atomic<bool> g_bInterrupted{false};

extern "C" void OnConsoleInterrupt(int) { g_bInterrupted.store(true); }

struct ConsoleCommandOptions {
  ConsoleOptions session;
  int port = 0;
  std::string listen = "127.0.0.1";
  bool open = false;
};

bool IsLoopback(const std::string& address) {
  return address == "::1" || address == "localhost" || address.rfind("127.", 0) == 0;
}

void RunConsole(const ConsoleCommandOptions& o) {
  SetHostCommand("console");
  if (o.port < 0 || o.port > 65535) HostFail("--port takes 0 to 65535", 2);
  if (!IsLoopback(o.listen))
    std::fprintf(stderr,
                 "mvfx console: warning: listening on %s: other machines may reach the console "
                 "(they still need the token)\n",
                 o.listen.c_str());
  PrepareServerProcess();

  ConsoleSession session(o.session);
  ConsoleServer server(session, o.listen, NewConsoleToken());
  std::string error;
  if (!server.Start(o.port, &error)) HostFail(error);
  std::printf("%s\n%s\n", server.Url().c_str(), session.Describe().c_str());
  std::fflush(stdout);
  if (o.open) OpenBrowser(server.Url());

  auto pfnPrevious = std::signal(SIGINT, OnConsoleInterrupt);
  auto pfnTerm = std::signal(SIGTERM, OnConsoleInterrupt);
  while (!g_bInterrupted.load() && !server.StopRequested())
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::signal(SIGINT, pfnPrevious);
  std::signal(SIGTERM, pfnTerm);
  // Give the page its answer to "stop" before the server goes.
  if (server.StopRequested()) std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // A request that never came back holds a server thread inside the manager:
  // neither the server nor the manager can be closed, the process ends as
  // it is.
  std::string stuck = session.Stuck();
  if (!stuck.empty()) {
    std::fprintf(stderr,
                 "mvfx console: the manager has not answered %s; ending without closing it\n",
                 stuck.c_str());
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(1);
  }
  server.Stop();
  session.Close();
  std::printf("%s\n", g_bInterrupted.load() ? "interrupted" : "stopped");
}

}  // namespace

void AddConsoleCommands(CLI::App& app) {
  auto o = std::make_shared<ConsoleCommandOptions>();
  CLI::App* console = app.add_subcommand(
      "console", "Serve the camera console as a local web page (preview, plug-ins, timing)");
  console->add_option("--product", o->session.product,
                      "product whose plug-ins to use (default: the installed product)");
  console->add_option("--camera", o->session.camera,
                      "device path of the first camera (default: the first camera, or a virtual "
                      "camera with the test pattern)");
  console->add_option("--port", o->port, "port to listen on (default: a free one)");
  console->add_option("--output", o->session.output,
                      "v4l2:/dev/videoN, pipewire or pipewire:NAME: publish the frames the first "
                      "camera gets back as a camera");
  console->add_option("--listen", o->listen,
                      "address to listen on (default 127.0.0.1; another one is reachable from "
                      "other machines)");
  console->add_flag("--open", o->open, "start the system's browser on the page");
  console->callback([o] { RunConsole(*o); });
}

}  // namespace mvfx::tool
