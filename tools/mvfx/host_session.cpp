// The host code that mvfx run and mvfx console share (host_session.h).
#include "host_session.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <CLI/CLI.hpp>

#include "frames/frame_timing.h"
#include "mvfx/drvmodule.h"
#include "mvfx/v4l2cam.h"
#include "reg_format.h"
#include "result_names.h"
#include "run_guard.h"
#include "tool_common.h"

namespace mvfx::tool {

namespace {

std::string g_group = "run";                // the command group, for tool::Fail
// Built from g_group, so it must stay defined below it: objects in one source file are initialised
// from top to bottom.
std::string g_command = "mvfx " + g_group;  // the command's name in messages

constexpr WCHAR kVirtualPath[] = WTEXT("\\\\?\\mvfx#run#vcam#0");
constexpr WCHAR kVirtualName[] = WTEXT("mvfx run virtual camera");
// Ends without a semicolon because Choose and Create append with one of their own: with 300 frames
// the text ends in "active=on;frames=300".
constexpr char kVirtualParameters[] = "source=pattern;format=YUY2;size=640x480;fps=30;active=on";
constexpr WCHAR kVendorKey[] = WTEXT("Software\\Morvanta Tech");
// The closing backslash is needed, as ReadHiveCamera appends the name of the camera's entry
// directly.
constexpr WCHAR kDevicesKey[] = WTEXT("SOFTWARE\\Morvanta Tech\\Devices\\");

// Callers rely on this not returning: Manager::Load, for one, uses hModule_ after its check
// without any other way out.
[[noreturn]] void Fail(const std::string& message, int code = 1) { HostFail(message, code); }

WString Wide(const std::string& s) { return reg::Widen(s); }
std::string Narrow(const WCHAR* psz) { return reg::Narrow(psz); }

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

}  // namespace

void SetHostCommand(const char* pszGroup) {
  g_group = pszGroup;
  g_command = "mvfx " + g_group;
}
// The pointer goes into g_command and holds only until the next SetHostCommand.
const char* HostCommand() { return g_command.c_str(); }

void HostFail(const std::string& message, int code) { tool::Fail(g_group.c_str(), message, code); }

// ----------------------------------------------------------- the manager

Manager::~Manager() {
  // The manager is closed before its library is freed, since Close calls through pfn_, which
  // points into that library.
  Close();
  if (hModule_) FreeLibrary(hModule_);
}

// Must run before Open, which calls pfn_ without a check. A missing library or entry point ends
// the command here.
void Manager::Load() {
  hModule_ = LoadLibraryW(WTEXT("MvFxPlugInMgr.dll"));
  if (!hModule_)
    Fail("cannot load MvFxPlugInMgr.dll: " + Win32ErrorText(GetLastError()) + ModuleHint());
  pfn_ = reinterpret_cast<PFN_MvFxPlugInMgrEntryPoint>(
      reinterpret_cast<uintptr_t>(GetProcAddress(hModule_, "MvFxPlugInMgrEntryPoint")));
  if (!pfn_) Fail("MvFxPlugInMgr.dll has no MvFxPlugInMgrEntryPoint");
  // This export is optional: unlike the entry point, a null result is not an error and is passed
  // on as it is.
  pfnCalls_ = reinterpret_cast<PFN_MvFxPlugInMgrCallsInProgress>(
      reinterpret_cast<uintptr_t>(GetProcAddress(hModule_, PIN_MGR_CALLS_IN_PROGRESS_NAME)));
  run::NameCrashingPlugIns(pfnCalls_);
}

void Manager::Open(const WString& product) {
  PinMgrOpenRequest open{};
  open.dwSize = sizeof open;
  // Copies at most 255 characters at 2 bytes each, so a name of 5 characters takes 10 bytes. The
  // record was zeroed above, which ends a shorter name.
  std::memcpy(open.szProduct, product.data(), std::min<size_t>(product.size(), 255) * 2);
  DWORD r = pfn_(nullptr, PIN_MGR_OPEN, &open);
  if (r != 0)
    Fail("cannot open a manager for the product \"" + reg::Narrow(product) +
         "\": " + ResultText(r) +
         (r == PIN_ERR_OPEN_FAILED
              ? "; 'mvfx plugins list --product " + reg::Narrow(product) + "' shows its catalogue"
              : std::string()));
  // Set only after a successful open; a null context is how Close knows that there is nothing to
  // close.
  pContext_ = open.pContext;
}

// A failed close is reported but does not end the command. The context is cleared in either case,
// so the destructor does not close it a second time.
void Manager::Close() {
  if (!pContext_) return;
  DWORD r = pfn_(pContext_, PIN_MGR_CLOSE, nullptr);
  if (r != 0)
    std::fprintf(stderr, "%s: closing the manager: %s\n", HostCommand(), ResultText(r).c_str());
  pContext_ = nullptr;
}

// Asks first for the categories, then for the plug-ins of each one, and returns the ids in that
// order. If the categories cannot be read the list is empty; a category whose list fails is left
// out and the others still count.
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
    // Goes in as the room in the buffer and is read after the call as the number of entries, hence
    // the new buffer and the new value for each category.
    pList->nEntries = kSlots;
    if (mgr.Call(PIN_MGR_GET_PLUGIN_LIST, pList) != 0) continue;
    // The second bound keeps the loop inside the 64 slots even if the count that comes back is
    // larger.
    for (DWORD i = 0; i < pList->nEntries && i < kSlots; ++i)
      ids.push_back(pList->aEntries[i].dwPlugInId);
  }
  return ids;
}

