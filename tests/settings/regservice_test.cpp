// The registry service: routing by hive, the driver keys of RegKeyList (also
// those opened below another driver key, and never sent to another camera),
// the bounds of names, texts and byte counts, what a failed request leaves,
// and the teardown routines.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fixtures/unmapped_page.h"
#include "settings/regkey_table.h"
#include "settings/regservice.h"
#include "settings/settings_fixtures.h"

namespace {

using mvfx::testing::RegCall;
using mvfx::testing::RegistryDriver;
using mvfx::testing::RegistrySandbox;
using mvfx::testing::SettingsManager;

constexpr DWORD kUnset = 0xDEADBEEF;
const WString kMachinePath = WTEXT("\\Registry\\Machine\\Software\\Morvanta Tech\\Test");

// One call of the service with a request built from its arguments.
struct Call {
  DWORD dwResult;
  RegRequest request;
};

Call Service(PinMgrContext* pManager, DWORD dwOperation, RegKeyHandle* pKey,
             const WCHAR* pszName = nullptr, void* pData = nullptr, DWORD cbData = 0,
             DWORD dwType = 0) {
  RegRequest request = {};
  request.dwSize = sizeof request;
  request.pKey = pKey;
  request.pszName = pszName;
  request.cbName = pszName ? 510 : 0;
  request.pData = pData;
  request.cbData = cbData;
  request.dwType = dwType;
  DWORD dwResult = RegService(pManager, dwOperation, &request);
  return Call{dwResult, request};
}

DWORD SetText(PinMgrContext* pManager, RegKeyHandle* pKey, const WCHAR* pszName,
              const WString& text) {
  return Service(pManager, PIN_REG_SET_VALUE, pKey, pszName, const_cast<WCHAR*>(text.c_str()),
                 static_cast<DWORD>((text.size() + 1) * sizeof(WCHAR)), REG_SZ)
      .dwResult;
}

WString QueryText(PinMgrContext* pManager, RegKeyHandle* pKey, const WCHAR* pszName,
                  DWORD* pdwResult = nullptr) {
  WCHAR buffer[256] = {};
  DWORD dwResult =
      Service(pManager, PIN_REG_QUERY_VALUE, pKey, pszName, buffer, sizeof buffer, REG_SZ).dwResult;
  if (pdwResult) *pdwResult = dwResult;
  return buffer;
}

// A user-hive key below HKEY_CURRENT_USER in a record as the settings give it.
RegKeyHandle* UserKey(const WString& path) {
  HKEY hKey = RegistrySandbox::CreateKey(HKEY_CURRENT_USER, path);
  // Listed as the settings list the user key they open.
  return NewRegKeyRecord(static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(hKey)), RegKeyRoute::User);
}

TEST(MatchRegKey, FindsOrRemovesTheFirstMatchOfBothHalvesAndStopsAtABadBody) {
  TaggedList list = {};
  RegKeyHandle records[3] = {};
  const ULONGLONG values[] = {0x1ull, 0x100000001ull, 0x1ull};
  for (int i = 0; i < 3; ++i) {
    auto* pEntry =
        static_cast<RegKeyEntry*>(TaggedListAdd(&list, LIST_AT_END, sizeof(RegKeyEntry)));
    pEntry->Key = {TAG_REGKEY, values[i]};
    pEntry->pHandle = &records[i];
  }
  auto find = [&](DWORD dwMode, ULONGLONG qwKey, RegKeyHandle* pHandle) {
    RegKeySearch search = {dwMode, qwKey, &list, 0, pHandle, nullptr};
    TaggedListTraverse(&list, MatchRegKey, reinterpret_cast<ULONG_PTR>(&search));
    return search;
  };
  EXPECT_EQ(find(REG_SEARCH_FIND, 0x100000001ull, nullptr).pEntry->pHandle, &records[1]);
  EXPECT_EQ(find(REG_SEARCH_FIND, 0x1ull, nullptr).pEntry->pHandle, &records[0]);
  EXPECT_EQ(find(REG_SEARCH_FIND, 0x1ull, &records[2]).pEntry->pHandle, &records[2]);
  EXPECT_EQ(find(REG_SEARCH_FIND, 0x100000000ull, nullptr).bFound, 0u);  // only the high half
  EXPECT_EQ(find(REG_SEARCH_REMOVE, 0x1ull, nullptr).bFound, 1u);
  EXPECT_EQ(find(REG_SEARCH_FIND, 0x1ull, nullptr).pEntry->pHandle, &records[2]);
  // A body that is no key record ends the walk before the later match.
  static_cast<RegKeyEntry*>(
      static_cast<void*>(reinterpret_cast<BYTE*>(list.pFirst) + sizeof(TaggedListLink)))
      ->Key.dwTag = TAG_DEVICE;
  EXPECT_EQ(find(REG_SEARCH_FIND, 0x1ull, nullptr).bFound, 0u);
  TaggedListRemove(&list, nullptr);
}

