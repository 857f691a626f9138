// The conversion and scaling dispatch of the frame thread: the size table, the
// mode and strides handed to the resizer for each media type, the kernel
// chosen for each pair of types, what is refused and left untouched, and the
// scratch frame (kept between calls, an allocation failure failing the
// conversion). Expected frames are built from the kernels themselves, so
// these tests check the dispatch, not the colour arithmetic.
#include "frames/frame_convert.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "mvfx/driver.h"
#include "mvfx/eiximgfunc.h"
#include "mvfxrt/win32.h"

namespace {

using Bytes = std::vector<BYTE>;
// Fills destinations before a call, so that bytes which should stay unwritten can be compared with
// it afterwards.
constexpr BYTE kGuard = 0x5A;

// The seed fixes the sequence, so a failing frame is the same on every run.
Bytes RandomBytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes v(n);
  for (auto& b : v) b = static_cast<BYTE>(rng());
  return v;
}

// Source index of destination index j under the resizer's stepping.
int Tap(int j, int iSrc, int iDst) {
  // The step is in 16.16 fixed point. For 640 to 320 it is 639 * 65536 / 320 = 130867, and with
  // the half added, j = 1 gives column 2. The 64-bit product keeps wide frames from overflowing.
  const int64_t step = (static_cast<int64_t>(iSrc) * 65536 - 65536) / iDst;
  return static_cast<int>((32768 + j * step) >> 16);
}

// Bytes of a packed frame of a media type.
size_t FrameBytes(DWORD dwType, DWORD w, DWORD h) {
  // Every type other than RGB24 and YUY2 is counted as 12 bits a pixel, the I420 layout.
  // Multiplying by 3 before halving loses no more than the final half byte when w * h is odd.
  return dwType == PIN_MEDIA_TYPE_RGB24  ? 3u * w * h
         : dwType == PIN_MEDIA_TYPE_YUY2 ? 2u * w * h
                                         : w * h * 3 / 2;
}

// Keeps the scratch record of one test and releases it at the end.
class ScratchTest : public ::testing::Test {
 protected:
  // An ASSERT that fails while a heap failure is armed leaves the test early, so the failure is
  // disarmed here before it can reach the next test.
  void TearDown() override {
    MvfxRtHeapFailNth(0);
    FrameScratchRelease(&scratch_);
  }
  // The zeroed record is the empty state: pBlock is null until a conversion allocates, and
  // FrameScratchRelease brings it back to null.
  FrameScratch scratch_ = {};
};

TEST(FrameSizeFromIndex, GivesTheTableAndLeavesOtherIndicesAlone) {
  const struct {
    DWORD dwIndex, dwWidth, dwHeight;
  } kTable[] = {{1, 160, 120},   {2, 176, 144},    {3, 320, 240},   {4, 352, 288},
                {5, 640, 480},   {6, 800, 600},    {7, 1024, 768},  {8, 1280, 960},
                {9, 1280, 1024}, {10, 1600, 1200}, {11, 2048, 1536}};
  for (const auto& e : kTable) {
    DWORD w = 0, h = 0;
    EXPECT_EQ(FrameSizeFromIndex(&w, &h, e.dwIndex), 1);
    EXPECT_EQ(w, e.dwWidth) << e.dwIndex;
    EXPECT_EQ(h, e.dwHeight) << e.dwIndex;
  }
  // The indices lie just below the table, just above it, and at the value that reads as -1 if
  // taken as signed. The outputs must keep their 7 and 9.
  for (DWORD dwIndex : {0u, 12u, 0xFFFFFFFFu}) {
    DWORD w = 7, h = 9;
    EXPECT_EQ(FrameSizeFromIndex(&w, &h, dwIndex), 0);
    EXPECT_EQ(w, 7u);
    EXPECT_EQ(h, 9u);
  }
}

