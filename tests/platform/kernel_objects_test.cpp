// Conformance of the runtime's kernel objects with Windows: handles, events,
// mutexes, semaphores, waits and threads, under real concurrency. Every
// failing call is checked for its exact last-error value (the last error is
// set to 0xdeadbeef first, so a call that leaves it alone shows).
#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <thread>
#include <vector>

#include "conformance.h"
#include "mvfxrt/kernel.h"

namespace {

constexpr DWORD kUntouched = 0xdeadbeef;

// Closes a handle at the end of a test.
struct Handle {
  HANDLE h;
  explicit Handle(HANDLE hIn) : h(hIn) {}
  Handle(uintptr_t v) : h(reinterpret_cast<HANDLE>(v)) {}
  ~Handle() {
    if (h) CloseHandle(h);
  }
  Handle(const Handle&) = delete;
  operator HANDLE() const { return h; }
};

template <class F>
unsigned WINAPI Trampoline(void* p) {
  return (*static_cast<F*>(p))();
}

unsigned WINAPI NoWork(void*) { return 0; }

// Runs a routine on a thread made by _beginthreadex; the handle is returned.
template <class F>
HANDLE StartThread(F* pRoutine) {
  return reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, &Trampoline<F>, pRoutine, 0, nullptr));
}

// Windows gives a closed handle's value to the next object and keeps handles
// of its own in the same table, so closing made-up or closed values there may
// close one of them: the runtime alone promises that they fail.
#if MVFX_TEST_RUNTIME_EXTENSIONS
TEST(KernelHandles, AreSmallMultiplesOfFourAndFailOnceClosed) {
  SetLastError(kUntouched);
  HANDLE h = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(GetLastError(), 0u) << "a new object clears the last error";
  uintptr_t v = reinterpret_cast<uintptr_t>(h);
  EXPECT_EQ(v % 4, 0u);
  EXPECT_LT(v, 1u << 26);
  EXPECT_NE(h, INVALID_HANDLE_VALUE);

#if MVFX_TEST_RUNTIME_EXTENSIONS  // the runtime counts its handles
  DWORD dwLive = MvfxRtLiveHandles();
  ASSERT_TRUE(CloseHandle(h));
  EXPECT_EQ(MvfxRtLiveHandles(), dwLive - 1);
#endif

  struct Case {
    const char* what;
    HANDLE h;
  } cases[] = {{"closed", h},
               {"null", nullptr},
               {"all ones", INVALID_HANDLE_VALUE},
               {"never issued", reinterpret_cast<HANDLE>(0x3fffffc)},
               {"not a multiple of 4", reinterpret_cast<HANDLE>(v + 1)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetLastError(kUntouched);
    EXPECT_FALSE(CloseHandle(c.h));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    SetLastError(kUntouched);
    EXPECT_EQ(WaitForSingleObject(c.h, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    SetLastError(kUntouched);
    EXPECT_FALSE(SetEvent(c.h));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  }
}
#endif

#if MVFX_TEST_RUNTIME_EXTENSIONS
// A closed value is not handed out again at once: a caller that still holds
// it (a driver setting an event whose registration ended) fails with it for
// thousands of closes instead of setting the next object made.
TEST(KernelHandles, AClosedValueIsNotHandedOutAgainSoon) {
  std::vector<uintptr_t> closed;
  for (int i = 0; i < 2000; ++i) {
    HANDLE h = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    ASSERT_NE(h, nullptr);
    const uintptr_t v = reinterpret_cast<uintptr_t>(h);
    for (uintptr_t old : closed) ASSERT_NE(v, old) << "after " << i << " closes";
    closed.push_back(v);
    ASSERT_TRUE(CloseHandle(h));
  }
  // The stale value names nothing: setting it fails and sets no new event.
  HANDLE hNew = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  SetLastError(kUntouched);
  EXPECT_FALSE(SetEvent(reinterpret_cast<HANDLE>(closed.back())));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(WaitForSingleObject(hNew, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  CloseHandle(hNew);
}
#endif

TEST(KernelHandles, DuplicatesKeepTheObjectAndItsName) {
  const HANDLE hSelf = GetCurrentProcess();
  HANDLE hEvent = CreateEventW(nullptr, TRUE, FALSE, WTEXT("kernel-dup-test"));
  ASSERT_NE(hEvent, nullptr);
  HANDLE hDup = nullptr;
  SetLastError(kUntouched);
  ASSERT_TRUE(DuplicateHandle(hSelf, hEvent, hSelf, &hDup, 0, FALSE, DUPLICATE_SAME_ACCESS));
  EXPECT_EQ(GetLastError(), kUntouched);
  EXPECT_NE(hDup, hEvent);
  ASSERT_TRUE(CloseHandle(hEvent));
  // The duplicate holds the object and its name; a new event under the old
  // handle value is another object.
  Handle again(OpenEventW(0, FALSE, WTEXT("kernel-dup-test")));
  EXPECT_NE(again.h, nullptr) << "the name lives while a duplicate is open";
  EXPECT_TRUE(SetEvent(hDup));
  EXPECT_EQ(WaitForSingleObject(again, 0), WAIT_OBJECT_0);

  HANDLE hMoved = nullptr;
  ASSERT_TRUE(DuplicateHandle(hSelf, hDup, hSelf, &hMoved, 0, FALSE, DUPLICATE_CLOSE_SOURCE));
  SetLastError(kUntouched);
  EXPECT_FALSE(CloseHandle(hDup)) << "closed by the duplication";
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(WaitForSingleObject(hMoved, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(DuplicateHandle(hSelf, hMoved, hSelf, nullptr, 0, FALSE, DUPLICATE_CLOSE_SOURCE))
      << "closing alone";

  Handle ev(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  HANDLE hOut;
  struct Case {
    const char* what;
    HANDLE hSourceProcess, hSource, hTargetProcess;
    HANDLE* phOut;
    DWORD dwError;
  } cases[] = {
      {"closed source", hSelf, hMoved, hSelf, &hOut, ERROR_INVALID_HANDLE},
      {"null source", hSelf, nullptr, hSelf, &hOut, ERROR_INVALID_HANDLE},
      {"the process itself", hSelf, hSelf, hSelf, &hOut, ERROR_INVALID_HANDLE},
      {"another process", ev, ev, hSelf, &hOut, ERROR_INVALID_HANDLE},
      {"no target", hSelf, ev, hSelf, nullptr, ERROR_INVALID_PARAMETER},
  };
  MVFX_RUNTIME_ONLY(DWORD dwLive = MvfxRtLiveHandles());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    hOut = reinterpret_cast<HANDLE>(4);
    SetLastError(kUntouched);
    EXPECT_FALSE(DuplicateHandle(c.hSourceProcess, c.hSource, c.hTargetProcess, c.phOut, 0, FALSE,
                                 DUPLICATE_SAME_ACCESS));
    EXPECT_EQ(GetLastError(), c.dwError);
    if (c.phOut) {
      EXPECT_EQ(hOut, nullptr);
    }
  }
  MVFX_RUNTIME_ONLY(EXPECT_EQ(MvfxRtLiveHandles(), dwLive));
}

TEST(KernelHandles, CallsOfTheWrongKindFailWithInvalidHandle) {
  Handle ev(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  Handle mx(CreateMutexW(nullptr, FALSE, nullptr));
  Handle sem(CreateSemaphoreW(nullptr, 0, 1, nullptr));
  LONG lPrevious = -5;
  DWORD dwCode;
  SetLastError(kUntouched);
  EXPECT_FALSE(SetEvent(mx));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  SetLastError(kUntouched);
  EXPECT_FALSE(ReleaseMutex(ev));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  SetLastError(kUntouched);
  EXPECT_FALSE(ReleaseSemaphore(ev, 1, &lPrevious));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(lPrevious, -5);
  SetLastError(kUntouched);
  EXPECT_FALSE(GetExitCodeThread(sem, &dwCode));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  SetLastError(kUntouched);
  EXPECT_FALSE(ResetEvent(sem));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST(KernelEvents, ManualResetStaysSetAndAutoResetLetsOneWaitThrough) {
  Handle manual(CreateEventW(nullptr, TRUE, TRUE, nullptr));
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
  ASSERT_TRUE(ResetEvent(manual));
  EXPECT_EQ(WaitForSingleObject(manual, 0), static_cast<DWORD>(WAIT_TIMEOUT));

  Handle autoReset(CreateEventW(nullptr, FALSE, TRUE, nullptr));
  EXPECT_EQ(WaitForSingleObject(autoReset, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(autoReset, 0), static_cast<DWORD>(WAIT_TIMEOUT));
}

TEST(KernelEvents, AutoResetReleasesExactlyOneOfSeveralWaiters) {
  Handle ev(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  Handle stop(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  std::atomic<int> nReleased{0};
  auto waiter = [&]() -> unsigned {
    HANDLE both[2] = {ev, stop};
    if (WaitForMultipleObjects(2, both, FALSE, INFINITE) == WAIT_OBJECT_0) ++nReleased;
    return 0;
  };
  std::vector<HANDLE> threads;
  for (int i = 0; i < 4; ++i) threads.push_back(StartThread(&waiter));
  Sleep(50);  // let them block (the result does not depend on it)
  ASSERT_TRUE(SetEvent(ev));
  while (nReleased.load() == 0) Sleep(1);
  Sleep(50);
  EXPECT_EQ(nReleased.load(), 1);
  EXPECT_EQ(WaitForSingleObject(ev, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "reset by the wait";
  SetEvent(stop);
  EXPECT_EQ(WaitForMultipleObjects(4, threads.data(), TRUE, 10000), WAIT_OBJECT_0);
  for (HANDLE h : threads) CloseHandle(h);
  EXPECT_EQ(nReleased.load(), 1);
}

TEST(KernelNames, SecondCreateOpensTheSameObjectWithAlreadyExists) {
  SetLastError(kUntouched);
  Handle a(CreateEventW(nullptr, TRUE, FALSE, WTEXT("kernel-test-event")));
  ASSERT_NE(a.h, nullptr);
  EXPECT_EQ(GetLastError(), 0u);
  SetLastError(kUntouched);
  Handle b(CreateEventW(nullptr, FALSE, TRUE, WTEXT("kernel-test-event")));
  ASSERT_NE(b.h, nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  EXPECT_NE(a.h, b.h);
  EXPECT_EQ(WaitForSingleObject(a, 0), static_cast<DWORD>(WAIT_TIMEOUT))
      << "the existing state is kept";
  SetEvent(b);
  EXPECT_EQ(WaitForSingleObject(a, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(a, 0), WAIT_OBJECT_0) << "still manual-reset";

  SetLastError(kUntouched);
  Handle c(OpenEventW(0x1F0003, FALSE, WTEXT("kernel-test-event")));
  EXPECT_NE(c.h, nullptr);
  EXPECT_EQ(GetLastError(), kUntouched) << "a successful open leaves the last error";
  SetLastError(kUntouched);
  Handle d(CreateEventW(nullptr, TRUE, FALSE, WTEXT("Local\\kernel-test-event")));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  Handle e(CreateEventW(nullptr, TRUE, FALSE, WTEXT("KERNEL-TEST-EVENT")));
  EXPECT_EQ(GetLastError(), 0u) << "names are compared with letter case";
}

TEST(KernelNames, ErrorsOfNamedCreateAndOpen) {
  Handle mx(CreateMutexW(nullptr, FALSE, WTEXT("kernel-test-mutex-name")));
  SetLastError(kUntouched);
  EXPECT_EQ(CreateEventW(nullptr, TRUE, FALSE, WTEXT("kernel-test-mutex-name")), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  SetLastError(kUntouched);
  EXPECT_EQ(OpenEventW(0, FALSE, WTEXT("kernel-test-mutex-name")), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  SetLastError(kUntouched);
  EXPECT_EQ(OpenEventW(0, FALSE, WTEXT("kernel-test-no-such-name")), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  SetLastError(kUntouched);
  EXPECT_EQ(OpenEventW(0, FALSE, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  WString tooLong(MAX_PATH + 1, WTEXT('x'));
  SetLastError(kUntouched);
  EXPECT_EQ(CreateEventW(nullptr, TRUE, FALSE, tooLong.c_str()), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILENAME_EXCED_RANGE));
}

TEST(KernelNames, NameIsFreedWithTheLastHandle) {
  HANDLE a = CreateSemaphoreW(nullptr, 1, 5, WTEXT("kernel-test-semaphore"));
  HANDLE b = OpenSemaphoreW(0, FALSE, WTEXT("kernel-test-semaphore"));
  ASSERT_NE(b, nullptr);
  CloseHandle(a);
  SetLastError(kUntouched);
  Handle again(CreateSemaphoreW(nullptr, 0, 1, WTEXT("kernel-test-semaphore")));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS)) << "b still holds it";
  CloseHandle(b);
  CloseHandle(again.h);
  again.h = nullptr;
  SetLastError(kUntouched);
  EXPECT_EQ(OpenSemaphoreW(0, FALSE, WTEXT("kernel-test-semaphore")), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST(KernelMutexes, OwnershipIsRecursiveAndOnlyTheOwnerReleases) {
  Handle mx(CreateMutexW(nullptr, TRUE, nullptr));
  EXPECT_EQ(WaitForSingleObject(mx, 0), WAIT_OBJECT_0) << "recursive";
  DWORD dwOther = 0, dwOtherError = 0;
  auto other = [&]() -> unsigned {
    dwOther = WaitForSingleObject(mx, 0);
    SetLastError(kUntouched);
    ReleaseMutex(mx);
    dwOtherError = GetLastError();
    return 0;
  };
  Handle t(StartThread(&other));
  ASSERT_EQ(WaitForSingleObject(t, 10000), WAIT_OBJECT_0);
  EXPECT_EQ(dwOther, static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_EQ(dwOtherError, static_cast<DWORD>(ERROR_NOT_OWNER));

  EXPECT_TRUE(ReleaseMutex(mx));
  EXPECT_TRUE(ReleaseMutex(mx));
  SetLastError(kUntouched);
  EXPECT_FALSE(ReleaseMutex(mx)) << "released as often as taken";
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_OWNER));
}

TEST(KernelMutexes, OwnerEndingAbandonsTheMutexOnce) {
  Handle mx(CreateMutexW(nullptr, FALSE, nullptr));
  auto takeAndEnd = [&]() -> unsigned {
    WaitForSingleObject(mx, INFINITE);
    WaitForSingleObject(mx, INFINITE);  // twice: abandonment drops every level
    return 0;
  };
  Handle t(StartThread(&takeAndEnd));
  ASSERT_EQ(WaitForSingleObject(t, 10000), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(mx, 0), static_cast<DWORD>(WAIT_ABANDONED_0));
  EXPECT_TRUE(ReleaseMutex(mx)) << "the abandoned mutex is owned now";
  EXPECT_EQ(WaitForSingleObject(mx, 0), WAIT_OBJECT_0) << "abandonment is reported once";
  EXPECT_TRUE(ReleaseMutex(mx));
}

TEST(KernelMutexes, ThreadsNotMadeByTheRuntimeAbandonToo) {
  Handle mx(CreateMutexW(nullptr, FALSE, nullptr));
  Handle ev(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  std::thread([&] { WaitForSingleObject(mx, INFINITE); }).join();
  HANDLE both[2] = {ev, mx};
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), static_cast<DWORD>(WAIT_ABANDONED_0 + 1));
  EXPECT_TRUE(ReleaseMutex(mx));
}

// A thread_local object of a plug-in whose destructor takes a mutex runs
// late in the thread's end; the mutex must still be abandoned, or it stays
// owned by an id that a later thread may be given.
HANDLE g_hLateMutex = nullptr;
struct TakesMutexAtThreadEnd {
  bool bUsed = false;
  ~TakesMutexAtThreadEnd() {
    if (bUsed) WaitForSingleObject(g_hLateMutex, 0);
  }
};
thread_local TakesMutexAtThreadEnd tLate;

TEST(KernelMutexes, MutexTakenByALateThreadLocalDestructorIsAbandoned) {
  Handle mx(CreateMutexW(nullptr, FALSE, nullptr));
  g_hLateMutex = mx;
  std::thread([] {
    tLate.bUsed = true;  // constructed before the thread's first mutex
    ASSERT_EQ(WaitForSingleObject(g_hLateMutex, 0), WAIT_OBJECT_0);
    ASSERT_TRUE(ReleaseMutex(g_hLateMutex));
  }).join();
  EXPECT_EQ(WaitForSingleObject(mx, 0), WAIT_ABANDONED);
  EXPECT_TRUE(ReleaseMutex(mx));
}

TEST(KernelMutexes, ClosingAnOwnedMutexKeepsItUntilReleased) {
  HANDLE mx = CreateMutexW(nullptr, TRUE, WTEXT("kernel-test-owned"));
  HANDLE again = OpenMutexW(0, FALSE, WTEXT("kernel-test-owned"));
  ASSERT_TRUE(CloseHandle(mx));
  DWORD dwOther = 0;
  auto other = [&]() -> unsigned {
    dwOther = WaitForSingleObject(again, 0);
    return 0;
  };
  Handle t(StartThread(&other));
  WaitForSingleObject(t, 10000);
  EXPECT_EQ(dwOther, static_cast<DWORD>(WAIT_TIMEOUT)) << "still owned by this thread";
  EXPECT_TRUE(ReleaseMutex(again));
  CloseHandle(again);
}

#if MVFX_TEST_RUNTIME_EXTENSIONS && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// A thread that closes the last handle of a mutex it owns must not keep the
// object alive on its list of owned mutexes until it ends: a host thread that
// opens and closes managers for ever would grow without bound.
TEST(KernelMutexes, ClosingTheLastHandleOfAnOwnedMutexFreesIt) {
  auto inUse = [] { return mallinfo2().uordblks; };
  for (int i = 0; i < 100; ++i) CloseHandle(CreateMutexW(nullptr, TRUE, nullptr));
  size_t before = inUse();
  for (int i = 0; i < 20000; ++i) {
    HANDLE mx = CreateMutexW(nullptr, FALSE, nullptr);
    ASSERT_EQ(WaitForSingleObject(mx, 0), WAIT_OBJECT_0);
    ASSERT_TRUE(CloseHandle(mx));
  }
  EXPECT_LT(inUse() - before, 64u * 1024u);
}
#endif

TEST(KernelSemaphores, NeverPassTheMaximum) {
  SetLastError(kUntouched);
  Handle sem(CreateSemaphoreW(nullptr, 1, 2, nullptr));
  ASSERT_NE(sem.h, nullptr);
  LONG lPrevious = -1;
  EXPECT_TRUE(ReleaseSemaphore(sem, 1, &lPrevious));
  EXPECT_EQ(lPrevious, 1);
  lPrevious = -1;
  SetLastError(kUntouched);
  EXPECT_FALSE(ReleaseSemaphore(sem, 1, &lPrevious));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TOO_MANY_POSTS));
  EXPECT_EQ(lPrevious, -1);
  EXPECT_EQ(WaitForSingleObject(sem, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(sem, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(sem, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "count was 2";
  SetLastError(kUntouched);
  EXPECT_FALSE(ReleaseSemaphore(sem, 3, nullptr)) << "0 + 3 > 2: nothing is added";
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TOO_MANY_POSTS));
  EXPECT_EQ(WaitForSingleObject(sem, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_TRUE(ReleaseSemaphore(sem, 2, nullptr));
}

TEST(KernelSemaphores, InvalidCountsAreRefused) {
  struct Case {
    LONG lInitial, lMaximum;
  } cases[] = {{0, 0}, {-1, 1}, {2, 1}, {0, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.lInitial << "/" << c.lMaximum);
    SetLastError(kUntouched);
    EXPECT_EQ(CreateSemaphoreW(nullptr, c.lInitial, c.lMaximum, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  }
  Handle sem(CreateSemaphoreW(nullptr, 0, 1, nullptr));
  for (LONG lRelease : {0, -1}) {
    SetLastError(kUntouched);
    EXPECT_FALSE(ReleaseSemaphore(sem, lRelease, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  }
}

TEST(KernelWaits, WaitAnyReturnsTheLowestSignalledIndex) {
  Handle a(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  Handle b(CreateEventW(nullptr, TRUE, TRUE, nullptr));
  Handle c(CreateEventW(nullptr, TRUE, TRUE, nullptr));
  HANDLE hs[3] = {a, b, c};
  EXPECT_EQ(WaitForMultipleObjects(3, hs, FALSE, 0), WAIT_OBJECT_0 + 1);
  SetEvent(a);
  EXPECT_EQ(WaitForMultipleObjects(3, hs, FALSE, 0), WAIT_OBJECT_0);

  // Two auto-reset events set by another thread while this one waits: the
  // lower index wins and only it is reset.
  Handle x(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  Handle y(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  HANDLE xy[2] = {x, y};
  Handle gate(CreateMutexW(nullptr, FALSE, nullptr));
  auto setter = [&]() -> unsigned {
    SetEvent(y);
    SetEvent(x);
    return 0;
  };
  Handle t(StartThread(&setter));
  WaitForSingleObject(t, 10000);
  EXPECT_EQ(WaitForMultipleObjects(2, xy, FALSE, 10000), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForMultipleObjects(2, xy, FALSE, 0), WAIT_OBJECT_0 + 1);
  EXPECT_EQ(WaitForMultipleObjects(2, xy, FALSE, 0), static_cast<DWORD>(WAIT_TIMEOUT));
}

TEST(KernelWaits, WaitAllTakesEverythingAtOnceOrNothing) {
  Handle sem(CreateSemaphoreW(nullptr, 1, 1, nullptr));
  Handle ev(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  HANDLE hs[2] = {sem, ev};
  EXPECT_EQ(WaitForMultipleObjects(2, hs, TRUE, 20), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_EQ(WaitForSingleObject(sem, 0), WAIT_OBJECT_0) << "the semaphore was not taken";
  ReleaseSemaphore(sem, 1, nullptr);
  auto setter = [&]() -> unsigned {
    Sleep(20);
    SetEvent(ev);
    return 0;
  };
  Handle t(StartThread(&setter));
  EXPECT_EQ(WaitForMultipleObjects(2, hs, TRUE, 10000), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(sem, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_EQ(WaitForSingleObject(ev, 0), static_cast<DWORD>(WAIT_TIMEOUT));
}

TEST(KernelWaits, WaitAllReportsAnAbandonedMutex) {
  Handle mx(CreateMutexW(nullptr, FALSE, nullptr));
  Handle ev(CreateEventW(nullptr, TRUE, TRUE, nullptr));
  std::thread([&] { WaitForSingleObject(mx, INFINITE); }).join();
  HANDLE hs[2] = {ev, mx};
  EXPECT_EQ(WaitForMultipleObjects(2, hs, TRUE, 0), static_cast<DWORD>(WAIT_ABANDONED_0));
  EXPECT_TRUE(ReleaseMutex(mx));
}

TEST(KernelWaits, BadArgumentsFail) {
  Handle ev(CreateEventW(nullptr, TRUE, TRUE, nullptr));
  Handle other(OpenEventW(0, FALSE, nullptr));  // null: fails, stays null
  HANDLE same = ev;
  std::vector<HANDLE> many(MAXIMUM_WAIT_OBJECTS + 1, same);
  HANDLE dup[2] = {ev, ev};
  HANDLE heap[1] = {GetProcessHeap()};
  struct Case {
    const char* what;
    DWORD n;
    const HANDLE* hs;
    BOOL bAll;
    DWORD dwError;
  } cases[] = {
      {"no handles", 0, &same, FALSE, ERROR_INVALID_PARAMETER},
      {"65 handles", MAXIMUM_WAIT_OBJECTS + 1, many.data(), FALSE, ERROR_INVALID_PARAMETER},
      {"null array", 1, nullptr, FALSE, ERROR_INVALID_PARAMETER},
      {"the same object twice in a wait-all", 2, dup, TRUE, ERROR_INVALID_PARAMETER},
      {"the heap is no kernel object", 1, heap, FALSE, ERROR_INVALID_HANDLE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetLastError(kUntouched);
    EXPECT_EQ(WaitForMultipleObjects(c.n, c.hs, c.bAll, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), c.dwError);
  }
  EXPECT_EQ(WaitForMultipleObjects(2, dup, FALSE, 0), WAIT_OBJECT_0) << "wait-any allows it";
  EXPECT_EQ(WaitForMultipleObjects(MAXIMUM_WAIT_OBJECTS, many.data(), FALSE, 0), WAIT_OBJECT_0);
}

TEST(KernelWaits, TimeoutsLastAtLeastTheirTime) {
  Handle ev(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  ULONGLONG start = GetTickCount64();
  EXPECT_EQ(WaitForSingleObject(ev, 30), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_GE(GetTickCount64() - start, 30u);
  EXPECT_EQ(WaitForSingleObject(ev, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  auto setter = [&]() -> unsigned {
    Sleep(10);
    SetEvent(ev);
    return 0;
  };
  Handle t(StartThread(&setter));
  EXPECT_EQ(WaitForSingleObject(ev, INFINITE), WAIT_OBJECT_0);
}

// A waiter that is inside its wait when another thread closes the handle it
// waits on keeps waiting on the object. Whether the waiter was inside the
// wait cannot be seen from outside; a waiter that was not yet inside fails
// with WAIT_FAILED instead, so the run repeats until one shows the case.
TEST(KernelWaits, ClosingTheWaitedHandleLeavesTheWaitIntact) {
  bool bShown = false;
  for (int attempt = 0; attempt < 50 && !bShown; ++attempt) {
    Handle named(CreateEventW(nullptr, TRUE, FALSE, WTEXT("kernel-test-close-while-waiting")));
    HANDLE dup = OpenEventW(0, FALSE, WTEXT("kernel-test-close-while-waiting"));
    DWORD dwResult = 0;
    auto waiter = [&]() -> unsigned {
      dwResult = WaitForSingleObject(dup, 10000);
      return 0;
    };
    Handle t(StartThread(&waiter));
    Sleep(20);
    CloseHandle(dup);
    SetEvent(named);
    ASSERT_EQ(WaitForSingleObject(t, 10000), WAIT_OBJECT_0);
    ASSERT_TRUE(dwResult == WAIT_OBJECT_0 || dwResult == WAIT_FAILED) << dwResult;
    bShown = dwResult == WAIT_OBJECT_0;
  }
  EXPECT_TRUE(bShown);
}

TEST(KernelThreads, ExitCodesIdsAndSignalledEnd) {
  Handle go(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  DWORD dwSeenId = 0;
  auto routine = [&]() -> unsigned {
    dwSeenId = GetCurrentThreadId();
    WaitForSingleObject(go, INFINITE);
    return 42;
  };
  unsigned uId = 0;
  Handle t(_beginthreadex(nullptr, 64 * 1024, &Trampoline<decltype(routine)>, &routine, 0, &uId));
  ASSERT_NE(t.h, nullptr);
  EXPECT_NE(uId, 0u);
  EXPECT_NE(uId, GetCurrentThreadId());
  DWORD dwCode = 0;
  EXPECT_TRUE(GetExitCodeThread(t, &dwCode));
  EXPECT_EQ(dwCode, static_cast<DWORD>(STILL_ACTIVE));
  EXPECT_EQ(WaitForSingleObject(t, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  SetEvent(go);
  EXPECT_EQ(WaitForSingleObject(t, 10000), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(t, 0), WAIT_OBJECT_0) << "stays signalled";
  EXPECT_TRUE(GetExitCodeThread(t, &dwCode));
  EXPECT_EQ(dwCode, 42u);
  EXPECT_EQ(dwSeenId, uId);
}

TEST(KernelThreads, SuspendedThreadRunsOnResume) {
  std::atomic<bool> bRan{false};
  auto routine = [&]() -> unsigned {
    bRan = true;
    return 0;
  };
  Handle t(_beginthreadex(nullptr, 0, &Trampoline<decltype(routine)>, &routine, CREATE_SUSPENDED,
                          nullptr));
  ASSERT_NE(t.h, nullptr);
  EXPECT_EQ(WaitForSingleObject(t, 20), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_FALSE(bRan.load());
  EXPECT_EQ(ResumeThread(t), 1u);
  EXPECT_EQ(WaitForSingleObject(t, 10000), WAIT_OBJECT_0);
  EXPECT_TRUE(bRan.load());
  EXPECT_EQ(ResumeThread(t), 0u);
}

TEST(KernelThreads, BadArgumentsSetErrnoAndLastError) {
  errno = 0;
  SetLastError(kUntouched);
  EXPECT_EQ(_beginthreadex(nullptr, 0, nullptr, nullptr, 0, nullptr), 0u);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  errno = 0;
  SetLastError(kUntouched);
  EXPECT_EQ(_beginthreadex(nullptr, 0, &NoWork, nullptr, 0x2, nullptr), 0u);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  Handle ev(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  SetLastError(kUntouched);
  EXPECT_FALSE(GetExitCodeThread(ev, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  SetLastError(kUntouched);
  EXPECT_EQ(ResumeThread(ev), static_cast<DWORD>(-1));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST(KernelThreads, LastErrorBelongsToEachThread) {
  SetLastError(1234);
  DWORD dwInNew = kUntouched;
  auto routine = [&]() -> unsigned {
    dwInNew = GetLastError();
    SetLastError(99);
    return 0;
  };
  Handle t(StartThread(&routine));
  WaitForSingleObject(t, 10000);
  EXPECT_EQ(dwInNew, 0u);
  EXPECT_EQ(GetLastError(), 1234u);
}

TEST(KernelTime, SleepAndTickCountFollowTheMonotonicClock) {
  DWORD dwStart = GetTickCount();
  ULONGLONG ullStart = GetTickCount64();
  Sleep(25);
  EXPECT_GE(GetTickCount64() - ullStart, 25u);
  EXPECT_GE(static_cast<DWORD>(GetTickCount() - dwStart), 25u);
  Sleep(0);
}

}  // namespace
