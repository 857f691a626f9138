// The registry calls of the runtime: key handles, access rights, name rules
// and the Win32 results, over the hives of registry_hive.cpp.
//
// A key handle is a slot of the process's key table: a small value (never an
// address) that carries the slot and a generation count, so that a closed
// handle stays invalid when its slot is reused. A slot knows the hive, the
// key's id in it, the rights granted and the key's path in its stored letter
// case, which is all that the object name of the key needs.
#include <cassert>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "common/registry/registry_hive.h"
#include "common/registry/registry_location.h"
#include "common/text/text.h"
#include "mvfxrt/registry.h"

namespace mvfxrt::reg {
namespace {

constexpr REGSAM kDelete = 0x00010000;
constexpr REGSAM kGenericRead = 0x80000000, kGenericWrite = 0x40000000;
constexpr REGSAM kGenericExecute = 0x20000000, kGenericAll = 0x10000000;
constexpr REGSAM kMaximumAllowed = 0x02000000;

// Handle value layout: bit 30 set, generation in bits 20-29, slot in 2-19.
constexpr uintptr_t kHandleMark = 0x40000000;
constexpr uint32_t kMaxSlots = 1u << 18;
constexpr uint32_t kGenerationMask = 0x3FF;

// Deepest key below a hive's root, in levels, as on Windows.
constexpr size_t kMaxKeyDepth = MVFXRT_REG_MAX_KEY_DEPTH;

struct KeyRef {
  HiveIndex hive = kMachineHive;
  KeyId id = kRootKey;
  REGSAM access = 0;
  std::u16string path;  // below the hive's root, components joined by '\'
};

// Generic rights and MAXIMUM_ALLOWED become key rights; the view flags are
// dropped (there is one view).
REGSAM MapAccess(REGSAM sam) {
  REGSAM granted = sam & (KEY_ALL_ACCESS);
  if (sam & (kGenericRead | kGenericExecute)) granted |= KEY_READ;
  if (sam & kGenericWrite) granted |= KEY_WRITE;
  if (sam & (kGenericAll | kMaximumAllowed)) granted |= KEY_ALL_ACCESS;
  return granted;
}

class KeyTable {
 public:
  LONG Add(KeyRef ref, HKEY* phKey) {
    std::lock_guard<std::mutex> lock(mutex_);
    uint32_t slot;
    if (!free_.empty()) {
      slot = free_.back();
      free_.pop_back();
    } else {
      if (slots_.size() >= kMaxSlots) return ERROR_NOT_ENOUGH_MEMORY;
      slot = static_cast<uint32_t>(slots_.size());
      slots_.emplace_back();
    }
    Slot& s = slots_[slot];
    s.bUsed = true;
    s.ref = std::move(ref);
    *phKey = reinterpret_cast<HKEY>(kHandleMark | (uintptr_t{s.generation} << 20) |
                                    (uintptr_t{slot} << 2));
    return ERROR_SUCCESS;
  }

  bool Get(HKEY hKey, KeyRef* pRef) {
    std::lock_guard<std::mutex> lock(mutex_);
    Slot* s = Find(hKey);
    if (!s) return false;
    *pRef = s->ref;
    return true;
  }

  bool Remove(HKEY hKey) {
    std::lock_guard<std::mutex> lock(mutex_);
    Slot* s = Find(hKey);
    if (!s) return false;
    free_.reserve(free_.size() + 1);  // may throw; nothing has changed yet
    s->bUsed = false;
    s->ref = KeyRef();
    s->generation = (s->generation + 1) & kGenerationMask;
    free_.push_back(static_cast<uint32_t>(s - slots_.data()));
    return true;
  }

  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    free_.reserve(slots_.size());  // may throw; nothing has changed yet
    free_.clear();
    for (size_t i = slots_.size(); i-- > 0;) {
      Slot& s = slots_[i];
      if (s.bUsed) {
        s.bUsed = false;
        s.ref = KeyRef();
        s.generation = (s.generation + 1) & kGenerationMask;
      }
      free_.push_back(static_cast<uint32_t>(i));
    }
  }

 private:
  struct Slot {
    bool bUsed = false;
    uint32_t generation = 0;
    KeyRef ref;
  };

