// The device record: its teardown (with and without threads, twice, with a
// watcher that cannot be told to stop), the listener walks, the search for a
// listener, and device threads that end in time or outlive the bound.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <vector>

#include "model/context.h"
#include "model/device.h"
#include "mvfx/host.h"

namespace {

HANDLE NewEvent() { return CreateEventW(nullptr, TRUE, FALSE, nullptr); }
bool IsSet(HANDLE h) { return WaitForSingleObject(h, 0) == WAIT_OBJECT_0; }
bool IsOpen(HANDLE h) { return WaitForSingleObject(h, 0) != WAIT_FAILED; }

// The n-th listener record of a device, for spoiling it.
EventEntry* EntryAt(DeviceContext* pDevice, int n) {
  TaggedListLink* pLink = pDevice->EventList.pFirst;
  while (n-- > 0) pLink = pLink->pNext;
  return reinterpret_cast<EventEntry*>(reinterpret_cast<BYTE*>(pLink) + sizeof(TaggedListLink));
}

// Holds a mutex from another thread until told to let go.
struct MutexHolder {
  HANDLE hMutex, hHeld, hRelease;
};
unsigned WINAPI HoldMutexThread(void* p) {
  auto* pHolder = static_cast<MutexHolder*>(p);
  WaitForSingleObject(pHolder->hMutex, INFINITE);
  SetEvent(pHolder->hHeld);
  WaitForSingleObject(pHolder->hRelease, INFINITE);
  ReleaseMutex(pHolder->hMutex);
  return 0;
}

unsigned WINAPI WaitForGateThread(void* p) {
  WaitForSingleObject(static_cast<HANDLE>(p), INFINITE);
  return 0;
}

// A manager context with only what the device record needs, and its record.
class DeviceRecordTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dwHandles_ = MvfxRtLiveHandles();
    dwBlocks_ = MvfxRtHeapLiveBlocks();
    manager_.dwTag = TAG_MANAGER;
    device_ = static_cast<DeviceContext*>(
        TaggedListAdd(&manager_.DeviceList, LIST_AT_END, sizeof(DeviceContext)));
    ASSERT_NE(device_, nullptr);
    device_->dwTag = TAG_DEVICE;
    device_->pManager = &manager_;
    std::memcpy(device_->szName, WTEXT("Cam"), 8);
    std::memcpy(device_->szDevicePath, WTEXT("\\\\?\\cam"), 16);
  }
  void TearDown() override {
    g_dwDeviceThreadTimeoutMs = DEVICE_THREAD_TIMEOUT_MS;
    g_dwListMutexTimeoutMs = LIST_MUTEX_TIMEOUT_MS;
    DestroyDeviceContext(device_);
    TaggedListRemove(&manager_.DeviceList, nullptr);
    for (HANDLE h : hostEvents_) CloseHandle(h);
    EXPECT_EQ(MvfxRtLiveHandles(), dwHandles_) << "every handle of the record is closed";
    EXPECT_EQ(MvfxRtHeapLiveBlocks(), dwBlocks_) << "every block of the record is freed";
  }

  // A listener of the host's, with an event the test owns.
  HANDLE AddListener(DWORD dwKind, DeviceContext* pDevice = nullptr) {
    if (pDevice == nullptr) pDevice = device_;
    if (pDevice->hEventListMutex == nullptr)
      pDevice->hEventListMutex = CreateMutexW(nullptr, FALSE, nullptr);
    auto* pEntry = static_cast<EventEntry*>(
        TaggedListAdd(&pDevice->EventList, LIST_AT_END, sizeof(EventEntry)));
    pEntry->dwTag = TAG_EVENT;
    pEntry->hEvent = NewEvent();
    pEntry->dwKind = dwKind;
    hostEvents_.push_back(pEntry->hEvent);
    return pEntry->hEvent;
  }

  PinMgrContext manager_{};
  DeviceContext* device_ = nullptr;
  std::vector<HANDLE> hostEvents_;
  DWORD dwHandles_ = 0, dwBlocks_ = 0;
};

