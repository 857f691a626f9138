// The device seam on Windows: CreateFileW, DeviceIoControl and CloseHandle as
// the core calls them (mvfxrt/win32_system.h maps the names here). A path that
// the process registered (MvfxRtRegisterDevice) or that the machine hive lists
// under HKLM\SOFTWARE\Morvanta Tech\Devices is served by its user-mode driver
// module; every other path, and every handle that is not a device's, goes to
// the system unchanged.
//
// One device per path and process, created at the first open and shared by
// every handle of the path. A device whose source goes away (unregistered, or
// its hive entry deleted or changed) is gone as an unplugged camera is: its
// handles stay valid, its requests fail with ERROR_DEVICE_REMOVED, and it is
// destroyed once no request runs in it and no handle to it is open. A device
// handle is an unnamed event of the process, so its value is one the system
// gave out and can never be confused with another handle.
//
// Locks: the table's lock guards the registrations, the maps and every
// device's counters; no driver entry, module load or registry read runs under
// it. The open lock (recursive: a driver may open handles from its own calls)
// serialises opens, unregistrations and last-handle notifications.
#define MVFXRT_SYSTEM_CALLS 1
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "win32/devices.h"

#include "mvfxrt/drvmodule.h"
#include "mvfxrt/win32.h"

namespace {

constexpr WCHAR kDevicesKey[] = L"SOFTWARE\\Morvanta Tech\\Devices";
// How often a request re-reads its device's hive entry at most.
constexpr ULONGLONG kHiveCheckIntervalMs = 250;

std::wstring Upper(std::wstring s) {
  if (!s.empty()) CharUpperBuffW(s.data(), static_cast<DWORD>(s.size()));
  return s;
}

std::wstring View(const WCHAR* p) { return p ? std::wstring(p) : std::wstring(); }

bool OpsComplete(const MvfxDriverOps* p) {
  return p != nullptr && p->dwSize >= offsetof(MvfxDriverOps, pfnGetNodeCount) &&
         p->pfnCreateDevice != nullptr && p->pfnIoControl != nullptr &&
         p->pfnLastHandleClosed != nullptr && p->pfnDestroyDevice != nullptr;
}

struct HiveEntry {
  std::wstring path, name, driver, params;
};

bool ReadText(HKEY hKey, const WCHAR* pszName, std::wstring* pOut) {
  DWORD dwType = 0, cb = 0;
  LONG l = RegQueryValueExW(hKey, pszName, nullptr, &dwType, nullptr, &cb);
  if (l != ERROR_SUCCESS || (dwType != REG_SZ && dwType != REG_EXPAND_SZ)) return false;
  std::vector<WCHAR> buf(cb / sizeof(WCHAR) + 1, 0);
  l = RegQueryValueExW(hKey, pszName, nullptr, &dwType, reinterpret_cast<BYTE*>(buf.data()), &cb);
  if (l != ERROR_SUCCESS) return false;
  size_t n = 0, cch = cb / sizeof(WCHAR);
  while (n < cch && buf[n] != 0) ++n;
  pOut->assign(buf.data(), n);
  return true;
}

std::wstring EntryName(const std::wstring& path) {
  std::wstring s = path;
  for (WCHAR& c : s)
    if (c == L'\\') c = L'#';
  return s;
}

// Reads the entry of one key below Devices; false unless it is a device entry
// (its DevicePath maps back to the key's name and it names a driver).
bool ReadEntry(HKEY hDevices, const std::wstring& keyName, HiveEntry* pEntry) {
  HKEY hKey = nullptr;
  if (RegOpenKeyExW(hDevices, keyName.c_str(), 0, KEY_READ, &hKey) != ERROR_SUCCESS) return false;
  HiveEntry e;
  bool bOk = ReadText(hKey, L"DevicePath", &e.path) && ReadText(hKey, L"Driver", &e.driver) &&
             !e.driver.empty() && Upper(EntryName(e.path)) == Upper(keyName);
  if (bOk) {
    ReadText(hKey, L"FriendlyName", &e.name);
    ReadText(hKey, L"Parameters", &e.params);
    *pEntry = std::move(e);
  }
  RegCloseKey(hKey);
  return bOk;
}

bool FindHiveEntry(const std::wstring& path, HiveEntry* pEntry) {
  if (path.empty()) return false;
  HKEY hDevices = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kDevicesKey, 0, KEY_READ, &hDevices) != ERROR_SUCCESS)
    return false;
  bool bFound = ReadEntry(hDevices, EntryName(path), pEntry);
  RegCloseKey(hDevices);
  return bFound;
}

