// Stress of the kernel objects: events and waits racing, recursive and
// abandoned mutexes, semaphores at their maximum, and CloseHandle racing a
// wait, 20,000 iterations each. Run under the sanitizers, these find the
// races, leaks and uses after free that the conformance tests cannot.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "conformance.h"
#include "mvfxrt/kernel.h"

namespace {

constexpr int kIterations = 20000;

template <class F>
unsigned WINAPI Trampoline(void* p) {
  return (*static_cast<F*>(p))();
}

template <class F>
HANDLE StartThread(F* pRoutine) {
  return reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, &Trampoline<F>, pRoutine, 0, nullptr));
}

TEST(KernelStress, AutoResetEventsPingPong) {
  HANDLE ping = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  HANDLE pong = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  int nAnswered = 0;
  auto answer = [&]() -> unsigned {
    HANDLE hs[2] = {stop, ping};
    while (WaitForMultipleObjects(2, hs, FALSE, INFINITE) == WAIT_OBJECT_0 + 1) {
      ++nAnswered;  // ordered by the events
      SetEvent(pong);
    }
    return 0;
  };
  HANDLE t = StartThread(&answer);
  for (int i = 0; i < kIterations; ++i) {
    if (!SetEvent(ping) || WaitForSingleObject(pong, 10000) != WAIT_OBJECT_0) {
      ADD_FAILURE() << "round " << i << " was not answered";
      break;
    }
  }
  // The thread uses this test's locals: it ends before any check can return.
  SetEvent(stop);
  EXPECT_EQ(WaitForSingleObject(t, 10000), WAIT_OBJECT_0);
  WaitForSingleObject(t, INFINITE);
  EXPECT_EQ(nAnswered, kIterations);
  EXPECT_EQ(WaitForSingleObject(pong, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  for (HANDLE h : {ping, pong, stop, t}) CloseHandle(h);
}

TEST(KernelStress, RecursiveMutexGuardsACounter) {
  HANDLE mx = CreateMutexW(nullptr, FALSE, nullptr);
  constexpr int kThreads = 4;
  long lCounter = 0;  // guarded by mx only
  auto work = [&]() -> unsigned {
    for (int i = 0; i < kIterations / kThreads; ++i) {
      if (WaitForSingleObject(mx, INFINITE) != WAIT_OBJECT_0) return 1;
      if (WaitForSingleObject(mx, 0) != WAIT_OBJECT_0) return 2;
      ++lCounter;
      if (!ReleaseMutex(mx) || !ReleaseMutex(mx)) return 3;
    }
    return 0;
  };
  std::vector<HANDLE> threads;
  for (int i = 0; i < kThreads; ++i) threads.push_back(StartThread(&work));
  EXPECT_EQ(WaitForMultipleObjects(kThreads, threads.data(), TRUE, 60000), WAIT_OBJECT_0);
  WaitForMultipleObjects(kThreads, threads.data(), TRUE, INFINITE);
  for (HANDLE h : threads) {
    DWORD dwCode = 99;
    GetExitCodeThread(h, &dwCode);
    EXPECT_EQ(dwCode, 0u);
    CloseHandle(h);
  }
  EXPECT_EQ(lCounter, kIterations);
  CloseHandle(mx);
}

TEST(KernelStress, AbandonedMutexPassesFromEndingThreads) {
  HANDLE mx = CreateMutexW(nullptr, FALSE, nullptr);
  std::atomic<int> nAbandoned{0}, nPlain{0};
  // Each round: a thread takes the mutex and ends while owning it half of
  // the time; the next taker is told which.
  constexpr int kChains = 4;
  auto chain = [&]() -> unsigned {
    for (int i = 0; i < kIterations / kChains; ++i) {
      auto take = [&]() -> unsigned {
        DWORD dw = WaitForSingleObject(mx, INFINITE);
        if (dw == WAIT_ABANDONED_0)
          ++nAbandoned;
        else if (dw == WAIT_OBJECT_0)
          ++nPlain;
        if (i % 2) ReleaseMutex(mx);
        return 0;
      };
      std::thread(take).join();
    }
    return 0;
  };
  std::vector<HANDLE> threads;
  for (int i = 0; i < kChains; ++i) threads.push_back(StartThread(&chain));
  // The chains use this test's locals: they end before any check can return.
  EXPECT_EQ(WaitForMultipleObjects(kChains, threads.data(), TRUE, 60000), WAIT_OBJECT_0)
      << "the chains are slow; waiting for them to end";
  WaitForMultipleObjects(kChains, threads.data(), TRUE, INFINITE);
  for (HANDLE h : threads) CloseHandle(h);
  int nLeftAbandoned = WaitForSingleObject(mx, 0) == WAIT_ABANDONED_0 ? 1 : 0;
  EXPECT_EQ(nAbandoned + nPlain, kIterations);
  // Every thread that ended owning it is reported exactly once.
  EXPECT_EQ(nAbandoned + nLeftAbandoned, kIterations / 2);
  ReleaseMutex(mx);
  CloseHandle(mx);
}

TEST(KernelStress, SemaphoreNeverPassesItsMaximum) {
  constexpr LONG kMax = 3;
  HANDLE sem = CreateSemaphoreW(nullptr, 0, kMax, nullptr);
  std::atomic<int> nTaken{0}, nPosted{0}, nRefused{0};
  std::atomic<bool> bStop{false};
  auto post = [&]() -> unsigned {
    for (int i = 0; i < kIterations / 2; ++i) {
      LONG lPrevious = -1;
      if (ReleaseSemaphore(sem, 1, &lPrevious)) {
        if (lPrevious < 0 || lPrevious >= kMax) return 1;
        ++nPosted;
      } else {
        if (GetLastError() != ERROR_TOO_MANY_POSTS) return 2;
        ++nRefused;
        Sleep(0);
      }
    }
    return 0;
  };
  auto take = [&]() -> unsigned {
    for (;;) {
      if (WaitForSingleObject(sem, 5) == WAIT_OBJECT_0)
        ++nTaken;
      else if (bStop.load())
        break;
    }
    while (WaitForSingleObject(sem, 0) == WAIT_OBJECT_0) ++nTaken;
    return 0;
  };
  HANDLE posters[2] = {StartThread(&post), StartThread(&post)};
  HANDLE takers[2] = {StartThread(&take), StartThread(&take)};
  // The threads use this test's locals: they end before any check can return.
  EXPECT_EQ(WaitForMultipleObjects(2, posters, TRUE, 60000), WAIT_OBJECT_0);
  WaitForMultipleObjects(2, posters, TRUE, INFINITE);
  bStop = true;
  EXPECT_EQ(WaitForMultipleObjects(2, takers, TRUE, 60000), WAIT_OBJECT_0);
  WaitForMultipleObjects(2, takers, TRUE, INFINITE);
  for (HANDLE h : posters) {
    DWORD dwCode = 99;
    GetExitCodeThread(h, &dwCode);
    EXPECT_EQ(dwCode, 0u);
  }
  EXPECT_EQ(nPosted + nRefused, kIterations);
  EXPECT_EQ(nTaken.load(), nPosted.load());
  for (HANDLE h : {posters[0], posters[1], takers[0], takers[1], sem}) CloseHandle(h);
}

// Windows leaves a wait on a handle closed meanwhile undefined; the runtime
// defines it (the wait fails or ends signalled), so only the runtime is held
// to it.
#if MVFX_TEST_RUNTIME_EXTENSIONS
TEST(KernelStress, CloseHandleRacesAWait) {
  // Each round the worker waits on a handle that this thread closes at the
  // same moment, then the object is set through a second handle: the wait
  // either never started (ERROR_INVALID_HANDLE) or ends signalled.
  HANDLE go = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  HANDLE done = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  std::atomic<HANDLE> target{nullptr};
  std::atomic<int> nFailed{0}, nSignalled{0}, nOther{0};
  std::atomic<bool> bStop{false};
  auto worker = [&]() -> unsigned {
    for (int i = 0; i < kIterations; ++i) {
      WaitForSingleObject(go, INFINITE);
      if (bStop.load()) break;
      SetLastError(0);
      DWORD dw = WaitForSingleObject(target.load(), 10000);
      if (dw == WAIT_OBJECT_0)
        ++nSignalled;
      else if (dw == WAIT_FAILED && GetLastError() == ERROR_INVALID_HANDLE)
        ++nFailed;
      else
        ++nOther;
      SetEvent(done);
    }
    return 0;
  };
  HANDLE t = StartThread(&worker);
  MVFX_RUNTIME_ONLY(DWORD dwLive = MvfxRtLiveHandles());
  for (int i = 0; i < kIterations; ++i) {
    HANDLE h = CreateEventW(nullptr, TRUE, FALSE, WTEXT("kernel-stress-close-race"));
    HANDLE h2 = OpenEventW(0, FALSE, WTEXT("kernel-stress-close-race"));
    target = h;
    SetEvent(go);
    if (i % 3) Sleep(0);
    CloseHandle(h);
    SetEvent(h2);
    bool bDone = WaitForSingleObject(done, 20000) == WAIT_OBJECT_0;
    CloseHandle(h2);
    if (!bDone) {
      ADD_FAILURE() << "round " << i << " did not end";
      break;
    }
  }
  // The worker uses this test's locals: it is stopped and has ended before
  // any check can return.
  bStop = true;
  SetEvent(go);
  WaitForSingleObject(t, INFINITE);
  CloseHandle(t);
  EXPECT_EQ(nOther.load(), 0);
  EXPECT_EQ(nFailed + nSignalled, kIterations);
  MVFX_RUNTIME_ONLY(EXPECT_EQ(MvfxRtLiveHandles(), dwLive - 1)
                    << "only the closed worker handle is gone");
  CloseHandle(go);
  CloseHandle(done);
}
#endif

}  // namespace
