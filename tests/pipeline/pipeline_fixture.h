// The pipeline tests' set-up: a registry of their own with a product whose
// catalogue holds probe plug-ins, virtual cameras made in the process, a
// manager driven through the request router, the probe's log and the debug
// output.
#ifndef MVFX_TESTS_PIPELINE_PIPELINE_FIXTURE_H
#define MVFX_TESTS_PIPELINE_PIPELINE_FIXTURE_H

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "fixtures/catalogue_writer.h"
#include "mgr/router.h"
#include "model/context.h"
#include "model/device.h"
#include "mvfx/host.h"
#include "mvfx/vcam.h"
#include "probe_plugin.h"

namespace mvfx::pipetest {

using namespace mvfx::testing;

// Builds a pipeline inside the test process, drives it and reads back what it did. SetUp loads the
// camera and probe modules and installs the debug sink; a test then normally calls Catalogue,
// Camera, Open, InitPlugIns, Attach and SetState in that order, as later steps rely on what
// earlier ones left. Requests go through RouteManagerRequest with the context that Open stored.
// Results are read elsewhere: in the probe's log, the camera's log and counters, and the collected
// debug lines, which other threads may be filling meanwhile.
constexpr char16_t kProduct[] = u"PipelineCam";
constexpr char16_t kCameraPath[] = u"\\\\?\\usb#vid_0000&pid_0001#pipeline#{cam}";
constexpr char16_t kOtherCameraPath[] = u"\\\\?\\usb#vid_0000&pid_0002#pipeline#{cam}";

// Waits up to 60 seconds for a condition; no test depends on how fast.
// The bound is generous on purpose: under helgrind or on a loaded two-core
// machine a frame can take seconds, and a passing test never waits for it.
inline bool WaitUntil(const std::function<bool()>& condition) {
  // Subtracting unsigned tick counts stays right when the counter wraps: a start of 0xFFFFFFF0 and
  // a reading of 0x10 give 0x20, that is 32 ms.
  const DWORD dwStart = GetTickCount();
  while (GetTickCount() - dwStart < 60000) {
    if (condition()) return true;
    Sleep(5);
  }
  // One last look, so a condition that came true during the final sleep still counts.
  return condition();
}

// One catalogued probe plug-in.
struct ProbeEntry {
  DWORD dwPlugInId;
  DWORD dwSizeIndex = 0;
  std::u16string initText = u"invert";  // handed over with PIN_INIT
  DWORD dwCategory = 1;
};

template <typename T>
T ModuleProc(HMODULE hModule, const char* pszName) {
  return reinterpret_cast<T>(reinterpret_cast<uintptr_t>(GetProcAddress(hModule, pszName)));
}

class PipelineTest : public ::testing::Test {
 protected:
  // A failed ASSERT leaves SetUp early with the later pointers still null. GoogleTest calls
  // TearDown even then, which is why TearDown tests pointers before using them.
  void SetUp() override {
    hVcam_ = LoadLibraryW(u"MvVirtualCam.dll");
    ASSERT_NE(hVcam_, nullptr) << "MvVirtualCam.dll";
    vcam_ = ModuleProc<PFN_MvVcamGetApi>(hVcam_, MVVCAM_GET_API_NAME)();
    hProbe_ = LoadLibraryW(PROBE_MODULE_NAME);
    ASSERT_NE(hProbe_, nullptr) << "PipelineProbe.dll";
    probeCount_ = ModuleProc<PFN_ProbeEventCount>(hProbe_, "ProbeEventCount");
    probeGet_ = ModuleProc<PFN_ProbeGetEvent>(hProbe_, "ProbeGetEvent");
    probeReset_ = ModuleProc<PFN_ProbeReset>(hProbe_, "ProbeReset");
    probeHeld_ = ModuleProc<PFN_ProbeFramesHeld>(hProbe_, "ProbeFramesHeld");
    probeRelease_ = ModuleProc<PFN_ProbeReleaseFrames>(hProbe_, "ProbeReleaseFrames");
    probeSetCloser_ = ModuleProc<PFN_ProbeSetCloser>(hProbe_, "ProbeSetCloser");
    probeReset_();
    MvfxRtSetDebugSink(&PipelineTest::DebugSink, this);
  }

  void TearDown() override {
    // Held frames go first: a frame thread waiting inside the probe must be out before the manager
    // closes and the module is unloaded. Clearing the closer next keeps messages sent during Close
    // from reaching a test's callback.
    if (probeRelease_) probeRelease_(FALSE);
    if (probeSetCloser_) probeSetCloser_(nullptr);
    if (pContext_) Close();
    for (const auto& path : cameras_) vcam_->pfnRemove(path.c_str());
    MvfxRtSetDebugSink(nullptr, nullptr);
    if (hProbe_) FreeLibrary(hProbe_);
    if (hVcam_) FreeLibrary(hVcam_);
  }

