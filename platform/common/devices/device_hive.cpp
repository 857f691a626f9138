// The machine hive as a source of devices: one key per device below
// HKLM\SOFTWARE\Morvanta Tech\Devices, named by the device path with every '\'
// made '#', with the values DevicePath, FriendlyName, Driver and Parameters
// (all REG_SZ). Read through the registry calls, so that entries written or
// deleted by another process are seen.
//
// The hive file's folder is watched (posix/file_watch.h): every change of the
// hive's files, by this process or another, moves the hive's change stamp, so
// an open reads an entry again only when the stamp moved since it was read,
// and a thread of the watch's own tells the devices area after each change
// (OnHiveChanged), so that no request re-reads the hive on the thread that
// makes it. Without a watch (a folder that cannot be watched) the stamp is 0
// and every use reads the hive, as requests then do now and then.
//
// An entry counts only when its DevicePath value names it (the path maps back
// to the key's name, letter case ignored) and its Driver value is a non-empty
// text; any other key below Devices is not a device.
#include <pthread.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "common/devices/devices.h"
#include "common/registry/registry_location.h"
#include "common/text/text.h"
#include "mvfxrt/registry.h"
#include "posix/file_watch.h"

namespace mvfxrt {
namespace {

// A REG_SZ (or REG_EXPAND_SZ, unexpanded) value as text; false when missing or
// of another type.
bool ReadText(HKEY hKey, const char16_t* pszName, std::u16string* pOut) {
  // One call for the usual short text; a longer one is read again at its size.
  WCHAR szShort[260];
  DWORD dwType = 0, cb = sizeof szShort;
  LONG lError =
      RegQueryValueExW(hKey, pszName, nullptr, &dwType, reinterpret_cast<BYTE*>(szShort), &cb);
  std::vector<WCHAR> buf;
  const WCHAR* pText = szShort;
  if (lError == ERROR_MORE_DATA) {
    buf.assign(cb / sizeof(WCHAR) + 1, 0);
    lError =
        RegQueryValueExW(hKey, pszName, nullptr, &dwType, reinterpret_cast<BYTE*>(buf.data()), &cb);
    pText = buf.data();
  }
  if (lError != ERROR_SUCCESS || (dwType != REG_SZ && dwType != REG_EXPAND_SZ)) return false;
  // The stored text may lack its terminator.
  size_t cch = cb / sizeof(WCHAR);
  size_t n = 0;
  while (n < cch && pText[n] != 0) ++n;
  pOut->assign(pText, n);
  return true;
}

// Reads the entry under its key name; ERROR_FILE_NOT_FOUND when it is no
// device entry.
DWORD ReadEntry(std::u16string_view keyName, HiveDeviceEntry* pEntry) {
  std::u16string sub(kDeviceHiveKey);
  sub += u'\\';
  sub += keyName;
  HKEY hKey = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, sub.c_str(), 0, KEY_QUERY_VALUE, &hKey) != ERROR_SUCCESS)
    return ERROR_FILE_NOT_FOUND;
  HiveDeviceEntry e;
  bool bOk = ReadText(hKey, u"DevicePath", &e.path) && ReadText(hKey, u"Driver", &e.driver) &&
             !e.driver.empty() && CompareNoCase(HiveEntryName(e.path), keyName) == 0;
  if (bOk) {
    if (!ReadText(hKey, u"FriendlyName", &e.name)) e.name.clear();
    if (!ReadText(hKey, u"Parameters", &e.params)) e.params.clear();
  }
  RegCloseKey(hKey);
  if (!bOk) return ERROR_FILE_NOT_FOUND;
  *pEntry = std::move(e);
  return ERROR_SUCCESS;
}

DWORD FindHiveDevice(std::u16string_view path, HiveDeviceEntry* pEntry) {
  if (path.empty()) return ERROR_FILE_NOT_FOUND;
  std::u16string name = HiveEntryName(path);
  HiveDeviceEntry e;
  if (ReadEntry(name, &e) != ERROR_SUCCESS) return ERROR_FILE_NOT_FOUND;
  // "a\b" and "a#b" share a key name; the entry is the one its value names.
  if (CompareNoCase(e.path, path) != 0) return ERROR_FILE_NOT_FOUND;
  *pEntry = std::move(e);
  return ERROR_SUCCESS;
}

void ListHiveDevices(std::vector<HiveDeviceEntry>* pEntries) {
  HKEY hKey = nullptr;
  std::u16string root(kDeviceHiveKey);
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, root.c_str(), 0, KEY_ENUMERATE_SUB_KEYS, &hKey) !=
      ERROR_SUCCESS) {
    return;
  }
  std::vector<std::u16string> names;
  WCHAR szName[256];
  for (DWORD i = 0;; ++i) {
    DWORD cch = sizeof szName / sizeof szName[0];
    LONG lError = RegEnumKeyExW(hKey, i, szName, &cch, nullptr, nullptr, nullptr, nullptr);
    if (lError == ERROR_MORE_DATA) continue;  // longer than any key name may be
    if (lError != ERROR_SUCCESS) break;
    names.emplace_back(szName, cch);
  }
  RegCloseKey(hKey);
  for (const std::u16string& name : names) {
    HiveDeviceEntry e;
    if (ReadEntry(name, &e) == ERROR_SUCCESS) pEntries->push_back(std::move(e));
  }
}

