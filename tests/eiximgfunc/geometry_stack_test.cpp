// Hosts written in other languages or built by other compilers may call the
// flip and the resizer with a stack aligned to 4 bytes only (the i386 System V
// ABI promises no more). The vector workers realign their own frame; these
// tests enter the kernels through a call whose stack pointer is 4 bytes off
// the 16-byte boundary, at every level, and compare the result with a normal
// call's. Halving and doubling take the resizer through its runs and its
// gather blocks.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "kernel_test_support.h"
#include "mvfx/eiximgfunc.h"

namespace {

#if defined(__i386__)

using kernel_test::Arg;
using kernel_test::CallMisaligned;

TEST(GeometryStack, EveryLevelRunsFromAMisalignedStack) {
#if defined(__SANITIZE_ADDRESS__)
  // AddressSanitizer lays out its stack redzones for the ABI's alignment.
  GTEST_SKIP() << "not under AddressSanitizer";
#endif
  const int iSaved = eixgetlevel();
  const int iW = 200, iH = 6;  // frames of up to 400 x 12 pixels
  std::vector<unsigned char> src(3 * 4 * iW * iH);
  for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<unsigned char>(i * 37 + 11);
  std::vector<unsigned char> want(src.size()), got(src.size());
  const struct {
    int iMode, iBpp, iSrcW, iSrcH, iDstW, iDstH;
  } kCases[] = {
      {EIX_RESIZE_RGB24, 3, 2 * iW, 2 * iH, iW, iH}, {EIX_RESIZE_RGB24, 3, iW, iH, 2 * iW, 2 * iH},
      {EIX_RESIZE_I420, 1, 2 * iW, 2 * iH, iW, iH},  {EIX_RESIZE_I420, 1, iW, iH, 2 * iW, 2 * iH},
      {EIX_RESIZE_YUY2, 2, 2 * iW, 2 * iH, iW, iH},  {EIX_RESIZE_YUY2, 2, iW, iH, 2 * iW, 2 * iH},
  };
  for (int iLevel = EIX_LEVEL_C; iLevel <= EIX_LEVEL_AVX2; ++iLevel) {
    if (eixsetlevel(iLevel) != iLevel) continue;
    SCOPED_TRACE(::testing::Message() << "level " << iLevel);
    for (const auto& c : kCases) {
      SCOPED_TRACE(::testing::Message()
                   << "mode " << c.iMode << ", " << c.iSrcW << " -> " << c.iDstW);
      const int iSrcWb = c.iMode == EIX_RESIZE_I420 ? c.iSrcW : c.iBpp * c.iSrcW;
      const int iDstWb = c.iMode == EIX_RESIZE_I420 ? c.iDstW : c.iBpp * c.iDstW;
      ASSERT_EQ(eixresize(want.data(), c.iDstW, c.iDstH, iDstWb, src.data(), c.iSrcW, c.iSrcH,
                          iSrcWb, c.iMode),
                EIX_OK);
      const uint32_t adwArgs[9] = {Arg(got.data()), Arg(c.iDstW),    Arg(c.iDstH),
                                   Arg(iDstWb),     Arg(src.data()), Arg(c.iSrcW),
                                   Arg(c.iSrcH),    Arg(iSrcWb),     Arg(c.iMode)};
      ASSERT_EQ(CallMisaligned(reinterpret_cast<const void*>(&eixresize), adwArgs), EIX_OK);
      EXPECT_EQ(got, want);
    }
    ASSERT_EQ(eixfliptopbottom(want.data(), src.data(), iH, 3 * iW), EIX_OK);
    const uint32_t adwFlip[9] = {
        Arg(got.data()), Arg(src.data()), Arg(iH), Arg(3 * iW), 0, 0, 0, 0, 0};
    ASSERT_EQ(CallMisaligned(reinterpret_cast<const void*>(&eixfliptopbottom), adwFlip), EIX_OK);
    EXPECT_EQ(got, want);
  }
  eixsetlevel(iSaved);
}

#endif  // __i386__

}  // namespace
