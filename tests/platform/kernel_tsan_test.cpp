// ThreadSanitizer sees the runtime's Win32 mutexes as locks: two threads that
// take two of them in opposite orders (one after the other, so nothing ever
// deadlocks) make it report a lock-order inversion. Built only with
// ThreadSanitizer; the inversion runs in a child process.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "mvfxrt/kernel.h"

namespace {

HANDLE gFirst, gSecond;

unsigned WINAPI TakeInOrder(void* pReverse) {
  HANDLE a = pReverse ? gSecond : gFirst;
  HANDLE b = pReverse ? gFirst : gSecond;
  WaitForSingleObject(a, INFINITE);
  WaitForSingleObject(b, 10000);  // a bounded wait counts as a lock as well
  ReleaseMutex(b);
  ReleaseMutex(a);
  return 0;
}

void InvertLockOrder() {
  gFirst = CreateMutexW(nullptr, FALSE, nullptr);
  gSecond = CreateMutexW(nullptr, FALSE, nullptr);
  for (void* pReverse : {static_cast<void*>(nullptr), reinterpret_cast<void*>(1)}) {
    HANDLE t =
        reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, &TakeInOrder, pReverse, 0, nullptr));
    WaitForSingleObject(t, INFINITE);
    CloseHandle(t);
  }
  exit(0);
}

TEST(KernelTsan, ReportsLockOrderInversionOfRuntimeMutexes) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      InvertLockOrder(), [](int) { return true; }, "lock-order-inversion");
}

TEST(KernelTsan, ConsistentOrderIsNotReported) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The same two mutexes in the same order twice: the child exits cleanly.
  EXPECT_EXIT(
      {
        gFirst = CreateMutexW(nullptr, FALSE, nullptr);
        gSecond = CreateMutexW(nullptr, FALSE, nullptr);
        for (int i = 0; i < 2; ++i) {
          HANDLE t = reinterpret_cast<HANDLE>(
              _beginthreadex(nullptr, 0, &TakeInOrder, nullptr, 0, nullptr));
          WaitForSingleObject(t, INFINITE);
          CloseHandle(t);
        }
        exit(0);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