class RegServiceTest : public ::testing::Test {
 protected:
  // A driver key made without a parent, as the settings make the machine key.
  RegKeyHandle* MachineKey() {
    Call c = Service(manager_.get(), PIN_REG_CREATE_KEY, nullptr, kMachinePath.c_str());
    EXPECT_EQ(c.dwResult, 0u);
    return c.request.pKey;
  }

  SettingsManager manager_;
  RegistryDriver camera_;
};

TEST_F(RegServiceTest, WithoutACameraEveryOperationAnswersNoDevice) {
  RegKeyHandle* pUser = UserKey(WTEXT("Software\\NoCamera"));
  WCHAR buffer[64] = {};
  for (DWORD dwOperation = 0; dwOperation <= 6; ++dwOperation) {
    SCOPED_TRACE(dwOperation);
    EXPECT_EQ(
        Service(manager_.get(), dwOperation, pUser, WTEXT("Value"), buffer, sizeof buffer, REG_SZ)
            .dwResult,
        static_cast<DWORD>(PIN_REG_ERR_NO_DEVICE));
  }
  EXPECT_EQ(Service(manager_.get(), PIN_REG_CLOSE_KEY, pUser).dwResult,
            static_cast<DWORD>(PIN_REG_ERR_NO_DEVICE));
  manager_.Attach(camera_.Path());
  EXPECT_EQ(Service(manager_.get(), PIN_REG_CLOSE_KEY, pUser).dwResult, 0u);
  EXPECT_TRUE(camera_.Calls().empty());
}

TEST_F(RegServiceTest, RefusesBadContextsRequestsKeysAndOperations) {
  manager_.Attach(camera_.Path());
  RegRequest request = {};
  request.dwSize = 28;
  PinMgrContext wrongTag = {};
  wrongTag.dwTag = TAG_DEVICE;
  EXPECT_EQ(RegService(nullptr, 0, &request), static_cast<DWORD>(PIN_REG_ERR_FAILED));
  EXPECT_EQ(RegService(reinterpret_cast<void*>(~ULONG_PTR{0}), 0, &request),
            static_cast<DWORD>(PIN_REG_ERR_FAILED));
  EXPECT_EQ(RegService(&wrongTag, 0, &request), static_cast<DWORD>(PIN_REG_ERR_FAILED));
  EXPECT_EQ(RegService(manager_.get(), 0, nullptr), static_cast<DWORD>(PIN_REG_ERR_FAILED));
  request.dwSize = 27;
  EXPECT_EQ(RegService(manager_.get(), 0, &request), static_cast<DWORD>(PIN_REG_ERR_FAILED));

  RegKeyHandle notAKey = {TAG_DEVICE, 1};
  EXPECT_EQ(Service(manager_.get(), PIN_REG_CLOSE_KEY, &notAKey).dwResult,
            static_cast<DWORD>(PIN_REG_ERR_FAILED));
  // The route is found before the operation is looked at.
  RegKeyHandle* pUser = UserKey(WTEXT("Software\\Operation"));
  RegKeyHandle* pMachine = MachineKey();
  EXPECT_EQ(Service(manager_.get(), 6, pUser).dwResult,
            static_cast<DWORD>(PIN_REG_ERR_BAD_OPERATION));
  EXPECT_EQ(Service(manager_.get(), 6, pMachine).dwResult,
            static_cast<DWORD>(PIN_REG_ERR_BAD_OPERATION));
  // Missing needs.
  EXPECT_EQ(Service(manager_.get(), PIN_REG_CREATE_KEY, nullptr).dwResult,
            static_cast<DWORD>(PIN_REG_ERR_FAILED));
  WCHAR buffer[8];
  EXPECT_EQ(
      Service(manager_.get(), PIN_REG_QUERY_VALUE, pUser, WTEXT("Value"), buffer, sizeof buffer, 0)
          .dwResult,
      static_cast<DWORD>(PIN_REG_ERR_FAILED));
  EXPECT_EQ(camera_.Ids(), std::vector<DWORD>{KSPROPERTY_CAMSVC_REG_CREATE_KEY});
  EXPECT_EQ(Service(manager_.get(), PIN_REG_CLOSE_KEY, pUser).dwResult, 0u);
  EXPECT_EQ(Service(manager_.get(), PIN_REG_CLOSE_KEY, pMachine).dwResult, 0u);
}

