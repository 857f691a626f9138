// The marks of the calls in progress: what MvFxPlugInMgrCallsInProgress
// says during a call, a nested call and another thread's call, and that a
// reader never takes the fields of two calls for one.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "model/context.h"
#include "mvfx/host.h"
#include "plugins/call_marks.h"

namespace {

PlugInContext MakePlugIn(DWORD dwId, const char* pszLib) {
  PlugInContext p;
  std::memset(&p, 0, sizeof p);
  p.dwPlugInId = dwId;
  for (size_t i = 0; pszLib[i] != 0; ++i) p.szLibPath[i] = static_cast<WCHAR>(pszLib[i]);
  return p;
}

PlugInContext g_outer = MakePlugIn(7, "Outer.dll");
PlugInContext g_inner = MakePlugIn(8, "Inner.dll");

// What the calling thread's mark says, from within a call.
PinMgrCallInProgress g_seen[2];
DWORD g_nSeen = 0;

DWORD WINAPI Inner(DWORD, DWORD, void*) {
  g_nSeen = MvFxPlugInMgrCallsInProgress(GetCurrentThreadId(), &g_seen[1], 1);
  return 0;
}

DWORD WINAPI Outer(DWORD, DWORD, void*) {
  MvFxPlugInMgrCallsInProgress(GetCurrentThreadId(), &g_seen[0], 1);
  CallPlugInMarked(&g_inner, Inner, 1, PIN_GET_VALUE, nullptr);
  // Back from the nested call: the outer call is named again.
  PinMgrCallInProgress after{};
  EXPECT_EQ(MvFxPlugInMgrCallsInProgress(GetCurrentThreadId(), &after, 1), 1u);
  EXPECT_EQ(after.dwPlugInId, 7u);
  EXPECT_EQ(after.dwMessage, static_cast<DWORD>(PIN_PROCESS_FRAME));
  return 0;
}

TEST(CallMarksTest, ACallAndANestedCallAreNamedAndGoneAfterwards) {
  CallPlugInMarked(&g_outer, Outer, 1, PIN_PROCESS_FRAME, nullptr);
  EXPECT_EQ(g_seen[0].dwPlugInId, 7u);
  EXPECT_EQ(g_seen[0].dwMessage, static_cast<DWORD>(PIN_PROCESS_FRAME));
  EXPECT_EQ(g_seen[0].dwThreadId, GetCurrentThreadId());
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(g_seen[0].szLibPath)), u"Outer.dll");
  EXPECT_EQ(g_nSeen, 1u);
  EXPECT_EQ(g_seen[1].dwPlugInId, 8u);
  EXPECT_EQ(g_seen[1].dwMessage, static_cast<DWORD>(PIN_GET_VALUE));
  EXPECT_EQ(MvFxPlugInMgrCallsInProgress(GetCurrentThreadId(), nullptr, 0), 0u);
}

std::atomic<bool> g_bRelease{false};

DWORD WINAPI Blocks(DWORD, DWORD, void*) {
  while (!g_bRelease) Sleep(5);
  return 0;
}

TEST(CallMarksTest, AnotherThreadsLongCallIsSeenWithItsTime) {
  g_bRelease = false;
  std::thread t([] { CallPlugInMarked(&g_outer, Blocks, 1, PIN_PROCESS_FRAME, nullptr); });
  PinMgrCallInProgress call{};
  for (int i = 0; i < 200 && MvFxPlugInMgrCallsInProgress(0, &call, 1) == 0; ++i) Sleep(5);
  Sleep(300);
  EXPECT_EQ(MvFxPlugInMgrCallsInProgress(0, &call, 1), 1u);
  EXPECT_EQ(call.dwPlugInId, 7u);
  EXPECT_GE(call.dwMilliseconds, 250u);
  EXPECT_NE(call.dwThreadId, GetCurrentThreadId());
  EXPECT_EQ(MvFxPlugInMgrCallsInProgress(GetCurrentThreadId(), &call, 1), 0u);
  g_bRelease = true;
  t.join();
  EXPECT_EQ(MvFxPlugInMgrCallsInProgress(0, nullptr, 0), 0u);
}

DWORD WINAPI Quick(DWORD, DWORD, void*) { return 0; }

// A reader that took the thread and plug-in of a running call and the time
// and message of the mark cleared after it would report a call of many
// seconds in message 0: a hang that is none.
TEST(CallMarksTest, AReaderNeverMixesTheFieldsOfTwoCalls) {
  std::atomic<bool> bStop{false};
  std::thread caller([&] {
    while (!bStop) CallPlugInMarked(&g_outer, Quick, 1, PIN_PROCESS_FRAME, nullptr);
  });
  PinMgrCallInProgress wrong{};
  bool bWrong = false;
  for (int i = 0; i < 200000 && !bWrong; ++i) {
    PinMgrCallInProgress call{};
    if (MvFxPlugInMgrCallsInProgress(0, &call, 1) == 0) continue;
    bWrong = call.dwMessage != PIN_PROCESS_FRAME || call.dwMilliseconds >= 1000;
    if (bWrong) wrong = call;
  }
  bStop = true;
  caller.join();
  EXPECT_FALSE(bWrong) << "message " << wrong.dwMessage << ", " << wrong.dwMilliseconds << " ms";
}

}  // namespace
