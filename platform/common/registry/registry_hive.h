// One registry hive in one SQLite database: the key tree, the values, and the
// transactions that make every registry call one atomic change. The Win32
// calls (registry_api.cpp) compose the primitives of HiveTx inside Hive::Run;
// this layer knows nothing of handles or access rights.
//
// Storage: a key is a row of `keys` (an id never reused, its parent's id, the
// name as given, the upper-cased name for lookup and order, the class and
// the time of its last change); a value is a row of `vals` (its key, the name
// as given, the upper-cased name, type, data). Names are stored as UTF-16
// blobs so that no name is altered by a conversion; the upper-cased form is
// stored big-endian, so that SQLite's byte order is the order of the UTF-16
// code units and subkeys enumerate in the order of their upper-cased names.
#ifndef MVFXRT_COMMON_REGISTRY_HIVE_H
#define MVFXRT_COMMON_REGISTRY_HIVE_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "mvfxrt/types.h"

struct sqlite3;
struct sqlite3_stmt;

namespace mvfxrt::reg {

using KeyId = int64_t;
constexpr KeyId kRootKey = 1;

struct SubkeyRecord {
  KeyId id = 0;
  std::u16string name;
  std::u16string cls;
  uint64_t qwModified = 0;  // FILETIME ticks
};

struct ValueRecord {
  std::u16string name;
  DWORD dwType = 0;
  std::vector<BYTE> data;
};

struct KeyStats {
  DWORD cSubKeys = 0, cchMaxSubKey = 0, cchMaxClass = 0;
  DWORD cValues = 0, cchMaxValueName = 0, cbMaxValue = 0;
  std::u16string cls;
  uint64_t qwModified = 0;
};

class Hive;

// The primitives, valid only inside Hive::Run. Each returns a Win32 code.
class HiveTx {
 public:
  explicit HiveTx(Hive& hive) : hive_(hive) {}

  bool KeyAlive(KeyId id, LONG* plError);
  LONG FindChild(KeyId parent, std::u16string_view name, SubkeyRecord* pOut);
  LONG AddChild(KeyId parent, std::u16string_view name, std::u16string_view cls, KeyId* pId);
  LONG HasChildren(KeyId id, bool* pbHas);
  LONG ChildAt(KeyId parent, DWORD dwIndex, SubkeyRecord* pOut);
  // Removes the key with its values; the caller has checked it has no subkeys.
  LONG DeleteKey(KeyId id);
  // Removes every key below id with its values, and id's values; id itself too
  // when bSelf.
  LONG DeleteTree(KeyId id, bool bSelf);
  LONG GetValue(KeyId key, std::u16string_view name, ValueRecord* pOut);
  LONG SetValue(KeyId key, std::u16string_view name, DWORD dwType, const BYTE* pData, DWORD cbData);
  LONG DeleteValue(KeyId key, std::u16string_view name);
  LONG ValueAt(KeyId key, DWORD dwIndex, ValueRecord* pOut);
  LONG Stats(KeyId key, KeyStats* pOut);
  // Records a change of the key (its last write time).
  LONG Touch(KeyId key);

 private:
  Hive& hive_;
};

class Hive : public std::enable_shared_from_this<Hive> {
 public:
  // Opens (creating it and its tables when missing) the database file; a file
  // that cannot be opened for writing is opened read-only.
  static LONG Open(const std::string& file, std::shared_ptr<Hive>* pOut);
  // Closes the database. The last connection of all processes to close leaves
  // the hive as one file (see LeaveWal); so does the end of the process for
  // each hive that no thread is using then.
  ~Hive();
  Hive(const Hive&) = delete;
  Hive& operator=(const Hive&) = delete;

  const std::string& file() const { return file_; }

  // Runs fn as one change (bWrite) or one consistent read. Inside a
  // transaction of the calling thread, fn runs in a savepoint that is undone
  // alone when fn fails. An fn that throws (memory ran out in a primitive) is
  // undone like one that fails, and Run gives ERROR_NOT_ENOUGH_MEMORY.
  LONG Run(bool bWrite, const std::function<LONG(HiveTx&)>& fn);

  LONG BeginTransaction();
  LONG EndTransaction(bool bCommit);
  // Rolls back and ends a transaction of the calling thread, if it has one:
  // run when a thread ends with its transaction still open, so that the hive
  // does not stay locked for the rest of the process.
  void AbandonTransaction();

  // Writes every committed change into the database file and syncs it, so
  // that it survives a power loss, not only a crash of the process. Inside a
  // transaction of the calling thread there is nothing committed to write yet.
  LONG Flush();

 private:
  friend class HiveTx;
  Hive() = default;
  sqlite3_stmt* Prepare(const char* sql, LONG* plError);
  // While the hive is open it runs in WAL mode, its changes partly in the
  // "-wal" file beside it. When no other connection has it open, this writes
  // every change into the database file and leaves WAL mode, which removes
  // the "-wal" and "-shm" files: the database file alone then holds the hive,
  // and a reader who may not write the folder can open it. With another
  // connection open it changes nothing (that one does it when it closes).
  // Caller holds mutex_ or is the destructor.
  void LeaveWal();
  // Records the hive for the step that leaves WAL mode when the process ends.
  static void LeaveWalAtExit(const std::shared_ptr<Hive>& hive);
  LONG Exec(const char* sql);

  std::string file_;
  sqlite3* db_ = nullptr;
  bool bReadOnly_ = false;
  std::recursive_mutex mutex_;
  std::atomic<std::thread::id> txOwner_{};
  std::unordered_map<const char*, sqlite3_stmt*> stmts_;
};

// SQLite result code to Win32 error code.
LONG MapSqliteError(int rc);

}  // namespace mvfxrt::reg

#endif  // MVFXRT_COMMON_REGISTRY_HIVE_H
