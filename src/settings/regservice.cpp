// The registry service for plug-ins: routing of each call to the user's hive
// or to the attached camera's driver, the driver keys of RegKeyList, and the
// teardown routines that close them.
//
// Every walk and change of a RegKeyList happens under g_RegKeyListLock and
// nothing else does: driver requests and registry calls run outside it, so
// a slow driver never holds up another plug-in's list walk. A caller record's
// qwKey is read under the lock too, because a new activation may renew the
// key of a record in place (RenewMachineKey).
#include "settings/regservice.h"

#include <cstring>
#include <mutex>

#include "driver/camsvc.h"
#include "model/device.h"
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

const WCHAR kUserHivePrefix[] = WTEXT("\\REGISTRY\\USER");
constexpr DWORD kUserHivePrefixCch = 14;

typedef NTSTATUS(NTAPI* PFN_NtQueryObject)(HANDLE, OBJECT_INFORMATION_CLASS, PVOID, ULONG, PULONG);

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

// Whether the first kUserHivePrefixCch characters of psz are the user hive's
// name in any letter case (the name is ASCII).
bool IsUserHivePrefix(const WCHAR* psz) {
  for (DWORD i = 0; i < kUserHivePrefixCch; ++i) {
    WCHAR c = psz[i];
    if (c >= u'a' && c <= u'z') c = static_cast<WCHAR>(c - u'a' + u'A');
    if (c != kUserHivePrefix[i]) return false;
  }
  return true;
}

// Whether an open key of this process is a key of the user's hive, by its
// object name. False with *pbKnown false when the name cannot be had.
bool IsUserHiveKey(ULONGLONG qwKey, bool* pbKnown) {
  *pbKnown = false;
  HMODULE hNtdll = LoadLibraryW(WTEXT("Ntdll.dll"));
  if (hNtdll == nullptr) return false;
  auto pfnQuery = reinterpret_cast<PFN_NtQueryObject>(
      reinterpret_cast<void*>(GetProcAddress(hNtdll, "NtQueryObject")));
  bool bUser = false;
  if (pfnQuery != nullptr) {
    HANDLE h = reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(static_cast<DWORD>(qwKey)));
    ULONG cbName = 0;
    pfnQuery(h, ObjectNameInformation, nullptr, 0, &cbName);
    void* pBuffer = cbName >= sizeof(OBJECT_NAME_INFORMATION)
                        ? HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, cbName)
                        : nullptr;
    if (pBuffer != nullptr) {
      if (pfnQuery(h, ObjectNameInformation, pBuffer, cbName, &cbName) == STATUS_SUCCESS) {
        const UNICODE_STRING& name = static_cast<OBJECT_NAME_INFORMATION*>(pBuffer)->Name;
        const DWORD cch = name.Length / sizeof(WCHAR);
        // The hive is the name's first part: "\REGISTRY\USER" alone or
        // followed by a separator. The object manager's names are matched
        // without regard to letter case, as it looks them up (Windows
        // writes "\REGISTRY\USER", Wine the hive names in mixed case).
        bUser = cch >= kUserHivePrefixCch && name.Buffer != nullptr &&
                IsUserHivePrefix(name.Buffer) &&
                (cch == kUserHivePrefixCch || name.Buffer[kUserHivePrefixCch] == u'\\');
        *pbKnown = true;
      }
      HeapFree(GetProcessHeap(), 0, pBuffer);
    }
  }
  FreeLibrary(hNtdll);
  return bUser;
}

