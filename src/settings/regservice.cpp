// The registry service for plug-ins: each call goes the route its key was
// listed with (the user's hive, or the attached camera's driver), the driver
// keys of RegKeyList, and the teardown routines that close them.
//
// Every walk and change of a RegKeyList happens under g_regKeyListLock and
// nothing else does: driver requests and registry calls run outside it, so
// a slow driver never holds up another plug-in's list walk. A caller record's
// qwKey is read under the lock too, because a new activation may renew the
// key of a record in place (RenewRegKey).
#include "settings/regservice.h"

#include <cstring>
#include <mutex>

#include "driver/camsvc.h"
#include "model/device.h"
#include "model/live_contexts.h"
#include "model/record.h"
#include "settings/regkey_table.h"
#include "stream/stream.h"

namespace {

// The lock of every manager's RegKeyList. A static object, not a heap block:
// it is usable from the first call on, and a host that unloads the manager
// takes it away with the module instead of leaving a block behind (with
// glibc, libstdc++'s mutex is constant-initialised and has nothing to undo at
// its destruction, so a plug-in thread still calling while the process ends
// finds it usable; mingw's is made when the module loads, before any call).
std::mutex g_regKeyListLock;

std::mutex& RegKeyListLock() { return g_regKeyListLock; }

// Where a call goes.
enum class Route { User, Driver };

// What the route step found out about the caller's key.
struct KeyInfo {
  Route route;
  ULONGLONG qwKey;  // the key's value, 0 without a key
  bool bListed;     // the key is a driver key of RegKeyList
  bool bServable;   // listed: open and of the attached camera
};

// Copies a terminated text of at most cchMax characters (terminator
// included) from a source that holds at most cchSource characters. False
// when no terminator comes within the bound.
bool CopyBounded(WCHAR* pDest, DWORD cchMax, const WCHAR* pSrc, DWORD cchSource) {
  for (DWORD i = 0; i < cchMax; ++i) {
    WCHAR c = i < cchSource ? pSrc[i] : WCHAR{0};
    pDest[i] = c;
    if (c == 0) return true;
  }
  return false;
}

bool SameDevicePath(const WCHAR* a, const WCHAR* b) { return StrCmpIW(a, b) == 0; }

// The attached camera's device path, copied, or false when none is attached.
// Plug-ins call the service from any thread while a re-attachment or the
// close may free the camera record: pDevice changes only while the stream
// semaphore is held, so the record is read under it.
bool AttachedDevicePath(PinMgrContext* pManager, WCHAR (&szPath)[REG_KEY_DEVICE_CCH]) {
  // Without a semaphore no manager was opened, so no camera can be replaced.
  const BOOL bHeld = GetStreamSemaphore() != nullptr && AcquireStreamSemaphore();
  DeviceContext* pDevice = pManager->pDevice;
  bool bAttached = IsDeviceContext(pDevice);
  if (bAttached && !CopyBounded(szPath, REG_KEY_DEVICE_CCH, pDevice->szDevicePath, DEVICE_TEXT_CCH))
    szPath[0] = 0;  // a path without its terminator opens nothing
  if (bHeld) ReleaseStreamSemaphore();
  return bAttached;
}

// Looks up the entry of a caller record. Called with the lock held.
RegKeyEntry* FindEntryLocked(TaggedList* pList, RegKeyHandle* pHandle, ULONGLONG qwKey) {
  RegKeySearch search = {REG_SEARCH_FIND, qwKey, pList, 0, pHandle, nullptr};
  TaggedListTraverse(pList, MatchRegKey, reinterpret_cast<ULONG_PTR>(&search));
  return search.bFound ? search.pEntry : nullptr;
}

// Removes the entry of a caller record, if there is one. Called with the
// lock held.
void RemoveEntryLocked(TaggedList* pList, RegKeyHandle* pHandle, ULONGLONG qwKey) {
  RegKeySearch search = {REG_SEARCH_REMOVE, qwKey, pList, 0, pHandle, nullptr};
  TaggedListTraverse(pList, MatchRegKey, reinterpret_cast<ULONG_PTR>(&search));
}

// The route of a call on pKey (null: the driver), as the key's record was
// listed when it was handed out. A record that is not listed is not read.
DWORD RouteOf(PinMgrContext* pManager, RegKeyHandle* pKey, const WCHAR* pszDevicePath,
              KeyInfo* pInfo) {
  *pInfo = KeyInfo{Route::Driver, 0, false, false};
  if (pKey == nullptr) return 0;
  RegKeyRoute route;
  if (!FindRegKeyRecord(pKey, &route)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return PIN_REG_ERR_FAILED;
  }
  std::lock_guard<std::mutex> guard(RegKeyListLock());
  pInfo->qwKey = pKey->qwKey;
  if (route == RegKeyRoute::User) {
    pInfo->route = Route::User;
    return 0;
  }
  // A driver key is served through the manager whose list holds it, and
  // only while its own camera is attached.
  RegKeyEntry* pEntry = FindEntryLocked(&pManager->RegKeyList, pKey, pInfo->qwKey);
  if (pEntry == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return PIN_REG_ERR_FAILED;
  }
  pInfo->bListed = true;
  pInfo->bServable = !pEntry->bClosed && SameDevicePath(pEntry->szDevicePath, pszDevicePath);
  return 0;
}

// Whether the request carries what its operation needs.
bool HasNeeds(DWORD dwOperation, const RegRequest* pRequest) {
  switch (dwOperation) {
    case PIN_REG_CREATE_KEY:
    case PIN_REG_OPEN_KEY:
      return pRequest->pszName != nullptr && pRequest->cbName != 0;
    case PIN_REG_DELETE_KEY:
    case PIN_REG_CLOSE_KEY:
      return pRequest->pKey != nullptr;
    default:
      return pRequest->pKey != nullptr && pRequest->pszName != nullptr && pRequest->cbName != 0 &&
             pRequest->pData != nullptr && pRequest->cbData != 0 && pRequest->dwType != 0;
  }
}

constexpr DWORD kDriverIds[] = {KSPROPERTY_CAMSVC_REG_CREATE_KEY,  KSPROPERTY_CAMSVC_REG_DELETE_KEY,
                                KSPROPERTY_CAMSVC_REG_OPEN_KEY,    KSPROPERTY_CAMSVC_REG_CLOSE_KEY,
                                KSPROPERTY_CAMSVC_REG_QUERY_VALUE, KSPROPERTY_CAMSVC_REG_SET_VALUE};

// The call as one driver request record, whichever route it takes (a
// user-hive call reads its name and text from the same record). False
// with the last error set when a name or text does not fit; a set reads at
// most cbData bytes of the caller's data, and no more than the data field
// holds.
bool BuildRequest(DWORD dwOperation, const RegRequest* pRequest, ULONGLONG qwKey,
                  CamSvcRegRequest* pBuffer) {
  const WCHAR* pszName = nullptr;
  DWORD cbName = 0;
  WCHAR szText[REG_DATA_CCH] = {};
  const WCHAR* pszText = nullptr;
  DWORD cbData = 0;
  DWORD dwType = 0;
  switch (dwOperation) {
    case PIN_REG_CREATE_KEY:
    case PIN_REG_OPEN_KEY:
      pszName = pRequest->pszName;
      cbName = pRequest->cbName;
      break;
    case PIN_REG_QUERY_VALUE:
      pszName = pRequest->pszName;
      cbName = REG_DATA_BYTES;
      cbData = REG_DATA_BYTES;
      dwType = pRequest->dwType;
      break;
    case PIN_REG_SET_VALUE:
      if (pRequest->cbData > REG_DATA_BYTES) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
      }
      if (!CopyBounded(szText, REG_DATA_CCH, static_cast<const WCHAR*>(pRequest->pData),
                       pRequest->cbData / sizeof(WCHAR))) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return false;
      }
      pszName = pRequest->pszName;
      cbName = REG_DATA_BYTES;
      pszText = szText;
      cbData = pRequest->cbData;
      dwType = pRequest->dwType;
      break;
    default:
      break;
  }
  return BuildRegRequest(pBuffer, kDriverIds[dwOperation], qwKey, pszName, cbName, pszText, cbData,
                         dwType) != FALSE;
}

