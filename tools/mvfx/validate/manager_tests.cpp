// The tests that stream through the real manager, with a virtual camera in
// the child process: stream, format-change, unload, soak. The manager is
// loaded as a host loads it; its calls in progress (MvFxPlugInMgrCallsInProgress)
// name the message a crash or a hang happened in.
#include <atomic>
#include <chrono>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "direct_host.h"
#include "model/catalogue.h"
#include "mvfx/catalogue.h"
#include "mvfx/host.h"
#include "mvfx/vcam.h"
#include "reg_format.h"

namespace mvfx::tool::validate {
namespace {

using WString = std::basic_string<WCHAR>;

const WString kCameraPath = reg::Widen("\\\\?\\mvfx#validate#vcam#0");

PFN_MvFxPlugInMgrCallsInProgress g_pfnCalls = nullptr;

std::string CallText(const PinMgrCallInProgress& call) {
  return MessageName(call.dwMessage) + " of plug-in " + std::to_string(call.dwPlugInId) + " (" +
         reg::Narrow(call.szLibPath) + ") on thread " + std::to_string(call.dwThreadId);
}

// Run by the fault reporter on the crashing thread: the call it was in.
void NameCrashingCall() {
  PinMgrCallInProgress call{};
  if (g_pfnCalls != nullptr && g_pfnCalls(GetCurrentThreadId(), &call, 1) != 0)
    Step(CallText(call));
}

// The size index of the plug-in's entry in the scratch registry, which the
// manager reads when it opens. Every manager of a test writes its own, so a
// test that crashed at another index leaves the next test the catalogue's.
bool WriteSizeIndex(const ChildContext& c, DWORD dwSizeIndex) {
  WCHAR szPath[PIN_PLUGINS_KEY_MAX_CCH + 1];
  WString product = reg::Widen(c.product);
  if (!BuildPlugInsKeyPath(product.c_str(), szPath)) return false;
  WString key = WString(szPath) + reg::Widen("\\Validated");
  HKEY hKey = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_ALL_ACCESS, &hKey) != ERROR_SUCCESS)
    return false;
  PlugInRegInfo info{};
  DWORD cb = sizeof info, dwType = 0;
  LONG l = RegQueryValueExW(hKey, PIN_REG_INFO_VALUE, nullptr, &dwType,
                            reinterpret_cast<BYTE*>(&info), &cb);
  if (l == ERROR_SUCCESS && info.dwSizeIndex != dwSizeIndex) {
    info.dwSizeIndex = dwSizeIndex;
    l = RegSetValueExW(hKey, PIN_REG_INFO_VALUE, 0, REG_BINARY, reinterpret_cast<BYTE*>(&info), cb);
  }
  RegCloseKey(hKey);
  return l == ERROR_SUCCESS;
}

class ManagerHost {
 public:
  explicit ManagerHost(const ChildContext& c) : c_(c) {}
  ~ManagerHost() { Stop(); }

  // A camera with these parameters, a manager with the plug-in initialised
  // and enabled for it, its entry at the size index given (the catalogue's
  // unless told). False after a failure report.
  bool Start(const std::string& parameters) { return Start(parameters, c_.dwSizeIndex); }
  bool Start(const std::string& parameters, DWORD dwSizeIndex) {
    Step("starting a virtual camera (" + parameters + ") and the manager, size index " +
         std::to_string(dwSizeIndex));
    if (!LoadModules()) return false;
    if (!WriteSizeIndex(c_, dwSizeIndex)) {
      Failure("the plug-in's entry in the scratch registry cannot be written");
      return false;
    }
    WString wide = reg::Widen(parameters);
    DWORD r =
        vcam_->pfnCreate(kCameraPath.c_str(), reg::Widen("mvfx validate").c_str(), wide.c_str());
    if (r != ERROR_SUCCESS) {
      Failure("the virtual camera cannot be made (error " + std::to_string(r) + ")");
      return false;
    }
    bCamera_ = true;
    PinMgrOpenRequest open{};
    open.dwSize = sizeof open;
    WString product = reg::Widen(c_.product);
    std::memcpy(open.szProduct, product.c_str(), std::min<size_t>(product.size(), 255) * 2);
    Step("PIN_MGR_OPEN");
    r = pfn_(nullptr, PIN_MGR_OPEN, &open);
    if (r != 0) {
      Failure("the manager does not open (result " + std::to_string(r) + ")");
      return false;
    }
    pContext_ = open.pContext;
    if (!Init()) return false;
    PinMgrAttachRequest attach{};
    attach.dwSize = sizeof attach;
    std::memcpy(attach.szDevicePath, kCameraPath.c_str(), kCameraPath.size() * 2);
    Step("PIN_MGR_ATTACH_DEVICE");
    r = pfn_(pContext_, PIN_MGR_ATTACH_DEVICE, &attach);
    if (r != 0) {
      Failure("the camera does not attach (result " + std::to_string(r) + ")");
      return false;
    }
    watchdog_ = std::thread([this] { Watch(); });
    return Enable(true);
  }

