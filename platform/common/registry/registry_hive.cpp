// The registry hive over SQLite: see registry_hive.h. Every statement is
// prepared once per connection with its parameters bound, never built from
// names or data.
#include "common/registry/registry_hive.h"

#include <sqlite3.h>

#include <cassert>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>

#include "common/text/text.h"

namespace mvfxrt::reg {
namespace {

// How long a call waits for another process that is writing the same hive.
constexpr int kBusyTimeoutMs = 30000;

// 100-ns ticks between 1601-01-01 and 1970-01-01.
constexpr uint64_t kFileTimeEpoch = 116444736000000000ULL;

const char* const kSchema =
    "CREATE TABLE IF NOT EXISTS keys("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " parent INTEGER NOT NULL,"
    " name BLOB NOT NULL,"
    " fold BLOB NOT NULL,"
    " class BLOB NOT NULL,"
    " modified INTEGER NOT NULL,"
    " UNIQUE(parent, fold));"
    "CREATE TABLE IF NOT EXISTS vals("
    " seq INTEGER PRIMARY KEY AUTOINCREMENT,"
    " key INTEGER NOT NULL,"
    " name BLOB NOT NULL,"
    " fold BLOB NOT NULL,"
    " type INTEGER NOT NULL,"
    " data BLOB NOT NULL,"
    " UNIQUE(key, fold));"
    "CREATE INDEX IF NOT EXISTS vals_order ON vals(key, seq);";

uint64_t Now() {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  return kFileTimeEpoch + static_cast<uint64_t>(ns / 100);
}

// The stored form of a name: its UTF-16 code units, little-endian.
std::string NameBlob(std::u16string_view s) {
  std::string b(s.size() * 2, '\0');
  for (size_t i = 0; i < s.size(); ++i) {
    b[2 * i] = static_cast<char>(s[i] & 0xFF);
    b[2 * i + 1] = static_cast<char>(s[i] >> 8);
  }
  return b;
}

// The lookup and order form: upper-cased code units, big-endian, so that
// comparing bytes compares code units.
std::string FoldBlob(std::u16string_view s) {
  std::string b(s.size() * 2, '\0');
  for (size_t i = 0; i < s.size(); ++i) {
    WCHAR c = UpperChar(s[i]);
    b[2 * i] = static_cast<char>(c >> 8);
    b[2 * i + 1] = static_cast<char>(c & 0xFF);
  }
  return b;
}

std::u16string BlobName(sqlite3_stmt* st, int col) {
  const auto* p = static_cast<const unsigned char*>(sqlite3_column_blob(st, col));
  int n = sqlite3_column_bytes(st, col) / 2;
  std::u16string s(static_cast<size_t>(n), u'\0');
  for (int i = 0; i < n; ++i) s[i] = static_cast<char16_t>(p[2 * i] | (p[2 * i + 1] << 8));
  return s;
}

// An empty blob must be bound with a non-null address, or SQLite stores NULL.
const char kEmpty[1] = {0};

void BindBlob(sqlite3_stmt* st, int i, const void* p, size_t n) {
  sqlite3_bind_blob64(st, i, n ? p : kEmpty, static_cast<sqlite3_uint64>(n), SQLITE_TRANSIENT);
}
void BindBlob(sqlite3_stmt* st, int i, const std::string& b) {
  BindBlob(st, i, b.data(), b.size());
}

// Resets the statement when the primitive returns, whatever the way out.
class StmtScope {
 public:
  explicit StmtScope(sqlite3_stmt* st) : st_(st) {}
  ~StmtScope() {
    if (st_) {
      sqlite3_reset(st_);
      sqlite3_clear_bindings(st_);
    }
  }
  StmtScope(const StmtScope&) = delete;
  StmtScope& operator=(const StmtScope&) = delete;

