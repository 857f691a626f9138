// Hosts written in other languages or built by other compilers may call the
// converters with a stack aligned to 4 bytes only (the i386 System V ABI
// promises no more). The vector workers realign their own frame; these tests
// enter every converter through a call whose stack pointer is 4 bytes off the
// 16-byte boundary and compare the result with a normal call's.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kernel_test_support.h"

namespace {

using kernel_test::AllLevels;
using kernel_test::LevelGuard;

TEST(ConvertLevels, EnvironmentCapsTheLevel) {
  const char* pszCap = std::getenv("EIX_MAX_LEVEL");
  if (!pszCap) GTEST_SKIP() << "EIX_MAX_LEVEL is not set";
  LevelGuard guard;
  EXPECT_LE(eixsetlevel(EIX_LEVEL_AVX2), std::atoi(pszCap));
  EXPECT_LE(AllLevels().back(), std::atoi(pszCap));
}

#if defined(__i386__)

using kernel_test::Arg;
using kernel_test::CallMisaligned;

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
    const uint32_t adwI420[9] = {Arg(got.data()), Arg(3 * iW), Arg(src.data()), Arg(iW), Arg(iH)};
    ASSERT_EQ(CallMisaligned(reinterpret_cast<const void*>(&eixi420tobgr24), adwI420), EIX_OK);
    EXPECT_EQ(got, want);

    ASSERT_EQ(eixyuy2tobgr24(want.data(), 3 * iW, src.data(), iW, iH), EIX_OK);
    ASSERT_EQ(CallMisaligned(reinterpret_cast<const void*>(&eixyuy2tobgr24), adwI420), EIX_OK);
    EXPECT_EQ(got, want);

    ASSERT_EQ(eixbgr24toi420(want.data(), src.data(), iW, iH, 3 * iW), EIX_OK);
    const uint32_t adwToI420[9] = {Arg(got.data()), Arg(src.data()), Arg(iW), Arg(iH), Arg(3 * iW)};
    ASSERT_EQ(CallMisaligned(reinterpret_cast<const void*>(&eixbgr24toi420), adwToI420), EIX_OK);
    EXPECT_EQ(got, want);

    ASSERT_EQ(eixbgr24toyuy2(want.data(), 2 * iW, src.data(), iW, iH, 3 * iW), EIX_OK);
    const uint32_t adwToYuy2[9] = {Arg(got.data()), Arg(2 * iW), Arg(src.data()),
                                   Arg(iW),         Arg(iH),     Arg(3 * iW)};
    ASSERT_EQ(CallMisaligned(reinterpret_cast<const void*>(&eixbgr24toyuy2), adwToYuy2), EIX_OK);
    EXPECT_EQ(got, want);
  }
}

#endif  // __i386__

}  // namespace
