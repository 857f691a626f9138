// PIN_MGR_ATTACH_DEVICE: the previous camera goes first (its threads end
// before anything else changes), the new camera's driver is checked, its
// record is created, the plug-ins are told (which removes the previous
// camera's device-specific records and activates the enabled catalogue
// plug-ins), the camera's own plug-ins are added, and only then, with the
// plug-in list in its final state, the frame thread and the watcher start.
//
// The plug-in list keeps the order in which its records were added: the
// catalogue's records in registry order, then the camera's own.
#include "mgr/attach.h"

#include <cstddef>
#include <cstring>

#include "devenum/devenum.h"
#include "driver/camsvc.h"
#include "frames/frame_thread.h"
#include "mgr/watcher.h"
#include "model/catalogue.h"
#include "model/context.h"
#include "model/device.h"
#include "model/record.h"
#include "mvfx/host.h"
#include "plugins/activation.h"
#include "plugins/dispatcher.h"
#include "settings/regservice.h"
#include "stream/stream.h"
#include "support/shared_word.h"

AddDevicePlugInsProc g_pfnAddDevicePlugIns = AddDevicePlugIns;

namespace {

// The identifier that appears at most once in the plug-in list after an
// attachment (a camera's own record wins over a catalogue's). It is not the
// autofocus record's identifier (MVAUTOFOCUS_PLUGIN_ID, 260), which the rule
// leaves alone.
constexpr DWORD kSingleInstancePlugInId = 256;

// pDevice changes only while the stream semaphore is held besides the device
// list mutex: the stream workers and the stream subscription read it under
// the semaphore alone.
void SetAttachedDevice(PinMgrContext* pContext, DeviceContext* pDevice) {
  BOOL bHeld = AcquireStreamSemaphore();
  StoreSharedWord(pContext->pDevice, pDevice);
  if (bHeld) ReleaseStreamSemaphore();
}

bool TakeMutex(HANDLE hMutex) {
  DWORD dwWait = WaitForSingleObject(hMutex, g_dwListMutexTimeoutMs);
  if (dwWait == WAIT_OBJECT_0 || dwWait == WAIT_ABANDONED) return true;
  if (dwWait == WAIT_TIMEOUT) SetLastError(WAIT_TIMEOUT);
  return false;
}

// Copies a name or path of the request; false (ERROR_INSUFFICIENT_BUFFER)
// when it has no terminator within its 256 characters.
bool CopyField(WCHAR (&szDst)[256], const WCHAR (&szSrc)[256]) {
  for (DWORD i = 0; i < 256; ++i) {
    szDst[i] = szSrc[i];
    if (szSrc[i] == 0) return true;
  }
  szDst[255] = 0;
  SetLastError(ERROR_INSUFFICIENT_BUFFER);
  return false;
}

void ClearField(WCHAR (&sz)[256]) {
  for (WCHAR& c : sz) c = 0;
}

// The records with identifier 256 after the camera's own were added: the
// camera's own record if there is one, else the first catalogue record.
struct DuplicateWalk {
  DWORD nCount;
  PlugInContext* pKept;  // the record that stays
  PlugInContext* apRemove[8];
  DWORD nRemove;
  bool bMore;  // more duplicates than apRemove holds: another walk
};

BOOL DuplicateTraverseProc(void* pBody, ULONG_PTR pUser) {
  auto* pWalk = reinterpret_cast<DuplicateWalk*>(pUser);
  auto* pPlugIn = static_cast<PlugInContext*>(pBody);
  if (IsBadPointer(pPlugIn) || pPlugIn->dwTag != TAG_PLUGIN) return 0;
  if (pPlugIn->dwPlugInId != kSingleInstancePlugInId) return 1;
  ++pWalk->nCount;
  PlugInContext* pDrop = nullptr;
  if (pWalk->pKept == nullptr) {
    pWalk->pKept = pPlugIn;
  } else if (pPlugIn->dwOrigin == PIN_ORIGIN_DEVICE &&
             pWalk->pKept->dwOrigin != PIN_ORIGIN_DEVICE) {
    pDrop = pWalk->pKept;
    pWalk->pKept = pPlugIn;
  } else {
    pDrop = pPlugIn;
  }
  if (pDrop != nullptr) {
    if (pWalk->nRemove < 8)
      pWalk->apRemove[pWalk->nRemove++] = pDrop;
    else
      pWalk->bMore = true;
  }
  return 1;
}

// Takes a record out of the plug-in list for good. Unloading it first ends
// its stream worker and drops it from the stream users, so nothing of the
// record is left running or counted.
void DropPlugInRecord(PinMgrContext* pContext, PlugInContext* pPlugIn) {
  UnloadPlugIn(pContext, pPlugIn);
  pPlugIn->dwTag = 0;
  TaggedListRemove(&pContext->PlugInList, pPlugIn);
}

// Identifier 256 stays once in the list: the camera's own record wins over
// the catalogue's, and of catalogue records alone the first one stays.
void ApplyDuplicateRule(PinMgrContext* pContext) {
  for (;;) {
    DuplicateWalk walk{};
    TaggedListTraverse(&pContext->PlugInList, DuplicateTraverseProc,
                       reinterpret_cast<ULONG_PTR>(&walk));
    for (DWORD i = 0; i < walk.nRemove; ++i) DropPlugInRecord(pContext, walk.apRemove[i]);
    if (!walk.bMore) return;
  }
}

// Steps 5 to 13 for the new record; false on a failure (the caller cleans
// up). *pbPlugInLock says whether hPlugInListMutex was obtained.
bool BuildCamera(PinMgrContext* pContext, PinMgrAttachRequest* pRequest, bool* pbPlugInLock,
                 DeviceContext** ppDevice) {
  auto* pDevice = static_cast<DeviceContext*>(
      TaggedListAdd(&pContext->DeviceList, LIST_AT_END, sizeof(DeviceContext)));
  if (pDevice == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  *ppDevice = pDevice;
  pDevice->dwTag = TAG_DEVICE;
  if (!CopyField(pDevice->szName, pRequest->szName) ||
      !CopyField(pDevice->szDevicePath, pRequest->szDevicePath))
    return false;
  pDevice->hStreamDevice = nullptr;
  pDevice->bExclusivePlugIn = 0;
  pDevice->bFormatDirty = 0;
  pDevice->pManager = pContext;
  SetAttachedDevice(pContext, pDevice);

  if (!TakeMutex(pContext->hPlugInListMutex)) return false;
  *pbPlugInLock = true;

  PlugInBroadcast broadcast{};
  broadcast.dwCode = PIN_MGR_ATTACH_DEVICE;
  broadcast.pManager = pContext;
  TaggedListTraverse(&pContext->PlugInList, PlugInsTraverseProc,
                     reinterpret_cast<ULONG_PTR>(&broadcast));
  if (g_pfnAddDevicePlugIns(pDevice, &pContext->PlugInList)) ApplyDuplicateRule(pContext);

  pDevice->hFrameThreadStop = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (pDevice->hFrameThreadStop == nullptr) return false;
  if (!StartDeviceThread(pDevice, DEVICE_THREAD_FRAME, FrameProcessingThreadProc)) return false;
  pDevice->hWatcherStop = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (pDevice->hWatcherStop == nullptr) return false;
  return StartDeviceThread(pDevice, DEVICE_THREAD_WATCHER, DeviceEventThreadProc) != 0;
}

}  // namespace

void RemoveAttachedDevice(PinMgrContext* pContext) {
  // The driver keys that plug-ins hold from this camera are closed while the
  // camera is still attached.
  WCHAR szPath[DEVICE_TEXT_CCH] = {};
  DeviceContext* pPrevious = LoadSharedWord(pContext->pDevice);
  if (IsDeviceContext(pPrevious)) {
    CloseDeviceRegKeys(pContext);
    std::memcpy(szPath, pPrevious->szDevicePath, sizeof szPath);
    szPath[DEVICE_TEXT_CCH - 1] = 0;
  }
  SetAttachedDevice(pContext, nullptr);
  if (TaggedListIsEmpty(&pContext->DeviceList)) return;
  TaggedListTraverse(&pContext->DeviceList, DestroyDeviceTraverseProc, 0);
  TaggedListRemove(&pContext->DeviceList, nullptr);
  // A frame thread that ends in time drops the stream subscription itself. One
  // that did not (a plug-in kept its frame past the teardown's bound) cannot
  // reach the manager any more: its camera's subscription is dropped here, so
  // that the old camera signals the manager's stream event no longer and the
  // next camera's frame thread subscribes afresh.
  UpdateStreamSubscription(pContext, szPath, STREAM_SUBSCRIPTION_FORCE_OFF, nullptr);
}

DWORD AttachDevice(PinMgrContext* pContext, void* pRecord) {
  if (!IsManagerContext(pContext) || IsBadPointer(pRecord) ||
      LoadField<DWORD>(pRecord, offsetof(PinMgrAttachRequest, dwSize)) <
          sizeof(PinMgrAttachRequest))
    return PIN_ERR_INVALID_PARAM;
  // The host's record may sit at any address: it is worked on as an aligned
  // copy, and only the strings that the request gives back are written.
  PinMgrAttachRequest request;
  LoadRecord(pRecord, &request);
  PinMgrAttachRequest* pRequest = &request;
  if (!TakeMutex(pContext->hDeviceListMutex)) return PIN_ERR_FAILED;

  RemoveAttachedDevice(pContext);

  DWORD dwResult = 0;
  HANDLE hCheck = nullptr;
  bool bPlugInLock = false;
  if (pRequest->szDevicePath[0] != 0) {
    if (!OpenCameraDevice(pRequest->szDevicePath, &hCheck)) {
      ReleaseMutex(pContext->hDeviceListMutex);
      return PIN_ERR_FAILED;
    }
    CamSvcStatusRequest status;
    BuildStatusRequest(&status);
    if (!SendCamSvcRequest(hCheck, &status, sizeof status)) {
      dwResult = PIN_ERR_DEVICE;
      ClearField(pRequest->szName);
      ClearField(pRequest->szDevicePath);
      StoreField(pRecord, offsetof(PinMgrAttachRequest, szName), pRequest->szName);
      StoreField(pRecord, offsetof(PinMgrAttachRequest, szDevicePath), pRequest->szDevicePath);
      CloseIfSet(hCheck);
    }
  }

  DeviceContext* pDevice = nullptr;
  if (!BuildCamera(pContext, pRequest, &bPlugInLock, &pDevice)) {
    DWORD dwError = GetLastError();
    // The previous camera stays removed. The plug-ins activated for the new
    // one keep their workers and stay counted as stream users; with pDevice
    // cleared under the stream semaphore, a worker finds no camera and leaves
    // the subscription alone. A subscription that a worker made on the new
    // camera before the failure is dropped here (no frame thread of the
    // camera is left to do it), so the next camera's frame thread makes its
    // own.
    SetAttachedDevice(pContext, nullptr);
    if (pDevice != nullptr) {
      DestroyDeviceContext(pDevice);
      TaggedListRemove(&pContext->DeviceList, pDevice);
    }
    UpdateStreamSubscription(pContext, pRequest->szDevicePath, STREAM_SUBSCRIPTION_FORCE_OFF,
                             nullptr);
    dwResult = PIN_ERR_FAILED;
    SetLastError(dwError);
  }

  ReleaseMutex(pContext->hDeviceListMutex);
  if (bPlugInLock) ReleaseMutex(pContext->hPlugInListMutex);
  CloseIfSet(hCheck);
  return dwResult;
}
