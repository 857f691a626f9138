// Devices served by user-mode driver modules: registrations, the one device
// per path, device handles and the device's end.
//
// A device comes from a source: a registration of the process (identified by
// a number that no later registration reuses) or a machine hive entry
// (identified by its driver module and parameter text). The device table maps
// every upper-cased path to its current device. An open whose path now
// resolves to another source than the current device's, or to none, makes that
// device gone, as an unplugged camera is: its handles stay valid, its requests
// fail with ERROR_DEVICE_REMOVED, and it is destroyed once no call runs in it
// and no handle to it is open. At process end every device left is destroyed.
//
// Locks: the table's lock guards the registrations, the map and every device's
// counters; no driver entry, module load or registry read runs under it. The
// open lock (recursive, so that a driver may open handles from its own
// notifications) serialises opens, unregistrations and last-handle
// notifications, so that a device is created once and a last-handle
// notification never overtakes a later open.
#include "common/devices/devices.h"

#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <new>
#include <unordered_map>
#include <unordered_set>

#include "common/kernel/handles.h"
#include "common/text/text.h"
#include "mvfxrt/devices.h"
#include "mvfxrt/kernel.h"

namespace mvfxrt {

namespace {

// How often a request re-reads the hive entry of its device at most, to see
// it removed between opens, while the hive's changes are not reported.
constexpr ULONGLONG kHiveCheckIntervalMs = 250;
// How long the end of the process waits for requests still running in
// drivers before it destroys their devices (a device still busy then is left
// alone rather than destroyed under a running call).
constexpr auto kEndWait = std::chrono::seconds(2);

struct Registration {
  uint64_t id = 0;
  std::u16string path, key, name, params;
  const MvfxDriverOps* pOps = nullptr;
};

class Device {
 public:
  std::u16string path;  // as registered or written in the hive entry
  std::u16string key;   // upper-cased
  const MvfxDriverOps* pOps = nullptr;
  void* pDevice = nullptr;
  HMODULE hModule = nullptr;  // loaded for a hive entry; null for a registration
  uint64_t registration = 0;  // the source: a registration, or (0) the hive entry below
  std::u16string driver, params;
  std::atomic<ULONGLONG> nextHiveCheck{0};
  std::atomic<uint64_t> hiveStamp{0};  // the hive's stamp when the entry last matched; 0: none

  // Guarded by the table's lock.
  bool gone = false;
  bool destroyed = false;
  DWORD handles = 0;
  DWORD busy = 0;  // running requests and last-handle notifications
};

using DevicePtr = std::shared_ptr<Device>;

struct DeviceTable {
  std::mutex lock;
  std::condition_variable idle;  // a device's busy count reached 0
  std::vector<Registration> registrations;
  std::unordered_map<std::u16string, DevicePtr> current;
  std::vector<DevicePtr> live;  // created, not destroyed
  uint64_t nextRegistration = 1;
  std::recursive_mutex openLock;
  std::unordered_set<std::u16string> creating;  // guarded by openLock
  std::atomic<const HiveDeviceSource*> hive{nullptr};

  static DeviceTable& Get() {
    // Never destroyed: handles may be closed while the process ends.
    static DeviceTable* p = new DeviceTable;
    return *p;
  }

  Registration* FindRegistrationLocked(const std::u16string& key) {
    for (Registration& r : registrations) {
      if (r.key == key) return &r;
    }
    return nullptr;
  }
};

// The handle object: one per CreateFileW, as Windows makes one file object per
// open; all of a path's handles share its device.
class DeviceHandle final : public KernelObject {
 public:
  explicit DeviceHandle(DevicePtr dev) : KernelObject(ObjectKind::Device), dev_(std::move(dev)) {}
  const DevicePtr& device() const { return dev_; }
  void OnLastHandleClosed() override;

