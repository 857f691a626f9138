// What the host may hand the entry point and still get an answer rather than
// a crash: records at any address, context pointers that no open handed out
// (closed, foreign, unmapped, misaligned), a close racing other requests on
// the same context, and every failed allocation of an open and a close.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/catalogue_writer.h"
#include "fixtures/fail_new.h"
#include "fixtures/unmapped_page.h"
#include "mgr/router.h"
#include "model/context.h"
#include "model/live_contexts.h"
#include "mvfx/host.h"

namespace {

using namespace mvfx::testing;

constexpr DWORD kInvalid = PIN_ERR_INVALID_PARAM;

class ContextRuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    HKEY hKey = CreatePlugInsKey(WTEXT("Cam"));
    for (DWORD id : {1u, 2u, 3u}) {
      CatalogueEntry e;
      e.dwPlugInId = id;
      WriteEntry(hKey, WTEXT("fx") + WString(1, static_cast<WCHAR>(WTEXT('0') + id)), e);
    }
    RegCloseKey(hKey);
    // The first open of the process creates the stream semaphore for good.
    PinMgrContext* p = Open();
    EXPECT_EQ(RouteManagerRequest(p, PIN_MGR_CLOSE, nullptr), 0u);
  }

  static DWORD OpenAt(void* pRecord) {
    PinMgrOpenRequest r{};
    r.dwSize = sizeof r;
    std::memcpy(r.szProduct, WTEXT("Cam"), 8);
    std::memcpy(pRecord, &r, sizeof r);
    return RouteManagerRequest(nullptr, PIN_MGR_OPEN, pRecord);
  }

  static PinMgrContext* Open() {
    PinMgrOpenRequest r{};
    EXPECT_EQ(OpenAt(&r), 0u);
    return static_cast<PinMgrContext*>(r.pContext);
  }

  RegistrySandbox sandbox_;
};

TEST_F(ContextRuleTest, RecordsAtAnyAddressAreReadAndWritten) {
  alignas(16) unsigned char buf[sizeof(PinMgrOpenRequest) + 16];
  for (size_t offset = 0; offset < 4; ++offset) {
    SCOPED_TRACE(offset);
    unsigned char* pRecord = buf + offset;
    const DWORD version[2] = {8, 0};
    std::memcpy(pRecord, version, sizeof version);
    ASSERT_EQ(RouteManagerRequest(nullptr, PIN_MGR_GET_VERSION, pRecord), 0u);
    DWORD dwVersion = 0;
    std::memcpy(&dwVersion, pRecord + 4, 4);
    EXPECT_EQ(dwVersion, static_cast<DWORD>(PIN_MGR_VERSION));

    ASSERT_EQ(OpenAt(pRecord), 0u);
    void* pContext = nullptr;
    std::memcpy(&pContext, pRecord + offsetof(PinMgrOpenRequest, pContext), sizeof pContext);
    ASSERT_NE(pContext, nullptr);
    EXPECT_EQ(WString(static_cast<PinMgrContext*>(pContext)->szProduct), WTEXT("Cam"));
    EXPECT_EQ(RouteManagerRequest(pContext, PIN_MGR_CLOSE, nullptr), 0u);
  }
}