// Pointers a plug-in may hand over that name no live key or manager: each is
// refused without being followed, and nothing reaches the driver or the
// registry. Under AddressSanitizer a pointer that is followed fails the test.
TEST_F(RegServiceTest, PointersThatNameNoLiveKeyOrManagerAreRefusedUnread) {
  manager_.Attach(camera_.Path());
  RegKeyHandle* pMachine = MachineKey();
  RegKeyHandle* pUser = UserKey(WTEXT("Software\\Hostile"));
  RegKeyHandle machineCopy = *pMachine;
  RegKeyHandle userCopy = *pUser;
  RegKeyHandle* pClosed = MachineKey();
  ASSERT_EQ(Service(manager_.get(), PIN_REG_CLOSE_KEY, pClosed).dwResult, 0u);  // freed now
  auto* pUnmapped = static_cast<RegKeyHandle*>(mvfx::testing::UnmappedPage());
  ASSERT_NE(pUnmapped, nullptr);
  camera_.ClearCalls();
  const WString value = WTEXT("x");
  struct Case {
    const char* what;
    RegKeyHandle* pKey;
  };
  for (const Case& k :
       {Case{"a key closed already", pClosed}, Case{"a copy of a driver key", &machineCopy},
        Case{"a copy of a user key", &userCopy}, Case{"an unmapped pointer", pUnmapped},
        Case{"a wild pointer", reinterpret_cast<RegKeyHandle*>(0x10)}}) {
    SCOPED_TRACE(k.what);
    EXPECT_EQ(SetText(manager_.get(), k.pKey, WTEXT("Value"), value),
              static_cast<DWORD>(PIN_REG_ERR_FAILED));
    EXPECT_EQ(Service(manager_.get(), PIN_REG_CLOSE_KEY, k.pKey).dwResult,
              static_cast<DWORD>(PIN_REG_ERR_FAILED));
  }

  // Managers: one closed and freed, a forged copy of the live one, an
  // unmapped address.
  auto* pFreed = static_cast<PinMgrContext*>(
      HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(PinMgrContext)));
  pFreed->dwTag = TAG_MANAGER;
  ASSERT_TRUE(AddLiveContext(pFreed));
  ASSERT_EQ(BeginContextClose(pFreed), 0u);
  EndContextClose(pFreed, true);
  HeapFree(GetProcessHeap(), 0, pFreed);
  auto* pForged =
      static_cast<PinMgrContext*>(HeapAlloc(GetProcessHeap(), 0, sizeof(PinMgrContext)));
  std::memcpy(pForged, manager_.get(), sizeof(PinMgrContext));
  for (PinMgrContext* pManager :
       {pFreed, pForged, static_cast<PinMgrContext*>(mvfx::testing::UnmappedPage())}) {
    EXPECT_EQ(SetText(pManager, pMachine, WTEXT("Value"), value),
              static_cast<DWORD>(PIN_REG_ERR_FAILED));
    EXPECT_EQ(Service(pManager, PIN_REG_CREATE_KEY, nullptr, kMachinePath.c_str()).dwResult,
              static_cast<DWORD>(PIN_REG_ERR_FAILED));
  }
  HeapFree(GetProcessHeap(), 0, pForged);
  EXPECT_TRUE(camera_.Ids().empty()) << "nothing reached the driver";

  // The live keys still work, through a request record at an odd address.
  alignas(8) unsigned char bytes[sizeof(RegRequest) + 1];
  RegRequest request = {};
  request.dwSize = sizeof request;
  request.pKey = pUser;
  std::memcpy(bytes + 1, &request, sizeof request);
  EXPECT_EQ(RegService(manager_.get(), PIN_REG_CLOSE_KEY, reinterpret_cast<RegRequest*>(bytes + 1)),
            0u);
  EXPECT_EQ(Service(manager_.get(), PIN_REG_CLOSE_KEY, pMachine).dwResult, 0u);
}