  bool Init() {
    DWORD r = ListRequest(PIN_MGR_INIT_PLUGINS, "PIN_MGR_INIT_PLUGINS");
    if (r != 0)
      Failure("the manager cannot initialise the plug-in (result " + std::to_string(r) + ")");
    return r == 0;
  }

  void Uninit() { ListRequest(PIN_MGR_UNINIT_PLUGINS, "PIN_MGR_UNINIT_PLUGINS"); }

  // An init or uninit request for the plug-in alone.
  DWORD ListRequest(DWORD dwRequest, const char* pszName) {
    std::vector<BYTE> b(PIN_MGR_LIST_REQUEST_SIZE(1));
    auto* p = reinterpret_cast<PinMgrListRequest*>(b.data());
    p->dwSize = static_cast<DWORD>(b.size());
    p->nEntries = 1;
    p->aEntries[0].dwPlugInId = c_.dwId;
    Step(pszName);
    return pfn_(pContext_, dwRequest, p);
  }

  bool Enable(bool bOn) {
    std::vector<BYTE> b(PIN_MGR_VALUE_REQUEST_SIZE(1));
    auto* p = reinterpret_cast<PinMgrValueRequest*>(b.data());
    p->dwSize = static_cast<DWORD>(b.size());
    p->nEntries = 1;
    p->aEntries[0].dwPlugInId = c_.dwId;
    p->aEntries[0].dwValue = bOn ? 1 : 0;
    Step(std::string("PIN_MGR_SET_PLUGIN_STATE ") + (bOn ? "(enable)" : "(disable)"));
    DWORD r = pfn_(pContext_, PIN_MGR_SET_PLUGIN_STATE, p);
    if (r != 0)
      Failure(std::string("the plug-in cannot be ") + (bOn ? "enabled" : "disabled") + " (result " +
              std::to_string(r) + ")");
    return r == 0;
  }

  DWORD FramesReturned() {
    MvVcamCounters k{};
    k.dwSize = sizeof k;
    if (!bCamera_ || vcam_->pfnGetCounters(kCameraPath.c_str(), &k) != ERROR_SUCCESS) return 0;
    return k.dwFramesReturned;
  }

  // Waits for n more frames to come back to the camera; false when they do
  // not within the time (no failure reported: the caller knows what it means).
  bool Frames(DWORD n, const std::string& what, DWORD dwMilliseconds = 5000) {
    Step("streaming " + std::to_string(n) + " frames: " + what);
    DWORD dwStart = FramesReturned();
    auto tEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(dwMilliseconds);
    while (FramesReturned() - dwStart < n) {
      if (std::chrono::steady_clock::now() > tEnd) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  const MvVcamApi* Camera() { return vcam_; }
  const WCHAR* CameraPath() { return kCameraPath.c_str(); }
  void CameraRemoved() { bCamera_ = false; }

  void Stop() {
    if (pContext_ != nullptr) {
      Step("PIN_MGR_CLOSE");
      pfn_(pContext_, PIN_MGR_CLOSE, nullptr);
      pContext_ = nullptr;
    }
    bStop_ = true;
    if (watchdog_.joinable()) watchdog_.join();
    if (bCamera_) vcam_->pfnRemove(kCameraPath.c_str());
    bCamera_ = false;
  }

 private:
  bool LoadModules() {
    if (pfn_ != nullptr) return true;
    HMODULE hVcam = LoadLibraryW(reg::Widen("MvVirtualCam.dll").c_str());
    HMODULE hMgr = LoadLibraryW(reg::Widen("MvFxPlugInMgr.dll").c_str());
    if (hVcam == nullptr || hMgr == nullptr) {
      Failure("MvVirtualCam.dll or MvFxPlugInMgr.dll cannot be loaded");
      return false;
    }
    auto pfnGetApi = reinterpret_cast<PFN_MvVcamGetApi>(
        reinterpret_cast<uintptr_t>(GetProcAddress(hVcam, MVVCAM_GET_API_NAME)));
    pfn_ = reinterpret_cast<PFN_MvFxPlugInMgrEntryPoint>(
        reinterpret_cast<uintptr_t>(GetProcAddress(hMgr, "MvFxPlugInMgrEntryPoint")));
    g_pfnCalls = reinterpret_cast<PFN_MvFxPlugInMgrCallsInProgress>(
        reinterpret_cast<uintptr_t>(GetProcAddress(hMgr, PIN_MGR_CALLS_IN_PROGRESS_NAME)));
    if (pfnGetApi == nullptr || pfn_ == nullptr) {
      Failure("the virtual camera or the manager lacks its exports");
      pfn_ = nullptr;
      return false;
    }
    vcam_ = pfnGetApi();
    SetCrashHook(NameCrashingCall);
    return true;
  }

  // A call into the plug-in that has not returned for 2 s is named, so that
  // a stopped child says where it hung.
  void Watch() {
    std::string last;
    while (!bStop_) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      PinMgrCallInProgress calls[8] = {};
      DWORD n = g_pfnCalls ? g_pfnCalls(0, calls, 8) : 0;
      for (DWORD i = 0; i < n && i < 8; ++i) {
        if (calls[i].dwMilliseconds < 2000) continue;
        std::string text = CallText(calls[i]) + ", not returned for 2 s";
        if (text != last) Step(text);
        last = text;
      }
    }
  }

  const ChildContext& c_;
  const MvVcamApi* vcam_ = nullptr;
  PFN_MvFxPlugInMgrEntryPoint pfn_ = nullptr;
  void* pContext_ = nullptr;
  bool bCamera_ = false;
  std::atomic<bool> bStop_{false};
  std::thread watchdog_;
};

std::string Camera(const char* pszFormat, DWORD w, DWORD h, int fps = 60) {
  return std::string("source=pattern;format=") + pszFormat + ";size=" + std::to_string(w) + "x" +
         std::to_string(h) + ";fps=" + std::to_string(fps) + ";active=on";
}

}  // namespace

