// The flip and the resizer against their described behaviour: the stepping
// examples, the layouts' examples, strides whose trailing bytes stay as they
// were, and rejected arguments that write nothing. Every case runs at each
// instruction-set level the processor has, so the vector kernels answer the
// same tables as the reference.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "mvfx/eiximgfunc.h"

namespace {

constexpr unsigned char kGuard = 0xA5;

// Runs the test body at one level; skips levels the processor lacks.
class AtLevel : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    if (eixsetlevel(GetParam()) != GetParam()) GTEST_SKIP() << "level not available here";
  }
  void TearDown() override { eixsetlevel(EIX_LEVEL_AVX2); }
};

std::string LevelName(const ::testing::TestParamInfo<int>& info) {
  static const char* const kNames[] = {"C", "SSSE3", "AVX2"};
  return kNames[info.param];
}

// Collects the diagnostics of rejected preconditions.
std::vector<std::string> g_diag;
void CollectDiag(const char* pszUnit, const char* pszCondition) {
  g_diag.push_back(std::string(pszUnit) + ": " + pszCondition);
}

// The source column or row that destination index j takes, written out from
// the stepping formula with a multiplication instead of the accumulation.
int Tap(int j, int iSrc, int iDst) {
  const int64_t step = (static_cast<int64_t>(iSrc) * 65536 - 65536) / iDst;
  return static_cast<int>((32768 + j * step) >> 16);
}

std::vector<int> Taps(int iSrc, int iDst) {
  std::vector<int> v;
  for (int j = 0; j < iDst; ++j) v.push_back(Tap(j, iSrc, iDst));
  return v;
}

// ---------------------------------------------------------------------------
// Stepping

TEST(ResizeStepping, FormulaGivesTheDocumentedColumns) {
  const std::vector<int> half = Taps(640, 320);
  ASSERT_EQ(half.size(), 320u);
  for (int j = 0; j < 160; ++j) EXPECT_EQ(half[j], 2 * j) << j;        // 0, 2, ... 316, 318
  for (int j = 160; j < 320; ++j) EXPECT_EQ(half[j], 2 * j - 1) << j;  // 319, 321, ... 637
  EXPECT_EQ(half.back(), 637);

  const std::vector<int> same = Taps(640, 640);
  for (int j = 0; j <= 318; ++j) EXPECT_EQ(same[j], j) << j;
  EXPECT_EQ(same[319], 318);                                       // column 318 is taken twice
  for (int j = 320; j < 640; ++j) EXPECT_EQ(same[j], j - 1) << j;  // and 639 never

  EXPECT_EQ(Taps(2, 4), (std::vector<int>{0, 0, 1, 1}));
}

// An RGB24 source whose every pixel names its own column (two bytes) and row.
std::vector<unsigned char> NamedPixels(int iW, int iH, int iWb) {
  std::vector<unsigned char> v(static_cast<size_t>(iWb) * iH, kGuard);
  for (int y = 0; y < iH; ++y) {
    for (int x = 0; x < iW; ++x) {
      unsigned char* p = &v[static_cast<size_t>(y) * iWb + 3 * x];
      p[0] = static_cast<unsigned char>(x & 0xff);
      p[1] = static_cast<unsigned char>(x >> 8);
      p[2] = static_cast<unsigned char>(y);
    }
  }
  return v;
}

struct StepCase {
  int iSrcW, iSrcH, iDstW, iDstH;
};

class ResizeTaps : public AtLevel {};

TEST_P(ResizeTaps, EveryPixelComesFromTheFormulasColumnAndRow) {
  const StepCase kCases[] = {{640, 240, 320, 120}, {640, 200, 640, 200}, {2, 2, 4, 4},
                             {320, 120, 640, 240}, {640, 240, 160, 60},  {176, 144, 640, 240},
                             {7, 5, 3, 2},         {33, 9, 100, 17},     {1, 1, 40, 3},
                             {40, 3, 1, 1},        {255, 255, 255, 255}};
  for (const StepCase& c : kCases) {
    SCOPED_TRACE(::testing::Message()
                 << c.iSrcW << "x" << c.iSrcH << " -> " << c.iDstW << "x" << c.iDstH);
    const int iSrcWb = 3 * c.iSrcW + 5, iDstWb = 3 * c.iDstW + 7;
    std::vector<unsigned char> src = NamedPixels(c.iSrcW, c.iSrcH, iSrcWb);
    std::vector<unsigned char> dst(static_cast<size_t>(iDstWb) * c.iDstH, kGuard);
    ASSERT_EQ(eixresize(dst.data(), c.iDstW, c.iDstH, iDstWb, src.data(), c.iSrcW, c.iSrcH, iSrcWb,
                        EIX_RESIZE_RGB24),
              EIX_OK);
    const std::vector<int> cols = Taps(c.iSrcW, c.iDstW), rows = Taps(c.iSrcH, c.iDstH);
    for (int r = 0; r < c.iDstH; ++r) {
      const unsigned char* p = &dst[static_cast<size_t>(r) * iDstWb];
      for (int j = 0; j < c.iDstW; ++j) {
        ASSERT_EQ(p[3 * j] | p[3 * j + 1] << 8, cols[j]) << "row " << r << " col " << j;
        ASSERT_EQ(p[3 * j + 2], rows[r] & 0xff) << "row " << r << " col " << j;
      }
      for (int b = 3 * c.iDstW; b < iDstWb; ++b) ASSERT_EQ(p[b], kGuard) << "row tail " << r;
    }
  }
}