// Step 3: the route of a call on pKey (null: the driver).
DWORD RouteOf(PinMgrContext* pManager, RegKeyHandle* pKey, const WCHAR* pszDevicePath,
              KeyInfo* pInfo) {
  *pInfo = KeyInfo{Route::Driver, 0, false, false};
  if (pKey == nullptr) return 0;
  if (!IsRegKeyHandle(pKey)) return PIN_REG_ERR_FAILED;
  {
    std::lock_guard<std::mutex> guard(RegKeyListLock());
    pInfo->qwKey = pKey->qwKey;
    if (RegKeyEntry* pEntry = FindEntryLocked(&pManager->RegKeyList, pKey, pInfo->qwKey)) {
      pInfo->bListed = true;
      pInfo->bServable = !pEntry->bClosed && SameDevicePath(pEntry->szDevicePath, pszDevicePath);
      return 0;
    }
  }
  bool bKnown = false;
  bool bUser = IsUserHiveKey(pInfo->qwKey, &bKnown);
  if (!bKnown) return PIN_REG_ERR_FAILED;
  // Every key that a driver gave out is listed; a handle of this process
  // outside the user's hive is no key of this service.
  if (!bUser) {
    SetLastError(ERROR_INVALID_HANDLE);
    return PIN_REG_ERR_FAILED;
  }
  pInfo->route = Route::User;
  return 0;
}

// Step 5: the operation's needs.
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

// Step 5: the driver request of the call, whichever route it takes. False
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

// Step 7: the registry call on a key of the user's hive.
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

// Step 8: one driver request on a fresh handle of the camera. A failure
// leaves the cause in the last error (the runtime's error of the open or
// the call, or the code that the driver protocol gives a non-zero status
// word); a success leaves the caller's last error as it was.
bool CallDriver(const WCHAR* pszDevicePath, CamSvcRegRequest* pBuffer) {
  const DWORD dwCallerError = GetLastError();
  HANDLE hDevice = nullptr;
  if (!OpenCameraDevice(pszDevicePath, &hDevice)) return false;
  BOOL bSent = SendCamSvcRequest(hDevice, pBuffer, sizeof *pBuffer);
  DWORD dwError = GetLastError();
  CloseHandle(hDevice);
  SetLastError(bSent ? dwCallerError : dwError);
  return bSent != FALSE;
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

// Frees a caller record (tag cleared first).
void FreeKeyRecord(RegKeyHandle* pKey) {
  pKey->dwTag = 0;
  HeapFree(GetProcessHeap(), 0, pKey);
}

// Step 9 for create and open: the caller's new record, and for a driver key
// its entry. Returns the service's result.
DWORD HandOutKey(PinMgrContext* pManager, RegRequest* pRequest, Route route,
                 const WCHAR* pszDevicePath, ULONGLONG qwKey) {
  auto* pNew = static_cast<RegKeyHandle*>(
      HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(RegKeyHandle)));
  if (pNew == nullptr) {
    CloseNewKey(route, pszDevicePath, qwKey);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return PIN_REG_ERR_NO_MEMORY;
  }
  pNew->dwTag = TAG_REGKEY;
  pNew->qwKey = qwKey;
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

// Step 9 for query: the text of the data field into the caller's buffer.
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

DWORD WINAPI RegService(void* pManagerArg, DWORD dwOperation, RegRequest* pRequest) {
  auto* pManager = static_cast<PinMgrContext*>(pManagerArg);
  if (!IsManagerContext(pManager) || IsBadPointer(pRequest) ||
      pRequest->dwSize < REG_REQUEST_MIN_SIZE)
    return PIN_REG_ERR_FAILED;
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

DWORD RenewRegKey(PinMgrContext* pManager, RegKeyHandle* pKey, const WCHAR* pszName, DWORD cbName) {
  if (!IsManagerContext(pManager) || !IsRegKeyHandle(pKey)) return PIN_REG_ERR_FAILED;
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
  if (ppMachineKey != nullptr && IsRegKeyHandle(*ppMachineKey)) {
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

  if (ppUserKey != nullptr && IsRegKeyHandle(*ppUserKey)) {
    RegKeyHandle* pKey = *ppUserKey;
    LONG lResult = RegCloseKey(
        reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(static_cast<DWORD>(pKey->qwKey))));
    if (lResult != ERROR_SUCCESS) {
      SetLastError(static_cast<DWORD>(lResult));
      bResult = 0;
    }
    pKey->dwTag = 0;
    if (!HeapFree(GetProcessHeap(), 0, pKey)) bResult = 0;
  }
  if (ppUserKey != nullptr) *ppUserKey = nullptr;
  return bResult;
}
