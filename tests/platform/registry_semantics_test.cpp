// The registry calls against the Windows behaviour that the manager and the
// tools rely on: letter case, enumeration order, name limits, short buffers,
// deleted keys, access rights, handles, value types, transactions.
#include <gtest/gtest.h>

#include <filesystem>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "conformance.h"
#include "registry_test_support.h"

namespace mvfx::regtest {
namespace {

// Exercises the registry calls one rule at a time, each test on its own folder, so that no test
// sees keys left by another. Fixture tests work below hRoot_, an open key with full access, and
// compare return codes, output sizes and the lists read back by the helpers. Checks on which Wine
// is known to differ are wrapped in MVFX_TODO_WINE. Those that hold for this runtime alone are
// wrapped in MVFX_RUNTIME_ONLY or compiled under MVFX_TEST_RUNTIME_EXTENSIONS.
class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override { hRoot_ = Create(HKEY_LOCAL_MACHINE, WTEXT("Software\\Test")); }
  // The handle is closed while folder_ still exists, since members are destroyed after TearDown. A
  // test that has already lost the handle sets hRoot_ to null to skip the close.
  void TearDown() override {
    if (hRoot_) RegCloseKey(hRoot_);
  }
  RegistryFolder folder_;
  HKEY hRoot_ = nullptr;
};

#if MVFX_TEST_RUNTIME_EXTENSIONS  // the runtime's hive files
TEST(RegistryLocation, LocateHiveNamesTheFilesAndCreatesNothing) {
  RegistryFolder folder;
  // Two missing levels, so that creating even the outer folder would be noticed below.
  std::string dir = folder.dir() + "/not/yet";
  setenv("MVFX_REGISTRY_DIR", dir.c_str(), 1);
  char sz[1024];
  DWORD cb = sizeof sz;
  ASSERT_EQ(MvfxRtRegLocateHive(HKEY_LOCAL_MACHINE, sz, &cb), ERROR_SUCCESS);
  // On success cb holds the length without the terminator, otherwise this string would carry an
  // extra null character.
  EXPECT_EQ(std::string(sz, cb), dir + "/machine.db");
  cb = sizeof sz;
  ASSERT_EQ(MvfxRtRegLocateHive(HKEY_CURRENT_USER, sz, &cb), ERROR_SUCCESS);
  EXPECT_EQ(std::string(sz), dir + "/user.db");
  cb = 3;
  EXPECT_EQ(MvfxRtRegLocateHive(HKEY_CURRENT_USER, sz, &cb), ERROR_MORE_DATA);
  // sizeof counts the terminator of the literal, 8 + 1 = 9, so cb is the full buffer size a second
  // call would need.
  EXPECT_EQ(cb, dir.size() + sizeof "/user.db");
  EXPECT_FALSE(std::filesystem::exists(folder.dir() + "/not")) << "no folder was made";

  // Opening a key for creation, unlike locating the hive, has to make the missing folders and the
  // file.
  HKEY hKey = Create(HKEY_LOCAL_MACHINE, WTEXT("Software"));
  cb = sizeof sz;
  EXPECT_EQ(MvfxRtRegLocateHive(hKey, sz, &cb), ERROR_INVALID_HANDLE) << "a key that is no hive";
  RegCloseKey(hKey);
  EXPECT_TRUE(std::filesystem::exists(dir + "/machine.db")) << "the first use creates the hive";
  // cb is set to a good size again, so the null buffer is the only reason left for the refusal. A
  // size query with a null buffer, which RegQueryValueExW allows, is not offered here.
  cb = sizeof sz;
  EXPECT_EQ(MvfxRtRegLocateHive(HKEY_LOCAL_MACHINE, nullptr, &cb), ERROR_INVALID_PARAMETER);
}
#endif

TEST_F(RegistryTest, CreateReportsDispositionAndMakesEveryMissingKey) {
  HKEY hKey = nullptr;
  DWORD dwDisposition = 0;
  // One call makes A, then B, then C, and the disposition speaks of C, the last key of the path.
  ASSERT_EQ(RegCreateKeyExW(hRoot_, WTEXT("A\\B\\C"), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &hKey,
                            &dwDisposition),
            ERROR_SUCCESS);
  EXPECT_EQ(dwDisposition, REG_CREATED_NEW_KEY);
  RegCloseKey(hKey);
  // Other letter case and one trailing backslash still lead to the same key, so nothing new is
  // created.
  ASSERT_EQ(RegCreateKeyExW(hRoot_, WTEXT("a\\b\\c\\"), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &hKey, &dwDisposition),
            ERROR_SUCCESS);
  EXPECT_EQ(dwDisposition, REG_OPENED_EXISTING_KEY);
  RegCloseKey(hKey);
  ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, WTEXT("SOFTWARE\\test\\A\\b"), KEY_READ, &hKey),
            ERROR_SUCCESS);
  RegCloseKey(hKey);
  EXPECT_EQ(Open(hRoot_, WTEXT("A\\X"), KEY_READ, &hKey), ERROR_FILE_NOT_FOUND);
  // hKey still held the value of a closed handle before this failed open, so null shows that the
  // output is cleared.
  EXPECT_EQ(hKey, nullptr);
  EXPECT_EQ(Open(HKEY_CURRENT_USER, WTEXT("Software\\Test"), KEY_READ, &hKey), ERROR_FILE_NOT_FOUND)
      << "the hives are separate";
}

