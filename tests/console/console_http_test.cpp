// mvfx console without a browser: the checks every request meets (token,
// Host, POST for changes, origin, size bounds) with the status codes of their
// refusals, a change that passes them, a plug-in's refusal by name, and the
// stop from the page. The console runs as users start it, on a registry of
// its own with the sample catalogue and its own virtual camera.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/registry_sandbox.h"
#include "fixtures/run_command.h"

namespace {

using mvfx::testing::RegistrySandbox;
using mvfx::testing::RunCommand;
using mvfx::testing::StartedCommand;

// What the console refuses to start with: the message and the exit status,
// and no console left running.
TEST(ConsoleCommand, RefusesToStartAsTheHostCommandsDo) {
  RegistrySandbox sandbox;
  std::vector<std::string> env = {"MVFX_REGISTRY_DIR=" + sandbox.dir(), "MVFX_TIMING"};
  struct Case {
    std::vector<std::string> args;
    int nExit;
    std::string message;
  } cases[] = {
      {{"--product", "Nothing"}, 1, "mvfx console: cannot open a manager for the product"},
      {{}, 1, "mvfx console: no product is installed"},
      {{"--port", "70000"}, 2, "mvfx console: --port takes 0 to 65535"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = {MVFX_TEST_TOOL, "console"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    auto r = RunCommand(argv, env);
    SCOPED_TRACE(c.message);
    EXPECT_EQ(r.nExit, c.nExit) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
}

class ConsoleHttpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_ = {"MVFX_REGISTRY_DIR=" + sandbox_.dir(), "MVFX_TIMING"};
    ASSERT_EQ(RunCommand({MVFX_TEST_TOOL, "reg", "import", MVFX_TEST_PLUGINS_REG}, env_).nExit, 0);
    ASSERT_EQ(RunCommand({MVFX_TEST_TOOL, "plugins", "add", "--product", "Cam", "--id", "201",
                          "--lib", "MvInvert.dll", "--category", "2", "--order", "9"},
                         env_)
                  .nExit,
              0);
    StartConsole({});
  }

  // Starts the console with the extra arguments and reads its address.
  void StartConsole(const std::vector<std::string>& extra) {
    std::vector<std::string> argv = {MVFX_TEST_TOOL, "console", "--product", "Cam"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    ASSERT_TRUE(console_.Start(argv, env_));
    std::string out;
    for (int i = 0; i < 400 && out.find('\n') == std::string::npos; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      out = console_.OutputSoFar();
    }
    std::string url = out.substr(0, out.find('\n'));
    const std::string prefix = "http://127.0.0.1:";
    ASSERT_EQ(url.compare(0, prefix.size(), prefix), 0) << "first line: " << url;
    port_ = std::stoi(url.substr(prefix.size()));
    size_t at = url.find("token=");
    ASSERT_NE(at, std::string::npos) << url;
    token_ = url.substr(at + 6);
    ASSERT_EQ(token_.size(), 32u);
  }

  httplib::Client Client() {
    httplib::Client client("127.0.0.1", port_);
    client.set_connection_timeout(5, 0);
    client.set_read_timeout(5, 0);
    client.set_write_timeout(5, 0);
    return client;
  }

  httplib::Headers WithToken(httplib::Headers headers = {}) {
    headers.emplace("X-Mvfx-Token", token_);
    return headers;
  }

  std::string Host() const { return "127.0.0.1:" + std::to_string(port_); }

  RegistrySandbox sandbox_;
  std::vector<std::string> env_;
  StartedCommand console_;
  int port_ = 0;
  std::string token_;
};

TEST_F(ConsoleHttpTest, RequestsThatFailTheChecksAreRefusedWithTheirStatus) {
  std::string wrongToken(32, '0');
  std::string halfHeaders(5000, 'a');
  std::string bigBody(5000, 'b');
  struct Case {
    const char* what;
    const char* method;
    std::string path;
    httplib::Headers headers;
    std::string body;
    int status;
  } cases[] = {
      {"no token", "GET", "/api/state", {}, "", 403},
      {"a wrong token", "GET", "/api/state", {{"X-Mvfx-Token", wrongToken}}, "", 403},
      {"a wrong token in the address", "GET", "/?token=" + wrongToken, {}, "", 403},
      {"a rebound name",
       "GET",
       "/?token=" + token_,
       {{"Host", "evil.example:" + std::to_string(port_)}},
       "",
       421},
      {"another name of the loopback",
       "GET",
       "/?token=" + token_,
       {{"Host", "localhost:" + std::to_string(port_)}},
       "",
       421},
      {"a change as GET", "GET", "/api/plugin?id=201&enabled=0&token=" + token_, {}, "", 405},
      {"the stop as GET", "GET", "/api/stop?token=" + token_, {}, "", 405},
      {"a change with the token in the address only",
       "POST",
       "/api/plugin?id=201&enabled=0&token=" + token_,
       {},
       "",
       403},
      {"a change with the cookie only",
       "POST",
       "/api/plugin?id=201&enabled=0",
       {{"Cookie", "mvfx_token_" + std::to_string(port_) + "=" + token_}},
       "",
       403},
      {"a change from another origin", "POST", "/api/plugin?id=201&enabled=0",
       WithToken({{"Origin", "http://evil.example"}}), "", 403},
      {"a cross-origin preflight", "OPTIONS", "/api/plugin", WithToken(), "", 405},
      {"headers beyond the bound", "GET", "/api/state",
       WithToken({{"X-Big-1", halfHeaders}, {"X-Big-2", halfHeaders}}), "", 431},
      {"a header line beyond the library's bound", "GET", "/api/state",
       WithToken({{"X-Big", halfHeaders + halfHeaders}}), "", 400},
      {"a body beyond the bound", "POST", "/api/text", WithToken(), bigBody, 413},
      {"a bad argument", "POST", "/api/plugin?id=201&enabled=yes", WithToken(), "", 400},
      {"an unknown camera", "POST", "/api/camera?path=nowhere", WithToken(), "", 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    httplib::Client client = Client();
    httplib::Request req;
    req.method = c.method;
    req.path = c.path;
    req.headers = c.headers;
    req.body = c.body;
    if (!c.body.empty()) req.set_header("Content-Type", "text/plain");
    auto res = client.send(req);
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->status, c.status) << res->body;
    EXPECT_FALSE(res->has_header("Access-Control-Allow-Origin"));
  }
  // None of the refused changes reached the manager: the invert is still on.
  auto state = Client().Get("/api/state", WithToken());
  ASSERT_TRUE(state);
  EXPECT_NE(state->body.find("{\"id\":201,\"name\":\"PlugIn201\",\"category\":2,\"device\":false,"
                             "\"enabled\":true"),
            std::string::npos)
      << state->body;
}

TEST_F(ConsoleHttpTest, TheTokenInTheAddressGivesACookieThatServesLaterRequests) {
  auto page = Client().Get("/?token=" + token_);
  ASSERT_TRUE(page);
  ASSERT_EQ(page->status, 200);
  std::string cookie = page->get_header_value("Set-Cookie");
  EXPECT_NE(cookie.find("HttpOnly"), std::string::npos) << cookie;
  EXPECT_NE(cookie.find("SameSite=Strict"), std::string::npos) << cookie;
  EXPECT_NE(page->body.find("<title>mvfx console</title>"), std::string::npos);
  auto state = Client().Get("/api/state", {{"Cookie", cookie.substr(0, cookie.find(';'))}});
  ASSERT_TRUE(state);
  EXPECT_EQ(state->status, 200);
  EXPECT_EQ(state->get_header_value("Content-Type"), "application/json");
  auto frame = Client().Get("/frame?view=processed", WithToken());
  ASSERT_TRUE(frame);
  ASSERT_EQ(frame->status, 200);
  EXPECT_EQ(frame->body.compare(0, 2, "\xff\xd8"), 0) << "a JPEG picture";
}

TEST_F(ConsoleHttpTest, ChangesReachThePlugInsAndARefusalShowsByName) {
  auto off = Client().Post("/api/plugin?id=201&enabled=0", WithToken(), "", "text/plain");
  ASSERT_TRUE(off);
  EXPECT_EQ(off->status, 200);
  EXPECT_EQ(off->body, "{\"result\":\"ok\"}");
  auto state = Client().Get("/api/state", WithToken());
  ASSERT_TRUE(state);
  EXPECT_NE(state->body.find("{\"id\":201,\"name\":\"PlugIn201\",\"category\":2,\"device\":false,"
                             "\"enabled\":false"),
            std::string::npos)
      << state->body;
  // The tint takes 0 to 100 and refuses more.
  auto ok = Client().Post("/api/value?id=103&value=80", WithToken(), "", "text/plain");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->body, "{\"result\":\"ok\"}");
  auto refused = Client().Post("/api/value?id=103&value=101", WithToken(), "", "text/plain");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->body, "{\"result\":\"PIN_ERR_PLUGIN_CALL\"}");
  state = Client().Get("/api/state", WithToken());
  ASSERT_TRUE(state);
  EXPECT_NE(state->body.find("\"value\":80"), std::string::npos) << state->body;
}

TEST_F(ConsoleHttpTest, ACamerasOwnPlugInIsMarkedWithItsRange) {
  // A second console on a camera with the autofocus unit: the manager adds
  // the camera's autofocus plug-in, which the page marks and gives a slider.
  ASSERT_EQ(RunCommand({MVFX_TEST_TOOL, "cameras", "add", "--name", "Focus camera", "--path",
                        "\\\\?\\mvfx#console#af#0", "--autofocus", "on"},
                       env_)
                .nExit,
            0);
  console_.Signal(SIGINT);
  console_.Wait();
  StartConsole({"--camera", "\\\\?\\mvfx#console#af#0"});
  auto state = Client().Get("/api/state", WithToken());
  ASSERT_TRUE(state);
  EXPECT_NE(state->body.find("{\"id\":260,\"name\":\"Autofocus\",\"category\":1,\"device\":true,"
                             "\"enabled\":true,\"value\":128,\"max\":255,\"last\":\"ok\"}"),
            std::string::npos)
      << state->body;
  auto set = Client().Post("/api/value?id=260&value=200", WithToken(), "", "text/plain");
  ASSERT_TRUE(set);
  EXPECT_EQ(set->body, "{\"result\":\"ok\"}");
}

TEST_F(ConsoleHttpTest, AReaderThatStopsReadingLeavesTheOthersTheirPictures) {
  // A page that asks for the stream and never reads: its socket fills.
  int stalled = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(stalled, 0);
  int small = 4096;
  setsockopt(stalled, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port_));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(stalled, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  std::string request = "GET /stream?view=processed HTTP/1.1\r\nHost: " + Host() +
                        "\r\nX-Mvfx-Token: " + token_ + "\r\n\r\n";
  ASSERT_EQ(send(stalled, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
  std::this_thread::sleep_for(std::chrono::seconds(1));

  // Three pages that read: each gets new pictures, of both views.
  struct Reader {
    std::thread thread;
    int parts = 0;
  } readers[3];
  const std::string boundary = "--mvfxframe";
  for (int i = 0; i < 3; ++i)
    readers[i].thread = std::thread([&, i] {
      httplib::Client client = Client();
      std::string tail;  // a boundary may be cut between two reads
      client.Get(i == 2 ? "/stream?view=camera" : "/stream?view=processed", WithToken(),
                 [&](const char* p, size_t n) {
                   tail.append(p, n);
                   for (size_t at = tail.find(boundary); at != std::string::npos;
                        at = tail.find(boundary, at + 1))
                     ++readers[i].parts;
                   tail.erase(
                       0, tail.size() > boundary.size() ? tail.size() - boundary.size() + 1 : 0);
                   return readers[i].parts < 10;
                 });
    });
  for (Reader& r : readers) r.thread.join();
  for (const Reader& r : readers) EXPECT_EQ(r.parts, 10);
  close(stalled);
}

TEST_F(ConsoleHttpTest, OnEveryAddressAHostByNumberPassesAndANameDoesNot) {
  console_.Signal(SIGINT);
  console_.Wait();
  StartConsole({"--listen", "0.0.0.0"});
  const std::string port = ":" + std::to_string(port_);
  struct Case {
    std::string host;
    int status;
  } cases[] = {{"127.0.0.1" + port, 200},       {"192.0.2.7" + port, 200}, {"[::1]" + port, 200},
               {"rebound.example" + port, 421}, {"localhost" + port, 421}, {"127.0.0.1:1", 421}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    auto res = Client().Get("/api/state", WithToken({{"Host", c.host}}));
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status);
  }
}

TEST_F(ConsoleHttpTest, APlugInThatHangsIsShownAndTheConsoleStillAnswers) {
  ASSERT_EQ(RunCommand({MVFX_TEST_TOOL, "plugins", "add", "--product", "Cam", "--id", "401",
                        "--lib", MVFX_TEST_MODULE_DIR "/ConsoleHang.dll", "--category", "2"},
                       env_)
                .nExit,
            0);
  console_.Signal(SIGINT);
  console_.Wait();
  StartConsole({});
  // The value request never comes back: its page gives up waiting.
  {
    httplib::Client client = Client();
    client.set_read_timeout(1, 0);
    EXPECT_FALSE(client.Post("/api/value?id=401&value=1", WithToken(), "", "text/plain"));
  }
  std::string body;
  for (int i = 0; i < 100 && body.find("\"stuck\":{") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto state = Client().Get("/api/state", WithToken());
    ASSERT_TRUE(state) << "the state still answers";
    body = state->body;
  }
  EXPECT_NE(body.find("\"stuck\":{\"what\":\"the new value of plug-in 401\""), std::string::npos)
      << body;
  // The plug-in is named as mvfx run names it: its id, library and message.
  EXPECT_NE(body.find("\"hung\":\"plug-in 401 ("), std::string::npos) << body;
  EXPECT_NE(body.find("in PIN_SET_VALUE"), std::string::npos) << body;
  // Another change cannot reach the manager: refused as busy.
  auto change = Client().Post("/api/plugin?id=201&enabled=0", WithToken(), "", "text/plain");
  ASSERT_TRUE(change);
  EXPECT_EQ(change->status, 503);
  // The stop ends the process without closing the manager, and says why.
  auto stop = Client().Post("/api/stop", WithToken(), "", "text/plain");
  ASSERT_TRUE(stop);
  ASSERT_TRUE(console_.Exits(15000));
  auto result = console_.Wait();
  EXPECT_EQ(result.nExit, 1);
  EXPECT_NE(result.err.find("mvfx console: the manager has not answered the new value of plug-in "
                            "401"),
            std::string::npos)
      << result.err;
}

TEST_F(ConsoleHttpTest, ThePagesStopEndsTheConsole) {
  auto stop = Client().Post("/api/stop", WithToken(), "", "text/plain");
  ASSERT_TRUE(stop);
  EXPECT_EQ(stop->status, 200);
  ASSERT_TRUE(console_.Exits(15000));
  auto result = console_.Wait();
  EXPECT_EQ(result.nExit, 0) << result.err;
  EXPECT_NE(result.out.find("\nstopped\n"), std::string::npos) << result.out;
}

}  // namespace
