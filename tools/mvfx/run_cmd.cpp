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
#include "mvfx/drvmodule.h"
#include "mvfx/host.h"
#include "mvfx/v4l2cam.h"
#include "mvfx/vcam.h"
#include "mvfxrt/win32.h"
#include "reg_format.h"
#include "result_names.h"
#include "run_guard.h"
#include "tool_common.h"

namespace mvfx::tool {
namespace {

using WString = std::basic_string<WCHAR>;

using Clock = std::chrono::steady_clock;

// Where a module was looked for, after a load's error: the folders of
// MVFX_MODULE_PATH, then the runtime's own module folder (on the system's
// registry, Windows' own search).
std::string ModuleHint() {
  if (SystemRegistry()) return "; looked for beside mvfx, in the system folders and PATH";
  const char* pszPath = std::getenv("MVFX_MODULE_PATH");
  return std::string("; looked for in MVFX_MODULE_PATH (") +
         (pszPath && pszPath[0] ? pszPath : "not set") +
         ") and the installation's module folder (lib/mvfx/modules beside libmvfxrt)";
}

constexpr char kCommand[] = "mvfx run";
constexpr WCHAR kVirtualPath[] = WTEXT("\\\\?\\mvfx#run#vcam#0");
constexpr WCHAR kVirtualName[] = WTEXT("mvfx run virtual camera");
constexpr char kVirtualParameters[] = "source=pattern;format=YUY2;size=640x480;fps=30;active=on";
constexpr WCHAR kVendorKey[] = WTEXT("Software\\Morvanta Tech");
constexpr WCHAR kDevicesKey[] = WTEXT("SOFTWARE\\Morvanta Tech\\Devices\\");

std::atomic<bool> g_bInterrupted{false};

extern "C" void OnInterrupt(int) { g_bInterrupted.store(true); }

[[noreturn]] void Fail(const std::string& message, int code = tool::kExitFailed) {
  tool::Fail("run", message, code);
}

WString Wide(const std::string& s) { return reg::Widen(s); }
std::string Narrow(const WCHAR* psz) { return reg::Narrow(psz); }

struct RunOptions {
  std::string product;
  std::string camera;
  std::vector<uint32_t> enable;
  uint64_t frames = 0;
  double seconds = 0;
  std::string record;
  std::string output;
  std::string snapshot;
  bool timing = false;
};

// ----------------------------------------------------------- the manager

class Manager {
 public:
  ~Manager() {
    Close();
    if (hModule_) FreeLibrary(hModule_);
  }

  void Load() {
    hModule_ = LoadLibraryW(WTEXT("MvFxPlugInMgr.dll"));
    if (!hModule_)
      Fail("cannot load MvFxPlugInMgr.dll: " + Win32ErrorText(GetLastError()) + ModuleHint());
    pfn_ = reinterpret_cast<PFN_MvFxPlugInMgrEntryPoint>(
        reinterpret_cast<uintptr_t>(GetProcAddress(hModule_, "MvFxPlugInMgrEntryPoint")));
    if (!pfn_) Fail("MvFxPlugInMgr.dll has no MvFxPlugInMgrEntryPoint");
    pfnCalls_ = reinterpret_cast<PFN_MvFxPlugInMgrCallsInProgress>(
        reinterpret_cast<uintptr_t>(GetProcAddress(hModule_, PIN_MGR_CALLS_IN_PROGRESS_NAME)));
    run::NameCrashingPlugIns(pfnCalls_);
  }

  PFN_MvFxPlugInMgrCallsInProgress Calls() const { return pfnCalls_; }

  DWORD Call(DWORD dwRequest, void* pRecord) { return pfn_(pContext_, dwRequest, pRecord); }

