// The web server of `mvfx console` (console_http.h).
#include "console_http.h"

#include <cstdio>
#include <random>

#include <httplib.h>

#include "console_session.h"

namespace mvfx::tool {
namespace {

using httplib::Request;
using httplib::Response;
using Handled = httplib::Server::HandlerResponse;

// A POST is accepted only with the token in this header. Browsers attach cookies by themselves and
// a link can carry a query, but a page of another origin cannot add a header of its own without
// permission, which this server does not grant. The page's script spells the same name in post(),
// so the two change together.
constexpr char kTokenHeader[] = "X-Mvfx-Token";

// Compares without stopping at the first difference, so that the time of a
// refusal tells nothing of the token.
bool SameToken(const std::string& a, const std::string& b) {
  // The length alone may end the comparison early: NewConsoleToken always makes 32 digits, so its
  // length is no secret. A missing parameter, cookie or header arrives here as an empty string and
  // fails on this line.
  if (a.size() != b.size()) return false;
  unsigned diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// Walks the Cookie header item by item and returns the first match, or an empty string when there
// is none. With "a=1; mvfx_token_8080=ab", the first item is "a=1", the next starts at position 4,
// loses its leading space and yields "ab". The "=" is part of the comparison, so that
// mvfx_token_80 does not match mvfx_token_8080.
std::string CookieValue(const Request& req, const std::string& name) {
  std::string cookies = req.get_header_value("Cookie");
  size_t pos = 0;
  while (pos < cookies.size()) {
    size_t end = cookies.find(';', pos);
    if (end == std::string::npos) end = cookies.size();
    std::string item = cookies.substr(pos, end - pos);
    size_t start = item.find_first_not_of(' ');
    if (start != std::string::npos) item = item.substr(start);
    if (item.compare(0, name.size() + 1, name + "=") == 0) return item.substr(name.size() + 1);
    pos = end + 1;
  }
  return {};
}

void Refuse(Response& res, int status, const std::string& why) {
  res.status = status;
  res.set_content(why + "\n", "text/plain; charset=utf-8");
}

void Answer(Response& res, const ConsoleSession::Outcome& o) {
  res.status = o.status;
  res.set_content("{\"result\":" + JsonString(o.result) + "}", "application/json");
}

// Takes plain decimal digits only: no sign, space or prefix. Ten digits at most keep v below
// 10^10, so the 64-bit sum cannot overflow before it is compared with max. *pValue is written only
// on success, so a caller's initial value stands as the default after a failure.
bool ParseNumber(const std::string& text, unsigned long max, unsigned long* pValue) {
  if (text.empty() || text.size() > 10) return false;
  unsigned long long v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  if (v > max) return false;
  *pValue = static_cast<unsigned long>(v);
  return true;
}

}  // namespace

std::string NewConsoleToken() {
  std::random_device device;
  std::string token;
  char sz[16];
  for (int i = 0; i < 4; ++i) {
    // The zero padding keeps the token at 32 digits: a draw of 0x1f gives "0000001f". Eight digits
    // and the terminator fit in sz.
    std::snprintf(sz, sizeof sz, "%08x", static_cast<unsigned>(device()));
    token += sz;
  }
  return token;
}

struct ConsoleServer::Impl {
  httplib::Server server;
};

// Only sets up the limits and routes; nothing listens before Start. The handlers keep references
// to the session and to this object, so the session must outlive the server, as the order of
// declaration in RunConsole ensures.
ConsoleServer::ConsoleServer(ConsoleSession& session, std::string address, std::string token)
    : impl_(std::make_unique<Impl>()), address_(std::move(address)), token_(std::move(token)) {
  httplib::Server& s = impl_->server;
  // Every preview reader holds a thread: room for many pages at once.
  s.new_task_queue = [] { return new httplib::ThreadPool(64); };
  s.set_payload_max_length(kConsoleMaxBody);
  // A reader that stops reading is let go after this long; the frames it
  // misses are dropped, never queued.
  s.set_write_timeout(2, 0);
  s.set_read_timeout(5, 0);
  // The printed address carries the token in its query, so no-referrer keeps the browser from
  // passing it on in a Referer header, and no-store keeps the page, which contains the token, out
  // of caches.
  s.set_default_headers({{"Cache-Control", "no-store"},
                         {"X-Content-Type-Options", "nosniff"},
                         {"X-Frame-Options", "DENY"},
                         {"Referrer-Policy", "no-referrer"}});

  // Runs before every route, so a handler below can rely on these checks. Handled ends the request
  // with the refusal already written; Unhandled passes it on to its route. The Origin check relies
  // on the Host check before it, since it compares against a host already accepted.
  s.set_pre_routing_handler([this](const Request& req, Response& res) {
    size_t cbHeaders = req.method.size() + req.target.size();
    // The 4 stands for the ": " and the line end around each header.
    for (const auto& [name, value] : req.headers) cbHeaders += name.size() + value.size() + 4;
    if (cbHeaders > kConsoleMaxHeaders) {
      Refuse(res, 431, "request headers too large");
      return Handled::Handled;
    }
    const std::string host = req.get_header_value("Host");
    if (!AllowedHost(host)) {
      Refuse(res, 421, "this console answers only requests to " + HostPort());
      return Handled::Handled;
    }
    // A request without an Origin header passes, as a browser sends none when the user simply
    // opens the address; the token still decides.
    if (req.has_header("Origin") && req.get_header_value("Origin") != "http://" + host) {
      Refuse(res, 403, "no cross-origin access");
      return Handled::Handled;
    }
    const std::string cookie = CookieValue(req, CookieName());
    const std::string header = req.get_header_value(kTokenHeader);
    // Three places, since not every request can use the same one: the printed address has the
    // token in its query, the page's images and state requests send the cookie, and its changes
    // send the header.
    bool bToken = SameToken(req.get_param_value("token"), token_) || SameToken(cookie, token_) ||
                  SameToken(header, token_);
    if (!bToken) {
      Refuse(res, 403, "a token is needed: open the address that mvfx console printed");
      return Handled::Handled;
    }
    if (req.method == "POST" && !SameToken(header, token_)) {
      Refuse(res, 403, std::string("a change needs the token in the ") + kTokenHeader + " header");
      return Handled::Handled;
    }
    if (req.method != "GET" && req.method != "POST" && req.method != "HEAD") {
      res.set_header("Allow", "GET, POST");
      Refuse(res, 405, "method not allowed");
      return Handled::Handled;
    }
    return Handled::Unhandled;
  });

  s.Get("/", [this](const Request&, Response& res) {
    // The page's later requests have no token in their address and depend on this cookie. HttpOnly
    // hides it from scripts, which is why ConsolePage also writes the token into the page.
    res.set_header("Set-Cookie",
                   CookieName() + "=" + token_ + "; Path=/; HttpOnly; SameSite=Strict");
    res.set_header(
        "Content-Security-Policy",
        "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; "
        "img-src 'self' data:; connect-src 'self'; frame-ancestors 'none'; form-action 'none'");
    res.set_content(ConsolePage(token_), "text/html; charset=utf-8");
  });

  s.Get("/api/state", [&session](const Request& req, Response& res) {
    unsigned long after = 0;
    // The result is ignored on purpose: without a valid number, after stays 0.
    ParseNumber(req.get_param_value("debug"), ~0ul, &after);
    res.set_content(session.StateJson(after), "application/json");
  });

  s.Get("/frame", [&session](const Request& req, Response& res) {
    auto view = req.get_param_value("view") == "camera" ? FrameTap::kCamera : FrameTap::kProcessed;
    session.preview().AddReader();
    Preview::Picture p = session.preview().Wait(view, 0, 3000);
    session.preview().RemoveReader();
    if (!p.data) return Refuse(res, 503, "no frame yet");
    res.set_content(*p.data, p.type);
  });

  // The reader is added here and removed in the release callback, which httplib calls when the
  // response ends, however it ends. The provider in between is called again and again, once per
  // picture or wait. Any view other than "camera" means the processed one.
  s.Get("/stream", [&session](const Request& req, Response& res) {
    auto view = req.get_param_value("view") == "camera" ? FrameTap::kCamera : FrameTap::kProcessed;
    Preview* pPreview = &session.preview();
    pPreview->AddReader();
    // Shared, because the provider is copied into a std::function and its captures are const; the
    // pointer lets each call see the sequence number of the last picture sent.
    auto last = std::make_shared<uint64_t>(0);
    res.set_content_provider(
        "multipart/x-mixed-replace; boundary=mvfxframe",
        [pPreview, view, last](size_t, httplib::DataSink& sink) {
          Preview::Picture p = pPreview->Wait(view, *last, 500);
          if (!sink.is_writable()) return false;
          // Returning true without writing keeps the stream open for the next call, while false
          // ends it. A picture whose sequence number is not newer is skipped, so none is sent
          // twice.
          if (!p.data || p.sequence <= *last) return true;
          *last = p.sequence;
          std::string head = std::string("--mvfxframe\r\nContent-Type: ") + p.type +
                             "\r\nContent-Length: " + std::to_string(p.data->size()) + "\r\n\r\n";
          return sink.write(head.data(), head.size()) &&
                 sink.write(p.data->data(), p.data->size()) && sink.write("\r\n", 2);
        },
        [pPreview](bool) { pPreview->RemoveReader(); });
  });

  // A change asked for with GET is refused: changes are POST requests.
  for (const char* path :
       {"/api/plugin", "/api/value", "/api/text", "/api/reset", "/api/camera", "/api/stop"})
    s.Get(path, [](const Request&, Response& res) {
      res.set_header("Allow", "POST");
      Refuse(res, 405, "a change is a POST request");
    });

  s.Post("/api/plugin", [&session](const Request& req, Response& res) {
    unsigned long id = 0, on = 0;
    if (!ParseNumber(req.get_param_value("id"), ~0ul, &id) ||
        !ParseNumber(req.get_param_value("enabled"), 1, &on))
      return Refuse(res, 400, "give id=N and enabled=0 or 1");
    Answer(res, session.SetEnabled(id, on != 0));
  });
  s.Post("/api/value", [&session](const Request& req, Response& res) {
    unsigned long id = 0, value = 0;
    if (!ParseNumber(req.get_param_value("id"), ~0ul, &id) ||
        !ParseNumber(req.get_param_value("value"), ~0ul, &value))
      return Refuse(res, 400, "give id=N and value=N");
    Answer(res, session.SetValue(id, value));
  });
  s.Post("/api/text",
         [&session](const Request& req, Response& res) { Answer(res, session.SetText(req.body)); });
  s.Post("/api/reset", [&session](const Request&, Response& res) { Answer(res, session.Reset()); });
  s.Post("/api/camera", [&session](const Request& req, Response& res) {
    Answer(res, session.ChooseCamera(req.get_param_value("path")));
  });
  // Only raises the flag, which RunConsole polls. Calling Stop() here would deadlock: it joins the
  // listening thread, which waits for the pool's threads, this one among them.
  s.Post("/api/stop", [this](const Request&, Response& res) {
    bStopRequested_.store(true);
    Answer(res, {200, "ok"});
  });
}

ConsoleServer::~ConsoleServer() { Stop(); }

// Both the printed address and the Host check are built from this. An address with a colon is IPv6
// and needs brackets before the port: "::" on port 8080 gives "[::1]:8080".
std::string ConsoleServer::HostPort() const {
  // On every address, the page's address is the loopback's.
  std::string shown = address_ == "0.0.0.0" ? "127.0.0.1" : address_ == "::" ? "::1" : address_;
  bool bV6 = shown.find(':') != std::string::npos;
  return (bV6 ? "[" + shown + "]" : shown) + ":" + std::to_string(port_);
}

bool ConsoleServer::AllowedHost(const std::string& host) const {
  if (host == HostPort()) return true;
  // On every address of the machine, the machine's addresses by number: a
  // name could be rebound to it, a number cannot.
  if (address_ != "0.0.0.0" && address_ != "::") return false;
  const std::string port = ":" + std::to_string(port_);
  // The host must end in the port and have something before it, so ":8080" alone is refused.
  if (host.size() <= port.size() || host.compare(host.size() - port.size(), port.size(), port) != 0)
    return false;
  std::string ip = host.substr(0, host.size() - port.size());
  // The first character outside the IPv6 set, searched from behind the opening bracket, must be
  // the closing one: in "[fe80::1]" that is index 8 of 9 characters.
  if (ip.size() > 2 && ip.front() == '[' && ip.back() == ']')
    return ip.find_first_not_of("0123456789abcdefABCDEF:.", 1) == ip.size() - 1;
  int dots = 0;
  for (char c : ip)
    if (c == '.')
      ++dots;
    else if (c < '0' || c > '9')
      return false;
  return dots == 3;
}

// Browsers do not separate cookies by port, so the port in the name lets two consoles on one
// machine keep their own tokens.
std::string ConsoleServer::CookieName() const { return "mvfx_token_" + std::to_string(port_); }

// Binds on the caller's thread, so that a port in use is reported through pError rather than lost
// in the server thread. port_ is set before that thread starts, because the Host check and the
// cookie name read it from the first request on.
bool ConsoleServer::Start(int port, std::string* pError) {
  httplib::Server& s = impl_->server;
  if (port == 0) {
    port_ = s.bind_to_any_port(address_);
    if (port_ <= 0) {
      *pError = "cannot listen on " + address_;
      return false;
    }
  } else {
    if (!s.bind_to_port(address_, port)) {
      *pError = "cannot listen on " + address_ + " port " + std::to_string(port);
      return false;
    }
    port_ = port;
  }
  thread_ = std::thread([&s] { s.listen_after_bind(); });
  return true;
}

std::string ConsoleServer::Url() const { return "http://" + HostPort() + "/?token=" + token_; }

// The join waits until the running handlers are done, so RunConsole can close the session
// afterwards. A second call, such as the destructor's, finds no thread left to join.
void ConsoleServer::Stop() {
  impl_->server.stop();
  if (thread_.joinable()) thread_.join();
}

}  // namespace mvfx::tool