TEST_F(RegServiceTest, KeysBelowDriverKeysAreDriverKeysAndListedOnce) {
  manager_.Attach(camera_.Path());
  RegKeyHandle* pRoot = MachineKey();
  ASSERT_NE(pRoot, nullptr);
  std::vector<RegCall> calls = camera_.Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].qwKey, 0u);
  EXPECT_EQ(calls[0].name, kMachinePath);
  EXPECT_EQ(calls[0].cbName, 510u);
  EXPECT_EQ(manager_.ListedKeys(), std::vector<ULONGLONG>{pRoot->qwKey});

  Call open = Service(manager_.get(), PIN_REG_CREATE_KEY, pRoot, WTEXT("Child"));
  ASSERT_EQ(open.dwResult, 0u);
  RegKeyHandle* pChild = open.request.pKey;
  EXPECT_EQ(camera_.Calls().back().qwKey, pRoot->qwKey);
  EXPECT_EQ(manager_.ListedKeys(), (std::vector<ULONGLONG>{pRoot->qwKey, pChild->qwKey}));

  // The child's value is no handle of the process; it is served by the driver.
  EXPECT_EQ(SetText(manager_.get(), pChild, WTEXT("Strength"), WTEXT("42")), 0u);
  EXPECT_EQ(QueryText(manager_.get(), pChild, WTEXT("Strength")), WTEXT("42"));
  EXPECT_EQ(camera_.Calls().back().qwKey, pChild->qwKey);
  HKEY hCheck = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, WTEXT("Software\\Morvanta Tech\\Test\\Child"), 0,
                          KEY_READ, &hCheck),
            ERROR_SUCCESS);
  RegCloseKey(hCheck);

  EXPECT_EQ(Service(manager_.get(), PIN_REG_CLOSE_KEY, pChild).dwResult, 0u);
  EXPECT_EQ(Service(manager_.get(), PIN_REG_CLOSE_KEY, pRoot).dwResult, 0u);
  EXPECT_TRUE(manager_.ListedKeys().empty());
  EXPECT_EQ(camera_.OpenKeys(), 0u);
}

TEST_F(RegServiceTest, UserHiveKeysAreServedInTheProcess) {
  manager_.Attach(camera_.Path());
  RegKeyHandle* pUser = UserKey(WTEXT("Software\\Morvanta Tech\\Console\\PlugIns\\Blur\\Settings"));
  pUser->qwKey |= 0xFFFFFFFF00000000ull;  // a sign-extended HKEY keeps its high half in children
  Call create = Service(manager_.get(), PIN_REG_CREATE_KEY, pUser, WTEXT("Presets"));
  ASSERT_EQ(create.dwResult, 0u);
  RegKeyHandle* pChild = create.request.pKey;
  EXPECT_EQ(pChild->qwKey >> 32, 0xFFFFFFFFu);
  EXPECT_EQ(SetText(manager_.get(), pChild, WTEXT("Name"), WTEXT("Ünïcødé 😀")), 0u);
  EXPECT_EQ(QueryText(manager_.get(), pChild, WTEXT("Name")), WTEXT("Ünïcødé 😀"));
  DWORD dwResult = 0;
  QueryText(manager_.get(), pChild, WTEXT("Missing"), &dwResult);
  EXPECT_EQ(dwResult, static_cast<DWORD>(PIN_ERR_PLUGIN_INIT));

  // A deleted key's record stays valid and is closed as usual.
  EXPECT_EQ(Service(manager_.get(), PIN_REG_DELETE_KEY, pChild).dwResult, 0u);
  // The key's route was decided when it was made, so a deleted key goes to
  // the registry like any other (under Wine too, where the deleted key's
  // object name could no longer be had).
  EXPECT_EQ(SetText(manager_.get(), pChild, WTEXT("Name"), WTEXT("x")),
            static_cast<DWORD>(PIN_ERR_PLUGIN_INIT));
  const DWORD dwBlocks = MvfxRtHeapLiveBlocks();
  EXPECT_EQ(Service(manager_.get(), PIN_REG_CLOSE_KEY, pChild).dwResult, 0u);
  EXPECT_EQ(MvfxRtHeapLiveBlocks(), dwBlocks - 1);  // the record is freed
  EXPECT_EQ(Service(manager_.get(), PIN_REG_OPEN_KEY, pUser, WTEXT("Presets")).dwResult,
            static_cast<DWORD>(PIN_ERR_PLUGIN_INIT));
  EXPECT_TRUE(camera_.Calls().empty());
  EXPECT_TRUE(manager_.ListedKeys().empty());
  EXPECT_EQ(Service(manager_.get(), PIN_REG_CLOSE_KEY, pUser).dwResult, 0u);
}