  void Open(const WString& product) {
    PinMgrOpenRequest open{};
    open.dwSize = sizeof open;
    std::memcpy(open.szProduct, product.data(), std::min<size_t>(product.size(), 255) * 2);
    DWORD r = pfn_(nullptr, PIN_MGR_OPEN, &open);
    if (r != 0)
      Fail("cannot open a manager for the product \"" + reg::Narrow(product) +
           "\": " + ResultText(r) +
           (r == PIN_ERR_OPEN_FAILED
                ? "; 'mvfx plugins list --product " + reg::Narrow(product) + "' shows its catalogue"
                : std::string()));
    pContext_ = open.pContext;
  }

  bool IsOpen() const { return pContext_ != nullptr; }

  void Close() {
    if (!pContext_) return;
    DWORD r = pfn_(pContext_, PIN_MGR_CLOSE, nullptr);
    if (r != 0)
      std::fprintf(stderr, "%s: closing the manager: %s\n", kCommand, ResultText(r).c_str());
    pContext_ = nullptr;
  }

 private:
  HMODULE hModule_ = nullptr;
  PFN_MvFxPlugInMgrEntryPoint pfn_ = nullptr;
  PFN_MvFxPlugInMgrCallsInProgress pfnCalls_ = nullptr;
  void* pContext_ = nullptr;
};

// Every plug-in identifier of the manager, category by category.
std::vector<DWORD> ListPlugIns(Manager& mgr) {
  PinMgrTypesRequest types{};
  types.dwSize = sizeof types;
  if (mgr.Call(PIN_MGR_GET_PLUGIN_TYPES, &types) != 0) return {};
  std::vector<DWORD> ids;
  for (DWORD t = 0; t < types.nTypes && t < 20; ++t) {
    constexpr DWORD kSlots = 64;
    std::vector<BYTE> buffer(PIN_MGR_LIST_REQUEST_SIZE(kSlots));
    auto* pList = reinterpret_cast<PinMgrListRequest*>(buffer.data());
    pList->dwSize = PIN_MGR_LIST_REQUEST_SIZE(kSlots);
    pList->dwCategory = types.adwTypes[t];
    pList->dwMode = PIN_LIST_ALL;
    pList->nEntries = kSlots;
    if (mgr.Call(PIN_MGR_GET_PLUGIN_LIST, pList) != 0) continue;
    for (DWORD i = 0; i < pList->nEntries && i < kSlots; ++i)
      ids.push_back(pList->aEntries[i].dwPlugInId);
  }
  return ids;
}

// A list or value request holding one entry per identifier.
std::vector<BYTE> ListRequest(const std::vector<DWORD>& ids) {
  std::vector<BYTE> buffer(PIN_MGR_LIST_REQUEST_SIZE(ids.size() ? ids.size() : 1));
  auto* pList = reinterpret_cast<PinMgrListRequest*>(buffer.data());
  pList->dwSize = static_cast<DWORD>(buffer.size());
  pList->nEntries = static_cast<DWORD>(ids.size());
  for (size_t i = 0; i < ids.size(); ++i) pList->aEntries[i].dwPlugInId = ids[i];
  return buffer;
}

std::vector<BYTE> StateRequest(const std::vector<DWORD>& ids, DWORD dwValue) {
  std::vector<BYTE> buffer(PIN_MGR_VALUE_REQUEST_SIZE(ids.size() ? ids.size() : 1));
  auto* pValue = reinterpret_cast<PinMgrValueRequest*>(buffer.data());
  pValue->dwSize = static_cast<DWORD>(buffer.size());
  pValue->nEntries = static_cast<DWORD>(ids.size());
  for (size_t i = 0; i < ids.size(); ++i) {
    pValue->aEntries[i].dwPlugInId = ids[i];
    pValue->aEntries[i].dwValue = dwValue;
  }
  return buffer;
}

// ------------------------------------------------------- the installation

// The product of the local installation: the first vendor subkey that holds
// a plug-ins key.
WString DefaultProduct() {
  HKEY hVendor = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kVendorKey, 0, KEY_READ, &hVendor) != ERROR_SUCCESS)
    Fail(
        "no product is installed (no HKEY_LOCAL_MACHINE\\Software\\Morvanta Tech); give --product");
  WString found;
  for (DWORD i = 0; found.empty(); ++i) {
    WCHAR szName[256];
    DWORD cch = 256;
    if (RegEnumKeyExW(hVendor, i, szName, &cch, nullptr, nullptr, nullptr, nullptr) !=
        ERROR_SUCCESS)
      break;
    WString plugIns = WString(szName) + WTEXT("\\PlugIns");
    HKEY hKey = nullptr;
    if (RegOpenKeyExW(hVendor, plugIns.c_str(), 0, KEY_READ, &hKey) == ERROR_SUCCESS) {
      RegCloseKey(hKey);
      found = szName;
    }
  }
  RegCloseKey(hVendor);
  if (found.empty()) Fail("no product with a plug-ins key is installed; give --product");
  return found;
}

