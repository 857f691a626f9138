// mvfx console under many pages: the frame thread's rate with no page reading
// the preview against 20 pages reading it while one more page stops reading
// (its connection stays open, its socket full).
//
//   FrameRate/<camera>/readers:0   the frames that came back to the camera per
//                                  second, nobody reading the preview
//   FrameRate/<camera>/readers:20  the same with 20 readers of the processed
//                                  view's stream and one reader that stalls
//
// <camera> is fps30 (a virtual camera at 30 frames/s, 640 x 480 YUY2: the rate
// must hold) or fps0 (a new frame for every pull: the most the path does, so
// the readers' own work shows). Each iteration is one second of frames,
// counted by the camera; pictures_per_reader_per_s is the preview's rate as a
// reader gets it. After the runs the program prints each camera's ratio
// of the rate with readers to the rate without.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../tests/fixtures/run_command.h"

namespace {

using Clock = std::chrono::steady_clock;
using mvfx::testing::RunCommand;
using mvfx::testing::StartedCommand;

std::vector<std::string> g_env;
std::map<std::string, double> g_fps;

bool SetUpInstallation() {
  std::string dir = (std::filesystem::temp_directory_path() / "mvfx-bench-console-XXXXXX").string();
  if (!mkdtemp(dir.data())) return false;
  g_env = {"MVFX_REGISTRY_DIR=" + dir, "MVFX_MODULE_PATH=" MVFX_BENCH_MODULE_DIR, "MVFX_TIMING"};
  auto mvfx = [](std::vector<std::string> args) {
    args.insert(args.begin(), MVFX_BENCH_TOOL);
    return RunCommand(args, g_env).nExit == 0;
  };
  return mvfx({"plugins", "add", "--product", "Cam", "--id", "201", "--lib", "MvInvert.dll",
               "--category", "2"}) &&
         mvfx({"cameras", "add", "--name", "fps30", "--path", "\\\\?\\bench#console#fps30",
               "--source", "pattern", "--format", "YUY2", "--size", "640x480", "--fps", "30"}) &&
         mvfx({"cameras", "add", "--name", "fps0", "--path", "\\\\?\\bench#console#fps0",
               "--source", "pattern", "--format", "YUY2", "--size", "640x480", "--fps", "0"});
}

// A running console: its port and token from its first line.
class Console {
 public:
  explicit Console(const std::string& camera) {
    if (!command_.Start({MVFX_BENCH_TOOL, "console", "--product", "Cam", "--camera",
                         "\\\\?\\bench#console#" + camera},
                        g_env))
      return;
    std::string out;
    for (int i = 0; i < 400 && out.find('\n') == std::string::npos; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      out = command_.OutputSoFar();
    }
    size_t colon = out.find(':', 7), token = out.find("token=");
    if (colon == std::string::npos || token == std::string::npos) return;
    port_ = std::atoi(out.c_str() + colon + 1);
    token_ = out.substr(token + 6, 32);
  }
  ~Console() { command_.Signal(SIGINT); }

  bool Ok() const { return port_ > 0; }
  int Port() const { return port_; }
  const std::string& Token() const { return token_; }

  // Frames that came back to the camera so far.
  long long Frames() {
    httplib::Client client("127.0.0.1", port_);
    client.set_read_timeout(5, 0);
    auto res = client.Get("/api/state", {{"X-Mvfx-Token", token_}});
    if (!res || res->status != 200) return -1;
    size_t at = res->body.find("\"frames\":");
    return at == std::string::npos ? -1 : std::atoll(res->body.c_str() + at + 9);
  }

 private:
  StartedCommand command_;
  int port_ = 0;
  std::string token_;
};

// A page that asks for the stream and then never reads: its socket fills.
int StalledReader(const Console& console) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(console.Port()));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int small = 4096;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  std::string request =
      "GET /stream?view=processed HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(console.Port()) +
      "\r\nX-Mvfx-Token: " + console.Token() + "\r\n\r\n";
  if (send(fd, request.data(), request.size(), 0) < 0) {
    close(fd);
    return -1;
  }
  return fd;
}

void FrameRate(benchmark::State& state, std::string camera) {
  const int nReaders = static_cast<int>(state.range(0));
  Console console(camera);
  if (!console.Ok()) {
    state.SkipWithError("the console does not start");
    return;
  }
  std::atomic<bool> bStop{false};
  std::atomic<long long> bytes{0}, pictures{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < nReaders; ++i)
    readers.emplace_back([&] {
      httplib::Client client("127.0.0.1", console.Port());
      client.set_read_timeout(5, 0);
      const std::string boundary = "--mvfxframe";
      std::string tail;  // a boundary may be cut between two reads
      client.Get("/stream?view=processed", {{"X-Mvfx-Token", console.Token()}},
                 [&](const char* p, size_t n) {
                   bytes += static_cast<long long>(n);
                   tail.append(p, n);
                   for (size_t at = tail.find(boundary); at != std::string::npos;
                        at = tail.find(boundary, at + 1))
                     ++pictures;
                   tail.erase(
                       0, tail.size() > boundary.size() ? tail.size() - boundary.size() + 1 : 0);
                   return !bStop.load();
                 });
    });
  int stalled = nReaders ? StalledReader(console) : -1;
  if (nReaders && stalled < 0) state.SkipWithError("no stalled reader");
  // The readers settle before the count starts.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  long long frames0 = console.Frames(), bytes0 = bytes.load(), pictures0 = pictures.load();
  const auto t0 = Clock::now();
  for (auto _ : state) {
    const auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  const long long frames = console.Frames() - frames0;
  bStop.store(true);
  for (auto& t : readers) t.join();
  if (stalled >= 0) close(stalled);
  if (frames0 < 0 || frames < 0) {
    state.SkipWithError("no frame count");
    return;
  }
  const double fps = frames / seconds;
  state.counters["fps"] = fps;
  state.counters["preview_MB_per_s"] = (bytes.load() - bytes0) / seconds / 1e6;
  if (nReaders)
    state.counters["pictures_per_reader_per_s"] =
        (pictures.load() - pictures0) / seconds / nReaders;
  g_fps[camera + "/" + std::to_string(nReaders)] = fps;
}

}  // namespace

int main(int argc, char** argv) {
  if (!SetUpInstallation()) {
    std::fprintf(stderr, "bench_console: cannot set up the registry\n");
    return 1;
  }
  for (const char* camera : {"fps30", "fps0"})
    benchmark::RegisterBenchmark((std::string("FrameRate/") + camera).c_str(), FrameRate, camera)
        ->ArgName("readers")
        ->Arg(0)
        ->Arg(20)
        ->UseManualTime()
        ->Iterations(5)
        ->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  std::printf("\nframe rate with 20 readers and a stalled one, against none:\n");
  for (const char* camera : {"fps30", "fps0"}) {
    double base = g_fps[std::string(camera) + "/0"], loaded = g_fps[std::string(camera) + "/20"];
    if (base > 0)
      std::printf("  %-6s %8.1f fps -> %8.1f fps   ratio %.3f\n", camera, base, loaded,
                  loaded / base);
  }
  benchmark::Shutdown();
  return 0;
}
