// mvfx run: the console host. It loads the manager library as any host does,
// opens a manager for a product, initialises the catalogued plug-ins,
// attaches a camera, enables the plug-ins, streams, shows progress, and at the
// end writes the snapshot and the record and closes the manager. Ctrl-C ends
// the run through the same close.
//
// Frames, frame rate and dropped frames come from the virtual camera's
// counters; per-plug-in times come from the manager's timing lines on the
// debug output (src/frames/frame_timing.h), which the run switches on with
// --timing.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "commands.h"
#include "frames/frame_timing.h"
#include "host_session.h"
#include "mvfx/drvmodule.h"
#include "mvfx/host.h"
#include "mvfx/v4l2cam.h"
#include "mvfx/vcam.h"
#include "mvfxrt/win32.h"
#include "output.h"
#include "reg_format.h"
#include "result_names.h"
#include "run_guard.h"
#include "tool_common.h"

namespace mvfx::tool {
namespace {

using Clock = std::chrono::steady_clock;

constexpr char kCommand[] = "mvfx run";

std::atomic<bool> g_bInterrupted{false};

extern "C" void OnInterrupt(int) { g_bInterrupted.store(true); }

[[noreturn]] void Fail(const std::string& message, int code = tool::kExitFailed) {
  tool::Fail("run", message, code);
}

WString Wide(const std::string& s) { return reg::Widen(s); }

struct RunOptions {
  std::string product;
  std::string camera;
  std::vector<uint32_t> enable;
  uint64_t frames = 0;
  double seconds = 0;
  std::string record;
  std::string output;
  std::string placeholder;
  std::string snapshot;
  bool timing = false;
};

// --------------------------------------------------------------- the run

// An output file of the run (--record, --snapshot), checked before the
// camera starts: its folder must exist and be writable, and the file, when
// it exists, must be a file that can be overwritten. A wrong path is a wrong
// command line, and nothing has been started or written.
void CheckOutputFile(const char* pszOption, const std::string& file) {
  if (file.empty()) return;
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path path(file);
  fs::path folder = path.parent_path().empty() ? fs::path(".") : path.parent_path();
  if (path.filename().empty() || fs::is_directory(path, ec))
    Fail(std::string(pszOption) + " " + file + ": names a folder, not a file", kExitUsage);
  if (!fs::is_directory(folder, ec))
    Fail(
        std::string(pszOption) + " " + file + ": the folder " + folder.string() + " does not exist",
        kExitUsage);
  if (access(folder.string().c_str(), W_OK) != 0)
    Fail(std::string(pszOption) + " " + file + ": the folder " + folder.string() +
             " cannot be written",
         kExitUsage);
  if (fs::exists(path, ec) && access(file.c_str(), W_OK) != 0)
    Fail(std::string(pszOption) + " " + file + ": the file exists and cannot be written",
         kExitUsage);
}

void Run(RunOptions o) {
  SetHostCommand("run");
  if (o.frames && o.seconds > 0) Fail("--frames and --seconds exclude each other", 2);
  CheckOutputFile("--record", o.record);
  CheckOutputFile("--snapshot", o.snapshot);
  std::string output = o.output;
  if (!o.placeholder.empty()) {
    std::string why;
    if (o.output.empty()) Fail("--placeholder needs --output", kExitUsage);
    if (!output::CheckPlaceholderText(o.placeholder, &why))
      Fail("--placeholder " + o.placeholder + ": " + why, kExitUsage);
    if (o.placeholder.find(';') != std::string::npos)
      Fail("--placeholder: the file name must not hold ';'", kExitUsage);
    const std::string file =
        o.placeholder == "none" ? o.placeholder : std::filesystem::absolute(o.placeholder).string();
    output += ";placeholder=" + file;
  }
  const bool bTerminal = isatty(STDOUT_FILENO) != 0;

  DebugReader reader;
  MvfxRtSetDebugSink(&DebugReader::Sink, &reader);
  struct SinkReset {
    ~SinkReset() { MvfxRtSetDebugSink(nullptr, nullptr); }
  } sinkReset;
  if (o.timing) setenv(MVFX_TIMING_VARIABLE, "1", 1);

  WString product = o.product.empty() ? DefaultProduct() : Wide(o.product);
  Camera camera;
  camera.Choose(o.camera, o.record, output, o.frames);

  Manager mgr;
  mgr.Load();
  mgr.Open(product);

  std::vector<DWORD> all = ListPlugIns(mgr);
  for (DWORD id : o.enable)
    if (std::find(all.begin(), all.end(), id) == all.end())
      Fail("--enable " + std::to_string(id) + ": no plug-in of " + reg::Narrow(product) +
               " has that identifier",
           2);
  if (!all.empty()) {
    std::vector<BYTE> init = ListRequest(all);
    DWORD r = mgr.Call(PIN_MGR_INIT_PLUGINS, init.data());
    if (r != 0)
      std::fprintf(stderr, "%s: initialising the plug-ins: %s\n", kCommand, ResultText(r).c_str());
  }

  PinMgrAttachRequest attach{};
  attach.dwSize = sizeof attach;
  std::memcpy(attach.szName, camera.Name().data(), std::min<size_t>(camera.Name().size(), 255) * 2);
  std::memcpy(attach.szDevicePath, camera.Path().data(),
              std::min<size_t>(camera.Path().size(), 255) * 2);
  DWORD r = mgr.Call(PIN_MGR_ATTACH_DEVICE, &attach);
  if (r == PIN_ERR_DEVICE) Fail("the camera's driver does not answer the camera service");
  if (r != 0) Fail("cannot attach the camera " + reg::Narrow(camera.Path()) + ": " + ResultText(r));

  MvVcamCounters start{};
  camera.Counters(&start);
  // The virtual camera keeps the last frame it got back from its first
  // snapshot request on: one now (which finds no frame yet) arms it.
  if (!o.snapshot.empty()) camera.ArmSnapshot(o.snapshot);

  std::vector<DWORD> enable(o.enable.begin(), o.enable.end());
  if (o.enable.empty()) enable = all;
  if (!enable.empty()) {
    std::vector<BYTE> state = StateRequest(enable, 1);
    r = mgr.Call(PIN_MGR_SET_PLUGIN_STATE, state.data());
    if (r != 0)
      std::fprintf(stderr, "%s: enabling the plug-ins: %s\n", kCommand, ResultText(r).c_str());
  }

  if (camera.Real())
    std::printf("using the first real camera found: %s\n", reg::Narrow(camera.Name()).c_str());
  std::printf("camera %s (%s), product %s, %zu plug-in(s) enabled\n",
              reg::Narrow(camera.Name()).c_str(), reg::Narrow(camera.Path()).c_str(),
              reg::Narrow(product).c_str(), enable.size());
  std::fflush(stdout);

  auto pfnPrevious = std::signal(SIGINT, OnInterrupt);
  const auto t0 = Clock::now();
  auto tLast = t0;
  uint64_t lastFrames = 0;
  Progress p;
  bool bStopped = false;  // by a plug-in that hangs, or by frames that never come
  for (;;) {
    // A run of N frames ends soon after the last one; progress goes out every second.
    std::this_thread::sleep_for(std::chrono::milliseconds(o.frames ? 10 : bTerminal ? 100 : 200));
    p = ReadProgress(camera, start, reader);
    const auto now = Clock::now();
    const double elapsed = std::chrono::duration<double>(now - t0).count();
    std::string hung = run::HungCall(mgr.Calls(), 5000);
    if (!hung.empty()) {
      std::fprintf(stderr, "\n%s: %s has not returned for 5 s; ending the run\n", kCommand,
                   hung.c_str());
      bStopped = true;
    } else if (o.frames && p.frames == 0 && elapsed >= 5) {
      std::fprintf(stderr,
                   "\n%s: no frame came back within 5 s: no enabled plug-in asks for frames; "
                   "ending the run\n",
                   kCommand);
      bStopped = true;
    }
    bool bDone = bStopped || g_bInterrupted.load() || (o.frames && p.frames >= o.frames) ||
                 (o.seconds > 0 && elapsed >= o.seconds);
    const double interval = std::chrono::duration<double>(now - tLast).count();
    if (bDone || interval >= 1.0) {
      double fps = interval > 0 ? (p.frames - lastFrames) / interval : 0;
      if (bTerminal)
        std::printf("\r%8.1f s  frames %8llu  %6.1f fps  dropped %6llu ", elapsed,
                    (unsigned long long)p.frames, fps, (unsigned long long)p.dropped);
      else
        std::printf("%.1f s frames %llu fps %.1f dropped %llu\n", elapsed,
                    (unsigned long long)p.frames, fps, (unsigned long long)p.dropped);
      std::fflush(stdout);
      tLast = now;
      lastFrames = p.frames;
    }
    if (bDone) break;
  }
  if (bTerminal) std::printf("\n");
  std::signal(SIGINT, pfnPrevious);
  if (g_bInterrupted.load()) std::printf("interrupted\n");

  // The snapshot is the last frame given back, taken before the close so
  // that it is a processed one.
  std::string snapshotError;
  if (!o.snapshot.empty()) {
    try {
      camera.Snapshot(o.snapshot);
    } catch (const CLI::RuntimeError&) {
      snapshotError = "snapshot";
    }
  }
  run::BoundedClose([&mgr] { mgr.Close(); }, mgr.Calls(), 5000);
  camera.Finish();

  std::printf("%llu frames, %llu dropped\n", (unsigned long long)p.frames,
              (unsigned long long)p.dropped);
  if (o.timing) reader.PrintSummary();
  if (!o.record.empty()) std::printf("record:   %s\n", o.record.c_str());
  if (!o.snapshot.empty() && snapshotError.empty())
    std::printf("snapshot: %s\n", o.snapshot.c_str());
  if (!snapshotError.empty() || bStopped) throw CLI::RuntimeError(1);
}

}  // namespace

void AddRunCommands(CLI::App& app) {
  auto options = std::make_shared<RunOptions>();
  CLI::App* run =
      app.add_subcommand("run", "Stream a camera through the enabled plug-ins (the console host)");
  run->add_option("--product", options->product,
                  "product whose plug-ins to use (default: the installed product)");
  run->add_option("--camera", options->camera,
                  "device path of the camera (default: the first camera, or a virtual camera "
                  "with the test pattern)");
  run->add_option("--enable", options->enable, "plug-in identifier to enable (default: all)");
  auto* frames = run->add_option("--frames", options->frames, "stop after N frames");
  auto* seconds = run->add_option("--seconds", options->seconds, "stop after S seconds");
  frames->excludes(seconds);
  run->add_option("--record", options->record, "Y4M file for the frames the camera gets back");
  run->add_option("--output", options->output,
                  "v4l2:/dev/videoN, pipewire or pipewire:NAME: publish the frames the camera "
                  "gets back as a camera");
  run->add_option("--placeholder", options->placeholder,
                  "FILE.png or none: what the output shows while the camera sends nothing "
                  "(default: the last frame dimmed)");
  run->add_option("--snapshot", options->snapshot,
                  "PNG file of the last frame the camera got back");
  run->add_flag("--timing", options->timing, "print each plug-in's time per frame at the end");
  run->callback([options] { Run(*options); });
}

}  // namespace mvfx::tool