TEST(RescaleFrame, PassesEachMediaTypesModeAndPackedStrides) {
  const struct {
    DWORD dwType;
    int iMode, iBpp;
  } kCases[] = {{PIN_MEDIA_TYPE_RGB24, EIX_RESIZE_RGB24, 3},
                {PIN_MEDIA_TYPE_I420, EIX_RESIZE_I420, 1},
                {PIN_MEDIA_TYPE_YUY2, EIX_RESIZE_YUY2, 2}};
  // Neither ratio is whole (640/176 and 480/144), so a wrong stride or mode gives different
  // samples rather than happening to match.
  const DWORD sw = 640, sh = 480, dw = 176, dh = 144;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.dwType);
    const Bytes src = RandomBytes(FrameBytes(c.dwType, sw, sh), c.dwType);
    // Both buffers start equal and are 64 bytes longer than the frame, so the comparison of whole
    // buffers also catches a write past the end.
    Bytes want(FrameBytes(c.dwType, dw, dh) + 64, kGuard), got = want;
    ASSERT_EQ(eixresize(want.data(), dw, dh, c.iBpp * dw, src.data(), sw, sh, c.iBpp * sw, c.iMode),
              EIX_OK);
    EXPECT_EQ(RescaleFrame(got.data(), dw, dh, src.data(), sw, sh, c.dwType), 1);
    EXPECT_EQ(got, want);
  }
}

TEST(RescaleFrame, RefusesOtherTypesAndRejectedSizesWithoutWriting) {
  const Bytes src(4096, 1);
  // None of these is one of the three types the resizer has a mode for, so the dispatch must
  // refuse before it touches the destination.
  for (DWORD dwType : {0u, 4u, 5u, 6u}) {
    Bytes dst(4096, kGuard);
    EXPECT_EQ(RescaleFrame(dst.data(), 8, 8, src.data(), 16, 16, dwType), 0) << dwType;
    EXPECT_EQ(dst, Bytes(4096, kGuard));
  }
  Bytes dst(4096, kGuard);
  EXPECT_EQ(RescaleFrame(dst.data(), 0, 8, src.data(), 16, 16, PIN_MEDIA_TYPE_RGB24), 0);
  EXPECT_EQ(RescaleFrame(dst.data(), 8, 8, nullptr, 16, 16, PIN_MEDIA_TYPE_YUY2), 0);
  // 0x80000000 is the lowest negative number when read as a signed 32-bit int, so it has to be
  // refused like a zero width.
  EXPECT_EQ(RescaleFrame(dst.data(), 0x80000000u, 8, src.data(), 16, 16, PIN_MEDIA_TYPE_I420), 0);
  EXPECT_EQ(dst, Bytes(4096, kGuard));
}

// Each conversion equals its kernel, followed with bRescale by the resizer
// with the layout's mode and packed strides.
struct ConvertCase {
  // dw and dh count only when bRescale is set; the cases without a resize leave them 0, and the
  // output then has the source's size.
  DWORD dwSrcType, dwDstType;
  DWORD w, h, dw, dh;
  BOOL bRescale;
};