TEST_F(ContextRuleTest, RequestRecordsAtAnyAddressGiveWhatAlignedOnesGive) {
  PinMgrContext* p = Open();
  struct Case {
    DWORD dwRequest;
    DWORD cbRecord;
  };
  const DWORD cbList = offsetof(PinMgrListRequest, aEntries) + sizeof(PlugInEntry);
  const Case cases[] = {
      {PIN_MGR_ATTACH_DEVICE, sizeof(PinMgrAttachRequest)},
      // The unregistration: a registration changes what the next one answers.
      {PIN_MGR_UNREGISTER_EVENT, sizeof(PinMgrEventRequest)},
      {PIN_MGR_GET_PLUGIN_TYPES, sizeof(PinMgrTypesRequest)},
      {PIN_MGR_GET_PLUGIN_COUNT, cbList},
      {PIN_MGR_GET_PLUGIN_LIST, cbList},
      {PIN_MGR_SET_PLUGIN_STATE, sizeof(PinMgrValueRequest)},
      {PIN_MGR_GET_VIDEO_FORMAT, sizeof(PinMgrVideoFormatRequest)},
      {PIN_MGR_GET_DEVICE_INFO, sizeof(PinMgrDeviceInfoRequest)},
      {PIN_MGR_SET_PLUGIN_WINDOW, sizeof(PinMgrWindowRequest)},
      {PIN_MGR_GET_PLUGIN_RESOURCE, sizeof(PinMgrResourceRequest)},
      {PIN_MGR_GET_PLUGIN_VALUE, sizeof(PinMgrValueRequest)},
      {PIN_MGR_SET_PLUGIN_TEXT, sizeof(PinMgrTextRequest)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dwRequest);
    std::vector<unsigned char> record(c.cbRecord, 0);
    std::memcpy(record.data(), &c.cbRecord, 4);
    if (c.cbRecord == cbList) record[offsetof(PinMgrListRequest, nEntries)] = 1;
    // A registration is taken back after each call, so that every call
    // finds the same state (the same handle twice is refused).
    auto undo = [&] {
      if (c.dwRequest != PIN_MGR_REGISTER_EVENT) return;
      std::vector<unsigned char> unregister = record;
      RouteManagerRequest(p, PIN_MGR_UNREGISTER_EVENT, unregister.data());
    };
    std::vector<unsigned char> aligned = record;
    DWORD dwAligned = RouteManagerRequest(p, c.dwRequest, aligned.data());
    undo();
    alignas(16) unsigned char buf[4096];
    for (size_t offset = 1; offset < 4; ++offset) {
      SCOPED_TRACE(offset);
      std::memcpy(buf + offset, record.data(), record.size());
      EXPECT_EQ(RouteManagerRequest(p, c.dwRequest, buf + offset), dwAligned);
      EXPECT_EQ(std::memcmp(buf + offset, aligned.data(), aligned.size()), 0);
      undo();
    }
  }
  EXPECT_EQ(RouteManagerRequest(p, PIN_MGR_CLOSE, nullptr), 0u);
}