std::vector<BYTE> ListRequest(const std::vector<DWORD>& ids) {
  // An empty list still gets room for one entry, so the record is never smaller than its declared
  // layout, while nEntries stays 0. The vector starts zeroed, so fields not set here are 0.
  std::vector<BYTE> buffer(PIN_MGR_LIST_REQUEST_SIZE(ids.size() ? ids.size() : 1));
  auto* pList = reinterpret_cast<PinMgrListRequest*>(buffer.data());
  pList->dwSize = static_cast<DWORD>(buffer.size());
  pList->nEntries = static_cast<DWORD>(ids.size());
  for (size_t i = 0; i < ids.size(); ++i) pList->aEntries[i].dwPlugInId = ids[i];
  return buffer;
}

// Built like ListRequest, with the same dwValue given to each plug-in. The record lives in the
// returned vector, which must outlast the manager request that uses it.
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

WString DefaultProduct() {
  HKEY hVendor = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kVendorKey, 0, KEY_READ, &hVendor) != ERROR_SUCCESS)
    Fail(
        "no product is installed (no HKEY_LOCAL_MACHINE\\Software\\Morvanta Tech); give --product");
  WString found;
  // Takes the first vendor subkey that has a PlugIns key, in the order of enumeration; subkeys
  // without one are passed over.
  for (DWORD i = 0; found.empty(); ++i) {
    WCHAR szName[256];
    // Reset on every turn, because RegEnumKeyExW replaces it with the length of the name it found.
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

namespace {

WString ReadString(HKEY hKey, const WCHAR* pszValue) {
  WCHAR sz[1024] = {};
  // One WCHAR of the zeroed buffer is held back from the query, so a value stored without its
  // terminator still ends in a null.
  DWORD cb = sizeof sz - sizeof(WCHAR), dwType = 0;
  // A missing value, one that does not fit and one that is not REG_SZ all come back as an empty
  // string; callers cannot tell them apart.
  if (RegQueryValueExW(hKey, pszValue, nullptr, &dwType, reinterpret_cast<BYTE*>(sz), &cb) !=
          ERROR_SUCCESS ||
      dwType != REG_SZ)
    return {};
  return sz;
}

}  // namespace

HiveCamera ReadHiveCamera(const WString& path) {
  WString entry = path;
  // A backslash separates registry keys, so it cannot be part of a key's name. The path
  // \\?\mvfx#run#vcam#0 is looked up as ##?#mvfx#run#vcam#0.
  std::replace(entry.begin(), entry.end(), WCHAR('\\'), WCHAR('#'));
  HiveCamera camera;
  HKEY hKey = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, (kDevicesKey + entry).c_str(), 0, KEY_READ, &hKey) !=
      ERROR_SUCCESS)
    return camera;
  // Set as soon as the key opens, so an entry may be found and still have an empty name, driver or
  // parameters.
  camera.bFound = true;
  camera.name = ReadString(hKey, WTEXT("FriendlyName"));
  camera.driver = ReadString(hKey, WTEXT("Driver"));
  camera.parameters = ReadString(hKey, WTEXT("Parameters"));
  RegCloseKey(hKey);
  return camera;
}

