// The plug-in and device query requests of the manager.
#include "mgr/queries.h"

#include <cstring>

#include "driver/camsvc.h"
#include "model/context.h"
#include "model/device.h"
#include "mvfx/host.h"
#include "plugins/dispatcher.h"
#include "plugins/protocol.h"
#include "support/shared_word.h"

namespace {

constexpr DWORD kEntryBytes = sizeof(PlugInEntry);
constexpr DWORD kLongHeader = offsetof(PinMgrListRequest, aEntries);             // 16
constexpr DWORD kShortHeader = offsetof(PinMgrShortListRequest, aEntries);       // 12
constexpr DWORD kShortCountOffset = offsetof(PinMgrShortListRequest, nEntries);  // 8
constexpr DWORD kLongCountOffset = offsetof(PinMgrListRequest, nEntries);        // 12
constexpr DWORD kTextCch = 256;

// A record the handler may read: not null, not all ones, dwSize at least cbMin.
template <typename Record>
Record* CheckRecord(void* pRecord, DWORD cbMin) {
  if (IsBadPointer(pRecord)) return nullptr;
  auto* pTyped = static_cast<Record*>(pRecord);
  return pTyped->dwSize < cbMin ? nullptr : pTyped;
}

PinMgrContext* CheckContext(void* pContext) {
  auto* pManager = static_cast<PinMgrContext*>(pContext);
  return IsManagerContext(pManager) ? pManager : nullptr;
}

bool PlugInListIsEmpty(const PinMgrContext* pManager) {
  return TaggedListIsEmpty(&pManager->PlugInList);
}

DeviceContext* AttachedDevice(PinMgrContext* pManager) {
  DeviceContext* pDevice = LoadSharedWord(pManager->pDevice);
  return IsDeviceContext(pDevice) ? pDevice : nullptr;
}

// One broadcast of dwCode over the manager's plug-ins with the fields set
// by fill; returns its dwResult.
template <typename Fill>
DWORD Broadcast(PinMgrContext* pManager, DWORD dwCode, Fill fill) {
  PlugInBroadcast broadcast = {};
  broadcast.dwCode = dwCode;
  broadcast.pManager = pManager;
  fill(broadcast);
  return RunPlugInBroadcast(pManager, &broadcast);
}

// The list requests' two forms, told apart by the remainder of dwSize / 520:
// 12 to 15 the short form, 16 to 19 the long form.
enum class ListForm { Invalid, Short, Long };
ListForm ChooseListForm(DWORD dwSize) {
  DWORD dwRemainder = dwSize % kEntryBytes;
  if (dwRemainder >= kShortHeader && dwRemainder < kLongHeader) return ListForm::Short;
  if (dwRemainder >= kLongHeader && dwRemainder < kLongHeader + 4) return ListForm::Long;
  return ListForm::Invalid;
}

DWORD ReadDword(const void* pRecord, DWORD dwOffset) {
  DWORD v;
  std::memcpy(&v, static_cast<const BYTE*>(pRecord) + dwOffset, sizeof v);
  return v;
}

// The four list requests: the form is chosen, the context checked, a short
// form widened into a temporary long one (and copied back afterwards), then
// the broadcast of dwCode. bNeedsEntries: nEntries 0 is refused.
DWORD ListRequest(void* pContext, void* pRecord, DWORD dwCode, bool bNeedsEntries) {
  if (IsBadPointer(pRecord)) return PIN_ERR_INVALID_PARAM;
  const DWORD dwSize = ReadDword(pRecord, 0);
  ListForm form = ChooseListForm(dwSize);
  if (form == ListForm::Invalid) return PIN_ERR_INVALID_PARAM;
  PinMgrContext* pManager = CheckContext(pContext);
  if (pManager == nullptr) return PIN_ERR_INVALID_PARAM;
  DWORD nEntries =
      ReadDword(pRecord, form == ListForm::Short ? kShortCountOffset : kLongCountOffset);
  if (bNeedsEntries && nEntries == 0) return PIN_ERR_INVALID_PARAM;

  PinMgrListRequest* pLong = static_cast<PinMgrListRequest*>(pRecord);
  if (form == ListForm::Short) {
    // dwSize, dwCategory, dwMode 1, then the caller's bytes from offset 8.
    const DWORD cbLong = dwSize + (kLongHeader - kShortHeader);
    if (cbLong < dwSize) return PIN_ERR_FAILED;  // no block that large
    pLong = static_cast<PinMgrListRequest*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, cbLong));
    if (pLong == nullptr) return PIN_ERR_FAILED;
    pLong->dwSize = cbLong;
    pLong->dwCategory = ReadDword(pRecord, offsetof(PinMgrShortListRequest, dwCategory));
    pLong->dwMode = PIN_LIST_ALL;
    std::memcpy(reinterpret_cast<BYTE*>(pLong) + kLongCountOffset,
                static_cast<const BYTE*>(pRecord) + kShortCountOffset, dwSize - kShortCountOffset);
  }
  if (dwCode == PIN_MGR_GET_PLUGIN_COUNT || dwCode == PIN_MGR_GET_PLUGIN_LIST) pLong->nEntries = 0;
  DWORD dwResult =
      Broadcast(pManager, dwCode, [pLong](PlugInBroadcast& b) { b.pListRequest = pLong; });
  if (form == ListForm::Short) {
    std::memcpy(static_cast<BYTE*>(pRecord) + kShortCountOffset,
                reinterpret_cast<const BYTE*>(pLong) + kLongCountOffset,
                dwSize - kShortCountOffset);
    HeapFree(GetProcessHeap(), 0, pLong);
  }
  if (dwCode == PIN_MGR_GET_PLUGIN_COUNT || dwCode == PIN_MGR_GET_PLUGIN_LIST) return 0;
  return dwResult;
}