 private:
  sqlite3_stmt* st_;
};

// Steps a statement that returns no rows.
LONG StepDone(sqlite3_stmt* st) {
  int rc = sqlite3_step(st);
  return rc == SQLITE_DONE ? ERROR_SUCCESS : MapSqliteError(rc);
}

}  // namespace

LONG MapSqliteError(int rc) {
  switch (rc & 0xFF) {
    case SQLITE_OK:
    case SQLITE_ROW:
    case SQLITE_DONE:
      return ERROR_SUCCESS;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return ERROR_BUSY;
    case SQLITE_NOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
      return ERROR_ACCESS_DENIED;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
    case SQLITE_SCHEMA:
      return ERROR_BADDB;
    case SQLITE_CANTOPEN:
      return ERROR_CANTOPEN;
    case SQLITE_TOOBIG:
      return ERROR_INVALID_PARAMETER;
    default:
      return ERROR_REGISTRY_IO_FAILED;
  }
}

// ---- Hive -------------------------------------------------------------------

namespace {

// The hives opened in this process, for the end of the process: the registry
// keeps its hives open for as long as the process runs (threads of a host may
// still use them while it exits), so without this step the changes of a
// process that never closed a hive would stay in its "-wal" file.
struct OpenHives {
  std::mutex mutex;
  std::vector<std::weak_ptr<Hive>> hives;
};

OpenHives& TheOpenHives() {
  static OpenHives* open = new OpenHives();  // never destroyed: used at exit
  return *open;
}

}  // namespace

void Hive::LeaveWalAtExit(const std::shared_ptr<Hive>& hive) {
  static const bool bRegistered = [] {
    std::atexit([] {
      OpenHives& open = TheOpenHives();
      std::lock_guard<std::mutex> guard(open.mutex);
      for (auto& weak : open.hives) {
        std::shared_ptr<Hive> h = weak.lock();
        // A hive that a thread is using, or holds in a transaction, is left
        // alone: its connection recovers the WAL on the next open.
        if (!h || !h->mutex_.try_lock()) continue;
        if (h->txOwner_.load() == std::thread::id()) h->LeaveWal();
        h->mutex_.unlock();
      }
    });
    return true;
  }();
  (void)bRegistered;
  OpenHives& open = TheOpenHives();
  std::lock_guard<std::mutex> guard(open.mutex);
  std::erase_if(open.hives, [](const std::weak_ptr<Hive>& w) { return w.expired(); });
  open.hives.push_back(hive);
}

LONG Hive::Open(const std::string& file, std::shared_ptr<Hive>* pOut) {
  std::shared_ptr<Hive> hive(new Hive());
  hive->file_ = file;
  bool bReadOnly = false;
  int rc =
      sqlite3_open_v2(file.c_str(), &hive->db_,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_close(hive->db_);
    hive->db_ = nullptr;
    rc = sqlite3_open_v2(file.c_str(), &hive->db_, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX,
                         nullptr);
    if (rc != SQLITE_OK) {
      sqlite3_close(hive->db_);
      hive->db_ = nullptr;
      return MapSqliteError(rc);
    }
    bReadOnly = true;
  }
  // SQLite opens a file it may not write read-only even when asked for read
  // and write; such a hive (a machine hive installed by the administrator,
  // read by a user) is used as it is, without the set-up writes below.
  if (!bReadOnly && sqlite3_db_readonly(hive->db_, "main") == 1) bReadOnly = true;
  hive->bReadOnly_ = bReadOnly;
  sqlite3_extended_result_codes(hive->db_, 1);
  sqlite3_busy_timeout(hive->db_, kBusyTimeoutMs);
  // Keep the WAL and shared-memory files when the last connection closes, so
  // that a reader without write access to the folder can still open the hive.
  int iPersist = 1;
  sqlite3_file_control(hive->db_, "main", SQLITE_FCNTL_PERSIST_WAL, &iPersist);
  if (!bReadOnly) {
    // WAL lets readers go on while one process writes; NORMAL synchronisation
    // keeps every commit atomic across a crash of the process.
    LONG l = hive->Exec("PRAGMA journal_mode=WAL");
    if (l == ERROR_SUCCESS) l = hive->Exec("PRAGMA synchronous=NORMAL");
    if (l == ERROR_SUCCESS) l = hive->Exec("BEGIN IMMEDIATE");
    if (l == ERROR_SUCCESS) {
      l = hive->Exec(kSchema);
      if (l == ERROR_SUCCESS) {
        LONG lPrep = ERROR_SUCCESS;
        sqlite3_stmt* st = hive->Prepare(
            "INSERT OR IGNORE INTO keys(id, parent, name, fold, class, modified)"
            " VALUES(1, 0, ?1, ?1, ?1, ?2)",
            &lPrep);
        if (!st) {
          l = lPrep;
        } else {
          StmtScope scope(st);
          BindBlob(st, 1, nullptr, 0);
          sqlite3_bind_int64(st, 2, static_cast<sqlite3_int64>(Now()));
          l = StepDone(st);
        }
      }
      hive->Exec(l == ERROR_SUCCESS ? "COMMIT" : "ROLLBACK");
    }
    if (l != ERROR_SUCCESS) return l;
  }
  LeaveWalAtExit(hive);
  *pOut = std::move(hive);
  return ERROR_SUCCESS;
}

Hive::~Hive() {
  for (auto& entry : stmts_) sqlite3_finalize(entry.second);
  stmts_.clear();
  if (db_) {
    LeaveWal();
    sqlite3_close(db_);
  }
}

void Hive::LeaveWal() {
  if (bReadOnly_ || db_ == nullptr) return;
  // Another process's connection holds a shared lock: give up at once rather
  // than wait for it.
  sqlite3_busy_timeout(db_, 0);
  int iPersist = 0;
  sqlite3_file_control(db_, "main", SQLITE_FCNTL_PERSIST_WAL, &iPersist);
  // Leaving WAL mode checkpoints first; it needs the only connection, and
  // answers the mode the hive is in afterwards.
  char szMode[16] = {};
  int rc = sqlite3_exec(
      db_, "PRAGMA journal_mode=DELETE",
      [](void* pMode, int nCols, char** apValues, char**) {
        if (nCols > 0 && apValues[0]) std::strncpy(static_cast<char*>(pMode), apValues[0], 15);
        return 0;
      },
      szMode, nullptr);
  if (rc != SQLITE_OK || std::strcmp(szMode, "delete") != 0) {
    iPersist = 1;
    sqlite3_file_control(db_, "main", SQLITE_FCNTL_PERSIST_WAL, &iPersist);
  }
  sqlite3_busy_timeout(db_, kBusyTimeoutMs);
}

sqlite3_stmt* Hive::Prepare(const char* sql, LONG* plError) {
  auto it = stmts_.find(sql);
  if (it != stmts_.end()) return it->second;
  sqlite3_stmt* st = nullptr;
  int rc = sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &st, nullptr);
  if (rc != SQLITE_OK) {
    *plError = MapSqliteError(rc);
    return nullptr;
  }
  try {
    stmts_.emplace(sql, st);
  } catch (...) {
    sqlite3_finalize(st);
    throw;
  }
  return st;
}