void ListHiveEntries(std::vector<HiveEntry>* pEntries) {
  HKEY hDevices = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kDevicesKey, 0, KEY_READ, &hDevices) != ERROR_SUCCESS)
    return;
  std::vector<std::wstring> names;
  WCHAR szName[256];
  for (DWORD i = 0;; ++i) {
    DWORD cch = 256;
    if (RegEnumKeyExW(hDevices, i, szName, &cch, nullptr, nullptr, nullptr, nullptr) !=
        ERROR_SUCCESS)
      break;
    names.emplace_back(szName, cch);
  }
  for (const std::wstring& n : names) {
    HiveEntry e;
    if (ReadEntry(hDevices, n, &e)) pEntries->push_back(std::move(e));
  }
  RegCloseKey(hDevices);
}

struct Registration {
  uint64_t id = 0;
  std::wstring path, key, name, params;
  const MvfxDriverOps* pOps = nullptr;
};

struct Device {
  std::wstring path, key;
  const MvfxDriverOps* pOps = nullptr;
  void* pDevice = nullptr;
  HMODULE hModule = nullptr;  // loaded for a hive entry
  uint64_t registration = 0;  // 0: made from the hive entry below
  std::wstring driver, params;
  ULONGLONG nextHiveCheck = 0;
  // Guarded by the table's lock.
  bool gone = false, destroyed = false;
  DWORD handles = 0, busy = 0;
};
using DevicePtr = std::shared_ptr<Device>;

struct Table {
  std::mutex lock;
  std::recursive_mutex openLock;
  std::vector<Registration> registrations;
  uint64_t nextId = 1;
  std::unordered_map<std::wstring, DevicePtr> current;  // by upper-cased path
  std::unordered_map<HANDLE, DevicePtr> handles;
  DWORD live = 0;

  static Table& Get() {
    // Never destroyed: handles may be closed while the process ends.
    static Table* p = new Table;
    return *p;
  }
};

// Destroys a gone device once nothing runs in it and nothing holds it; the
// caller holds the table's lock and calls the returned device's entry after
// dropping it.
bool TakeForDestroy(Device& d) {
  if (!d.gone || d.destroyed || d.handles != 0 || d.busy != 0) return false;
  d.destroyed = true;
  return true;
}

void Destroy(Table& t, const DevicePtr& d) {
  d->pOps->pfnDestroyDevice(d->pDevice);
  if (d->hModule) FreeLibrary(d->hModule);
  std::lock_guard<std::mutex> g(t.lock);
  --t.live;
}

// Marks a device gone (the caller holds the lock); true when it must be
// destroyed now.
bool MarkGone(Table& t, const DevicePtr& d) {
  d->gone = true;
  auto it = t.current.find(d->key);
  if (it != t.current.end() && it->second == d) t.current.erase(it);
  return TakeForDestroy(*d);
}

DevicePtr FindHandle(Table& t, HANDLE h) {
  std::lock_guard<std::mutex> g(t.lock);
  auto it = t.handles.find(h);
  return it == t.handles.end() ? nullptr : it->second;
}

// The source of a path now: a registration, or a hive entry.
struct Source {
  const Registration* pReg = nullptr;
  Registration reg;
  HiveEntry entry;
  bool bHive = false;
};