namespace {

// Folds case for ASCII only. A wide character of 128 or more is compared as 0, because cutting it
// to a byte could make a false match: 0x0161 would become 0x61, the letter a.
bool EqualsIgnoringCase(const WString& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i] < 128 ? a[i] : 0)) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

}  // namespace

// --------------------------------------------------------- the camera

Camera::~Camera() {
  // Cameras are removed before the libraries go, as the function tables used by Finish belong to
  // them.
  Finish();
  if (hVcam_) FreeLibrary(hVcam_);
  if (hV4l2_) FreeLibrary(hV4l2_);
  if (hPw_) FreeLibrary(hPw_);
}

// Settles the path first: the one given, else the first V4L2 device, else the first device of the
// runtime, else a virtual camera made here. A path that was found is then offered to PipeWire and
// V4L2 in turn, unless its entry names the virtual driver; each returns false for a camera that is
// not its own.
void Camera::Choose(const std::string& given, const std::string& record, const std::string& output,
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
    // The camera made here needs no further lookup, so the function ends without reading the hive.
    Create(kVirtualParameters + frames_, record, output);
    return;
  }
  path_ = path;
  HiveCamera hive = ReadHiveCamera(path);
  // A name from the enumeration above wins, then the entry's FriendlyName, then the path itself,
  // so name_ is not left empty.
  if (name_.empty()) name_ = hive.bFound && !hive.name.empty() ? hive.name : path;
  bool bVirtual = hive.bFound && EqualsIgnoringCase(hive.driver, MVVCAM_MODULE_NAME);
  if (!bVirtual && ChoosePipeWire(path, hive, record, output)) return;
  if (!bVirtual && ChooseV4l2(path, hive, record, output)) return;
  if (bVirtual) LoadVcam();
  // A camera that is neither recorded, sent to an output nor limited in frames is used as it
  // stands. A virtual one is made again only when one of these changes its parameters.
  if (!record.empty() || !output.empty() || (bVirtual && frames)) {
    if (!bVirtual)
      Fail(std::string(record.empty() ? "--output" : "--record") +
           " needs a virtual or a V4L2 camera; " + reg::Narrow(path) + " is neither");
    Create(reg::Narrow(hive.parameters) + frames_, record, output);
  }
}

// Gives the counts of either kind of driver in the virtual camera's record. It returns false for a
// camera with no function table here, and ReadProgress then reports 0 frames.
bool Camera::Counters(MvVcamCounters* pCounters) const {
  if (bV4l2_) {
    MvV4l2Counters c{};
    c.dwSize = sizeof c;
    if (realApi_->pfnGetCounters(path_.c_str(), &c) != ERROR_SUCCESS) return false;
    *pCounters = MvVcamCounters{};
    pCounters->dwSize = sizeof *pCounters;
    // Only the sets that the V4L2 record has are copied; the target was zeroed above, so whatever
    // else it holds reads 0.
    std::memcpy(pCounters->adwSet, c.adwSet, sizeof c.adwSet);
    pCounters->dwFramesPulled = c.dwFramesPulled;
    pCounters->dwFramesReturned = c.dwFramesReturned;
    return true;
  }
  if (!api_) return false;
  pCounters->dwSize = sizeof *pCounters;
  return api_->pfnGetCounters(path_.c_str(), pCounters) == ERROR_SUCCESS;
}

void Camera::Snapshot(const std::string& file) {
  if (!api_) Fail("--snapshot needs a virtual camera");
  WString wide = Wide(file);
  DWORD r = api_->pfnSnapshot(path_.c_str(), wide.c_str());
  if (r == ERROR_NOT_READY) Fail("no frame came back to the camera; no snapshot was written");
  if (r != ERROR_SUCCESS) Fail("cannot write the snapshot " + file + ": " + Win32ErrorText(r));
}

