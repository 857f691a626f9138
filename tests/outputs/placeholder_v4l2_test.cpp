// The placeholder on a V4L2 output (the fake device node of
// tests/fixtures/fake_v4l2): while no frame comes, the output's consumers
// keep getting the last frame dimmed, or the picture, at the output's rate;
// a frame coming again ends it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "placeholder.h"
#include "test_frames.h"

namespace mvfx::outtest {
namespace {

namespace fs = std::filesystem;
using output::OutputFormat;

const OutputFormat kFormat{PIN_MEDIA_TYPE_YUY2, 32, 16, 30};
constexpr size_t kCb = 32 * 16 * 2;

struct FakeNode {
  fs::path dir = fs::temp_directory_path() / ("mvfx-phv4l2-" + std::to_string(getpid()));
  std::string node = (dir / "video9").string();
  FakeNode() {
    fs::create_directories(dir);
    std::ofstream(node) << "caps=output\n";
    setenv("MVFX_V4L2_DEV_DIR", dir.c_str(), 1);
  }
  ~FakeNode() {
    unsetenv("MVFX_V4L2_DEV_DIR");
    fs::remove_all(dir);
  }
  std::vector<std::string> Written() const { return FramesOf(Slurp(node + ".out"), kCb); }
};

std::unique_ptr<output::FrameOutput> Open(const FakeNode& n, const std::string& placeholder) {
  output::OutputOptions options;
  options.placeholderFile = placeholder;
  options.format = kFormat;
  std::string why;
  auto out = output::OpenOutput("v4l2:" + n.node, options, &why);
  EXPECT_TRUE(out) << why;
  return out;
}

TEST(V4l2Placeholder, TheLastFrameDimmedAtTheRateUntilFramesComeAgain) {
  FakeNode n;
  auto out = Open(n, "");
  ASSERT_TRUE(out);
  for (unsigned i = 0; i < 3; ++i) {
    std::vector<BYTE> f = FrameOf(kFormat, i);
    out->Write(kFormat, f.data(), f.size());
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(output::kPlaceholderAfterMs + 700));
  std::vector<std::string> w = n.Written();
  // 0.7 s at 30 frames a second: about 21 stills.
  ASSERT_GE(w.size(), 3u + 10u);
  EXPECT_LE(w.size(), 3u + 30u);
  std::vector<BYTE> last = FrameOf(kFormat, 2), dimmed;
  output::DimFrame(kFormat, last.data(), last.size(), &dimmed);
  EXPECT_TRUE(w[2] == Text(last));
  for (size_t i = 3; i < w.size(); ++i) EXPECT_TRUE(w[i] == Text(dimmed)) << "still " << i;
  auto* placeholder = dynamic_cast<output::PlaceholderOutput*>(out.get());
  ASSERT_NE(placeholder, nullptr);
  EXPECT_GE(placeholder->Stills() + 3, w.size());
  EXPECT_GE(out->counters.dwWritten, w.size()) << "the stills count as frames written";
  // A frame again: it is written, and no still comes for a while.
  std::vector<BYTE> again = FrameOf(kFormat, 7);
  out->Write(kFormat, again.data(), again.size());
  const size_t before = n.Written().size();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  w = n.Written();
  EXPECT_EQ(w.size(), before);
  EXPECT_TRUE(w.back() == Text(again));
}

// A camera inactive from its start: the picture, in the camera's format,
// before any frame; "none" switches the placeholder off.
TEST(V4l2Placeholder, APictureBeforeAnyFrameAndNoneForNothing) {
  FakeNode n;
  const std::string png = (n.dir / "p.png").string();
  ASSERT_TRUE(WritePng(png, 2, 1, RedBlue()));
  {
    auto out = Open(n, png);
    ASSERT_TRUE(out);
    std::this_thread::sleep_for(std::chrono::milliseconds(output::kPlaceholderAfterMs + 500));
  }
  output::Picture p;
  std::string why;
  ASSERT_TRUE(output::LoadPicture(png, &p, &why));
  std::vector<BYTE> expected;
  ASSERT_TRUE(output::RenderPicture(p, kFormat, &expected));
  std::vector<std::string> w = n.Written();
  ASSERT_GE(w.size(), 5u);
  EXPECT_EQ(std::count(w.begin(), w.end(), Text(expected)), static_cast<long>(w.size()));
  fs::remove(n.node + ".out");
  {
    auto out = Open(n, "none");
    ASSERT_TRUE(out);
    std::vector<BYTE> f = FrameOf(kFormat, 1);
    out->Write(kFormat, f.data(), f.size());
    std::this_thread::sleep_for(std::chrono::milliseconds(output::kPlaceholderAfterMs + 300));
  }
  EXPECT_EQ(n.Written().size(), 1u);
}

}  // namespace
}  // namespace mvfx::outtest
