// The whole frame path against the two conversions alone, and the time from
// attachment to the first processed frame.
//
//   Path/<type>/<w>x<h>         a virtual camera at fps 0 (a new frame for every
//                               pull), the manager, one enabled plug-in that does
//                               nothing: time per frame that came back to the
//                               camera, measured over the frames of the run (one
//                               iteration is kBatch frames; the benchmark wakes
//                               once a batch)
//   Conversions/<type>/<w>x<h>  the frame into BGR24 and back (ConvertFrame twice),
//                               the work the path cannot avoid
//   AttachToFirstFrame/<n>      attach request to the first frame processed, with
//                               n enabled plug-ins (each asks for frames)
//
// After the runs the program prints each path's ratio to its conversions.
// The repetitions of all benchmarks are interleaved and the tables take each
// one's fastest (ratio_reporter.h).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "driver/camsvc.h"
#include "frames/frame_convert.h"
#include "mgr/router.h"
#include "model/catalogue.h"
#include "mvfx/host.h"
#include "mvfx/vcam.h"
#include "ratio_reporter.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr char16_t kProduct[] = u"Bench";
constexpr DWORD kMaxPlugIns = 4;

template <typename T>
T Proc(HMODULE h, const char* pszName) {
  return reinterpret_cast<T>(reinterpret_cast<uintptr_t>(GetProcAddress(h, pszName)));
}

const MvVcamApi* g_pVcam = nullptr;
DWORD(WINAPI* g_pfnFrames)(void) = nullptr;
BOOL(WINAPI* g_pfnWaitFrames)(DWORD, DWORD) = nullptr;
// Time per frame of each run, per benchmark (the fastest goes into the table).
std::map<std::string, std::vector<double>> g_nsPerFrame;
// Frames per iteration of the path benchmark.
constexpr DWORD kBatch = 64;

double Minimum(const std::vector<double>& v) {
  return v.empty() ? -1.0 : *std::min_element(v.begin(), v.end());
}

// A registry of the program's own with the catalogue of "Bench": kMaxPlugIns
// entries of the do-nothing plug-in, identifiers 1 to 4.
bool SetUpInstallation() {
  std::string dir = (std::filesystem::temp_directory_path() / "mvfx-bench-XXXXXX").string();
  if (!mkdtemp(dir.data())) return false;
  setenv("MVFX_REGISTRY_DIR", dir.c_str(), 1);
  setenv("MVFX_MODULE_PATH", MVFX_BENCH_MODULE_DIR, 0);
  for (DWORD i = 1; i <= kMaxPlugIns; ++i) {
    std::u16string key = u"Software\\Morvanta Tech\\Bench\\PlugIns\\PlugIn";
    key += static_cast<char16_t>(u'0' + i);
    HKEY hKey = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                        &hKey, nullptr) != ERROR_SUCCESS)
      return false;
    PlugInRegInfo info{};
    info.dwSize = sizeof info;
    info.dwPlugInId = i;
    info.dwCategory = 1;
    std::memcpy(info.szLibPath, u"BenchNoop.dll", sizeof u"BenchNoop.dll");
    RegSetValueExW(hKey, u"PlugInRegInfo", 0, REG_BINARY, reinterpret_cast<const BYTE*>(&info),
                   sizeof info);
    RegCloseKey(hKey);
  }
  HMODULE hVcam = LoadLibraryW(u"MvVirtualCam.dll");
  HMODULE hNoop = LoadLibraryW(u"BenchNoop.dll");
  if (!hVcam || !hNoop) return false;
  g_pVcam = Proc<PFN_MvVcamGetApi>(hVcam, MVVCAM_GET_API_NAME)();
  g_pfnFrames = Proc<DWORD(WINAPI*)(void)>(hNoop, "BenchNoopFrames");
  g_pfnWaitFrames = Proc<BOOL(WINAPI*)(DWORD, DWORD)>(hNoop, "BenchNoopWaitFrames");
  return g_pVcam && g_pfnFrames && g_pfnWaitFrames;
}

// One manager with n plug-ins initialised and enabled, and a camera.
class Session {
 public:
  Session(const std::u16string& path, const std::string& parameters, DWORD nPlugIns) : path_(path) {
    std::u16string wide(parameters.begin(), parameters.end());
    bOk_ = g_pVcam->pfnCreate(path.c_str(), u"Bench camera", wide.c_str()) == ERROR_SUCCESS;
    PinMgrOpenRequest open{};
    open.dwSize = sizeof open;
    std::memcpy(open.szProduct, kProduct, sizeof kProduct);
    bOk_ = bOk_ && RouteManagerRequest(nullptr, PIN_MGR_OPEN, &open) == 0;
    pContext_ = open.pContext;
    std::vector<BYTE> init(PIN_MGR_LIST_REQUEST_SIZE(kMaxPlugIns));
    auto* pInit = reinterpret_cast<PinMgrListRequest*>(init.data());
    pInit->dwSize = PIN_MGR_LIST_REQUEST_SIZE(nPlugIns);
    pInit->nEntries = nPlugIns;
    std::vector<BYTE> state(PIN_MGR_VALUE_REQUEST_SIZE(kMaxPlugIns));
    auto* pState = reinterpret_cast<PinMgrValueRequest*>(state.data());
    pState->dwSize = PIN_MGR_VALUE_REQUEST_SIZE(nPlugIns);
    pState->nEntries = nPlugIns;
    for (DWORD i = 0; i < nPlugIns; ++i) {
      pInit->aEntries[i].dwPlugInId = i + 1;
      pState->aEntries[i].dwPlugInId = i + 1;
      pState->aEntries[i].dwValue = 1;
    }
    // Enabled before the attachment, which activates them.
    bOk_ = bOk_ && Request(PIN_MGR_INIT_PLUGINS, pInit) == 0 &&
           Request(PIN_MGR_SET_PLUGIN_STATE, pState) == 0;
  }
  ~Session() {
    if (pContext_) Request(PIN_MGR_CLOSE, nullptr);
    g_pVcam->pfnRemove(path_.c_str());
  }