void Camera::ArmSnapshot(const std::string& file) {
  if (!api_) Fail("--snapshot needs a virtual camera");
  WString wide = Wide(file);
  // The result is not looked at, unlike in Snapshot, so ERROR_NOT_READY does not end the command
  // here.
  api_->pfnSnapshot(path_.c_str(), wide.c_str());
}

// Removes only a camera that this object created. Clearing bOwned_ makes a second call, such as
// the destructor's after an explicit one, do nothing.
void Camera::Finish() {
  if (bOwned_ && api_) api_->pfnRemove(path_.c_str());
  if (bOwned_ && bV4l2_) realApi_->pfnRemove(path_.c_str());
  bOwned_ = false;
}

void Camera::LoadVcam() {
  if (api_) return;
  hVcam_ = LoadLibraryW(WTEXT("MvVirtualCam.dll"));
  if (!hVcam_)
    Fail("cannot load MvVirtualCam.dll: " + Win32ErrorText(GetLastError()) + ModuleHint());
  auto pfnGetApi = reinterpret_cast<PFN_MvVcamGetApi>(
      reinterpret_cast<uintptr_t>(GetProcAddress(hVcam_, MVVCAM_GET_API_NAME)));
  if (!pfnGetApi) Fail("MvVirtualCam.dll has no " MVVCAM_GET_API_NAME);
  api_ = pfnGetApi();
}

// Asks the V4L2 driver itself for its device 0 and sets name_ along with *pPath. Any failure
// returns false with both untouched, and Choose goes on to the runtime's devices.
bool Camera::ChooseRealCamera(WString* pPath) {
  if (!LoadV4l2()) return false;
  auto getOps = reinterpret_cast<PFN_MVFX_DRIVER_GET_OPS>(
      reinterpret_cast<uintptr_t>(GetProcAddress(hV4l2_, MVFX_DRIVER_GET_OPS_NAME)));
  const MvfxDriverOps* ops = getOps ? getOps() : nullptr;
  WCHAR szPath[256] = {}, szName[256] = {};
  // The size is checked before pfnEnumDevices is read, since a shorter table may not have that
  // field.
  if (!ops || ops->dwSize < sizeof(MvfxDriverOps) || !ops->pfnEnumDevices ||
      ops->pfnEnumDevices(0, szPath, 256, szName, 256) != ERROR_SUCCESS)
    return false;
  *pPath = szPath;
  name_ = szName;
  return true;
}

bool Camera::ChooseV4l2(const WString& path, const HiveCamera& hive, const std::string& record,
                        const std::string& output) {
  bool bEntry = hive.bFound && EqualsIgnoringCase(hive.driver, MVV4L2_MODULE_NAME);
  // A path without an entry is only tried, so a missing library means "not mine" here. With an
  // entry that names this driver, the same failure ends the command two lines below.
  if (!bEntry && !hive.bFound && !LoadV4l2()) return false;
  if (!bEntry && hive.bFound) return false;
  if (!LoadV4l2()) Fail("cannot load " MVV4L2_MODULE_NAME);
  std::string parameters = reg::Narrow(hive.parameters);
  // The separator is added only after existing text: "fps=30" becomes "fps=30;record=a", while an
  // empty text becomes "record=a".
  if (!record.empty()) parameters += (parameters.empty() ? "" : ";") + ("record=" + record);
  if (!output.empty()) parameters += (parameters.empty() ? "" : ";") + ("output=" + output);
  WString wide = Wide(parameters);
  DWORD r = v4l2_->pfnCreate(path.c_str(), name_.c_str(), wide.c_str());
  // Only a path without an entry may fall through to other drivers. With an entry, the same code
  // is reported as a camera that is not plugged in.
  if (r == ERROR_FILE_NOT_FOUND && !bEntry) return false;  // another driver's camera
  if (r != ERROR_SUCCESS) {
    WCHAR szWhy[256] = {};
    v4l2_->pfnDescribeParameters(wide.c_str(), szWhy, 256);
    Fail("cannot open the V4L2 camera " + reg::Narrow(path) + ": " +
         (szWhy[0]                    ? Narrow(szWhy)
          : r == ERROR_BUSY           ? std::string("the device is busy (another program holds it)")
          : r == ERROR_FILE_NOT_FOUND ? std::string("it is not plugged in")
                                      : "error " + std::to_string(r)));
  }
  bOwned_ = true;
  bV4l2_ = true;
  realApi_ = v4l2_;
  return true;
}

