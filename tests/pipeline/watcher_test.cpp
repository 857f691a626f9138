// The device event watcher and the event registration requests on the
// virtual camera: activity and changes reaching the host's listeners and the
// plug-ins, the stream handle following activity, the registration rules.
#include "pipeline_fixture.h"

namespace mvfx::pipetest {
namespace {

// The tests switch or signal the virtual camera through the vcam_ table and observe the effect on
// two sides: four manual-reset events registered with the host interface, and the device-state
// events recorded for the plug-ins. Start brings up an active, attached camera with one listener
// per event kind. Since the effects arrive asynchronously, each step waits on a listener or a
// condition before it reads the device state. The rules test skips Start because it needs an open
// host with no camera attached.
constexpr char kCamera[] = "source=pattern;format=YUY2;size=320x240;fps=0;active=on";

class WatcherTest : public PipelineTest {
 protected:
  void Start() {
    Catalogue({{100}});
    Camera(kCameraPath, kCamera);
    Open();
    ASSERT_EQ(InitPlugIns(), 0u);
    // Attaching comes before the listeners because a registration without a camera is refused, as
    // RegistrationRules checks.
    ASSERT_EQ(Attach(kCameraPath), 0u);
    // An active camera sets the active event as soon as it is registered.
    ASSERT_TRUE(WaitUntil([&] { return Device()->hStreamDevice != nullptr; }));
    // Slot k holds the listener of kind k, so the PIN_EVENT constants index the array directly.
    // Registering after the stream handle has appeared keeps the initial activation from being
    // mistaken for a later one.
    for (DWORD k = 0; k < 4; ++k) {
      ahListener_[k] = CreateEventW(nullptr, TRUE, FALSE, nullptr);
      ASSERT_EQ(RegisterEvent(ahListener_[k], k), 0u);
    }
  }

  void TearDown() override {
    // The base class tears down first, so the events stay open while it does. A test that never
    // called Start leaves null handles here.
    PipelineTest::TearDown();
    for (HANDLE& h : ahListener_) CloseIfSet(h);
  }

  // Which listeners are set; resets them.
  std::vector<bool> TakeListeners() {
    std::vector<bool> v;
    for (HANDLE h : ahListener_) {
      // A zero timeout polls without blocking. The wait does not consume a manual-reset event, so
      // the reset below is what makes the next call report new signals only.
      v.push_back(WaitForSingleObject(h, 0) == WAIT_OBJECT_0);
      ResetEvent(h);
    }
    return v;
  }

  // Keeps the order of Events(), so back() is the latest state the plug-ins were told.
  std::vector<BOOL> DeviceStates() {
    std::vector<BOOL> v;
    for (const ProbeEvent& e : Events())
      if (e.dwMessage == PIN_DEVICE_STATE) v.push_back(e.bActive);
    return v;
  }

