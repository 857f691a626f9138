// The commands on a fake V4L2 camera: `mvfx cameras list` finds it without
// set-up, `mvfx cameras add --driver v4l2` writes an entry with chosen
// settings, `mvfx run` picks it by default and publishes the processed
// frames on an output node, frame for frame those of the record.
#include <sstream>

#include "fixtures/pipewire_session.h"
#include "fixtures/registry_sandbox.h"
#include "fixtures/run_command.h"
#include "mvfx/pwcam.h"
#include "v4l2_fixture.h"

namespace mvfx::v4l2test {
namespace {

using mvfx::testing::CommandResult;
using mvfx::testing::RunCommand;

class V4l2Command : public ::testing::Test {
 protected:
  void SetUp() override {
    Usb usb{0x046d, 0x085c, 0, "1-2"};
    node_ =
        devices_.AddNode("video0", "card=Desk Cam\nformats=YUYV 32x16 30,MJPG 32x16 30\n", &usb);
    path_ = N(PathOf(node_).c_str());
    env_ = {"MVFX_REGISTRY_DIR=" + sandbox_.dir(), "MVFX_TIMING"};
  }
  CommandResult Mvfx(std::vector<std::string> args) {
    args.insert(args.begin(), MVFX_TEST_TOOL);
    return RunCommand(args, env_);
  }

