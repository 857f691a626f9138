// Where each chroma sample comes from and goes to: 4 x 4 frames whose four
// 2 x 2 blocks differ, with expected bytes worked out by hand from the
// colour equations, so that a fault in the plane layout or the block order
// shows even where the reference and the vector code would share it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mvfx/eiximgfunc.h"

namespace {

struct Bgr {
  unsigned char b, g, r;
};

// Block of pixel (x, y) in block order: row pair first, then column pair.
int BlockOf(int x, int y) { return (y / 2) * 2 + x / 2; }

class ConvertLayout : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    if (eixsetlevel(GetParam()) != GetParam()) GTEST_SKIP() << "level not available here";
  }
  void TearDown() override { eixsetlevel(EIX_LEVEL_AVX2); }
};

TEST_P(ConvertLayout, I420BlocksTakeTheirOwnChromaSample) {
  // Y 128 everywhere; U and V per block.
  const unsigned char aU[4] = {128, 255, 128, 0};
  const unsigned char aV[4] = {128, 128, 255, 0};
  // B = Y + UToB[U], G = Y - (VToG[V] + UToG[U]), R = Y + VToR[V], clamped.
  const Bgr aExpected[4] = {{128, 128, 128}, {255, 84, 128}, {128, 37, 255}, {0, 255, 0}};
  std::vector<unsigned char> i420(16 + 4 + 4, 128);
  for (int i = 0; i < 4; ++i) i420[16 + i] = aU[i], i420[20 + i] = aV[i];
  std::vector<unsigned char> out(4 * 12, 0xEE);
  ASSERT_EQ(eixi420tobgr24(out.data(), 12, i420.data(), 4, 4), 0);
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) {
      SCOPED_TRACE(::testing::Message() << "pixel " << x << "," << y);
      const Bgr& e = aExpected[BlockOf(x, y)];
      EXPECT_EQ(out[y * 12 + 3 * x + 0], e.b);
      EXPECT_EQ(out[y * 12 + 3 * x + 1], e.g);
      EXPECT_EQ(out[y * 12 + 3 * x + 2], e.r);
    }
  }
}

TEST_P(ConvertLayout, Bgr24BlocksGiveTheirChromaInBlockOrder) {
  // Blocks: red, green / blue, white; their uniform-block results.
  const Bgr aColour[4] = {{0, 0, 255}, {0, 255, 0}, {255, 0, 0}, {255, 255, 255}};
  const unsigned char aY[4] = {76, 149, 29, 254};
  const unsigned char aU[4] = {85, 43, 255, 128};
  const unsigned char aV[4] = {255, 21, 107, 128};
  std::vector<unsigned char> bgr(4 * 12);
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) {
      const Bgr& c = aColour[BlockOf(x, y)];
      bgr[y * 12 + 3 * x + 0] = c.b, bgr[y * 12 + 3 * x + 1] = c.g, bgr[y * 12 + 3 * x + 2] = c.r;
    }
  }
  std::vector<unsigned char> i420(24, 0xEE);
  ASSERT_EQ(eixbgr24toi420(i420.data(), bgr.data(), 4, 4, 12), 0);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(i420[y * 4 + x], aY[BlockOf(x, y)]) << x << "," << y;
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(i420[16 + i], aU[i]) << "U of block " << i;
    EXPECT_EQ(i420[20 + i], aV[i]) << "V of block " << i;
  }
}

std::string LevelName(const ::testing::TestParamInfo<int>& info) {
  static const char* const kNames[] = {"C", "SSSE3", "AVX2"};
  return kNames[info.param];
}

INSTANTIATE_TEST_SUITE_P(Levels, ConvertLayout,
                         ::testing::Values(EIX_LEVEL_C, EIX_LEVEL_SSSE3, EIX_LEVEL_AVX2),
                         LevelName);

}  // namespace