// The hold of a request that reads or changes the attached camera's record:
// the device list mutex, which attachment and the close hold while they
// replace or free the record, taken with the list mutexes' bound.
class CameraRecordHold {
 public:
  explicit CameraRecordHold(PinMgrContext* pManager) : hMutex_(pManager->hDeviceListMutex) {
    DWORD dwWait = WaitForSingleObject(hMutex_, g_dwListMutexTimeoutMs);
    bHeld_ = dwWait == WAIT_OBJECT_0 || dwWait == WAIT_ABANDONED;
  }
  ~CameraRecordHold() {
    if (bHeld_) ReleaseMutex(hMutex_);
  }
  CameraRecordHold(const CameraRecordHold&) = delete;
  CameraRecordHold& operator=(const CameraRecordHold&) = delete;
  bool Held() const { return bHeld_; }

 private:
  HANDLE hMutex_;
  bool bHeld_ = false;
};

// The value requests' shared checks: context, a record of at least one
// entry, plug-ins to talk to. They activate, deactivate or mark the attached
// camera, so the camera cannot be replaced while they run.
DWORD ValueRequest(void* pContext, void* pRecord, DWORD dwCode) {
  PinMgrContext* pManager = CheckContext(pContext);
  auto* pRequest = CheckRecord<PinMgrValueRequest>(pRecord, sizeof(PinMgrValueRequest));
  if (pManager == nullptr || pRequest == nullptr) return PIN_ERR_INVALID_PARAM;
  if (PlugInListIsEmpty(pManager)) return PIN_ERR_FAILED;
  CameraRecordHold hold(pManager);
  if (!hold.Held()) return PIN_ERR_FAILED;
  return Broadcast(pManager, dwCode,
                   [pRequest](PlugInBroadcast& b) { b.pValueRequest = pRequest; });
}

}  // namespace

DWORD HandleGetPlugInTypes(void* pContext, void* pRecord, DWORD) {
  PinMgrContext* pManager = CheckContext(pContext);
  auto* pRequest = CheckRecord<PinMgrTypesRequest>(pRecord, sizeof(PinMgrTypesRequest));
  if (pManager == nullptr || pRequest == nullptr) return PIN_ERR_INVALID_PARAM;
  pRequest->nTypes = 0;
  std::memset(pRequest->adwTypes, 0, sizeof pRequest->adwTypes);
  Broadcast(pManager, PIN_MGR_GET_PLUGIN_TYPES,
            [pRequest](PlugInBroadcast& b) { b.pTypesRequest = pRequest; });
  return 0;
}

DWORD HandleGetPlugInList(void* pContext, void* pRecord, DWORD bCount) {
  return bCount != 0 ? ListRequest(pContext, pRecord, PIN_MGR_GET_PLUGIN_COUNT, false)
                     : ListRequest(pContext, pRecord, PIN_MGR_GET_PLUGIN_LIST, true);
}

DWORD HandleSetPlugInState(void* pContext, void* pRecord, DWORD) {
  return ValueRequest(pContext, pRecord, PIN_MGR_SET_PLUGIN_STATE);
}

DWORD HandleGetVideoFormat(void* pContext, void* pRecord, DWORD) {
  PinMgrContext* pManager = CheckContext(pContext);
  auto* pRequest = CheckRecord<PinMgrVideoFormatRequest>(pRecord, sizeof(PinMgrVideoFormatRequest));
  if (pManager == nullptr || pRequest == nullptr) return PIN_ERR_INVALID_PARAM;
  CameraRecordHold hold(pManager);
  if (!hold.Held()) return PIN_ERR_FAILED;
  DeviceContext* pDevice = AttachedDevice(pManager);
  if (pDevice == nullptr) return PIN_ERR_FAILED;
  const VideoFormat format = ReadVideoFormat(pDevice);  // whole, not torn by a change
  pRequest->dwWidth = format.dwWidth;
  pRequest->dwHeight = format.dwHeight;
  pRequest->dwImageSize = format.dwImageSize;
  pRequest->dwMediaType = format.dwMediaType;
  pRequest->qwFrameInterval = format.qwFrameInterval;
  return 0;
}

