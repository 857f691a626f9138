// The device record: listeners, teardown and the share that keeps what a
// late device thread still uses alive. See device.h for the contract.
#include "model/device.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <new>

DWORD g_dwDeviceThreadTimeoutMs = DEVICE_THREAD_TIMEOUT_MS;

// What a record and its threads share (tag "DVSH"): one reference for the
// record, one for each thread between its entry and its leaving.
struct DeviceShare {
  DWORD dwTag = TAG_DEVICE_SHARE;
  std::atomic<LONG> nRefs{1};
  std::mutex guard;                  // held while a thread uses the record, and to let go of it
  DeviceContext* pDevice = nullptr;  // under guard: the record, null once let go
  HANDLE hEntered = nullptr;         // auto-reset: a started thread has entered
  BOOL abStarting[2] = {};           // under guard: StartDeviceThread waits for that slot
  HANDLE ahStop[2] = {};             // stop events as the threads got them
  HANDLE ahDeferred[3] = {};         // under guard: handles closed by the last reference
};

namespace {

constexpr DWORD kThreadSlots = 2;

DWORD ListenerKind(ULONG_PTR pUser) { return static_cast<DWORD>(pUser); }

bool IsShare(const DeviceShare* pShare) {
  return !IsBadPointer(pShare) && pShare->dwTag == TAG_DEVICE_SHARE;
}

// Drops one reference; the last closes what the teardown left and frees.
void ReleaseShare(DeviceShare* pShare) {
  if (pShare->nRefs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  for (HANDLE& h : pShare->ahDeferred) CloseIfSet(h);
  CloseIfSet(pShare->hEntered);
  pShare->dwTag = 0;
  pShare->~DeviceShare();
  HeapFree(GetProcessHeap(), 0, pShare);
}

DeviceShare* CreateShare(DeviceContext* pDevice) {
  void* pBlock = HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(DeviceShare));
  if (pBlock == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  auto* pShare = new (pBlock) DeviceShare();
  pShare->pDevice = pDevice;
  pShare->hEntered = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (pShare->hEntered == nullptr) {
    DWORD dwError = GetLastError();
    ReleaseShare(pShare);
    SetLastError(dwError);
    return nullptr;
  }
  return pShare;
}

// Hands a handle to the share to be closed with its last reference.
void Defer(DeviceShare* pShare, HANDLE& h) {
  if (h == nullptr) return;
  for (HANDLE& slot : pShare->ahDeferred) {
    if (slot == nullptr) {
      slot = h;
      h = nullptr;
      return;
    }
  }
  CloseIfSet(h);  // not reached: one slot per handle that can be left
}

// Sets the stop event and waits for the thread within the bound. True when
// the thread has ended; the thread handle is closed and cleared either way.
bool StopThread(HANDLE& hThread, HANDLE hStop, bool bWaitWithoutStop) {
  bool bSet = SetEvent(hStop) != FALSE;
  bool bEnded = false;
  if (bSet || bWaitWithoutStop)
    bEnded = WaitForSingleObject(hThread, g_dwDeviceThreadTimeoutMs) == WAIT_OBJECT_0;
  CloseIfSet(hThread);
  return bEnded;
}

// For each listener walk of FindEventListener.
BOOL MatchListenerProc(void* pBody, ULONG_PTR pUser) {
  auto* pEntry = static_cast<EventEntry*>(pBody);
  auto* pSearch = reinterpret_cast<EventListenerSearch*>(pUser);
  if (IsBadPointer(pEntry) || pEntry->dwTag != TAG_EVENT) return FALSE;
  if (pEntry->hEvent != pSearch->pRequest->hEvent) return TRUE;
  pSearch->pEntry = pEntry;
  return FALSE;
}

BOOL FindInDeviceProc(void* pBody, ULONG_PTR pUser) {
  auto* pDevice = static_cast<DeviceContext*>(pBody);
  auto* pSearch = reinterpret_cast<EventListenerSearch*>(pUser);
  if (!IsDeviceContext(pDevice)) return FALSE;
  DWORD dwWait = WaitForSingleObject(pDevice->hEventListMutex, g_dwListMutexTimeoutMs);
  if (dwWait != WAIT_OBJECT_0 && dwWait != WAIT_ABANDONED) return FALSE;
  pSearch->pDevice = pDevice;
  TaggedListTraverse(&pDevice->EventList, MatchListenerProc, reinterpret_cast<ULONG_PTR>(pSearch));
  ReleaseMutex(pDevice->hEventListMutex);
  return pSearch->pEntry == nullptr;
}

}  // namespace

// ----------------------------------------------------------------- listeners

BOOL NotifyEventListenersProc(void* pBody, ULONG_PTR pUser) {
  auto* pEntry = static_cast<EventEntry*>(pBody);
  if (IsBadPointer(pEntry) || pEntry->dwTag != TAG_EVENT) return FALSE;
  if (pEntry->dwKind == ListenerKind(pUser)) SetEvent(pEntry->hEvent);
  return TRUE;
}

void NotifyEventListeners(DeviceContext* pDevice, DWORD dwKind) {
  if (!IsDeviceContext(pDevice)) return;
  TaggedListTraverse(&pDevice->EventList, NotifyEventListenersProc, dwKind);
}

BOOL SignalEventListeners(DeviceContext* pDevice, DWORD dwKind) {
  if (!IsDeviceContext(pDevice) || pDevice->hEventListMutex == nullptr) return FALSE;
  DWORD dwWait = WaitForSingleObject(pDevice->hEventListMutex, g_dwListMutexTimeoutMs);
  if (dwWait != WAIT_OBJECT_0 && dwWait != WAIT_ABANDONED) return FALSE;
  NotifyEventListeners(pDevice, dwKind);
  ReleaseMutex(pDevice->hEventListMutex);
  return TRUE;
}

BOOL FindEventListener(PinMgrContext* pManager, EventListenerSearch* pSearch) {
  if (IsBadPointer(pSearch)) return FALSE;
  pSearch->pEntry = nullptr;
  pSearch->pDevice = nullptr;
  if (!IsManagerContext(pManager) || IsBadPointer(pSearch->pRequest)) return FALSE;
  TaggedListTraverse(&pManager->DeviceList, FindInDeviceProc, reinterpret_cast<ULONG_PTR>(pSearch));
  // The device that was looked at last holds nothing when nothing was found.
  if (pSearch->pEntry == nullptr) pSearch->pDevice = nullptr;
  return pSearch->pEntry != nullptr;
}

// ------------------------------------------------------------------ teardown

BOOL DestroyDeviceContext(DeviceContext* pDevice) {
  if (!IsDeviceContext(pDevice)) return FALSE;
  DeviceShare* pShare = IsShare(pDevice->pShare) ? pDevice->pShare : nullptr;

  if (pShare != nullptr) {
    std::lock_guard<std::mutex> lock(pShare->guard);
    pDevice->pManager = nullptr;
  } else {
    pDevice->pManager = nullptr;
  }

  // Frame thread first, then the watcher. A thread that is late keeps its
  // stop event: the share closes it once the thread has left.
  bool bFrameLate = false;
  if (pDevice->hFrameThread != nullptr)
    bFrameLate = !StopThread(pDevice->hFrameThread, pDevice->hFrameThreadStop, true);
  if (bFrameLate && pShare != nullptr) {
    std::lock_guard<std::mutex> lock(pShare->guard);
    Defer(pShare, pDevice->hFrameThreadStop);
  }
  CloseIfSet(pDevice->hFrameThreadStop);

  bool bWatcherLate = false;
  if (pDevice->hWatcherThread != nullptr)
    bWatcherLate = !StopThread(pDevice->hWatcherThread, pDevice->hWatcherStop, false);

  // Let go of the record: once the guard is ours no thread is inside it, and
  // none gets in again. A thread still holding the share may still use the
  // stream handle value it read, so that handle closes with the share too.
  if (pShare != nullptr) {
    {
      std::lock_guard<std::mutex> lock(pShare->guard);
      pShare->pDevice = nullptr;
      if (bWatcherLate) Defer(pShare, pDevice->hWatcherStop);
      if (pShare->nRefs.load(std::memory_order_acquire) > 1) Defer(pShare, pDevice->hStreamDevice);
    }
    pDevice->pShare = nullptr;
    ReleaseShare(pShare);
  }

  // The host's events stay open; nobody sets them from here on.
  TaggedListRemove(&pDevice->EventList, nullptr);
  std::memset(&pDevice->VideoFormat, 0, sizeof pDevice->VideoFormat);
  CloseIfSet(pDevice->hEventListMutex);
  CloseIfSet(pDevice->hWatcherStop);
  CloseIfSet(pDevice->hStreamDevice);
  std::memset(pDevice->szDevicePath, 0, sizeof pDevice->szDevicePath);
  std::memset(pDevice->szName, 0, sizeof pDevice->szName);
  pDevice->dwTag = 0;
  pDevice->bExclusivePlugIn = 0;
  pDevice->bFormatDirty = 0;
  return TRUE;
}

BOOL DestroyDeviceTraverseProc(void* pBody, ULONG_PTR pUser) {
  return DestroyDeviceContext(static_cast<DeviceContext*>(pBody));
}

// ------------------------------------------------------------ device threads

BOOL StartDeviceThread(DeviceContext* pDevice, DWORD dwWhich, DeviceThreadProc pfnProc) {
  if (!IsDeviceContext(pDevice) || dwWhich >= kThreadSlots || pfnProc == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  HANDLE& hThread =
      dwWhich == DEVICE_THREAD_FRAME ? pDevice->hFrameThread : pDevice->hWatcherThread;
  HANDLE hStop = dwWhich == DEVICE_THREAD_FRAME ? pDevice->hFrameThreadStop : pDevice->hWatcherStop;
  if (hThread != nullptr || hStop == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (pDevice->pShare == nullptr) {
    pDevice->pShare = CreateShare(pDevice);
    if (pDevice->pShare == nullptr) return FALSE;
  }
  DeviceShare* pShare = pDevice->pShare;
  {
    std::lock_guard<std::mutex> lock(pShare->guard);
    pShare->ahStop[dwWhich] = hStop;
    pShare->abStarting[dwWhich] = TRUE;
  }

  auto hNew = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, pfnProc, pDevice, 0, nullptr));
  if (hNew == nullptr) {
    DWORD dwError = GetLastError();
    std::lock_guard<std::mutex> lock(pShare->guard);
    pShare->abStarting[dwWhich] = FALSE;
    SetLastError(dwError);
    return FALSE;
  }

  // The record must outlive the thread's first look at it: wait until it has
  // entered, or ended without entering. The lowest signalled handle wins, so
  // a thread that entered and ended at once is seen as entered.
  HANDLE ahWait[2] = {pShare->hEntered, hNew};
  WaitForMultipleObjects(2, ahWait, FALSE, INFINITE);
  {
    std::lock_guard<std::mutex> lock(pShare->guard);
    pShare->abStarting[dwWhich] = FALSE;
  }
  hThread = hNew;
  return TRUE;
}

DeviceShare* EnterDeviceThread(void* pArgument, DWORD dwWhich, HANDLE* phStop) {
  auto* pDevice = static_cast<DeviceContext*>(pArgument);
  if (!IsDeviceContext(pDevice) || dwWhich >= kThreadSlots || IsBadPointer(phStop)) return nullptr;
  DeviceShare* pShare = pDevice->pShare;
  if (!IsShare(pShare)) return nullptr;
  {
    std::lock_guard<std::mutex> lock(pShare->guard);
    if (pShare->pDevice != pDevice || !pShare->abStarting[dwWhich]) return nullptr;
    pShare->abStarting[dwWhich] = FALSE;
    pShare->nRefs.fetch_add(1, std::memory_order_acq_rel);
    *phStop = pShare->ahStop[dwWhich];
  }
  SetEvent(pShare->hEntered);
  return pShare;
}

DeviceContext* LockDeviceRecord(DeviceShare* pShare) {
  if (!IsShare(pShare)) return nullptr;
  pShare->guard.lock();
  if (pShare->pDevice == nullptr) {
    pShare->guard.unlock();
    return nullptr;
  }
  return pShare->pDevice;
}

void UnlockDeviceRecord(DeviceShare* pShare) {
  if (IsShare(pShare)) pShare->guard.unlock();
}

bool ReadDeviceThreadStart(DeviceShare* pShare, PinMgrContext** ppManager,
                           WCHAR (&szDevicePath)[DEVICE_TEXT_CCH]) {
  bool bValid = false;
  if (DeviceContext* pDevice = LockDeviceRecord(pShare)) {
    PinMgrContext* pManager = pDevice->pManager;
    if (pDevice->dwTag == TAG_DEVICE && IsManagerContext(pManager)) {
      *ppManager = pManager;
      std::memcpy(szDevicePath, pDevice->szDevicePath, sizeof szDevicePath);
      szDevicePath[DEVICE_TEXT_CCH - 1] = 0;
      bValid = true;
    }
    UnlockDeviceRecord(pShare);
  }
  return bValid;
}

::VideoFormat ReadVideoFormat(DeviceContext* pDevice) {
  ::VideoFormat format{};
  if (!IsDeviceContext(pDevice)) return format;
  DeviceShare* pShare = pDevice->pShare;
  if (!IsShare(pShare)) return pDevice->VideoFormat;  // no device thread writes it
  std::lock_guard<std::mutex> lock(pShare->guard);
  return pDevice->VideoFormat;
}

void LeaveDeviceThread(DeviceShare* pShare) {
  if (IsShare(pShare)) ReleaseShare(pShare);
}