TEST_F(RegistryTest, MalformedPathsAreRefused) {
  HKEY hKey = nullptr;
  // A doubled backslash must be found before any part of the path is created: had A been made
  // first, the subkey list would not be empty.
  MVFX_TODO_WINE("it accepts a subkey path with a leading or doubled backslash",
                 EXPECT_EQ(Open(hRoot_, WTEXT("\\A"), KEY_READ, &hKey), ERROR_BAD_PATHNAME);
                 EXPECT_EQ(RegCreateKeyExW(hRoot_, WTEXT("A\\\\B"), 0, nullptr, 0, KEY_ALL_ACCESS,
                                           nullptr, &hKey, nullptr),
                           ERROR_BAD_PATHNAME);
                 EXPECT_TRUE(Subkeys(hRoot_).empty()) << "nothing was created");
  EXPECT_EQ(RegOpenKeyExW(hRoot_, WTEXT("A"), 0, KEY_READ, nullptr), ERROR_INVALID_PARAMETER);
}

TEST_F(RegistryTest, NamesCompareWithoutCaseAndKeepTheirStoredCase) {
  // The name ends in a letter outside ASCII, so the lookup in capitals succeeds only if case
  // folding covers U+00E9 and U+00C9 too.
  HKEY hKey = Create(hRoot_, WTEXT("MixedCase\u00e9"));
  RegCloseKey(hKey);
  ASSERT_EQ(Open(hRoot_, WTEXT("MIXEDCASE\u00c9"), KEY_ALL_ACCESS, &hKey), ERROR_SUCCESS);
  EXPECT_EQ(Subkeys(hRoot_), std::vector<WString>{WTEXT("MixedCase\u00e9")});

  ASSERT_EQ(SetDword(hKey, WTEXT("Value"), 1), ERROR_SUCCESS);
  // The second call finds the value under its other spelling and replaces only the data, so 2 is
  // read back below under the name "Value".
  ASSERT_EQ(SetDword(hKey, WTEXT("VALUE"), 2), ERROR_SUCCESS);
  EXPECT_EQ(ValueNames(hKey), std::vector<WString>{WTEXT("Value")})
      << "a value set again keeps the name it was first given";
  DWORD dw = 0, cb = sizeof dw;
  ASSERT_EQ(
      RegQueryValueExW(hKey, WTEXT("vAlUe"), nullptr, nullptr, reinterpret_cast<BYTE*>(&dw), &cb),
      ERROR_SUCCESS);
  EXPECT_EQ(dw, 2u);

#if MVFX_TEST_RUNTIME_EXTENSIONS  // the runtime's key names
  WCHAR szName[300];
  // cch goes in as the capacity in characters and comes back as the length without the terminator.
  DWORD cch = 300;
  ASSERT_EQ(MvfxRtRegQueryKeyName(hKey, szName, &cch), ERROR_SUCCESS);
  EXPECT_EQ(WString(szName, cch), WTEXT("\\REGISTRY\\MACHINE\\Software\\Test\\MixedCase\u00e9"));
  cch = 10;
  EXPECT_EQ(MvfxRtRegQueryKeyName(hKey, szName, &cch), ERROR_MORE_DATA);
  // The parts are 9 for \REGISTRY, 8 for \MACHINE, 9 for \Software, 5 for \Test and 11 for the
  // last key, 42 in all, plus 1 for the terminator.
  EXPECT_EQ(cch, 43u) << "the capacity needed, terminator included";
  HKEY hUser = Create(HKEY_CURRENT_USER, WTEXT("Software"));
  cch = 300;
  ASSERT_EQ(MvfxRtRegQueryKeyName(hUser, szName, &cch), ERROR_SUCCESS);
  // Only the 15 characters of the prefix are compared, enough to tell the user hive from the
  // machine hive.
  EXPECT_EQ(WString(szName, 15), WTEXT("\\REGISTRY\\USER\\"));
  RegCloseKey(hUser);
#endif
  RegCloseKey(hKey);
}

TEST_F(RegistryTest, SubkeysEnumerateInTheOrderOfTheirUpperCasedNames) {
  // The names are created out of order, so a list in order of creation cannot pass. Lower-cased
  // sorting would differ as well: '_' (0x5F) comes before 'a' (0x61) and would put _x first.
  for (const WCHAR* name :
       {WTEXT("b"), WTEXT("_x"), WTEXT("A1"), WTEXT("a"), WTEXT("C"), WTEXT("\u00e9"), WTEXT("Z")})
    RegCloseKey(Create(hRoot_, name));
  // '_' (0x5F) sorts after 'Z' (0x5A); é sorts as É (0xC9).
  MVFX_TODO_WINE("it orders subkeys by their lower-cased names",
                 EXPECT_EQ(Subkeys(hRoot_),
                           (std::vector<WString>{WTEXT("a"), WTEXT("A1"), WTEXT("b"), WTEXT("C"),
                                                 WTEXT("Z"), WTEXT("_x"), WTEXT("\u00e9")})));
}