// The registry call on a key of the user's hive.
LONG CallUserHive(DWORD dwOperation, CamSvcRegRequest* pBuffer) {
  HKEY hKey = reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(static_cast<DWORD>(pBuffer->qwKey)));
  HKEY hNew = nullptr;
  LONG lResult = ERROR_SUCCESS;
  switch (dwOperation) {
    case PIN_REG_CREATE_KEY:
      lResult = RegCreateKeyExW(hKey, pBuffer->szName, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                KEY_ALL_ACCESS, nullptr, &hNew, nullptr);
      break;
    case PIN_REG_DELETE_KEY:
      return RegDeleteKeyW(hKey, WTEXT(""));
    case PIN_REG_OPEN_KEY:
      lResult = RegOpenKeyExW(hKey, pBuffer->szName, 0, KEY_ALL_ACCESS, &hNew);
      break;
    case PIN_REG_CLOSE_KEY:
      return RegCloseKey(hKey);
    case PIN_REG_QUERY_VALUE: {
      DWORD cb = REG_DATA_BYTES;
      return RegQueryValueExW(hKey, pBuffer->szName, nullptr, nullptr,
                              reinterpret_cast<BYTE*>(pBuffer->szData), &cb);
    }
    default:
      return RegSetValueExW(hKey, pBuffer->szName, 0, pBuffer->dwType,
                            reinterpret_cast<const BYTE*>(pBuffer->szData), pBuffer->cbData);
  }
  if (lResult == ERROR_SUCCESS) {
    pBuffer->qwKey = (pBuffer->qwKey & 0xFFFFFFFF00000000ull) |
                     static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(hNew));
  }
  return lResult;
}