// What the machine hive says of a camera: its driver module and parameters.
struct HiveCamera {
  bool bFound = false;
  WString name, driver, parameters;
};

WString ReadString(HKEY hKey, const WCHAR* pszValue) {
  WCHAR sz[1024] = {};
  DWORD cb = sizeof sz - sizeof(WCHAR), dwType = 0;
  if (RegQueryValueExW(hKey, pszValue, nullptr, &dwType, reinterpret_cast<BYTE*>(sz), &cb) !=
          ERROR_SUCCESS ||
      dwType != REG_SZ)
    return {};
  return sz;
}

HiveCamera ReadHiveCamera(const WString& path) {
  WString entry = path;
  std::replace(entry.begin(), entry.end(), WCHAR('\\'), WCHAR('#'));
  HiveCamera camera;
  HKEY hKey = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, (kDevicesKey + entry).c_str(), 0, KEY_READ, &hKey) !=
      ERROR_SUCCESS)
    return camera;
  camera.bFound = true;
  camera.name = ReadString(hKey, WTEXT("FriendlyName"));
  camera.driver = ReadString(hKey, WTEXT("Driver"));
  camera.parameters = ReadString(hKey, WTEXT("Parameters"));
  RegCloseKey(hKey);
  return camera;
}

bool EqualsIgnoringCase(const WString& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i] < 128 ? a[i] : 0)) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// --------------------------------------------------------- the camera

class Camera {
 public:
  ~Camera() {
    Finish();
    if (hVcam_) FreeLibrary(hVcam_);
    if (hV4l2_) FreeLibrary(hV4l2_);
  }

  // Chooses the camera: the one given, the first the runtime knows, or a
  // virtual camera of this process. A record file needs a virtual camera
  // made here: a camera of the machine hive is made again in the process,
  // with its own parameters and the record file.
  void Choose(const std::string& given, const std::string& record, const std::string& output,
              uint64_t frames) {
    // A virtual camera made for the run hands out exactly the frames asked for.
    frames_ = frames ? ";frames=" + std::to_string(frames) : std::string();
    WString path = Wide(given);
    if (path.empty() && ChooseRealCamera(&path)) real_ = true;
    if (path.empty()) {
      WCHAR szPath[256], szName[256];
      if (MvfxRtEnumDevices(0, szPath, 256, szName, 256)) {
        path = szPath;
        name_ = szName;
      }
    }
    if (path.empty()) {
      LoadVcam();
      path_ = kVirtualPath;
      name_ = kVirtualName;
      Create(kVirtualParameters + frames_, record, output);
      return;
    }
    path_ = path;
    HiveCamera hive = ReadHiveCamera(path);
    if (name_.empty()) name_ = hive.bFound && !hive.name.empty() ? hive.name : path;
    bool bVirtual = hive.bFound && EqualsIgnoringCase(hive.driver, MVVCAM_MODULE_NAME);
    if (!bVirtual && ChooseV4l2(path, hive, record, output)) return;
    if (bVirtual) LoadVcam();
    if (!record.empty() || !output.empty() || (bVirtual && frames)) {
      if (!bVirtual)
        Fail(std::string(record.empty() ? "--output" : "--record") +
             " needs a virtual or a V4L2 camera; " + reg::Narrow(path) + " is neither");
      Create(reg::Narrow(hive.parameters) + frames_, record, output);
    }
  }