TEST_F(RegServiceTest, AHandleOutsideTheUserHiveIsNoKeyOfTheService) {
  manager_.Attach(camera_.Path());
  HKEY hMachine = RegistrySandbox::CreateKey(HKEY_LOCAL_MACHINE, WTEXT("Software\\Process"));
  RegKeyHandle processKey = {TAG_REGKEY, static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(hMachine))};
  RegKeyHandle stale = {TAG_REGKEY, 0x0000000A00000100ull};  // a driver's value, not listed
  for (RegKeyHandle* pKey : {&processKey, &stale}) {
    SetLastError(kUnset);
    EXPECT_EQ(SetText(manager_.get(), pKey, WTEXT("Value"), WTEXT("x")),
              static_cast<DWORD>(PIN_REG_ERR_FAILED));
  }
  EXPECT_TRUE(camera_.Calls().empty());
  RegCloseKey(hMachine);
}

TEST_F(RegServiceTest, NamesAndTextsAreBoundedAndNothingIsSentPastThem) {
  manager_.Attach(camera_.Path());
  RegKeyHandle* pRoot = MachineKey();
  camera_.ClearCalls();
  const WString name255(255, WTEXT('n'));
  const WString name256(256, WTEXT('n'));
  SetLastError(kUnset);
  EXPECT_EQ(Service(manager_.get(), PIN_REG_CREATE_KEY, pRoot, name256.c_str()).dwResult,
            static_cast<DWORD>(PIN_REG_ERR_FAILED));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  WString text256(256, WTEXT('t'));  // no terminator within the field's 512 bytes
  EXPECT_EQ(
      Service(manager_.get(), PIN_REG_SET_VALUE, pRoot, WTEXT("Value"), text256.data(), 512, REG_SZ)
          .dwResult,
      static_cast<DWORD>(PIN_REG_ERR_FAILED));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_TRUE(camera_.Calls().empty());

  // A byte count past the data field is refused before anything is read.
  WString text = WTEXT("short");
  SetLastError(kUnset);
  EXPECT_EQ(
      Service(manager_.get(), PIN_REG_SET_VALUE, pRoot, WTEXT("Value"), text.data(), 513, REG_SZ)
          .dwResult,
      static_cast<DWORD>(PIN_REG_ERR_FAILED));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_TRUE(camera_.Calls().empty());

  Call create = Service(manager_.get(), PIN_REG_CREATE_KEY, pRoot, name255.c_str());
  EXPECT_EQ(create.dwResult, 0u);
  EXPECT_EQ(Service(manager_.get(), PIN_REG_CLOSE_KEY, create.request.pKey).dwResult, 0u);
  EXPECT_EQ(Service(manager_.get(), PIN_REG_CLOSE_KEY, pRoot).dwResult, 0u);
}

// Both routes handle values alike; each case runs on a user key and on a
// driver key.
class ValueRoutes : public RegServiceTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    manager_.Attach(camera_.Path());
    pKey_ = GetParam() ? MachineKey() : UserKey(WTEXT("Software\\Morvanta Tech\\Values"));
  }
  void TearDown() override {
    EXPECT_EQ(Service(manager_.get(), PIN_REG_CLOSE_KEY, pKey_).dwResult, 0u);
  }
  RegKeyHandle* pKey_ = nullptr;
};

