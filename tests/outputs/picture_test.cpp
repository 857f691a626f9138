// The placeholder's pictures: PNG files refused with their reason, a picture
// fitted and centred in each format, and the last frame dimmed.
#include <gtest/gtest.h>

#include <filesystem>

#include "picture.h"
#include "test_frames.h"

namespace mvfx::outtest {
namespace {

using output::OutputFormat;
namespace fs = std::filesystem;

struct TempDir {
  fs::path dir = fs::temp_directory_path() / ("mvfx-picture-" + std::to_string(getpid()));
  TempDir() { fs::create_directories(dir); }
  ~TempDir() { fs::remove_all(dir); }
  std::string operator/(const char* name) const { return (dir / name).string(); }
};

TEST(Picture, RefusesWhatItCannotShowWithTheReason) {
  TempDir t;
  std::ofstream(t / "text.png") << "not a picture at all";
  std::ofstream(t / "cut.png") << Slurp("/dev/null");
  ASSERT_TRUE(WritePng(t / "good.png", 2, 1, RedBlue()));
  // Noise compresses badly: the image data spans most of the file.
  std::vector<uint8_t> noise(64 * 64 * 3);
  for (size_t i = 0; i < noise.size(); ++i) noise[i] = uint8_t(i * 2654435761u >> 13);
  ASSERT_TRUE(WritePng(t / "noise.png", 64, 64, noise));
  std::string good = Slurp(t / "noise.png");
  std::ofstream(t / "half.png", std::ios::binary) << good.substr(0, good.size() / 2);
  ASSERT_TRUE(WritePng(t / "huge.png", 9000, 1, std::vector<uint8_t>(9000 * 3, 0)));
  const struct {
    std::string file;
    const char* reason;
  } kCases[] = {
      {t / "missing.png", "cannot be read: No such file or directory"},
      {t / "text.png", "is no PNG file it can read"},
      {t / "cut.png", "is no PNG file it can read"},
      {t / "half.png", "cannot be decoded"},
      {t / "huge.png", "is 9000x1; at most 8192 a side"},
  };
  for (const auto& c : kCases) {
    output::Picture p;
    std::string why;
    EXPECT_FALSE(output::LoadPicture(c.file, &p, &why)) << c.file;
    EXPECT_NE(why.find(c.reason), std::string::npos) << c.file << ": " << why;
    EXPECT_FALSE(output::CheckPlaceholderText(c.file, &why)) << c.file;
    EXPECT_EQ(why.rfind("placeholder: ", 0), 0u) << why;
  }
  std::string why;
  EXPECT_TRUE(output::CheckPlaceholderText("none", &why));
  EXPECT_TRUE(output::CheckPlaceholderText(t / "good.png", &why)) << why;
}

// A 2x1 red-blue picture in a 4x4 frame: scaled to 4x2, centred between a
// black row above and below.
TEST(Picture, IsFittedAndCentredInEachFormat) {
  TempDir t;
  ASSERT_TRUE(WritePng(t / "rb.png", 2, 1, RedBlue()));
  output::Picture p;
  std::string why;
  ASSERT_TRUE(output::LoadPicture(t / "rb.png", &p, &why)) << why;
  std::vector<BYTE> f;
  // RGB24: a bottom-up DIB, blue first.
  ASSERT_TRUE(output::RenderPicture(p, {PIN_MEDIA_TYPE_RGB24, 4, 4, 30}, &f));
  auto rgbAt = [&](int x, int yTop) {
    return std::vector<BYTE>(&f[((3 - yTop) * 4 + x) * 3], &f[((3 - yTop) * 4 + x) * 3] + 3);
  };
  EXPECT_EQ(rgbAt(0, 0), (std::vector<BYTE>{0, 0, 0}));
  EXPECT_EQ(rgbAt(0, 1), (std::vector<BYTE>{0, 0, 255}));  // red, blue first
  EXPECT_EQ(rgbAt(3, 2), (std::vector<BYTE>{255, 0, 0}));  // blue
  EXPECT_EQ(rgbAt(3, 3), (std::vector<BYTE>{0, 0, 0}));
  // YUY2 and I420: studio-range luma, 16 for black, 82 for red, 41 for blue.
  ASSERT_TRUE(output::RenderPicture(p, {PIN_MEDIA_TYPE_YUY2, 4, 4, 30}, &f));
  ASSERT_EQ(f.size(), 32u);
  EXPECT_EQ(f[0], 16);
  EXPECT_EQ(f[8], 82);
  EXPECT_EQ(f[8 + 1], 90);   // red's blue difference
  EXPECT_EQ(f[8 + 3], 240);  // red's red difference
  EXPECT_EQ(f[8 + 6], 41);
  ASSERT_TRUE(output::RenderPicture(p, {PIN_MEDIA_TYPE_I420, 4, 4, 30}, &f));
  ASSERT_EQ(f.size(), 24u);
  EXPECT_EQ(f[4 * 1 + 0], 82);
  EXPECT_EQ(f[4 * 2 + 3], 41);
  EXPECT_EQ(f[4 * 3 + 3], 16);
  EXPECT_FALSE(output::RenderPicture(p, {PIN_MEDIA_TYPE_MJPG, 4, 4, 30}, &f));
  // A tall picture in a wide frame: black columns left and right.
  ASSERT_TRUE(WritePng(t / "tall.png", 1, 2, {255, 255, 255, 255, 255, 255}));
  ASSERT_TRUE(output::LoadPicture(t / "tall.png", &p, &why)) << why;
  ASSERT_TRUE(output::RenderPicture(p, {PIN_MEDIA_TYPE_I420, 4, 2, 30}, &f));
  EXPECT_EQ(std::vector<BYTE>(f.begin(), f.begin() + 4), (std::vector<BYTE>{16, 235, 16, 16}));
}

TEST(Picture, DimsTheLastFrameTowardsBlackAndGrey) {
  const std::vector<BYTE> yuy2 = {235, 240, 16, 16};
  std::vector<BYTE> out(1);  // too small: grown
  output::DimFrame({PIN_MEDIA_TYPE_YUY2, 2, 1, 30}, yuy2.data(), yuy2.size(), &out);
  EXPECT_EQ(out, (std::vector<BYTE>{125, 184, 16, 72}));
  const std::vector<BYTE> i420 = {235, 235, 235, 235, 240, 16};
  output::DimFrame({PIN_MEDIA_TYPE_I420, 2, 2, 30}, i420.data(), i420.size(), &out);
  EXPECT_EQ(out, (std::vector<BYTE>{125, 125, 125, 125, 184, 72}));
  const std::vector<BYTE> rgb = {255, 100, 0};
  output::DimFrame({PIN_MEDIA_TYPE_RGB24, 1, 1, 30}, rgb.data(), rgb.size(), &out);
  EXPECT_EQ(out, (std::vector<BYTE>{127, 50, 0}));
  // A compressed frame cannot be dimmed: it is shown as it came.
  const std::vector<BYTE> jpeg = {0xFF, 0xD8, 1, 2, 0xFF, 0xD9};
  output::DimFrame({PIN_MEDIA_TYPE_MJPG, 8, 8, 30}, jpeg.data(), jpeg.size(), &out);
  EXPECT_EQ(out, jpeg);
}

}  // namespace
}  // namespace mvfx::outtest