bool SameSource(const Device& d, const Source& s) {
  if (s.pReg) return d.registration == s.reg.id;
  return d.registration == 0 && Upper(d.driver) == Upper(s.entry.driver) &&
         d.params == s.entry.params;
}

DWORD LoadDriver(const std::wstring& driver, HMODULE* phModule, const MvfxDriverOps** ppOps) {
  HMODULE h = LoadLibraryW(driver.c_str());
  if (h == nullptr) return ERROR_MOD_NOT_FOUND;
  using GetOps = const MvfxDriverOps*(WINAPI*)(void);
  auto pfn = reinterpret_cast<GetOps>(
      reinterpret_cast<uintptr_t>(GetProcAddress(h, MVFX_DRIVER_GET_OPS_NAME)));
  if (pfn == nullptr) {
    FreeLibrary(h);
    return ERROR_PROC_NOT_FOUND;
  }
  const MvfxDriverOps* pOps = pfn();
  if (!OpsComplete(pOps)) {
    FreeLibrary(h);
    return ERROR_BAD_EXE_FORMAT;
  }
  *phModule = h;
  *ppOps = pOps;
  return ERROR_SUCCESS;
}

// Opens a runtime device: ERROR_SUCCESS with *ph, ERROR_FILE_NOT_FOUND when
// no registration and no hive entry names the path, or the driver's error.
DWORD OpenDevice(const std::wstring& path, HANDLE* ph) {
  Table& t = Table::Get();
  std::lock_guard<std::recursive_mutex> open(t.openLock);
  std::wstring key = Upper(path);
  Source s;
  {
    std::lock_guard<std::mutex> g(t.lock);
    for (const Registration& r : t.registrations)
      if (r.key == key) {
        s.reg = r;
        s.pReg = &s.reg;
        break;
      }
  }
  if (!s.pReg) s.bHive = FindHiveEntry(path, &s.entry);
  DevicePtr d, stale;
  bool bDestroyStale = false;
  {
    std::lock_guard<std::mutex> g(t.lock);
    auto it = t.current.find(key);
    if (it != t.current.end()) {
      if ((s.pReg || s.bHive) && SameSource(*it->second, s)) {
        d = it->second;
      } else {
        stale = it->second;
        bDestroyStale = MarkGone(t, stale);
      }
    }
  }
  if (bDestroyStale) Destroy(t, stale);
  if (!d) {
    if (!s.pReg && !s.bHive) return ERROR_FILE_NOT_FOUND;
    d = std::make_shared<Device>();
    d->key = key;
    if (s.pReg) {
      d->path = s.reg.path;
      d->pOps = s.reg.pOps;
      d->registration = s.reg.id;
      d->params = s.reg.params;
    } else {
      d->path = s.entry.path;
      d->driver = s.entry.driver;
      d->params = s.entry.params;
      DWORD dwError = LoadDriver(d->driver, &d->hModule, &d->pOps);
      if (dwError != ERROR_SUCCESS) return dwError;
    }
    DWORD dwError = d->pOps->pfnCreateDevice(d->path.c_str(), d->params.c_str(), &d->pDevice);
    if (dwError != ERROR_SUCCESS) {
      if (d->hModule) FreeLibrary(d->hModule);
      return dwError;
    }
    d->nextHiveCheck = GetTickCount64() + kHiveCheckIntervalMs;
    std::lock_guard<std::mutex> g(t.lock);
    t.current[key] = d;
    ++t.live;
  }
  HANDLE h = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (h == nullptr) return GetLastError();
  std::lock_guard<std::mutex> g(t.lock);
  ++d->handles;
  t.handles[h] = d;
  *ph = h;
  return ERROR_SUCCESS;
}

// A request on a device made from a hive entry sees the entry gone.
void CheckHiveEntry(Table& t, const DevicePtr& d) {
  if (d->registration != 0) return;
  ULONGLONG now = GetTickCount64();
  {
    std::lock_guard<std::mutex> g(t.lock);
    if (d->gone || now < d->nextHiveCheck) return;
    d->nextHiveCheck = now + kHiveCheckIntervalMs;
  }
  HiveEntry e;
  Source s;
  s.bHive = FindHiveEntry(d->path, &s.entry);
  if (s.bHive && SameSource(*d, s)) return;
  std::lock_guard<std::mutex> g(t.lock);
  MarkGone(t, d);  // the caller is busy in it: never destroyed here
}