  Slot* Find(HKEY hKey) {
    uintptr_t v = reinterpret_cast<uintptr_t>(hKey);
    if ((v & ~uintptr_t{0x7FFFFFFF}) != 0 || (v & kHandleMark) == 0 || (v & 3) != 0) return nullptr;
    uint32_t slot = static_cast<uint32_t>((v >> 2) & (kMaxSlots - 1));
    uint32_t generation = static_cast<uint32_t>((v >> 20) & kGenerationMask);
    if (slot >= slots_.size()) return nullptr;
    Slot& s = slots_[slot];
    if (!s.bUsed || s.generation != generation) return nullptr;
    return &s;
  }

  std::mutex mutex_;
  std::vector<Slot> slots_;
  std::vector<uint32_t> free_;
};

// The process's registry: the key table and the hives, opened on first use.
class Registry {
 public:
  LONG GetHive(HiveIndex index, std::shared_ptr<Hive>* pHive) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!hives_[index]) {
      std::string file;
      LONG l = LocateHiveFile(index, &file);
      if (l != ERROR_SUCCESS) return l;
      l = Hive::Open(file, &hives_[index]);
      if (l != ERROR_SUCCESS) return l;
    }
    *pHive = hives_[index];
    return ERROR_SUCCESS;
  }

  void Reset() {
    table_.Clear();
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& hive : hives_) hive.reset();
  }

  KeyTable& table() { return table_; }

 private:
  std::mutex mutex_;
  std::shared_ptr<Hive> hives_[kHiveCount];
  KeyTable table_;
};

// Never destroyed: threads of a host may still use the registry while the
// process exits, and SQLite recovers unclosed connections on the next open.
Registry& TheRegistry() {
  static Registry* registry = new Registry();
  return *registry;
}

bool IsPredefined(HKEY hKey, HiveIndex* pHive) {
  if (hKey == HKEY_LOCAL_MACHINE) {
    *pHive = kMachineHive;
    return true;
  }
  if (hKey == HKEY_CURRENT_USER) {
    *pHive = kUserHive;
    return true;
  }
  return false;
}

// The key that a handle names, with its hive opened.
LONG Resolve(HKEY hKey, KeyRef* pRef, std::shared_ptr<Hive>* pHive) {
  HiveIndex hive;
  if (IsPredefined(hKey, &hive)) {
    pRef->hive = hive;
    pRef->id = kRootKey;
    pRef->access = KEY_ALL_ACCESS;
    pRef->path.clear();
  } else if (!TheRegistry().table().Get(hKey, pRef)) {
    return ERROR_INVALID_HANDLE;
  }
  return TheRegistry().GetHive(pRef->hive, pHive);
}

// Resolve, for a call that needs the access right dwAccess on the handle.
LONG Resolve(HKEY hKey, REGSAM dwAccess, KeyRef* pRef, std::shared_ptr<Hive>* pHive) {
  LONG l = Resolve(hKey, pRef, pHive);
  if (l != ERROR_SUCCESS) return l;
  return (pRef->access & dwAccess) == dwAccess ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

// Splits a relative key path into its components. A trailing backslash is
// accepted; a leading one or an empty component is not.
LONG SplitPath(LPCWSTR lpSubKey, std::vector<std::u16string_view>* pParts) {
  pParts->clear();
  std::u16string_view path = WideView(lpSubKey);
  if (path.empty()) return ERROR_SUCCESS;
  if (path.front() == u'\\') return ERROR_BAD_PATHNAME;
  if (path.back() == u'\\') path.remove_suffix(1);
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(u'\\', start);
    if (end == std::u16string_view::npos) end = path.size();
    std::u16string_view part = path.substr(start, end - start);
    if (part.empty()) return ERROR_BAD_PATHNAME;
    if (part.size() > MVFXRT_REG_MAX_KEY_NAME) return ERROR_INVALID_PARAMETER;
    pParts->push_back(part);
    start = end + 1;
  }
  return ERROR_SUCCESS;
}

void AppendPath(std::u16string* pPath, std::u16string_view name) {
  if (!pPath->empty()) pPath->push_back(u'\\');
  pPath->append(name);
}