// Accepts a camera whose entry names the PipeWire driver, or one without an entry whose path
// starts with the driver's prefix. An entry of another driver rules it out even if the path would
// fit.
bool Camera::ChoosePipeWire(const WString& path, const HiveCamera& hive, const std::string& record,
                            const std::string& output) {
  const std::string prefix = MVPIPEWIRE_PATH_PREFIX;
  const std::string narrow = reg::Narrow(path);
  bool bEntry = hive.bFound && EqualsIgnoringCase(hive.driver, MVPIPEWIRE_MODULE_NAME);
  // The length must exceed the prefix, so the bare prefix, which names no camera, is refused.
  bool bPath =
      narrow.size() > prefix.size() && EqualsIgnoringCase(path.substr(0, prefix.size()), prefix);
  if (!bEntry && (hive.bFound || !bPath)) return false;
  if (!hPw_) hPw_ = LoadLibraryW(WTEXT("MvPipeWireCam.dll"));
  auto pfnGetApi = hPw_ ? reinterpret_cast<PFN_MvPipeWireGetApi>(reinterpret_cast<uintptr_t>(
                              GetProcAddress(hPw_, MVPIPEWIRE_GET_API_NAME)))
                        : nullptr;
  const MvPipeWireApi* pw = pfnGetApi ? pfnGetApi() : nullptr;
  if (!pw) Fail("cannot load " MVPIPEWIRE_MODULE_NAME + ModuleHint());
  // Puts the PipeWire functions into the V4L2 table by position, so Counters and Finish serve both
  // drivers. It is a member because realApi_ keeps pointing to it after this function returns.
  pwAsV4l2_ = MvV4l2Api{sizeof(MvV4l2Api),  pw->pfnCreate,         pw->pfnRemove,
                        pw->pfnGetCounters, pw->pfnDescribeCamera, pw->pfnDescribeParameters,
                        pw->pfnPathOfNode};
  std::string parameters = reg::Narrow(hive.parameters);
  if (!record.empty()) parameters += (parameters.empty() ? "" : ";") + ("record=" + record);
  if (!output.empty()) parameters += (parameters.empty() ? "" : ";") + ("output=" + output);
  WString wide = Wide(parameters);
  DWORD r = pw->pfnCreate(path.c_str(), name_.c_str(), wide.c_str());
  if (r != ERROR_SUCCESS) {
    WCHAR szWhy[512] = {};
    // If the parameters themselves pass, the fault lies elsewhere and the driver's last error for
    // this path replaces the text.
    if (pw->pfnDescribeParameters(wide.c_str(), szWhy, 512) == ERROR_SUCCESS)
      pw->pfnLastError(path.c_str(), szWhy, 512);
    Fail("cannot open the PipeWire camera " + narrow + ": " +
         (szWhy[0] ? Narrow(szWhy) : "error " + std::to_string(r)));
  }
  bOwned_ = true;
  // Means "served through realApi_" from here on, so it is set for PipeWire as well.
  bV4l2_ = true;
  realApi_ = &pwAsV4l2_;
  return true;
}

// Fails without a message, so callers can treat the driver as optional. The library handle is kept
// even when the table is missing; a later call does not load it again, and the destructor frees
// it.
bool Camera::LoadV4l2() {
  if (v4l2_) return true;
  if (!hV4l2_) hV4l2_ = LoadLibraryW(WTEXT("MvV4l2Cam.dll"));
  if (!hV4l2_) return false;
  auto pfnGetApi = reinterpret_cast<PFN_MvV4l2GetApi>(
      reinterpret_cast<uintptr_t>(GetProcAddress(hV4l2_, MVV4L2_GET_API_NAME)));
  v4l2_ = pfnGetApi ? pfnGetApi() : nullptr;
  return v4l2_ != nullptr;
}