// ------------------------------------------------------------- the watch

struct HiveWatch {
  std::mutex lock;     // Collect and re-arming; the stamp moves under it
  FileWatch watch;     // under lock
  std::string folder;  // the folder watched; under lock
  std::atomic<uint64_t> stamp{1};
  std::atomic<bool> bReported{false};  // watch.Watching(), for requests
  bool bThread = false;                // the notification thread runs; under lock

  static HiveWatch& Get() {
    // Never destroyed: its thread runs until the process ends.
    static HiveWatch* p = new HiveWatch;
    return *p;
  }
};

// Takes in the reports that have arrived; true when the hive changed. The
// caller holds w.lock.
bool CollectLocked(HiveWatch& w) {
  if (!w.watch.Collect()) return false;
  w.stamp.fetch_add(1, std::memory_order_relaxed);
  w.bReported.store(w.watch.Watching(), std::memory_order_release);
  return true;
}

// True on the notification thread. It never re-arms the watch: that reads
// the environment (the registry folder), which a host may change with setenv
// on its own threads at any time; the folder changes only by a registry reset,
// and the next open of a host thread arms the watch on the new one.
thread_local bool tl_bNotificationThread = false;

void NotificationThread() {
  HiveWatch& w = HiveWatch::Get();
  tl_bNotificationThread = true;
  for (;;) {
    w.watch.Wait(-1);
    bool bChanged;
    {
      std::lock_guard<std::mutex> guard(w.lock);
      bChanged = CollectLocked(w);
    }
    if (bChanged) OnHiveChanged();
  }
}

// A forked child has no notification thread and must not drain the
// parent's reports: its watch starts afresh at its first open.
void ForkPrepare() { HiveWatch::Get().lock.lock(); }
void ForkParent() { HiveWatch::Get().lock.unlock(); }
void ForkChild() {
  HiveWatch& w = HiveWatch::Get();
  w.watch.Forget();
  w.folder.clear();
  w.bThread = false;
  w.bReported.store(false, std::memory_order_relaxed);
  w.stamp.fetch_add(1, std::memory_order_relaxed);
  w.lock.unlock();
}

// Watches the folder of the machine hive's file as it is named now (a
// different folder after MvfxRtRegistryReset with another MVFX_REGISTRY_DIR)
// and starts the thread once. The caller holds w.lock.
void ArmLocked(HiveWatch& w) {
  std::string file;
  if (reg::FindHiveFile(reg::kMachineHive, &file) != ERROR_SUCCESS) file.clear();
  size_t slash = file.rfind('/');
  std::string folder = slash == std::string::npos ? std::string() : file.substr(0, slash);
  if (w.watch.Watching() && folder == w.folder) return;
  // Whatever happened while nothing was watched is not known: a new stamp.
  w.stamp.fetch_add(1, std::memory_order_relaxed);
  w.folder = folder;
  bool bOk = !folder.empty() && w.watch.Watch(folder, file.substr(slash + 1));
  if (bOk && !w.bThread) {
    static std::once_flag atFork;
    std::call_once(atFork, [] { pthread_atfork(ForkPrepare, ForkParent, ForkChild); });
    try {
      std::thread(NotificationThread).detach();
      w.bThread = true;
    } catch (const std::system_error&) {
      bOk = false;
    }
  }
  w.bReported.store(bOk, std::memory_order_release);
}

uint64_t HiveStampNow() {
  HiveWatch& w = HiveWatch::Get();
  std::lock_guard<std::mutex> guard(w.lock);
  if (!tl_bNotificationThread) ArmLocked(w);
  CollectLocked(w);
  if (!w.bReported.load(std::memory_order_relaxed)) return 0;
  return w.stamp.load(std::memory_order_relaxed);
}

bool HiveChangesReported() { return HiveWatch::Get().bReported.load(std::memory_order_acquire); }

// The hive's entries first, then the cameras that their drivers find
// (device_finders.cpp).
DWORD FindAnyDevice(std::u16string_view path, HiveDeviceEntry* pEntry) {
  if (FindHiveDevice(path, pEntry) == ERROR_SUCCESS) return ERROR_SUCCESS;
  return FindFoundDevice(path, pEntry);
}

void ListAnyDevices(std::vector<HiveDeviceEntry>* pEntries) {
  ListHiveDevices(pEntries);
  AppendFoundDevices(pEntries);
}

const HiveDeviceSource kHiveSource = {FindAnyDevice, ListAnyDevices, HiveStampNow,
                                      HiveChangesReported};

// Plugs the hive in when the runtime is loaded.
struct HiveSourceInstaller {
  HiveSourceInstaller() { SetHiveDeviceSource(&kHiveSource); }
} gInstaller;

}  // namespace
}  // namespace mvfxrt
