// Activation, unloading and the stream workers, on a camera record attached
// as attachment attaches one, over the scripted in-process driver.
#include <gtest/gtest.h>

#include <algorithm>

#include "fixtures/fake_driver.h"
#include "fixtures/plugin_manager.h"
#include "plugins/activation.h"
#include "plugins/dispatcher.h"
#include "plugins/protocol.h"

namespace {

using namespace mvfx::testing;

// The scripted driver and the test camera share this path, which ties the camera to that driver.
constexpr WCHAR kPath[] = WTEXT("\\\\?\\usb#plughost-activation#1");

// Waits, with a generous bound, until pred holds.
template <typename Pred>
bool WaitUntil(Pred pred) {
  // 20000 rounds of Sleep(1) come to some 20 seconds or more before giving up, and the condition
  // is tried once more after the last pause.
  for (int i = 0; i < 20000; ++i) {
    if (pred()) return true;
    Sleep(1);
  }
  return pred();
}

size_t CountOf(const std::vector<DWORD>& ids, DWORD dwId) {
  return static_cast<size_t>(std::count(ids.begin(), ids.end(), dwId));
}

// Plug-ins 5 and 6 are loaded and initialised and a camera is attached; plug-in 7 is in the
// catalogue but not loaded. The manager's workers run on threads of their own, so tests wait for
// their effects instead of reading them at once.
class ActivationTest : public PlugInManagerTest {
 protected:
  void SetUp() override {
    PlugInManagerTest::SetUp();
    // The last two numbers of plug-in 5 come back as indexes: activating it raises
    // anFormatRequests[1] and anSizeRequests[2].
    Open({{5, 1, WTEXT("PlugRecA.dll"), 1, 2},
          {6, 1, WTEXT("PlugRecB.dll")},
          {7, 1, WTEXT("PlugRecC.dll")}});
    ASSERT_EQ(Init({5, 6}), 0u);
    pDevice_ = AttachTestCamera(ctx_, WTEXT("Cam One"), kPath);
    ASSERT_NE(pDevice_, nullptr);
    // Drops the calls recorded during loading, so a test sees only the messages it causes itself.
    PlugInRecorder::Get().Reset();
  }

  // Stands in for the plug-in, which asks for streaming on or off by signalling an event. A failed
  // ASSERT in here ends this helper only, and the test goes on.
  void StreamEvent(const std::string& module, DWORD dwKind) {
    HANDLE h = PlugInRecorder::Get().StreamEvent(module, dwKind);
    ASSERT_NE(h, nullptr);
    SetEvent(h);
  }
  // The flag is written by the plug-in's worker, so it is polled through ReadStreamWord until it
  // takes the value.
  bool Streaming(DWORD dwId, DWORD dwValue) {
    return WaitUntil([&] { return ReadStreamWord(PlugIn(dwId)->bStreaming) == dwValue; });
  }