// Calls the kernels directly to build the whole destination, guard bytes included. YUV sources
// always become BGR24 here, whatever dwDstType says; only an RGB24 source lets the destination
// type choose the kernel.
Bytes Expected(const ConvertCase& c, const Bytes& src, size_t nDst) {
  const int w = c.w, h = c.h;
  const bool bToBgr = c.dwSrcType != PIN_MEDIA_TYPE_RGB24;
  const DWORD dwOutType = bToBgr ? PIN_MEDIA_TYPE_RGB24 : c.dwDstType;
  Bytes full(FrameBytes(dwOutType, w, h));
  // Starts as an error, so a table row that matches none of the kernels below fails the EIX_OK
  // check instead of comparing an empty frame.
  int iResult = EIX_ERR_PARAM;
  if (c.dwSrcType == PIN_MEDIA_TYPE_YUY2)
    iResult = eixyuy2tobgr24(full.data(), 3 * w, src.data(), w, h);
  if (c.dwSrcType == PIN_MEDIA_TYPE_I420)
    iResult = eixi420tobgr24(full.data(), 3 * w, src.data(), w, h);
  if (!bToBgr && c.dwDstType == PIN_MEDIA_TYPE_YUY2)
    iResult = eixbgr24toyuy2(full.data(), 2 * w, src.data(), w, h, 3 * w);
  if (!bToBgr && c.dwDstType == PIN_MEDIA_TYPE_I420)
    iResult = eixbgr24toi420(full.data(), src.data(), w, h, 3 * w);
  // Equal types still need work: the rows are swapped top to bottom, taken as plain runs of 3 * w
  // bytes.
  if (!bToBgr && c.dwDstType == PIN_MEDIA_TYPE_RGB24)
    iResult = eixfliptopbottom(full.data(), src.data(), h, 3 * w);
  EXPECT_EQ(iResult, EIX_OK);
  Bytes out(nDst, kGuard);
  if (!c.bRescale) {
    std::copy(full.begin(), full.end(), out.begin());
    return out;
  }
  const int iMode = dwOutType == PIN_MEDIA_TYPE_RGB24  ? EIX_RESIZE_RGB24
                    : dwOutType == PIN_MEDIA_TYPE_YUY2 ? EIX_RESIZE_YUY2
                                                       : EIX_RESIZE_I420;
  const int iBpp = dwOutType == PIN_MEDIA_TYPE_RGB24 ? 3 : dwOutType == PIN_MEDIA_TYPE_YUY2 ? 2 : 1;
  // The resize reads the converted frame, not the source. Converting first and scaling second is
  // part of what is checked, since the other order would sample different pixels.
  EXPECT_EQ(eixresize(out.data(), c.dw, c.dh, iBpp * c.dw, full.data(), w, h, iBpp * w, iMode),
            EIX_OK);
  return out;
}

class ConvertFrameTest : public ScratchTest {};

TEST_F(ConvertFrameTest, EachTypePairRunsItsKernelAndResize) {
  const ConvertCase kCases[] = {
      {PIN_MEDIA_TYPE_YUY2, PIN_MEDIA_TYPE_RGB24, 640, 480, 320, 240, 1},
      {PIN_MEDIA_TYPE_YUY2, PIN_MEDIA_TYPE_RGB24, 176, 144, 0, 0, 0},
      {PIN_MEDIA_TYPE_I420, PIN_MEDIA_TYPE_RGB24, 320, 240, 640, 480, 1},
      {PIN_MEDIA_TYPE_I420, PIN_MEDIA_TYPE_RGB24, 160, 120, 0, 0, 0},
      {PIN_MEDIA_TYPE_RGB24, PIN_MEDIA_TYPE_YUY2, 320, 240, 640, 480, 1},
      {PIN_MEDIA_TYPE_RGB24, PIN_MEDIA_TYPE_YUY2, 160, 120, 0, 0, 0},
      {PIN_MEDIA_TYPE_RGB24, PIN_MEDIA_TYPE_I420, 176, 144, 640, 480, 1},
      {PIN_MEDIA_TYPE_RGB24, PIN_MEDIA_TYPE_I420, 352, 288, 0, 0, 0},
      // An RGB24 camera's bottom-up rows and the plug-ins' top-down BGR24.
      {PIN_MEDIA_TYPE_RGB24, PIN_MEDIA_TYPE_RGB24, 640, 480, 320, 240, 1},
      {PIN_MEDIA_TYPE_RGB24, PIN_MEDIA_TYPE_RGB24, 176, 144, 0, 0, 0},
  };
  for (const ConvertCase& c : kCases) {
    SCOPED_TRACE(::testing::Message()
                 << c.dwSrcType << " -> " << c.dwDstType << " rescale " << c.bRescale);
    const Bytes src = RandomBytes(FrameBytes(c.dwSrcType, c.w, c.h), c.w + c.dwDstType);
    const DWORD dwOutType =
        c.dwSrcType == PIN_MEDIA_TYPE_RGB24 ? c.dwDstType : PIN_MEDIA_TYPE_RGB24;
    // This must follow the same output type and size rule as Expected, with 64 guard bytes on top.
    // Without a resize the size comes from the source.
    const size_t nDst =
        FrameBytes(dwOutType, c.bRescale ? c.dw : c.w, c.bRescale ? c.dh : c.h) + 64;
    const Bytes want = Expected(c, src, nDst);
    // The kept record lives through the whole table, so later cases run with a scratch that
    // earlier frames have used. The null pointer makes the call provide its own. The cast gives
    // both list elements one type.
    for (FrameScratch* pScratch : {&scratch_, static_cast<FrameScratch*>(nullptr)}) {
      Bytes got(nDst, kGuard);
      EXPECT_EQ(ConvertFrame(got.data(), c.dwDstType, src.data(), c.w, c.h, c.dwSrcType, c.dw, c.dh,
                             c.bRescale, pScratch),
                1);
      EXPECT_EQ(got, want) << (pScratch ? "kept scratch" : "scratch of the call");
    }
  }
}