TEST_F(ContextRuleTest, ContextsThatNoOpenHandedOutAreRefusedUnread) {
  // Both open at once, so that the live one cannot reuse the closed one's block.
  PinMgrContext* pClosed = Open();
  PinMgrContext* pLive = Open();
  ASSERT_EQ(RouteManagerRequest(pClosed, PIN_MGR_CLOSE, nullptr), 0u);
  // A block that looks like a context: tag and all.
  std::vector<DWORD> foreign(sizeof(PinMgrContext) / 4 + 1, 0);
  foreign[0] = TAG_MANAGER;
  // A page that is no longer mapped.
  void* pPage = mvfx::testing::UnmappedPage();
  ASSERT_NE(pPage, nullptr);

  struct Case {
    const char* what;
    void* pContext;
  };
  const Case cases[] = {
      {"closed", pClosed},
      {"foreign", foreign.data()},
      {"unmapped", pPage},
      {"inside a live one, misaligned", reinterpret_cast<char*>(pLive) + 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (DWORD dwRequest :
         {PIN_MGR_CLOSE, PIN_MGR_ATTACH_DEVICE, PIN_MGR_GET_PLUGIN_TYPES, PIN_MGR_GET_DEVICE_INFO,
          PIN_MGR_INIT_PLUGINS, PIN_MGR_RESET_DEFAULT_VALUE}) {
      SCOPED_TRACE(dwRequest);
      EXPECT_EQ(RouteManagerRequest(c.pContext, dwRequest, nullptr), kInvalid);
    }
  }
  EXPECT_EQ(foreign[0], TAG_MANAGER) << "nothing was written into the foreign block";
  EXPECT_EQ(RouteManagerRequest(pLive, PIN_MGR_CLOSE, nullptr), 0u);
  EXPECT_EQ(RouteManagerRequest(pLive, PIN_MGR_CLOSE, nullptr), kInvalid) << "a second close";
}

// A request in the context, held on its own thread until released.
class HeldRequest {
 public:
  explicit HeldRequest(void* pContext)
      : hInside_(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
        hRelease_(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
        thread_([this, pContext] {
          ContextUse use(pContext);
          bEntered_ = use.Entered();
          SetEvent(hInside_);
          WaitForSingleObject(hRelease_, INFINITE);
        }) {
    WaitForSingleObject(hInside_, INFINITE);
  }
  ~HeldRequest() {
    Release();
    CloseHandle(hInside_);
    CloseHandle(hRelease_);
  }
  bool Entered() const { return bEntered_; }
  void Release() {
    SetEvent(hRelease_);
    if (thread_.joinable()) thread_.join();
  }

 private:
  HANDLE hInside_, hRelease_;
  std::atomic<bool> bEntered_{false};
  std::thread thread_;
};

TEST_F(ContextRuleTest, CloseWaitsForTheRequestsInItsContext) {
  PinMgrContext* p = Open();
  HeldRequest held(p);
  ASSERT_TRUE(held.Entered());
  DWORD dwClose = 0xdeadbeef;
  std::thread closer([&] { dwClose = RouteManagerRequest(p, PIN_MGR_CLOSE, nullptr); });
  for (int i = 0; i < 100000 && !IsContextClosing(p); ++i) Sleep(1);
  ASSERT_TRUE(IsContextClosing(p));
  // The close waits: the context is whole, and nobody else gets in.
  EXPECT_TRUE(IsManagerContext(p));
  EXPECT_EQ(RouteManagerRequest(p, PIN_MGR_GET_PLUGIN_TYPES, nullptr), kInvalid);
  EXPECT_EQ(RouteManagerRequest(p, PIN_MGR_CLOSE, nullptr), kInvalid);
  held.Release();
  closer.join();
  EXPECT_EQ(dwClose, 0u);
  EXPECT_FALSE(IsLiveContext(p));
}

TEST_F(ContextRuleTest, CloseThatCannotHaveItsContextAloneChangesNothing) {
  PinMgrContext* p = Open();
  {
    // From inside a request on the same context (a plug-in's callback):
    // refused at once, as waiting would never end.
    ContextUse use(p);
    ASSERT_TRUE(use.Entered());
    SetLastError(0xdeadbeef);
    EXPECT_EQ(RouteManagerRequest(p, PIN_MGR_CLOSE, nullptr), static_cast<DWORD>(PIN_ERR_FAILED));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BUSY));
  }
  {
    // Another thread's request that does not leave within the bound.
    HeldRequest held(p);
    g_dwListMutexTimeoutMs = 50;
    SetLastError(0xdeadbeef);
    EXPECT_EQ(RouteManagerRequest(p, PIN_MGR_CLOSE, nullptr), static_cast<DWORD>(PIN_ERR_FAILED));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(WAIT_TIMEOUT));
    g_dwListMutexTimeoutMs = LIST_MUTEX_TIMEOUT_MS;
  }
  EXPECT_TRUE(IsManagerContext(p));
  EXPECT_FALSE(IsContextClosing(p));
  EXPECT_EQ(RouteManagerRequest(p, PIN_MGR_CLOSE, nullptr), 0u) << "the host may close again";
}

