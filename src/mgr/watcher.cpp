// The device event watcher and the event registration requests.
//
// The watcher waits on four handles, its stop event first, then the active,
// inactive and change events that it registered with the driver; the first
// signalled one is served. Its driver subscriptions live exactly as long as
// the thread: it unregisters them, change first, before it ends.
#include "mgr/watcher.h"

#include <cstddef>
#include <cstring>

#include "driver/camsvc.h"
#include "model/context.h"
#include "model/device.h"
#include "model/manager_hold.h"
#include "model/record.h"
#include "mvfx/host.h"
#include "mvfx/plugin.h"
#include "plugins/dispatcher.h"
#include "support/shared_word.h"

namespace {

// The three driver events of the watcher, in the order they are registered.
enum WatchedEvent { kActive, kInactive, kChanged, kWatchedCount };

constexpr DWORD kDriverEventId[kWatchedCount] = {
    CAMSVC_EVENT_DEVICE_ACTIVE, CAMSVC_EVENT_DEVICE_INACTIVE, CAMSVC_EVENT_DEVICE_CHANGED};
constexpr DWORD kListenerKind[kWatchedCount] = {PIN_EVENT_DEVICE_ACTIVE, PIN_EVENT_DEVICE_INACTIVE,
                                                PIN_EVENT_DEVICE_CHANGED};

struct WatcherState {
  DeviceShare* pShare;
  PinMgrContext* pManager;              // copied at start; reached only through a ManagerHold
  WCHAR szDevicePath[DEVICE_TEXT_CCH];  // copied at start; fixed for the record's life
  HANDLE hControl;                      // temporary driver handle
  HANDLE ahEvent[kWatchedCount];        // the driver events, auto-reset
  bool abRegistered[kWatchedCount];     // counts as registered (so it is unregistered)
  PlugInBroadcast Broadcast;            // zero-filled once, reused for every broadcast
};

// Takes a device's listener mutex (bounded) for a registration request.
bool TakeListenerMutex(DeviceContext* pDevice) {
  if (pDevice->hEventListMutex == nullptr) return false;
  DWORD dwWait = WaitForSingleObject(pDevice->hEventListMutex, g_dwListMutexTimeoutMs);
  return dwWait == WAIT_OBJECT_0 || dwWait == WAIT_ABANDONED;
}

bool HasPath(const WatcherState& w) { return w.szDevicePath[0] != 0; }

// Creates and registers the three events; false ends the watcher. A failed
// registration of the active or the change event is ignored (it still
// counts as registered); one of the inactive event is not.
bool Subscribe(WatcherState& w) {
  for (int i = 0; i < kWatchedCount; ++i) {
    w.ahEvent[i] = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (w.ahEvent[i] == nullptr) return false;
    BOOL bOk = SendEventRequest(w.hControl, w.ahEvent[i], kDriverEventId[i], TRUE);
    if (!bOk && i == kInactive) return false;
    w.abRegistered[i] = true;
  }
  return true;
}

// Unregisters (when registered) and closes the events, change first.
void Unsubscribe(WatcherState& w) {
  if (w.hControl == nullptr && HasPath(w)) OpenCameraDevice(w.szDevicePath, &w.hControl);
  for (int i = kWatchedCount - 1; i >= 0; --i) {
    if (w.ahEvent[i] == nullptr) continue;
    if (w.abRegistered[i]) SendEventRequest(w.hControl, w.ahEvent[i], kDriverEventId[i], FALSE);
    CloseIfSet(w.ahEvent[i]);
  }
  CloseIfSet(w.hControl);
}

void TellPlugIns(WatcherState& w, PinMgrContext* pManager, BOOL bActive) {
  w.Broadcast.dwCode = PIN_DEVICE_STATE;
  w.Broadcast.dwResult = 0;
  w.Broadcast.pManager = pManager;
  w.Broadcast.DeviceStateMsg.dwSize = sizeof(PinDeviceStateRecord);
  w.Broadcast.DeviceStateMsg.bActive = bActive;
  TaggedListTraverse(&pManager->PlugInList, PlugInsTraverseProc,
                     reinterpret_cast<ULONG_PTR>(&w.Broadcast));
}

// The stream handle as the driver event asks: opened (active), closed
// (inactive, or a change while inactive). A handle is opened and closed
// outside the hold on the record. False leaves the loop: the stream handle
// cannot be opened, or the record is gone.
bool KeepStreamHandle(WatcherState& w, const PinMgrContext* pManager, int iEvent) {
  DeviceContext* pDevice = LockDeviceRecord(w.pShare);
  if (pDevice == nullptr) return false;
  HANDLE hOld = pDevice->hStreamDevice;
  bool bClose =
      iEvent == kInactive || (iEvent == kChanged && LoadSharedWord(pManager->bDeviceActive) == 0);
  if (bClose) pDevice->hStreamDevice = nullptr;
  UnlockDeviceRecord(w.pShare);
  if (bClose) {
    if (hOld != nullptr) CloseHandle(hOld);
    return true;
  }
  if (iEvent != kActive || hOld != nullptr || !HasPath(w)) return true;

  HANDLE hStream = nullptr;
  if (!OpenCameraDevice(w.szDevicePath, &hStream)) return false;
  pDevice = LockDeviceRecord(w.pShare);
  if (pDevice == nullptr) {
    CloseHandle(hStream);
    return false;
  }
  // Only this thread changes the field while the record lives.
  pDevice->hStreamDevice = hStream;
  // A frame signalled before the handle was there waits for this.
  if (pDevice->hStreamReady != nullptr) SetEvent(pDevice->hStreamReady);
  UnlockDeviceRecord(w.pShare);
  return true;
}

// Serves one driver event, holding the manager throughout; false leaves the
// loop.
bool OnDriverEvent(WatcherState& w, int iEvent) {
  ManagerHold hold(w.pShare, w.pManager);
  PinMgrContext* pManager = hold.Get();
  if (pManager == nullptr) return false;
  if (!KeepStreamHandle(w, pManager, iEvent)) return false;
  if (iEvent == kActive) StoreSharedWord(pManager->bDeviceActive, DWORD{1});
  if (iEvent == kInactive) StoreSharedWord(pManager->bDeviceActive, DWORD{0});

  DeviceContext* pDevice = LockDeviceRecord(w.pShare);
  if (pDevice == nullptr) return false;
  SignalEventListeners(pDevice, kListenerKind[iEvent]);
  UnlockDeviceRecord(w.pShare);

  if (iEvent != kChanged) TellPlugIns(w, pManager, iEvent == kActive ? 1 : 0);
  return true;
}

void RunWatcher(WatcherState& w, HANDLE hStop) {
  if (HasPath(w) && !OpenCameraDevice(w.szDevicePath, &w.hControl)) return;
  if (Subscribe(w)) {
    CloseIfSet(w.hControl);
    const HANDLE ahWait[1 + kWatchedCount] = {hStop, w.ahEvent[kActive], w.ahEvent[kInactive],
                                              w.ahEvent[kChanged]};
    for (;;) {
      DWORD dwWait = WaitForMultipleObjects(1 + kWatchedCount, ahWait, FALSE, INFINITE);
      if (dwWait == WAIT_OBJECT_0 || dwWait > WAIT_OBJECT_0 + kWatchedCount) break;
      if (!OnDriverEvent(w, static_cast<int>(dwWait - WAIT_OBJECT_0 - 1))) break;
    }
  }
  Unsubscribe(w);
}

}  // namespace