// Needs LoadVcam to have run and path_ and name_ to be set. The parameters come by value because
// the record and output settings are appended to them.
void Camera::Create(std::string parameters, const std::string& record, const std::string& output) {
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

// ----------------------------------------------------------- timing lines

void WINAPI DebugReader::Sink(void* pContext, const char* pszText) {
  static_cast<DebugReader*>(pContext)->Take(pszText);
}

// Sorts debug text by content: output messages are printed at once, timing lines are stored for
// PrintSummary, and dropped frames are counted. Other text is ignored. The lock is needed because
// text may arrive while Drops or PrintSummary reads.
void DebugReader::Take(const char* pszText) {
  std::lock_guard<std::mutex> lock(mutex_);
  // sizeof counts the literal's terminator, which must not take part in the comparison.
  constexpr size_t kOutputPrefix = sizeof MVFX_OUTPUT_DEBUG_PREFIX - 1;
  if (std::strncmp(pszText, MVFX_OUTPUT_DEBUG_PREFIX, kOutputPrefix) == 0) {
    const char* pszLine = pszText + kOutputPrefix;
    size_t cch = std::strlen(pszLine);
    std::fprintf(stderr, "%s: %s%s", HostCommand(), pszLine,
                 cch && pszLine[cch - 1] == '\n' ? "" : "\n");
  } else if (std::strncmp(pszText, MVFX_TIMING_PREFIX, sizeof MVFX_TIMING_PREFIX - 1) == 0) {
    const char* p = pszText + sizeof MVFX_TIMING_PREFIX - 1;
    unsigned long frame = 0, id = 0;
    unsigned long long ns = 0;
    // After the prefix, "12 plugin 103 1500000" fills three fields and stores 1500000 ns for
    // plug-in 103. "12 manager 2000000" stops at the word "plugin" with one field and is read by
    // the second pattern.
    if (std::sscanf(p, "%lu plugin %lu %llu", &frame, &id, &ns) == 3)
      plugIns_[id].push_back(ns);
    else if (std::sscanf(p, "%lu manager %llu", &frame, &ns) == 2)
      manager_.push_back(ns);
  } else if (std::strstr(pszText, "drop it!") != nullptr) {
    ++drops_;
  }
}

uint64_t DebugReader::Drops() {
  std::lock_guard<std::mutex> lock(mutex_);
  return drops_;
}

void DebugReader::PrintSummary() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::printf("time per frame (median, worst):\n");
  for (auto& [id, samples] : plugIns_) Print("plug-in " + std::to_string(id), samples);
  Print("manager", manager_);
  if (plugIns_.empty() && manager_.empty()) std::printf("  no frame reached the plug-ins\n");
}

void DebugReader::Print(const std::string& who, std::vector<unsigned long long>& samples) {
  if (samples.empty()) return;
  // Sorts the stored samples in place, so their order of arrival is lost once a summary was
  // printed.
  std::sort(samples.begin(), samples.end());
  // With an even count this takes the upper of the two middle samples: for 2, 4, 6 and 9 ms it is
  // index 2, so 6 ms, with 9 ms as the worst. Dividing by 1e6 turns nanoseconds into milliseconds.
  double median = samples[samples.size() / 2] / 1e6, worst = samples.back() / 1e6;
  std::printf("  %-16s %9.3f ms %9.3f ms  (%zu frames)\n", who.c_str(), median, worst,
              samples.size());
}

// ----------------------------------------------------------- progress

Progress ReadProgress(const Camera& camera, const MvVcamCounters& start, DebugReader& reader) {
  Progress p;
  MvVcamCounters now{};
  if (camera.Counters(&now)) {
    // Counts are taken relative to start, so frames from before that reading are left out.
    p.frames = now.dwFramesReturned - start.dwFramesReturned;
    // The event's number less 256 is its index in adwSet.
    uint64_t signals =
        now.adwSet[CAMSVC_EVENT_STREAM - 256] - start.adwSet[CAMSVC_EVENT_STREAM - 256];
    // With 100 signals and 97 frames pulled, 100 - 97 - 1 gives 2 dropped. With 98 signals it is
    // 0, and the comparison keeps the unsigned subtraction from wrapping.
    uint64_t pulled = now.dwFramesPulled - start.dwFramesPulled;
    // One signal may be in flight while the frame thread works.
    p.dropped = signals > pulled + 1 ? signals - pulled - 1 : 0;
  }
  // Adds the drops counted from the debug text, which are reported even when the camera has no
  // counters.
  p.dropped += reader.Drops();
  return p;
}

}  // namespace mvfx::tool