// The frame sizes of the size indexes 1 to 3; 0 is the camera's own.
constexpr std::pair<DWORD, DWORD> kAskedSizes[] = {{160, 120}, {176, 144}, {320, 240}};

void TestStream(const ChildContext& c) {
  struct Cam {
    const char* pszFormat;
    DWORD dwType, w, h;
  };
  const Cam kCams[] = {
      {"YUY2", PIN_MEDIA_TYPE_YUY2, 640, 480},   {"I420", PIN_MEDIA_TYPE_I420, 640, 480},
      {"RGB24", PIN_MEDIA_TYPE_RGB24, 320, 240}, {"YUY2", PIN_MEDIA_TYPE_YUY2, 2048, 1536},
      {"I420", PIN_MEDIA_TYPE_I420, 2048, 1536}, {"RGB24", PIN_MEDIA_TYPE_RGB24, 2048, 1536}};
  auto Name = [](const Cam& k) {
    return std::string(k.pszFormat) + " at " + std::to_string(k.w) + "x" + std::to_string(k.h);
  };
  // A fresh camera of each format and size, at the catalogue's size index:
  // the activation sees each format first.
  bool bAnyFrames = false;
  for (const Cam& k : kCams) {
    ManagerHost m(c);
    if (!m.Start(Camera(k.pszFormat, k.w, k.h, 120))) return;
    std::string what = "a camera of " + Name(k) + ", size index " + std::to_string(c.dwSizeIndex);
    if (m.Frames(10, what, 3000)) {
      bAnyFrames = true;
    } else if (bAnyFrames) {
      Failure("no frames came back from " + what + ", where they came from the others");
    } else {
      break;  // the first camera's frames were not asked for: nor will the others' be
    }
  }
  if (!bAnyFrames) {
    Note("the plug-in asked for no frames through the manager");
  } else {
    // Every other size index, which the manager resizes each camera's
    // frames to: one manager per index (it reads the entry when it opens),
    // the camera's formats by format changes.
    for (DWORD dwIndex = 0; dwIndex <= 3; ++dwIndex) {
      if (dwIndex == c.dwSizeIndex) continue;
      std::string asked = dwIndex == 0 ? std::string("the camera's size")
                                       : std::to_string(kAskedSizes[dwIndex - 1].first) + "x" +
                                             std::to_string(kAskedSizes[dwIndex - 1].second);
      ManagerHost m(c);
      if (!m.Start(Camera("YUY2", 640, 480, 120), dwIndex)) return;
      for (const Cam& k : kCams) {
        m.Camera()->pfnSetFormat(m.CameraPath(), k.dwType, k.w, k.h, 0);
        std::string what = "a camera of " + Name(k) + ", size index " + std::to_string(dwIndex) +
                           " (" + asked + ")";
        if (!m.Frames(10, what)) Failure("no frames came back from " + what);
      }
    }
  }
  // Sizes no virtual camera gives: odd widths and heights.
  DirectHost h(c);
  if (!h.Load() || !h.Query() || !h.Init() || !h.Activate()) return;
  for (auto [w, hgt] : {std::pair<DWORD, DWORD>{3, 2}, {641, 479}, {2048, 1536}}) {
    h.Format(w, hgt);
    for (int i = 0; i < 3; ++i) h.Frame();
  }
}

