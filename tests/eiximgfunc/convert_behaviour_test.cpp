// What the colour converters do, at every instruction-set level: the chroma
// tables entry by entry, pixels and uniform blocks with known results, the
// rejected arguments (with their reports, and guard bytes proving that nothing
// was written), strides whose trailing bytes stay untouched, and what happens
// to the odd last row or column that no caller passes.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "kernel_test_support.h"

namespace {

using kernel_test::AllLevels;
using kernel_test::LevelGuard;

// Runs a check at every level this processor has, the reference first.
template <typename Check>
void ForEachLevel(Check check) {
  LevelGuard guard;
  for (int iLevel : AllLevels()) {
    ASSERT_EQ(eixsetlevel(iLevel), iLevel);
    SCOPED_TRACE(::testing::Message() << "level " << iLevel);
    check();
  }
}

struct Bgr {
  int b, g, r;
  bool operator==(const Bgr&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Bgr& c) {
  return os << "(" << c.b << ", " << c.g << ", " << c.r << ")";
}

// A frame of iW × 2 pixels that all have the same Y, U and V, wide enough to
// pass through the vector blocks and their tails.
std::vector<Bgr> I420Uniform(int iW, int y, int u, int v) {
  const int iH = 2;
  std::vector<unsigned char> src(iW * iH * 3 / 2);
  std::memset(src.data(), y, iW * iH);
  std::memset(src.data() + iW * iH, u, iW * iH / 4);
  std::memset(src.data() + iW * iH * 5 / 4, v, iW * iH / 4);
  std::vector<unsigned char> out(3 * iW * iH);
  EXPECT_EQ(eixi420tobgr24(out.data(), 3 * iW, src.data(), iW, iH), EIX_OK);
  std::vector<Bgr> px;
  for (int i = 0; i < iW * iH; ++i) px.push_back({out[3 * i], out[3 * i + 1], out[3 * i + 2]});
  return px;
}

std::vector<Bgr> Yuy2Uniform(int iW, int y, int u, int v) {
  const int iH = 2;
  std::vector<unsigned char> src;
  for (int i = 0; i < iW / 2 * iH; ++i) {
    src.insert(src.end(), {static_cast<unsigned char>(y), static_cast<unsigned char>(u),
                           static_cast<unsigned char>(y), static_cast<unsigned char>(v)});
  }
  std::vector<unsigned char> out(3 * iW * iH);
  EXPECT_EQ(eixyuy2tobgr24(out.data(), 3 * iW, src.data(), iW, iH), EIX_OK);
  std::vector<Bgr> px;
  for (int i = 0; i < iW * iH; ++i) px.push_back({out[3 * i], out[3 * i + 1], out[3 * i + 2]});
  return px;
}

// Frame widths: the smallest, one below a vector block, two blocks and a
// tail.
const int kWidths[] = {2, 30, 70};

struct PixelCase {
  int y, u, v;
  Bgr want;
};

const PixelCase kPixelCases[] = {
    {128, 128, 128, {128, 128, 128}},  // neutral grey
    {255, 255, 128, {255, 211, 255}},  // B = 255 + 225 clamps; G = 255 − 44
    {0, 0, 0, {0, 135, 0}},            // B and R clamp at 0; G = 0 − (−91 − 44)
    {0, 255, 255, {225, 0, 178}},      // the last entries of the tables
    {100, 3, 253, {0, 100 + 43 - 89, 255}},
};

TEST(ConvertYuvToBgr, PixelsOfUniformFrames) {
  ForEachLevel([&] {
    for (const PixelCase& c : kPixelCases) {
      for (int iW : kWidths) {
        SCOPED_TRACE(::testing::Message()
                     << "Y " << c.y << " U " << c.u << " V " << c.v << " width " << iW);
        for (const Bgr& px : I420Uniform(iW, c.y, c.u, c.v)) ASSERT_EQ(px, c.want);
        for (const Bgr& px : Yuy2Uniform(iW, c.y, c.u, c.v)) ASSERT_EQ(px, c.want);
      }
    }
  });
}

// The table entries, recovered from single channels: with the other chroma
// byte at 128 (whose entries are 0) and Y at 0 or 255, one output channel is
// the entry itself without clamping.
struct TableEntries {
  int nUToG, nVToG, nVToR, nUToB;
};

TableEntries EntriesAt(int i) {
  TableEntries e{};
  // U = i, V = 128: B = Y + anUToB[i], G = Y − anUToG[i].
  const std::vector<Bgr> lo = Yuy2Uniform(34, 0, i, 128), hi = Yuy2Uniform(34, 255, i, 128);
  e.nUToB = i < 128 ? hi[0].b - 255 : lo[0].b;
  e.nUToG = i < 128 ? -lo[0].g : 255 - hi[0].g;
  // U = 128, V = i: R = Y + anVToR[i], G = Y − anVToG[i].
  const std::vector<Bgr> vlo = I420Uniform(34, 0, 128, i), vhi = I420Uniform(34, 255, 128, i);
  e.nVToR = i < 128 ? vhi[0].r - 255 : vlo[0].r;
  e.nVToG = i < 128 ? -vlo[0].g : 255 - vhi[0].g;
  return e;
}

TEST(ConvertYuvToBgr, ChromaTableEntries) {
  struct Row {
    int i;
    TableEntries want;
  };
  // The first and last entries, the zero at 128, and anUToB's two exact halves
  // (−221.5 and 221.5), which go away from zero.
  const Row kRows[] = {
      {0, {-44, -91, -179, -227}}, {1, {-44, -91, -178, -225}}, {2, {-43, -90, -177, -223}},
      {3, {-43, -89, -175, -222}}, {127, {0, -1, -1, -2}},      {128, {0, 0, 0, 0}},
      {129, {0, 1, 1, 2}},         {253, {43, 89, 175, 222}},   {255, {44, 91, 178, 225}},
  };
  ForEachLevel([&] {
    for (const Row& row : kRows) {
      SCOPED_TRACE(::testing::Message() << "i " << row.i);
      const TableEntries got = EntriesAt(row.i);
      EXPECT_EQ(got.nUToG, row.want.nUToG);
      EXPECT_EQ(got.nVToG, row.want.nVToG);
      EXPECT_EQ(got.nVToR, row.want.nVToR);
      EXPECT_EQ(got.nUToB, row.want.nUToB);
    }
    // Every entry is within half a unit of k × (i − 128); only the exact
    // halves checked above sit at the limit.
    for (int i = 0; i < 256; ++i) {
      const TableEntries e = EntriesAt(i);
      const double d = i - 128;
      ASSERT_LE(std::fabs(e.nUToG - 0.344136 * d), 0.5) << i;
      ASSERT_LE(std::fabs(e.nVToG - 0.714136 * d), 0.5) << i;
      ASSERT_LE(std::fabs(e.nVToR - 1.402 * d), 0.5) << i;
      ASSERT_LE(std::fabs(e.nUToB - 1.772 * d), 0.5 + 1e-9) << i;
    }
  });
}

TEST(ConvertYuvToBgr, SmallestI420FrameSharesOneChromaSample) {
  // Four lumas, then U and V: six bytes.
  const unsigned char src[6] = {0, 64, 128, 255, 255, 128};
  const Bgr want[4] = {{225, 0, 0}, {255, 20, 64}, {255, 84, 128}, {255, 211, 255}};
  ForEachLevel([&] {
    unsigned char out[12];
    std::memset(out, 0xA5, sizeof out);
    ASSERT_EQ(eixi420tobgr24(out, 6, src, 2, 2), EIX_OK);
    for (int p = 0; p < 4; ++p) {
      EXPECT_EQ((Bgr{out[3 * p], out[3 * p + 1], out[3 * p + 2]}), want[p]) << "pixel " << p;
    }
  });
}

// Output rows iRgb24Wb = 3 × iW + 2 bytes apart: the two bytes after each row
// keep their values; the first source row follows the first frame row.
TEST(ConvertYuvToBgr, PaddedOutputRowsKeepTheirTrailingBytes) {
  ForEachLevel([&] {
    for (int iW : kWidths) {
      SCOPED_TRACE(::testing::Message() << "width " << iW);
      const int iH = 4, iWb = 3 * iW + 2;
      std::vector<unsigned char> i420(iW * iH * 3 / 2, 128), yuy2(2 * iW * iH, 128);
      std::vector<unsigned char> outI420(iWb * iH, 0xA5), outYuy2(iWb * iH, 0xA5);
      ASSERT_EQ(eixi420tobgr24(outI420.data(), iWb, i420.data(), iW, iH), EIX_OK);
      ASSERT_EQ(eixyuy2tobgr24(outYuy2.data(), iWb, yuy2.data(), iW, iH), EIX_OK);
      for (int r = 0; r < iH; ++r) {
        for (int x = 0; x < iWb; ++x) {
          const int want = x < 3 * iW ? 128 : 0xA5;
          ASSERT_EQ(outI420[r * iWb + x], want) << "I420 row " << r << " byte " << x;
          ASSERT_EQ(outYuy2[r * iWb + x], want) << "YUY2 row " << r << " byte " << x;
        }
      }
    }
  });
}

// Odd sizes never come from the callers. The whole pairs are converted; the
// last column (and for I420 the last row), which has no chroma of its own,
// is left as it was, and no byte past the source is read.
TEST(ConvertYuvToBgr, OddLastColumnAndRowStayUnwritten) {
  ForEachLevel([&] {
    const int iW = 35, iH = 3, iWb = 3 * iW;
    const size_t nLuma = iW * iH;
    kernel_test::GuardedBuffer i420(nLuma + 2 * (nLuma / 4)), yuy2(4 * (iW / 2) * iH);
    std::memset(i420.data(), 128, i420.size());
    std::memset(yuy2.data(), 128, yuy2.size());
    std::vector<unsigned char> out(iWb * iH, 0xA5);
    ASSERT_EQ(eixi420tobgr24(out.data(), iWb, i420.data(), iW, iH), EIX_OK);
    for (int r = 0; r < iH; ++r) {
      for (int x = 0; x < iWb; ++x) {
        ASSERT_EQ(out[r * iWb + x], (r < 2 && x < 3 * (iW - 1)) ? 128 : 0xA5)
            << "I420 row " << r << " byte " << x;
      }
    }
    std::fill(out.begin(), out.end(), 0xA5);
    ASSERT_EQ(eixyuy2tobgr24(out.data(), iWb, yuy2.data(), iW, iH), EIX_OK);
    for (int r = 0; r < iH; ++r) {
      for (int x = 0; x < iWb; ++x) {
        ASSERT_EQ(out[r * iWb + x], x < 3 * (iW - 1) ? 128 : 0xA5)
            << "YUY2 row " << r << " byte " << x;
      }
    }
  });
}

// ---- BGR24 to YUV ----------------------------------------------------------

struct Yuv {
  int y, u, v;
  bool operator==(const Yuv&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Yuv& c) {
  return os << "(" << c.y << ", " << c.u << ", " << c.v << ")";
}

struct UniformCase {
  const char* pszName;
  Bgr px;
  Yuv i420, yuy2;
};

// I420 truncates the luma (white gives 254), YUY2 rounds it.
const UniformCase kUniformCases[] = {
    {"white", {255, 255, 255}, {254, 128, 128}, {255, 128, 128}},
    {"black", {0, 0, 0}, {0, 128, 128}, {0, 128, 128}},
    {"grey", {128, 128, 128}, {127, 128, 128}, {128, 128, 128}},
    {"red", {0, 0, 255}, {76, 85, 255}, {76, 85, 255}},
    {"green", {0, 255, 0}, {149, 43, 21}, {150, 43, 21}},
    {"blue", {255, 0, 0}, {29, 255, 107}, {29, 255, 107}},
};

std::vector<unsigned char> BgrUniform(int iW, int iH, const Bgr& px) {
  std::vector<unsigned char> v;
  for (int i = 0; i < iW * iH; ++i) {
    v.insert(v.end(), {static_cast<unsigned char>(px.b), static_cast<unsigned char>(px.g),
                       static_cast<unsigned char>(px.r)});
  }
  return v;
}

TEST(ConvertBgrToYuv, UniformBlocks) {
  ForEachLevel([&] {
    for (const UniformCase& c : kUniformCases) {
      for (int iW : kWidths) {
        SCOPED_TRACE(::testing::Message() << c.pszName << " width " << iW);
        const int iH = 2, nLuma = iW * iH;
        const std::vector<unsigned char> src = BgrUniform(iW, iH, c.px);
        std::vector<unsigned char> i420(nLuma * 3 / 2, 0xA5);
        ASSERT_EQ(eixbgr24toi420(i420.data(), src.data(), iW, iH, 3 * iW), EIX_OK);
        for (int p = 0; p < nLuma; ++p) ASSERT_EQ(i420[p], c.i420.y) << "Y " << p;
        for (int p = 0; p < nLuma / 4; ++p) {
          ASSERT_EQ(i420[nLuma + p], c.i420.u) << "U " << p;
          ASSERT_EQ(i420[nLuma + nLuma / 4 + p], c.i420.v) << "V " << p;
        }
        std::vector<unsigned char> yuy2(2 * nLuma, 0xA5);
        ASSERT_EQ(eixbgr24toyuy2(yuy2.data(), 2 * iW, src.data(), iW, iH, 3 * iW), EIX_OK);
        for (int q = 0; q < nLuma / 2; ++q) {
          const unsigned char* pucQuad = &yuy2[4 * q];
          ASSERT_EQ((Yuv{pucQuad[0], pucQuad[1], pucQuad[3]}), c.yuy2) << "pair " << q;
          ASSERT_EQ(pucQuad[2], pucQuad[0]) << "pair " << q;
        }
      }
    }
  });
}

// The chroma of a YUY2 pair reaches both ends of its range: blue and red
// pairs give 255, yellow and cyan pairs 0.
TEST(ConvertBgrToYuv, Yuy2ChromaReachesBothEnds) {
  struct Row {
    Bgr px;
    int u, v;
  };
  const Row kRows[] = {{{255, 0, 0}, 255, 107},
                       {{0, 0, 255}, 85, 255},
                       {{0, 255, 255}, 0, 148},
                       {{255, 255, 0}, 170, 0}};
  ForEachLevel([&] {
    for (const Row& row : kRows) {
      for (int iW : kWidths) {
        SCOPED_TRACE(::testing::Message() << row.px << " width " << iW);
        const std::vector<unsigned char> src = BgrUniform(iW, 1, row.px);
        std::vector<unsigned char> yuy2(2 * iW, 0xA5);
        ASSERT_EQ(eixbgr24toyuy2(yuy2.data(), 2 * iW, src.data(), iW, 1, 3 * iW), EIX_OK);
        for (int q = 0; q < iW / 2; ++q) {
          ASSERT_EQ(yuy2[4 * q + 1], row.u) << "pair " << q;
          ASSERT_EQ(yuy2[4 * q + 3], row.v) << "pair " << q;
        }
      }
    }
  });
}

// Padded rows on both sides: source padding is skipped, and the bytes after
// each YUY2 output row keep their values.
TEST(ConvertBgrToYuv, PaddedRows) {
  ForEachLevel([&] {
    for (int iW : kWidths) {
      SCOPED_TRACE(::testing::Message() << "width " << iW);
      const int iH = 4, iSrcWb = 3 * iW + 5, iDstWb = 2 * iW + 3;
      std::vector<unsigned char> src(iSrcWb * iH, 0);  // the padding is white, the pixels black
      for (int r = 0; r < iH; ++r) std::memset(&src[r * iSrcWb + 3 * iW], 255, 5);
      std::vector<unsigned char> yuy2(iDstWb * iH, 0xA5);
      ASSERT_EQ(eixbgr24toyuy2(yuy2.data(), iDstWb, src.data(), iW, iH, iSrcWb), EIX_OK);
      for (int r = 0; r < iH; ++r) {
        for (int x = 0; x < iDstWb; ++x) {
          const int want = x >= 2 * iW ? 0xA5 : (x % 2 ? 128 : 0);
          ASSERT_EQ(yuy2[r * iDstWb + x], want) << "row " << r << " byte " << x;
        }
      }
      std::vector<unsigned char> i420(iW * iH * 3 / 2, 0xA5);
      ASSERT_EQ(eixbgr24toi420(i420.data(), src.data(), iW, iH, iSrcWb), EIX_OK);
      for (int p = 0; p < iW * iH; ++p) ASSERT_EQ(i420[p], 0) << "Y " << p;
      for (size_t p = iW * iH; p < i420.size(); ++p) ASSERT_EQ(i420[p], 128) << "chroma " << p;
    }
  });
}

// ---- Rejected arguments ----------------------------------------------------

std::vector<std::string> g_reports;

void RecordReport(const char* pszUnit, const char* pszCondition) {
  g_reports.push_back(std::string(pszUnit) + ": " + pszCondition);
}

class ConvertRejects : public ::testing::Test {
 protected:
  void SetUp() override {
    g_reports.clear();
    eixsetdiagproc(RecordReport);
  }
  void TearDown() override { eixsetdiagproc(nullptr); }
};

enum Kernel { kI420ToBgr, kYuy2ToBgr, kBgrToI420, kBgrToYuy2 };

struct RejectCase {
  Kernel kernel;
  bool bNullDst, bNullSrc;
  int iW, iH, iWb;  // iWb: the BGR24 stride
  int nResult;
  std::vector<std::string> reports;
};

const RejectCase kRejectCases[] = {
    {kI420ToBgr, false, true, 4, 4, 12, EIX_ERR_PARAM, {"eixi420tobgr24: pucI420 != 0"}},
    {kI420ToBgr, true, false, 4, 4, 12, EIX_ERR_PARAM, {"eixi420tobgr24: pucRgb24 != 0"}},
    {kI420ToBgr, false, false, 4, 4, 0, EIX_ERR_PARAM, {"eixi420tobgr24: iRgb24Wb > 0"}},
    {kI420ToBgr, false, false, 0, 4, 12, EIX_ERR_PARAM, {"eixi420tobgr24: iW > 0"}},
    {kI420ToBgr, false, false, 4, -1, 12, EIX_ERR_PARAM, {"eixi420tobgr24: iH > 0"}},
    {kI420ToBgr,
     true,
     true,
     -2,
     0,
     -1,
     EIX_ERR_PARAM,
     {"eixi420tobgr24: pucI420 != 0", "eixi420tobgr24: pucRgb24 != 0",
      "eixi420tobgr24: iRgb24Wb > 0", "eixi420tobgr24: iW > 0", "eixi420tobgr24: iH > 0"}},
    {kYuy2ToBgr, false, true, 4, 4, 12, EIX_ERR_PARAM, {"eixyuy2tobgr24: pucYuy2 != 0"}},
    {kYuy2ToBgr, true, false, 4, 4, 12, EIX_ERR_PARAM, {"eixyuy2tobgr24: pucRgb24 != 0"}},
    {kYuy2ToBgr, false, false, 4, 4, -12, EIX_ERR_PARAM, {"eixyuy2tobgr24: iRgb24Wb > 0"}},
    {kYuy2ToBgr, false, false, 0, 4, 12, EIX_ERR_PARAM, {"eixyuy2tobgr24: iW > 0"}},
    {kYuy2ToBgr, false, false, 4, -1, 12, EIX_ERR_PARAM, {"eixyuy2tobgr24: iH > 0"}},
    {kBgrToI420, true, false, 4, 4, 12, EIX_ERR_PARAM, {"eixbgr24toi420: pucI420 != 0"}},
    {kBgrToI420, false, true, 4, 4, 12, EIX_ERR_PARAM, {"eixbgr24toi420: pucRgb24 != 0"}},
    {kBgrToI420, false, false, 3, 4, 12, EIX_ERR_PARAM, {"eixbgr24toi420: iW % 2 == 0"}},
    {kBgrToI420, false, false, 4, 3, 12, EIX_ERR_PARAM, {"eixbgr24toi420: iH % 2 == 0"}},
    {kBgrToI420, false, false, 4, 4, 4, EIX_ERR_PARAM, {"eixbgr24toi420: iRgb24Wb > iW"}},
    {kBgrToI420,
     false,
     false,
     0,
     -2,
     0,
     EIX_ERR_PARAM,
     {"eixbgr24toi420: iW > 0", "eixbgr24toi420: iH > 0", "eixbgr24toi420: iRgb24Wb > iW"}},
    {kBgrToYuy2, true, false, 4, 4, 12, EIX_ERR_PARAM, {"eixbgr24toyuy2: pucYuy2 != 0"}},
    {kBgrToYuy2, false, true, 4, 4, 12, EIX_ERR_PARAM, {"eixbgr24toyuy2: pucRgb24 != 0"}},
    {kBgrToYuy2, false, false, 3, 4, 12, EIX_ERR_PARAM, {"eixbgr24toyuy2: iW % 2 == 0"}},
    // Nothing to do is a success, with no report.
    {kBgrToYuy2, false, false, 4, 0, 12, EIX_OK, {}},
    {kBgrToYuy2, false, false, 0, 4, 12, EIX_OK, {}},
    {kBgrToYuy2, false, false, -2, 4, 12, EIX_OK, {}},
};

TEST_F(ConvertRejects, ReportEachFailedConditionAndWriteNothing) {
  ForEachLevel([&] {
    for (const RejectCase& c : kRejectCases) {
      SCOPED_TRACE(::testing::Message() << "kernel " << static_cast<int>(c.kernel) << " " << c.iW
                                        << "x" << c.iH << " stride " << c.iWb);
      // Large enough for any of the sizes above, with every byte a guard.
      std::vector<unsigned char> src(256, 128), dst(256, 0xA5);
      unsigned char* d = c.bNullDst ? nullptr : dst.data();
      const unsigned char* s = c.bNullSrc ? nullptr : src.data();
      g_reports.clear();
      int nResult = -1;
      switch (c.kernel) {
        case kI420ToBgr:
          nResult = eixi420tobgr24(d, c.iWb, s, c.iW, c.iH);
          break;
        case kYuy2ToBgr:
          nResult = eixyuy2tobgr24(d, c.iWb, s, c.iW, c.iH);
          break;
        case kBgrToI420:
          nResult = eixbgr24toi420(d, s, c.iW, c.iH, c.iWb);
          break;
        case kBgrToYuy2:
          nResult = eixbgr24toyuy2(d, 2 * c.iW, s, c.iW, c.iH, c.iWb);
          break;
      }
      EXPECT_EQ(nResult, c.nResult);
      EXPECT_EQ(g_reports, c.reports);
      EXPECT_EQ(dst, std::vector<unsigned char>(256, 0xA5)) << "a rejected call wrote";
    }
  });
}

TEST_F(ConvertRejects, DefaultReportGoesToStandardErrorAndReturns) {
  eixsetdiagproc(nullptr);
  ::testing::internal::CaptureStderr();
  unsigned char out[12];
  EXPECT_EQ(eixyuy2tobgr24(out, 6, nullptr, 2, 2), EIX_ERR_PARAM);
  const std::string text = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(text.find("eixyuy2tobgr24"), std::string::npos) << text;
  EXPECT_NE(text.find("pucYuy2 != 0"), std::string::npos) << text;
}

}  // namespace