DWORD HandleGetDeviceInfo(void* pContext, void* pRecord, DWORD) {
  PinMgrContext* pManager = CheckContext(pContext);
  auto* pRequest = CheckRecord<PinMgrDeviceInfoRequest>(pRecord, sizeof(PinMgrDeviceInfoRequest));
  if (pManager == nullptr || pRequest == nullptr) return PIN_ERR_INVALID_PARAM;
  CameraRecordHold hold(pManager);
  if (!hold.Held()) return PIN_ERR_FAILED;
  DeviceContext* pDevice = AttachedDevice(pManager);
  if (pDevice == nullptr) return PIN_ERR_INVALID_PARAM;

  // A camera without a path has no driver to ask: its information is all
  // zeros. A path whose device does not open is a failure like any other.
  CamSvcDeviceInfo info = {};
  if (pDevice->szDevicePath[0] != 0) {
    HANDLE hDevice = nullptr;
    if (!OpenCameraDevice(pDevice->szDevicePath, &hDevice)) return PIN_ERR_FAILED;
    BuildDeviceInfoRequest(&info);
    BOOL bSucceeded = SendCamSvcRequest(hDevice, &info, sizeof info);
    DWORD dwError = GetLastError();
    CloseHandle(hDevice);
    SetLastError(dwError);
    DWORD dwResult = DeviceInfoResult(bSucceeded, &info);
    if (dwResult != 0) return dwResult;
  }
  pRequest->dwDeviceInfo1 = info.dwDeviceInfo1;
  pRequest->dwDeviceInfo2 = info.dwDeviceInfo2;
  if (!CopyBoundedText(pRequest->szDeviceInfo, kTextCch, info.szDeviceInfo, kTextCch))
    return PIN_ERR_FAILED;
  return 0;
}

DWORD HandleInitPlugIns(void* pContext, void* pRecord, DWORD) {
  return ListRequest(pContext, pRecord, PIN_INIT, true);
}

DWORD HandleUninitPlugIns(void* pContext, void* pRecord, DWORD) {
  return ListRequest(pContext, pRecord, PIN_UNINIT, true);
}

DWORD HandleSetPlugInWindow(void* pContext, void* pRecord, DWORD) {
  PinMgrContext* pManager = CheckContext(pContext);
  auto* pRequest = CheckRecord<PinMgrWindowRequest>(pRecord, sizeof(PinMgrWindowRequest));
  if (pManager == nullptr || pRequest == nullptr) return PIN_ERR_INVALID_PARAM;
  if (PlugInListIsEmpty(pManager)) return PIN_ERR_FAILED;
  return Broadcast(pManager, PIN_MGR_SET_PLUGIN_WINDOW,
                   [pRequest](PlugInBroadcast& b) { b.pWindowRequest = pRequest; });
}

DWORD HandleGetPlugInResource(void* pContext, void* pRecord, DWORD) {
  PinMgrContext* pManager = CheckContext(pContext);
  auto* pRequest = CheckRecord<PinMgrResourceRequest>(pRecord, sizeof(PinMgrResourceRequest));
  if (pManager == nullptr || pRequest == nullptr) return PIN_ERR_INVALID_PARAM;
  if (PlugInListIsEmpty(pManager)) return PIN_ERR_FAILED;
  return Broadcast(pManager, PIN_MGR_GET_PLUGIN_RESOURCE,
                   [pRequest](PlugInBroadcast& b) { b.pResourceRequest = pRequest; });
}

DWORD HandlePlugInValue(void* pContext, void* pRecord, DWORD bSet) {
  return ValueRequest(pContext, pRecord,
                      bSet != 0 ? PIN_MGR_SET_PLUGIN_VALUE : PIN_MGR_GET_PLUGIN_VALUE);
}

DWORD HandleSetPlugInText(void* pContext, void* pRecord, DWORD) {
  PinMgrContext* pManager = CheckContext(pContext);
  auto* pRequest = CheckRecord<PinMgrTextRequest>(pRecord, sizeof(PinMgrTextRequest));
  if (pManager == nullptr || pRequest == nullptr) return PIN_ERR_INVALID_PARAM;
  if (PlugInListIsEmpty(pManager)) return PIN_ERR_FAILED;
  PinTextRecord text = {};
  text.dwSize = sizeof text;
  if (!CopyBoundedText(text.szText, kTextCch, pRequest->szText, kTextCch))
    return PIN_ERR_INVALID_PARAM;
  return Broadcast(pManager, PIN_MGR_SET_PLUGIN_TEXT,
                   [&text](PlugInBroadcast& b) { b.TextMsg = text; });
}

DWORD HandleResetDefaultValue(void* pContext, void*, DWORD) {
  PinMgrContext* pManager = CheckContext(pContext);
  if (pManager == nullptr) return PIN_ERR_INVALID_PARAM;
  Broadcast(pManager, PIN_RESET_DEFAULT_VALUE, [](PlugInBroadcast&) {});
  return 0;
}