LONG Hive::Exec(const char* sql) {
  return MapSqliteError(sqlite3_exec(db_, sql, nullptr, nullptr, nullptr));
}

namespace {

// Runs fn; an exception (a failed allocation in a primitive) becomes
// ERROR_NOT_ENOUGH_MEMORY, so that the caller undoes the change.
LONG RunBody(const std::function<LONG(HiveTx&)>& fn, HiveTx& tx) noexcept {
  try {
    return fn(tx);
  } catch (...) {
    return ERROR_NOT_ENOUGH_MEMORY;
  }
}

}  // namespace

LONG Hive::Run(bool bWrite, const std::function<LONG(HiveTx&)>& fn) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  HiveTx tx(*this);
  if (txOwner_.load() == std::this_thread::get_id()) {
    LONG l = Exec("SAVEPOINT call");
    if (l != ERROR_SUCCESS) return l;
    l = RunBody(fn, tx);
    if (l != ERROR_SUCCESS) Exec("ROLLBACK TO call");
    Exec("RELEASE call");
    return l;
  }
  LONG l = Exec(bWrite ? "BEGIN IMMEDIATE" : "BEGIN");
  if (l != ERROR_SUCCESS) return l;
  l = RunBody(fn, tx);
  if (l == ERROR_SUCCESS && bWrite) {
    l = Exec("COMMIT");
    if (l != ERROR_SUCCESS) Exec("ROLLBACK");
  } else {
    Exec("ROLLBACK");
  }
  return l;
}

LONG Hive::Flush() {
  if (txOwner_.load() == std::this_thread::get_id()) return ERROR_SUCCESS;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (sqlite3_db_readonly(db_, "main") == 1) return ERROR_SUCCESS;
  return Exec("PRAGMA wal_checkpoint(FULL)");
}

namespace {

// The hives whose transaction the calling thread holds; a thread that ends
// without ending them gives them up.
struct OpenTransactions {
  std::vector<std::weak_ptr<Hive>> hives;
  ~OpenTransactions() {
    for (auto& weak : hives)
      if (std::shared_ptr<Hive> hive = weak.lock()) hive->AbandonTransaction();
  }
};
thread_local OpenTransactions tOpenTransactions;

}  // namespace