// Walks the components below parent (alive); pPath gains the stored names.
LONG Walk(HiveTx& tx, KeyId parent, const std::vector<std::u16string_view>& parts, KeyId* pId,
          std::u16string* pPath) {
  KeyId id = parent;
  for (auto part : parts) {
    SubkeyRecord rec;
    LONG l = tx.FindChild(id, part, &rec);
    if (l != ERROR_SUCCESS) return l;
    id = rec.id;
    if (pPath) AppendPath(pPath, rec.name);
  }
  *pId = id;
  return ERROR_SUCCESS;
}

// Copies a name into a caller's buffer of cch characters (terminator
// included); false when it does not fit.
bool CopyName(const std::u16string& name, LPWSTR lpOut, DWORD cch) {
  if (name.size() >= cch) return false;
  std::memcpy(lpOut, name.data(), name.size() * sizeof(WCHAR));
  lpOut[name.size()] = u'\0';
  return true;
}

void StoreFileTime(uint64_t qw, PFILETIME pft) {
  if (!pft) return;
  pft->dwLowDateTime = static_cast<DWORD>(qw & 0xFFFFFFFF);
  pft->dwHighDateTime = static_cast<DWORD>(qw >> 32);
}

// The depth of a key below its hive's root: its path's components.
size_t Depth(const std::u16string& path) {
  if (path.empty()) return 0;
  size_t n = 1;
  for (char16_t c : path)
    if (c == u'\\') ++n;
  return n;
}

// Every registry call runs its body through Call, so that no exception leaves
// it: a failed allocation (or a length the library cannot hold) becomes
// ERROR_NOT_ENOUGH_MEMORY. Hive::Run has undone the change of a body that
// threw, and the key table changes only after its own allocations.
template <typename Body>
LONG Call(Body&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return ERROR_NOT_ENOUGH_MEMORY;
  } catch (const std::length_error&) {
    return ERROR_NOT_ENOUGH_MEMORY;
  } catch (...) {
    return ERROR_GEN_FAILURE;
  }
}

// The opening lines of every call on an existing key: the handle resolved
// with the access right dwAccess (0: none needed), then body(tx, ref) run as
// one change (bWrite) or one consistent read on the key, which must still be
// alive.
template <typename Body>
LONG OnKey(HKEY hKey, REGSAM dwAccess, bool bWrite, Body&& body) {
  KeyRef ref;
  std::shared_ptr<Hive> hive;
  LONG l = Resolve(hKey, dwAccess, &ref, &hive);
  if (l != ERROR_SUCCESS) return l;
  return hive->Run(bWrite, [&](HiveTx& tx) -> LONG {
    LONG lw;
    if (!tx.KeyAlive(ref.id, &lw)) return lw;
    return body(tx, ref);
  });
}

LONG OpenOrCreate(HKEY hKey, LPCWSTR lpSubKey, LPCWSTR lpClass, REGSAM samDesired, bool bCreate,
                  PHKEY phkResult, LPDWORD lpdwDisposition) {
  if (!phkResult) return ERROR_INVALID_PARAMETER;
  *phkResult = nullptr;
  KeyRef ref;
  ref.access = MapAccess(samDesired);
  DWORD dwDisposition = REG_OPENED_EXISTING_KEY;
  LONG l = OnKey(hKey, 0, bCreate, [&](HiveTx& tx, const KeyRef& parent) -> LONG {
    std::vector<std::u16string_view> parts;
    LONG lp = SplitPath(lpSubKey, &parts);
    if (lp != ERROR_SUCCESS) return lp;
    ref.hive = parent.hive;
    ref.path = parent.path;
    const size_t parentDepth = Depth(parent.path);
    KeyId id = parent.id;
    for (size_t i = 0; i < parts.size(); ++i) {
      SubkeyRecord rec;
      LONG lw = tx.FindChild(id, parts[i], &rec);
      if (lw == ERROR_FILE_NOT_FOUND && bCreate) {
        if (!(parent.access & KEY_CREATE_SUB_KEY)) return ERROR_ACCESS_DENIED;
        if (parentDepth + i + 1 > kMaxKeyDepth) return ERROR_INVALID_PARAMETER;
        lw = tx.AddChild(id, parts[i], WideView(lpClass), &rec.id);
        rec.name.assign(parts[i]);
        dwDisposition = REG_CREATED_NEW_KEY;
      }
      if (lw != ERROR_SUCCESS) return lw;
      id = rec.id;
      AppendPath(&ref.path, rec.name);
    }
    ref.id = id;
    return ERROR_SUCCESS;
  });
  if (l != ERROR_SUCCESS) return l;
  // The change is committed; a handle that cannot be made leaves the created
  // keys in place, as a failed open of an existing key would leave them.
  l = TheRegistry().table().Add(std::move(ref), phkResult);
  if (l == ERROR_SUCCESS && lpdwDisposition) *lpdwDisposition = dwDisposition;
  return l;
}