// Checks the resize against Tap rather than against the resizer itself, so a change in its
// stepping shows here even though the other tests would follow it.
TEST_F(ConvertFrameTest, Yuy2HalvedTakesTheSteppedColumnsAtPackedRows) {
  const int w = 640, h = 480, dw = 320, dh = 240;
  const Bytes src = RandomBytes(2 * w * h, 7);
  Bytes full(3 * w * h);
  ASSERT_EQ(eixyuy2tobgr24(full.data(), 3 * w, src.data(), w, h), EIX_OK);
  Bytes got(3 * dw * dh + 16, kGuard);
  ASSERT_EQ(ConvertFrame(got.data(), PIN_MEDIA_TYPE_RGB24, src.data(), w, h, PIN_MEDIA_TYPE_YUY2,
                         dw, dh, 1, &scratch_),
            1);
  for (int r = 0; r < dh; ++r) {
    for (int j = 0; j < dw; ++j) {
      const BYTE* pWant = &full[3 * (Tap(r, h, dh) * w + Tap(j, w, dw))];
      const BYTE* pGot = &got[960 * r + 3 * j];  // rows 960 bytes apart
      ASSERT_TRUE(pGot[0] == pWant[0] && pGot[1] == pWant[1] && pGot[2] == pWant[2])
          << "row " << r << " column " << j;
    }
  }
  // The step falls a little short of 2, so the last column samples 637, where plain doubling of
  // 319 would give 638.
  EXPECT_EQ(Tap(dw - 1, w, dw), 637);
  for (size_t i = 3 * dw * dh; i < got.size(); ++i) EXPECT_EQ(got[i], kGuard);
}

TEST_F(ConvertFrameTest, TypesWithoutAConverterWriteNothing) {
  const struct {
    DWORD dwSrcType, dwDstType;
    // The result depends on the source: RGB24 with a destination type that has no converter
    // reports 1, while an unsupported source reports 0. A result of 1 is thus no proof that the
    // destination was written.
    BOOL bResult;
  } kCases[] = {{PIN_MEDIA_TYPE_RGB24, PIN_MEDIA_TYPE_YV12, 1},
                {PIN_MEDIA_TYPE_RGB24, 0, 1},
                {PIN_MEDIA_TYPE_YV12, PIN_MEDIA_TYPE_RGB24, 0},
                {PIN_MEDIA_TYPE_MJPG, PIN_MEDIA_TYPE_RGB24, 0},
                {0, PIN_MEDIA_TYPE_RGB24, 0},
                {PIN_MEDIA_TYPE_UNKNOWN, PIN_MEDIA_TYPE_YUY2, 0}};
  const Bytes src(3 * 64 * 48, 0x33);
  for (const auto& c : kCases) {
    for (BOOL bRescale : {0, 1}) {
      Bytes dst(3 * 64 * 48, kGuard);
      EXPECT_EQ(ConvertFrame(dst.data(), c.dwDstType, src.data(), 64, 48, c.dwSrcType, 32, 24,
                             bRescale, &scratch_),
                c.bResult)
          << c.dwSrcType << " -> " << c.dwDstType;
      EXPECT_EQ(dst, Bytes(3 * 64 * 48, kGuard));
    }
  }
}

