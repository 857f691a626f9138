// The close against the manager's own threads and its plug-ins: a frame
// thread still inside a driver pull or a plug-in call when the close's bound
// runs out, a plug-in that closes its own manager from the frame thread or the
// watcher, and a plug-in that lets an exception out of its entry point. Run
// under AddressSanitizer, a late thread that reads the freed manager fails
// these tests.
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "model/live_contexts.h"
#include "pipeline_fixture.h"

namespace mvfx::pipetest {
namespace {

constexpr char kYuy2Camera[] = "source=pattern;format=YUY2;size=320x240;fps=0;active=on";

// What the probe's closer saw: the message it answered and the close's result.
struct CloseAttempt {
  DWORD dwMessage;
  DWORD dwResult;
};
std::mutex g_attemptsMutex;
std::vector<CloseAttempt> g_attempts;

void WINAPI CloseFromPlugIn(void* pManager, DWORD dwMessage) {
  DWORD dwResult = RouteManagerRequest(pManager, PIN_MGR_CLOSE, nullptr);
  std::lock_guard<std::mutex> lock(g_attemptsMutex);
  if (g_attempts.size() < 64) g_attempts.push_back({dwMessage, dwResult});
}

class CloseRaceTest : public PipelineTest {
 protected:
  void SetUp() override {
    PipelineTest::SetUp();
    dwThreadBound_ = g_dwDeviceThreadTimeoutMs;
    g_dwDeviceThreadTimeoutMs = 50;
    std::lock_guard<std::mutex> lock(g_attemptsMutex);
    g_attempts.clear();
  }
  void TearDown() override {
    PipelineTest::TearDown();
    g_dwDeviceThreadTimeoutMs = dwThreadBound_;
  }

  void Start(const std::u16string& text) {
    Catalogue({{100, 0, text}});
    Camera(kCameraPath, kYuy2Camera);
    Open();
    ASSERT_EQ(InitPlugIns(), 0u);
    ASSERT_EQ(Attach(kCameraPath), 0u);
    ASSERT_EQ(SetState({100}, 1), 0u);
    ASSERT_EQ(Stream(true), 0u);
  }

  // The camera is left alone by the old frame thread: every frame it gave
  // out came back and every registration was taken back.
  bool CameraLeftAlone() {
    return WaitUntil([&] {
      MvVcamCounters c = Counters(kCameraPath);
      return c.dwFramesPulled == c.dwFramesReturned && c.dwRegistrations == 0;
    });
  }

  DWORD SetValue(DWORD dwPlugInId, DWORD dwValue) {
    std::vector<BYTE> b(PIN_MGR_VALUE_REQUEST_SIZE(1));
    auto* r = reinterpret_cast<PinMgrValueRequest*>(b.data());
    r->dwSize = static_cast<DWORD>(b.size());
    r->nEntries = 1;
    r->aEntries[0].dwPlugInId = dwPlugInId;
    r->aEntries[0].dwValue = dwValue;
    return Request(PIN_MGR_SET_PLUGIN_VALUE, r);
  }

  static std::string ExceptionLine(DWORD dwMessage) {
    return std::string(PROBE_MODULE_NAME_NARROW) + ": MvFxPlugInEntryPoint(" +
           std::to_string(dwMessage) + ") let an exception out";
  }

