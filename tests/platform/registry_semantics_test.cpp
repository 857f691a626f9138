// The registry calls against the Windows behaviour that the manager and the
// tools rely on: letter case, enumeration order, name limits, short buffers,
// deleted keys, access rights, handles, value types, transactions.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "registry_test_support.h"

namespace mvfx::regtest {
namespace {

class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override { hRoot_ = Create(HKEY_LOCAL_MACHINE, u"Software\\Test"); }
  void TearDown() override {
    if (hRoot_) RegCloseKey(hRoot_);
  }
  RegistryFolder folder_;
  HKEY hRoot_ = nullptr;
};

TEST_F(RegistryTest, CreateReportsDispositionAndMakesEveryMissingKey) {
  HKEY hKey = nullptr;
  DWORD dwDisposition = 0;
  ASSERT_EQ(RegCreateKeyExW(hRoot_, u"A\\B\\C", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &hKey,
                            &dwDisposition),
            ERROR_SUCCESS);
  EXPECT_EQ(dwDisposition, REG_CREATED_NEW_KEY);
  RegCloseKey(hKey);
  ASSERT_EQ(RegCreateKeyExW(hRoot_, u"a\\b\\c\\", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &hKey,
                            &dwDisposition),
            ERROR_SUCCESS);
  EXPECT_EQ(dwDisposition, REG_OPENED_EXISTING_KEY);
  RegCloseKey(hKey);
  ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\test\\A\\b", KEY_READ, &hKey), ERROR_SUCCESS);
  RegCloseKey(hKey);
  EXPECT_EQ(Open(hRoot_, u"A\\X", KEY_READ, &hKey), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(hKey, nullptr);
  EXPECT_EQ(Open(HKEY_CURRENT_USER, u"Software\\Test", KEY_READ, &hKey), ERROR_FILE_NOT_FOUND)
      << "the hives are separate";
}

TEST_F(RegistryTest, MalformedPathsAreRefused) {
  HKEY hKey = nullptr;
  EXPECT_EQ(Open(hRoot_, u"\\A", KEY_READ, &hKey), ERROR_BAD_PATHNAME);
  EXPECT_EQ(
      RegCreateKeyExW(hRoot_, u"A\\\\B", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &hKey, nullptr),
      ERROR_BAD_PATHNAME);
  EXPECT_EQ(RegOpenKeyExW(hRoot_, u"A", 0, KEY_READ, nullptr), ERROR_INVALID_PARAMETER);
  EXPECT_TRUE(Subkeys(hRoot_).empty()) << "nothing was created";
}

TEST_F(RegistryTest, NamesCompareWithoutCaseAndKeepTheirStoredCase) {
  HKEY hKey = Create(hRoot_, u"MixedCase\u00e9");
  RegCloseKey(hKey);
  ASSERT_EQ(Open(hRoot_, u"MIXEDCASE\u00c9", KEY_ALL_ACCESS, &hKey), ERROR_SUCCESS);
  EXPECT_EQ(Subkeys(hRoot_), std::vector<std::u16string>{u"MixedCase\u00e9"});

  ASSERT_EQ(SetDword(hKey, u"Value", 1), ERROR_SUCCESS);
  ASSERT_EQ(SetDword(hKey, u"VALUE", 2), ERROR_SUCCESS);
  EXPECT_EQ(ValueNames(hKey), std::vector<std::u16string>{u"Value"})
      << "a value set again keeps the name it was first given";
  DWORD dw = 0, cb = sizeof dw;
  ASSERT_EQ(RegQueryValueExW(hKey, u"vAlUe", nullptr, nullptr, reinterpret_cast<BYTE*>(&dw), &cb),
            ERROR_SUCCESS);
  EXPECT_EQ(dw, 2u);

  WCHAR szName[300];
  DWORD cch = 300;
  ASSERT_EQ(MvfxRtRegQueryKeyName(hKey, szName, &cch), ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(szName, cch), u"\\REGISTRY\\MACHINE\\Software\\Test\\MixedCase\u00e9");
  cch = 10;
  EXPECT_EQ(MvfxRtRegQueryKeyName(hKey, szName, &cch), ERROR_MORE_DATA);
  EXPECT_EQ(cch, 43u) << "the capacity needed, terminator included";
  HKEY hUser = Create(HKEY_CURRENT_USER, u"Software");
  cch = 300;
  ASSERT_EQ(MvfxRtRegQueryKeyName(hUser, szName, &cch), ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(szName, 15), u"\\REGISTRY\\USER\\");
  RegCloseKey(hUser);
  RegCloseKey(hKey);
}

TEST_F(RegistryTest, SubkeysEnumerateInTheOrderOfTheirUpperCasedNames) {
  for (const char16_t* name : {u"b", u"_x", u"A1", u"a", u"C", u"\u00e9", u"Z"})
    RegCloseKey(Create(hRoot_, name));
  // '_' (0x5F) sorts after 'Z' (0x5A); é sorts as É (0xC9).
  EXPECT_EQ(Subkeys(hRoot_),
            (std::vector<std::u16string>{u"a", u"A1", u"b", u"C", u"Z", u"_x", u"\u00e9"}));
}

TEST_F(RegistryTest, KeyNamesStopAt255Characters) {
  std::u16string name255(255, u'k'), name256(256, u'k');
  HKEY hKey = nullptr;
  ASSERT_EQ(RegCreateKeyExW(hRoot_, name255.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &hKey,
                            nullptr),
            ERROR_SUCCESS);
  RegCloseKey(hKey);
  EXPECT_EQ(RegCreateKeyExW(hRoot_, name256.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &hKey,
                            nullptr),
            ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegCreateKeyExW(hRoot_, (u"A\\" + name256).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &hKey, nullptr),
            ERROR_INVALID_PARAMETER);
  EXPECT_EQ(Open(hRoot_, name256, KEY_READ, &hKey), ERROR_INVALID_PARAMETER);

  // A capacity of 255 leaves no room for the terminator of a 255-character name.
  std::vector<WCHAR> buf(300, u'#');
  DWORD cch = 255;
  EXPECT_EQ(RegEnumKeyExW(hRoot_, 0, buf.data(), &cch, nullptr, nullptr, nullptr, nullptr),
            ERROR_MORE_DATA);
  EXPECT_EQ(cch, 255u);
  EXPECT_EQ(buf[0], u'#') << "the name is not written";
  cch = 256;
  ASSERT_EQ(RegEnumKeyExW(hRoot_, 0, buf.data(), &cch, nullptr, nullptr, nullptr, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(cch, 255u);
  EXPECT_EQ(std::u16string(buf.data()), name255);
  DWORD cchMax = 0;
  ASSERT_EQ(RegQueryInfoKeyW(hRoot_, nullptr, nullptr, nullptr, nullptr, &cchMax, nullptr, nullptr,
                             nullptr, nullptr, nullptr, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(cchMax, 255u);
}

TEST_F(RegistryTest, ValueNamesStopAt16383Characters) {
  std::u16string longest(MVFXRT_REG_MAX_VALUE_NAME, u'v');
  EXPECT_EQ(SetDword(hRoot_, longest.c_str(), 7), ERROR_SUCCESS);
  EXPECT_EQ(SetDword(hRoot_, (longest + u"v").c_str(), 7), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(ValueNames(hRoot_), std::vector<std::u16string>{longest});
  std::u16string buf(100, u'#');
  DWORD cch = 100;
  EXPECT_EQ(RegEnumValueW(hRoot_, 0, buf.data(), &cch, nullptr, nullptr, nullptr, nullptr),
            ERROR_MORE_DATA);
  EXPECT_EQ(buf[0], u'#');
}

TEST_F(RegistryTest, ShortDataBufferGivesMoreDataAndTheSizeNeeded) {
  std::vector<BYTE> data(101, 0x5A);
  ASSERT_EQ(RegSetValueExW(hRoot_, u"Info", 0, REG_BINARY, data.data(), 101), ERROR_SUCCESS);
  std::vector<BYTE> buf(100, 0);
  DWORD cb = 100, dwType = 0;
  EXPECT_EQ(RegQueryValueExW(hRoot_, u"Info", nullptr, &dwType, buf.data(), &cb), ERROR_MORE_DATA);
  EXPECT_EQ(cb, 101u);
  EXPECT_EQ(dwType, REG_BINARY);
  EXPECT_EQ(buf[0], 0) << "the data is not copied";

  WCHAR szName[16];
  DWORD cch = 16;
  cb = 100;
  EXPECT_EQ(RegEnumValueW(hRoot_, 0, szName, &cch, nullptr, nullptr, buf.data(), &cb),
            ERROR_MORE_DATA);
  EXPECT_EQ(cb, 101u);

  cb = 0;
  EXPECT_EQ(RegQueryValueExW(hRoot_, u"Info", nullptr, nullptr, nullptr, &cb), ERROR_SUCCESS);
  EXPECT_EQ(cb, 101u) << "without a buffer only the size comes back";
  EXPECT_EQ(RegQueryValueExW(hRoot_, u"Info", nullptr, nullptr, buf.data(), nullptr),
            ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegQueryValueExW(hRoot_, u"Missing", nullptr, nullptr, nullptr, &cb),
            ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryTest, ValuesOfEveryTypeComeBackAsStored) {
  struct Case {
    const char16_t* name;
    DWORD dwType;
    std::vector<BYTE> data;
  };
  const std::vector<Case> cases = {
      {u"none", REG_NONE, {}},
      {u"sz", REG_SZ, {'h', 0, 'i', 0, 0, 0}},
      {u"sz-unterminated", REG_SZ, {'h', 0, 'i', 0}},
      {u"expand", REG_EXPAND_SZ, {'%', 0, 'X', 0, '%', 0, 0, 0}},
      {u"binary", REG_BINARY, {0, 1, 2, 0xFF}},
      {u"dword", REG_DWORD, {0x78, 0x56, 0x34, 0x12}},
      {u"multi", REG_MULTI_SZ, {'a', 0, 0, 0, 'b', 0, 0, 0, 0, 0}},
      {u"qword", REG_QWORD, {1, 2, 3, 4, 5, 6, 7, 8}},
      {u"odd-type", 0x12345678, {9}},
      {u"", REG_SZ, {'d', 0, 0, 0}},
  };
  for (const auto& c : cases)
    ASSERT_EQ(RegSetValueExW(hRoot_, c.name, 0, c.dwType, c.data.data(),
                             static_cast<DWORD>(c.data.size())),
              ERROR_SUCCESS);
  std::vector<std::u16string> expected;
  for (const auto& c : cases) {
    DWORD dwType = 0;
    EXPECT_EQ(Query(hRoot_, c.name, &dwType), c.data);
    EXPECT_EQ(dwType, c.dwType);
    expected.push_back(c.name);
  }
  EXPECT_EQ(ValueNames(hRoot_), expected) << "values enumerate in the order they were first set";
  EXPECT_EQ(Query(hRoot_, nullptr), cases.back().data) << "a null name is the default value";

  DWORD cValues = 0, cchMaxName = 0, cbMax = 0;
  ASSERT_EQ(RegQueryInfoKeyW(hRoot_, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &cValues,
                             &cchMaxName, &cbMax, nullptr, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(cValues, cases.size());
  EXPECT_EQ(cchMaxName, 15u);
  EXPECT_EQ(cbMax, 10u);

  EXPECT_EQ(RegDeleteValueW(hRoot_, u""), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteValueW(hRoot_, nullptr), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegSetValueExW(hRoot_, u"x", 0, REG_BINARY, nullptr, 4), ERROR_NOACCESS);
}

TEST_F(RegistryTest, OperationsOnADeletedKeyGiveKeyDeleted) {
  HKEY hKey = Create(hRoot_, u"Doomed");
  HKEY hOther = Create(hRoot_, u"Doomed");
  ASSERT_EQ(SetDword(hKey, u"v", 1), ERROR_SUCCESS);
  ASSERT_EQ(RegDeleteKeyW(hRoot_, u"doomed"), ERROR_SUCCESS);
  RegCloseKey(Create(hRoot_, u"Doomed"));  // a new key of the same name is another key

  HKEY hSub = nullptr;
  WCHAR sz[8];
  DWORD cch = 8;
  EXPECT_EQ(SetDword(hKey, u"v", 2), ERROR_KEY_DELETED);
  EXPECT_EQ(RegQueryValueExW(hOther, u"v", nullptr, nullptr, nullptr, nullptr), ERROR_KEY_DELETED);
  EXPECT_EQ(RegEnumKeyExW(hKey, 0, sz, &cch, nullptr, nullptr, nullptr, nullptr),
            ERROR_KEY_DELETED);
  EXPECT_EQ(RegCreateKeyExW(hKey, u"Sub", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &hSub, nullptr),
            ERROR_KEY_DELETED);
  EXPECT_EQ(RegDeleteKeyW(hKey, u""), ERROR_KEY_DELETED);
  EXPECT_EQ(RegCloseKey(hKey), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(hOther), ERROR_SUCCESS);
}

TEST_F(RegistryTest, DeletingKeys) {
  HKEY hParent = Create(hRoot_, u"P\\C1\\G");
  RegCloseKey(hParent);
  RegCloseKey(Create(hRoot_, u"P\\C2"));
  EXPECT_EQ(RegDeleteKeyW(hRoot_, u"P"), ERROR_ACCESS_DENIED) << "a key with subkeys stays";
  EXPECT_EQ(RegDeleteKeyW(hRoot_, u"P\\Missing"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u""), ERROR_ACCESS_DENIED) << "the hive's root";

  HKEY hC2 = nullptr;
  ASSERT_EQ(Open(hRoot_, u"P\\C2", KEY_READ, &hC2), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKeyW(hC2, u""), ERROR_ACCESS_DENIED) << "deleting itself needs DELETE";
  RegCloseKey(hC2);
  ASSERT_EQ(Open(hRoot_, u"P\\C2", KEY_ALL_ACCESS, &hC2), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKeyW(hC2, u""), ERROR_SUCCESS);
  RegCloseKey(hC2);

  HKEY hP = Create(hRoot_, u"P");
  ASSERT_EQ(SetDword(hP, u"kept-by-neither", 1), ERROR_SUCCESS);
  ASSERT_EQ(RegDeleteTreeW(hP, nullptr), ERROR_SUCCESS);
  EXPECT_TRUE(Subkeys(hP).empty());
  EXPECT_TRUE(ValueNames(hP).empty());
  ASSERT_EQ(SetDword(hP, u"v", 1), ERROR_SUCCESS) << "the key itself stays";
  RegCloseKey(Create(hP, u"X\\Y"));
  RegCloseKey(hP);
  ASSERT_EQ(RegDeleteTreeW(hRoot_, u"P"), ERROR_SUCCESS);
  EXPECT_TRUE(Subkeys(hRoot_).empty());
  EXPECT_EQ(RegDeleteTreeW(hRoot_, u"P"), ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryTest, EnumerationFollowsTheCurrentOrderWhileKeysAreDeleted) {
  for (const char16_t* name : {u"k1", u"k2", u"k3", u"k4", u"k5"})
    RegCloseKey(Create(hRoot_, name));
  WCHAR sz[16];
  DWORD cch = 16;
  ASSERT_EQ(RegEnumKeyExW(hRoot_, 1, sz, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(sz), u"k2");
  ASSERT_EQ(RegDeleteKeyW(hRoot_, u"k1"), ERROR_SUCCESS);
  cch = 16;
  ASSERT_EQ(RegEnumKeyExW(hRoot_, 1, sz, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(sz), u"k3") << "the later keys moved down one index";

  // Deleting every key handed out and enumerating index 0 again visits each once.
  std::vector<std::u16string> seen;
  for (;;) {
    cch = 16;
    LONG l = RegEnumKeyExW(hRoot_, 0, sz, &cch, nullptr, nullptr, nullptr, nullptr);
    if (l == ERROR_NO_MORE_ITEMS) break;
    ASSERT_EQ(l, ERROR_SUCCESS);
    seen.emplace_back(sz);
    ASSERT_EQ(RegDeleteKeyW(hRoot_, sz), ERROR_SUCCESS);
  }
  EXPECT_EQ(seen, (std::vector<std::u16string>{u"k2", u"k3", u"k4", u"k5"}));
}

TEST_F(RegistryTest, AccessRightsOfTheHandleAreChecked) {
  RegCloseKey(Create(hRoot_, u"Existing"));
  ASSERT_EQ(SetDword(hRoot_, u"v", 1), ERROR_SUCCESS);
  struct Case {
    REGSAM sam;
    bool bQuery, bSet, bEnumKeys, bCreateNew;
  };
  const Case cases[] = {
      {KEY_READ, true, false, true, false},
      {KEY_QUERY_VALUE, true, false, false, false},
      {KEY_SET_VALUE, false, true, false, false},
      {KEY_ENUMERATE_SUB_KEYS, false, false, true, false},
      {KEY_CREATE_SUB_KEY, false, false, false, true},
      {KEY_WRITE, false, true, false, true},
      {0x80000000 /* GENERIC_READ */, true, false, true, false},
      {KEY_ALL_ACCESS, true, true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sam);
    HKEY hKey = nullptr;
    ASSERT_EQ(Open(hRoot_, u"", c.sam, &hKey), ERROR_SUCCESS);
    auto expect = [](bool bAllowed, LONG l) {
      EXPECT_EQ(l, bAllowed ? ERROR_SUCCESS : ERROR_ACCESS_DENIED);
    };
    DWORD cb = 0;
    expect(c.bQuery, RegQueryValueExW(hKey, u"v", nullptr, nullptr, nullptr, &cb));
    expect(c.bQuery, RegQueryInfoKeyW(hKey, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                      nullptr, nullptr, nullptr, nullptr, nullptr));
    WCHAR sz[32];
    DWORD cch = 32;
    expect(c.bQuery, RegEnumValueW(hKey, 0, sz, &cch, nullptr, nullptr, nullptr, nullptr));
    expect(c.bSet, SetDword(hKey, u"w", 2));
    expect(c.bSet, RegDeleteValueW(hKey, u"w"));
    cch = 32;
    expect(c.bEnumKeys, RegEnumKeyExW(hKey, 0, sz, &cch, nullptr, nullptr, nullptr, nullptr));
    HKEY hSub = nullptr;
    expect(c.bCreateNew,
           RegCreateKeyExW(hKey, u"New", 0, nullptr, 0, KEY_READ, nullptr, &hSub, nullptr));
    if (hSub) RegCloseKey(hSub);
    RegDeleteKeyW(hRoot_, u"New");
    // Opening or creating an existing key below asks nothing of the parent.
    EXPECT_EQ(RegCreateKeyExW(hKey, u"Existing", 0, nullptr, 0, KEY_READ, nullptr, &hSub, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(hSub);
    EXPECT_EQ(RegCloseKey(hKey), ERROR_SUCCESS);
  }
}

TEST_F(RegistryTest, HandlesAreCheckedAndIndependent) {
  HKEY hOne = Create(hRoot_, u"Shared");
  HKEY hTwo = nullptr;
  ASSERT_EQ(Open(hRoot_, u"shared", KEY_ALL_ACCESS, &hTwo), ERROR_SUCCESS);
  EXPECT_NE(hOne, hTwo);
  ASSERT_EQ(SetString(hOne, u"s", u"written through one"), ERROR_SUCCESS);
  ASSERT_EQ(RegCloseKey(hOne), ERROR_SUCCESS);
  EXPECT_FALSE(Query(hTwo, u"s").empty()) << "the other handle still works";

  EXPECT_EQ(RegCloseKey(hOne), ERROR_INVALID_HANDLE) << "closed twice";
  EXPECT_EQ(SetDword(hOne, u"x", 1), ERROR_INVALID_HANDLE);
  HKEY hThree = Create(hRoot_, u"Another");  // may reuse the closed slot
  EXPECT_EQ(SetDword(hOne, u"x", 1), ERROR_INVALID_HANDLE);
  EXPECT_EQ(SetDword(reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000000)), u"x", 1),
            ERROR_INVALID_HANDLE);
  EXPECT_EQ(SetDword(reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x1234)), u"x", 1),
            ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegCloseKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);
  EXPECT_EQ(RegFlushKey(hTwo), ERROR_SUCCESS);
  EXPECT_EQ(RegFlushKey(hOne), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegCloseKey(hThree), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(hTwo), ERROR_SUCCESS);
}

TEST_F(RegistryTest, ResetReopensTheHivesFromTheEnvironment) {
  ASSERT_EQ(SetDword(hRoot_, u"persisted", 5), ERROR_SUCCESS);
  MvfxRtRegistryReset();
  EXPECT_EQ(SetDword(hRoot_, u"x", 1), ERROR_INVALID_HANDLE) << "reset closes every handle";
  hRoot_ = nullptr;
  HKEY hKey = nullptr;
  ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, u"Software\\Test", KEY_READ, &hKey), ERROR_SUCCESS);
  EXPECT_EQ(Query(hKey, u"persisted").size(), 4u) << "the data is in the folder's files";
  RegCloseKey(hKey);
  {
    RegistryFolder other;
    EXPECT_EQ(Open(HKEY_LOCAL_MACHINE, u"Software\\Test", KEY_READ, &hKey), ERROR_FILE_NOT_FOUND);
  }
}

TEST_F(RegistryTest, TransactionCommitsOrRollsBackEveryChange) {
  EXPECT_EQ(MvfxRtRegEndTransaction(HKEY_LOCAL_MACHINE, TRUE), ERROR_INVALID_FUNCTION);
  ASSERT_EQ(MvfxRtRegBeginTransaction(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);
  EXPECT_EQ(MvfxRtRegBeginTransaction(hRoot_), ERROR_BUSY) << "one transaction per hive";
  HKEY hKey = Create(hRoot_, u"InTx");
  ASSERT_EQ(SetDword(hKey, u"a", 1), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKeyW(hRoot_, u"Missing"), ERROR_FILE_NOT_FOUND);
  ASSERT_EQ(SetDword(hKey, u"b", 2), ERROR_SUCCESS) << "a failed change does not end it";
  EXPECT_EQ(ValueNames(hKey), (std::vector<std::u16string>{u"a", u"b"}));
  ASSERT_EQ(MvfxRtRegEndTransaction(HKEY_LOCAL_MACHINE, FALSE), ERROR_SUCCESS);
  EXPECT_EQ(SetDword(hKey, u"c", 3), ERROR_KEY_DELETED) << "its creation was rolled back";
  RegCloseKey(hKey);
  EXPECT_TRUE(Subkeys(hRoot_).empty());

  ASSERT_EQ(MvfxRtRegBeginTransaction(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);
  hKey = Create(hRoot_, u"InTx");
  ASSERT_EQ(SetDword(hKey, u"a", 1), ERROR_SUCCESS);
  std::atomic<bool> bOtherDone{false};
  std::thread other([&] {
    // Another thread of the process waits for the transaction to end.
    HKEY h = nullptr;
    EXPECT_EQ(Open(HKEY_LOCAL_MACHINE, u"Software\\Test\\InTx", KEY_READ, &h), ERROR_SUCCESS);
    RegCloseKey(h);
    bOtherDone = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(bOtherDone.load());
  std::thread stranger(
      [&] { EXPECT_EQ(MvfxRtRegEndTransaction(HKEY_LOCAL_MACHINE, TRUE), ERROR_NOT_OWNER); });
  stranger.join();
  ASSERT_EQ(MvfxRtRegEndTransaction(HKEY_LOCAL_MACHINE, TRUE), ERROR_SUCCESS);
  other.join();
  EXPECT_TRUE(bOtherDone.load());
  EXPECT_EQ(Query(hKey, u"a").size(), 4u);
  RegCloseKey(hKey);
}

// A thread that ends with its transaction open gives it up: the changes are
// rolled back and the hive is usable by every other thread again.
TEST_F(RegistryTest, TransactionOfAnEndedThreadIsRolledBack) {
  std::thread([&] {
    ASSERT_EQ(MvfxRtRegBeginTransaction(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);
    HKEY hKey = Create(hRoot_, u"Orphan");
    RegCloseKey(hKey);
  }).join();
  EXPECT_TRUE(Subkeys(hRoot_).empty()) << "the ended thread's changes are gone";
  HKEY hKey = Create(hRoot_, u"After");  // would wait for ever on a held hive
  EXPECT_EQ(SetDword(hKey, u"a", 1), ERROR_SUCCESS);
  RegCloseKey(hKey);
  EXPECT_EQ(MvfxRtRegBeginTransaction(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);
  EXPECT_EQ(MvfxRtRegEndTransaction(HKEY_LOCAL_MACHINE, TRUE), ERROR_SUCCESS);
}

TEST_F(RegistryTest, ThreadsShareTheRegistry) {
  constexpr int kThreads = 8, kValues = 100;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t] {
      std::u16string name = u"T" + std::u16string(1, static_cast<char16_t>(u'0' + t));
      HKEY hKey = Create(hRoot_, name);
      for (int i = 0; i < kValues; ++i) {
        std::u16string value = u"v" + std::u16string(1, static_cast<char16_t>(u'A' + i % 26)) +
                               std::u16string(static_cast<size_t>(i / 26 + 1), u'x');
        ASSERT_EQ(SetDword(hKey, value.c_str(), static_cast<DWORD>(i)), ERROR_SUCCESS);
        DWORD cSubKeys = 0;
        ASSERT_EQ(RegQueryInfoKeyW(hRoot_, nullptr, nullptr, nullptr, &cSubKeys, nullptr, nullptr,
                                   nullptr, nullptr, nullptr, nullptr, nullptr),
                  ERROR_SUCCESS);
        HKEY hTemp = nullptr;
        ASSERT_EQ(Open(hRoot_, name, KEY_READ, &hTemp), ERROR_SUCCESS);
        ASSERT_EQ(RegCloseKey(hTemp), ERROR_SUCCESS);
      }
      RegCloseKey(hKey);
    });
  }
  for (auto& th : threads) th.join();
  ASSERT_EQ(Subkeys(hRoot_).size(), static_cast<size_t>(kThreads));
  for (const auto& name : Subkeys(hRoot_)) {
    HKEY hKey = nullptr;
    ASSERT_EQ(Open(hRoot_, name, KEY_READ, &hKey), ERROR_SUCCESS);
    EXPECT_EQ(ValueNames(hKey).size(), static_cast<size_t>(kValues));
    RegCloseKey(hKey);
  }
}

}  // namespace
}  // namespace mvfx::regtest