// ---------------------------------------------------------------------------
// Layout examples

class ResizeLayouts : public AtLevel {};

TEST_P(ResizeLayouts, I420FourByFourToTwoByTwo) {
  // Y plane 0..15, U plane 100..103, V plane 200..203; guards behind.
  std::vector<unsigned char> src(24);
  for (int i = 0; i < 16; ++i) src[i] = static_cast<unsigned char>(i);
  for (int i = 0; i < 4; ++i) src[16 + i] = static_cast<unsigned char>(100 + i);
  for (int i = 0; i < 4; ++i) src[20 + i] = static_cast<unsigned char>(200 + i);
  std::vector<unsigned char> dst(6 + 4, kGuard);
  ASSERT_EQ(eixresize(dst.data(), 2, 2, 2, src.data(), 4, 4, 4, EIX_RESIZE_I420), EIX_OK);
  // Y rows and columns 0 and 2; each chroma plane's sample (0, 0).
  EXPECT_EQ(dst,
            (std::vector<unsigned char>{0, 2, 8, 10, 100, 200, kGuard, kGuard, kGuard, kGuard}));
}

TEST_P(ResizeLayouts, Yuy2FourPixelsToTwo) {
  const std::vector<unsigned char> src = {10, 11, 12, 13,
                                          14, 15, 16, 17};  // Y0 U0 Y1 V0 Y2 U1 Y3 V1
  std::vector<unsigned char> dst(8, kGuard);
  ASSERT_EQ(eixresize(dst.data(), 2, 1, 4, src.data(), 4, 1, 8, EIX_RESIZE_YUY2), EIX_OK);
  EXPECT_EQ(dst, (std::vector<unsigned char>{10, 11, 14, 17, kGuard, kGuard, kGuard, kGuard}));
}

TEST_P(ResizeLayouts, Yuy2OddWidthWritesWholePairsInPackedRows) {
  // Widths 5 and 33: two and sixteen pairs per row, rows at 8 and 64 bytes
  // whatever iDstWb says; nothing behind the last row is written.
  for (int iDstW : {5, 33}) {
    const int iSrcW = 8, iSrcH = 3, iDstH = 3, nRow = 4 * (iDstW / 2);
    std::vector<unsigned char> src(2 * iSrcW * iSrcH);
    for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<unsigned char>(i);
    std::vector<unsigned char> dst(nRow * iDstH + 16, kGuard);
    ASSERT_EQ(eixresize(dst.data(), iDstW, iDstH, 2 * iDstW + 6, src.data(), iSrcW, iSrcH,
                        2 * iSrcW, EIX_RESIZE_YUY2),
              EIX_OK);
    const std::vector<int> cols = Taps(iSrcW, iDstW), rows = Taps(iSrcH, iDstH);
    for (int r = 0; r < iDstH; ++r) {
      const unsigned char* row = &src[2 * iSrcW * rows[r]];
      const unsigned char* out = &dst[nRow * r];
      for (int p = 0; p < iDstW / 2; ++p) {
        const int x0 = cols[2 * p], x1 = cols[2 * p + 1];
        EXPECT_EQ(out[4 * p], row[2 * x0]);
        EXPECT_EQ(out[4 * p + 1], row[4 * (x0 / 2) + 1]);
        EXPECT_EQ(out[4 * p + 2], row[2 * x1]);
        EXPECT_EQ(out[4 * p + 3], row[4 * (x1 / 2) + 3]);
      }
    }
    for (size_t i = nRow * iDstH; i < dst.size(); ++i) EXPECT_EQ(dst[i], kGuard) << i;
  }
}