// One driver request on a fresh handle of the camera (the driver protocol's
// fresh-handle transaction). A failure leaves the cause in the last error; a
// success leaves the caller's last error as it was.
bool CallDriver(const WCHAR* pszDevicePath, CamSvcRegRequest* pBuffer) {
  const DWORD dwCallerError = GetLastError();
  if (!SendCamSvcRequestOnce(pszDevicePath, pBuffer, sizeof *pBuffer)) return false;
  SetLastError(dwCallerError);
  return true;
}

// Closes a key that was just created or opened and cannot be handed out.
void CloseNewKey(Route route, const WCHAR* pszDevicePath, ULONGLONG qwKey) {
  DWORD dwError = GetLastError();
  if (route == Route::User) {
    RegCloseKey(reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(static_cast<DWORD>(qwKey))));
  } else {
    CamSvcRegRequest close;
    if (BuildRegRequest(&close, KSPROPERTY_CAMSVC_REG_CLOSE_KEY, qwKey, nullptr, 0, nullptr, 0, 0))
      CallDriver(pszDevicePath, &close);
  }
  SetLastError(dwError);
}

void FreeKeyRecord(RegKeyHandle* pKey) { FreeRegKeyRecord(pKey); }

// For create and open: the caller's new record, listed with its route, and
// for a driver key its entry. Returns the service's result.
DWORD HandOutKey(PinMgrContext* pManager, RegRequest* pRequest, Route route,
                 const WCHAR* pszDevicePath, ULONGLONG qwKey) {
  RegKeyHandle* pNew =
      NewRegKeyRecord(qwKey, route == Route::User ? RegKeyRoute::User : RegKeyRoute::Driver);
  if (pNew == nullptr) {
    CloseNewKey(route, pszDevicePath, qwKey);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return PIN_REG_ERR_NO_MEMORY;
  }
  if (route == Route::Driver) {
    std::unique_lock<std::mutex> guard(RegKeyListLock());
    auto* pEntry = static_cast<RegKeyEntry*>(
        TaggedListAdd(&pManager->RegKeyList, LIST_AT_END, sizeof(RegKeyEntry)));
    if (pEntry == nullptr) {
      guard.unlock();
      FreeKeyRecord(pNew);
      CloseNewKey(route, pszDevicePath, qwKey);
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return PIN_REG_ERR_FAILED;
    }
    pEntry->Key.dwTag = TAG_REGKEY;
    pEntry->Key.qwKey = qwKey;
    pEntry->pHandle = pNew;
    CopyBounded(pEntry->szDevicePath, REG_KEY_DEVICE_CCH, pszDevicePath, REG_KEY_DEVICE_CCH);
  }
  pRequest->pKey = pNew;
  return 0;
}