  // ------------------------------------------------------------ set-up

  void Catalogue(const std::vector<ProbeEntry>& entries) {
    HKEY hKey = CreatePlugInsKey(kProduct);
    int n = 0;
    for (const ProbeEntry& p : entries) {
      CatalogueEntry e;
      e.dwPlugInId = p.dwPlugInId;
      e.dwCategory = p.dwCategory;
      e.libPath = PROBE_MODULE_NAME;
      e.dwSizeIndex = p.dwSizeIndex;
      char16_t name[16];
      // Writes the running number from the right as three digits: for 12 the loop stores '2', '1',
      // '0' and the entry is PlugIn012. Numbering restarts with each call while initText_ keeps
      // growing, so list all probes in one call.
      for (int i = 0, v = ++n; i < 3; ++i, v /= 10) name[2 - i] = u'0' + v % 10;
      name[3] = 0;
      WriteEntry(hKey, std::u16string(u"PlugIn") + name, e);
      initText_.push_back({p.dwPlugInId, p.initText});
    }
    RegCloseKey(hKey);
  }

  void Camera(const std::u16string& path, const std::string& parameters) {
    std::u16string wide(parameters.begin(), parameters.end());
    ASSERT_EQ(vcam_->pfnCreate(path.c_str(), u"Pipeline camera", wide.c_str()),
              static_cast<DWORD>(ERROR_SUCCESS))
        << parameters;
    cameras_.push_back(path);
  }

  // ----------------------------------------------------------- requests

  DWORD Request(DWORD dwRequest, void* pRecord) {
    return RouteManagerRequest(pContext_, dwRequest, pRecord);
  }

  // Sent with a null context because none exists yet; the new one comes back in r.pContext. On
  // failure the ASSERT leaves pContext_ unchanged.
  void Open() {
    PinMgrOpenRequest r{};
    r.dwSize = sizeof r;
    std::memcpy(r.szProduct, kProduct, sizeof kProduct);
    ASSERT_EQ(RouteManagerRequest(nullptr, PIN_MGR_OPEN, &r), 0u);
    pContext_ = static_cast<PinMgrContext*>(r.pContext);
  }

  // Forgets the context whatever the answer, so TearDown will not close it a second time.
  DWORD Close() {
    DWORD dw = Request(PIN_MGR_CLOSE, nullptr);
    pContext_ = nullptr;
    return dw;
  }

  // Initialises every catalogued probe with its text.
  DWORD InitPlugIns() {
    // The record ends in a variable number of entries, so it is built in a zero-filled byte buffer
    // of the computed size. Each text is copied with its terminator and has to fit szText.
    std::vector<BYTE> b(PIN_MGR_LIST_REQUEST_SIZE(initText_.size()));
    auto* r = reinterpret_cast<PinMgrListRequest*>(b.data());
    r->dwSize = static_cast<DWORD>(b.size());
    r->nEntries = static_cast<DWORD>(initText_.size());
    for (size_t i = 0; i < initText_.size(); ++i) {
      r->aEntries[i].dwPlugInId = initText_[i].first;
      std::memcpy(r->aEntries[i].szText, initText_[i].second.c_str(),
                  (initText_[i].second.size() + 1) * sizeof(WCHAR));
    }
    return Request(PIN_MGR_INIT_PLUGINS, r);
  }

  DWORD Attach(const std::u16string& path, PinMgrAttachRequest* pOut = nullptr) {
    PinMgrAttachRequest r{};
    r.dwSize = sizeof r;
    const std::u16string name = u"Pipeline camera";
    std::memcpy(r.szName, name.c_str(), (name.size() + 1) * sizeof(WCHAR));
    std::memcpy(r.szDevicePath, path.c_str(), (path.size() + 1) * sizeof(WCHAR));
    DWORD dw = Request(PIN_MGR_ATTACH_DEVICE, &r);
    if (pOut) *pOut = r;
    return dw;
  }

  DWORD SetState(const std::vector<DWORD>& ids, DWORD dwValue) {
    std::vector<BYTE> b(PIN_MGR_VALUE_REQUEST_SIZE(ids.size()));
    auto* r = reinterpret_cast<PinMgrValueRequest*>(b.data());
    r->dwSize = static_cast<DWORD>(b.size());
    r->nEntries = static_cast<DWORD>(ids.size());
    for (size_t i = 0; i < ids.size(); ++i) {
      r->aEntries[i].dwPlugInId = ids[i];
      r->aEntries[i].dwValue = dwValue;
    }
    return Request(PIN_MGR_SET_PLUGIN_STATE, r);
  }

