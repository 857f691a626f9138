// PIN_MGR_CLOSE: tearing a manager context down, camera first, then the
// registry key records, then the plug-ins, then the handles, key and block.
#include <cstring>

#include "mgr/attach.h"
#include "model/catalogue.h"
#include "model/context.h"
#include "model/device.h"
#include "model/live_contexts.h"
#include "mvfx/host.h"
#include "plugins/dispatcher.h"
#include "settings/regservice.h"

namespace {

// Takes `hMutex` for the close. False when it could not be had in time.
bool AcquireListMutex(HANDLE hMutex) {
  DWORD dwWait = WaitForSingleObject(hMutex, g_dwListMutexTimeoutMs);
  if (dwWait == WAIT_OBJECT_0 || dwWait == WAIT_ABANDONED) return true;
  if (dwWait == WAIT_TIMEOUT) SetLastError(WAIT_TIMEOUT);
  return false;
}

// Tears the camera down; 0 when done, or PIN_ERR_FAILED with the context
// unchanged and usable.
DWORD TearDownCamera(PinMgrContext* pContext) {
  if (!IsManagerContext(pContext)) return PIN_ERR_INVALID_PARAM;

  // Both list mutexes are taken, in the documented order, before anything is
  // torn down, whether or not their lists hold records: a request on another
  // host thread (an attachment that has not added its camera yet) may hold
  // one while its list is still empty. If either cannot be had in time, that
  // request's records may have threads running or libraries loaded, so
  // nothing is freed, the context stays usable and the host may close it
  // again.
  if (!AcquireListMutex(pContext->hDeviceListMutex)) return PIN_ERR_FAILED;
  if (!AcquireListMutex(pContext->hPlugInListMutex)) {
    ReleaseMutex(pContext->hDeviceListMutex);
    return PIN_ERR_FAILED;
  }

  // The camera goes before any plug-in is uninitialised, so that no frame or
  // device notification can reach a plug-in during or after that. The keys
  // that the camera's driver gave out are closed first, while the camera is
  // still there to take the requests; then its threads end and its record is
  // torn down (the routine that attachment uses for the previous camera).
  RemoveAttachedDevice(pContext);

  // The list mutexes stay held until they are closed, so that no other
  // thread can enter a list that is being taken apart.
  CloseIfSet(pContext->hDeviceListMutex);
  CloseIfSet(pContext->hPlugInListMutex);
  return 0;
}

// Tears down what a late device thread may still use (the registry keys, the
// plug-ins, the stream event), then the key and the block's fields.
void TearDownRest(PinMgrContext* pContext) {
  // The registry service's key records.
  FreeRegKeyList(pContext);

  // Every plug-in is unloaded (settings keys closed, stream worker ended,
  // stream events taken back, PIN_UNINIT, library freed) before its record
  // is freed; one that was never loaded receives nothing. What the plug-ins
  // answer does not change the close's result.
  if (!TaggedListIsEmpty(&pContext->PlugInList)) {
    PlugInBroadcast uninit = {};
    uninit.dwCode = PIN_UNINIT;
    uninit.pManager = pContext;
    RunPlugInBroadcast(pContext, &uninit);
    TaggedListRemove(&pContext->PlugInList, nullptr);
  }

  LONG lResult = RegCloseKey(pContext->hPlugInsKey);
  if (lResult != ERROR_SUCCESS) SetLastError(static_cast<DWORD>(lResult));
  CloseIfSet(pContext->hStreamEvent);

  std::memset(pContext->szProduct, 0, sizeof pContext->szProduct);
  pContext->hPlugInsKey = nullptr;
  pContext->dwTag = 0;
  pContext->bFormatAnnounced = 0;
}

void FreeContext(PinMgrContext* pContext) {
  // Out of the set before the block is freed, so that its address is never
  // live twice.
  EndContextClose(pContext, true);
  HeapFree(GetProcessHeap(), 0, pContext);
}

void FinishLeftClose(PinMgrContext* pContext) {
  TearDownRest(pContext);
  FreeContext(pContext);
}

}  // namespace

DWORD CloseManager(PinMgrContext* pContext) {
  // Only a live context is read, and the other requests in it finish first.
  DWORD dwBegin = BeginContextClose(pContext);
  if (dwBegin != 0) return dwBegin;
  DWORD dwResult = TearDownCamera(pContext);
  if (dwResult != 0) {
    EndContextClose(pContext, false);
    return dwResult;
  }
  // A device thread that outlived its bound inside a plug-in call or a driver
  // request may still hold the manager: the plug-ins, the keys and the block
  // then go when it lets go, and the host's close returns now.
  SetLeftCloseFinisher(&FinishLeftClose);
  if (LeaveCloseToHolders(pContext)) {
    OutputDebugStringW(
        WTEXT(" PIN_MGR_CLOSE: a device thread is still in a call; the plug-ins are unloaded "
              "when it returns.\r\n"));
    return 0;
  }
  TearDownRest(pContext);
  FreeContext(pContext);
  return 0;
}