// Hands a value's type and data to the caller as RegQueryValueExW and
// RegEnumValueW do: the size alone without a buffer, ERROR_MORE_DATA with the
// size needed (and nothing copied) when the buffer is too small.
LONG DeliverValue(const ValueRecord& rec, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
  if (lpType) *lpType = rec.dwType;
  if (lpcbData) {
    DWORD cbNeeded = static_cast<DWORD>(rec.data.size());
    if (lpData && cbNeeded > *lpcbData) {
      *lpcbData = cbNeeded;
      return ERROR_MORE_DATA;
    }
    if (lpData && cbNeeded) std::memcpy(lpData, rec.data.data(), cbNeeded);
    *lpcbData = cbNeeded;
  }
  return ERROR_SUCCESS;
}

}  // namespace
}  // namespace mvfxrt::reg

using namespace mvfxrt;
using namespace mvfxrt::reg;

LONG WINAPI RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD ulOptions, REGSAM samDesired,
                          PHKEY phkResult) {
  return Call(
      [&] { return OpenOrCreate(hKey, lpSubKey, nullptr, samDesired, false, phkResult, nullptr); });
}

LONG WINAPI RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD Reserved, LPWSTR lpClass,
                            DWORD dwOptions, REGSAM samDesired,
                            LPSECURITY_ATTRIBUTES lpSecurityAttributes, PHKEY phkResult,
                            LPDWORD lpdwDisposition) {
  if (dwOptions & REG_OPTION_VOLATILE) return ERROR_INVALID_PARAMETER;
  return Call([&]() -> LONG {
    return OpenOrCreate(hKey, lpSubKey, lpClass, samDesired, true, phkResult, lpdwDisposition);
  });
}

LONG WINAPI RegCloseKey(HKEY hKey) {
  return Call([&]() -> LONG {
    HiveIndex hive;
    if (IsPredefined(hKey, &hive)) return ERROR_SUCCESS;
    return TheRegistry().table().Remove(hKey) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
  });
}

LONG WINAPI RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey) {
  return Call([&]() -> LONG {
    // The key itself (an empty path) needs the right to delete it.
    return OnKey(hKey, WideView(lpSubKey).empty() ? kDelete : 0, true,
                 [&](HiveTx& tx, const KeyRef& ref) -> LONG {
                   std::vector<std::u16string_view> parts;
                   LONG lw = SplitPath(lpSubKey, &parts);
                   if (lw != ERROR_SUCCESS) return lw;
                   KeyId id;
                   lw = Walk(tx, ref.id, parts, &id, nullptr);
                   if (lw != ERROR_SUCCESS) return lw;
                   if (id == kRootKey) return ERROR_ACCESS_DENIED;
                   bool bHasChildren = false;
                   lw = tx.HasChildren(id, &bHasChildren);
                   if (lw != ERROR_SUCCESS) return lw;
                   if (bHasChildren) return ERROR_ACCESS_DENIED;
                   return tx.DeleteKey(id);
                 });
  });
}

LONG WINAPI RegDeleteTreeW(HKEY hKey, LPCWSTR lpSubKey) {
  return Call([&]() -> LONG {
    return OnKey(hKey, kDelete | KEY_ENUMERATE_SUB_KEYS | KEY_QUERY_VALUE, true,
                 [&](HiveTx& tx, const KeyRef& ref) -> LONG {
                   std::vector<std::u16string_view> parts;
                   LONG lw = SplitPath(lpSubKey, &parts);
                   if (lw != ERROR_SUCCESS) return lw;
                   KeyId id;
                   lw = Walk(tx, ref.id, parts, &id, nullptr);
                   if (lw != ERROR_SUCCESS) return lw;
                   return tx.DeleteTree(id, !parts.empty());
                 });
  });
}