TEST_F(ContextRuleTest, ClosesRacingRequestsOnOneContext) {
  for (int round = 0; round < 50; ++round) {
    SCOPED_TRACE(round);
    PinMgrContext* p = Open();
    HANDLE hGo = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::atomic<int> nClosed{0}, nRefused{0}, nOther{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&, t] {
        WaitForSingleObject(hGo, INFINITE);
        if (t < 2) {
          DWORD dw = RouteManagerRequest(p, PIN_MGR_CLOSE, nullptr);
          (dw == 0 ? nClosed : dw == kInvalid ? nRefused : nOther)++;
          return;
        }
        // Requests until the context is gone; what a live one answers is the
        // handler's business, a gone one is refused.
        for (int i = 0; i < 100000; ++i) {
          bool bLive = IsLiveContext(p);
          DWORD dw = RouteManagerRequest(p, PIN_MGR_GET_PLUGIN_TYPES, nullptr);
          if (!bLive) {
            if (dw != kInvalid) ++nOther;
            return;
          }
        }
      });
    }
    SetEvent(hGo);
    for (auto& t : threads) t.join();
    CloseHandle(hGo);
    EXPECT_EQ(nClosed.load(), 1);
    EXPECT_EQ(nRefused.load(), 1);
    EXPECT_EQ(nOther.load(), 0);
  }
}

// ---- every failed allocation ------------------------------------------------

// The failure hooks: operator new (fail_new.h) and the runtime's heap.
struct Hook {
  const char* what;
  void (*arm)(unsigned n);
  bool (*pending)();
};
const Hook kHooks[] = {
    {"operator new", [](unsigned n) { FailNthNew(n); }, [] { return NewFailurePending(); }},
    {"HeapAlloc", [](unsigned n) { MvfxRtHeapFailNth(n); },
     [] { return MvfxRtHeapFailPending() != FALSE; }},
};

TEST_F(ContextRuleTest, EveryFailedAllocationOfAnOpenLeavesNothing) {
  const DWORD dwBlocks = MvfxRtHeapLiveBlocks(), dwHandles = MvfxRtLiveHandles();
  for (const Hook& hook : kHooks) {
    SCOPED_TRACE(hook.what);
    unsigned n = 1;
    for (; n < 5000; ++n) {
      SCOPED_TRACE(n);
      PinMgrOpenRequest r{};
      hook.arm(n);
      DWORD dw = OpenAt(&r);
      bool bReached = !hook.pending();
      hook.arm(0);
      if (dw == 0) {
        // A catalogue read only in part still gives a usable context.
        ASSERT_NE(r.pContext, nullptr);
        EXPECT_EQ(RouteManagerRequest(r.pContext, PIN_MGR_CLOSE, nullptr), 0u);
      } else {
        EXPECT_TRUE(dw == PIN_ERR_OPEN_FAILED || dw == PIN_ERR_FAILED) << dw;
        EXPECT_EQ(r.pContext, nullptr);
      }
      EXPECT_EQ(MvfxRtHeapLiveBlocks(), dwBlocks);
      EXPECT_EQ(MvfxRtLiveHandles(), dwHandles);
      if (!bReached) break;
    }
    EXPECT_GT(n, 3u) << "the hook reaches the open's allocations";
  }
}

TEST_F(ContextRuleTest, EveryFailedAllocationOfACloseLeavesItUsableOrGone) {
  const DWORD dwBlocks = MvfxRtHeapLiveBlocks(), dwHandles = MvfxRtLiveHandles();
  for (const Hook& hook : kHooks) {
    SCOPED_TRACE(hook.what);
    for (unsigned n = 1; n < 5000; ++n) {
      SCOPED_TRACE(n);
      PinMgrContext* p = Open();
      hook.arm(n);
      DWORD dw = RouteManagerRequest(p, PIN_MGR_CLOSE, nullptr);
      bool bReached = !hook.pending();
      hook.arm(0);
      if (dw != 0) {
        EXPECT_EQ(dw, static_cast<DWORD>(PIN_ERR_FAILED));
        EXPECT_TRUE(IsManagerContext(p));
        EXPECT_EQ(RouteManagerRequest(p, PIN_MGR_CLOSE, nullptr), 0u);
      }
      EXPECT_EQ(MvfxRtHeapLiveBlocks(), dwBlocks);
      EXPECT_EQ(MvfxRtLiveHandles(), dwHandles);
      if (!bReached) break;
    }
  }
}

}  // namespace
