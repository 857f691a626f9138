// Opening and closing a manager through the request router: the request
// checks, the key path limit, the quit broadcast that comes before the key is
// opened, the shared stream semaphore, and what a failed open or a close
// leaves behind.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "fixtures/catalogue_writer.h"
#include "mgr/router.h"
#include "model/context.h"
#include "mvfx/host.h"
#include "stream/stream.h"

namespace {

using namespace mvfx::testing;

void* const kSentinel = reinterpret_cast<void*>(ULONG_PTR{0xAAAA});

PinMgrOpenRequest MakeOpen(const WString& product, DWORD dwSize = sizeof(PinMgrOpenRequest)) {
  PinMgrOpenRequest r{};
  r.dwSize = dwSize;
  r.dwHostValue = 0x1234;
  std::copy(product.begin(), product.begin() + std::min<size_t>(product.size(), 255), r.szProduct);
  return r;
}

PinMgrContext* ContextOf(const PinMgrOpenRequest& r) {
  return static_cast<PinMgrContext*>(r.pContext);
}

class OpenCloseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A value under the applications key makes every broadcast print a line,
    // which shows whether an open broadcast at all.
    HKEY hApps = RegistrySandbox::CreateKey(HKEY_LOCAL_MACHINE,
                                            WTEXT("SOFTWARE\\Morvanta Tech\\Web Cameras"));
    RegistrySandbox::SetString(hApps, WTEXT("Marker"), WTEXT("1"));
    RegCloseKey(hApps);
  }

  DWORD Open(PinMgrOpenRequest& r, bool* pbBroadcast = nullptr) {
    ::testing::internal::CaptureStdout();
    DWORD dw = RouteManagerRequest(nullptr, PIN_MGR_OPEN, &r);
    dwLastError_ = GetLastError();
    std::string out = ::testing::internal::GetCapturedStdout();
    if (pbBroadcast) *pbBroadcast = out.find("(1) Marker") != std::string::npos;
    return dw;
  }

  RegistrySandbox sandbox_;
  DWORD dwLastError_ = 0;
};

TEST_F(OpenCloseTest, OpenGivesATaggedContextAndCloseFreesEverything) {
  HKEY hKey = CreatePlugInsKey(WTEXT("Cam"));
  CatalogueEntry e;
  e.dwPlugInId = 11;
  WriteEntry(hKey, WTEXT("fx"), e);
  RegCloseKey(hKey);

  // The first open of the process creates the semaphore; measure after it.
  PinMgrOpenRequest warm = MakeOpen(WTEXT("Cam"));
  ASSERT_EQ(Open(warm), 0u);
  ASSERT_EQ(RouteManagerRequest(ContextOf(warm), PIN_MGR_CLOSE, nullptr), 0u);

  DWORD dwBlocks = MvfxRtHeapLiveBlocks(), dwHandles = MvfxRtLiveHandles();
  PinMgrOpenRequest r = MakeOpen(WTEXT("Cam"));
  r.pContext = kSentinel;
  bool bBroadcast = false;
  ASSERT_EQ(Open(r, &bBroadcast), 0u);
  EXPECT_TRUE(bBroadcast);
  PinMgrContext* p = ContextOf(r);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(std::memcmp(&p->dwTag, "PNMG", 4), 0);
  EXPECT_EQ(WString(p->szProduct), WTEXT("Cam"));
  EXPECT_EQ(p->dwHostValue, 0x1234u);
  EXPECT_EQ(p->pDevice, nullptr);
  EXPECT_EQ(p->bDeviceActive, 0u);
  EXPECT_EQ(p->bFormatAnnounced, 0u);
  ASSERT_NE(p->PlugInList.pFirst, nullptr);
  EXPECT_EQ(p->PlugInList.pFirst, p->PlugInList.pLast);

  EXPECT_EQ(RouteManagerRequest(p, PIN_MGR_CLOSE, nullptr), 0u);
  EXPECT_EQ(MvfxRtHeapLiveBlocks(), dwBlocks);
  EXPECT_EQ(MvfxRtLiveHandles(), dwHandles);
}

