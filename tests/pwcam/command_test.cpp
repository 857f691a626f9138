// The commands on PipeWire cameras: `mvfx run --camera PATH --record` with a
// plug-in on GStreamer's producers, in YUY2 640x480 and I420 1280x720, and
// `mvfx cameras list` finding the node without set-up.
#include <cstdlib>

#include "fixtures/registry_sandbox.h"
#include "pw_fixture.h"

namespace mvfx::pwtest {
namespace {

using mvfx::testing::CommandResult;
using mvfx::testing::PipeWireSession;
using mvfx::testing::RunCommand;

class PwCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(session_.Start()) << session_.Error();
    env_ = {"MVFX_REGISTRY_DIR=" + sandbox_.dir(), "MVFX_TIMING"};
  }
  CommandResult Mvfx(std::vector<std::string> args) {
    args.insert(args.begin(), MVFX_TEST_TOOL);
    return RunCommand(args, env_);
  }
  PipeWireSession session_;
  mvfx::testing::RegistrySandbox sandbox_;
  std::vector<std::string> env_;
};

// The frames of a Y4M record, each as its planes (the record's own layout:
// YUY2 as 4:2:2 planes, I420 as it is).
std::vector<std::vector<uint8_t>> RecordFrames(const std::string& file, size_t cbFrame) {
  std::ifstream f(file, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(f)), {});
  std::vector<std::vector<uint8_t>> frames;
  for (size_t at = text.find("FRAME\n"); at != std::string::npos && at + 6 + cbFrame <= text.size();
       at = text.find("FRAME\n", at + 6 + cbFrame))
    frames.emplace_back(text.begin() + static_cast<long>(at + 6),
                        text.begin() + static_cast<long>(at + 6 + cbFrame));
  return frames;
}

// A packed YUY2 frame as 4:2:2 planes.
std::vector<uint8_t> Planar422(const std::vector<uint8_t>& packed) {
  const size_t n = packed.size() / 2;
  std::vector<uint8_t> out(packed.size());
  for (size_t i = 0; i < n / 2; ++i) {
    out[2 * i] = packed[4 * i];
    out[2 * i + 1] = packed[4 * i + 2];
    out[n + i] = packed[4 * i + 1];
    out[n + n / 2 + i] = packed[4 * i + 3];
  }
  return out;
}

// The inverting plug-in turns each colour c into 255 - c: luma Y into
// 251 - Y (studio range), chroma C into 256 - C, give or take the
// conversions' rounding.
size_t BytesNotInverted(const std::vector<uint8_t>& frame, const std::vector<uint8_t>& reference,
                        size_t cbLuma) {
  size_t n = 0;
  for (size_t i = 0; i < frame.size(); ++i) {
    int expected = i < cbLuma ? 251 - reference[i] : 256 - reference[i];
    if (std::abs(frame[i] - expected) > 6) ++n;
  }
  return n;
}

TEST_F(PwCommand, RunRecordsThePluginsFramesOfEachFormat) {
  ASSERT_EQ(Mvfx({"plugins", "add", "--product", "Cam", "--id", "201", "--lib", "MvInvert.dll",
                  "--category", "2"})
                .nExit,
            0);
  const Picture pictures[] = {{"YUY2", 640, 480, "smpte75"}, {"I420", 1280, 720, "smpte75"}};
  for (const Picture& p : pictures) {
    SCOPED_TRACE(p.Caps());
    std::vector<uint8_t> reference = ReferenceFrame(p, session_.Dir());
    ASSERT_FALSE(reference.empty());
    if (p.format == "YUY2") reference = Planar422(reference);
    const std::string node = "run-" + p.format;
    Producer producer(node, p);
    ASSERT_TRUE(producer.Published());
    const std::string record = session_.Dir() + "/" + node + ".y4m";
    CommandResult r =
        Mvfx({"run", "--camera", N(PathOf(node).c_str()), "--frames", "10", "--record", record});
    ASSERT_EQ(r.nExit, 0) << r.out << r.err;
    std::vector<std::vector<uint8_t>> frames = RecordFrames(record, reference.size());
    ASSERT_GE(frames.size(), 10u);
    // The edges of the bars, where the manager's conversions resample the
    // chroma, may stray further: at most one byte in a thousand.
    for (size_t i = 0; i < frames.size(); ++i)
      EXPECT_LE(BytesNotInverted(frames[i], reference, size_t{p.width} * p.height),
                reference.size() / 1000)
          << "frame " << i;
  }
}

TEST_F(PwCommand, ListShowsTheNodeFoundWithoutSetUp) {
  Producer producer("listed", Picture{});
  ASSERT_TRUE(producer.Published());
  CommandResult r = Mvfx({"cameras", "list"});
  ASSERT_EQ(r.nExit, 0) << r.err;
  EXPECT_NE(r.out.find("Test-listed\n  path: " + N(PathOf("listed").c_str()) +
                       "\n  driver: MvPipeWireCam.dll\n  from: found on the PipeWire node listed "
                       "(no set-up)\n"),
            std::string::npos)
      << r.out;
}

// A camera that is no node: the command says why and ends.
TEST_F(PwCommand, RunOnANodeThatIsNotThereSaysWhy) {
  ASSERT_EQ(Mvfx({"plugins", "add", "--product", "Cam", "--id", "201", "--lib", "MvInvert.dll",
                  "--category", "2"})
                .nExit,
            0);
  CommandResult r = Mvfx({"run", "--camera", N(PathOf("absent").c_str()), "--frames", "1"});
  EXPECT_NE(r.nExit, 0);
  EXPECT_NE(r.err.find("no PipeWire camera node is named absent"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace mvfx::pwtest