  bool Attach() {
    PinMgrAttachRequest r{};
    r.dwSize = sizeof r;
    std::memcpy(r.szDevicePath, path_.c_str(), (path_.size() + 1) * sizeof(WCHAR));
    return bOk_ && Request(PIN_MGR_ATTACH_DEVICE, &r) == 0;
  }

  // Waits for the plug-ins to have seen n frames more than `after`.
  static bool WaitForFrame(DWORD after, DWORD n = 1) {
    return g_pfnWaitFrames(after + n, 10000) != 0;
  }

  bool Ok() const { return bOk_; }

 private:
  DWORD Request(DWORD dwRequest, void* pRecord) {
    return RouteManagerRequest(pContext_, dwRequest, pRecord);
  }
  std::u16string path_;
  void* pContext_ = nullptr;
  bool bOk_ = false;
};

std::string Parameters(const char* pszType, int w, int h) {
  return std::string("source=pattern;format=") + pszType + ";size=" + std::to_string(w) + "x" +
         std::to_string(h) + ";fps=0;active=on";
}

void Path(benchmark::State& state, std::string name, const char* pszType, int w, int h) {
  Session session(u"\\\\?\\bench#path#0", Parameters(pszType, w, h), 1);
  if (!session.Attach() || !Session::WaitForFrame(0)) {
    state.SkipWithError("the pipeline does not run");
    return;
  }
  const DWORD n0 = g_pfnFrames();
  const auto t0 = Clock::now();
  DWORD nSeen = n0;
  for (auto _ : state) {
    if (!Session::WaitForFrame(nSeen, kBatch)) {
      state.SkipWithError("frames stopped");
      return;
    }
    nSeen += kBatch;
  }
  // Frames that came while the loop was between two waits are counted too.
  const double ns = std::chrono::duration<double, std::nano>(Clock::now() - t0).count();
  const DWORD nFrames = g_pfnFrames() - n0;
  state.counters["us_per_frame"] = ns / nFrames / 1000.0;
  // Only the runs that count (Google Benchmark first tries shorter ones).
  if (ns >= 0.5e9) g_nsPerFrame["Path/" + name].push_back(ns / nFrames);
}

// The virtual camera alone: a thread of its own subscribes to the frame
// event and pulls and releases every frame as soon as it is signalled, as the
// frame thread does, without converting or calling a plug-in. What the camera
// costs a frame.
void Camera(benchmark::State& state, std::string name, const char* pszType, int w, int h) {
  const std::u16string path = u"\\\\?\\bench#camera#0";
  const std::string parameters = Parameters(pszType, w, h);
  std::u16string wide(parameters.begin(), parameters.end());
  if (g_pVcam->pfnCreate(path.c_str(), u"Bench camera", wide.c_str()) != ERROR_SUCCESS) {
    state.SkipWithError("no camera");
    return;
  }
  HANDLE hDevice = nullptr, hFrame = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  VideoFormat format{};
  std::vector<BYTE> buffer(CAMSVC_FRAME_BUFFER_SIZE);
  bool bOk = OpenCameraDevice(path.c_str(), &hDevice) && RequestVideoFormat(hDevice, &format) &&
             SendEventRequest(hDevice, hFrame, CAMSVC_EVENT_STREAM, TRUE);
  DWORD nFrames = 0;
  const auto t0 = Clock::now();
  for (auto _ : state) {
    if (!bOk || WaitForSingleObject(hFrame, 10000) != WAIT_OBJECT_0) {
      state.SkipWithError("frames stopped");
      break;
    }
    CamSvcFrameRequest request;
    if (PullFrame(hDevice, &request, &format, buffer.data(), CAMSVC_FRAME_BUFFER_SIZE)) {
      ReleaseFrame(hDevice, &request, buffer.data());
      ++nFrames;
    }
  }
  const double ns = std::chrono::duration<double, std::nano>(Clock::now() - t0).count();
  if (nFrames && ns >= 0.5e9) g_nsPerFrame["Camera/" + name].push_back(ns / nFrames);
  if (hDevice) {
    SendEventRequest(hDevice, hFrame, CAMSVC_EVENT_STREAM, FALSE);
    CloseHandle(hDevice);
  }
  CloseHandle(hFrame);
  g_pVcam->pfnRemove(path.c_str());
}