  DWORD dwThreadBound_ = 0;
};

// The frame thread is inside a pull that the driver keeps longer than the
// close waits: the close returns, and the pull's return finds no manager.
TEST_F(CloseRaceTest, APullThatOutlastsTheCloseEndsWithoutTheManager) {
  Start(u"autostream");
  ASSERT_TRUE(WaitForFrames(2));
  ASSERT_EQ(vcam_->pfnSetDelay(kCameraPath, KSPROPERTY_CAMSVC_GET_FRAME, 1500), 0u);
  Sleep(300);  // the next pull is under way, and waits
  PinMgrContext* pClosed = pContext_;
  ASSERT_EQ(Close(), 0u);
  EXPECT_FALSE(IsLiveContext(pClosed));
  const DWORD nReturned = Counters(kCameraPath).dwFramesReturned;
  EXPECT_TRUE(CameraLeftAlone());
  EXPECT_EQ(Counters(kCameraPath).dwFramesReturned, nReturned + 1) << "only the late frame";
  vcam_->pfnSetDelay(kCameraPath, KSPROPERTY_CAMSVC_GET_FRAME, 0);
}

// A plug-in keeps its frame past the close's bound: the close returns, and
// the plug-ins are unloaded and the block freed once the frame comes back.
TEST_F(CloseRaceTest, AFrameCallThatOutlastsTheCloseUnloadsThePlugInsWhenItReturns) {
  probeRelease_(TRUE);
  Start(u"autostream hold");
  ASSERT_TRUE(WaitUntil([&] { return probeHeld_() > 0; }));
  PinMgrContext* pClosed = pContext_;
  ASSERT_EQ(Close(), 0u);
  EXPECT_TRUE(IsLiveContext(pClosed)) << "kept for the thread inside the plug-in";
  EXPECT_EQ(CountOf(PIN_UNINIT), 0u);
  EXPECT_EQ(DebugLinesWith("a device thread is still in a call"), 1u);
  probeRelease_(FALSE);
  EXPECT_TRUE(WaitUntil([&] { return !IsLiveContext(pClosed); }));
  EXPECT_EQ(CountOf(PIN_UNINIT), 1u);
  EXPECT_TRUE(CameraLeftAlone());
}

// A plug-in that closes its own manager from the frame thread (a frame) or
// the watcher (a device state change) is refused at once, and the manager
// goes on serving frames.
TEST_F(CloseRaceTest, APlugInCannotCloseItsManagerFromTheManagersThreads) {
  probeSetCloser_(&CloseFromPlugIn);
  Start(u"autostream closeself");
  ASSERT_TRUE(WaitForFrames(3));
  ASSERT_EQ(vcam_->pfnSetActive(kCameraPath, TRUE), 0u);  // active again: the watcher tells
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard<std::mutex> lock(g_attemptsMutex);
    for (const CloseAttempt& a : g_attempts)
      if (a.dwMessage == PIN_DEVICE_STATE) return true;
    return false;
  }));
  const DWORD nReturned = Counters(kCameraPath).dwFramesReturned;
  EXPECT_TRUE(WaitUntil([&] { return Counters(kCameraPath).dwFramesReturned > nReturned + 2; }));
  probeSetCloser_(nullptr);
  {
    std::lock_guard<std::mutex> lock(g_attemptsMutex);
    ASSERT_FALSE(g_attempts.empty());
    for (const CloseAttempt& a : g_attempts)
      EXPECT_EQ(a.dwResult, static_cast<DWORD>(PIN_ERR_FAILED)) << "message " << a.dwMessage;
  }
  EXPECT_EQ(Close(), 0u);
}

// An exception out of a frame call is caught on the frame thread: the stream
// goes on, one line names the plug-in, and the close is not held up.
TEST_F(CloseRaceTest, AnExceptionFromAFrameCallIsARefusalAndTheStreamGoesOn) {
  Start(u"autostream throw");
  ASSERT_TRUE(WaitUntil([&] { return DebugLinesWith(ExceptionLine(PIN_PROCESS_FRAME)) >= 3; }));
  const DWORD nReturned = Counters(kCameraPath).dwFramesReturned;
  EXPECT_TRUE(WaitUntil([&] { return Counters(kCameraPath).dwFramesReturned > nReturned + 2; }));
  EXPECT_EQ(Close(), 0u);
  EXPECT_EQ(CountOf(PIN_UNINIT), 1u);
}

// The same on a host thread: the request reports the plug-in's refusal, and
// the call is no longer counted, so the close unloads the plug-in at once.
TEST_F(CloseRaceTest, AnExceptionFromAHostRequestIsARefusalAndTheCloseGoesOn) {
  Start(u"throw");
  EXPECT_EQ(SetValue(100, 7), static_cast<DWORD>(PIN_ERR_PLUGIN_CALL));
  EXPECT_EQ(DebugLinesWith(ExceptionLine(PIN_SET_VALUE)), 1u);
  EXPECT_EQ(Close(), 0u);
  EXPECT_EQ(CountOf(PIN_UNINIT), 1u);
}

}  // namespace
}  // namespace mvfx::pipetest
