// The vector converters give exactly the reference's bytes. Random frames of
// many sizes (the smallest frame, widths around every block size, odd numbers
// of YUY2 pairs, padded and odd strides, the largest frame) run at every level
// the processor has and each result is compared with the plain code's. Every
// buffer ends right at a protected page and destinations are prefilled with
// random bytes, so an over-read faults and a stray write shows.
#include <cstring>
#include <functional>

#include "kernel_test_support.h"

namespace {

using kernel_test::AllLevels;
using kernel_test::FillRandom;
using kernel_test::GuardedBuffer;
using kernel_test::LevelGuard;

struct Size {
  int iW, iH;
};

// Even sizes; widths below, at and around the 16- and 32-pixel blocks, with
// tails of every parity of pairs.
const Size kSizes[] = {{2, 2},  {4, 2},  {6, 4},   {14, 2},    {16, 2},    {18, 4},  {30, 2},
                       {32, 2}, {34, 6}, {46, 2},  {48, 4},    {50, 2},    {62, 2},  {64, 4},
                       {66, 2}, {94, 6}, {126, 2}, {160, 120}, {176, 144}, {350, 8}, {640, 480}};

using Call = std::function<int(unsigned char* pucDst, const unsigned char* pucSrc)>;

// Runs one conversion at every level; each result must equal the reference's.
void CompareLevels(size_t nSrc, size_t nDst, const Call& call, std::mt19937& rng,
                   bool bExtremes = false) {
  LevelGuard guard;
  GuardedBuffer src(nSrc), dst(nDst);
  FillRandom(src.data(), nSrc, rng, bExtremes);
  std::vector<unsigned char> prefill(nDst);
  FillRandom(prefill.data(), nDst, rng);

  std::vector<unsigned char> want;
  for (int iLevel : AllLevels()) {
    ASSERT_EQ(eixsetlevel(iLevel), iLevel);
    std::memcpy(dst.data(), prefill.data(), nDst);
    ASSERT_EQ(call(dst.data(), src.data()), EIX_OK);
    if (iLevel == EIX_LEVEL_C) {
      want = dst.Bytes();
      continue;
    }
    if (std::memcmp(dst.data(), want.data(), nDst) == 0) continue;
    size_t i = 0;
    while (dst.data()[i] == want[i]) ++i;
    FAIL() << "level " << iLevel << " differs from the reference at byte " << i << " of " << nDst
           << ": " << int{dst.data()[i]} << " instead of " << int{want[i]};
  }
}

size_t I420Bytes(int iW, int iH) {
  const size_t n = static_cast<size_t>(iW) * iH;
  return n + 2 * (n / 4);
}

// Stride paddings: packed, and odd numbers of trailing bytes.
const int kPads[] = {0, 1, 5};

TEST(ConvertEquality, I420ToBgr24) {
  std::mt19937 rng(11);
  for (const Size& s : kSizes) {
    for (int iPad : kPads) {
      SCOPED_TRACE(::testing::Message() << s.iW << "x" << s.iH << " pad " << iPad);
      const int iWb = 3 * s.iW + iPad;
      CompareLevels(
          I420Bytes(s.iW, s.iH), static_cast<size_t>(iWb) * (s.iH - 1) + 3 * s.iW,
          [&](unsigned char* d, const unsigned char* p) {
            return eixi420tobgr24(d, iWb, p, s.iW, s.iH);
          },
          rng);
    }
  }
}

TEST(ConvertEquality, Yuy2ToBgr24) {
  std::mt19937 rng(12);
  for (const Size& s : kSizes) {
    for (int iPad : kPads) {
      SCOPED_TRACE(::testing::Message() << s.iW << "x" << s.iH << " pad " << iPad);
      const int iWb = 3 * s.iW + iPad;
      CompareLevels(
          static_cast<size_t>(2 * s.iW) * s.iH, static_cast<size_t>(iWb) * (s.iH - 1) + 3 * s.iW,
          [&](unsigned char* d, const unsigned char* p) {
            return eixyuy2tobgr24(d, iWb, p, s.iW, s.iH);
          },
          rng);
    }
  }
}

TEST(ConvertEquality, Bgr24ToI420) {
  std::mt19937 rng(13);
  for (bool bExtremes : {false, true}) {
    for (const Size& s : kSizes) {
      for (int iPad : kPads) {
        SCOPED_TRACE(::testing::Message()
                     << s.iW << "x" << s.iH << " pad " << iPad << (bExtremes ? " extremes" : ""));
        const int iWb = 3 * s.iW + iPad;
        CompareLevels(
            static_cast<size_t>(iWb) * (s.iH - 1) + 3 * s.iW, I420Bytes(s.iW, s.iH),
            [&](unsigned char* d, const unsigned char* p) {
              return eixbgr24toi420(d, p, s.iW, s.iH, iWb);
            },
            rng, bExtremes);
      }
    }
  }
}

TEST(ConvertEquality, Bgr24ToYuy2IncludingOddStrides) {
  std::mt19937 rng(14);
  for (bool bExtremes : {false, true}) {
    for (const Size& s : kSizes) {
      for (int iPad : kPads) {
        SCOPED_TRACE(::testing::Message()
                     << s.iW << "x" << s.iH << " pad " << iPad << (bExtremes ? " extremes" : ""));
        const int iSrcWb = 3 * s.iW + iPad, iDstWb = 2 * s.iW + iPad;
        CompareLevels(
            static_cast<size_t>(iSrcWb) * (s.iH - 1) + 3 * s.iW,
            static_cast<size_t>(iDstWb) * (s.iH - 1) + 2 * s.iW,
            [&](unsigned char* d, const unsigned char* p) {
              return eixbgr24toyuy2(d, iDstWb, p, s.iW, s.iH, iSrcWb);
            },
            rng, bExtremes);
      }
    }
  }
}

// The largest frame of the cameras, once per converter.
TEST(ConvertEquality, LargestFrame) {
  std::mt19937 rng(15);
  const int iW = 2048, iH = 1536, iWb = 3 * iW;
  const size_t nBgr = static_cast<size_t>(iWb) * iH;
  CompareLevels(
      I420Bytes(iW, iH), nBgr,
      [&](unsigned char* d, const unsigned char* p) { return eixi420tobgr24(d, iWb, p, iW, iH); },
      rng);
  CompareLevels(
      static_cast<size_t>(2 * iW) * iH, nBgr,
      [&](unsigned char* d, const unsigned char* p) { return eixyuy2tobgr24(d, iWb, p, iW, iH); },
      rng);
  CompareLevels(
      nBgr, I420Bytes(iW, iH),
      [&](unsigned char* d, const unsigned char* p) { return eixbgr24toi420(d, p, iW, iH, iWb); },
      rng);
  CompareLevels(
      nBgr, static_cast<size_t>(2 * iW) * iH,
      [&](unsigned char* d, const unsigned char* p) {
        return eixbgr24toyuy2(d, 2 * iW, p, iW, iH, iWb);
      },
      rng);
}

// Every (U, V) pair once: a 512 × 512 I420 frame has 256 × 256 chroma
// samples, a 512 × 256 YUY2 frame 256 × 256 pairs. The vector chroma terms
// come from multiplies instead of the tables, so this holds them to every
// entry and every sum of two entries.
TEST(ConvertEquality, EveryChromaPair) {
  std::mt19937 rng(16);
  LevelGuard guard;
  {
    const int iW = 512, iH = 512;
    GuardedBuffer src(I420Bytes(iW, iH)), dst(static_cast<size_t>(3) * iW * iH);
    FillRandom(src.data(), static_cast<size_t>(iW) * iH, rng);
    unsigned char* pucU = src.data() + iW * iH;
    unsigned char* pucV = pucU + iW * iH / 4;
    for (int i = 0; i < 65536; ++i) {
      pucU[i] = static_cast<unsigned char>(i & 0xFF);
      pucV[i] = static_cast<unsigned char>(i >> 8);
    }
    std::vector<unsigned char> want;
    for (int iLevel : AllLevels()) {
      eixsetlevel(iLevel);
      ASSERT_EQ(eixi420tobgr24(dst.data(), 3 * iW, src.data(), iW, iH), EIX_OK);
      if (iLevel == EIX_LEVEL_C) want = dst.Bytes();
      ASSERT_TRUE(dst.Bytes() == want) << "I420 at level " << iLevel;
    }
  }
  {
    const int iW = 512, iH = 256;
    GuardedBuffer src(static_cast<size_t>(2) * iW * iH), dst(static_cast<size_t>(3) * iW * iH);
    for (int i = 0; i < 65536; ++i) {
      unsigned char* pucQuad = src.data() + 4 * i;
      pucQuad[0] = static_cast<unsigned char>(rng());
      pucQuad[1] = static_cast<unsigned char>(i & 0xFF);
      pucQuad[2] = static_cast<unsigned char>(rng());
      pucQuad[3] = static_cast<unsigned char>(i >> 8);
    }
    std::vector<unsigned char> want;
    for (int iLevel : AllLevels()) {
      eixsetlevel(iLevel);
      ASSERT_EQ(eixyuy2tobgr24(dst.data(), 3 * iW, src.data(), iW, iH), EIX_OK);
      if (iLevel == EIX_LEVEL_C) want = dst.Bytes();
      ASSERT_TRUE(dst.Bytes() == want) << "YUY2 at level " << iLevel;
    }
  }
}

// Rows that overlap (a stride shorter than the row) and odd sizes, which no
// caller passes, still give the same bytes at every level.
TEST(ConvertEquality, OverlappingRowsAndOddSizes) {
  std::mt19937 rng(17);
  for (const Size& s : {Size{66, 6}, Size{37, 5}, Size{3, 3}, Size{65, 1}}) {
    SCOPED_TRACE(::testing::Message() << s.iW << "x" << s.iH);
    for (int iWb : {3 * s.iW - 7, 3 * s.iW}) {
      if (iWb <= 0) continue;
      const size_t nDst = static_cast<size_t>(iWb) * (s.iH - 1) + 3 * s.iW;
      CompareLevels(
          I420Bytes(s.iW, s.iH), nDst,
          [&](unsigned char* d, const unsigned char* p) {
            return eixi420tobgr24(d, iWb, p, s.iW, s.iH);
          },
          rng);
      CompareLevels(
          static_cast<size_t>(4 * (s.iW / 2)) * s.iH, nDst,
          [&](unsigned char* d, const unsigned char* p) {
            return eixyuy2tobgr24(d, iWb, p, s.iW, s.iH);
          },
          rng);
    }
  }
}

}  // namespace