TEST_F(OpenCloseTest, BadRequestsAreRefusedBeforeTheBroadcast) {
  RegCloseKey(CreatePlugInsKey(WTEXT("Cam")));
  struct Case {
    const char* name;
    DWORD dwSize;
    WString product;
  };
  const Case cases[] = {{"dwSize 523", 523, WTEXT("Cam")}, {"empty product", 524, WTEXT("")}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PinMgrOpenRequest r = MakeOpen(c.product, c.dwSize);
    r.pContext = kSentinel;
    bool bBroadcast = true;
    EXPECT_EQ(Open(r, &bBroadcast), static_cast<DWORD>(PIN_ERR_INVALID_PARAM));
    EXPECT_FALSE(bBroadcast);
    EXPECT_EQ(r.pContext, kSentinel) << "nothing is written on a refused request";
  }
  EXPECT_EQ(RouteManagerRequest(nullptr, PIN_MGR_OPEN, nullptr),
            static_cast<DWORD>(PIN_ERR_INVALID_PARAM));
  EXPECT_EQ(RouteManagerRequest(nullptr, PIN_MGR_OPEN, reinterpret_cast<void*>(~ULONG_PTR{0})),
            static_cast<DWORD>(PIN_ERR_INVALID_PARAM));
}

TEST_F(OpenCloseTest, ProductNameLimitIs223Characters) {
  WString name223(223, WTEXT('p'));
  RegCloseKey(CreatePlugInsKey(name223));
  PinMgrOpenRequest ok = MakeOpen(name223);
  ASSERT_EQ(Open(ok), 0u);
  EXPECT_EQ(RouteManagerRequest(ContextOf(ok), PIN_MGR_CLOSE, nullptr), 0u);

  PinMgrOpenRequest tooLong = MakeOpen(WString(224, WTEXT('p')));
  bool bBroadcast = false;
  EXPECT_EQ(Open(tooLong, &bBroadcast), static_cast<DWORD>(PIN_ERR_INVALID_PARAM));
  EXPECT_EQ(dwLastError_, static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_TRUE(bBroadcast) << "the broadcast comes before the key path is built";
  EXPECT_EQ(tooLong.pContext, nullptr);
}

TEST_F(OpenCloseTest, MissingPlugInsKeyFailsWithTheRegistryCode) {
  PinMgrOpenRequest r = MakeOpen(WTEXT("NoSuchProduct"));
  r.pContext = kSentinel;
  EXPECT_EQ(Open(r), static_cast<DWORD>(PIN_ERR_OPEN_FAILED));
  EXPECT_EQ(dwLastError_, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(r.pContext, nullptr);
}

TEST_F(OpenCloseTest, EmptyCatalogueGivesAnEmptyPlugInList) {
  RegCloseKey(CreatePlugInsKey(WTEXT("Cam")));
  PinMgrOpenRequest r = MakeOpen(WTEXT("Cam"));
  ASSERT_EQ(Open(r), 0u);
  EXPECT_EQ(ContextOf(r)->PlugInList.pFirst, nullptr);
  EXPECT_EQ(RouteManagerRequest(ContextOf(r), PIN_MGR_CLOSE, nullptr), 0u);
}

TEST_F(OpenCloseTest, TwoOpensShareOneStreamSemaphore) {
  RegCloseKey(CreatePlugInsKey(WTEXT("Cam")));
  PinMgrOpenRequest a = MakeOpen(WTEXT("Cam")), b = MakeOpen(WTEXT("Cam"));
  ASSERT_EQ(Open(a), 0u);
  HANDLE hSemaphore = GetStreamSemaphore();
  ASSERT_NE(hSemaphore, nullptr);
  DWORD dwHandles = MvfxRtLiveHandles();
  ASSERT_EQ(Open(b), 0u);
  EXPECT_EQ(GetStreamSemaphore(), hSemaphore);
  // The second context adds its own two mutexes and stream event, nothing more.
  EXPECT_EQ(MvfxRtLiveHandles(), dwHandles + 3);
  EXPECT_NE(ContextOf(a), ContextOf(b));
  EXPECT_EQ(RouteManagerRequest(ContextOf(a), PIN_MGR_CLOSE, nullptr), 0u);
  EXPECT_EQ(RouteManagerRequest(ContextOf(b), PIN_MGR_CLOSE, nullptr), 0u);
  EXPECT_EQ(GetStreamSemaphore(), hSemaphore) << "the semaphore lives until the process ends";
}

TEST_F(OpenCloseTest, FailedAllocationsLeaveNothingBehind) {
  HKEY hKey = CreatePlugInsKey(WTEXT("Cam"));
  CatalogueEntry e;
  WriteEntry(hKey, WTEXT("fx"), e);
  RegCloseKey(hKey);
  PinMgrOpenRequest warm = MakeOpen(WTEXT("Cam"));
  ASSERT_EQ(Open(warm), 0u);
  ASSERT_EQ(RouteManagerRequest(ContextOf(warm), PIN_MGR_CLOSE, nullptr), 0u);

  DWORD dwBlocks = MvfxRtHeapLiveBlocks(), dwHandles = MvfxRtLiveHandles();
  PinMgrOpenRequest r = MakeOpen(WTEXT("Cam"));
  MvfxRtHeapFailNth(1);  // the context block itself
  EXPECT_EQ(Open(r), static_cast<DWORD>(PIN_ERR_OPEN_FAILED));
  MvfxRtHeapFailNth(0);
  EXPECT_EQ(r.pContext, nullptr);
  EXPECT_EQ(MvfxRtHeapLiveBlocks(), dwBlocks);
  EXPECT_EQ(MvfxRtLiveHandles(), dwHandles);

  // The catalogue record fails: the open still succeeds, with an empty list.
  MvfxRtHeapFailNth(2);
  EXPECT_EQ(Open(r), 0u);
  MvfxRtHeapFailNth(0);
  EXPECT_EQ(ContextOf(r)->PlugInList.pFirst, nullptr);
  EXPECT_EQ(RouteManagerRequest(ContextOf(r), PIN_MGR_CLOSE, nullptr), 0u);
  EXPECT_EQ(MvfxRtHeapLiveBlocks(), dwBlocks);
}

TEST_F(OpenCloseTest, CloseChecksTheContext) {
  DWORD notAContext[200] = {};
  std::memcpy(notAContext, "PICT", 4);
  EXPECT_EQ(RouteManagerRequest(notAContext, PIN_MGR_CLOSE, nullptr),
            static_cast<DWORD>(PIN_ERR_INVALID_PARAM));
  EXPECT_EQ(RouteManagerRequest(reinterpret_cast<void*>(~ULONG_PTR{0}), PIN_MGR_CLOSE, nullptr),
            static_cast<DWORD>(PIN_ERR_FAILED));
  EXPECT_EQ(RouteManagerRequest(nullptr, PIN_MGR_CLOSE, nullptr),
            static_cast<DWORD>(PIN_ERR_FAILED));
}

TEST_F(OpenCloseTest, CloseThatCannotTakeAListMutexChangesNothing) {
  HKEY hKey = CreatePlugInsKey(WTEXT("Cam"));
  CatalogueEntry e;
  WriteEntry(hKey, WTEXT("fx"), e);
  RegCloseKey(hKey);
  // The plug-in list holds a record; the device list is empty, as it is while
  // an attachment on another thread has not added its camera yet.
  for (bool bDeviceMutex : {false, true}) {
    SCOPED_TRACE(bDeviceMutex ? "device list mutex held" : "plug-in list mutex held");
    PinMgrOpenRequest r = MakeOpen(WTEXT("Cam"));
    ASSERT_EQ(Open(r), 0u);
    PinMgrContext* p = ContextOf(r);
    HANDLE hMutex = bDeviceMutex ? p->hDeviceListMutex : p->hPlugInListMutex;

    HANDLE hHeld = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE hRelease = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::thread holder([&] {
      WaitForSingleObject(hMutex, INFINITE);
      SetEvent(hHeld);
      WaitForSingleObject(hRelease, INFINITE);
      ReleaseMutex(hMutex);
    });
    WaitForSingleObject(hHeld, INFINITE);
    g_dwListMutexTimeoutMs = 50;
    SetLastError(0xdeadbeef);
    EXPECT_EQ(RouteManagerRequest(p, PIN_MGR_CLOSE, nullptr), static_cast<DWORD>(PIN_ERR_FAILED));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_TRUE(IsManagerContext(p));
    EXPECT_NE(p->PlugInList.pFirst, nullptr);
    SetEvent(hRelease);
    holder.join();
    g_dwListMutexTimeoutMs = LIST_MUTEX_TIMEOUT_MS;
    EXPECT_EQ(RouteManagerRequest(p, PIN_MGR_CLOSE, nullptr), 0u) << "the host may close again";
    CloseHandle(hHeld);
    CloseHandle(hRelease);
  }
}

}  // namespace
