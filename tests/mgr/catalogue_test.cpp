// Reading the plug-in catalogue: registry order, the entries that are skipped
// and the last error each leaves, and a procedure that deletes its subkeys.
#include "model/catalogue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixtures/catalogue_writer.h"
#include "model/tags.h"

namespace {

using namespace mvfx::testing;

class CatalogueTest : public ::testing::Test {
 protected:
  void SetUp() override { hPlugIns_ = CreatePlugInsKey(WTEXT("Cam")); }
  void TearDown() override {
    TaggedListRemove(&list_, nullptr);
    RegCloseKey(hPlugIns_);
  }

  // Reads the catalogue with a fresh read-only key, as the open does.
  BOOL Read() {
    HKEY hKey = nullptr;
    EXPECT_EQ(
        RegOpenKeyExW(HKEY_LOCAL_MACHINE, PlugInsKeyPath(WTEXT("Cam")).c_str(), 0, KEY_READ, &hKey),
        ERROR_SUCCESS);
    SetLastError(0xdeadbeef);
    BOOL b = EnumPlugInRegInfo(hKey, AddCataloguePlugIn, &list_, TRUE);
    dwLastError_ = GetLastError();
    RegCloseKey(hKey);
    return b;
  }

  std::vector<PlugInContext*> Records() {
    std::vector<PlugInContext*> out;
    TaggedListTraverse(
        &list_,
        [](void* p, ULONG_PTR u) -> BOOL {
          reinterpret_cast<std::vector<PlugInContext*>*>(u)->push_back(
              static_cast<PlugInContext*>(p));
          return TRUE;
        },
        reinterpret_cast<ULONG_PTR>(&out));
    return out;
  }

  std::vector<DWORD> Ids() {
    std::vector<DWORD> ids;
    for (auto* p : Records()) ids.push_back(p->dwPlugInId);
    return ids;
  }

