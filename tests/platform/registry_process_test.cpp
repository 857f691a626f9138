// Several processes on one hive, and writers killed with SIGKILL in the middle
// of their changes: the hive must hold every change that was made, and after a
// kill exactly what it held before or after the change that was cut off.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "conformance.h"
#include "registry_test_support.h"

namespace mvfx::regtest {
namespace {

// Starts a writer program as child processes on the machine hive of a fresh folder, then judges
// the result from this process. The outcome is read twice: through the registry calls, which show
// keys and values, and through SQLite, which checks the file itself. Final counts are taken only
// after the children concerned have been waited for.
class RegistryProcessTest : public ::testing::Test {
 protected:
  static std::vector<std::string> Writer(std::vector<std::string> args) {
    args.insert(args.begin(), MVFX_REGISTRY_WRITER);
    return args;
  }

  // SQLite's own check of the machine hive's file.
  std::string IntegrityCheck() const {
    // The result starts as a failure text and keeps it if opening, preparing or stepping fails, so
    // a hive that could not be checked never compares equal to "ok".
    sqlite3* db = nullptr;
    std::string file = folder_.dir() + "/machine.db";
    std::string result = "cannot open";
    // Opened read-only, SQLite does not create a missing file, so an absent hive shows up as
    // "cannot open".
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      sqlite3_stmt* st = nullptr;
      if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &st, nullptr) == SQLITE_OK &&
          sqlite3_step(st) == SQLITE_ROW)
        result = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
      // The text was copied into the result above, because finalizing frees the column's memory.
      // The statement must go before the connection, which would otherwise refuse to close.
      sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return result;
  }

  RegistryFolder folder_;
};

TEST_F(RegistryProcessTest, SeveralProcessesWriteOneHiveAtOnce) {
  constexpr int kWriters = 4, kCount = 150;
  std::vector<std::unique_ptr<ChildProcess>> writers;
  for (int i = 0; i < kWriters; ++i) {
    writers.push_back(std::make_unique<ChildProcess>());
    ASSERT_TRUE(
        writers.back()->Start(Writer({"many", "W" + std::to_string(i), std::to_string(kCount)})));
  }
  // This process reads while the others write.
  HKEY hStress = Create(HKEY_LOCAL_MACHINE, WTEXT("Stress"));
  // The lists are thrown away: these reads only have to overlap the writes.
  for (int i = 0; i < 50; ++i) Subkeys(hStress);
  for (auto& w : writers) EXPECT_EQ(w->Wait(), 0);

  for (int i = 0; i < kWriters; ++i) {
    HKEY hKey = nullptr;
    ASSERT_EQ(
        Open(hStress, WTEXT("W") + WString(1, static_cast<WCHAR>(WTEXT('0') + i)), KEY_READ, &hKey),
        ERROR_SUCCESS);
    EXPECT_EQ(ValueNames(hKey).size(), static_cast<size_t>(kCount));
    RegCloseKey(hKey);
  }
  HKEY hKeys = nullptr;
  ASSERT_EQ(Open(hStress, WTEXT("Keys"), KEY_READ, &hKeys), ERROR_SUCCESS);
  // 4 writers times 150 keys make 600, so a lost key lowers the count.
  EXPECT_EQ(Subkeys(hKeys).size(), static_cast<size_t>(kWriters * kCount));
  RegCloseKey(hKeys);
  RegCloseKey(hStress);
  EXPECT_EQ(IntegrityCheck(), "ok");
}

TEST_F(RegistryProcessTest, KilledTransactionLeavesTheHiveAsBefore) {
  HKEY hTxn = Create(HKEY_LOCAL_MACHINE, WTEXT("Txn"));
  ASSERT_EQ(SetDword(hTxn, WTEXT("before"), 1), ERROR_SUCCESS);
  {
    ChildProcess writer;
    ASSERT_TRUE(writer.Start(Writer({"txn", "3000", "1024"})));
    // Without this wait the kill could land before there are any changes to undo.
    ASSERT_TRUE(writer.WaitForLine("ready")) << "the writer made its changes";
    writer.Kill();
    EXPECT_EQ(writer.Wait(), 128 + SIGKILL);
  }
  EXPECT_EQ(ValueNames(hTxn), std::vector<WString>{WTEXT("before")});
  EXPECT_EQ(IntegrityCheck(), "ok");
  {
    ChildProcess writer;
    ASSERT_TRUE(writer.Start(Writer({"txn", "3000", "1024"})));
    ASSERT_TRUE(writer.WaitForLine("ready"));
    writer.WriteLine("commit");
    EXPECT_EQ(writer.Wait(), 0);
  }
  // The 3000 values of the writer plus "before" make 3001.
  EXPECT_EQ(ValueNames(hTxn).size(), 3001u) << "a committed transaction is all there";
  RegCloseKey(hTxn);
}

TEST_F(RegistryProcessTest, WriterKilledAtAnyMomentLeavesOnlyWholeValues) {
  constexpr int kSize = 256 * 1024;
  // The fixed seed gives the same six delays on every run, each below 40 ms, though the write they
  // hit still depends on scheduling.
  std::mt19937 random(12345);
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    ChildProcess writer;
    ASSERT_TRUE(writer.Start(Writer({"churn", std::to_string(kSize)})));
    ASSERT_TRUE(writer.WaitForLine("ready"));
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 40000));
    writer.Kill();
    EXPECT_EQ(writer.Wait(), 128 + SIGKILL);

    MVFX_RUNTIME_ONLY(MvfxRtRegistryReset());  // read the file afresh, as the next process would
    HKEY hKey = nullptr;
    ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, WTEXT("Churn"), KEY_READ, &hKey), ERROR_SUCCESS);
    std::vector<WString> names = ValueNames(hKey);
    EXPECT_EQ(names.size(), 8u);
    for (const auto& name : names) {
      std::vector<BYTE> data = Query(hKey, name.c_str());
      // The size is asserted first because data[0] below needs at least one byte.
      ASSERT_EQ(data.size(), static_cast<size_t>(kSize));
      EXPECT_EQ(std::count(data.begin(), data.end(), data[0]), kSize)
          << "a value holds one write, never parts of two";
    }
    RegCloseKey(hKey);
    EXPECT_EQ(IntegrityCheck(), "ok");
  }
}

}  // namespace
}  // namespace mvfx::regtest