  // Being a member, the driver exists before SetUp attaches the camera.
  FakeDriver driver_{kPath};
  DeviceContext* pDevice_ = nullptr;
};

TEST_F(ActivationTest, EnablingHandsOverStreamEventsSettingsAndTheKnownFormat) {
  pDevice_->VideoFormat = {320, 240, 320 * 240 * 3, PIN_MEDIA_TYPE_RGB24, 333333};
  // Manual reset, so the signal set during activation is still there when the test looks at it
  // later.
  HANDLE hFormatReady = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  pDevice_->hEventListMutex = CreateMutexW(nullptr, FALSE, nullptr);
  auto* pEntry = static_cast<EventEntry*>(
      TaggedListAdd(&pDevice_->EventList, LIST_AT_END, sizeof(EventEntry)));
  *pEntry = {TAG_EVENT, hFormatReady, PIN_EVENT_FORMAT_READY};
  // Starts at 1 so that the drop to 0 shows that the activation announced the format.
  ctx_->bFormatAnnounced = 1;

  ASSERT_EQ(SetState(5, 1), 0u);
  // The order counts: stream events first, then the settings, then the format, and the device
  // state last.
  EXPECT_EQ(PlugInRecorder::Get().Messages("PlugRecA"),
            (std::vector<DWORD>{PIN_SET_STREAM_EVENT, PIN_SET_STREAM_EVENT, PIN_SET_SETTINGS,
                                PIN_VIDEO_FORMAT, PIN_DEVICE_STATE}));
  std::vector<RecordedCall> calls = PlugInRecorder::Get().Calls("PlugRecA");
  EXPECT_EQ(calls[0].Word(8), static_cast<DWORD>(PIN_STREAM_ON));
  EXPECT_EQ(calls[1].Word(8), static_cast<DWORD>(PIN_STREAM_OFF));
  EXPECT_NE(calls[0].Word(4), calls[1].Word(4));
  // Offsets are in bytes. The name starts at 4 and has room for 128 wide characters of 2 bytes,
  // which puts the path at 4 + 256 = 260.
  const RecordedCall& settings = calls[2];
  EXPECT_EQ(settings.Word(0), 2068u);
  EXPECT_EQ(settings.Text(4), WTEXT("Cam One"));
  EXPECT_EQ(settings.Text(260), kPath);
  EXPECT_EQ(settings.Word(2060), static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(ctx_)));
  EXPECT_NE(settings.Word(2064), 0u);  // the registry service
  const RecordedCall& format = calls[3];
  EXPECT_EQ(format.Word(4), 320u);
  EXPECT_EQ(format.Word(8), 240u);
  EXPECT_EQ(format.Word(16), static_cast<DWORD>(PIN_MEDIA_TYPE_RGB24));
  EXPECT_EQ(format.Word(20), 333333u);
  EXPECT_EQ(pDevice_->bFormatDirty, 1u);
  EXPECT_EQ(ctx_->bFormatAnnounced, 0u);
  // A timeout of 0 only looks at the event: it must have been signalled by the time SetState
  // returned.
  EXPECT_EQ(WaitForSingleObject(hFormatReady, 0), WAIT_OBJECT_0);
  EXPECT_EQ(pDevice_->anFormatRequests[1], 1u);
  EXPECT_EQ(pDevice_->anSizeRequests[2], 1u);
  PlugInContext* pA = PlugIn(5);
  HANDLE hWorker = pA->hWorkerThread;
  EXPECT_NE(hWorker, nullptr);

  // Again: the same worker and events, both stream events again, counters 2.
  PlugInRecorder::Get().Reset();
  // Enabling twice without disabling is counted twice, while the worker and its events are made
  // only once.
  ASSERT_EQ(SetState(5, 1), 0u);
  EXPECT_EQ(pA->hWorkerThread, hWorker);
  EXPECT_EQ(CountOf(PlugInRecorder::Get().Messages("PlugRecA"), PIN_SET_STREAM_EVENT), 2u);
  EXPECT_EQ(pDevice_->anFormatRequests[1], 2u);

  // Disabled (2 counts as disabled): deactivated, counters down, worker kept.
  PlugInRecorder::Get().Reset();
  // One disabling takes back one of the two enablings, so the counter goes from 2 to 1 and not to
  // 0.
  ASSERT_EQ(SetState(5, 2), 0u);
  EXPECT_EQ(PlugInRecorder::Get().Messages("PlugRecA"), (std::vector<DWORD>{PIN_DEACTIVATE}));
  EXPECT_EQ(pDevice_->anFormatRequests[1], 1u);
  EXPECT_EQ(pA->hWorkerThread, hWorker);
  CloseHandle(hFormatReady);
}