  RegistrySandbox sandbox_;
  HKEY hPlugIns_ = nullptr;
  TaggedList list_{};
  DWORD dwLastError_ = 0;
};

TEST_F(CatalogueTest, EmptyKeyGivesEmptyList) {
  EXPECT_TRUE(Read());
  EXPECT_EQ(list_.pFirst, nullptr);
}

TEST_F(CatalogueTest, RecordsFollowTheRegistryOrderAndCopyTheFields) {
  CatalogueEntry e;
  e.dwPlugInId = 2, e.dwCategory = 5, e.libPath = WTEXT("/opt/fx/Two.dll"), e.dwOrder = 9;
  e.dwFormatIndex = 3, e.dwSizeIndex = 1, e.dwReserved = 77;
  WriteEntry(hPlugIns_, WTEXT("beta"), e);
  e.dwPlugInId = 1;
  WriteEntry(hPlugIns_, WTEXT("Alpha"), e);
  e.dwPlugInId = 3;
  WriteEntry(hPlugIns_, WTEXT("GAMMA"), e);
  EXPECT_TRUE(Read());
  EXPECT_EQ(Ids(), (std::vector<DWORD>{1, 2, 3}));  // ALPHA, BETA, GAMMA
  PlugInContext* p = Records()[1];
  EXPECT_EQ(p->dwTag, TAG_PLUGIN);
  EXPECT_EQ(p->dwOrigin, static_cast<DWORD>(PIN_ORIGIN_CATALOGUE));
  EXPECT_EQ(p->dwCategory, 5u);
  EXPECT_EQ(WString(p->szLibPath), WTEXT("/opt/fx/Two.dll"));
  EXPECT_EQ(p->dwOrder, 9u);
  EXPECT_EQ(p->dwFormatIndex, 3u);
  EXPECT_EQ(p->dwSizeIndex, 1u);
  EXPECT_EQ(p->hModule, nullptr);
  EXPECT_EQ(p->dwState, 0u);
}

TEST_F(CatalogueTest, EntriesThatAreSkipped) {
  struct Case {
    const char* name;
    DWORD dwSize;
    DWORD cbValue;
    bool bTerminated;
    size_t cchPath;
    DWORD dwFormatIndex;
    bool bAccepted;
    DWORD dwLastError;  // 0xdeadbeef: untouched
  };
  constexpr DWORD kSize = PLUGIN_REG_INFO_SIZE;
  const Case cases[] = {
      {"exact size", kSize, kSize, true, 10, 0, true, 0xdeadbeef},
      {"dwSize one short", kSize - 1, kSize, true, 10, 0, false, 0xdeadbeef},
      {"value one byte long", kSize, kSize + 1, true, 10, 0, false, ERROR_MORE_DATA},
      {"255-character path", kSize, kSize, true, 255, 0, true, 0xdeadbeef},
      {"unterminated path", kSize, kSize, false, 0, 0, false, ERROR_INSUFFICIENT_BUFFER},
      {"256-character path", kSize, kSize, true, 256, 0, false, ERROR_INSUFFICIENT_BUFFER},
      {"format index 4", kSize, kSize, true, 10, 4, false, ERROR_INVALID_DATA},
      {"larger dwSize", 4096, kSize, true, 10, 3, true, 0xdeadbeef},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CatalogueEntry bad;
    bad.dwPlugInId = 50, bad.dwSize = c.dwSize, bad.cbValue = c.cbValue;
    bad.bTerminated = c.bTerminated, bad.dwFormatIndex = c.dwFormatIndex;
    bad.libPath = WString(c.cchPath, WTEXT('p'));
    CatalogueEntry good;
    good.dwPlugInId = 60;
    WriteEntry(hPlugIns_, WTEXT("a"), bad);
    WriteEntry(hPlugIns_, WTEXT("b"), good);  // read after the entry under test
    EXPECT_TRUE(Read());
    const std::vector<DWORD> expected =
        c.bAccepted ? std::vector<DWORD>{50, 60} : std::vector<DWORD>{60};
    EXPECT_EQ(Ids(), expected);
    EXPECT_EQ(dwLastError_, c.dwLastError);
    if (c.bAccepted) {
      EXPECT_EQ(WString(Records()[0]->szLibPath).size(), c.cchPath);
    }
    TaggedListRemove(&list_, nullptr);
  }
}

TEST_F(CatalogueTest, SubkeyWithoutValueIsSkipped) {
  RegCloseKey(RegistrySandbox::CreateKey(hPlugIns_, WTEXT("a")));
  CatalogueEntry good;
  good.dwPlugInId = 7;
  WriteEntry(hPlugIns_, WTEXT("b"), good);
  EXPECT_TRUE(Read());
  EXPECT_EQ(Ids(), std::vector<DWORD>{7});
  EXPECT_EQ(dwLastError_, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST_F(CatalogueTest, ShortValueDoesNotInheritThePreviousEntrysBytes) {
  CatalogueEntry first;
  first.dwPlugInId = 1, first.dwOrder = 99, first.dwSizeIndex = 3;
  WriteEntry(hPlugIns_, WTEXT("a"), first);
  CatalogueEntry shortOne;  // claims the full size, stores only the identity fields
  shortOne.dwPlugInId = 2, shortOne.cbValue = 300, shortOne.libPath = WTEXT("S.dll");
  WriteEntry(hPlugIns_, WTEXT("b"), shortOne);
  EXPECT_TRUE(Read());
  ASSERT_EQ(Ids(), (std::vector<DWORD>{1, 2}));
  EXPECT_EQ(Records()[1]->dwOrder, 0u);
  EXPECT_EQ(Records()[1]->dwSizeIndex, 0u);
}

TEST_F(CatalogueTest, DuplicateIdentifiersBothGetARecord) {
  CatalogueEntry e;
  e.dwPlugInId = 5;
  WriteEntry(hPlugIns_, WTEXT("a"), e);
  WriteEntry(hPlugIns_, WTEXT("b"), e);
  EXPECT_TRUE(Read());
  EXPECT_EQ(Ids(), (std::vector<DWORD>{5, 5}));
}

TEST_F(CatalogueTest, OverlongSubkeyNameEndsTheWalkAndKeepsEarlierRecords) {
  CatalogueEntry e;
  e.dwPlugInId = 1;
  WriteEntry(hPlugIns_, WTEXT("A"), e);
  e.dwPlugInId = 2;
  WriteEntry(hPlugIns_, WTEXT("M") + WString(254, WTEXT('m')), e);  // 255 characters
  e.dwPlugInId = 3;
  WriteEntry(hPlugIns_, WTEXT("Z"), e);
  EXPECT_FALSE(Read());
  EXPECT_EQ(Ids(), std::vector<DWORD>{1});
  EXPECT_EQ(dwLastError_, static_cast<DWORD>(ERROR_MORE_DATA));
}

TEST_F(CatalogueTest, HeapExhaustionStopsTheWalkAndKeepsTheRecordsRead) {
  CatalogueEntry e;
  for (DWORD id = 1; id <= 3; ++id) {
    e.dwPlugInId = id;
    WriteEntry(hPlugIns_, WString(1, static_cast<WCHAR>(WTEXT('a') + id)), e);
  }
  HKEY hKey = nullptr;
  ASSERT_EQ(
      RegOpenKeyExW(HKEY_LOCAL_MACHINE, PlugInsKeyPath(WTEXT("Cam")).c_str(), 0, KEY_READ, &hKey),
      ERROR_SUCCESS);
  // The first record's block is the first allocation of the walk; the second fails.
  MvfxRtHeapFailNth(2);
  EXPECT_FALSE(EnumPlugInRegInfo(hKey, AddCataloguePlugIn, &list_, TRUE));
  MvfxRtHeapFailNth(0);
  RegCloseKey(hKey);
  EXPECT_EQ(Ids(), std::vector<DWORD>{1});
}

struct DeletingWalk {
  HKEY hParent;
  std::vector<DWORD> seen;
};

BOOL DeleteEachSubkey(HKEY hSubKey, BOOL, const BYTE* pRegInfo, void* pUser, BOOL* pbDeleted) {
  auto* walk = static_cast<DeletingWalk*>(pUser);
  DWORD id;
  std::memcpy(&id, pRegInfo + 4, 4);
  walk->seen.push_back(id);
  WString name = WTEXT("entry") + WString(1, static_cast<WCHAR>(WTEXT('0') + id));
  if (RegDeleteKeyW(walk->hParent, name.c_str()) == ERROR_SUCCESS) *pbDeleted = TRUE;
  return TRUE;
}

TEST_F(CatalogueTest, ProcedureThatDeletesEverySubkeySeesEachOnce) {
  CatalogueEntry e;
  for (DWORD id = 1; id <= 4; ++id) {
    e.dwPlugInId = id;
    WriteEntry(hPlugIns_, WTEXT("entry") + WString(1, static_cast<WCHAR>(WTEXT('0') + id)), e);
  }
  DeletingWalk walk{hPlugIns_, {}};
  EXPECT_TRUE(EnumPlugInRegInfo(hPlugIns_, DeleteEachSubkey, &walk, TRUE));
  EXPECT_EQ(walk.seen, (std::vector<DWORD>{1, 2, 3, 4}));
  DWORD cSubKeys = 99;
  EXPECT_EQ(RegQueryInfoKeyW(hPlugIns_, nullptr, nullptr, nullptr, &cSubKeys, nullptr, nullptr,
                             nullptr, nullptr, nullptr, nullptr, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(cSubKeys, 0u);
}

TEST_F(CatalogueTest, NullArgumentsAreRefused) {
  EXPECT_FALSE(EnumPlugInRegInfo(nullptr, AddCataloguePlugIn, &list_, TRUE));
  EXPECT_FALSE(EnumPlugInRegInfo(hPlugIns_, nullptr, &list_, TRUE));
  CatalogueEntry e;
  std::vector<BYTE> bytes = e.Bytes();
  BOOL bDeleted = FALSE;
  EXPECT_FALSE(AddCataloguePlugIn(nullptr, TRUE, bytes.data(), nullptr, &bDeleted));
  EXPECT_FALSE(AddCataloguePlugIn(nullptr, TRUE, nullptr, &list_, &bDeleted));
}

}  // namespace