TEST_P(ValueRoutes, QueryCutsTextsThatDoNotFitAndRefusesLongOnes) {
  const WString forty(40, WTEXT('f'));
  const WString long130(130, WTEXT('l'));
  ASSERT_EQ(SetText(manager_.get(), pKey_, WTEXT("Forty"), forty), 0u);
  ASSERT_EQ(SetText(manager_.get(), pKey_, WTEXT("Long"), long130), 0u);

  WCHAR buffer[256];
  const struct {
    const WCHAR* pszName;
    DWORD cbData;
    DWORD dwError;
    WString expected;
  } cases[] = {
      {WTEXT("Forty"), 64, ERROR_INSUFFICIENT_BUFFER, forty.substr(0, 31)},
      {WTEXT("Forty"), 82, 0, forty},
      {WTEXT("Forty"), 81, ERROR_INSUFFICIENT_BUFFER,
       forty.substr(0, 39)},  // 40 units: odd bytes drop
      {WTEXT("Long"), 512, ERROR_INVALID_PARAMETER, long130},
      {WTEXT("Forty"), 1, ERROR_INVALID_PARAMETER, WTEXT("#")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cbData);
    std::fill(std::begin(buffer), std::end(buffer), WTEXT('#'));
    buffer[1] = 0;
    SetLastError(kUnset);
    DWORD dwResult =
        Service(manager_.get(), PIN_REG_QUERY_VALUE, pKey_, c.pszName, buffer, c.cbData, REG_SZ)
            .dwResult;
    EXPECT_EQ(dwResult, c.dwError ? static_cast<DWORD>(PIN_REG_ERR_FAILED) : 0u);
    EXPECT_EQ(GetLastError(), c.dwError ? c.dwError : kUnset);
    EXPECT_EQ(WString(buffer), c.expected);
    if (c.cbData / 2 < 256) {
      EXPECT_EQ(buffer[c.cbData / 2], WTEXT('#'));  // nothing written past it
    }
  }
}

TEST_P(ValueRoutes, SetStoresTextAndReadsNoFurtherThanTheByteCount) {
  // A DWORD whose low half is zero is an empty text: four zero bytes.
  auto* pZero = new DWORD(0x00050000);
  ASSERT_EQ(Service(manager_.get(), PIN_REG_SET_VALUE, pKey_, WTEXT("Dword"), pZero, 4, REG_DWORD)
                .dwResult,
            0u);
  // A DWORD without a zero character: the copy stops at its four bytes
  // (AddressSanitizer would report a read past them).
  auto* pFull = new DWORD(0x00420041);
  ASSERT_EQ(
      Service(manager_.get(), PIN_REG_SET_VALUE, pKey_, WTEXT("Letters"), pFull, 4, REG_BINARY)
          .dwResult,
      0u);
  delete pZero;
  delete pFull;
  EXPECT_EQ(QueryText(manager_.get(), pKey_, WTEXT("Letters")), WTEXT("AB"));
  EXPECT_EQ(QueryText(manager_.get(), pKey_, WTEXT("Dword")), WTEXT(""));
}