LONG Hive::BeginTransaction() {
  if (txOwner_.load() == std::this_thread::get_id()) return ERROR_BUSY;
  try {
    tOpenTransactions.hives.reserve(tOpenTransactions.hives.size() + 1);
  } catch (const std::bad_alloc&) {
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  mutex_.lock();  // held until EndTransaction: the hive belongs to this thread
  LONG l = Exec("BEGIN IMMEDIATE");
  if (l != ERROR_SUCCESS) {
    mutex_.unlock();
    return l;
  }
  txOwner_.store(std::this_thread::get_id());
  tOpenTransactions.hives.push_back(weak_from_this());
  return ERROR_SUCCESS;
}

void Hive::AbandonTransaction() {
  if (txOwner_.load() != std::this_thread::get_id()) return;
  Exec("ROLLBACK");
  txOwner_.store(std::thread::id());
  mutex_.unlock();
}

LONG Hive::EndTransaction(bool bCommit) {
  std::thread::id owner = txOwner_.load();
  if (owner == std::thread::id()) return ERROR_INVALID_FUNCTION;
  if (owner != std::this_thread::get_id()) return ERROR_NOT_OWNER;
  LONG l = ERROR_SUCCESS;
  if (bCommit) {
    l = Exec("COMMIT");
    if (l != ERROR_SUCCESS) Exec("ROLLBACK");
  } else {
    Exec("ROLLBACK");
  }
  txOwner_.store(std::thread::id());
  mutex_.unlock();
  auto& open = tOpenTransactions.hives;
  for (auto it = open.begin(); it != open.end(); ++it) {
    if (it->lock().get() == this) {
      open.erase(it);
      break;
    }
  }
  return l;
}

// ---- HiveTx -----------------------------------------------------------------

#define MVFX_PREPARE(var, sql)                     \
  LONG lPrep_ = ERROR_SUCCESS;                     \
  sqlite3_stmt* var = hive_.Prepare(sql, &lPrep_); \
  if (!var) return lPrep_;                         \
  StmtScope var##Scope_(var)

bool HiveTx::KeyAlive(KeyId id, LONG* plError) {
  *plError = ERROR_SUCCESS;
  sqlite3_stmt* st = hive_.Prepare("SELECT 1 FROM keys WHERE id = ?1", plError);
  if (!st) return false;
  StmtScope scope(st);
  sqlite3_bind_int64(st, 1, id);
  int rc = sqlite3_step(st);
  if (rc == SQLITE_ROW) return true;
  *plError = rc == SQLITE_DONE ? ERROR_KEY_DELETED : MapSqliteError(rc);
  return false;
}

LONG HiveTx::FindChild(KeyId parent, std::u16string_view name, SubkeyRecord* pOut) {
  MVFX_PREPARE(st, "SELECT id, name, class, modified FROM keys WHERE parent = ?1 AND fold = ?2");
  sqlite3_bind_int64(st, 1, parent);
  BindBlob(st, 2, FoldBlob(name));
  int rc = sqlite3_step(st);
  if (rc == SQLITE_DONE) return ERROR_FILE_NOT_FOUND;
  if (rc != SQLITE_ROW) return MapSqliteError(rc);
  pOut->id = sqlite3_column_int64(st, 0);
  pOut->name = BlobName(st, 1);
  pOut->cls = BlobName(st, 2);
  pOut->qwModified = static_cast<uint64_t>(sqlite3_column_int64(st, 3));
  return ERROR_SUCCESS;
}

LONG HiveTx::AddChild(KeyId parent, std::u16string_view name, std::u16string_view cls, KeyId* pId) {
  MVFX_PREPARE(st,
               "INSERT INTO keys(parent, name, fold, class, modified) VALUES(?1, ?2, ?3, ?4, ?5)");
  sqlite3_bind_int64(st, 1, parent);
  BindBlob(st, 2, NameBlob(name));
  BindBlob(st, 3, FoldBlob(name));
  BindBlob(st, 4, NameBlob(cls));
  sqlite3_bind_int64(st, 5, static_cast<sqlite3_int64>(Now()));
  LONG l = StepDone(st);
  if (l != ERROR_SUCCESS) return l;
  *pId = sqlite3_last_insert_rowid(hive_.db_);
  return Touch(parent);
}

LONG HiveTx::HasChildren(KeyId id, bool* pbHas) {
  MVFX_PREPARE(st, "SELECT 1 FROM keys WHERE parent = ?1 LIMIT 1");
  sqlite3_bind_int64(st, 1, id);
  int rc = sqlite3_step(st);
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) return MapSqliteError(rc);
  *pbHas = rc == SQLITE_ROW;
  return ERROR_SUCCESS;
}

