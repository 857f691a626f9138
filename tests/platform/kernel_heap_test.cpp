// The process heap: zero-filled blocks, sizes, reallocation, the checks on
// foreign pointers, and the failure hook and block count that tests of the
// rest of the system rely on.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "conformance.h"
#include "mvfxrt/kernel.h"

namespace {

constexpr DWORD kUntouched = 0xdeadbeef;

TEST(KernelHeap, BlocksAreZeroFilledSizedAndCounted) {
  HANDLE hHeap = GetProcessHeap();
  ASSERT_NE(hHeap, nullptr);
  EXPECT_EQ(hHeap, GetProcessHeap());
  MVFX_RUNTIME_ONLY(DWORD dwLive = MvfxRtHeapLiveBlocks());
  BYTE* p = static_cast<BYTE*>(HeapAlloc(hHeap, HEAP_ZERO_MEMORY, 1000));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 8, 0u);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(p[i], 0) << i;
  EXPECT_EQ(HeapSize(hHeap, 0, p), 1000u);
  MVFX_RUNTIME_ONLY(EXPECT_EQ(MvfxRtHeapLiveBlocks(), dwLive + 1));

  memset(p, 0xAB, 1000);
  p = static_cast<BYTE*>(HeapReAlloc(hHeap, HEAP_ZERO_MEMORY, p, 3000));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p[999], 0xAB) << "the old bytes move along";
  EXPECT_EQ(p[1000], 0) << "the new ones are zero";
  EXPECT_EQ(p[2999], 0);
  EXPECT_EQ(HeapSize(hHeap, 0, p), 3000u);
  EXPECT_EQ(HeapReAlloc(hHeap, HEAP_REALLOC_IN_PLACE_ONLY, p, 10), p);
  EXPECT_EQ(HeapSize(hHeap, 0, p), 10u);
  // Growing in place fails when the block has no room after it, which is the
  // runtime's case; a system heap may well have the room.
  SetLastError(kUntouched);
  MVFX_RUNTIME_ONLY(EXPECT_EQ(HeapReAlloc(hHeap, HEAP_REALLOC_IN_PLACE_ONLY, p, 20), nullptr));
  MVFX_RUNTIME_ONLY(EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY)));
  MVFX_RUNTIME_ONLY(EXPECT_EQ(MvfxRtHeapLiveBlocks(), dwLive + 1)
                    << "reallocation keeps the count");

  EXPECT_TRUE(HeapFree(hHeap, 0, p));
  MVFX_RUNTIME_ONLY(EXPECT_EQ(MvfxRtHeapLiveBlocks(), dwLive));
  SetLastError(kUntouched);
  EXPECT_TRUE(HeapFree(hHeap, 0, nullptr));
  EXPECT_EQ(GetLastError(), kUntouched);
}

// Windows leaves a foreign pointer or handle given to the heap calls
// undefined (its heap may fault or corrupt itself); the runtime refuses them.
#if MVFX_TEST_RUNTIME_EXTENSIONS
TEST(KernelHeap, ForeignPointersAndHeapsAreRefused) {
  HANDLE hHeap = GetProcessHeap();
  alignas(16) static BYTE block[64] = {};
  void* pForeign = block + 32;
  SetLastError(kUntouched);
  EXPECT_FALSE(HeapFree(hHeap, 0, pForeign));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  SetLastError(kUntouched);
  EXPECT_EQ(HeapSize(hHeap, 0, pForeign), static_cast<SIZE_T>(-1));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  SetLastError(kUntouched);
  EXPECT_EQ(HeapReAlloc(hHeap, 0, nullptr, 8), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  HANDLE hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  SetLastError(kUntouched);
  EXPECT_EQ(HeapAlloc(hEvent, 0, 8), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  CloseHandle(hEvent);
  SetLastError(kUntouched);
  EXPECT_EQ(HeapAlloc(hHeap, 0, SIZE_MAX - 4), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
}
#endif

#if MVFX_TEST_RUNTIME_EXTENSIONS  // the runtime's allocation failure hook
TEST(KernelHeap, FailHookFailsTheNthAllocationOnce) {
  HANDLE hHeap = GetProcessHeap();
  DWORD dwLive = MvfxRtHeapLiveBlocks();
  MvfxRtHeapFailNth(3);
  void* a = HeapAlloc(hHeap, 0, 16);
  void* b = HeapReAlloc(hHeap, 0, a, 32);  // reallocations count too
  SetLastError(kUntouched);
  void* c = HeapAlloc(hHeap, 0, 16);
  DWORD dwError = GetLastError();
  void* d = HeapAlloc(hHeap, 0, 16);
  MvfxRtHeapFailNth(0);
  EXPECT_NE(a, nullptr);
  EXPECT_NE(b, nullptr);
  EXPECT_EQ(c, nullptr);
  EXPECT_EQ(dwError, static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
  EXPECT_NE(d, nullptr) << "the hook fires once";
  EXPECT_EQ(MvfxRtHeapLiveBlocks(), dwLive + 2);
  HeapFree(hHeap, 0, b);
  HeapFree(hHeap, 0, d);
  EXPECT_EQ(MvfxRtHeapLiveBlocks(), dwLive);

  MvfxRtHeapFailNth(1);
  MvfxRtHeapFailNth(0);
  void* e = HeapAlloc(hHeap, 0, 16);
  EXPECT_NE(e, nullptr) << "0 turns the hook off";
  HeapFree(hHeap, 0, e);
}
#endif

#if MVFX_TEST_RUNTIME_EXTENSIONS  // the runtime's allocation failure hook
TEST(KernelHeap, FailHookFiresExactlyOnceAcrossThreads) {
  HANDLE hHeap = GetProcessHeap();
  DWORD dwLive = MvfxRtHeapLiveBlocks();
  constexpr int kThreads = 4, kEach = 500;
  std::vector<int> failures(kThreads);
  MvfxRtHeapFailNth(777);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::vector<void*> blocks;
      for (int i = 0; i < kEach; ++i) {
        void* p = HeapAlloc(hHeap, 0, 24);
        if (p)
          blocks.push_back(p);
        else
          ++failures[t];
      }
      for (void* p : blocks) HeapFree(hHeap, 0, p);
    });
  }
  for (std::thread& t : threads) t.join();
  MvfxRtHeapFailNth(0);
  int nFailures = 0;
  for (int n : failures) nFailures += n;
  EXPECT_EQ(nFailures, 1);
  EXPECT_EQ(MvfxRtHeapLiveBlocks(), dwLive);
}
#endif

}  // namespace