  // Whether the camera was the first real one found (no --camera given).
  bool Real() const { return real_; }

  const WString& Path() const { return path_; }
  const WString& Name() const { return name_; }
  const MvVcamApi* Api() const { return api_; }

  bool Counters(MvVcamCounters* pCounters) const {
    if (bV4l2_) {
      MvV4l2Counters c{};
      c.dwSize = sizeof c;
      if (v4l2_->pfnGetCounters(path_.c_str(), &c) != ERROR_SUCCESS) return false;
      *pCounters = MvVcamCounters{};
      pCounters->dwSize = sizeof *pCounters;
      std::memcpy(pCounters->adwSet, c.adwSet, sizeof c.adwSet);
      pCounters->dwFramesPulled = c.dwFramesPulled;
      pCounters->dwFramesReturned = c.dwFramesReturned;
      return true;
    }
    if (!api_) return false;
    pCounters->dwSize = sizeof *pCounters;
    return api_->pfnGetCounters(path_.c_str(), pCounters) == ERROR_SUCCESS;
  }

  void Snapshot(const std::string& file) {
    if (!api_) Fail("--snapshot needs a virtual camera");
    WString wide = Wide(file);
    DWORD r = api_->pfnSnapshot(path_.c_str(), wide.c_str());
    if (r == ERROR_NOT_READY) Fail("no frame came back to the camera; no snapshot was written");
    if (r != ERROR_SUCCESS) Fail("cannot write the snapshot " + file + ": " + Win32ErrorText(r));
  }

  void ArmSnapshot(const std::string& file) {
    if (!api_) Fail("--snapshot needs a virtual camera");
    WString wide = Wide(file);
    api_->pfnSnapshot(path_.c_str(), wide.c_str());
  }

  // Ends the camera made here, which flushes and closes its record file.
  void Finish() {
    if (bOwned_ && api_) api_->pfnRemove(path_.c_str());
    if (bOwned_ && bV4l2_) v4l2_->pfnRemove(path_.c_str());
    bOwned_ = false;
  }

 private:
  void LoadVcam() {
    if (api_) return;
    hVcam_ = LoadLibraryW(WTEXT("MvVirtualCam.dll"));
    if (!hVcam_)
      Fail("cannot load MvVirtualCam.dll: " + Win32ErrorText(GetLastError()) + ModuleHint());
    auto pfnGetApi = reinterpret_cast<PFN_MvVcamGetApi>(
        reinterpret_cast<uintptr_t>(GetProcAddress(hVcam_, MVVCAM_GET_API_NAME)));
    if (!pfnGetApi) Fail("MvVirtualCam.dll has no " MVVCAM_GET_API_NAME);
    api_ = pfnGetApi();
  }

  // The first camera that the V4L2 driver finds, when it loads.
  bool ChooseRealCamera(WString* pPath) {
    if (!LoadV4l2()) return false;
    auto getOps = reinterpret_cast<PFN_MVFX_DRIVER_GET_OPS>(
        reinterpret_cast<uintptr_t>(GetProcAddress(hV4l2_, MVFX_DRIVER_GET_OPS_NAME)));
    const MvfxDriverOps* ops = getOps ? getOps() : nullptr;
    WCHAR szPath[256] = {}, szName[256] = {};
    if (!ops || ops->dwSize < sizeof(MvfxDriverOps) || !ops->pfnEnumDevices ||
        ops->pfnEnumDevices(0, szPath, 256, szName, 256) != ERROR_SUCCESS)
      return false;
    *pPath = szPath;
    name_ = szName;
    return true;
  }