// The format announced at activation is the driver's checked: a served one
// with the image size its sides give, whatever the driver said; one that the
// frames cannot be converted for (and back) is not announced at all.
TEST_F(ActivationTest, TheAnnouncedFormatIsCheckedAndItsSizeComputed) {
  struct Case {
    const char* what;
    VideoFormat driver;
    DWORD dwAnnouncedSize;  // 0: not announced
  };
  // Sizes follow from the sides: 640 * 480 * 3 = 921600 for RGB24, and half of that for I420. In
  // the 65536x21846 case the true size is 4295098368, which wraps to 131072 in 32 bits, just what
  // the driver claims; agreeing with a wrapped product must not let it pass. I420 with 481 rows
  // has a matching size as well and is refused for its height.
  const Case cases[] = {
      {"RGB24 with a size of 7", {640, 480, 7, PIN_MEDIA_TYPE_RGB24, 333333}, 921600},
      {"RGB24 with a size of 0", {640, 480, 0, PIN_MEDIA_TYPE_RGB24, 333333}, 921600},
      {"RGB24 with an all-ones size", {640, 480, 0xFFFFFFFF, PIN_MEDIA_TYPE_RGB24, 333333}, 921600},
      {"YUY2 with an odd height", {640, 481, 1, PIN_MEDIA_TYPE_YUY2, 333333}, 640 * 481 * 2},
      {"I420", {640, 480, 1, PIN_MEDIA_TYPE_I420, 333333}, 460800},
      {"MJPG keeps the driver's size", {640, 480, 50000, PIN_MEDIA_TYPE_MJPG, 333333}, 50000},
      {"RGB24 65536x21846", {65536, 21846, 131072, PIN_MEDIA_TYPE_RGB24, 333333}, 0},
      {"RGB24 1x3145728", {1, 3145728, 9437184, PIN_MEDIA_TYPE_RGB24, 333333}, 0},
      {"YUY2 32768x2", {32768, 2, 131072, PIN_MEDIA_TYPE_YUY2, 333333}, 0},
      {"YUY2 with an odd width", {641, 481, 616562, PIN_MEDIA_TYPE_YUY2, 333333}, 0},
      {"I420 with an odd height", {640, 481, 461760, PIN_MEDIA_TYPE_I420, 333333}, 0},
      {"RGB24 beyond the buffers", {4096, 4096, 0, PIN_MEDIA_TYPE_RGB24, 333333}, 0},
      {"RGB24 without pixels", {0, 480, 0, PIN_MEDIA_TYPE_RGB24, 333333}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PlugInRecorder::Get().Reset();
    pDevice_->VideoFormat = c.driver;
    // The result is 0 in the refused cases too: a format that cannot be used is left out, and the
    // activation still succeeds.
    EXPECT_EQ(ActivatePlugIn(ctx_, PlugIn(6)), 0u);
    std::vector<RecordedCall> formats;
    for (const RecordedCall& call : PlugInRecorder::Get().Calls("PlugRecB"))
      if (call.dwMessage == PIN_VIDEO_FORMAT) formats.push_back(call);
    if (c.dwAnnouncedSize == 0) {
      EXPECT_TRUE(formats.empty());
      continue;
    }
    ASSERT_EQ(formats.size(), 1u);
    EXPECT_EQ(formats[0].Word(4), c.driver.dwWidth);
    EXPECT_EQ(formats[0].Word(8), c.driver.dwHeight);
    // The size sits at offset 12 and is the computed one, except for MJPG, whose size cannot be
    // derived from its sides.
    EXPECT_EQ(formats[0].Word(12), c.dwAnnouncedSize);
    EXPECT_EQ(formats[0].Word(16), c.driver.dwMediaType);
  }
}

TEST_F(ActivationTest, WhatActivationRefuses) {
  // Not loaded: 4616, nothing made, nothing sent.
  PlugInContext* pC = PlugIn(7);
  EXPECT_EQ(ActivatePlugIn(ctx_, pC), static_cast<DWORD>(PIN_REG_ERR_NO_DEVICE));
  // The refusal comes before anything is created, so no stop event or worker is left to clean up.
  EXPECT_EQ(pC->hWorkerStop, nullptr);
  EXPECT_EQ(pC->hWorkerThread, nullptr);

  // Format unknown: no format message, the flags as they were.
  ctx_->bFormatAnnounced = 1;
  // No format has been set on the camera in this test. Both flags must stay as they were, so that
  // the format still counts as not handed over.
  EXPECT_EQ(ActivatePlugIn(ctx_, PlugIn(6)), 0u);
  EXPECT_EQ(CountOf(PlugInRecorder::Get().Messages("PlugRecB"), PIN_VIDEO_FORMAT), 0u);
  EXPECT_EQ(pDevice_->bFormatDirty, 0u);
  EXPECT_EQ(ctx_->bFormatAnnounced, 1u);

  // A camera name of 128 characters does not fit the settings record: 4357
  // after the stream events, no settings.
  WString name(128, WTEXT('n'));
  // With its terminator the name needs 129 places, one more than the settings record has.
  std::copy(name.begin(), name.end(), pDevice_->szName);
  SetLastError(0xdeadbeef);
  EXPECT_EQ(ActivatePlugIn(ctx_, PlugIn(5)), static_cast<DWORD>(PIN_ERR_FAILED));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  // The stream events handed over before the failure are not taken back: no release message
  // follows them.
  EXPECT_EQ(PlugInRecorder::Get().Messages("PlugRecA"),
            (std::vector<DWORD>{PIN_SET_STREAM_EVENT, PIN_SET_STREAM_EVENT}));

  // The settings refused: 4361.
  pDevice_->szName[0] = 0;
  PlugInRecorder::Get().Answer("PlugRecA", PIN_SET_SETTINGS, 1);
  EXPECT_EQ(ActivatePlugIn(ctx_, PlugIn(5)), static_cast<DWORD>(PIN_ERR_PLUGIN_INIT));
}

TEST_F(ActivationTest, EachWorkerServesItsOwnPlugInAndTheSubscriptionFollowsTheUsers) {
  // Both activated back to back, with no pause between them.
  std::vector<BYTE> both = ValueRecord({{5, 1}, {6, 1}});
  ASSERT_EQ(Request(PIN_MGR_SET_PLUGIN_STATE, both.data()), 0u);
  // Empties the driver's log, so the lists compared below hold only what the stream workers ask
  // for.
  driver_.ClearLog();

  StreamEvent("PlugRecA", PIN_STREAM_ON);
  ASSERT_TRUE(Streaming(5, 1));
  // Only the first plug-in has signalled, so a worker that listened to the wrong plug-in's event
  // would show here.
  EXPECT_EQ(PlugIn(6)->bStreaming, 0u);
  StreamEvent("PlugRecB", PIN_STREAM_ON);
  ASSERT_TRUE(Streaming(6, 1));
  EXPECT_EQ(ctx_->nStreamUsers, 2u);
  // The second user raises the count but does not register again: one subscription serves both.
  EXPECT_EQ(driver_.Ids(), (std::vector<DWORD>{KSPROPERTY_CAMSVC_REGISTER_EVENT}));
  EXPECT_EQ(ctx_->bStreamOn, 1u);

  StreamEvent("PlugRecA", PIN_STREAM_OFF);
  ASSERT_TRUE(Streaming(5, 0));
  EXPECT_EQ(ctx_->nStreamUsers, 1u);
  // One user is left, so the subscription must stay until the count reaches 0.
  EXPECT_EQ(CountOf(driver_.Ids(), KSPROPERTY_CAMSVC_UNREGISTER_EVENT), 0u);
  StreamEvent("PlugRecB", PIN_STREAM_OFF);
  ASSERT_TRUE(Streaming(6, 0));
  // Waited for separately, as the plug-in's own flag going to 0 does not prove that the
  // subscription has ended.
  ASSERT_TRUE(WaitUntil([&] { return ReadStreamWord(ctx_->bStreamOn) == 0; }));
  EXPECT_EQ(ctx_->nStreamUsers, 0u);
  EXPECT_EQ(driver_.Ids(), (std::vector<DWORD>{KSPROPERTY_CAMSVC_REGISTER_EVENT,
                                               KSPROPERTY_CAMSVC_UNREGISTER_EVENT}));
}

TEST_F(ActivationTest, APlugInThatAsksTwiceIsOneUserAndOneStreamOffEndsIt) {
  ASSERT_EQ(SetState(5, 1), 0u);
  StreamEvent("PlugRecA", PIN_STREAM_ON);
  ASSERT_TRUE(Streaming(5, 1));
  // On and off together: the worker takes the stream-on event first.
  StreamEvent("PlugRecA", PIN_STREAM_ON);
  StreamEvent("PlugRecA", PIN_STREAM_OFF);
  // If the second request had been counted, one stream-off would leave a user behind and the count
  // below would be 1.
  ASSERT_TRUE(Streaming(5, 0));
  ASSERT_TRUE(WaitUntil([&] { return ReadStreamWord(ctx_->bStreamOn) == 0; }));
  EXPECT_EQ(ctx_->nStreamUsers, 0u);
}

TEST_F(ActivationTest, UnloadingAStreamUserEndsItsStreamWorkerAndSubscription) {
  ASSERT_EQ(SetState(5, 1), 0u);
  StreamEvent("PlugRecA", PIN_STREAM_ON);
  ASSERT_TRUE(Streaming(5, 1));
  // Waits until the subscription is in place, so that its register call cannot land in the log
  // after it is cleared.
  ASSERT_TRUE(WaitUntil([&] { return ReadStreamWord(ctx_->bStreamOn) == 1; }));
  PlugInRecorder::Get().Reset();
  driver_.ClearLog();

  ASSERT_EQ(Uninit({5}), 0u);
  // Streaming ends first, then both events are taken back, and only then is the plug-in told to
  // uninitialise, while its library is still mapped.
  EXPECT_EQ(PlugInRecorder::Get().Messages("PlugRecA"),
            (std::vector<DWORD>{PIN_STREAM_END, PIN_RELEASE_STREAM_EVENT, PIN_RELEASE_STREAM_EVENT,
                                PIN_UNINIT}));
  std::vector<RecordedCall> calls = PlugInRecorder::Get().Calls("PlugRecA");
  EXPECT_EQ(calls[1].Word(8), static_cast<DWORD>(PIN_STREAM_ON));
  EXPECT_EQ(calls[2].Word(8), static_cast<DWORD>(PIN_STREAM_OFF));
  PlugInContext* pA = PlugIn(5);
  EXPECT_EQ(pA->hWorkerThread, nullptr);
  EXPECT_EQ(pA->hStreamOnEvent, nullptr);
  EXPECT_EQ(pA->hWorkerStop, nullptr);
  EXPECT_EQ(pA->bStreaming, 0u);
  EXPECT_EQ(ctx_->nStreamUsers, 0u);
  EXPECT_EQ(ctx_->bStreamOn, 0u);
  // The machine settings key is closed in the driver, the subscription dropped.
  EXPECT_EQ(driver_.Ids(), (std::vector<DWORD>{KSPROPERTY_CAMSVC_REG_CLOSE_KEY,
                                               KSPROPERTY_CAMSVC_UNREGISTER_EVENT}));
  EXPECT_FALSE(IsModuleMapped("PlugRecA.dll"));
  EXPECT_EQ(pA->dwState, 1u);  // still enabled for the camera
}

TEST_F(ActivationTest, AnUnloadReportsAKeyThatDidNotCloseUnlessTheUninitIsRefused) {
  std::vector<BYTE> both = ValueRecord({{5, 1}, {6, 1}});
  ASSERT_EQ(Request(PIN_MGR_SET_PLUGIN_STATE, both.data()), 0u);
  // Without an open key the close that is made to fail would not be attempted, and the test would
  // show nothing.
  ASSERT_NE(PlugIn(5)->pMachineKey, nullptr);
  driver_.FailCall(KSPROPERTY_CAMSVC_REG_CLOSE_KEY, ERROR_GEN_FAILURE);
  PlugInRecorder::Get().Answer("PlugRecB", PIN_UNINIT, 1);
  EXPECT_EQ(UnloadPlugIn(ctx_, PlugIn(5)), static_cast<DWORD>(PIN_ERR_FAILED));
  // The refused uninitialise decides the result; a key that failed to close is reported only when
  // the plug-in itself agreed.
  EXPECT_EQ(UnloadPlugIn(ctx_, PlugIn(6)), static_cast<DWORD>(PIN_ERR_PLUGIN_CALL));
  // An error changes the result but does not stop the unload: keys and entry point are cleared for
  // both.
  for (DWORD id : {5u, 6u}) {
    EXPECT_EQ(PlugIn(id)->pMachineKey, nullptr);
    EXPECT_EQ(PlugIn(id)->pUserKey, nullptr);
    EXPECT_EQ(PlugIn(id)->pfnEntryPoint, nullptr);
  }
}

TEST_F(ActivationTest, UnloadingEndsTheWorkerAlsoAfterAResetLeftNoEntryPoint) {
  // B refuses PIN_INIT without an instance: loaded, not initialised.
  ASSERT_EQ(Uninit({6}), 0u);
  PlugInScript script;
  script.answers[PIN_INIT] = 1;
  script.bWriteInstanceOnRefusal = false;
  PlugInRecorder::Get().Script("PlugRecB", script);
  ASSERT_EQ(Init({6}), static_cast<DWORD>(PIN_ERR_PLUGIN_WINDOW));
  PlugInContext* pB = PlugIn(6);
  // Activation asks for a loaded plug-in, not an initialised one, so this one gets a worker
  // although PIN_INIT was refused.
  ASSERT_EQ(ActivatePlugIn(ctx_, pB), 0u);
  StreamEvent("PlugRecB", PIN_STREAM_ON);
  ASSERT_TRUE(Streaming(6, 1));

  // The reset takes it through init, reset, uninit and unloads it; its
  // worker and its count are left.
  ASSERT_EQ(Request(PIN_MGR_RESET_DEFAULT_VALUE, nullptr), 0u);
  // The state under test: no entry point, but a worker that still runs and counts as a stream
  // user.
  ASSERT_EQ(pB->pfnEntryPoint, nullptr);
  ASSERT_NE(pB->hWorkerThread, nullptr);

  PlugInRecorder::Get().Reset();
  ASSERT_EQ(Uninit({6}), 0u);
  // Without an entry point nothing can be sent, so ending the worker and giving back its count
  // must not depend on the plug-in being loaded.
  EXPECT_TRUE(PlugInRecorder::Get().Messages("PlugRecB").empty());
  EXPECT_EQ(pB->hWorkerThread, nullptr);
  EXPECT_EQ(pB->hStreamOnEvent, nullptr);
  EXPECT_EQ(pB->bStreaming, 0u);
  EXPECT_EQ(ctx_->nStreamUsers, 0u);
  EXPECT_EQ(ctx_->bStreamOn, 0u);
}

TEST_F(ActivationTest, AttachingUnloadsDeviceSpecificPlugInsBeforeRemovingThem) {
  // The entry is built by hand with the device as its origin, which is what makes the attachment
  // remove it; plug-in 5 comes from the catalogue and stays.
  auto* pDeviceOwn = static_cast<PlugInContext*>(
      TaggedListAdd(&ctx_->PlugInList, LIST_AT_END, sizeof(PlugInContext)));
  pDeviceOwn->dwTag = TAG_PLUGIN;
  pDeviceOwn->dwPlugInId = 900;
  pDeviceOwn->dwOrigin = PIN_ORIGIN_DEVICE;
  pDeviceOwn->dwCategory = 1;
  WString lib = WTEXT("PlugRecC.dll");
  std::copy(lib.begin(), lib.end(), pDeviceOwn->szLibPath);
  ASSERT_EQ(Init({900}), 0u);
  ASSERT_EQ(SetState(900, 1), 0u);
  ASSERT_NE(pDeviceOwn->hWorkerThread, nullptr);
  // Set directly and not through SetState, so plug-in 5 is marked as enabled but not yet
  // activated, and the settings message further down can only come from the attachment.
  PlugIn(5)->dwState = 1;
  PlugInRecorder::Get().Reset();

  PlugInBroadcast attach = {};
  attach.dwCode = PIN_MGR_ATTACH_DEVICE;
  attach.pManager = ctx_;
  EXPECT_EQ(RunPlugInBroadcast(ctx_, &attach), 0u);
  // The entry has been removed from the list, so pDeviceOwn must not be used from here on.
  EXPECT_EQ(PlugIn(900), nullptr);
  // No PIN_STREAM_END here, since this plug-in had a worker but was not streaming.
  EXPECT_EQ(PlugInRecorder::Get().Messages("PlugRecC"),
            (std::vector<DWORD>{PIN_RELEASE_STREAM_EVENT, PIN_RELEASE_STREAM_EVENT, PIN_UNINIT}));
  EXPECT_FALSE(IsModuleMapped("PlugRecC.dll"));
  // The enabled catalogue plug-in is activated for the camera.
  EXPECT_EQ(CountOf(PlugInRecorder::Get().Messages("PlugRecA"), PIN_SET_SETTINGS), 1u);
}

TEST_F(ActivationTest, CloseTearsTheCameraDownBeforeAnyPlugInIsUninitialised) {
  std::vector<BYTE> both = ValueRecord({{5, 1}, {6, 1}});
  ASSERT_EQ(Request(PIN_MGR_SET_PLUGIN_STATE, both.data()), 0u);
  StreamEvent("PlugRecA", PIN_STREAM_ON);
  ASSERT_TRUE(Streaming(5, 1));
  int nUninitWithCamera = 0;
  int nUninit = 0;
  PlugInScript script;
  // A copy of the pointer for the script, which runs in the middle of the close and looks at the
  // manager as it is at that moment.
  PinMgrContext* pManager = ctx_;
  script.onCall = [&](const RecordedCall& c, void*) {
    if (c.dwMessage != PIN_UNINIT) return;
    ++nUninit;
    // Either sign of a camera counts: the current device still set, or an entry left in the device
    // list.
    if (pManager->pDevice != nullptr || !TaggedListIsEmpty(&pManager->DeviceList))
      ++nUninitWithCamera;
  };
  PlugInRecorder::Get().Script("PlugRecA", script);
  PlugInRecorder::Get().Script("PlugRecB", script);

  ASSERT_EQ(Request(PIN_MGR_CLOSE, nullptr), 0u);
  // The context ended with the close, so the fixture must not go on using it.
  ctx_ = nullptr;
  // Makes sure both plug-ins were in fact uninitialised; otherwise the 0 below would prove
  // nothing.
  EXPECT_EQ(nUninit, 2);
  EXPECT_EQ(nUninitWithCamera, 0);
  EXPECT_FALSE(IsModuleMapped("PlugRecA.dll"));
  EXPECT_FALSE(IsModuleMapped("PlugRecB.dll"));
}

}  // namespace