// For query: the text of the data field into the caller's buffer.
DWORD HandOutText(RegRequest* pRequest, const CamSvcRegRequest* pBuffer) {
  const DWORD cchRoom = pRequest->cbData / sizeof(WCHAR);
  if (cchRoom == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return PIN_REG_ERR_FAILED;
  }
  auto* pText = static_cast<WCHAR*>(pRequest->pData);
  DWORD cch = 0;
  while (cch < REG_DATA_CCH && pBuffer->szData[cch] != 0) ++cch;
  if (cch >= cchRoom) {
    std::memcpy(pText, pBuffer->szData, (cchRoom - 1) * sizeof(WCHAR));
    pText[cchRoom - 1] = 0;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return PIN_REG_ERR_FAILED;
  }
  std::memcpy(pText, pBuffer->szData, cch * sizeof(WCHAR));
  pText[cch] = 0;
  if (cch >= REG_QUERY_TEXT_LIMIT) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return PIN_REG_ERR_FAILED;
  }
  return 0;
}

// A close of a listed key that its camera can no longer serve (closed by a
// teardown, or given by a camera that is not attached): nothing to send,
// the record is freed.
DWORD DropUnservableKey(PinMgrContext* pManager, RegKeyHandle* pKey, ULONGLONG qwKey) {
  {
    std::lock_guard<std::mutex> guard(RegKeyListLock());
    RemoveEntryLocked(&pManager->RegKeyList, pKey, qwKey);
  }
  FreeKeyRecord(pKey);
  return 0;
}

// The first open key of a camera, for the teardown.
struct OpenKeySearch {
  const WCHAR* pszDevicePath;  // in: the camera
  ULONGLONG qwKey;             // out: the key's value
  bool bFound;                 // out: one was found and marked closed
};

// The TraverseProc behind it: marks the first open entry of the camera
// closed and stops; stops at an invalid body too. Called with the lock held.
BOOL TakeOpenKeyOf(void* pBody, ULONG_PTR pUser) {
  auto* pSearch = reinterpret_cast<OpenKeySearch*>(pUser);
  auto* pEntry = static_cast<RegKeyEntry*>(pBody);
  if (!IsRegKeyHandle(&pEntry->Key)) return 0;
  if (pEntry->bClosed || !SameDevicePath(pEntry->szDevicePath, pSearch->pszDevicePath)) return 1;
  pEntry->bClosed = 1;
  pSearch->qwKey = pEntry->Key.qwKey;
  pSearch->bFound = true;
  return 0;
}

DWORD ServeRequest(PinMgrContext* pManager, DWORD dwOperation, RegRequest* pRequest);

}  // namespace

BOOL MatchRegKey(void* pBody, ULONG_PTR pUser) {
  auto* pSearch = reinterpret_cast<RegKeySearch*>(pUser);
  auto* pEntry = static_cast<RegKeyEntry*>(pBody);
  if (IsBadPointer(pSearch) || !IsRegKeyHandle(&pEntry->Key)) return 0;
  if (pEntry->Key.qwKey != pSearch->qwKey) return 1;
  if (pSearch->pHandle != nullptr && pEntry->pHandle != pSearch->pHandle) return 1;
  pSearch->bFound = 1;
  if (pSearch->dwMode == REG_SEARCH_REMOVE) {
    pSearch->pEntry = nullptr;
    pEntry->Key.dwTag = 0;
    TaggedListRemove(pSearch->pList, pEntry);
  } else {
    pSearch->pEntry = pEntry;
  }
  return 0;
}

DWORD WINAPI RegService(void* pManagerArg, DWORD dwOperation, RegRequest* pRecord) {
  // The manager is looked up among the live contexts by its address before
  // it is read; a closed, copied or wild pointer is refused unread.
  auto* pManager = static_cast<PinMgrContext*>(pManagerArg);
  if (!IsLiveContext(pManager) || !IsManagerContext(pManager) || IsBadPointer(pRecord) ||
      LoadField<DWORD>(pRecord, offsetof(RegRequest, dwSize)) < REG_REQUEST_MIN_SIZE)
    return PIN_REG_ERR_FAILED;
  // The plug-in's record may sit at any address: the service works on an
  // aligned copy and writes back the one field it gives out.
  RegRequest request;
  LoadRecord(pRecord, &request);
  DWORD dwResult = ServeRequest(pManager, dwOperation, &request);
  if (request.pKey != LoadField<RegKeyHandle*>(pRecord, offsetof(RegRequest, pKey)))
    StoreField(pRecord, offsetof(RegRequest, pKey), request.pKey);
  return dwResult;
}