void Conversions(benchmark::State& state, DWORD dwType, int w, int h) {
  const size_t cbCamera = dwType == PIN_MEDIA_TYPE_YUY2 ? size_t(w) * h * 2 : size_t(w) * h * 3 / 2;
  std::vector<BYTE> camera(cbCamera), bgr(size_t(w) * h * 3);
  for (size_t i = 0; i < camera.size(); ++i) camera[i] = static_cast<BYTE>(i * 7 + (i >> 10));
  FrameScratch scratch{};
  for (auto _ : state) {
    ConvertFrame(bgr.data(), PIN_MEDIA_TYPE_RGB24, camera.data(), w, h, dwType, w, h, 0, &scratch);
    ConvertFrame(camera.data(), dwType, bgr.data(), w, h, PIN_MEDIA_TYPE_RGB24, w, h, 0, &scratch);
    benchmark::DoNotOptimize(camera.data());
  }
  FrameScratchRelease(&scratch);
}

void AttachToFirstFrame(benchmark::State& state) {
  const DWORD nPlugIns = static_cast<DWORD>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    {
      Session session(u"\\\\?\\bench#attach#0", Parameters("YUY2", 640, 480), nPlugIns);
      const DWORD n = g_pfnFrames();
      state.ResumeTiming();
      if (!session.Attach() || !Session::WaitForFrame(n)) {
        state.SkipWithError("no frame");
        return;
      }
      state.PauseTiming();
    }
    state.ResumeTiming();
  }
}

struct FrameCase {
  const char* pszType;
  DWORD dwType;
  int w, h;
};
constexpr FrameCase kCases[] = {{"YUY2", PIN_MEDIA_TYPE_YUY2, 640, 480},
                                {"I420", PIN_MEDIA_TYPE_I420, 2048, 1536}};

std::string CaseName(const FrameCase& c) {
  return std::string(c.pszType) + "/" + std::to_string(c.w) + "x" + std::to_string(c.h);
}

void RegisterAll() {
  for (const FrameCase& c : kCases) {
    mvfx::bench::WithMinimum(benchmark::RegisterBenchmark(("Path/" + CaseName(c)).c_str(), Path,
                                                          CaseName(c), c.pszType, c.w, c.h))
        ->UseRealTime()
        ->Unit(benchmark::kMicrosecond)
        ->MinTime(1.0);
    mvfx::bench::WithMinimum(benchmark::RegisterBenchmark(("Conversions/" + CaseName(c)).c_str(),
                                                          Conversions, c.dwType, c.w, c.h))
        ->Unit(benchmark::kMicrosecond);
    mvfx::bench::WithMinimum(benchmark::RegisterBenchmark(("Camera/" + CaseName(c)).c_str(), Camera,
                                                          CaseName(c), c.pszType, c.w, c.h))
        ->UseRealTime()
        ->Unit(benchmark::kMicrosecond)
        ->MinTime(1.0);
  }
  mvfx::bench::WithMinimum(benchmark::RegisterBenchmark("AttachToFirstFrame", AttachToFirstFrame))
      ->Arg(1)
      ->Arg(4)
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond)
      ->Iterations(20);
}

// The path per frame against the conversions alone, and against the
// conversions plus what the camera itself costs a frame (the manager's own
// share is the difference).
void PrintRatios(const mvfx::bench::RatioReporter& reporter) {
  std::printf("\n%-16s %10s %10s %10s %10s %12s\n", "frame us", "path", "convert", "camera",
              "path/conv", "path/(c+cam)");
  for (const FrameCase& c : kCases) {
    const std::string name = CaseName(c);
    double path = Minimum(g_nsPerFrame["Path/" + name]) / 1000.0;
    double camera = Minimum(g_nsPerFrame["Camera/" + name]) / 1000.0;
    double conv = reporter.Time("Conversions/" + name);
    if (path <= 0 || conv <= 0) continue;
    std::printf("%-16s %10.1f %10.1f %10.1f %10.2f %12.2f\n", name.c_str(), path, conv, camera,
                path / conv, camera > 0 ? path / (conv + camera) : 0.0);
  }
  for (int n : {1, 4}) {
    const double ms =
        reporter.Time("AttachToFirstFrame/" + std::to_string(n) + "/iterations:20/real_time");
    if (ms > 0) std::printf("attach to the first frame, %d plug-in(s): %.3f ms\n", n, ms);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> args = mvfx::bench::WithDefaults(argc, argv, 3);
  int nArgs = static_cast<int>(args.size()) - 1;
  benchmark::Initialize(&nArgs, args.data());
  if (!SetUpInstallation()) {
    std::fprintf(stderr, "bench_pipeline: cannot set up the registry, the camera or the plug-in\n");
    return 1;
  }
  RegisterAll();
  mvfx::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  PrintRatios(reporter);
  benchmark::Shutdown();
  return 0;
}
