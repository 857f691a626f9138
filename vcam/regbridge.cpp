// The virtual camera's registry requests.
#include "regbridge.h"

#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <string>

#include "mvfx/vcam.h"
#include "mvfxrt/win32.h"
#include "params.h"

namespace mvfx::vcam {
namespace {

using Path = std::vector<WString>;

WCHAR Lower(WCHAR c) { return c >= WCHAR('A') && c <= WCHAR('Z') ? static_cast<WCHAR>(c + 32) : c; }

bool SameName(const WString& a, const WCHAR* b) {
  size_t n = std::char_traits<WCHAR>::length(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

// Splits a name at backslashes; false for an empty component.
bool Split(const WString& name, Path* pPath) {
  size_t pos = 0;
  while (pos <= name.size()) {
    size_t end = name.find(WCHAR('\\'), pos);
    if (end == WString::npos) end = name.size();
    if (end == pos) return false;
    pPath->push_back(name.substr(pos, end - pos));
    pos = end + 1;
  }
  return true;
}

// A name field: terminated within its 256 characters.
bool NameOf(const WCHAR* psz, WString* pName) {
  for (size_t i = 0; i < 256; ++i) {
    if (psz[i] == 0) {
      pName->assign(psz, i);
      return true;
    }
  }
  return false;
}

WString SubPath(const Path& path) {
  // Below "\Registry\Machine": the path under HKEY_LOCAL_MACHINE.
  WString s;
  for (size_t i = 2; i < path.size(); ++i) {
    if (!s.empty()) s += WCHAR('\\');
    s += path[i];
  }
  return s;
}

struct KeyEntry {
  HKEY hKey;
  Path path;
};

struct KeyTable {
  std::mutex mutex;
  std::map<ULONGLONG, KeyEntry> keys;
  ULONGLONG next = 0x4D56000000000001ull;  // the high word is in use too
};

KeyTable& Keys() {
  // Built once in the module's own storage and never destroyed: the runtime
  // may still call in while the process ends. Once empty it holds nothing on
  // the heap, so an unloaded module leaves no allocation behind.
  alignas(KeyTable) static unsigned char storage[sizeof(KeyTable)];
  static KeyTable* table = new (storage) KeyTable;
  return *table;
}

// The path a create or open names: absolute with qwKey 0, else below the key.
DWORD ResolvePath(const CamSvcRegRequest& r, Path* pPath) {
  WString name;
  if (!NameOf(r.szName, &name)) return MVVCAM_STATUS_BAD_REQUEST;
  if (r.qwKey == 0) {
    if (name.empty() || name[0] != WCHAR('\\')) return MVVCAM_STATUS_ACCESS_DENIED;
    if (!Split(name.substr(1), pPath)) return MVVCAM_STATUS_ACCESS_DENIED;
  } else {
    KeyTable& t = Keys();
    std::lock_guard<std::mutex> lock(t.mutex);
    auto it = t.keys.find(r.qwKey);
    if (it == t.keys.end()) return MVVCAM_STATUS_BAD_KEY;
    *pPath = it->second.path;
    if (!name.empty()) {
      if (name[0] == WCHAR('\\')) return MVVCAM_STATUS_ACCESS_DENIED;
      if (!Split(name, pPath)) return MVVCAM_STATUS_ACCESS_DENIED;
    }
  }
  return IsSettingsPath(*pPath) ? 0 : MVVCAM_STATUS_ACCESS_DENIED;
}

DWORD CreateOrOpen(bool bCreate, CamSvcRegRequest* r) {
  Path path;
  if (DWORD dw = ResolvePath(*r, &path)) return dw;
  HKEY hKey = nullptr;
  WString sub = SubPath(path);
  LONG l = bCreate
               ? RegCreateKeyExW(HKEY_LOCAL_MACHINE, sub.c_str(), 0, nullptr,
                                 REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &hKey, nullptr)
               : RegOpenKeyExW(HKEY_LOCAL_MACHINE, sub.c_str(), 0, KEY_ALL_ACCESS, &hKey);
  if (l != ERROR_SUCCESS) return MVVCAM_STATUS_REGISTRY_ERROR;
  KeyTable& t = Keys();
  std::lock_guard<std::mutex> lock(t.mutex);
  ULONGLONG qw = t.next++;
  t.keys[qw] = KeyEntry{hKey, std::move(path)};
  r->qwKey = qw;
  return 0;
}

DWORD QueryValue(CamSvcRegRequest* r) {
  WString name;
  if (!NameOf(r->szName, &name)) return MVVCAM_STATUS_BAD_REQUEST;
  KeyTable& t = Keys();
  std::lock_guard<std::mutex> lock(t.mutex);  // the key stays open while it is read
  auto it = t.keys.find(r->qwKey);
  if (it == t.keys.end()) return MVVCAM_STATUS_BAD_KEY;
  BYTE data[512] = {};
  DWORD cb = sizeof data, dwType = 0;
  if (RegQueryValueExW(it->second.hKey, name.c_str(), nullptr, &dwType, data, &cb) != ERROR_SUCCESS)
    return MVVCAM_STATUS_REGISTRY_ERROR;
  WString text;
  if (dwType == REG_SZ || dwType == REG_EXPAND_SZ) {
    text.assign(reinterpret_cast<const WCHAR*>(data), cb / 2);
    size_t nul = text.find(WCHAR('\0'));
    if (nul != WString::npos) text.resize(nul);
  } else if (dwType == REG_DWORD && cb == 4) {
    DWORD dw = 0;
    std::memcpy(&dw, data, 4);
    for (char c : std::to_string(dw)) text += static_cast<WCHAR>(c);
  } else {
    return MVVCAM_STATUS_FAILED;  // no text form
  }
  if (text.size() > 255) return MVVCAM_STATUS_FAILED;
  std::memset(r->szData, 0, sizeof r->szData);
  std::memcpy(r->szData, text.data(), text.size() * sizeof(WCHAR));
  return 0;
}

DWORD SetValue(CamSvcRegRequest* r) {
  WString name;
  if (!NameOf(r->szName, &name)) return MVVCAM_STATUS_BAD_REQUEST;
  if (r->cbData > sizeof r->szData) return MVVCAM_STATUS_BAD_REQUEST;
  KeyTable& t = Keys();
  std::lock_guard<std::mutex> lock(t.mutex);
  auto it = t.keys.find(r->qwKey);
  if (it == t.keys.end()) return MVVCAM_STATUS_BAD_KEY;
  LONG l = RegSetValueExW(it->second.hKey, name.c_str(), 0, r->dwType,
                          reinterpret_cast<const BYTE*>(r->szData), r->cbData);
  return l == ERROR_SUCCESS ? 0 : MVVCAM_STATUS_REGISTRY_ERROR;
}

}  // namespace

bool IsSettingsPath(const Path& p) {
  static const WCHAR* const kFixed[] = {WTEXT("Registry"), WTEXT("Machine"), WTEXT("Software"),
                                        WTEXT("Morvanta Tech")};
  if (p.size() < 8) return false;
  for (size_t i = 0; i < 4; ++i)
    if (!SameName(p[i], kFixed[i])) return false;
  return SameName(p[5], WTEXT("PlugIns")) && SameName(p[7], WTEXT("Settings"));
}

DWORD ServeRegistryRequest(DWORD dwId, CamSvcRegRequest* r) {
  switch (dwId) {
    case KSPROPERTY_CAMSVC_REG_CREATE_KEY:
      return CreateOrOpen(true, r);
    case KSPROPERTY_CAMSVC_REG_OPEN_KEY:
      return CreateOrOpen(false, r);
    case KSPROPERTY_CAMSVC_REG_DELETE_KEY: {
      KeyTable& t = Keys();
      std::lock_guard<std::mutex> lock(t.mutex);
      auto it = t.keys.find(r->qwKey);
      if (it == t.keys.end()) return MVVCAM_STATUS_BAD_KEY;
      return RegDeleteKeyW(it->second.hKey, nullptr) == ERROR_SUCCESS
                 ? 0
                 : MVVCAM_STATUS_REGISTRY_ERROR;
    }
    case KSPROPERTY_CAMSVC_REG_CLOSE_KEY: {
      HKEY hKey = nullptr;
      {
        KeyTable& t = Keys();
        std::lock_guard<std::mutex> lock(t.mutex);
        auto it = t.keys.find(r->qwKey);
        if (it == t.keys.end()) return MVVCAM_STATUS_BAD_KEY;
        hKey = it->second.hKey;
        t.keys.erase(it);
      }
      RegCloseKey(hKey);
      return 0;
    }
    case KSPROPERTY_CAMSVC_REG_QUERY_VALUE:
      return QueryValue(r);
    case KSPROPERTY_CAMSVC_REG_SET_VALUE:
      return SetValue(r);
    default:
      return CAMSVC_STATUS_NOT_SUPPORTED;
  }
}

}  // namespace mvfx::vcam