void TestFormatChange(const ChildContext& c) {
  ManagerHost m(c);
  if (!m.Start(Camera("YUY2", 640, 480))) return;
  if (!m.Frames(10, "before any change", 3000)) {
    Skip("the plug-in asks for no frames");
    return;
  }
  struct Change {
    DWORD dwType, w, h;
    const char* pszWhat;
  };
  for (const Change& k : {Change{PIN_MEDIA_TYPE_I420, 320, 240, "I420 at 320x240"},
                          Change{PIN_MEDIA_TYPE_RGB24, 1280, 720, "RGB24 at 1280x720"},
                          Change{PIN_MEDIA_TYPE_YUY2, 640, 480, "YUY2 at 640x480"}}) {
    Step(std::string("format change (event 256) to ") + k.pszWhat);
    m.Camera()->pfnSetFormat(m.CameraPath(), k.dwType, k.w, k.h, 0);
    if (!m.Frames(10, std::string("after the change to ") + k.pszWhat))
      Failure(std::string("no frames came back after the format change to ") + k.pszWhat);
  }
  Step("camera inactive (event 259)");
  m.Camera()->pfnSetActive(m.CameraPath(), FALSE);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  Step("camera active (event 258)");
  m.Camera()->pfnSetActive(m.CameraPath(), TRUE);
  if (!m.Frames(10, "after the camera became active again"))
    Failure("no frames came back after the camera became inactive and active again");
  Step("camera removed while streaming");
  m.Camera()->pfnRemove(m.CameraPath());
  m.CameraRemoved();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
}

void TestUnload(const ChildContext& c) {
  ManagerHost m(c);
  if (!m.Start(Camera("YUY2", 640, 480, 120))) return;
  if (!m.Frames(10, "before any change", 3000)) {
    Skip("the plug-in asks for no frames");
    return;
  }
  for (int i = 0; i < 3; ++i) {
    if (!m.Enable(false)) return;
    if (!m.Enable(true)) return;
    if (!m.Frames(5, "after disabling and enabling"))
      Failure("no frames came back after the plug-in was disabled and enabled again");
  }
  // Uninit while frames flow: the frame thread may be inside the plug-in.
  for (int i = 0; i < 5; ++i) {
    m.Uninit();
    if (!m.Init() || !m.Enable(true)) return;
    if (!m.Frames(5, "after an uninit while frames flowed and an init"))
      Failure("no frames came back after the plug-in was uninitialised and initialised again");
  }
}

void TestSoak(const ChildContext& c) {
  ManagerHost m(c);
  if (!m.Start(Camera("YUY2", 640, 480, 240))) return;
  if (!m.Frames(10, "before the soak", 3000)) {
    Skip("the plug-in asks for no frames");
    return;
  }
  std::mt19937 random(c.uSeed);
  const DWORD kTypes[] = {PIN_MEDIA_TYPE_YUY2, PIN_MEDIA_TYPE_I420, PIN_MEDIA_TYPE_RGB24};
  const std::pair<DWORD, DWORD> kSizes[] = {{640, 480}, {320, 240}, {1280, 720}, {160, 120}};
  DWORD dwStart = m.FramesReturned();
  while (m.FramesReturned() - dwStart < 10000) {
    switch (random() % 3) {
      case 0: {
        auto [w, h] = kSizes[random() % 4];
        m.Camera()->pfnSetFormat(m.CameraPath(), kTypes[random() % 3], w, h, 0);
        break;
      }
      case 1:
        if (!m.Enable(false) || !m.Enable(true)) return;
        break;
      default:
        break;
    }
    if (!m.Frames(20 + random() % 100, "soak (seed " + std::to_string(c.uSeed) + ")")) {
      Failure("frames stopped coming back during the soak after " +
              std::to_string(m.FramesReturned() - dwStart) + " frames (seed " +
              std::to_string(c.uSeed) + ")");
      return;
    }
  }
  Note(std::to_string(m.FramesReturned() - dwStart) + " frames");
}

}  // namespace mvfx::tool::validate