unsigned WINAPI DeviceEventThreadProc(void* pArgument) {
  HANDLE hStop = nullptr;
  DeviceShare* pShare = EnterDeviceThread(pArgument, DEVICE_THREAD_WATCHER, &hStop);
  if (pShare == nullptr) return 0;

  WatcherState w{};
  w.pShare = pShare;
  if (ReadDeviceThreadStart(pShare, &w.pManager, w.szDevicePath)) RunWatcher(w, hStop);
  LeaveDeviceThread(pShare);
  return 0;
}

DWORD RegisterEventListener(PinMgrContext* pContext, void* pRecord, BOOL bRegister) {
  if (!IsManagerContext(pContext) || IsBadPointer(pRecord) ||
      LoadField<DWORD>(pRecord, offsetof(PinMgrEventRequest, dwSize)) < sizeof(PinMgrEventRequest))
    return PIN_ERR_INVALID_PARAM;
  PinMgrEventRequest request;  // an aligned copy: the host's record may sit anywhere
  LoadRecord(pRecord, &request);
  const PinMgrEventRequest* pRequest = &request;
  // The camera record itself is looked at only under the device list mutex:
  // an attachment on another thread may free it until then.
  if (IsBadPointer(LoadSharedWord(pContext->pDevice))) return PIN_ERR_FAILED;
  if (pRequest->dwKind > PIN_EVENT_FORMAT_READY) return PIN_ERR_BAD_EVENT_KIND;

  DWORD dwWait = WaitForSingleObject(pContext->hDeviceListMutex, g_dwListMutexTimeoutMs);
  if (dwWait != WAIT_OBJECT_0 && dwWait != WAIT_ABANDONED) return PIN_ERR_FAILED;

  DWORD dwResult = 0;
  DeviceContext* pDevice = LoadSharedWord(pContext->pDevice);
  EventListenerSearch search{};
  search.pRequest = pRequest;
  if (IsBadPointer(pDevice) || pDevice->dwTag != TAG_DEVICE) {
    dwResult = PIN_ERR_FAILED;
  } else {
    if (pDevice->hEventListMutex != nullptr) FindEventListener(pContext, &search);
    if (bRegister) {
      if (search.pEntry != nullptr) {
        dwResult = PIN_ERR_INVALID_PARAM;
      } else {
        if (pDevice->hEventListMutex == nullptr)
          pDevice->hEventListMutex = CreateMutexW(nullptr, FALSE, nullptr);
        if (!TakeListenerMutex(pDevice)) {
          dwResult = PIN_ERR_FAILED;
        } else {
          auto* pEntry = static_cast<EventEntry*>(
              TaggedListAdd(&pDevice->EventList, LIST_AT_END, sizeof(EventEntry)));
          if (pEntry == nullptr) {
            dwResult = PIN_ERR_FAILED;
          } else {
            pEntry->dwTag = TAG_EVENT;
            pEntry->hEvent = pRequest->hEvent;
            pEntry->dwKind = pRequest->dwKind;
          }
          ReleaseMutex(pDevice->hEventListMutex);
        }
      }
    } else if (search.pEntry == nullptr) {
      dwResult = PIN_ERR_INVALID_PARAM;
    } else {
      DeviceContext* pHolder = search.pDevice;
      if (!TakeListenerMutex(pHolder)) {
        dwResult = PIN_ERR_FAILED;
      } else {
        TaggedListRemove(&pHolder->EventList, search.pEntry);
        ReleaseMutex(pHolder->hEventListMutex);
      }
    }
  }
  ReleaseMutex(pContext->hDeviceListMutex);
  return dwResult;
}
