// The machine hive as a source of devices: one key per device below
// HKLM\SOFTWARE\Morvanta Tech\Devices, named by the device path with every '\'
// made '#', with the values DevicePath, FriendlyName, Driver and Parameters
// (all REG_SZ). Read through the registry calls at every use, so that entries
// written or deleted by another process are seen at once.
//
// An entry counts only when its DevicePath value names it (the path maps back
// to the key's name, letter case ignored) and its Driver value is a non-empty
// text; any other key below Devices is not a device.
#include <vector>

#include "common/devices.h"
#include "common/text.h"
#include "mvfxrt/registry.h"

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

// The hive's entries first, then the cameras that their drivers find.
DWORD FindAnyDevice(std::u16string_view path, HiveDeviceEntry* pEntry) {
  if (FindHiveDevice(path, pEntry) == ERROR_SUCCESS) return ERROR_SUCCESS;
  return FindFoundDevice(path, pEntry);
}

void ListAnyDevices(std::vector<HiveDeviceEntry>* pEntries) {
  ListHiveDevices(pEntries);
  AppendFoundDevices(pEntries);
}

const HiveDeviceSource kHiveSource = {FindAnyDevice, ListAnyDevices};

// Plugs the hive in when the runtime is loaded.
struct HiveSourceInstaller {
  HiveSourceInstaller() { SetHiveDeviceSource(&kHiveSource); }
} gInstaller;

}  // namespace
}  // namespace mvfxrt