LONG WINAPI RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName) {
  return Call([&]() -> LONG {
    return OnKey(hKey, KEY_SET_VALUE, true, [&](HiveTx& tx, const KeyRef& ref) {
      return tx.DeleteValue(ref.id, WideView(lpValueName));
    });
  });
}

LONG WINAPI RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName,
                          LPDWORD lpReserved, LPWSTR lpClass, LPDWORD lpcchClass,
                          PFILETIME lpftLastWriteTime) {
  if (!lpName || !lpcchName || (lpClass && !lpcchClass)) return ERROR_INVALID_PARAMETER;
  return Call([&]() -> LONG {
    SubkeyRecord rec;
    LONG l = OnKey(hKey, KEY_ENUMERATE_SUB_KEYS, false, [&](HiveTx& tx, const KeyRef& ref) {
      return tx.ChildAt(ref.id, dwIndex, &rec);
    });
    if (l != ERROR_SUCCESS) return l;
    if (rec.name.size() >= *lpcchName) return ERROR_MORE_DATA;
    if (lpClass && rec.cls.size() >= *lpcchClass) return ERROR_MORE_DATA;
    CopyName(rec.name, lpName, *lpcchName);
    *lpcchName = static_cast<DWORD>(rec.name.size());
    if (lpClass) {
      CopyName(rec.cls, lpClass, *lpcchClass);
      *lpcchClass = static_cast<DWORD>(rec.cls.size());
    }
    StoreFileTime(rec.qwModified, lpftLastWriteTime);
    return ERROR_SUCCESS;
  });
}

LONG WINAPI RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName, LPDWORD lpcchValueName,
                          LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
  if (!lpValueName || !lpcchValueName || (lpData && !lpcbData) || lpReserved)
    return ERROR_INVALID_PARAMETER;
  return Call([&]() -> LONG {
    ValueRecord rec;
    LONG l = OnKey(hKey, KEY_QUERY_VALUE, false, [&](HiveTx& tx, const KeyRef& ref) {
      return tx.ValueAt(ref.id, dwIndex, &rec);
    });
    if (l != ERROR_SUCCESS) return l;
    if (!CopyName(rec.name, lpValueName, *lpcchValueName)) return ERROR_MORE_DATA;
    *lpcchValueName = static_cast<DWORD>(rec.name.size());
    return DeliverValue(rec, lpType, lpData, lpcbData);
  });
}

LONG WINAPI RegQueryInfoKeyW(HKEY hKey, LPWSTR lpClass, LPDWORD lpcchClass, LPDWORD lpReserved,
                             LPDWORD lpcSubKeys, LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen,
                             LPDWORD lpcValues, LPDWORD lpcbMaxValueNameLen,
                             LPDWORD lpcbMaxValueLen, LPDWORD lpcbSecurityDescriptor,
                             PFILETIME lpftLastWriteTime) {
  if ((lpClass && !lpcchClass) || lpReserved) return ERROR_INVALID_PARAMETER;
  return Call([&]() -> LONG {
    KeyStats stats;
    LONG l = OnKey(hKey, KEY_QUERY_VALUE, false,
                   [&](HiveTx& tx, const KeyRef& ref) { return tx.Stats(ref.id, &stats); });
    if (l != ERROR_SUCCESS) return l;
    if (lpClass) {
      if (!CopyName(stats.cls, lpClass, *lpcchClass)) {
        *lpcchClass = static_cast<DWORD>(stats.cls.size());
        return ERROR_MORE_DATA;
      }
    }
    if (lpcchClass) *lpcchClass = static_cast<DWORD>(stats.cls.size());
    if (lpcSubKeys) *lpcSubKeys = stats.cSubKeys;
    if (lpcbMaxSubKeyLen) *lpcbMaxSubKeyLen = stats.cchMaxSubKey;
    if (lpcbMaxClassLen) *lpcbMaxClassLen = stats.cchMaxClass;
    if (lpcValues) *lpcValues = stats.cValues;
    if (lpcbMaxValueNameLen) *lpcbMaxValueNameLen = stats.cchMaxValueName;
    if (lpcbMaxValueLen) *lpcbMaxValueLen = stats.cbMaxValue;
    if (lpcbSecurityDescriptor) *lpcbSecurityDescriptor = 0;
    StoreFileTime(stats.qwModified, lpftLastWriteTime);
    return ERROR_SUCCESS;
  });
}