  HANDLE ahListener_[4] = {};
};

TEST_F(WatcherTest, ActivityChangesReachTheListenersAndThePlugIns) {
  Start();
  // Attaching may already have produced state events, so the later counts are relative: one more
  // after going inactive, two more after going active again.
  const size_t nStates = DeviceStates().size();

  ASSERT_EQ(vcam_->pfnSetActive(kCameraPath, FALSE), static_cast<DWORD>(ERROR_SUCCESS));
  ASSERT_EQ(WaitForSingleObject(ahListener_[PIN_EVENT_DEVICE_INACTIVE], 10000), WAIT_OBJECT_0);
  // A set listener does not prove that the plug-in event is recorded yet, so the count is polled.
  ASSERT_TRUE(WaitUntil([&] { return DeviceStates().size() == nStates + 1; }));
  EXPECT_EQ(DeviceStates().back(), FALSE);
  EXPECT_EQ(Device()->hStreamDevice, nullptr);
  EXPECT_EQ(pContext_->bDeviceActive, 0u);
  EXPECT_EQ(TakeListeners(), (std::vector<bool>{false, true, false, false}));

  ASSERT_EQ(vcam_->pfnSetActive(kCameraPath, TRUE), static_cast<DWORD>(ERROR_SUCCESS));
  ASSERT_EQ(WaitForSingleObject(ahListener_[PIN_EVENT_DEVICE_ACTIVE], 10000), WAIT_OBJECT_0);
  ASSERT_TRUE(WaitUntil([&] { return DeviceStates().size() == nStates + 2; }));
  EXPECT_EQ(DeviceStates().back(), TRUE);
  EXPECT_NE(Device()->hStreamDevice, nullptr);
  EXPECT_EQ(pContext_->bDeviceActive, 1u);
  EXPECT_EQ(TakeListeners(), (std::vector<bool>{true, false, false, false}));

  // A change while active keeps the stream handle and tells the plug-ins
  // nothing.
  HANDLE hStream = Device()->hStreamDevice;
  ASSERT_EQ(vcam_->pfnSignalChanged(kCameraPath), static_cast<DWORD>(ERROR_SUCCESS));
  ASSERT_EQ(WaitForSingleObject(ahListener_[PIN_EVENT_DEVICE_CHANGED], 10000), WAIT_OBJECT_0);
  EXPECT_EQ(Device()->hStreamDevice, hStream);
  EXPECT_EQ(TakeListeners(), (std::vector<bool>{false, false, true, false}));
  // Counting after the close also catches a state event that came late or was caused by the close
  // itself.
  ASSERT_EQ(Close(), 0u);
  EXPECT_EQ(DeviceStates().size(), nStates + 2);
}

TEST_F(WatcherTest, AChangeWhileInactiveClosesTheStreamHandle) {
  Start();
  ASSERT_EQ(vcam_->pfnSetActive(kCameraPath, FALSE), static_cast<DWORD>(ERROR_SUCCESS));
  ASSERT_EQ(WaitForSingleObject(ahListener_[PIN_EVENT_DEVICE_INACTIVE], 10000), WAIT_OBJECT_0);
  // The handle is read only after this second event, so the check covers the state that both
  // events leave behind.
  ASSERT_EQ(vcam_->pfnSignalChanged(kCameraPath), static_cast<DWORD>(ERROR_SUCCESS));
  ASSERT_EQ(WaitForSingleObject(ahListener_[PIN_EVENT_DEVICE_CHANGED], 10000), WAIT_OBJECT_0);
  EXPECT_EQ(Device()->hStreamDevice, nullptr);
}

TEST_F(WatcherTest, TheWatcherUnregistersChangeThenInactiveThenActive) {
  Start();
  // From here the log holds only what the close sends.
  vcam_->pfnClearLog(kCameraPath);
  ASSERT_EQ(Close(), 0u);
  std::vector<DWORD> ids;
  // The ids are collected in log order, so comparing the vectors checks the order as well as the
  // set. Unregistrations with lower event ids are ignored here.
  for (const MvVcamLogEntry& e : CameraLog(kCameraPath))
    if (e.dwId == KSPROPERTY_CAMSVC_UNREGISTER_EVENT && e.dwEventId >= CAMSVC_EVENT_DEVICE_ACTIVE)
      ids.push_back(e.dwEventId);
  EXPECT_EQ(ids, (std::vector<DWORD>{CAMSVC_EVENT_DEVICE_CHANGED, CAMSVC_EVENT_DEVICE_INACTIVE,
                                     CAMSVC_EVENT_DEVICE_ACTIVE}));
  EXPECT_EQ(Counters(kCameraPath).dwRegistrations, 0u) << "no subscription is left behind";
  // The host's events stay open and are not set by the close.
  for (HANDLE h : ahListener_)
    EXPECT_EQ(WaitForSingleObject(h, 0), static_cast<DWORD>(WAIT_TIMEOUT));
}

TEST_F(WatcherTest, RegistrationRules) {
  Catalogue({});
  Camera(kCameraPath, kCamera);
  Open();
  HANDLE hA = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  HANDLE hB = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  EXPECT_EQ(RegisterEvent(hA, 0), static_cast<DWORD>(PIN_ERR_FAILED)) << "no camera yet";
  // Kind 4 gets PIN_ERR_BAD_EVENT_KIND once a camera is attached, so this result shows which check
  // runs first.
  EXPECT_EQ(RegisterEvent(hA, 4), static_cast<DWORD>(PIN_ERR_FAILED)) << "no camera comes first";
  ASSERT_EQ(Attach(kCameraPath), 0u);

  struct Step {
    const char* pszWhat;
    HANDLE hEvent;
    DWORD dwKind;
    bool bRegister;
    DWORD dwExpected;
  };
  // The steps build on each other. hA is registered with kind 3 and then unregistered with kind 1,
  // so the handle alone identifies a listener. The refused kind 4 before that leaves it
  // registered. The last step registers hA once more for the second attach below.
  const Step kSteps[] = {
      {"register", hA, 3, true, 0},
      {"the same handle with another kind", hA, 0, true, PIN_ERR_INVALID_PARAM},
      {"a kind above 3", hB, 4, true, PIN_ERR_BAD_EVENT_KIND},
      {"unregister with kind 4", hA, 4, false, PIN_ERR_BAD_EVENT_KIND},
      {"unregister a handle never registered", hB, 0, false, PIN_ERR_INVALID_PARAM},
      {"unregister with another kind", hA, 1, false, 0},
      {"unregister again", hA, 3, false, PIN_ERR_INVALID_PARAM},
      {"register it again", hA, 1, true, 0},
  };
  for (const Step& s : kSteps)
    EXPECT_EQ(RegisterEvent(s.hEvent, s.dwKind, s.bRegister), s.dwExpected) << s.pszWhat;

  PinMgrEventRequest shortRequest{};
  // hB is not registered and the kind is 0, so only the size can cause the refusal.
  shortRequest.dwSize = 11;
  shortRequest.hEvent = hB;
  EXPECT_EQ(Request(PIN_MGR_REGISTER_EVENT, &shortRequest),
            static_cast<DWORD>(PIN_ERR_INVALID_PARAM));
  EXPECT_EQ(Request(PIN_MGR_REGISTER_EVENT, nullptr), static_cast<DWORD>(PIN_ERR_INVALID_PARAM));

  // A listener belongs to the camera it was registered on.
  ASSERT_EQ(Attach(kCameraPath), 0u);
  // hA was still registered on the previous attachment; a list carried over would refuse it as a
  // duplicate.
  EXPECT_EQ(RegisterEvent(hA, 1), 0u) << "the new camera has no listener yet";
  ASSERT_EQ(Close(), 0u);
  // hA stays registered until the close, so its handle is closed afterwards.
  CloseHandle(hA);
  CloseHandle(hB);
}

}  // namespace
}  // namespace mvfx::pipetest
