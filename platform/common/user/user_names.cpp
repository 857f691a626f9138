// Registered window messages: the process-wide table that gives each name,
// compared without letter case, one identifier from 0xC000 to 0xFFFF. Names
// are never released, so an identifier stays valid for the life of the process
// and is never handed to a second name.
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>

#include "common/text/text.h"
#include "mvfxrt/kernel.h"
#include "mvfxrt/user.h"

namespace {

constexpr UINT kFirstId = 0xC000;
constexpr UINT kLastId = 0xFFFF;
// The longest name an atom may have on Windows.
constexpr size_t kMaxName = 255;

struct NameTable {
  std::mutex lock;
  std::unordered_map<std::u16string, UINT> ids;  // upper-cased name -> identifier
  UINT next = kFirstId;
};

// Never destroyed: threads may still register names while the process exits.
NameTable& Names() {
  static NameTable* table = new NameTable;
  return *table;
}

}  // namespace

MVFXRT_API UINT WINAPI RegisterWindowMessageW(LPCWSTR lpString) {
  std::u16string_view name = mvfxrt::WideView(lpString);
  if (name.empty() || name.size() > kMaxName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  try {
    std::u16string key = mvfxrt::ToUpper(name);
    NameTable& table = Names();
    std::lock_guard<std::mutex> guard(table.lock);
    auto it = table.ids.find(key);
    if (it != table.ids.end()) return it->second;
    if (table.next > kLastId) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return 0;
    }
    table.ids.emplace(std::move(key), table.next);
    return table.next++;
  } catch (const std::bad_alloc&) {
    // No exception leaves the C boundary.
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
}