  // A V4L2 camera (a hive entry of the driver, or one it finds) is made in
  // this process with its parameters, the record and the output. False when
  // the path is no V4L2 camera.
  bool ChooseV4l2(const WString& path, const HiveCamera& hive, const std::string& record,
                  const std::string& output) {
    bool bEntry = hive.bFound && EqualsIgnoringCase(hive.driver, MVV4L2_MODULE_NAME);
    if (!bEntry && !hive.bFound && !LoadV4l2()) return false;
    if (!bEntry && hive.bFound) return false;
    if (!LoadV4l2()) Fail("cannot load " MVV4L2_MODULE_NAME);
    std::string parameters = reg::Narrow(hive.parameters);
    if (!record.empty()) parameters += (parameters.empty() ? "" : ";") + ("record=" + record);
    if (!output.empty()) parameters += (parameters.empty() ? "" : ";") + ("output=" + output);
    WString wide = Wide(parameters);
    DWORD r = v4l2_->pfnCreate(path.c_str(), name_.c_str(), wide.c_str());
    if (r == ERROR_FILE_NOT_FOUND && !bEntry) return false;  // another driver's camera
    if (r != ERROR_SUCCESS) {
      WCHAR szWhy[256] = {};
      v4l2_->pfnDescribeParameters(wide.c_str(), szWhy, 256);
      Fail("cannot open the V4L2 camera " + reg::Narrow(path) + ": " +
           (szWhy[0]          ? Narrow(szWhy)
            : r == ERROR_BUSY ? std::string("the device is busy (another program holds it)")
            : r == ERROR_FILE_NOT_FOUND ? std::string("it is not plugged in")
                                        : "error " + std::to_string(r)));
    }
    bOwned_ = true;
    bV4l2_ = true;
    return true;
  }

  bool LoadV4l2() {
    if (v4l2_) return true;
    if (!hV4l2_) hV4l2_ = LoadLibraryW(WTEXT("MvV4l2Cam.dll"));
    if (!hV4l2_) return false;
    auto pfnGetApi = reinterpret_cast<PFN_MvV4l2GetApi>(
        reinterpret_cast<uintptr_t>(GetProcAddress(hV4l2_, MVV4L2_GET_API_NAME)));
    v4l2_ = pfnGetApi ? pfnGetApi() : nullptr;
    return v4l2_ != nullptr;
  }

  void Create(std::string parameters, const std::string& record, const std::string& output) {
    if (!record.empty()) parameters += (parameters.empty() ? "" : ";") + ("record=" + record);
    if (!output.empty()) parameters += (parameters.empty() ? "" : ";") + ("output=" + output);
    WString wide = Wide(parameters);
    DWORD r = api_->pfnCreate(path_.c_str(), name_.c_str(), wide.c_str());
    if (r != ERROR_SUCCESS) {
      WCHAR szWhy[256] = {};
      api_->pfnDescribeParameters(wide.c_str(), szWhy, 256);
      Fail("cannot make the virtual camera (" + parameters +
           "): " + (szWhy[0] ? Narrow(szWhy) : Win32ErrorText(r)));
    }
    bOwned_ = true;
  }

  HMODULE hVcam_ = nullptr;
  const MvVcamApi* api_ = nullptr;
  HMODULE hV4l2_ = nullptr;
  const MvV4l2Api* v4l2_ = nullptr;
  WString path_, name_;
  std::string frames_;  // the frame limit for a camera made here, or empty
  bool bOwned_ = false;
  bool real_ = false;
  bool bV4l2_ = false;  // the camera is the V4L2 driver's (its counters are)
};

// ----------------------------------------------------------- timing lines

// Collects the manager's debug output: the timing lines and the drop lines.
// The lines of the camera's frame output (one that cannot be opened, refuses
// the format or went away) are the user's to see: they go to standard error.
class DebugReader {
 public:
  static void WINAPI Sink(void* pContext, const char* pszText) {
    static_cast<DebugReader*>(pContext)->Take(pszText);
  }

