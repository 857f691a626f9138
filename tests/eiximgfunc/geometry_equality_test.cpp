// The vector flips and resizers give exactly the reference's bytes. Random
// frames of many sizes (tiny, odd, up- and downscaled, the largest frame) run
// at every level the processor has, and each result is compared with the
// plain code's. Every buffer ends right at a protected page and the
// destinations are prefilled, so an over-read faults and a stray write shows.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "kernel_test_support.h"
#include "mvfx/eiximgfunc.h"

namespace {

using kernel_test::FastLevels;
using kernel_test::FillRandom;
using kernel_test::GuardedBuffer;

struct Size {
  int iW, iH;
};

struct ResizeCase {
  Size src, dst;
};

// Sizes that reach every path: below one vector block, a single block plus
// tail, odd widths, strips longer than one plan, steep downscaling (reference
// path), the largest frame both ways, and the frame thread's own pairs.
const ResizeCase kResizeCases[] = {
    {{2, 2}, {2, 2}},
    {{2, 2}, {4, 4}},
    {{4, 4}, {2, 2}},
    {{6, 2}, {18, 3}},
    {{16, 3}, {17, 5}},
    {{38, 21}, {101, 55}},
    {{102, 55}, {37, 23}},
    {{640, 480}, {320, 240}},
    {{320, 240}, {640, 480}},
    {{640, 480}, {640, 480}},
    {{640, 480}, {160, 120}},
    {{160, 120}, {640, 480}},
    {{640, 480}, {176, 144}},
    {{176, 144}, {640, 480}},
    {{1600, 1200}, {352, 288}},
    {{2048, 1536}, {160, 120}},
    {{1024, 768}, {2048, 1536}},
    {{2048, 1536}, {1024, 768}},
    {{1366, 2}, {2731, 2}},
    {{5000, 1}, {1700, 2}},
    // Near 2:1, where the columns move by two pixels in stretches: stretches
    // of about 32 and about 24 output pixels, so that a row holds more
    // stretches and more blocks between them than one plan takes.
    {{7876, 3}, {4000, 3}},
    {{15668, 2}, {8000, 3}},
    {{1280, 4}, {640, 4}},
    {{1281, 3}, {640, 2}},
    {{1279, 3}, {640, 3}},
};

// Runs one resize at level 0 and at every fast level; each result must equal
// the first. Destinations are prefilled with the same random bytes.
template <typename Call>
void CompareLevels(size_t nSrc, size_t nDst, Call call, std::mt19937& rng) {
  GuardedBuffer src(nSrc), dst(nDst);
  FillRandom(src.data(), nSrc, rng);
  std::vector<unsigned char> prefill(nDst);
  FillRandom(prefill.data(), nDst, rng);

  eixsetlevel(EIX_LEVEL_C);
  std::memcpy(dst.data(), prefill.data(), nDst);
  ASSERT_EQ(call(dst.data(), src.data()), EIX_OK);
  const std::vector<unsigned char> want = dst.Bytes();
  for (int l : FastLevels()) {
    eixsetlevel(l);
    std::memcpy(dst.data(), prefill.data(), nDst);
    ASSERT_EQ(call(dst.data(), src.data()), EIX_OK);
    ASSERT_EQ(std::memcmp(dst.data(), want.data(), nDst), 0)
        << "level " << l << " differs from the reference";
  }
  eixsetlevel(EIX_LEVEL_AVX2);
}

TEST(GeometryEquality, Rgb24WithPaddedStrides) {
  std::mt19937 rng(1);
  for (const ResizeCase& c : kResizeCases) {
    SCOPED_TRACE(::testing::Message()
                 << c.src.iW << "x" << c.src.iH << " -> " << c.dst.iW << "x" << c.dst.iH);
    for (int iPad : {0, 5}) {
      const int iSrcWb = 3 * c.src.iW + iPad, iDstWb = 3 * c.dst.iW + iPad;
      CompareLevels(
          static_cast<size_t>(iSrcWb) * c.src.iH, static_cast<size_t>(iDstWb) * c.dst.iH,
          [&](unsigned char* d, const unsigned char* s) {
            return eixresize(d, c.dst.iW, c.dst.iH, iDstWb, s, c.src.iW, c.src.iH, iSrcWb,
                             EIX_RESIZE_RGB24);
          },
          rng);
    }
  }
}

TEST(GeometryEquality, I420) {
  std::mt19937 rng(2);
  for (const ResizeCase& c : kResizeCases) {
    // I420 needs even sizes on both sides.
    const int sw = c.src.iW & ~1, sh = c.src.iH & ~1, dw = c.dst.iW & ~1, dh = c.dst.iH & ~1;
    if (sw == 0 || sh == 0 || dw == 0 || dh == 0) continue;
    SCOPED_TRACE(::testing::Message() << sw << "x" << sh << " -> " << dw << "x" << dh);
    CompareLevels(
        static_cast<size_t>(sw) * sh * 3 / 2, static_cast<size_t>(dw) * dh * 3 / 2,
        [&](unsigned char* d, const unsigned char* s) {
          return eixresize(d, dw, dh, dw, s, sw, sh, sw, EIX_RESIZE_I420);
        },
        rng);
  }
}

TEST(GeometryEquality, Yuy2IncludingOddDestinationWidths) {
  std::mt19937 rng(3);
  for (const ResizeCase& c : kResizeCases) {
    const int sw = c.src.iW & ~1;  // YUY2 sources have even widths
    for (int dw : {c.dst.iW, c.dst.iW | 1}) {
      SCOPED_TRACE(::testing::Message()
                   << sw << "x" << c.src.iH << " -> " << dw << "x" << c.dst.iH);
      CompareLevels(
          static_cast<size_t>(2 * sw) * c.src.iH, static_cast<size_t>(4 * (dw / 2)) * c.dst.iH + 3,
          [&](unsigned char* d, const unsigned char* s) {
            return eixresize(d, dw, c.dst.iH, 2 * dw, s, sw, c.src.iH, 2 * sw, EIX_RESIZE_YUY2);
          },
          rng);
    }
  }
}

TEST(GeometryEquality, PlaneWithUnpaddedAndPaddedStrides) {
  std::mt19937 rng(4);
  for (const ResizeCase& c : kResizeCases) {
    SCOPED_TRACE(::testing::Message()
                 << c.src.iW << "x" << c.src.iH << " -> " << c.dst.iW << "x" << c.dst.iH);
    for (int iPad : {0, 3}) {
      const int iSrcWb = c.src.iW + iPad, iDstWb = c.dst.iW + iPad;
      CompareLevels(
          static_cast<size_t>(iSrcWb) * c.src.iH, static_cast<size_t>(iDstWb) * c.dst.iH,
          [&](unsigned char* d, const unsigned char* s) {
            return eixresizeplane(d, c.dst.iW, c.dst.iH, iDstWb, s, c.src.iW, c.src.iH, iSrcWb);
          },
          rng);
    }
  }
}

// Halving and near-halving with destination widths just around the vector
// widths (16, 32, 48 and 96 output bytes), in every layout.
TEST(GeometryEquality, HalvingAroundVectorWidths) {
  std::mt19937 rng(6);
  const int kWidths[] = {5,  8,  11, 15, 16, 17, 21, 31,  32,  33,  47,  48,
                         49, 63, 64, 65, 95, 96, 97, 160, 191, 192, 193, 320};
  for (int dw : kWidths) {
    for (int sw : {2 * dw - 1, 2 * dw, 2 * dw + 1, 2 * dw + 2, 2 * dw + 6}) {
      SCOPED_TRACE(::testing::Message() << sw << " -> " << dw);
      const int sh = 5, dh = 3;
      CompareLevels(
          static_cast<size_t>(3 * sw) * sh, static_cast<size_t>(3 * dw) * dh,
          [&](unsigned char* d, const unsigned char* s) {
            return eixresize(d, dw, dh, 3 * dw, s, sw, sh, 3 * sw, EIX_RESIZE_RGB24);
          },
          rng);
      CompareLevels(
          static_cast<size_t>(sw) * sh, static_cast<size_t>(dw) * dh,
          [&](unsigned char* d, const unsigned char* s) {
            return eixresizeplane(d, dw, dh, dw, s, sw, sh, sw);
          },
          rng);
      const int yw = sw & ~1;  // YUY2 sources have even widths
      CompareLevels(
          static_cast<size_t>(2 * yw) * sh, static_cast<size_t>(4 * (dw / 2)) * dh,
          [&](unsigned char* d, const unsigned char* s) {
            return eixresize(d, dw, dh, 2 * dw, s, yw, sh, 2 * yw, EIX_RESIZE_YUY2);
          },
          rng);
    }
  }
}

// Doubling and near-doubling of three-byte pixels (the widening runs), with
// destination widths around one and two 48-byte units and a whole row, so
// that runs end at the row's last source byte and leave tails of every size.
TEST(GeometryEquality, Rgb24DoublingAroundVectorWidths) {
  std::mt19937 rng(7);
  const int kWidths[] = {16, 17, 31, 32, 33, 47, 48, 49, 63, 64, 65, 95, 96, 97, 640, 2048};
  for (int dw : kWidths) {
    for (int sw : {dw / 2 - 1, dw / 2, dw / 2 + 1, (dw + 1) / 2, dw / 2 + 3}) {
      SCOPED_TRACE(::testing::Message() << sw << " -> " << dw);
      const int sh = 3, dh = 5;
      CompareLevels(
          static_cast<size_t>(3 * sw) * sh, static_cast<size_t>(3 * dw) * dh,
          [&](unsigned char* d, const unsigned char* s) {
            return eixresize(d, dw, dh, 3 * dw, s, sw, sh, 3 * sw, EIX_RESIZE_RGB24);
          },
          rng);
    }
  }
}

TEST(GeometryEquality, Flip) {
  std::mt19937 rng(5);
  const Size kCases[] = {{1, 1},      {4, 1},    {6, 3},       {15, 2},  {16, 4},
                         {31, 3},     {33, 5},   {63, 2},      {65, 7},  {100, 9},
                         {1920, 480}, {1922, 3}, {6144, 1536}, {6147, 5}};
  for (const Size& c : kCases) {  // iW is the row width in bytes here
    SCOPED_TRACE(::testing::Message() << c.iH << " rows of " << c.iW);
    CompareLevels(
        static_cast<size_t>(c.iW) * c.iH, static_cast<size_t>(c.iW) * c.iH,
        [&](unsigned char* d, const unsigned char* s) {
          return eixfliptopbottom(d, s, c.iH, c.iW);
        },
        rng);
  }
}

}  // namespace