TEST_P(ResizeLayouts, PlaneStrideTailsStayUntouched) {
  const int iSrcW = 50, iSrcH = 4, iSrcWb = 64, iDstW = 37, iDstH = 6, iDstWb = 45;
  std::vector<unsigned char> src(iSrcWb * iSrcH);
  for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<unsigned char>(i * 7);
  std::vector<unsigned char> dst(iDstWb * iDstH, kGuard);
  ASSERT_EQ(eixresizeplane(dst.data(), iDstW, iDstH, iDstWb, src.data(), iSrcW, iSrcH, iSrcWb),
            EIX_OK);
  const std::vector<int> cols = Taps(iSrcW, iDstW), rows = Taps(iSrcH, iDstH);
  for (int r = 0; r < iDstH; ++r) {
    for (int j = 0; j < iDstW; ++j) EXPECT_EQ(dst[r * iDstWb + j], src[rows[r] * iSrcWb + cols[j]]);
    for (int j = iDstW; j < iDstWb; ++j) EXPECT_EQ(dst[r * iDstWb + j], kGuard);
  }
}

// ---------------------------------------------------------------------------
// Rejected arguments and unknown modes

struct ResizeArgCase {
  const char* pszName;
  bool bNullDst, bNullSrc;
  int iDstW, iDstH, iDstWb, iSrcW, iSrcH, iSrcWb, iMode;
  int iResult;
};

class ResizeArgs : public AtLevel {};

TEST_P(ResizeArgs, RejectedOrIgnoredRequestsWriteNothing) {
  const ResizeArgCase kCases[] = {
      {"null destination", true, false, 4, 4, 12, 4, 4, 12, EIX_RESIZE_RGB24, 12},
      {"null source", false, true, 4, 4, 12, 4, 4, 12, EIX_RESIZE_RGB24, 12},
      {"destination stride below width", false, false, 4, 4, 3, 4, 4, 12, EIX_RESIZE_RGB24, 12},
      {"source stride below width", false, false, 4, 4, 12, 4, 4, 3, EIX_RESIZE_YUY2, 12},
      {"zero destination width", false, false, 0, 4, 12, 4, 4, 12, EIX_RESIZE_RGB24, 12},
      {"negative destination height", false, false, 4, -1, 12, 4, 4, 12, EIX_RESIZE_I420, 12},
      {"zero source width", false, false, 4, 4, 12, 0, 4, 12, EIX_RESIZE_YUY2, 12},
      {"zero source height", false, false, 4, 4, 12, 4, 0, 12, EIX_RESIZE_RGB24, 12},
      {"size at the stepping limit", false, false, 32768, 1, 32768, 4, 4, 12, EIX_RESIZE_RGB24, 12},
      {"odd YUY2 source width", false, false, 4, 4, 8, 3, 4, 6, EIX_RESIZE_YUY2, 12},
      {"I420 destination stride twice the width", false, false, 4, 4, 8, 4, 4, 4, EIX_RESIZE_I420,
       15},
      {"I420 source stride beyond the width", false, false, 4, 4, 4, 4, 4, 5, EIX_RESIZE_I420, 15},
      {"I420 chroma plane of width 0", false, false, 1, 4, 1, 4, 4, 4, EIX_RESIZE_I420, 12},
      {"unknown mode 103", false, false, 4, 4, 12, 4, 4, 12, 103, 0},
      {"unknown mode 0", false, false, 4, 4, 12, 4, 4, 12, 0, 0},
  };
  std::vector<unsigned char> src(4096, 0x11);
  for (const ResizeArgCase& c : kCases) {
    SCOPED_TRACE(c.pszName);
    std::vector<unsigned char> dst(4096, kGuard);
    EXPECT_EQ(eixresize(c.bNullDst ? nullptr : dst.data(), c.iDstW, c.iDstH, c.iDstWb,
                        c.bNullSrc ? nullptr : src.data(), c.iSrcW, c.iSrcH, c.iSrcWb, c.iMode),
              c.iResult);
    // The I420 chroma case has written its Y plane before the chroma plane
    // was refused; every other case writes nothing.
    if (c.iMode == EIX_RESIZE_I420 && c.iResult == 12 && c.iDstW == 1) continue;
    EXPECT_EQ(dst, std::vector<unsigned char>(4096, kGuard));
  }
}