  void Take(const char* pszText) {
    std::lock_guard<std::mutex> lock(mutex_);
    constexpr size_t kOutputPrefix = sizeof MVFX_OUTPUT_DEBUG_PREFIX - 1;
    if (std::strncmp(pszText, MVFX_OUTPUT_DEBUG_PREFIX, kOutputPrefix) == 0) {
      const char* pszLine = pszText + kOutputPrefix;
      size_t cch = std::strlen(pszLine);
      std::fprintf(stderr, "%s: %s%s", kCommand, pszLine,
                   cch && pszLine[cch - 1] == '\n' ? "" : "\n");
    } else if (std::strncmp(pszText, MVFX_TIMING_PREFIX, sizeof MVFX_TIMING_PREFIX - 1) == 0) {
      const char* p = pszText + sizeof MVFX_TIMING_PREFIX - 1;
      unsigned long frame = 0, id = 0;
      unsigned long long ns = 0;
      if (std::sscanf(p, "%lu plugin %lu %llu", &frame, &id, &ns) == 3)
        plugIns_[id].push_back(ns);
      else if (std::sscanf(p, "%lu manager %llu", &frame, &ns) == 2)
        manager_.push_back(ns);
    } else if (std::strstr(pszText, "drop it!") != nullptr) {
      ++drops_;
    }
  }

  uint64_t Drops() {
    std::lock_guard<std::mutex> lock(mutex_);
    return drops_;
  }

  void PrintSummary() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::printf("time per frame (median, worst):\n");
    for (auto& [id, samples] : plugIns_) Print("plug-in " + std::to_string(id), samples);
    Print("manager", manager_);
    if (plugIns_.empty() && manager_.empty()) std::printf("  no frame reached the plug-ins\n");
  }

 private:
  static void Print(const std::string& who, std::vector<unsigned long long>& samples) {
    if (samples.empty()) return;
    std::sort(samples.begin(), samples.end());
    double median = samples[samples.size() / 2] / 1e6, worst = samples.back() / 1e6;
    std::printf("  %-16s %9.3f ms %9.3f ms  (%zu frames)\n", who.c_str(), median, worst,
                samples.size());
  }

  std::mutex mutex_;
  std::map<unsigned long, std::vector<unsigned long long>> plugIns_;
  std::vector<unsigned long long> manager_;
  uint64_t drops_ = 0;
};

// --------------------------------------------------------------- the run

struct Progress {
  uint64_t frames = 0;   // frames given back to the camera
  uint64_t dropped = 0;  // stream signals without a frame pulled, plus frames not delivered
};

Progress ReadProgress(const Camera& camera, const MvVcamCounters& start, DebugReader& reader) {
  Progress p;
  MvVcamCounters now{};
  if (camera.Counters(&now)) {
    p.frames = now.dwFramesReturned - start.dwFramesReturned;
    uint64_t signals =
        now.adwSet[CAMSVC_EVENT_STREAM - 256] - start.adwSet[CAMSVC_EVENT_STREAM - 256];
    uint64_t pulled = now.dwFramesPulled - start.dwFramesPulled;
    // One signal may be in flight while the frame thread works.
    p.dropped = signals > pulled + 1 ? signals - pulled - 1 : 0;
  }
  p.dropped += reader.Drops();
  return p;
}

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
  if (o.frames && o.seconds > 0) Fail("--frames and --seconds exclude each other", 2);
  CheckOutputFile("--record", o.record);
  CheckOutputFile("--snapshot", o.snapshot);
  const bool bTerminal = isatty(STDOUT_FILENO) != 0;

  DebugReader reader;
  MvfxRtSetDebugSink(&DebugReader::Sink, &reader);
  struct SinkReset {
    ~SinkReset() { MvfxRtSetDebugSink(nullptr, nullptr); }
  } sinkReset;
  if (o.timing) setenv(MVFX_TIMING_VARIABLE, "1", 1);

  WString product = o.product.empty() ? DefaultProduct() : Wide(o.product);
  Camera camera;
  camera.Choose(o.camera, o.record, o.output, o.frames);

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
                  "v4l2:/dev/videoN: publish the frames the camera gets back as a camera");
  run->add_option("--snapshot", options->snapshot,
                  "PNG file of the last frame the camera got back");
  run->add_flag("--timing", options->timing, "print each plug-in's time per frame at the end");
  run->callback([options] { Run(*options); });
}

}  // namespace mvfx::tool