TEST_F(DeviceRecordTest, TeardownWithoutThreadsClosesEverythingAndASecondOneDoesNothing) {
  device_->hFrameThreadStop = NewEvent();
  device_->hWatcherStop = NewEvent();
  device_->hStreamDevice = NewEvent();  // any handle stands in for the driver's
  HANDLE hHost = AddListener(PIN_EVENT_DEVICE_ACTIVE);
  device_->VideoFormat = {640, 480, 614400, PIN_MEDIA_TYPE_YUY2, 333333};
  device_->bExclusivePlugIn = 1;
  device_->bFormatDirty = 1;
  g_dwDeviceThreadTimeoutMs = INFINITE;  // no thread: nothing may be waited for

  EXPECT_TRUE(DestroyDeviceContext(device_));
  EXPECT_EQ(device_->dwTag, 0u);
  EXPECT_EQ(device_->pManager, nullptr);
  for (HANDLE h : {device_->hFrameThreadStop, device_->hWatcherStop, device_->hStreamDevice,
                   device_->hEventListMutex})
    EXPECT_EQ(h, nullptr);
  EXPECT_TRUE(TaggedListIsEmpty(&device_->EventList));
  EXPECT_EQ(device_->VideoFormat.dwWidth | device_->VideoFormat.dwMediaType, 0u);
  EXPECT_EQ(device_->VideoFormat.qwFrameInterval, 0u);
  EXPECT_EQ(device_->szName[0] | device_->szDevicePath[0], 0);
  EXPECT_EQ(device_->bExclusivePlugIn | device_->bFormatDirty, 0u);
  EXPECT_EQ(MvfxRtLiveHandles(), dwHandles_ + 1) << "only the host's event is left";
  EXPECT_TRUE(IsOpen(hHost));
  EXPECT_FALSE(IsSet(hHost));

  EXPECT_FALSE(DestroyDeviceContext(device_)) << "the tag is gone";
  EXPECT_FALSE(DestroyDeviceContext(nullptr));
  EXPECT_FALSE(DestroyDeviceContext(reinterpret_cast<DeviceContext*>(~ULONG_PTR{0})));
}

TEST_F(DeviceRecordTest, NotificationSetsListenersOfTheKindInListOrderUpToABadRecord) {
  HANDLE h0 = AddListener(PIN_EVENT_DEVICE_ACTIVE);
  HANDLE h2a = AddListener(PIN_EVENT_DEVICE_CHANGED);
  HANDLE h2b = AddListener(PIN_EVENT_DEVICE_CHANGED);
  EXPECT_TRUE(SignalEventListeners(device_, PIN_EVENT_DEVICE_CHANGED));
  EXPECT_FALSE(IsSet(h0));
  EXPECT_TRUE(IsSet(h2a));
  EXPECT_TRUE(IsSet(h2b));

  // A wrongly tagged record ends the walk: what comes after it is not set.
  ResetEvent(h2a);
  ResetEvent(h2b);
  EntryAt(device_, 1)->dwTag = TAG_DEVICE;
  NotifyEventListeners(device_, PIN_EVENT_DEVICE_CHANGED);
  EXPECT_FALSE(IsSet(h2a));
  EXPECT_FALSE(IsSet(h2b));
}

TEST_F(DeviceRecordTest, NotificationIsSkippedWithoutAListenerMutexOrWhenItCannotBeHad) {
  EXPECT_FALSE(SignalEventListeners(device_, PIN_EVENT_DEVICE_ACTIVE)) << "null mutex";
  HANDLE h = AddListener(PIN_EVENT_DEVICE_ACTIVE);

  // Another thread holds the listener mutex for the whole wait.
  MutexHolder holder{device_->hEventListMutex, NewEvent(), NewEvent()};
  auto hThread =
      reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, HoldMutexThread, &holder, 0, nullptr));
  ASSERT_NE(hThread, nullptr);
  WaitForSingleObject(holder.hHeld, INFINITE);
  g_dwListMutexTimeoutMs = 1;
  EXPECT_FALSE(SignalEventListeners(device_, PIN_EVENT_DEVICE_ACTIVE));
  EXPECT_FALSE(IsSet(h));
  SetEvent(holder.hRelease);
  WaitForSingleObject(hThread, INFINITE);
  for (HANDLE x : {hThread, holder.hHeld, holder.hRelease}) CloseHandle(x);
}