INSTANTIATE_TEST_SUITE_P(UserAndDriver, ValueRoutes, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Driver" : "User"; });

TEST_F(RegServiceTest, AFailedDriverCloseLeavesTheKeyWithItsHolder) {
  manager_.Attach(camera_.Path());
  RegKeyHandle* pRoot = MachineKey();
  camera_.FailRequests(KSPROPERTY_CAMSVC_REG_CLOSE_KEY);
  SetLastError(kUnset);
  EXPECT_EQ(Service(manager_.get(), PIN_REG_CLOSE_KEY, pRoot).dwResult,
            static_cast<DWORD>(PIN_REG_ERR_FAILED));
  EXPECT_NE(GetLastError(), kUnset);
  EXPECT_EQ(pRoot->dwTag, TAG_REGKEY);
  EXPECT_EQ(manager_.ListedKeys(), std::vector<ULONGLONG>{pRoot->qwKey});
  EXPECT_EQ(SetText(manager_.get(), pRoot, WTEXT("Value"), WTEXT("still served")), 0u);
  camera_.FailRequests(KSPROPERTY_CAMSVC_REG_CLOSE_KEY, false);
  EXPECT_EQ(Service(manager_.get(), PIN_REG_CLOSE_KEY, pRoot).dwResult, 0u);
  EXPECT_EQ(camera_.OpenKeys(), 0u);
}

TEST_F(RegServiceTest, AKeyWithoutItsRecordIsClosedAgain) {
  manager_.Attach(camera_.Path());
  const DWORD dwBlocks = MvfxRtHeapLiveBlocks();
  // The caller's record, then the list entry.
  for (DWORD n : {1u, 2u}) {
    SCOPED_TRACE(n);
    camera_.ClearCalls();
    MvfxRtHeapFailNth(n);
    Call c = Service(manager_.get(), PIN_REG_CREATE_KEY, nullptr, kMachinePath.c_str());
    MvfxRtHeapFailNth(0);
    EXPECT_EQ(c.dwResult, n == 1 ? static_cast<DWORD>(PIN_REG_ERR_NO_MEMORY)
                                 : static_cast<DWORD>(PIN_REG_ERR_FAILED));
    EXPECT_EQ(c.request.pKey, nullptr);
    EXPECT_EQ(camera_.Ids(), (std::vector<DWORD>{KSPROPERTY_CAMSVC_REG_CREATE_KEY,
                                                 KSPROPERTY_CAMSVC_REG_CLOSE_KEY}));
    EXPECT_EQ(camera_.OpenKeys(), 0u);
    EXPECT_TRUE(manager_.ListedKeys().empty());
    EXPECT_EQ(MvfxRtHeapLiveBlocks(), dwBlocks);
  }
  // A user key: its handle is closed again (its parent then opens nothing).
  RegKeyHandle* pUser = UserKey(WTEXT("Software\\NoMemory"));
  const DWORD dwUserBlocks = MvfxRtHeapLiveBlocks();
  MvfxRtHeapFailNth(1);  // the route is known: the record is the first block
  Call c = Service(manager_.get(), PIN_REG_CREATE_KEY, pUser, WTEXT("Child"));
  MvfxRtHeapFailNth(0);
  EXPECT_EQ(c.dwResult, static_cast<DWORD>(PIN_REG_ERR_NO_MEMORY));
  EXPECT_EQ(c.request.pKey, pUser);
  EXPECT_EQ(MvfxRtHeapLiveBlocks(), dwUserBlocks);
  EXPECT_EQ(Service(manager_.get(), PIN_REG_CLOSE_KEY, pUser).dwResult, 0u);
}

TEST_F(RegServiceTest, AKeyOfOneCameraNeverReachesAnother) {
  RegistryDriver other(0x0000000A00000100ull);  // gives the same values as camera_
  manager_.Attach(camera_.Path());
  RegKeyHandle* pRoot = MachineKey();
  Call child = Service(manager_.get(), PIN_REG_OPEN_KEY, pRoot, WTEXT(""));
  ASSERT_EQ(child.dwResult, 0u);
  manager_.Attach(other.Path());
  RegKeyHandle* pOtherRoot = MachineKey();
  ASSERT_EQ(pOtherRoot->qwKey, pRoot->qwKey);  // equal values, different cameras

  SetLastError(kUnset);
  EXPECT_EQ(SetText(manager_.get(), pRoot, WTEXT("Value"), WTEXT("x")),
            static_cast<DWORD>(PIN_REG_ERR_FAILED));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(other.Ids(), std::vector<DWORD>{KSPROPERTY_CAMSVC_REG_CREATE_KEY});
  EXPECT_EQ(SetText(manager_.get(), pOtherRoot, WTEXT("Value"), WTEXT("y")), 0u);
  // Closing the other camera's keys needs no request and frees the records.
  EXPECT_EQ(Service(manager_.get(), PIN_REG_CLOSE_KEY, pRoot).dwResult, 0u);
  EXPECT_EQ(Service(manager_.get(), PIN_REG_CLOSE_KEY, child.request.pKey).dwResult, 0u);
  EXPECT_EQ(other.Ids().size(), 2u);
  EXPECT_EQ(manager_.ListedKeys(), std::vector<ULONGLONG>{pOtherRoot->qwKey});

  // Back on the first camera, its keys are served again.
  manager_.Attach(camera_.Path());
  EXPECT_EQ(SetText(manager_.get(), pOtherRoot, WTEXT("Value"), WTEXT("z")),
            static_cast<DWORD>(PIN_REG_ERR_FAILED));
  manager_.Attach(other.Path());
  EXPECT_EQ(Service(manager_.get(), PIN_REG_CLOSE_KEY, pOtherRoot).dwResult, 0u);
  EXPECT_EQ(other.OpenKeys(), 0u);
}

TEST_F(RegServiceTest, TeardownClosesTheCamerasKeysWhileItIsAttached) {
  RegistryDriver other;
  manager_.Attach(other.Path());
  RegKeyHandle* pOtherKey = MachineKey();
  manager_.Attach(camera_.Path());
  RegKeyHandle* pRoot = MachineKey();
  RegKeyHandle* pChild =
      Service(manager_.get(), PIN_REG_CREATE_KEY, pRoot, WTEXT("Child")).request.pKey;
  camera_.ClearCalls();

  EXPECT_EQ(CloseDeviceRegKeys(manager_.get()), TRUE);
  EXPECT_EQ(camera_.Ids(),
            (std::vector<DWORD>{KSPROPERTY_CAMSVC_REG_CLOSE_KEY, KSPROPERTY_CAMSVC_REG_CLOSE_KEY}));
  EXPECT_EQ(camera_.OpenKeys(), 0u);
  EXPECT_EQ(other.OpenKeys(), 1u);  // another camera's key is not its to close
  EXPECT_EQ(CloseDeviceRegKeys(manager_.get()), TRUE);
  EXPECT_EQ(camera_.Calls().size(), 2u);

  // The records stay their holders'; only their close succeeds, without a request.
  EXPECT_EQ(SetText(manager_.get(), pChild, WTEXT("Value"), WTEXT("x")),
            static_cast<DWORD>(PIN_REG_ERR_FAILED));
  EXPECT_EQ(Service(manager_.get(), PIN_REG_CLOSE_KEY, pChild).dwResult, 0u);
  EXPECT_EQ(camera_.Calls().size(), 2u);
  EXPECT_EQ(manager_.ListedKeys().size(), 2u);

  // The close frees the list; the records stay the holders' (freed here).
  FreeRegKeyList(manager_.get());
  EXPECT_TRUE(manager_.ListedKeys().empty());
  EXPECT_EQ(pRoot->dwTag, TAG_REGKEY);
  for (RegKeyHandle* p : {pRoot, pOtherKey}) HeapFree(GetProcessHeap(), 0, p);
}

TEST_F(RegServiceTest, APlugInsSettingsKeysGoWithIt) {
  manager_.Attach(camera_.Path());
  RegKeyHandle* pMachine = MachineKey();
  RegKeyHandle* pUser = UserKey(WTEXT("Software\\Unload"));
  camera_.ClearCalls();
  const DWORD dwBlocks = MvfxRtHeapLiveBlocks();
  EXPECT_EQ(ClosePlugInRegKeys(manager_.get(), &pMachine, &pUser), TRUE);
  EXPECT_EQ(pMachine, nullptr);
  EXPECT_EQ(pUser, nullptr);
  EXPECT_EQ(camera_.Ids(), std::vector<DWORD>{KSPROPERTY_CAMSVC_REG_CLOSE_KEY});
  EXPECT_EQ(MvfxRtHeapLiveBlocks(), dwBlocks - 3);  // both records and the entry

  // Without a camera the machine key's record goes all the same.
  pMachine = MachineKey();
  pUser = UserKey(WTEXT("Software\\Unload"));
  CloseDeviceRegKeys(manager_.get());
  manager_.Detach();
  camera_.ClearCalls();
  const DWORD dwBefore = MvfxRtHeapLiveBlocks();
  EXPECT_EQ(ClosePlugInRegKeys(manager_.get(), &pMachine, &pUser), TRUE);
  EXPECT_EQ(MvfxRtHeapLiveBlocks(), dwBefore - 3);  // both records and the entry
  EXPECT_TRUE(camera_.Calls().empty());
  EXPECT_EQ(ClosePlugInRegKeys(manager_.get(), &pMachine, &pUser), TRUE);  // empty slots
}

}  // namespace