TEST_F(ConvertFrameTest, KernelOrResizeRefusalFailsTheConversion) {
  const Bytes src(3 * 64 * 48, 0x33);
  // All three refusals share this buffer, and the one comparison at the end shows that none of
  // them wrote to it.
  Bytes dst(3 * 64 * 48, kGuard);
  // An odd YUY2 width: the BGR24-to-YUY2 kernel refuses it.
  EXPECT_EQ(ConvertFrame(dst.data(), PIN_MEDIA_TYPE_YUY2, src.data(), 63, 48, PIN_MEDIA_TYPE_RGB24,
                         32, 24, 0, &scratch_),
            0);
  // A null source: the kernel refuses it, with and without a resize.
  EXPECT_EQ(ConvertFrame(dst.data(), PIN_MEDIA_TYPE_RGB24, nullptr, 64, 48, PIN_MEDIA_TYPE_YUY2, 32,
                         24, 1, &scratch_),
            0);
  // A destination size of zero: the resizer refuses it.
  EXPECT_EQ(ConvertFrame(dst.data(), PIN_MEDIA_TYPE_RGB24, src.data(), 64, 48, PIN_MEDIA_TYPE_YUY2,
                         0, 24, 1, &scratch_),
            0);
  EXPECT_EQ(dst, Bytes(3 * 64 * 48, kGuard));
}

TEST_F(ConvertFrameTest, AllocationFailureFailsWithNothingWritten) {
  const Bytes src = RandomBytes(2 * 64 * 48, 3);
  for (FrameScratch* pScratch : {&scratch_, static_cast<FrameScratch*>(nullptr)}) {
    for (BOOL bRescale : {0, 1}) {
      Bytes dst(3 * 64 * 48, kGuard);
      // Arms the next heap allocation to fail. The conversion must fail without a resize too, so
      // that path also depends on the scratch allocation.
      MvfxRtHeapFailNth(1);
      EXPECT_EQ(ConvertFrame(dst.data(), PIN_MEDIA_TYPE_RGB24, src.data(), 64, 48,
                             PIN_MEDIA_TYPE_YUY2, 32, 24, bRescale, pScratch),
                0);
      MvfxRtHeapFailNth(0);
      EXPECT_EQ(dst, Bytes(3 * 64 * 48, kGuard));
      // After a failure the record must still be empty, so that a later call allocates afresh
      // instead of using a block that was never obtained.
      EXPECT_EQ(scratch_.pBlock, nullptr);
    }
  }
}