 private:
  DevicePtr dev_;
};

bool OpsUsable(const MvfxDriverOps* p) {
  return p != nullptr && p->dwSize >= offsetof(MvfxDriverOps, pfnGetNodeCount) &&
         p->pfnCreateDevice != nullptr && p->pfnIoControl != nullptr &&
         p->pfnLastHandleClosed != nullptr && p->pfnDestroyDevice != nullptr;
}

// An optional entry of the table, null when the driver's table ends before it.
template <class F>
F OptionalEntry(const MvfxDriverOps* p, F MvfxDriverOps::*entry, size_t offset) {
  if (p->dwSize < offset + sizeof(F)) return nullptr;
  return p->*entry;
}

// With the table's lock held: whether the device can be destroyed now (and,
// when it can, claims that for the caller).
bool ClaimDestroyLocked(Device& d) {
  if (!d.gone || d.destroyed || d.handles != 0 || d.busy != 0) return false;
  d.destroyed = true;
  return true;
}

// With the table's lock held: the device goes away for new opens and
// requests. Returns whether the caller is to destroy it now.
bool MarkGoneLocked(DeviceTable& t, const DevicePtr& d) {
  d->gone = true;
  auto it = t.current.find(d->key);
  if (it != t.current.end() && it->second == d) t.current.erase(it);
  return ClaimDestroyLocked(*d);
}

// Destroys a claimed device outside every lock.
void DestroyClaimed(const DevicePtr& d, bool bUnload) {
  d->pOps->pfnDestroyDevice(d->pDevice);
  if (bUnload && d->hModule) FreeLibrary(d->hModule);
  DeviceTable& t = DeviceTable::Get();
  std::lock_guard<std::mutex> guard(t.lock);
  for (auto it = t.live.begin(); it != t.live.end(); ++it) {
    if (*it == d) {
      t.live.erase(it);
      break;
    }
  }
}

std::atomic<DWORD> g_nHiveReads{0};

DWORD FindInHive(const HiveDeviceSource* pHive, std::u16string_view path, HiveDeviceEntry* pEntry) {
  g_nHiveReads.fetch_add(1, std::memory_order_relaxed);
  return pHive->pfnFind(path, pEntry);
}

// The hive's change stamp now (0: changes are not reported, so the entry is
// read again). Finding the hive can fail for want of memory; the open then
// reads the entry as without a stamp, and no exception leaves CreateFileW.
uint64_t HiveStamp(const HiveDeviceSource* pHive) {
  try {
    return pHive && pHive->pfnStamp ? pHive->pfnStamp() : 0;
  } catch (const std::bad_alloc&) {
    return 0;
  }
}

// Whether the device's entry was read and matched at this stamp.
bool KnownAtStamp(const Device& d, uint64_t stamp) {
  return stamp != 0 && d.hiveStamp.load(std::memory_order_relaxed) == stamp;
}

bool Enter(const DevicePtr& d) {
  DeviceTable& t = DeviceTable::Get();
  std::lock_guard<std::mutex> guard(t.lock);
  if (d->gone) return false;
  ++d->busy;
  return true;
}

void Leave(const DevicePtr& d) {
  DeviceTable& t = DeviceTable::Get();
  bool bDestroy;
  {
    std::lock_guard<std::mutex> guard(t.lock);
    if (--d->busy == 0) t.idle.notify_all();
    bDestroy = ClaimDestroyLocked(*d);
  }
  if (bDestroy) DestroyClaimed(d, true);
}

// Whether a hive entry still describes the device made from it.
bool SameHiveSource(const Device& d, const HiveDeviceEntry& e) {
  return d.registration == 0 && CompareNoCase(d.driver, e.driver) == 0 && d.params == e.params;
}

// Re-reads the hive entry of every current device made from one (but the
// one of skipKey, whose caller resolves it itself, and those read at the
// hive's present stamp), and makes the devices whose entry is gone or
// changed gone. Under the open lock.
void ReconcileHiveDevices(DeviceTable& t, uint64_t stamp,
                          const std::u16string& skipKey = std::u16string()) {
  const HiveDeviceSource* pHive = t.hive.load(std::memory_order_acquire);
  std::vector<DevicePtr> fromHive;
  {
    std::lock_guard<std::mutex> guard(t.lock);
    for (auto& [key, d] : t.current) {
      if (d->registration == 0 && key != skipKey && !KnownAtStamp(*d, stamp)) fromHive.push_back(d);
    }
  }
  for (const DevicePtr& d : fromHive) {
    HiveDeviceEntry e;
    bool bStill = pHive && FindInHive(pHive, d->path, &e) == ERROR_SUCCESS && SameHiveSource(*d, e);
    if (bStill) {
      d->hiveStamp.store(stamp, std::memory_order_relaxed);
      continue;
    }
    bool bDestroy;
    {
      std::lock_guard<std::mutex> guard(t.lock);
      bDestroy = MarkGoneLocked(t, d);
    }
    if (bDestroy) DestroyClaimed(d, true);
  }
}

// A request on a device made from a hive entry looks at the entry now and
// then, so that a removal is seen by a process that opens nothing new; not
// while the hive's changes are reported, which OnHiveChanged serves on the
// source's own thread.
void CheckHiveEntry(const DevicePtr& d) {
  if (d->registration != 0) return;
  const HiveDeviceSource* pSource = DeviceTable::Get().hive.load(std::memory_order_acquire);
  if (pSource && pSource->pfnReported && pSource->pfnReported()) return;
  ULONGLONG now = GetTickCount64();
  ULONGLONG due = d->nextHiveCheck.load(std::memory_order_relaxed);
  if (now < due || !d->nextHiveCheck.compare_exchange_strong(due, now + kHiveCheckIntervalMs,
                                                             std::memory_order_relaxed)) {
    return;
  }
  DeviceTable& t = DeviceTable::Get();
  const HiveDeviceSource* pHive = t.hive.load(std::memory_order_acquire);
  HiveDeviceEntry e;
  if (pHive && FindInHive(pHive, d->path, &e) == ERROR_SUCCESS && SameHiveSource(*d, e)) return;
  bool bDestroy;
  {
    std::lock_guard<std::mutex> guard(t.lock);
    bDestroy = MarkGoneLocked(t, d);
  }
  if (bDestroy) DestroyClaimed(d, true);
}

// The end of the process: every device left goes away; those with no request
// running (after a bounded wait) are destroyed. Registered with atexit after
// each device's creation, so that it runs before the destructors of the
// statics of the driver modules loaded so far; later runs find nothing to do.
void EndProcessDevices() {
  DeviceTable& t = DeviceTable::Get();
  std::vector<DevicePtr> claimed;
  {
    std::unique_lock<std::mutex> lock(t.lock);
    for (const DevicePtr& d : t.live) d->gone = true;
    t.current.clear();
    auto deadline = std::chrono::steady_clock::now() + kEndWait;
    t.idle.wait_until(lock, deadline, [&t] {
      for (const DevicePtr& d : t.live) {
        if (d->busy != 0) return false;
      }
      return true;
    });
    for (const DevicePtr& d : t.live) {
      if (!d->destroyed && d->busy == 0) {
        d->destroyed = true;
        claimed.push_back(d);
      }
    }
  }
  // Modules stay loaded: the process unloads them itself after this.
  for (const DevicePtr& d : claimed) DestroyClaimed(d, false);
}

// The source a path resolves to now.
struct Source {
  bool bFound = false;
  Registration reg;       // reg.id != 0: a registration
  HiveDeviceEntry entry;  // otherwise the hive entry
};

// A path's current device made from a hive entry read at this stamp stands
// for its entry: the entry has not changed since.
DWORD Resolve(DeviceTable& t, const std::u16string& key, std::u16string_view path, uint64_t stamp,
              Source* pOut) {
  {
    std::lock_guard<std::mutex> guard(t.lock);
    if (Registration* r = t.FindRegistrationLocked(key)) {
      pOut->bFound = true;
      pOut->reg = *r;
      return ERROR_SUCCESS;
    }
    auto it = t.current.find(key);
    if (it != t.current.end() && it->second->registration == 0 && !it->second->gone &&
        KnownAtStamp(*it->second, stamp)) {
      pOut->bFound = true;
      pOut->entry.path = it->second->path;
      pOut->entry.driver = it->second->driver;
      pOut->entry.params = it->second->params;
      return ERROR_SUCCESS;
    }
  }
  const HiveDeviceSource* pHive = t.hive.load(std::memory_order_acquire);
  if (pHive && FindInHive(pHive, path, &pOut->entry) == ERROR_SUCCESS) {
    pOut->bFound = true;
    return ERROR_SUCCESS;
  }
  return ERROR_FILE_NOT_FOUND;
}

bool Matches(const Device& d, const Source& s) {
  if (s.reg.id != 0) return d.registration == s.reg.id;
  return SameHiveSource(d, s.entry);
}

// Loads the driver of a hive entry and takes its table.
DWORD LoadDriver(const std::u16string& driver, HMODULE* phModule, const MvfxDriverOps** ppOps) {
  if (driver.empty()) return ERROR_MOD_NOT_FOUND;
  HMODULE h = LoadLibraryW(driver.c_str());
  if (h == nullptr) return GetLastError();
  auto pfn = reinterpret_cast<PFN_MVFX_DRIVER_GET_OPS>(
      reinterpret_cast<uintptr_t>(GetProcAddress(h, MVFX_DRIVER_GET_OPS_NAME)));
  if (pfn == nullptr) {
    FreeLibrary(h);
    return ERROR_PROC_NOT_FOUND;
  }
  const MvfxDriverOps* pOps = pfn();
  if (!OpsUsable(pOps)) {
    FreeLibrary(h);
    return ERROR_BAD_EXE_FORMAT;
  }
  *phModule = h;
  *ppOps = pOps;
  return ERROR_SUCCESS;
}

// Creates the device of a source, its entry read at stamp. Under the open lock.
DWORD CreateFromSource(const std::u16string& key, const Source& s, uint64_t stamp,
                       DevicePtr* pOut) {
  DevicePtr d;
  try {
    d = std::make_shared<Device>();
    d->key = key;
    if (s.reg.id != 0) {
      d->path = s.reg.path;
      d->params = s.reg.params;
      d->registration = s.reg.id;
      d->pOps = s.reg.pOps;
    } else {
      d->path = s.entry.path;
      d->driver = s.entry.driver;
      d->params = s.entry.params;
    }
  } catch (const std::bad_alloc&) {
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  if (s.reg.id == 0) {
    DWORD dwError = LoadDriver(d->driver, &d->hModule, &d->pOps);
    if (dwError != ERROR_SUCCESS) return dwError;
  }
  void* pDevice = nullptr;
  DWORD dwError = d->pOps->pfnCreateDevice(d->path.c_str(), d->params.c_str(), &pDevice);
  if (dwError != ERROR_SUCCESS) {
    if (d->hModule) FreeLibrary(d->hModule);
    return dwError;
  }
  d->pDevice = pDevice;
  d->nextHiveCheck.store(GetTickCount64() + kHiveCheckIntervalMs, std::memory_order_relaxed);
  if (s.reg.id == 0) d->hiveStamp.store(stamp, std::memory_order_relaxed);
  *pOut = std::move(d);
  return ERROR_SUCCESS;
}

}  // namespace

void DeviceHandle::OnLastHandleClosed() {
  DeviceTable& t = DeviceTable::Get();
  std::lock_guard<std::recursive_mutex> open(t.openLock);
  bool bNotify = false;
  {
    std::lock_guard<std::mutex> guard(t.lock);
    if (--dev_->handles == 0 && !dev_->destroyed) {
      bNotify = true;
      ++dev_->busy;
    }
  }
  if (bNotify) {
    dev_->pOps->pfnLastHandleClosed(dev_->pDevice);
    Leave(dev_);
  }
}

void SetHiveDeviceSource(const HiveDeviceSource* pSource) {
  DeviceTable::Get().hive.store(pSource, std::memory_order_release);
}

std::u16string HiveEntryName(std::u16string_view path) {
  std::u16string name(path);
  for (char16_t& c : name) {
    if (c == u'\\') c = u'#';
  }
  return name;
}

DWORD OpenDevice(std::u16string_view path, HANDLE* phDevice) {
  DeviceTable& t = DeviceTable::Get();
  std::lock_guard<std::recursive_mutex> open(t.openLock);
  std::u16string key;
  Source s;
  DWORD dwError;
  // Taken before anything is read, so that a change while reading moves it.
  const uint64_t stamp = HiveStamp(t.hive.load(std::memory_order_acquire));
  try {
    key = ToUpper(path);
    // The path's own current device is checked against what it resolves to
    // below.
    ReconcileHiveDevices(t, stamp, key);
    dwError = Resolve(t, key, path, stamp, &s);
  } catch (const std::bad_alloc&) {
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  if (dwError != ERROR_SUCCESS) {
    // Not found: a device that the path's old entry made is gone.
    DevicePtr old;
    bool bDestroy = false;
    {
      std::lock_guard<std::mutex> guard(t.lock);
      auto it = t.current.find(key);
      if (it != t.current.end()) {
        old = it->second;
        bDestroy = MarkGoneLocked(t, old);
      }
    }
    if (bDestroy) DestroyClaimed(old, true);
    return dwError;
  }

  DevicePtr d;
  DevicePtr replaced;
  bool bDestroyReplaced = false;
  {
    std::lock_guard<std::mutex> guard(t.lock);
    auto it = t.current.find(key);
    if (it != t.current.end()) {
      if (Matches(*it->second, s)) {
        d = it->second;
        if (s.reg.id == 0) d->hiveStamp.store(stamp, std::memory_order_relaxed);
      } else {
        replaced = it->second;
        bDestroyReplaced = MarkGoneLocked(t, replaced);
      }
    }
  }
  if (bDestroyReplaced) DestroyClaimed(replaced, true);

  if (!d) {
    // A driver that opens its own path while it is being created gets no
    // second device.
    if (t.creating.count(key) != 0) return ERROR_BUSY;
    try {
      t.creating.insert(key);
    } catch (const std::bad_alloc&) {
      return ERROR_NOT_ENOUGH_MEMORY;
    }
    dwError = CreateFromSource(key, s, stamp, &d);
    t.creating.erase(key);
    if (dwError != ERROR_SUCCESS) return dwError;
    bool bStored = true;
    {
      std::lock_guard<std::mutex> guard(t.lock);
      try {
        t.live.push_back(d);
        try {
          t.current[key] = d;
        } catch (const std::bad_alloc&) {
          t.live.pop_back();
          bStored = false;
        }
      } catch (const std::bad_alloc&) {
        bStored = false;
      }
    }
    if (!bStored) {
      d->pOps->pfnDestroyDevice(d->pDevice);
      if (d->hModule) FreeLibrary(d->hModule);
      return ERROR_NOT_ENOUGH_MEMORY;
    }
    atexit(EndProcessDevices);
  }

  {
    std::lock_guard<std::mutex> guard(t.lock);
    // A request of another thread may have seen the hive entry go meanwhile.
    if (d->gone) return ERROR_FILE_NOT_FOUND;
    ++d->handles;
  }
  DeviceHandle* pHandle = new (std::nothrow) DeviceHandle(d);
  HANDLE h = pHandle ? InsertHandle(pHandle) : nullptr;
  dwError = pHandle ? GetLastError() : ERROR_NOT_ENOUGH_MEMORY;
  if (pHandle) pHandle->Release();
  if (h == nullptr) {
    // The handle never existed: take its count back without a notification.
    bool bDestroy;
    {
      std::lock_guard<std::mutex> guard(t.lock);
      --d->handles;
      bDestroy = ClaimDestroyLocked(*d);
    }
    if (bDestroy) DestroyClaimed(d, true);
    return dwError;
  }
  *phDevice = h;
  return ERROR_SUCCESS;
}

bool IsDeviceHandle(HANDLE h) {
  return static_cast<bool>(LookupHandleOf<DeviceHandle>(h, ObjectKind::Device));
}

DWORD ControlDevice(HANDLE hDevice, DWORD dwCode, void* pIn, DWORD cbIn, void* pOut, DWORD cbOut,
                    DWORD* pcbReturned) {
  *pcbReturned = 0;
  Ref<DeviceHandle> h = LookupHandleOf<DeviceHandle>(hDevice, ObjectKind::Device);
  if (!h) return ERROR_INVALID_HANDLE;
  const DevicePtr& d = h->device();
  CheckHiveEntry(d);
  if (!Enter(d)) return ERROR_DEVICE_REMOVED;
  DWORD cbReturned = 0;
  DWORD dwError = d->pOps->pfnIoControl(d->pDevice, dwCode, pIn, cbIn, pOut, cbOut, &cbReturned);
  Leave(d);
  // A success never reports more than the output holds; ERROR_MORE_DATA
  // reports the size that the data needs (a size query without a buffer).
  if (dwError == ERROR_SUCCESS) *pcbReturned = cbReturned > cbOut ? cbOut : cbReturned;
  if (dwError == ERROR_MORE_DATA) *pcbReturned = cbReturned;
  return dwError;
}

DWORD DeviceNodeCount(HANDLE hDevice) {
  Ref<DeviceHandle> h = LookupHandleOf<DeviceHandle>(hDevice, ObjectKind::Device);
  if (!h) return 0;
  const DevicePtr& d = h->device();
  // The table is read only inside the device: a removed device's module may
  // be unloaded.
  if (!Enter(d)) return 0;
  auto pfn = OptionalEntry(d->pOps, &MvfxDriverOps::pfnGetNodeCount,
                           offsetof(MvfxDriverOps, pfnGetNodeCount));
  DWORD n = pfn ? pfn(d->pDevice) : 0;
  Leave(d);
  return n;
}

bool DeviceNodeType(HANDLE hDevice, DWORD dwNode, GUID* pType) {
  Ref<DeviceHandle> h = LookupHandleOf<DeviceHandle>(hDevice, ObjectKind::Device);
  if (!h) return false;
  const DevicePtr& d = h->device();
  if (!Enter(d)) return false;
  auto pfn = OptionalEntry(d->pOps, &MvfxDriverOps::pfnGetNodeType,
                           offsetof(MvfxDriverOps, pfnGetNodeType));
  bool bOk = pfn && pfn(d->pDevice, dwNode, pType) != FALSE;
  Leave(d);
  return bOk;
}

DWORD RegisterDevice(std::u16string_view path, std::u16string_view name, const MvfxDriverOps* pOps,
                     std::u16string_view params) {
  if (path.empty() || !OpsUsable(pOps)) return ERROR_INVALID_PARAMETER;
  DeviceTable& t = DeviceTable::Get();
  try {
    Registration r;
    r.path = std::u16string(path);
    r.key = ToUpper(path);
    r.name = std::u16string(name);
    r.params = std::u16string(params);
    r.pOps = pOps;
    std::lock_guard<std::mutex> guard(t.lock);
    if (t.FindRegistrationLocked(r.key)) return ERROR_ALREADY_EXISTS;
    r.id = t.nextRegistration++;
    t.registrations.push_back(std::move(r));
  } catch (const std::bad_alloc&) {
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  return ERROR_SUCCESS;
}

DWORD UnregisterDevice(std::u16string_view path) {
  DeviceTable& t = DeviceTable::Get();
  std::lock_guard<std::recursive_mutex> open(t.openLock);
  DevicePtr d;
  bool bDestroy = false;
  {
    std::u16string key;
    try {
      key = ToUpper(path);
    } catch (const std::bad_alloc&) {
      return ERROR_NOT_ENOUGH_MEMORY;
    }
    std::lock_guard<std::mutex> guard(t.lock);
    Registration* r = t.FindRegistrationLocked(key);
    if (r == nullptr) return ERROR_FILE_NOT_FOUND;
    uint64_t id = r->id;
    t.registrations.erase(t.registrations.begin() + (r - t.registrations.data()));
    auto it = t.current.find(key);
    if (it != t.current.end() && it->second->registration == id) {
      d = it->second;
      bDestroy = MarkGoneLocked(t, d);
    }
  }
  if (bDestroy) DestroyClaimed(d, true);
  return ERROR_SUCCESS;
}

DWORD EnumDevice(DWORD dwIndex, std::u16string* pPath, std::u16string* pName) {
  DeviceTable& t = DeviceTable::Get();
  try {
    std::lock_guard<std::recursive_mutex> open(t.openLock);
    ReconcileHiveDevices(t, HiveStamp(t.hive.load(std::memory_order_acquire)));
    std::unordered_set<std::u16string> registered;
    {
      std::lock_guard<std::mutex> guard(t.lock);
      if (dwIndex < t.registrations.size()) {
        *pPath = t.registrations[dwIndex].path;
        *pName = t.registrations[dwIndex].name;
        return ERROR_SUCCESS;
      }
      dwIndex -= static_cast<DWORD>(t.registrations.size());
      for (const Registration& r : t.registrations) registered.insert(r.key);
    }
    const HiveDeviceSource* pHive = t.hive.load(std::memory_order_acquire);
    if (pHive == nullptr) return ERROR_NO_MORE_ITEMS;
    std::vector<HiveDeviceEntry> entries;
    g_nHiveReads.fetch_add(1, std::memory_order_relaxed);
    pHive->pfnList(&entries);
    for (HiveDeviceEntry& e : entries) {
      if (registered.count(ToUpper(e.path)) != 0) continue;
      if (dwIndex-- == 0) {
        *pPath = std::move(e.path);
        *pName = std::move(e.name);
        return ERROR_SUCCESS;
      }
    }
  } catch (const std::bad_alloc&) {
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  return ERROR_NO_MORE_ITEMS;
}

void OnHiveChanged() {
  DeviceTable& t = DeviceTable::Get();
  try {
    std::lock_guard<std::recursive_mutex> open(t.openLock);
    ReconcileHiveDevices(t, HiveStamp(t.hive.load(std::memory_order_acquire)));
  } catch (const std::bad_alloc&) {
    // The next open or enumeration looks again.
  }
}

DWORD HiveReadCount() { return g_nHiveReads.load(std::memory_order_relaxed); }

DWORD LiveDeviceCount() {
  DeviceTable& t = DeviceTable::Get();
  std::lock_guard<std::mutex> guard(t.lock);
  return static_cast<DWORD>(t.live.size());
}

}  // namespace mvfxrt