TEST_F(RegistryTest, KeyNamesStopAt255Characters) {
  WString name255(255, WTEXT('k')), name256(256, WTEXT('k'));
  HKEY hKey = nullptr;
  ASSERT_EQ(RegCreateKeyExW(hRoot_, name255.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &hKey,
                            nullptr),
            ERROR_SUCCESS);
  RegCloseKey(hKey);
  // Gives back only the result code and closes whatever was opened, so a system that accepts the
  // long name leaks no handle.
  auto create = [&](const WString& path) {
    HKEY h = nullptr;
    LONG l =
        RegCreateKeyExW(hRoot_, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr);
    if (l == ERROR_SUCCESS) RegCloseKey(h);
    return l;
  };
  // The limit holds for each part of a path, so the long name is tried both alone and below A.
  MVFX_TODO_WINE("it does not hold key names to 255 characters",
                 EXPECT_EQ(create(name256), ERROR_INVALID_PARAMETER);
                 EXPECT_EQ(create(WTEXT("A\\") + name256), ERROR_INVALID_PARAMETER));
  // What a system that took the long names made goes again.
  RegDeleteKeyW(hRoot_, name256.c_str());
  // The child goes before A, because a key with subkeys cannot be deleted. Results are ignored,
  // since where the names were refused there may be nothing to delete. The enumeration below needs
  // the 255-character key alone at index 0.
  RegDeleteKeyW(hRoot_, (WTEXT("A\\") + name256).c_str());
  RegDeleteKeyW(hRoot_, WTEXT("A"));
  hKey = nullptr;
  // The open runs outside the macro so that its handle can be closed if the call succeeds after
  // all.
  LONG lOpen = Open(hRoot_, name256, KEY_READ, &hKey);
  if (hKey != nullptr) RegCloseKey(hKey);
  MVFX_TODO_WINE("it looks a name of 256 characters up (not found)",
                 EXPECT_EQ(lOpen, ERROR_INVALID_PARAMETER));

  // A capacity of 255 leaves no room for the terminator of a 255-character name.
  std::vector<WCHAR> buf(300, WTEXT('#'));
  DWORD cch = 255;
  EXPECT_EQ(RegEnumKeyExW(hRoot_, 0, buf.data(), &cch, nullptr, nullptr, nullptr, nullptr),
            ERROR_MORE_DATA);
  // cch reads 255 after the failed call and after the good one, so only the return code and the
  // '#' filler tell them apart.
  EXPECT_EQ(cch, 255u);
  EXPECT_EQ(buf[0], WTEXT('#')) << "the name is not written";
  cch = 256;
  ASSERT_EQ(RegEnumKeyExW(hRoot_, 0, buf.data(), &cch, nullptr, nullptr, nullptr, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(cch, 255u);
  EXPECT_EQ(WString(buf.data()), name255);
  DWORD cchMax = 0;
  ASSERT_EQ(RegQueryInfoKeyW(hRoot_, nullptr, nullptr, nullptr, nullptr, &cchMax, nullptr, nullptr,
                             nullptr, nullptr, nullptr, nullptr),
            ERROR_SUCCESS);
  // The longest name is reported without its terminator, so a caller has to add 1 to get a
  // sufficient buffer, here 256.
  EXPECT_EQ(cchMax, 255u);
}

TEST_F(RegistryTest, ValueNamesStopAt16383Characters) {
  WString longest(MVFXRT_REG_MAX_VALUE_NAME, WTEXT('v'));
  EXPECT_EQ(SetDword(hRoot_, longest.c_str(), 7), ERROR_SUCCESS);
  // One character over the limit is refused and not cut short, so the list below still holds a
  // single name.
  EXPECT_EQ(SetDword(hRoot_, (longest + WTEXT("v")).c_str(), 7), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(ValueNames(hRoot_), std::vector<WString>{longest});
  // The '#' filler shows whether a name too long for the buffer was partly written.
  WString buf(100, WTEXT('#'));
  DWORD cch = 100;
  EXPECT_EQ(RegEnumValueW(hRoot_, 0, buf.data(), &cch, nullptr, nullptr, nullptr, nullptr),
            ERROR_MORE_DATA);
  EXPECT_EQ(buf[0], WTEXT('#'));
}

TEST_F(RegistryTest, ShortDataBufferGivesMoreDataAndTheSizeNeeded) {
  // 101 bytes against a buffer of 100 is the smallest possible shortfall, which catches a size
  // comparison that is off by one.
  std::vector<BYTE> data(101, 0x5A);
  ASSERT_EQ(RegSetValueExW(hRoot_, WTEXT("Info"), 0, REG_BINARY, data.data(), 101), ERROR_SUCCESS);
  std::vector<BYTE> buf(100, 0);
  DWORD cb = 100, dwType = 0;
  EXPECT_EQ(RegQueryValueExW(hRoot_, WTEXT("Info"), nullptr, &dwType, buf.data(), &cb),
            ERROR_MORE_DATA);
  EXPECT_EQ(cb, 101u);
  // The type is delivered even when the data does not fit, so one failed call tells the caller
  // both type and size.
  EXPECT_EQ(dwType, REG_BINARY);
  EXPECT_EQ(buf[0], 0) << "the data is not copied";

  WCHAR szName[16];
  DWORD cch = 16;
  cb = 100;
  // The name "Info" fits into 16 characters, so ERROR_MORE_DATA comes from the data buffer alone.
  EXPECT_EQ(RegEnumValueW(hRoot_, 0, szName, &cch, nullptr, nullptr, buf.data(), &cb),
            ERROR_MORE_DATA);
  EXPECT_EQ(cb, 101u);

  cb = 0;
  EXPECT_EQ(RegQueryValueExW(hRoot_, WTEXT("Info"), nullptr, nullptr, nullptr, &cb), ERROR_SUCCESS);
  EXPECT_EQ(cb, 101u) << "without a buffer only the size comes back";
  // A buffer without a size is refused, because the call could not know how much room there is.
  EXPECT_EQ(RegQueryValueExW(hRoot_, WTEXT("Info"), nullptr, nullptr, buf.data(), nullptr),
            ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegQueryValueExW(hRoot_, WTEXT("Missing"), nullptr, nullptr, nullptr, &cb),
            ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryTest, ValuesOfEveryTypeComeBackAsStored) {
  struct Case {
    const WCHAR* name;
    DWORD dwType;
    std::vector<BYTE> data;
  };
  // Strings are given as UTF-16 bytes, low byte first. The table includes empty data, a string
  // without terminator and a type number outside the named ones, since data must come back byte
  // for byte with nothing added. The unnamed value stays last, because cases.back() is read as the
  // default value below.
  const std::vector<Case> cases = {
      {WTEXT("none"), REG_NONE, {}},
      {WTEXT("sz"), REG_SZ, {'h', 0, 'i', 0, 0, 0}},
      {WTEXT("sz-unterminated"), REG_SZ, {'h', 0, 'i', 0}},
      {WTEXT("expand"), REG_EXPAND_SZ, {'%', 0, 'X', 0, '%', 0, 0, 0}},
      {WTEXT("binary"), REG_BINARY, {0, 1, 2, 0xFF}},
      {WTEXT("dword"), REG_DWORD, {0x78, 0x56, 0x34, 0x12}},
      {WTEXT("multi"), REG_MULTI_SZ, {'a', 0, 0, 0, 'b', 0, 0, 0, 0, 0}},
      {WTEXT("qword"), REG_QWORD, {1, 2, 3, 4, 5, 6, 7, 8}},
      {WTEXT("odd-type"), 0x12345678, {9}},
      {WTEXT(""), REG_SZ, {'d', 0, 0, 0}},
  };
  // All values are stored before any is read, so the later enumeration and maxima cover the whole
  // table.
  for (const auto& c : cases)
    ASSERT_EQ(RegSetValueExW(hRoot_, c.name, 0, c.dwType, c.data.data(),
                             static_cast<DWORD>(c.data.size())),
              ERROR_SUCCESS);
  std::vector<WString> expected;
  for (const auto& c : cases) {
    DWORD dwType = 0;
    EXPECT_EQ(Query(hRoot_, c.name, &dwType), c.data);
    EXPECT_EQ(dwType, c.dwType);
    expected.push_back(c.name);
  }
  std::vector<WString> names = ValueNames(hRoot_);
  MVFX_TODO_WINE("it enumerates values by name",
                 EXPECT_EQ(names, expected) << "values enumerate in the order they were first set");
  // Sorting both lists drops the order and leaves the check that no value is missing or extra,
  // which holds on every system.
  std::sort(names.begin(), names.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names, expected) << "the set of values";
  EXPECT_EQ(Query(hRoot_, nullptr), cases.back().data) << "a null name is the default value";

  DWORD cValues = 0, cchMaxName = 0, cbMax = 0;
  ASSERT_EQ(RegQueryInfoKeyW(hRoot_, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &cValues,
                             &cchMaxName, &cbMax, nullptr, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(cValues, cases.size());
  // "sz-unterminated" is the longest name with 15 characters, and the data of "multi" is the
  // largest with 10 bytes. Both maxima change with the table.
  EXPECT_EQ(cchMaxName, 15u);
  EXPECT_EQ(cbMax, 10u);

  // The empty name and a null name mean the same value: once it is deleted by one, the other no
  // longer finds it.
  EXPECT_EQ(RegDeleteValueW(hRoot_, WTEXT("")), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteValueW(hRoot_, nullptr), ERROR_FILE_NOT_FOUND);
  // Null data is an error only because a length of 4 is claimed. The empty case in the table is
  // stored with length 0.
  EXPECT_EQ(RegSetValueExW(hRoot_, WTEXT("x"), 0, REG_BINARY, nullptr, 4), ERROR_NOACCESS);
}

TEST_F(RegistryTest, OperationsOnADeletedKeyGiveKeyDeleted) {
  HKEY hKey = Create(hRoot_, WTEXT("Doomed"));
  // A second handle to the same key shows that the deletion reaches every open handle.
  HKEY hOther = Create(hRoot_, WTEXT("Doomed"));
  ASSERT_EQ(SetDword(hKey, WTEXT("v"), 1), ERROR_SUCCESS);
  // Open handles do not hold up the deletion. They stay valid as handles, but each use reports
  // that the key is gone.
  ASSERT_EQ(RegDeleteKeyW(hRoot_, WTEXT("doomed")), ERROR_SUCCESS);
  RegCloseKey(Create(hRoot_, WTEXT("Doomed")));  // a new key of the same name is another key

  HKEY hSub = nullptr;
  WCHAR sz[8];
  DWORD cch = 8;
  // A handle stays bound to the key it was opened on. If it were looked up by name again, this
  // would write into the new Doomed.
  EXPECT_EQ(SetDword(hKey, WTEXT("v"), 2), ERROR_KEY_DELETED);
  EXPECT_EQ(RegQueryValueExW(hOther, WTEXT("v"), nullptr, nullptr, nullptr, nullptr),
            ERROR_KEY_DELETED);
  EXPECT_EQ(RegEnumKeyExW(hKey, 0, sz, &cch, nullptr, nullptr, nullptr, nullptr),
            ERROR_KEY_DELETED);
  EXPECT_EQ(
      RegCreateKeyExW(hKey, WTEXT("Sub"), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &hSub, nullptr),
      ERROR_KEY_DELETED);
  // An empty path means the key of the handle itself, which is already deleted.
  EXPECT_EQ(RegDeleteKeyW(hKey, WTEXT("")), ERROR_KEY_DELETED);
  EXPECT_EQ(RegCloseKey(hKey), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(hOther), ERROR_SUCCESS);
}

TEST_F(RegistryTest, DeletingKeys) {
  // One call makes P, C1 and G, which gives P subkeys and the later tree delete two levels to
  // remove.
  HKEY hParent = Create(hRoot_, WTEXT("P\\C1\\G"));
  RegCloseKey(hParent);
  RegCloseKey(Create(hRoot_, WTEXT("P\\C2")));
  EXPECT_EQ(RegDeleteKeyW(hRoot_, WTEXT("P")), ERROR_ACCESS_DENIED) << "a key with subkeys stays";
  EXPECT_EQ(RegDeleteKeyW(hRoot_, WTEXT("P\\Missing")), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, WTEXT("")), ERROR_ACCESS_DENIED) << "the hive's root";

  HKEY hC2 = nullptr;
  // KEY_READ does not include DELETE, so this handle can read C2 but not remove it.
  ASSERT_EQ(Open(hRoot_, WTEXT("P\\C2"), KEY_READ, &hC2), ERROR_SUCCESS);
  MVFX_TODO_WINE("it does not check the DELETE right of the handle",
                 EXPECT_EQ(RegDeleteKeyW(hC2, WTEXT("")), ERROR_ACCESS_DENIED)
                     << "deleting itself needs DELETE");
  RegCloseKey(hC2);
  RegCloseKey(Create(hRoot_, WTEXT("P\\C2")));  // again, where the delete went through
  // KEY_ALL_ACCESS includes DELETE, so the same call now goes through, and the handle must still
  // be closed.
  ASSERT_EQ(Open(hRoot_, WTEXT("P\\C2"), KEY_ALL_ACCESS, &hC2), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKeyW(hC2, WTEXT("")), ERROR_SUCCESS);
  RegCloseKey(hC2);

  HKEY hP = Create(hRoot_, WTEXT("P"));
  // With a value beside the subkeys, the tree delete has to clear both kinds of content.
  ASSERT_EQ(SetDword(hP, WTEXT("kept-by-neither"), 1), ERROR_SUCCESS);
  // Without a subkey name the contents go but the key stays, so hP can still be used. With a name,
  // as below, the named key goes as well.
  ASSERT_EQ(RegDeleteTreeW(hP, nullptr), ERROR_SUCCESS);
  EXPECT_TRUE(Subkeys(hP).empty());
  EXPECT_TRUE(ValueNames(hP).empty());
  ASSERT_EQ(SetDword(hP, WTEXT("v"), 1), ERROR_SUCCESS) << "the key itself stays";
  RegCloseKey(Create(hP, WTEXT("X\\Y")));
  RegCloseKey(hP);
  ASSERT_EQ(RegDeleteTreeW(hRoot_, WTEXT("P")), ERROR_SUCCESS);
  EXPECT_TRUE(Subkeys(hRoot_).empty());
  EXPECT_EQ(RegDeleteTreeW(hRoot_, WTEXT("P")), ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryTest, EnumerationFollowsTheCurrentOrderWhileKeysAreDeleted) {
  for (const WCHAR* name : {WTEXT("k1"), WTEXT("k2"), WTEXT("k3"), WTEXT("k4"), WTEXT("k5")})
    RegCloseKey(Create(hRoot_, name));
  WCHAR sz[16];
  DWORD cch = 16;
  // Index 1 is the second of k1 to k5. After k1 is deleted the list is k2 to k5, and the same
  // index gives k3.
  ASSERT_EQ(RegEnumKeyExW(hRoot_, 1, sz, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(WString(sz), WTEXT("k2"));
  ASSERT_EQ(RegDeleteKeyW(hRoot_, WTEXT("k1")), ERROR_SUCCESS);
  cch = 16;
  ASSERT_EQ(RegEnumKeyExW(hRoot_, 1, sz, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(WString(sz), WTEXT("k3")) << "the later keys moved down one index";

  // Deleting every key handed out and enumerating index 0 again visits each once.
  std::vector<WString> seen;
  for (;;) {
    // Each call overwrites cch with the length of the name, here 2. Left at that, it would be too
    // small for the next name and its terminator.
    cch = 16;
    // The index stays 0 because each deletion moves the next key there. Counting up while deleting
    // would skip every second key.
    LONG l = RegEnumKeyExW(hRoot_, 0, sz, &cch, nullptr, nullptr, nullptr, nullptr);
    if (l == ERROR_NO_MORE_ITEMS) break;
    ASSERT_EQ(l, ERROR_SUCCESS);
    seen.emplace_back(sz);
    ASSERT_EQ(RegDeleteKeyW(hRoot_, sz), ERROR_SUCCESS);
  }
  EXPECT_EQ(seen, (std::vector<WString>{WTEXT("k2"), WTEXT("k3"), WTEXT("k4"), WTEXT("k5")}));
}

TEST_F(RegistryTest, AccessRightsOfTheHandleAreChecked) {
  // A subkey and a value exist beforehand, so an allowed operation has something to find and
  // cannot fail for another reason.
  RegCloseKey(Create(hRoot_, WTEXT("Existing")));
  ASSERT_EQ(SetDword(hRoot_, WTEXT("v"), 1), ERROR_SUCCESS);
  struct Case {
    REGSAM sam;
    bool bQuery, bSet, bEnumKeys, bCreateNew;
  };
  // Each row pairs the requested rights with the groups of calls they permit. The combined rights
  // are the sum of single ones: KEY_WRITE may set values and create subkeys, but not read either.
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
    // The empty path opens the key of hRoot_ once more, this time with only the rights of this
    // row.
    ASSERT_EQ(Open(hRoot_, WTEXT(""), c.sam, &hKey), ERROR_SUCCESS);
    // Wine checks the rights of every call here but the key information
    // (operation 2) and the creation of a subkey (operation 7).
    auto expect = [](bool bAllowed, LONG l, int iOp) {
      if (bAllowed)
        EXPECT_EQ(l, ERROR_SUCCESS) << "operation " << iOp;
      else if (iOp == 2 || iOp == 7)
        MVFX_TODO_WINE("it does not check the right of RegQueryInfoKeyW or of a new subkey",
                       EXPECT_EQ(l, ERROR_ACCESS_DENIED) << "operation " << iOp);
      else
        EXPECT_EQ(l, ERROR_ACCESS_DENIED) << "operation " << iOp;
    };
    DWORD cb = 0;
    expect(c.bQuery, RegQueryValueExW(hKey, WTEXT("v"), nullptr, nullptr, nullptr, &cb), 1);
    expect(c.bQuery,
           RegQueryInfoKeyW(hKey, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                            nullptr, nullptr, nullptr, nullptr),
           2);
    WCHAR sz[32];
    DWORD cch = 32;
    expect(c.bQuery, RegEnumValueW(hKey, 0, sz, &cch, nullptr, nullptr, nullptr, nullptr), 3);
    expect(c.bSet, SetDword(hKey, WTEXT("w"), 2), 4);
    // Where setting was refused, "w" does not exist, and the answer must still be access denied:
    // the right is checked before the value is looked up.
    expect(c.bSet, RegDeleteValueW(hKey, WTEXT("w")), 5);
    cch = 32;
    expect(c.bEnumKeys, RegEnumKeyExW(hKey, 0, sz, &cch, nullptr, nullptr, nullptr, nullptr), 6);
    HKEY hSub = nullptr;
    expect(c.bCreateNew,
           RegCreateKeyExW(hKey, WTEXT("New"), 0, nullptr, 0, KEY_READ, nullptr, &hSub, nullptr),
           7);
    // hSub stays null when the creation was refused.
    if (hSub) RegCloseKey(hSub);
    // Deleted through hRoot_, which has full access. If New stayed, the next row would merely open
    // an existing key, which needs no right from the parent, and a row without the create right
    // would wrongly succeed.
    RegDeleteKeyW(hRoot_, WTEXT("New"));
    // Opening or creating an existing key below asks nothing of the parent.
    EXPECT_EQ(
        RegCreateKeyExW(hKey, WTEXT("Existing"), 0, nullptr, 0, KEY_READ, nullptr, &hSub, nullptr),
        ERROR_SUCCESS);
    RegCloseKey(hSub);
    EXPECT_EQ(RegCloseKey(hKey), ERROR_SUCCESS);
  }
}

TEST_F(RegistryTest, HandlesAreCheckedAndIndependent) {
  HKEY hOne = Create(hRoot_, WTEXT("Shared"));
  HKEY hTwo = nullptr;
  ASSERT_EQ(Open(hRoot_, WTEXT("shared"), KEY_ALL_ACCESS, &hTwo), ERROR_SUCCESS);
  // Each open gives a handle of its own, even for one key, so closing one cannot invalidate the
  // other.
  EXPECT_NE(hOne, hTwo);
  ASSERT_EQ(SetString(hOne, WTEXT("s"), WTEXT("written through one")), ERROR_SUCCESS);
  ASSERT_EQ(RegCloseKey(hOne), ERROR_SUCCESS);
  EXPECT_FALSE(Query(hTwo, WTEXT("s")).empty()) << "the other handle still works";

  EXPECT_EQ(RegCloseKey(hOne), ERROR_INVALID_HANDLE) << "closed twice";
  EXPECT_EQ(SetDword(hOne, WTEXT("x"), 1), ERROR_INVALID_HANDLE);
  HKEY hThree = Create(hRoot_, WTEXT("Another"));  // may reuse the closed slot
  // Windows may give the closed handle's value to the new key, and
  // 0x80000000 is its HKEY_CLASSES_ROOT: the runtime alone refuses both.
  MVFX_RUNTIME_ONLY(EXPECT_EQ(SetDword(hOne, WTEXT("x"), 1), ERROR_INVALID_HANDLE));
  MVFX_RUNTIME_ONLY(
      EXPECT_EQ(SetDword(reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000000)), WTEXT("x"), 1),
                ERROR_INVALID_HANDLE));
  // A number that was not obtained from any open is reported as an error.
  EXPECT_EQ(SetDword(reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x1234)), WTEXT("x"), 1),
            ERROR_INVALID_HANDLE);
  // Closing a predefined key succeeds without shutting the hive: the flush through hTwo still
  // works afterwards.
  EXPECT_EQ(RegCloseKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);
  EXPECT_EQ(RegFlushKey(hTwo), ERROR_SUCCESS);
  MVFX_RUNTIME_ONLY(EXPECT_EQ(RegFlushKey(hOne), ERROR_INVALID_HANDLE));
  EXPECT_EQ(RegCloseKey(hThree), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(hTwo), ERROR_SUCCESS);
}

#if MVFX_TEST_RUNTIME_EXTENSIONS  // the runtime's hives and transactions
TEST_F(RegistryTest, ResetReopensTheHivesFromTheEnvironment) {
  ASSERT_EQ(SetDword(hRoot_, WTEXT("persisted"), 5), ERROR_SUCCESS);
  MvfxRtRegistryReset();
  EXPECT_EQ(SetDword(hRoot_, WTEXT("x"), 1), ERROR_INVALID_HANDLE) << "reset closes every handle";
  // Reset has already closed this handle, so TearDown must not close it again.
  hRoot_ = nullptr;
  HKEY hKey = nullptr;
  // A new handle is needed, but the key and its value are found again because they were written to
  // the hive's file.
  ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, WTEXT("Software\\Test"), KEY_READ, &hKey), ERROR_SUCCESS);
  EXPECT_EQ(Query(hKey, WTEXT("persisted")).size(), 4u) << "the data is in the folder's files";
  RegCloseKey(hKey);
  {
    // With another folder in force the same path is not found, so the hives now come from that
    // folder and not from the earlier one.
    RegistryFolder other;
    EXPECT_EQ(Open(HKEY_LOCAL_MACHINE, WTEXT("Software\\Test"), KEY_READ, &hKey),
              ERROR_FILE_NOT_FOUND);
  }
}
#endif

#if MVFX_TEST_RUNTIME_EXTENSIONS  // the runtime's hives and transactions
TEST_F(RegistryTest, TransactionCommitsOrRollsBackEveryChange) {
  // Ending without a beginning is an error of its own, distinct from a transaction held by another
  // thread.
  EXPECT_EQ(MvfxRtRegEndTransaction(HKEY_LOCAL_MACHINE, TRUE), ERROR_INVALID_FUNCTION);
  ASSERT_EQ(MvfxRtRegBeginTransaction(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);
  // The first transaction was begun on the hive's root and this one is tried on a key below it:
  // both mean the same hive, even within one thread.
  EXPECT_EQ(MvfxRtRegBeginTransaction(hRoot_), ERROR_BUSY) << "one transaction per hive";
  HKEY hKey = Create(hRoot_, WTEXT("InTx"));
  ASSERT_EQ(SetDword(hKey, WTEXT("a"), 1), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKeyW(hRoot_, WTEXT("Missing")), ERROR_FILE_NOT_FOUND);
  ASSERT_EQ(SetDword(hKey, WTEXT("b"), 2), ERROR_SUCCESS) << "a failed change does not end it";
  // The thread that owns the transaction sees its own changes before they are committed.
  EXPECT_EQ(ValueNames(hKey), (std::vector<WString>{WTEXT("a"), WTEXT("b")}));
  // FALSE rolls back and TRUE commits.
  ASSERT_EQ(MvfxRtRegEndTransaction(HKEY_LOCAL_MACHINE, FALSE), ERROR_SUCCESS);
  // The handle outlives the rollback, but its key does not, so it behaves like a handle to a
  // deleted key.
  EXPECT_EQ(SetDword(hKey, WTEXT("c"), 3), ERROR_KEY_DELETED) << "its creation was rolled back";
  RegCloseKey(hKey);
  EXPECT_TRUE(Subkeys(hRoot_).empty());

  ASSERT_EQ(MvfxRtRegBeginTransaction(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);
  hKey = Create(hRoot_, WTEXT("InTx"));
  ASSERT_EQ(SetDword(hKey, WTEXT("a"), 1), ERROR_SUCCESS);
  std::atomic<bool> bOtherDone{false};
  std::thread other([&] {
    // Another thread of the process waits for the transaction to end.
    HKEY h = nullptr;
    // The key exists only inside the open transaction at first, so finding it also proves that
    // this open ran after the commit.
    EXPECT_EQ(Open(HKEY_LOCAL_MACHINE, WTEXT("Software\\Test\\InTx"), KEY_READ, &h), ERROR_SUCCESS);
    RegCloseKey(h);
    bOtherDone = true;
  });
  // Gives the other thread time to reach its open. If it starts late the flag is still false, so a
  // slow machine cannot make the next check fail.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(bOtherDone.load());
  std::thread stranger(
      [&] { EXPECT_EQ(MvfxRtRegEndTransaction(HKEY_LOCAL_MACHINE, TRUE), ERROR_NOT_OWNER); });
  // Joined while the transaction is still open, so the refusal has to come at once: a call that
  // waited for the transaction would hang here.
  stranger.join();
  // Must come before joining the other thread, which cannot finish until the transaction ends.
  ASSERT_EQ(MvfxRtRegEndTransaction(HKEY_LOCAL_MACHINE, TRUE), ERROR_SUCCESS);
  other.join();
  EXPECT_TRUE(bOtherDone.load());
  // A key created inside the transaction stays usable through the same handle after the commit,
  // with the 4 bytes of its DWORD.
  EXPECT_EQ(Query(hKey, WTEXT("a")).size(), 4u);
  RegCloseKey(hKey);
}
#endif

// A thread that ends with its transaction open gives it up: the changes are
// rolled back and the hive is usable by every other thread again.
#if MVFX_TEST_RUNTIME_EXTENSIONS  // the runtime's hives and transactions
TEST_F(RegistryTest, TransactionOfAnEndedThreadIsRolledBack) {
  // The lambda returns without ending its transaction. Its key handle is closed first, so the
  // rollback cannot depend on an open handle. After join the thread is over, and the changes must
  // be gone by the next call.
  std::thread([&] {
    ASSERT_EQ(MvfxRtRegBeginTransaction(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);
    HKEY hKey = Create(hRoot_, WTEXT("Orphan"));
    RegCloseKey(hKey);
  }).join();
  EXPECT_TRUE(Subkeys(hRoot_).empty()) << "the ended thread's changes are gone";
  HKEY hKey = Create(hRoot_, WTEXT("After"));  // would wait for ever on a held hive
  EXPECT_EQ(SetDword(hKey, WTEXT("a"), 1), ERROR_SUCCESS);
  RegCloseKey(hKey);
  // Success instead of ERROR_BUSY shows that no transaction is left registered for the hive.
  EXPECT_EQ(MvfxRtRegBeginTransaction(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);
  EXPECT_EQ(MvfxRtRegEndTransaction(HKEY_LOCAL_MACHINE, TRUE), ERROR_SUCCESS);
}
#endif

TEST_F(RegistryTest, ThreadsShareTheRegistry) {
  constexpr int kThreads = 8, kValues = 100;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value, because the loop changes it while earlier threads may still be
    // reading it.
    threads.emplace_back([this, t] {
      WString name = WTEXT("T") + WString(1, static_cast<WCHAR>(WTEXT('0') + t));
      HKEY hKey = Create(hRoot_, name);
      for (int i = 0; i < kValues; ++i) {
        // The letter comes from i % 26 and the number of x from i / 26 + 1, which keeps all 100
        // names distinct: 0 gives vAx, 27 gives vBxx and 99 gives vVxxxx. A repeated name would
        // overwrite a value and lower the final count.
        WString value = WTEXT("v") + WString(1, static_cast<WCHAR>(WTEXT('A') + i % 26)) +
                        WString(static_cast<size_t>(i / 26 + 1), WTEXT('x'));
        ASSERT_EQ(SetDword(hKey, value.c_str(), static_cast<DWORD>(i)), ERROR_SUCCESS);
        DWORD cSubKeys = 0;
        // All threads query the parent through the one shared handle while others may still be
        // adding subkeys to it.
        ASSERT_EQ(RegQueryInfoKeyW(hRoot_, nullptr, nullptr, nullptr, &cSubKeys, nullptr, nullptr,
                                   nullptr, nullptr, nullptr, nullptr, nullptr),
                  ERROR_SUCCESS);
        HKEY hTemp = nullptr;
        // Opening and closing in every round makes handles come and go in all threads at once,
        // while hKey has to stay valid throughout.
        ASSERT_EQ(Open(hRoot_, name, KEY_READ, &hTemp), ERROR_SUCCESS);
        ASSERT_EQ(RegCloseKey(hTemp), ERROR_SUCCESS);
      }
      RegCloseKey(hKey);
    });
  }
  // The counts below are final only once every thread has finished.
  for (auto& th : threads) th.join();
  ASSERT_EQ(Subkeys(hRoot_).size(), static_cast<size_t>(kThreads));
  for (const auto& name : Subkeys(hRoot_)) {
    HKEY hKey = nullptr;
    ASSERT_EQ(Open(hRoot_, name, KEY_READ, &hKey), ERROR_SUCCESS);
    // Exactly 100 values under each of the 8 keys means that no write was lost and none landed
    // under another thread's key.
    EXPECT_EQ(ValueNames(hKey).size(), static_cast<size_t>(kValues));
    RegCloseKey(hKey);
  }
}

}  // namespace
}  // namespace mvfx::regtest