TEST_F(ConvertFrameTest, KeptScratchMakesLaterFramesAllocationFree) {
  // Blocks may already be live for other reasons, so the test counts from this baseline rather
  // than from zero.
  const DWORD dwLive = MvfxRtHeapLiveBlocks();
  const Bytes big = RandomBytes(2 * 640 * 480, 4), small = RandomBytes(2 * 320 * 240, 5);
  Bytes dst(3 * 640 * 480);
  ASSERT_EQ(ConvertFrame(dst.data(), PIN_MEDIA_TYPE_RGB24, small.data(), 320, 240,
                         PIN_MEDIA_TYPE_YUY2, 160, 120, 1, &scratch_),
            1);
  EXPECT_EQ(MvfxRtHeapLiveBlocks(), dwLive + 1);
  // A larger frame replaces the block; frames up to that size then allocate
  // nothing, so a heap failure does not reach them.
  ASSERT_EQ(ConvertFrame(dst.data(), PIN_MEDIA_TYPE_RGB24, big.data(), 640, 480,
                         PIN_MEDIA_TYPE_YUY2, 320, 240, 1, &scratch_),
            1);
  // Still one block more than at the start: the larger one took the place of the smaller, which
  // was freed.
  EXPECT_EQ(MvfxRtHeapLiveBlocks(), dwLive + 1);
  // The failure stays armed over both calls below. Either would return 0 if it allocated, so two
  // successes show that the block was reused, with a resize and without.
  MvfxRtHeapFailNth(1);
  EXPECT_EQ(ConvertFrame(dst.data(), PIN_MEDIA_TYPE_RGB24, big.data(), 640, 480,
                         PIN_MEDIA_TYPE_YUY2, 320, 240, 1, &scratch_),
            1);
  EXPECT_EQ(ConvertFrame(dst.data(), PIN_MEDIA_TYPE_RGB24, small.data(), 320, 240,
                         PIN_MEDIA_TYPE_YUY2, 0, 0, 0, &scratch_),
            1);
  MvfxRtHeapFailNth(0);
  // A kept block holds the previous frame: the result must not depend on it.
  Bytes fresh(3 * 640 * 480), kept(3 * 640 * 480);
  // The small frame is converted once with a new scratch and once with the block that held the
  // 640x480 frame; equal results show that no old bytes came through.
  ASSERT_EQ(ConvertFrame(fresh.data(), PIN_MEDIA_TYPE_RGB24, small.data(), 320, 240,
                         PIN_MEDIA_TYPE_YUY2, 640, 480, 1, nullptr),
            1);
  ASSERT_EQ(ConvertFrame(kept.data(), PIN_MEDIA_TYPE_RGB24, small.data(), 320, 240,
                         PIN_MEDIA_TYPE_YUY2, 640, 480, 1, &scratch_),
            1);
  EXPECT_EQ(kept, fresh);
  FrameScratchRelease(&scratch_);
  EXPECT_EQ(MvfxRtHeapLiveBlocks(), dwLive);
  EXPECT_EQ(scratch_.pBlock, nullptr);
}

// An odd-sized YUV frame leaves its last column or row unconverted in the
// scratch frame, which the resize then reads: a kept block must not lend the
// previous, larger frame's bytes to it.
TEST_F(ConvertFrameTest, OddFrameAfterALargerOneDoesNotSeeItsBytes) {
  // This first conversion only serves to leave random, non-zero bytes in the kept block, over more
  // space than the odd frames below need.
  Bytes big = RandomBytes(2 * 640 * 480, 11);
  Bytes dst(3 * 640 * 480);
  ASSERT_EQ(ConvertFrame(dst.data(), PIN_MEDIA_TYPE_RGB24, big.data(), 640, 480,
                         PIN_MEDIA_TYPE_YUY2, 320, 240, 1, &scratch_),
            1);
  struct Case {
    DWORD dwType, dwWidth, dwHeight;
  };
  // YUY2 stores pixels in pairs, so a width of 63 leaves column 62 without a partner. I420 shares
  // chroma between two rows, so a height of 47 leaves row 46 alone.
  const Case cases[] = {{PIN_MEDIA_TYPE_YUY2, 63, 48}, {PIN_MEDIA_TYPE_I420, 64, 47}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dwType);
    Bytes src = RandomBytes(FrameBytes(c.dwType, c.dwWidth, c.dwHeight), 12);
    // Both outputs start as zeros, so a difference can come only from what the two calls wrote.
    Bytes fresh(3 * 128 * 96, 0), kept(3 * 128 * 96, 0);
    ASSERT_EQ(ConvertFrame(fresh.data(), PIN_MEDIA_TYPE_RGB24, src.data(), c.dwWidth, c.dwHeight,
                           c.dwType, 128, 96, 1, nullptr),
              1);
    ASSERT_EQ(ConvertFrame(kept.data(), PIN_MEDIA_TYPE_RGB24, src.data(), c.dwWidth, c.dwHeight,
                           c.dwType, 128, 96, 1, &scratch_),
              1);
    EXPECT_EQ(kept, fresh);
  }
  // TearDown releases the same record again, which works because a release leaves it empty.
  FrameScratchRelease(&scratch_);
}

}  // namespace