  FakeDevices devices_;
  mvfx::testing::RegistrySandbox sandbox_;
  std::vector<std::string> env_;
  std::string node_, path_;
};

TEST_F(V4l2Command, ListFindsTheCameraAndAddWritesItsChosenSettings) {
  CommandResult r = Mvfx({"cameras", "list"});
  ASSERT_EQ(r.nExit, 0) << r.err;
  EXPECT_EQ(r.out, "Desk Cam\n  path: " + path_ + "\n  driver: MvV4l2Cam.dll\n  from: found on " +
                       node_ + " (no set-up)\n  format: YUYV 32x16 30 fps, served as YUY2\n");

  std::string out = devices_.AddNode("video9", "caps=output\n");
  r = Mvfx({"cameras", "add", "--driver", "v4l2", "--device", node_, "--name", "Big", "--format",
            "MJPG", "--fps", "15", "--output", "v4l2:" + out});
  ASSERT_EQ(r.nExit, 0) << r.err;
  r = Mvfx({"cameras", "list"});
  ASSERT_EQ(r.nExit, 0) << r.err;
  EXPECT_EQ(r.out,
            "Big\n  path: " + path_ +
                "\n  driver: MvV4l2Cam.dll\n  parameters: format=MJPG;fps=15;output=v4l2:" + out +
                "\n  from: the machine hive\n  format: MJPG 32x16 15 fps, served as I420\n")
      << "listed once, as the hive's entry";

  struct Refusal {
    std::vector<std::string> args;
    int nExit;
    const char* message;
  };
  const Refusal refusals[] = {
      {{"--driver", "v4l2", "--name", "X"}, 2, "--device"},
      {{"--driver", "v4l2", "--device", node_, "--name", "X", "--source", "pattern"},
       2,
       "--source"},
      {{"--driver", "v4l2", "--device", node_, "--name", "X", "--size", "31x16"}, 1, "size"},
      {{"--driver", "v4l2", "--device", node_, "--name", "X", "--output", "pipe:x"}, 1, "output"},
      {{"--driver", "v4l2", "--device", out, "--name", "X"}, 1, "no V4L2 video capture camera"},
      {{"--driver", "v4l2", "--device", node_, "--name", "X"}, 1, "exists already"},
  };
  for (const Refusal& c : refusals) {
    std::vector<std::string> args = {"cameras", "add"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    r = Mvfx(args);
    EXPECT_EQ(r.nExit, c.nExit) << c.message << ": " << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
}

// The YUY2 frames of a Y4M record (C422 planes), packed again.
std::vector<std::vector<uint8_t>> RecordFrames(const std::string& file, uint32_t w, uint32_t h) {
  std::vector<uint8_t> bytes = FakeDevices::Read(file);
  std::string text(bytes.begin(), bytes.end());
  std::vector<std::vector<uint8_t>> frames;
  size_t at = text.find("FRAME\n");
  const size_t cbPlane = static_cast<size_t>(w) * h;
  while (at != std::string::npos && at + 6 + cbPlane * 2 <= bytes.size()) {
    const uint8_t* y = &bytes[at + 6];
    const uint8_t* u = y + cbPlane;
    const uint8_t* v = u + cbPlane / 2;
    std::vector<uint8_t> packed(cbPlane * 2);
    for (size_t i = 0; i < cbPlane / 2; ++i) {
      packed[4 * i] = y[2 * i];
      packed[4 * i + 1] = u[i];
      packed[4 * i + 2] = y[2 * i + 1];
      packed[4 * i + 3] = v[i];
    }
    frames.push_back(packed);
    at = text.find("FRAME\n", at + 6 + cbPlane * 2);
  }
  return frames;
}

TEST_F(V4l2Command, RunPublishesTheRecordedProcessedFramesOnTheOutput) {
  ASSERT_EQ(Mvfx({"plugins", "add", "--product", "Cam", "--id", "201", "--lib", "MvInvert.dll",
                  "--category", "2"})
                .nExit,
            0);
  std::string out = devices_.AddNode("video9", "caps=output\n");
  std::string record = devices_.File("r.y4m");
  CommandResult r = Mvfx(
      {"run", "--camera", path_, "--output", "v4l2:" + out, "--frames", "10", "--record", record});
  ASSERT_EQ(r.nExit, 0) << r.out << r.err;
  std::vector<std::vector<uint8_t>> frames = RecordFrames(record, 32, 16);
  ASSERT_GE(frames.size(), 10u);
  std::vector<uint8_t> expected;
  for (const auto& f : frames) expected.insert(expected.end(), f.begin(), f.end());
  EXPECT_EQ(FakeDevices::Read(out + ".out"), expected) << "the output carries the record's frames";
  // Processed: no frame is one the camera gave as it was.
  for (uint32_t n = 0; n < 40; ++n) EXPECT_NE(frames[0], fakev4l2::Yuyv(n, 32, 16));

  // Without --camera the first real camera is taken, and said so first.
  r = Mvfx({"run", "--frames", "3"});
  ASSERT_EQ(r.nExit, 0) << r.out << r.err;
  EXPECT_EQ(r.out.rfind("using the first real camera found: Desk Cam\n", 0), 0u) << r.out;
}

// An output that is missing or no output device is said on standard error
// with its reason; the run streams its frames all the same (a run of 3 frames
// that gets none ends with a failure).
TEST_F(V4l2Command, RunSaysWhyItsOutputCannotBeOpenedAndGoesOn) {
  ASSERT_EQ(Mvfx({"plugins", "add", "--product", "Cam", "--id", "201", "--lib", "MvInvert.dll",
                  "--category", "2"})
                .nExit,
            0);
  const std::string missing = devices_.Dev() + "/video8";
  const std::string capture = devices_.AddNode("video7", "caps=capture\n");
  const std::pair<std::string, std::string> cases[] = {
      {missing, "mvfx run: output " + missing + ": cannot open it: No such file or directory"},
      {capture, "mvfx run: output " + capture + ": not a V4L2 output device"},
  };
  for (const auto& [node, message] : cases) {
    CommandResult r = Mvfx({"run", "--camera", path_, "--output", "v4l2:" + node, "--frames", "3"});
    EXPECT_EQ(r.nExit, 0) << r.out << r.err;
    EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
  }
}

#ifdef MVFX_PIPEWIRE_SESSION_SCRIPT_DEFAULT
// PipeWire's V4L2 monitor publishes each V4L2 camera as a node too: the list
// shows the camera once, under the V4L2 driver, with its route through
// PipeWire.
TEST_F(V4l2Command, ListShowsTheRouteThroughPipeWireOfAMonitoredCamera) {
  // The session's daemons are programs of their own: the fake is not for them.
  const std::string preload = getenv("LD_PRELOAD") ? getenv("LD_PRELOAD") : "";
  unsetenv("LD_PRELOAD");
  mvfx::testing::PipeWireSession session;
  const bool bStarted = session.Start();
  if (!preload.empty()) setenv("LD_PRELOAD", preload.c_str(), 1);
  ASSERT_TRUE(bStarted) << session.Error();
  mvfx::testing::StartedCommand producer;
  ASSERT_TRUE(producer.Start(
      {"/usr/bin/gst-launch-1.0", "-q", "videotestsrc", "is-live=true", "!",
       "video/x-raw,format=YUY2,width=32,height=16,framerate=30/1", "!", "pipewiresink",
       "stream-properties=props,media.class=Video/Source,media.role=Camera,"
       "node.name=v4l2_input.desk,node.description=Desk,node.pause-on-idle=false,"
       "device.api=v4l2,api.v4l2.path=" +
           node_},
      {"LD_PRELOAD"}));
  const std::string route =
      "\n  also through PipeWire: " + std::string(MVPIPEWIRE_PATH_PREFIX) + "v4l2_input.desk\n";
  CommandResult r;
  for (int i = 0; i < 100; ++i) {  // until the session has the node, at most 10 s
    r = Mvfx({"cameras", "list"});
    if (r.out.find(route) != std::string::npos) break;
    usleep(100 * 1000);
  }
  ASSERT_EQ(r.nExit, 0) << r.err;
  EXPECT_EQ(r.out, "Desk Cam\n  path: " + path_ + "\n  driver: MvV4l2Cam.dll\n  from: found on " +
                       node_ + " (no set-up)\n  format: YUYV 32x16 30 fps, served as YUY2" + route)
      << "listed once, with its route";
}
#endif

}  // namespace
}  // namespace mvfx::v4l2test
