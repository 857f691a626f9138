// Debug output (the sink, standard error with MVFX_DEBUG=1, texts from many
// threads) and the code-pointer test.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "conformance.h"
#include "mvfxrt/kernel.h"

extern "C" DWORD KernelHeaderFromC(void);

namespace {

// Function pointers of any type as the FARPROC the code-pointer test takes.
template <class T>
FARPROC AsFarProc(T p) {
  return reinterpret_cast<FARPROC>(reinterpret_cast<uintptr_t>(p));
}

struct Received {
  std::vector<std::string> texts;
};

[[maybe_unused]] void WINAPI Collect(void* p, const char* psz) {
  static_cast<Received*>(p)->texts.push_back(psz);
}

#if MVFX_TEST_RUNTIME_EXTENSIONS  // the runtime's debug sink
TEST(KernelDebug, SinkReceivesEveryTextAsUtf8) {
  Received r;
  MvfxRtSetDebugSink(&Collect, &r);
  OutputDebugStringW(WTEXT(" FrameProcessingThreadProc()  drop it! .\r\n"));
  OutputDebugStringW(WTEXT("caf\u00e9 \U0001F600"));
  OutputDebugStringA("narrow");
  OutputDebugStringW(nullptr);
  MvfxRtSetDebugSink(nullptr, nullptr);
  OutputDebugStringW(WTEXT("after the sink is gone"));
  ASSERT_EQ(r.texts.size(), 3u);
  EXPECT_EQ(r.texts[0], " FrameProcessingThreadProc()  drop it! .\r\n");
  EXPECT_EQ(r.texts[1], "caf\xc3\xa9 \xf0\x9f\x98\x80");
  EXPECT_EQ(r.texts[2], "narrow");
}
#endif

#if MVFX_TEST_RUNTIME_EXTENSIONS  // the runtime's debug sink
TEST(KernelDebug, TextsOfManyThreadsArriveWhole) {
  Received r;
  MvfxRtSetDebugSink(&Collect, &r);  // the sink itself is not locked: the runtime serialises
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      WString text = WTEXT("thread ");
      text += static_cast<WCHAR>(WTEXT('0') + t);
      for (int i = 0; i < 200; ++i) OutputDebugStringW(text.c_str());
    });
  }
  for (std::thread& t : threads) t.join();
  MvfxRtSetDebugSink(nullptr, nullptr);
  ASSERT_EQ(r.texts.size(), 800u);
  for (const std::string& s : r.texts) EXPECT_EQ(s.substr(0, 7), "thread ");
}
#endif

#if MVFX_TEST_RUNTIME_EXTENSIONS  // the runtime's debug sink
TEST(KernelDebug, StandardErrorOnlyWithMvfxDebug) {
  unsetenv("MVFX_DEBUG");
  testing::internal::CaptureStderr();
  OutputDebugStringW(WTEXT("silent\r\n"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  setenv("MVFX_DEBUG", "1", 1);
  testing::internal::CaptureStderr();
  OutputDebugStringW(WTEXT("first\r\n"));
  OutputDebugStringW(WTEXT("second"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "first\nsecond\n");
  unsetenv("MVFX_DEBUG");
}
#endif

void LocalFunction() {}
int gData = 0;

TEST(KernelCodePointers, OnlyCodeOfLoadedObjectsIsGood) {
  EXPECT_TRUE(IsBadCodePtr(nullptr));
  EXPECT_TRUE(IsBadCodePtr(reinterpret_cast<FARPROC>(UINTPTR_MAX)));
  EXPECT_TRUE(IsBadCodePtr(reinterpret_cast<FARPROC>(uintptr_t{0x10})));
  // Windows checks only that the address is readable; the runtime asks for
  // code of a loaded object, which data, stack and heap are not.
#if MVFX_TEST_RUNTIME_EXTENSIONS
  EXPECT_TRUE(IsBadCodePtr(reinterpret_cast<FARPROC>(&gData))) << "data";
  int iStack = 0;
  EXPECT_TRUE(IsBadCodePtr(reinterpret_cast<FARPROC>(&iStack))) << "stack";
  void* pHeap = malloc(16);
  EXPECT_TRUE(IsBadCodePtr(reinterpret_cast<FARPROC>(pHeap))) << "heap";
  free(pHeap);
#else
  (void)gData;
#endif
  EXPECT_FALSE(IsBadCodePtr(AsFarProc(&LocalFunction))) << "the program";
  EXPECT_FALSE(IsBadCodePtr(AsFarProc(&CreateEventW))) << "the runtime";
  EXPECT_FALSE(IsBadCodePtr(AsFarProc(&strlen))) << "the C library";
}

TEST(KernelHeader, IsUsableFromC) { EXPECT_EQ(KernelHeaderFromC(), 7u); }

}  // namespace