DWORD ControlDevice(Table& t, const DevicePtr& d, DWORD dwCode, void* pIn, DWORD cbIn, void* pOut,
                    DWORD cbOut, DWORD* pcbReturned) {
  CheckHiveEntry(t, d);
  {
    std::lock_guard<std::mutex> g(t.lock);
    if (d->gone) return ERROR_DEVICE_REMOVED;
    ++d->busy;
  }
  DWORD cb = 0;
  DWORD dwError = d->pOps->pfnIoControl(d->pDevice, dwCode, pIn, cbIn, pOut, cbOut, &cb);
  if (dwError == ERROR_SUCCESS || dwError == ERROR_MORE_DATA)
    *pcbReturned = dwError == ERROR_SUCCESS && cb > cbOut ? cbOut : cb;
  bool bDestroy;
  {
    std::lock_guard<std::mutex> g(t.lock);
    --d->busy;
    bDestroy = TakeForDestroy(*d);
  }
  if (bDestroy) Destroy(t, d);
  return dwError;
}

}  // namespace

/* MvfxRtCreateFileW: see mvfxrt/win32_system.h. */
HANDLE WINAPI MvfxRtCreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                                LPSECURITY_ATTRIBUTES lpSecurityAttributes,
                                DWORD dwCreationDisposition, DWORD dwFlagsAndAttributes,
                                HANDLE hTemplateFile) {
  if (lpFileName != nullptr && lpFileName[0] != 0 && dwCreationDisposition == OPEN_EXISTING) {
    HANDLE h = nullptr;
    DWORD dwError = OpenDevice(lpFileName, &h);
    if (dwError == ERROR_SUCCESS) {
      SetLastError(ERROR_SUCCESS);
      return h;
    }
    if (dwError != ERROR_FILE_NOT_FOUND) {
      SetLastError(dwError);
      return INVALID_HANDLE_VALUE;
    }
  }
  return CreateFileW(lpFileName, dwDesiredAccess, dwShareMode, lpSecurityAttributes,
                     dwCreationDisposition, dwFlagsAndAttributes, hTemplateFile);
}

/* MvfxRtDeviceIoControl: see mvfxrt/win32_system.h. */
BOOL WINAPI MvfxRtDeviceIoControl(HANDLE hDevice, DWORD dwIoControlCode, LPVOID lpInBuffer,
                                  DWORD nInBufferSize, LPVOID lpOutBuffer, DWORD nOutBufferSize,
                                  LPDWORD lpBytesReturned, LPOVERLAPPED lpOverlapped) {
  Table& t = Table::Get();
  DevicePtr d = FindHandle(t, hDevice);
  if (!d)
    return DeviceIoControl(hDevice, dwIoControlCode, lpInBuffer, nInBufferSize, lpOutBuffer,
                           nOutBufferSize, lpBytesReturned, lpOverlapped);
  DWORD cbReturned = 0, dwError;
  if ((lpInBuffer == nullptr && nInBufferSize != 0) ||
      (lpOutBuffer == nullptr && nOutBufferSize != 0)) {
    dwError = ERROR_NOACCESS;
  } else {
    dwError = ControlDevice(t, d, dwIoControlCode, lpInBuffer, nInBufferSize, lpOutBuffer,
                            nOutBufferSize, &cbReturned);
  }
  if (lpBytesReturned) *lpBytesReturned = cbReturned;
  if (lpOverlapped) {
    lpOverlapped->Internal = dwError;
    lpOverlapped->InternalHigh = cbReturned;
    if (lpOverlapped->hEvent) SetEvent(lpOverlapped->hEvent);
  }
  if (dwError != ERROR_SUCCESS) {
    SetLastError(dwError);
    return FALSE;
  }
  return TRUE;
}