LONG HiveTx::ChildAt(KeyId parent, DWORD dwIndex, SubkeyRecord* pOut) {
  MVFX_PREPARE(st,
               "SELECT id, name, class, modified FROM keys WHERE parent = ?1"
               " ORDER BY fold LIMIT 1 OFFSET ?2");
  sqlite3_bind_int64(st, 1, parent);
  sqlite3_bind_int64(st, 2, dwIndex);
  int rc = sqlite3_step(st);
  if (rc == SQLITE_DONE) return ERROR_NO_MORE_ITEMS;
  if (rc != SQLITE_ROW) return MapSqliteError(rc);
  pOut->id = sqlite3_column_int64(st, 0);
  pOut->name = BlobName(st, 1);
  pOut->cls = BlobName(st, 2);
  pOut->qwModified = static_cast<uint64_t>(sqlite3_column_int64(st, 3));
  return ERROR_SUCCESS;
}

LONG HiveTx::DeleteKey(KeyId id) {
  KeyId parent = 0;
  {
    MVFX_PREPARE(st, "SELECT parent FROM keys WHERE id = ?1");
    sqlite3_bind_int64(st, 1, id);
    int rc = sqlite3_step(st);
    if (rc == SQLITE_DONE) return ERROR_KEY_DELETED;
    if (rc != SQLITE_ROW) return MapSqliteError(rc);
    parent = sqlite3_column_int64(st, 0);
  }
  {
    MVFX_PREPARE(st, "DELETE FROM vals WHERE key = ?1");
    sqlite3_bind_int64(st, 1, id);
    LONG l = StepDone(st);
    if (l != ERROR_SUCCESS) return l;
  }
  {
    MVFX_PREPARE(st, "DELETE FROM keys WHERE id = ?1");
    sqlite3_bind_int64(st, 1, id);
    LONG l = StepDone(st);
    if (l != ERROR_SUCCESS) return l;
  }
  return Touch(parent);
}

LONG HiveTx::DeleteTree(KeyId id, bool bSelf) {
  {
    MVFX_PREPARE(st,
                 "WITH RECURSIVE t(id) AS (SELECT ?1 UNION ALL"
                 " SELECT keys.id FROM keys JOIN t ON keys.parent = t.id)"
                 " DELETE FROM vals WHERE key IN t");
    sqlite3_bind_int64(st, 1, id);
    LONG l = StepDone(st);
    if (l != ERROR_SUCCESS) return l;
  }
  {
    MVFX_PREPARE(st,
                 "WITH RECURSIVE t(id) AS (SELECT id FROM keys WHERE parent = ?1 UNION ALL"
                 " SELECT keys.id FROM keys JOIN t ON keys.parent = t.id)"
                 " DELETE FROM keys WHERE id IN t");
    sqlite3_bind_int64(st, 1, id);
    LONG l = StepDone(st);
    if (l != ERROR_SUCCESS) return l;
  }
  if (bSelf) return DeleteKey(id);
  return Touch(id);
}

LONG HiveTx::GetValue(KeyId key, std::u16string_view name, ValueRecord* pOut) {
  MVFX_PREPARE(st, "SELECT name, type, data FROM vals WHERE key = ?1 AND fold = ?2");
  sqlite3_bind_int64(st, 1, key);
  BindBlob(st, 2, FoldBlob(name));
  int rc = sqlite3_step(st);
  if (rc == SQLITE_DONE) return ERROR_FILE_NOT_FOUND;
  if (rc != SQLITE_ROW) return MapSqliteError(rc);
  pOut->name = BlobName(st, 0);
  pOut->dwType = static_cast<DWORD>(sqlite3_column_int64(st, 1));
  const auto* p = static_cast<const BYTE*>(sqlite3_column_blob(st, 2));
  pOut->data.assign(p, p + sqlite3_column_bytes(st, 2));
  return ERROR_SUCCESS;
}