namespace {

DWORD ServeRequest(PinMgrContext* pManager, DWORD dwOperation, RegRequest* pRequest) {
  WCHAR szDevicePath[REG_KEY_DEVICE_CCH];
  if (!AttachedDevicePath(pManager, szDevicePath)) return PIN_REG_ERR_NO_DEVICE;

  RegKeyHandle* pKey = pRequest->pKey;
  KeyInfo key;
  DWORD dwResult = RouteOf(pManager, pKey, szDevicePath, &key);
  if (dwResult != 0) return dwResult;
  if (dwOperation > PIN_REG_SET_VALUE) return PIN_REG_ERR_BAD_OPERATION;
  if (!HasNeeds(dwOperation, pRequest)) return PIN_REG_ERR_FAILED;

  // A driver key whose camera cannot serve it any more: only its close
  // succeeds, and costs no request.
  if (key.bListed && !key.bServable) {
    if (dwOperation == PIN_REG_CLOSE_KEY) return DropUnservableKey(pManager, pKey, key.qwKey);
    SetLastError(ERROR_INVALID_HANDLE);
    return PIN_REG_ERR_FAILED;
  }

  CamSvcRegRequest buffer;
  if (!BuildRequest(dwOperation, pRequest, key.qwKey, &buffer)) return PIN_REG_ERR_FAILED;

  if (key.route == Route::User) {
    LONG lResult = CallUserHive(dwOperation, &buffer);
    if (lResult != ERROR_SUCCESS) {
      SetLastError(static_cast<DWORD>(lResult));
      return PIN_ERR_PLUGIN_INIT;
    }
  } else {
    // The close takes the key out of the list before the request, so that
    // no teardown closes it a second time meanwhile; a failed close puts it
    // back, and the caller's record stays a driver key that can be closed
    // again.
    if (dwOperation == PIN_REG_CLOSE_KEY) {
      std::lock_guard<std::mutex> guard(RegKeyListLock());
      RemoveEntryLocked(&pManager->RegKeyList, pKey, key.qwKey);
    }
    if (!CallDriver(szDevicePath, &buffer)) {
      if (dwOperation == PIN_REG_CLOSE_KEY) {
        DWORD dwError = GetLastError();
        std::lock_guard<std::mutex> guard(RegKeyListLock());
        auto* pEntry = static_cast<RegKeyEntry*>(
            TaggedListAdd(&pManager->RegKeyList, LIST_AT_END, sizeof(RegKeyEntry)));
        if (pEntry != nullptr) {
          pEntry->Key.dwTag = TAG_REGKEY;
          pEntry->Key.qwKey = key.qwKey;
          pEntry->pHandle = pKey;
          CopyBounded(pEntry->szDevicePath, REG_KEY_DEVICE_CCH, szDevicePath, REG_KEY_DEVICE_CCH);
        }
        SetLastError(dwError);
      }
      return PIN_REG_ERR_FAILED;
    }
  }

  switch (dwOperation) {
    case PIN_REG_CREATE_KEY:
    case PIN_REG_OPEN_KEY:
      return HandOutKey(pManager, pRequest, key.route, szDevicePath, buffer.qwKey);
    case PIN_REG_CLOSE_KEY:
      FreeKeyRecord(pKey);
      return 0;
    case PIN_REG_QUERY_VALUE:
      return HandOutText(pRequest, &buffer);
    default:
      return 0;
  }
}

}  // namespace

DWORD RenewRegKey(PinMgrContext* pManager, RegKeyHandle* pKey, const WCHAR* pszName, DWORD cbName) {
  RegKeyRoute route;
  if (!IsManagerContext(pManager) || !FindRegKeyRecord(pKey, &route)) return PIN_REG_ERR_FAILED;
  WCHAR szDevicePath[REG_KEY_DEVICE_CCH];
  if (!AttachedDevicePath(pManager, szDevicePath)) return PIN_REG_ERR_NO_DEVICE;
  ULONGLONG qwOld = 0;
  {
    std::lock_guard<std::mutex> guard(RegKeyListLock());
    qwOld = pKey->qwKey;
    RegKeyEntry* pEntry = FindEntryLocked(&pManager->RegKeyList, pKey, qwOld);
    if (pEntry == nullptr ||
        (!pEntry->bClosed && SameDevicePath(pEntry->szDevicePath, szDevicePath)))
      return 0;
  }
  CamSvcRegRequest create;
  if (!BuildRegRequest(&create, KSPROPERTY_CAMSVC_REG_CREATE_KEY, 0, pszName, cbName, nullptr, 0,
                       0) ||
      !CallDriver(szDevicePath, &create))
    return PIN_REG_ERR_FAILED;
  {
    std::lock_guard<std::mutex> guard(RegKeyListLock());
    // The holder may have closed the record meanwhile; then the new key has
    // no record to go to.
    if (RegKeyEntry* pEntry = FindEntryLocked(&pManager->RegKeyList, pKey, qwOld)) {
      pEntry->Key.qwKey = create.qwKey;
      pEntry->bClosed = 0;
      CopyBounded(pEntry->szDevicePath, REG_KEY_DEVICE_CCH, szDevicePath, REG_KEY_DEVICE_CCH);
      pKey->qwKey = create.qwKey;
      return 0;
    }
  }
  CloseNewKey(Route::Driver, szDevicePath, create.qwKey);
  return PIN_REG_ERR_FAILED;
}