LONG WINAPI RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType,
                             LPBYTE lpData, LPDWORD lpcbData) {
  if ((lpData && !lpcbData) || lpReserved) return ERROR_INVALID_PARAMETER;
  return Call([&]() -> LONG {
    ValueRecord rec;
    LONG l = OnKey(hKey, KEY_QUERY_VALUE, false, [&](HiveTx& tx, const KeyRef& ref) {
      return tx.GetValue(ref.id, WideView(lpValueName), &rec);
    });
    if (l != ERROR_SUCCESS) return l;
    return DeliverValue(rec, lpType, lpData, lpcbData);
  });
}

LONG WINAPI RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD Reserved, DWORD dwType,
                           const BYTE* lpData, DWORD cbData) {
  if (!lpData && cbData) return ERROR_NOACCESS;
  std::u16string_view name = WideView(lpValueName);
  if (name.size() > MVFXRT_REG_MAX_VALUE_NAME) return ERROR_INVALID_PARAMETER;
  return Call([&]() -> LONG {
    return OnKey(hKey, KEY_SET_VALUE, true, [&](HiveTx& tx, const KeyRef& ref) {
      return tx.SetValue(ref.id, name, dwType, lpData, cbData);
    });
  });
}

// The calls below need the handle's hive only.
namespace {

template <typename Body>
LONG OnHive(HKEY hKey, Body&& body) {
  return Call([&]() -> LONG {
    KeyRef ref;
    std::shared_ptr<Hive> hive;
    LONG l = Resolve(hKey, &ref, &hive);
    if (l != ERROR_SUCCESS) return l;
    return body(*hive);
  });
}

}  // namespace

LONG WINAPI RegFlushKey(HKEY hKey) {
  return OnHive(hKey, [](Hive& hive) { return hive.Flush(); });
}

void WINAPI MvfxRtRegistryReset(void) {
  Call([] {
    TheRegistry().Reset();
    return ERROR_SUCCESS;
  });
}

LONG WINAPI MvfxRtRegBeginTransaction(HKEY hKey) {
  return OnHive(hKey, [](Hive& hive) { return hive.BeginTransaction(); });
}

LONG WINAPI MvfxRtRegEndTransaction(HKEY hKey, BOOL bCommit) {
  return OnHive(hKey, [bCommit](Hive& hive) { return hive.EndTransaction(bCommit != FALSE); });
}

LONG WINAPI MvfxRtRegQueryKeyName(HKEY hKey, LPWSTR lpName, LPDWORD lpcchName) {
  if (!lpcchName || (!lpName && *lpcchName)) return ERROR_INVALID_PARAMETER;
  return Call([&]() -> LONG {
    KeyRef ref;
    HiveIndex hive;
    if (IsPredefined(hKey, &hive)) {
      ref.hive = hive;
    } else if (!TheRegistry().table().Get(hKey, &ref)) {
      return ERROR_INVALID_HANDLE;
    }
    std::u16string name = ref.hive == kMachineHive ? std::u16string(u"\\REGISTRY\\MACHINE")
                                                   : u"\\REGISTRY\\USER\\" + CurrentUserHiveName();
    if (!ref.path.empty()) name += u"\\" + ref.path;
    if (!lpName || !CopyName(name, lpName, *lpcchName)) {
      *lpcchName = static_cast<DWORD>(name.size() + 1);
      return ERROR_MORE_DATA;
    }
    *lpcchName = static_cast<DWORD>(name.size());
    return ERROR_SUCCESS;
  });
}

LONG WINAPI MvfxRtRegQueryHiveFile(HKEY hKey, LPSTR pszPath, LPDWORD pcbPath) {
  if (!pcbPath || (!pszPath && *pcbPath)) return ERROR_INVALID_PARAMETER;
  return OnHive(hKey, [&](Hive& hive) -> LONG {
    const std::string& file = hive.file();
    if (!pszPath || file.size() >= *pcbPath) {
      *pcbPath = static_cast<DWORD>(file.size() + 1);
      return ERROR_MORE_DATA;
    }
    std::memcpy(pszPath, file.c_str(), file.size() + 1);
    *pcbPath = static_cast<DWORD>(file.size());
    return ERROR_SUCCESS;
  });
}