LONG HiveTx::SetValue(KeyId key, std::u16string_view name, DWORD dwType, const BYTE* pData,
                      DWORD cbData) {
  {
    // An existing value keeps its row, hence its place in the enumeration and
    // the letter case it was first given.
    MVFX_PREPARE(
        st,
        "INSERT INTO vals(key, name, fold, type, data) VALUES(?1, ?2, ?3, ?4, ?5)"
        " ON CONFLICT(key, fold) DO UPDATE SET type = excluded.type, data = excluded.data");
    sqlite3_bind_int64(st, 1, key);
    BindBlob(st, 2, NameBlob(name));
    BindBlob(st, 3, FoldBlob(name));
    sqlite3_bind_int64(st, 4, dwType);
    BindBlob(st, 5, pData, cbData);
    LONG l = StepDone(st);
    if (l != ERROR_SUCCESS) return l;
  }
  return Touch(key);
}

LONG HiveTx::DeleteValue(KeyId key, std::u16string_view name) {
  {
    MVFX_PREPARE(st, "DELETE FROM vals WHERE key = ?1 AND fold = ?2");
    sqlite3_bind_int64(st, 1, key);
    BindBlob(st, 2, FoldBlob(name));
    LONG l = StepDone(st);
    if (l != ERROR_SUCCESS) return l;
    if (sqlite3_changes(hive_.db_) == 0) return ERROR_FILE_NOT_FOUND;
  }
  return Touch(key);
}

LONG HiveTx::ValueAt(KeyId key, DWORD dwIndex, ValueRecord* pOut) {
  MVFX_PREPARE(st,
               "SELECT name, type, data FROM vals WHERE key = ?1 ORDER BY seq LIMIT 1 OFFSET ?2");
  sqlite3_bind_int64(st, 1, key);
  sqlite3_bind_int64(st, 2, dwIndex);
  int rc = sqlite3_step(st);
  if (rc == SQLITE_DONE) return ERROR_NO_MORE_ITEMS;
  if (rc != SQLITE_ROW) return MapSqliteError(rc);
  pOut->name = BlobName(st, 0);
  pOut->dwType = static_cast<DWORD>(sqlite3_column_int64(st, 1));
  const auto* p = static_cast<const BYTE*>(sqlite3_column_blob(st, 2));
  pOut->data.assign(p, p + sqlite3_column_bytes(st, 2));
  return ERROR_SUCCESS;
}

LONG HiveTx::Stats(KeyId key, KeyStats* pOut) {
  {
    MVFX_PREPARE(st, "SELECT class, modified FROM keys WHERE id = ?1");
    sqlite3_bind_int64(st, 1, key);
    int rc = sqlite3_step(st);
    if (rc == SQLITE_DONE) return ERROR_KEY_DELETED;
    if (rc != SQLITE_ROW) return MapSqliteError(rc);
    pOut->cls = BlobName(st, 0);
    pOut->qwModified = static_cast<uint64_t>(sqlite3_column_int64(st, 1));
  }
  {
    MVFX_PREPARE(st,
                 "SELECT count(*), ifnull(max(length(name)), 0), ifnull(max(length(class)), 0)"
                 " FROM keys WHERE parent = ?1");
    sqlite3_bind_int64(st, 1, key);
    int rc = sqlite3_step(st);
    if (rc != SQLITE_ROW) return MapSqliteError(rc);
    pOut->cSubKeys = static_cast<DWORD>(sqlite3_column_int64(st, 0));
    pOut->cchMaxSubKey = static_cast<DWORD>(sqlite3_column_int64(st, 1) / 2);
    pOut->cchMaxClass = static_cast<DWORD>(sqlite3_column_int64(st, 2) / 2);
  }
  {
    MVFX_PREPARE(st,
                 "SELECT count(*), ifnull(max(length(name)), 0), ifnull(max(length(data)), 0)"
                 " FROM vals WHERE key = ?1");
    sqlite3_bind_int64(st, 1, key);
    int rc = sqlite3_step(st);
    if (rc != SQLITE_ROW) return MapSqliteError(rc);
    pOut->cValues = static_cast<DWORD>(sqlite3_column_int64(st, 0));
    pOut->cchMaxValueName = static_cast<DWORD>(sqlite3_column_int64(st, 1) / 2);
    pOut->cbMaxValue = static_cast<DWORD>(sqlite3_column_int64(st, 2));
  }
  return ERROR_SUCCESS;
}

LONG HiveTx::Touch(KeyId key) {
  MVFX_PREPARE(st, "UPDATE keys SET modified = ?2 WHERE id = ?1");
  sqlite3_bind_int64(st, 1, key);
  sqlite3_bind_int64(st, 2, static_cast<sqlite3_int64>(Now()));
  return StepDone(st);
}

#undef MVFX_PREPARE

}  // namespace mvfxrt::reg