/* MvfxRtCloseHandle: see mvfxrt/win32_system.h. */
BOOL WINAPI MvfxRtCloseHandle(HANDLE hObject) {
  Table& t = Table::Get();
  DevicePtr d;
  {
    std::lock_guard<std::mutex> g(t.lock);
    auto it = t.handles.find(hObject);
    if (it != t.handles.end()) {
      d = it->second;
      t.handles.erase(it);
    }
  }
  if (!d) return CloseHandle(hObject);
  CloseHandle(hObject);
  std::lock_guard<std::recursive_mutex> open(t.openLock);
  bool bNotify = false, bDestroy = false;
  {
    std::lock_guard<std::mutex> g(t.lock);
    if (--d->handles == 0 && !d->destroyed) {
      bNotify = true;
      ++d->busy;
    }
  }
  if (bNotify) {
    d->pOps->pfnLastHandleClosed(d->pDevice);
    std::lock_guard<std::mutex> g(t.lock);
    --d->busy;
    bDestroy = TakeForDestroy(*d);
  }
  if (bDestroy) Destroy(t, d);
  return TRUE;
}

/* MvfxRtRegisterDevice: see mvfxrt/win32_system.h. */
BOOL WINAPI MvfxRtRegisterDevice(const WCHAR* pszDevicePath, const WCHAR* pszFriendlyName,
                                 const MvfxDriverOps* pOps, const WCHAR* pszParameters) {
  if (pszDevicePath == nullptr || pszDevicePath[0] == 0 || !OpsComplete(pOps)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Table& t = Table::Get();
  Registration r;
  r.path = pszDevicePath;
  r.key = Upper(r.path);
  r.name = View(pszFriendlyName);
  r.params = View(pszParameters);
  r.pOps = pOps;
  std::lock_guard<std::mutex> g(t.lock);
  for (const Registration& o : t.registrations)
    if (o.key == r.key) {
      SetLastError(ERROR_ALREADY_EXISTS);
      return FALSE;
    }
  r.id = t.nextId++;
  t.registrations.push_back(std::move(r));
  return TRUE;
}

/* MvfxRtUnregisterDevice: see mvfxrt/win32_system.h. */
BOOL WINAPI MvfxRtUnregisterDevice(const WCHAR* pszDevicePath) {
  if (pszDevicePath == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Table& t = Table::Get();
  std::lock_guard<std::recursive_mutex> open(t.openLock);
  std::wstring key = Upper(pszDevicePath);
  DevicePtr d;
  bool bDestroy = false;
  {
    std::lock_guard<std::mutex> g(t.lock);
    auto it = t.registrations.begin();
    while (it != t.registrations.end() && it->key != key) ++it;
    if (it == t.registrations.end()) {
      SetLastError(ERROR_FILE_NOT_FOUND);
      return FALSE;
    }
    uint64_t id = it->id;
    t.registrations.erase(it);
    auto c = t.current.find(key);
    if (c != t.current.end() && c->second->registration == id) {
      d = c->second;
      bDestroy = MarkGone(t, d);
    }
  }
  if (bDestroy) Destroy(t, d);
  return TRUE;
}

void MvfxRtWinListDevices(std::vector<std::pair<std::wstring, std::wstring>>* pDevices) {
  Table& t = Table::Get();
  std::vector<std::wstring> keys;
  {
    std::lock_guard<std::mutex> g(t.lock);
    for (const Registration& r : t.registrations) {
      pDevices->emplace_back(r.path, r.name);
      keys.push_back(r.key);
    }
  }
  std::vector<HiveEntry> entries;
  ListHiveEntries(&entries);
  for (const HiveEntry& e : entries) {
    std::wstring key = Upper(e.path);
    bool bRegistered = false;
    for (const std::wstring& k : keys) bRegistered = bRegistered || k == key;
    if (!bRegistered) pDevices->emplace_back(e.path, e.name);
  }
}

/* MvfxRtEnumDevices: see mvfxrt/win32_system.h. */
BOOL WINAPI MvfxRtEnumDevices(DWORD dwIndex, WCHAR* pszPath, DWORD cchPath, WCHAR* pszFriendlyName,
                              DWORD cchName) {
  std::vector<std::pair<std::wstring, std::wstring>> all;
  MvfxRtWinListDevices(&all);
  if (dwIndex >= all.size()) {
    SetLastError(ERROR_NO_MORE_ITEMS);
    return FALSE;
  }
  const std::wstring& path = all[dwIndex].first;
  const std::wstring& name = all[dwIndex].second;
  bool bFits = (pszPath != nullptr || cchPath == 0) &&
               (pszFriendlyName != nullptr || cchName == 0) &&
               (pszPath == nullptr || path.size() < cchPath) &&
               (pszFriendlyName == nullptr || name.size() < cchName);
  if (!bFits) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  if (pszPath) path.copy(pszPath, path.size()), pszPath[path.size()] = 0;
  if (pszFriendlyName) name.copy(pszFriendlyName, name.size()), pszFriendlyName[name.size()] = 0;
  return TRUE;
}

/* MvfxRtLiveDevices: see mvfxrt/win32_system.h. */
DWORD WINAPI MvfxRtLiveDevices(void) {
  Table& t = Table::Get();
  std::lock_guard<std::mutex> g(t.lock);
  return t.live;
}

// The calls of the capture-device lookup (win32/devices.h).
DWORD MvfxRtWinOpenDevice(const std::wstring& path, HANDLE* phDevice) {
  if (path.empty()) return ERROR_FILE_NOT_FOUND;
  return OpenDevice(path, phDevice);
}

DWORD MvfxRtWinControlDevice(HANDLE hDevice, DWORD dwCode, void* pIn, DWORD cbIn, void* pOut,
                             DWORD cbOut, DWORD* pcbReturned) {
  Table& t = Table::Get();
  DevicePtr d = FindHandle(t, hDevice);
  if (!d) return ERROR_INVALID_HANDLE;
  *pcbReturned = 0;
  return ControlDevice(t, d, dwCode, pIn, cbIn, pOut, cbOut, pcbReturned);
}

DWORD MvfxRtWinDeviceNodeCount(HANDLE hDevice) {
  Table& t = Table::Get();
  DevicePtr d = FindHandle(t, hDevice);
  if (!d || d->pOps->dwSize < offsetof(MvfxDriverOps, pfnGetNodeType) + sizeof(void*) ||
      d->pOps->pfnGetNodeCount == nullptr)
    return 0;
  {
    std::lock_guard<std::mutex> g(t.lock);
    if (d->gone) return 0;
    ++d->busy;
  }
  DWORD n = d->pOps->pfnGetNodeCount(d->pDevice);
  bool bDestroy;
  {
    std::lock_guard<std::mutex> g(t.lock);
    --d->busy;
    bDestroy = TakeForDestroy(*d);
  }
  if (bDestroy) Destroy(t, d);
  return n;
}

bool MvfxRtWinDeviceNodeType(HANDLE hDevice, DWORD dwNode, GUID* pType) {
  Table& t = Table::Get();
  DevicePtr d = FindHandle(t, hDevice);
  if (!d || d->pOps->dwSize < offsetof(MvfxDriverOps, pfnGetNodeType) + sizeof(void*) ||
      d->pOps->pfnGetNodeType == nullptr)
    return false;
  {
    std::lock_guard<std::mutex> g(t.lock);
    if (d->gone) return false;
    ++d->busy;
  }
  bool bOk = d->pOps->pfnGetNodeType(d->pDevice, dwNode, pType) != FALSE;
  bool bDestroy;
  {
    std::lock_guard<std::mutex> g(t.lock);
    --d->busy;
    bDestroy = TakeForDestroy(*d);
  }
  if (bDestroy) Destroy(t, d);
  return bOk;
}