TEST_P(ResizeArgs, LayoutRoutinesRejectNullsAndSizes) {
  using Proc = int (*)(unsigned char*, int, int, int, const unsigned char*, int, int, int);
  const Proc kProcs[] = {eixresizergb24, eixresizeplane, eixresizeyuy2};
  std::vector<unsigned char> src(256, 1), dst(256, kGuard);
  for (Proc proc : kProcs) {
    EXPECT_EQ(proc(nullptr, 2, 2, 8, src.data(), 2, 2, 8), 12);
    EXPECT_EQ(proc(dst.data(), 2, 2, 8, nullptr, 2, 2, 8), 12);
    EXPECT_EQ(proc(dst.data(), 2, 0, 8, src.data(), 2, 2, 8), 12);
    EXPECT_EQ(proc(dst.data(), 2, 2, 8, src.data(), -2, 2, 8), 12);
  }
  EXPECT_EQ(eixresizei420(dst.data(), 2, 2, nullptr, 2, 2), 12);
  EXPECT_EQ(eixresizei420(dst.data(), 2, 2, src.data(), 2, 0), 12);
  EXPECT_EQ(dst, std::vector<unsigned char>(256, kGuard));
}

// ---------------------------------------------------------------------------
// Flip

class Flip : public AtLevel {};

TEST_P(Flip, ReversesRowsOfWholeWordsAndKeepsRowTails) {
  struct Case {
    int iH, iWb;
  };
  // One row; a 6-byte row of which four bytes move; odd tails at vector sizes.
  const Case kCases[] = {{1, 12}, {3, 6}, {4, 3}, {5, 16}, {2, 35}, {7, 63}, {3, 100}, {9, 6147}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(::testing::Message() << c.iH << " rows of " << c.iWb);
    std::vector<unsigned char> src(c.iH * c.iWb);
    for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<unsigned char>(i * 13 + 1);
    std::vector<unsigned char> dst(src.size() + 8, kGuard);
    ASSERT_EQ(eixfliptopbottom(dst.data(), src.data(), c.iH, c.iWb), EIX_OK);
    const int nMoved = c.iWb / 4 * 4;
    for (int i = 0; i < c.iH; ++i) {
      for (int b = 0; b < c.iWb; ++b) {
        const unsigned char want = b < nMoved ? src[(c.iH - 1 - i) * c.iWb + b] : kGuard;
        ASSERT_EQ(dst[i * c.iWb + b], want) << "row " << i << " byte " << b;
      }
    }
    for (size_t i = src.size(); i < dst.size(); ++i) ASSERT_EQ(dst[i], kGuard);
  }
}

TEST_P(Flip, RejectedArgumentsAreReportedAndWriteNothing) {
  struct Case {
    bool bNullDst, bNullSrc;
    int iH, iWb;
    std::vector<std::string> diag;
  };
  const Case kCases[] = {
      {true, false, 2, 8, {"eixfliptopbottom: pucDst != 0"}},
      {false, true, 2, 8, {"eixfliptopbottom: pucSrc != 0"}},
      {false, false, 0, 8, {"eixfliptopbottom: iH > 0"}},
      {false, false, 2, -3, {"eixfliptopbottom: iWb > 0"}},
      {true,
       true,
       -1,
       0,
       {"eixfliptopbottom: pucDst != 0", "eixfliptopbottom: pucSrc != 0",
        "eixfliptopbottom: iH > 0", "eixfliptopbottom: iWb > 0"}},
  };
  eixsetdiagproc(CollectDiag);
  std::vector<unsigned char> src(64, 1);
  for (const Case& c : kCases) {
    g_diag.clear();
    std::vector<unsigned char> dst(64, kGuard);
    EXPECT_EQ(eixfliptopbottom(c.bNullDst ? nullptr : dst.data(), c.bNullSrc ? nullptr : src.data(),
                               c.iH, c.iWb),
              EIX_ERR_PARAM);
    EXPECT_EQ(g_diag, c.diag);
    EXPECT_EQ(dst, std::vector<unsigned char>(64, kGuard));
  }
  eixsetdiagproc(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Levels, ResizeTaps, ::testing::Values(0, 1, 2), LevelName);
INSTANTIATE_TEST_SUITE_P(Levels, ResizeLayouts, ::testing::Values(0, 1, 2), LevelName);
INSTANTIATE_TEST_SUITE_P(Levels, ResizeArgs, ::testing::Values(0, 1, 2), LevelName);
INSTANTIATE_TEST_SUITE_P(Levels, Flip, ::testing::Values(0, 1, 2), LevelName);

}  // namespace
