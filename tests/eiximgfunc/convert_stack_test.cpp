// Hosts written in other languages or built by other compilers may call the
// converters with a stack aligned to 4 bytes only (the i386 System V ABI
// promises no more). The vector workers realign their own frame; these tests
// enter every converter through a call whose stack pointer is 4 bytes off the
// 16-byte boundary and compare the result with a normal call's.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "convert_support.h"

namespace {

using convert_test::AllLevels;
using convert_test::LevelGuard;

TEST(ConvertLevels, EnvironmentCapsTheLevel) {
  const char* pszCap = std::getenv("EIX_MAX_LEVEL");
  if (!pszCap) GTEST_SKIP() << "EIX_MAX_LEVEL is not set";
  LevelGuard guard;
  EXPECT_LE(eixsetlevel(EIX_LEVEL_AVX2), std::atoi(pszCap));
  EXPECT_LE(AllLevels().back(), std::atoi(pszCap));
}

#if defined(__i386__)

// Calls pfn with five 32-bit arguments; at the call the stack pointer is
// 4 mod 16.
int CallMisaligned(const void* pfn, const uint32_t* pdwArgs) {
  int nResult;
  asm volatile(
      "mov %%esp, %%esi\n\t"
      "and $-16, %%esp\n\t"
      "sub $8, %%esp\n\t"
      "pushl 16(%%edx)\n\t"
      "pushl 12(%%edx)\n\t"
      "pushl 8(%%edx)\n\t"
      "pushl 4(%%edx)\n\t"
      "pushl (%%edx)\n\t"
      "call *%%ecx\n\t"
      "mov %%esi, %%esp\n\t"
      : "=a"(nResult), "+c"(pfn), "+d"(pdwArgs)
      :
      : "esi", "memory", "cc");
  return nResult;
}

uint32_t Arg(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }
uint32_t Arg(int n) { return static_cast<uint32_t>(n); }

TEST(ConvertStack, EveryLevelRunsFromAMisalignedStack) {
#if defined(__SANITIZE_ADDRESS__)
  // AddressSanitizer lays out its stack redzones for the ABI's alignment.
  GTEST_SKIP() << "not under AddressSanitizer";
#endif
  LevelGuard guard;
  const int iW = 96, iH = 4;
  std::vector<unsigned char> src(3 * iW * iH);
  for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<unsigned char>(i * 37 + 11);
  std::vector<unsigned char> want(3 * iW * iH), got(3 * iW * iH);
  for (int iLevel : AllLevels()) {
    eixsetlevel(iLevel);
    SCOPED_TRACE(::testing::Message() << "level " << iLevel);

    ASSERT_EQ(eixi420tobgr24(want.data(), 3 * iW, src.data(), iW, iH), EIX_OK);
    const uint32_t adwI420[5] = {Arg(got.data()), Arg(3 * iW), Arg(src.data()), Arg(iW), Arg(iH)};
    ASSERT_EQ(CallMisaligned(reinterpret_cast<const void*>(&eixi420tobgr24), adwI420), EIX_OK);
    EXPECT_EQ(got, want);

    ASSERT_EQ(eixyuy2tobgr24(want.data(), 3 * iW, src.data(), iW, iH), EIX_OK);
    ASSERT_EQ(CallMisaligned(reinterpret_cast<const void*>(&eixyuy2tobgr24), adwI420), EIX_OK);
    EXPECT_EQ(got, want);

    ASSERT_EQ(eixbgr24toi420(want.data(), src.data(), iW, iH, 3 * iW), EIX_OK);
    const uint32_t adwToI420[5] = {Arg(got.data()), Arg(src.data()), Arg(iW), Arg(iH), Arg(3 * iW)};
    ASSERT_EQ(CallMisaligned(reinterpret_cast<const void*>(&eixbgr24toi420), adwToI420), EIX_OK);
    EXPECT_EQ(got, want);
  }
}

#endif  // __i386__

}  // namespace