BOOL CloseDeviceRegKeys(PinMgrContext* pManager) {
  if (!IsManagerContext(pManager)) return 0;
  WCHAR szDevicePath[REG_KEY_DEVICE_CCH];
  if (!AttachedDevicePath(pManager, szDevicePath)) return 1;
  BOOL bAllClosed = 1;
  DWORD dwFirstError = ERROR_SUCCESS;
  // One key at a time: the entry is marked under the lock, the request is
  // sent outside it.
  for (;;) {
    ULONGLONG qwKey = 0;
    bool bFound = false;
    {
      std::lock_guard<std::mutex> guard(RegKeyListLock());
      OpenKeySearch search = {szDevicePath, 0, false};
      TaggedListTraverse(&pManager->RegKeyList, TakeOpenKeyOf,
                         reinterpret_cast<ULONG_PTR>(&search));
      qwKey = search.qwKey;
      bFound = search.bFound;
    }
    if (!bFound) break;
    CamSvcRegRequest close;
    if (!BuildRegRequest(&close, KSPROPERTY_CAMSVC_REG_CLOSE_KEY, qwKey, nullptr, 0, nullptr, 0,
                         0) ||
        !CallDriver(szDevicePath, &close)) {
      if (bAllClosed) dwFirstError = GetLastError();
      bAllClosed = 0;
    }
  }
  if (!bAllClosed) SetLastError(dwFirstError);
  return bAllClosed;
}

void FreeRegKeyList(PinMgrContext* pManager) {
  if (!IsManagerContext(pManager)) return;
  CloseDeviceRegKeys(pManager);
  std::lock_guard<std::mutex> guard(RegKeyListLock());
  if (!TaggedListIsEmpty(&pManager->RegKeyList)) TaggedListRemove(&pManager->RegKeyList, nullptr);
}

BOOL ClosePlugInRegKeys(PinMgrContext* pManager, RegKeyHandle** ppMachineKey,
                        RegKeyHandle** ppUserKey) {
  BOOL bResult = 1;
  RegKeyRoute route;
  if (ppMachineKey != nullptr && FindRegKeyRecord(*ppMachineKey, &route)) {
    RegKeyHandle* pKey = *ppMachineKey;
    RegRequest request = {};
    request.dwSize = sizeof request;
    request.pKey = pKey;
    DWORD dwResult = IsManagerContext(pManager) ? RegService(pManager, PIN_REG_CLOSE_KEY, &request)
                                                : PIN_REG_ERR_FAILED;
    if (dwResult != 0) {
      // No camera to close it through, or the request failed: the record
      // is the plug-in's all the same and goes with it.
      if (dwResult != PIN_REG_ERR_NO_DEVICE) bResult = 0;
      DWORD dwError = GetLastError();
      if (IsManagerContext(pManager)) {
        std::lock_guard<std::mutex> guard(RegKeyListLock());
        RemoveEntryLocked(&pManager->RegKeyList, pKey, pKey->qwKey);
      }
      FreeKeyRecord(pKey);
      SetLastError(dwError);
    }
  }
  if (ppMachineKey != nullptr) *ppMachineKey = nullptr;

  if (ppUserKey != nullptr && FindRegKeyRecord(*ppUserKey, &route)) {
    RegKeyHandle* pKey = *ppUserKey;
    LONG lResult = RegCloseKey(
        reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(static_cast<DWORD>(pKey->qwKey))));
    if (lResult != ERROR_SUCCESS) {
      SetLastError(static_cast<DWORD>(lResult));
      bResult = 0;
    }
    FreeRegKeyRecord(pKey);
  }
  if (ppUserKey != nullptr) *ppUserKey = nullptr;
  return bResult;
}