TEST_F(DeviceRecordTest, FindEventListenerMatchesTheHandleWhateverTheKind) {
  AddListener(PIN_EVENT_DEVICE_ACTIVE);
  HANDLE h3 = AddListener(PIN_EVENT_FORMAT_READY);
  PinMgrEventRequest request{sizeof request, h3, PIN_EVENT_DEVICE_ACTIVE};
  EventListenerSearch search{&request, nullptr, nullptr};
  ASSERT_TRUE(FindEventListener(&manager_, &search));
  ASSERT_NE(search.pEntry, nullptr);
  EXPECT_EQ(search.pEntry->hEvent, h3);
  EXPECT_EQ(search.pEntry->dwKind, static_cast<DWORD>(PIN_EVENT_FORMAT_READY));
  EXPECT_EQ(search.pDevice, device_);
  EXPECT_EQ(WaitForSingleObject(device_->hEventListMutex, 0), WAIT_OBJECT_0) << "released";
  ReleaseMutex(device_->hEventListMutex);

  struct Case {
    const char* what;
    HANDLE hEvent;
    void (*spoil)(DeviceContext*);
  } cases[] = {
      {"a handle nobody registered", reinterpret_cast<HANDLE>(ULONG_PTR{0x4444}), nullptr},
      {"a bad record before the match", h3, [](DeviceContext* p) { EntryAt(p, 0)->dwTag = 0; }},
      {"a device without a listener mutex", h3,
       [](DeviceContext* p) {
         CloseHandle(p->hEventListMutex);
         p->hEventListMutex = nullptr;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.spoil) c.spoil(device_);
    request.hEvent = c.hEvent;
    search = {&request, reinterpret_cast<EventEntry*>(1), reinterpret_cast<DeviceContext*>(1)};
    EXPECT_FALSE(FindEventListener(&manager_, &search));
    EXPECT_EQ(search.pEntry, nullptr);
    EXPECT_EQ(search.pDevice, nullptr);
  }
  EXPECT_FALSE(FindEventListener(nullptr, &search));
  EXPECT_FALSE(FindEventListener(&manager_, nullptr));
}

TEST_F(DeviceRecordTest, AfterTheTeardownTheHostsEventsStayOpenAndAreNeverSetAgain) {
  HANDLE h = AddListener(PIN_EVENT_DEVICE_CHANGED);
  ASSERT_TRUE(DestroyDeviceContext(device_));
  EXPECT_FALSE(SignalEventListeners(device_, PIN_EVENT_DEVICE_CHANGED));
  NotifyEventListeners(device_, PIN_EVENT_DEVICE_CHANGED);
  EXPECT_TRUE(IsOpen(h));
  EXPECT_FALSE(IsSet(h));
}

TEST_F(DeviceRecordTest, TraverseProcTearsDownEveryRecordOfTheList) {
  device_->hFrameThreadStop = NewEvent();
  EXPECT_TRUE(TaggedListTraverse(&manager_.DeviceList, DestroyDeviceTraverseProc, 0));
  EXPECT_EQ(device_->dwTag, 0u);
  EXPECT_EQ(device_->hFrameThreadStop, nullptr);
}

// ----------------------------------------------------------- device threads

// What a scripted device thread does and saw.
struct ThreadScript {
  DWORD dwWhich = DEVICE_THREAD_FRAME;
  bool bEnter = true;      // false: ends without entering
  HANDLE hGate = nullptr;  // waited for after the stop event, before the record is used again
  HANDLE hDone = nullptr;  // set as the thread's very last act
  std::atomic<int> nStops{0};
  std::atomic<int> nStopOrder{0};  // when it saw its stop event, among all scripts
  std::atomic<bool> bSawRecordAfterGate{true};
  std::atomic<bool> bStopOpenAfterGate{false};
  std::atomic<bool> bStreamOpenAfterGate{false};
};

// The scripts of the thread slots; the tests run one after another.
ThreadScript* g_apScripts[2];
std::atomic<int> g_nStopsSeen{0};

unsigned RunScript(void* pArgument, ThreadScript* pScript) {
  HANDLE hDone = pScript->hDone;
  if (!pScript->bEnter) {
    SetEvent(hDone);
    return 0;
  }
  HANDLE hStop = nullptr;
  DeviceShare* pShare = EnterDeviceThread(pArgument, pScript->dwWhich, &hStop);
  if (pShare == nullptr) {
    SetEvent(hDone);
    return 1;
  }
  HANDLE hStream = nullptr;
  if (DeviceContext* p = LockDeviceRecord(pShare)) {
    hStream = p->hStreamDevice;
    UnlockDeviceRecord(pShare);
  }
  if (WaitForSingleObject(hStop, INFINITE) == WAIT_OBJECT_0) {
    pScript->nStops++;
    pScript->nStopOrder = ++g_nStopsSeen;
  }
  if (pScript->hGate != nullptr) {
    WaitForSingleObject(pScript->hGate, INFINITE);
    DeviceContext* p = LockDeviceRecord(pShare);
    pScript->bSawRecordAfterGate = p != nullptr;
    if (p != nullptr) UnlockDeviceRecord(pShare);
    pScript->bStopOpenAfterGate = IsOpen(hStop);
    pScript->bStreamOpenAfterGate = hStream != nullptr && IsOpen(hStream);
  }
  LeaveDeviceThread(pShare);
  SetEvent(hDone);
  return 0;
}

unsigned WINAPI ScriptedFrameThread(void* p) { return RunScript(p, g_apScripts[0]); }
unsigned WINAPI ScriptedWatcherThread(void* p) { return RunScript(p, g_apScripts[1]); }

class DeviceThreadTest : public DeviceRecordTest {
 protected:
  // The scripts outlive every thread: the teardown in TearDown stops them.
  ThreadScript scripts_[2];
  ThreadScript& frame_ = scripts_[DEVICE_THREAD_FRAME];
  ThreadScript& watcher_ = scripts_[DEVICE_THREAD_WATCHER];

  DeviceThreadTest() { watcher_.dwWhich = DEVICE_THREAD_WATCHER; }

  // Starts a scripted thread in the given slot, with its stop event.
  void Start(ThreadScript& script) {
    script.hDone = NewEvent();
    hostEvents_.push_back(script.hDone);
    HANDLE& hStop =
        script.dwWhich == DEVICE_THREAD_FRAME ? device_->hFrameThreadStop : device_->hWatcherStop;
    hStop = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    g_apScripts[script.dwWhich] = &script;
    ASSERT_TRUE(StartDeviceThread(
        device_, script.dwWhich,
        script.dwWhich == DEVICE_THREAD_FRAME ? ScriptedFrameThread : ScriptedWatcherThread));
  }
};

TEST_F(DeviceThreadTest, ThreadsThatEndInTimeAreStoppedFrameThreadFirst) {
  ThreadScript &frame = frame_, &watcher = watcher_;
  Start(frame);
  Start(watcher);
  EXPECT_NE(device_->hFrameThread, nullptr);
  EXPECT_NE(device_->hWatcherThread, nullptr);
  EXPECT_FALSE(StartDeviceThread(device_, DEVICE_THREAD_FRAME, ScriptedFrameThread))
      << "one thread per slot";

  ASSERT_TRUE(DestroyDeviceContext(device_));
  EXPECT_EQ(frame.nStops, 1);
  EXPECT_EQ(watcher.nStops, 1);
  EXPECT_LT(frame.nStopOrder, watcher.nStopOrder)
      << "the watcher is told after the frame thread ended";
  EXPECT_EQ(device_->hFrameThread, nullptr);
  EXPECT_EQ(device_->hWatcherThread, nullptr);
  EXPECT_EQ(device_->pShare, nullptr);
  // Both threads have left: the share and both stop events are gone.
  EXPECT_EQ(MvfxRtLiveHandles(), dwHandles_ + 2) << "only the test's two done events";
}

TEST_F(DeviceThreadTest, AThreadThatOutlivesTheBoundNeverSeesTheFreedRecord) {
  g_dwDeviceThreadTimeoutMs = 0;  // the thread is held at its gate: any bound runs out
  device_->hStreamDevice = NewEvent();
  ThreadScript &late = frame_, &watcher = watcher_;
  late.hGate = NewEvent();
  hostEvents_.push_back(late.hGate);
  Start(late);
  Start(watcher);

  ASSERT_TRUE(DestroyDeviceContext(device_));
  // The caller frees the record at once, as attachment and closing do.
  TaggedListRemove(&manager_.DeviceList, nullptr);
  device_ = nullptr;

  // The late thread goes on: the record is gone for it, while its stop event
  // and the stream handle value it read stay open until it has left.
  SetEvent(late.hGate);
  ASSERT_EQ(WaitForSingleObject(late.hDone, INFINITE), WAIT_OBJECT_0);
  WaitForSingleObject(watcher.hDone, INFINITE);
  EXPECT_EQ(late.nStops, 1);
  EXPECT_FALSE(late.bSawRecordAfterGate);
  EXPECT_TRUE(late.bStopOpenAfterGate);
  EXPECT_TRUE(late.bStreamOpenAfterGate);
  // TearDown checks that its leaving closed them and freed the share. The
  // done event is set before the thread's last instructions; the runtime's
  // count of handles does not include the thread's own, closed by the teardown.
}

TEST_F(DeviceThreadTest, AThreadThatEndsWithoutEnteringDoesNotHoldUpTheStart) {
  ThreadScript& script = frame_;
  script.bEnter = false;
  Start(script);
  WaitForSingleObject(script.hDone, INFINITE);
  ASSERT_TRUE(DestroyDeviceContext(device_));
}

TEST_F(DeviceThreadTest, OnlyAThreadStartedForTheSlotMayEnter) {
  HANDLE hStop = nullptr;
  EXPECT_EQ(EnterDeviceThread(device_, DEVICE_THREAD_FRAME, &hStop), nullptr) << "no share";
  Start(frame_);
  EXPECT_EQ(EnterDeviceThread(device_, DEVICE_THREAD_FRAME, &hStop), nullptr) << "entered";
  EXPECT_EQ(EnterDeviceThread(device_, DEVICE_THREAD_WATCHER, &hStop), nullptr) << "not started";
  EXPECT_EQ(EnterDeviceThread(nullptr, DEVICE_THREAD_FRAME, &hStop), nullptr);
  EXPECT_EQ(LockDeviceRecord(nullptr), nullptr);
  device_->hWatcherStop = nullptr;
  EXPECT_FALSE(StartDeviceThread(device_, DEVICE_THREAD_WATCHER, ScriptedFrameThread))
      << "no stop event";
}

TEST_F(DeviceThreadTest, AWatcherThatCannotBeToldToStopIsNotWaitedFor) {
  // The watcher slot holds a running thread whose stop event is missing: the
  // teardown must close its handle at once instead of waiting for it.
  g_dwDeviceThreadTimeoutMs = INFINITE;
  HANDLE hGate = NewEvent();
  hostEvents_.push_back(hGate);
  HANDLE hThread =
      reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, WaitForGateThread, hGate, 0, nullptr));
  ASSERT_NE(hThread, nullptr);
  device_->hWatcherThread = hThread;
  ASSERT_TRUE(DestroyDeviceContext(device_));
  EXPECT_EQ(device_->hWatcherThread, nullptr);
  SetEvent(hGate);
}

}  // namespace
