// The table of live key records: see regkey_table.h.
#include "settings/regkey_table.h"

#include <mutex>
#include <new>
#include <unordered_map>

namespace {

struct KeyTable {
  std::mutex lock;
  std::unordered_map<const RegKeyHandle*, RegKeyRoute> keys;
};

// Destroyed when the library is unloaded or the process ends.
KeyTable& TheTable() {
  static KeyTable table;
  return table;
}

}  // namespace

RegKeyHandle* NewRegKeyRecord(ULONGLONG qwKey, RegKeyRoute route) {
  auto* pKey = static_cast<RegKeyHandle*>(
      HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(RegKeyHandle)));
  if (pKey == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  pKey->dwTag = TAG_REGKEY;
  pKey->qwKey = qwKey;
  KeyTable& t = TheTable();
  try {
    std::lock_guard<std::mutex> guard(t.lock);
    t.keys[pKey] = route;
  } catch (const std::bad_alloc&) {
    HeapFree(GetProcessHeap(), 0, pKey);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  return pKey;
}

bool FindRegKeyRecord(const RegKeyHandle* pKey, RegKeyRoute* pRoute) {
  KeyTable& t = TheTable();
  std::lock_guard<std::mutex> guard(t.lock);
  auto it = t.keys.find(pKey);
  if (it == t.keys.end()) return false;
  *pRoute = it->second;
  return true;
}

void FreeRegKeyRecord(RegKeyHandle* pKey) {
  KeyTable& t = TheTable();
  {
    std::lock_guard<std::mutex> guard(t.lock);
    if (t.keys.erase(pKey) == 0) return;
  }
  pKey->dwTag = 0;
  HeapFree(GetProcessHeap(), 0, pKey);
}
