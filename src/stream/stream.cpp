// The stream unit: the process-wide stream semaphore and the manager's
// stream subscription. See stream.h for the contract.
#include "stream/stream.h"

#include <atomic>

#include "driver/camsvc.h"
#include "model/context.h"

namespace {

std::atomic<HANDLE> g_hStreamSemaphore{nullptr};

}  // namespace

// The loser of two racing opens closes its own semaphore.
BOOL EnsureStreamSemaphore() {
  if (g_hStreamSemaphore.load(std::memory_order_acquire) != nullptr) return TRUE;
  HANDLE hNew = CreateSemaphoreW(nullptr, 1, 1, nullptr);
  if (hNew == nullptr) return FALSE;
  HANDLE hExpected = nullptr;
  if (!g_hStreamSemaphore.compare_exchange_strong(hExpected, hNew, std::memory_order_acq_rel))
    CloseHandle(hNew);
  return TRUE;
}

HANDLE GetStreamSemaphore() { return g_hStreamSemaphore.load(std::memory_order_acquire); }

// ------------------------------------------------------- stream subscription

BOOL AcquireStreamSemaphore() {
  HANDLE hSemaphore = GetStreamSemaphore();
  if (hSemaphore == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return WaitForSingleObject(hSemaphore, INFINITE) == WAIT_OBJECT_0;
}

void ReleaseStreamSemaphore() {
  HANDLE hSemaphore = GetStreamSemaphore();
  if (hSemaphore != nullptr) ReleaseSemaphore(hSemaphore, 1, nullptr);
}

BOOL StreamSubscriptionLocked(PinMgrContext* pManager, const WCHAR* pszDevicePath, DWORD dwMode,
                              HANDLE hDevice) {
  if (!IsManagerContext(pManager) || dwMode > STREAM_SUBSCRIPTION_FORCE_OFF) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  bool bOn;
  if (pManager->bStreamOn == 0) {
    if (dwMode == STREAM_SUBSCRIPTION_FORCE_OFF || pManager->nStreamUsers == 0) return TRUE;
    bOn = true;
  } else {
    if (dwMode == STREAM_SUBSCRIPTION_TURN_ON) return TRUE;
    if (dwMode == STREAM_SUBSCRIPTION_SYNC && pManager->nStreamUsers != 0) return TRUE;
    bOn = false;
  }

  HANDLE hOwn = nullptr;
  if (hDevice == nullptr && OpenCameraDevice(pszDevicePath, &hOwn)) hDevice = hOwn;
  if (hDevice == nullptr) {
    // Nothing can be sent. Only the frame thread's end gives the
    // subscription up without the driver hearing of it.
    if (dwMode == STREAM_SUBSCRIPTION_FORCE_OFF) pManager->bStreamOn = 0;
    return FALSE;
  }
  BOOL bResult = SendEventRequest(hDevice, pManager->hStreamEvent, CAMSVC_EVENT_STREAM, bOn);
  pManager->bStreamOn = bOn ? 1 : 0;
  if (hOwn != nullptr) {
    DWORD dwError = GetLastError();
    CloseHandle(hOwn);
    SetLastError(dwError);
  }
  return bResult;
}

BOOL UpdateStreamSubscription(PinMgrContext* pManager, const WCHAR* pszDevicePath, DWORD dwMode,
                              HANDLE hDevice) {
  if (!AcquireStreamSemaphore()) return FALSE;
  BOOL bResult = StreamSubscriptionLocked(pManager, pszDevicePath, dwMode, hDevice);
  DWORD dwError = GetLastError();
  ReleaseStreamSemaphore();
  SetLastError(dwError);
  return bResult;
}