  // Tells every probe to set its stream-on ("on") or stream-off ("off") event.
  DWORD Stream(bool bOn) {
    PinMgrTextRequest r{};
    r.dwSize = sizeof r;
    const std::u16string text = bOn ? u"stream on" : u"stream off";
    std::memcpy(r.szText, text.c_str(), (text.size() + 1) * sizeof(WCHAR));
    return Request(PIN_MGR_SET_PLUGIN_TEXT, &r);
  }

  DWORD RegisterEvent(HANDLE hEvent, DWORD dwKind, bool bRegister = true) {
    PinMgrEventRequest r{};
    r.dwSize = sizeof r;
    r.hEvent = hEvent;
    r.dwKind = dwKind;
    return Request(bRegister ? PIN_MGR_REGISTER_EVENT : PIN_MGR_UNREGISTER_EVENT, &r);
  }

  // ------------------------------------------------------------ looking

  std::vector<ProbeEvent> Events() {
    // The count and each entry are read under separate locks. That works because the log only
    // grows between resets; messages arriving after the count are left for the next call.
    std::vector<ProbeEvent> v(probeCount_());
    for (DWORD i = 0; i < v.size(); ++i) probeGet_(i, &v[i]);
    return v;
  }

  // Instance 0 stands for any instance, which is possible because the probe numbers its instances
  // from 1.
  DWORD CountOf(DWORD dwMessage, DWORD dwInstance = 0) {
    DWORD n = 0;
    for (const ProbeEvent& e : Events())
      if (e.dwMessage == dwMessage && (dwInstance == 0 || e.dwInstance == dwInstance)) ++n;
    return n;
  }

  // A frame is logged on entry, before it is inverted or held, so true does not mean the plug-in
  // has finished with it. The log stops at PROBE_MAX_EVENTS messages of all kinds; a count beyond
  // that is never reached and the wait runs out.
  bool WaitForFrames(DWORD nFrames, DWORD dwInstance = 0) {
    return WaitUntil([&] { return CountOf(PIN_PROCESS_FRAME, dwInstance) >= nFrames; });
  }

  std::vector<MvVcamLogEntry> CameraLog(const std::u16string& path) {
    DWORD n = 0;
    vcam_->pfnGetLogCount(path.c_str(), &n);
    std::vector<MvVcamLogEntry> v(n);
    for (DWORD i = 0; i < n; ++i) {
      v[i].dwSize = sizeof v[i];
      vcam_->pfnGetLogEntry(path.c_str(), i, &v[i]);
    }
    return v;
  }

  MvVcamCounters Counters(const std::u16string& path) {
    MvVcamCounters c{};
    c.dwSize = sizeof c;
    vcam_->pfnGetCounters(path.c_str(), &c);
    return c;
  }

  DWORD DebugLinesWith(const std::string& text) {
    std::lock_guard<std::mutex> lock(debugMutex_);
    DWORD n = 0;
    for (const std::string& line : debug_)
      if (line.find(text) != std::string::npos) ++n;
    return n;
  }

  // Call it only after the plug-ins are uninitialised: it also frees every instance slot, and a
  // frame for a forgotten instance is answered with 1 and not logged.
  void ResetProbe() { probeReset_(); }

  DeviceContext* Device() { return pContext_ ? pContext_->pDevice : nullptr; }

  PinMgrContext* pContext_ = nullptr;
  const MvVcamApi* vcam_ = nullptr;
  PFN_ProbeFramesHeld probeHeld_ = nullptr;
  PFN_ProbeReleaseFrames probeRelease_ = nullptr;
  PFN_ProbeSetCloser probeSetCloser_ = nullptr;

 private:
  static void WINAPI DebugSink(void* pContext, const char* pszText) {
    auto* self = static_cast<PipelineTest*>(pContext);
    std::lock_guard<std::mutex> lock(self->debugMutex_);
    self->debug_.emplace_back(pszText);
  }

  // Constructed before SetUp and destroyed after TearDown, so it is still there while Close runs.
  RegistrySandbox sandbox_;
  HMODULE hVcam_ = nullptr;
  HMODULE hProbe_ = nullptr;
  PFN_ProbeEventCount probeCount_ = nullptr;
  PFN_ProbeGetEvent probeGet_ = nullptr;
  PFN_ProbeReset probeReset_ = nullptr;
  std::vector<std::pair<DWORD, std::u16string>> initText_;
  std::vector<std::u16string> cameras_;
  std::mutex debugMutex_;
  std::vector<std::string> debug_;
};

}  // namespace mvfx::pipetest

#endif  // MVFX_TESTS_PIPELINE_PIPELINE_FIXTURE_H
