// The whole PipeWire chain: a camera node published by GStreamer, streamed by
// `mvfx run` (or a host's own requests) through a plug-in, and published
// again by the PipeWire output to independent GStreamer consumers and to a
// V4L2 program under pw-v4l2. The producer's node going away and coming back,
// and the daemon killed and started again, keep the consumers fed and end
// nothing.
#include <atomic>
#include <mutex>

#include "fixtures/pipewire_consumer.h"
#include "fixtures/registry_sandbox.h"
#include "placeholder.h"
#include "pw_fixture.h"

namespace mvfx::pwtest {
namespace {

using mvfx::testing::CommandResult;
using mvfx::testing::Consumer;
using mvfx::testing::ExpectFramesOfTheRecord;
using mvfx::testing::PipeWireSession;
using mvfx::testing::RecordFrames;
using mvfx::testing::RunCommand;
using mvfx::testing::StartedCommand;
using mvfx::testing::WaitForNode;
using Clock = std::chrono::steady_clock;

// A moving picture: every frame differs from the one before.
Picture Moving(const std::string& format, unsigned width, unsigned height) {
  return Picture{format, width, height, "ball"};
}

std::string RawCaps(const Picture& p) {
  return "video/x-raw,format=" + p.format + ",width=" + std::to_string(p.width) +
         ",height=" + std::to_string(p.height);
}

size_t FrameBytes(const Picture& p) {
  return p.format == "YUY2" ? size_t{p.width} * p.height * 2 : size_t{p.width} * p.height * 3 / 2;
}

// Frames as a consumer got them, in the record's layout (YUY2 is recorded as
// 4:2:2 planes).
std::vector<std::string> AsRecorded(const Picture& p, std::vector<std::string> frames) {
  if (p.format != "YUY2") return frames;
  for (std::string& f : frames) {
    std::vector<uint8_t> planar = Planar422(std::vector<uint8_t>(f.begin(), f.end()));
    f.assign(planar.begin(), planar.end());
  }
  return frames;
}

double MeanLuma(const std::string& frame, size_t cbLuma) {
  double sum = 0;
  for (size_t i = 0; i < cbLuma && i < frame.size(); ++i)
    sum += static_cast<unsigned char>(frame[i]);
  return sum / static_cast<double>(cbLuma);
}

// The frames a run has counted so far (its progress lines, once a second).
unsigned long RunFrames(const StartedCommand& run) {
  const std::string out = run.OutputSoFar();
  const size_t at = out.rfind(" s frames ");
  return at == std::string::npos ? 0 : std::stoul(out.substr(at + 10));
}

class PwChain : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(session_.Start()) << session_.Error();
    env_ = {"MVFX_REGISTRY_DIR=" + sandbox_.dir()};
  }
  CommandResult Mvfx(std::vector<std::string> args) {
    args.insert(args.begin(), MVFX_TEST_TOOL);
    return RunCommand(args, env_);
  }
  void AddInvert() {
    CommandResult r = Mvfx({"plugins", "add", "--product", "Chain", "--id", "1", "--lib",
                            "MvInvert.dll", "--category", "1"});
    ASSERT_EQ(r.nExit, 0) << r.err;
  }
  // `mvfx run` of the node's camera with the invert plug-in into the output.
  bool StartRun(StartedCommand* run, const std::string& node, const std::string& output,
                const std::string& seconds, const std::string& record = "") {
    std::vector<std::string> argv = {
        MVFX_TEST_TOOL,          "run",      "--product", "Chain",     "--camera",
        N(PathOf(node).c_str()), "--output", output,      "--seconds", seconds};
    if (!record.empty()) argv.insert(argv.end(), {"--record", record});
    return run->Start(argv, env_);
  }
  const std::string& Dir() const { return session_.Dir(); }

  PipeWireSession session_;
  mvfx::testing::RegistrySandbox sandbox_;
  std::vector<std::string> env_;
};

TEST_F(PwChain, ConsumersGetTheRecordedFramesOfAPipeWireCameraAtOnceAndInTurn) {
  AddInvert();
  const Picture pictures[] = {Moving("YUY2", 640, 480), Moving("I420", 1280, 720)};
  for (const Picture& p : pictures) {
    SCOPED_TRACE(p.Caps());
    const std::string node = "chain-" + p.format, out = "mvfx.Out-" + p.format;
    Producer producer(node, p);
    ASSERT_TRUE(producer.Published());
    const std::string record = Dir() + "/" + node + ".y4m";
    StartedCommand run;
    // Longer where the V4L2 program reads first.
    ASSERT_TRUE(
        StartRun(&run, node, "pipewire:Out-" + p.format, p.format == "YUY2" ? "7" : "5", record));
    ASSERT_TRUE(WaitForNode(out, 8000)) << run.OutputSoFar();
    // Until the stream is steady the output may show its placeholder.
    ASSERT_TRUE(WaitFor([&] { return RunFrames(run) >= 30; }, 8000)) << run.OutputSoFar();
    // A V4L2 program sees the node as a device; it takes YUYV.
    const std::string grabbed = Dir() + "/grab-" + p.format + ".raw";
    if (p.format == "YUY2") {
      StartedCommand grab;
      ASSERT_TRUE(grab.Start({"/usr/bin/pw-v4l2", MVFX_V4L2_GRAB, "/dev/video0", "10", grabbed},
                             {"PIPEWIRE_NODE=" + out, "LD_PRELOAD"}));
      ASSERT_TRUE(grab.Exits(15000)) << "the V4L2 program did not end: " << grab.OutputSoFar();
      CommandResult g = grab.Wait();
      EXPECT_EQ(g.nExit, 0) << g.out << g.err;
      EXPECT_NE(g.out.find("format YUYV 640x480"), std::string::npos) << g.out;
    }
    Consumer a(Dir(), out, RawCaps(p), 15), b(Dir(), out, RawCaps(p), 15);
    EXPECT_TRUE(a.Done(6000));
    EXPECT_TRUE(b.Done(6000));
    Consumer c(Dir(), out, RawCaps(p), 15);
    EXPECT_TRUE(c.Done(6000)) << "a consumer after others left";
    ASSERT_TRUE(run.Exits(20000));
    CommandResult r = run.Wait();
    ASSERT_EQ(r.nExit, 0) << r.out << r.err;
    const size_t cb = FrameBytes(p);
    const std::vector<std::string> frames = RecordFrames(record, cb);
    ASSERT_GE(frames.size(), 60u) << r.out;
    // The output's dimmed still has been seen among the live frames of this
    // chain (at the start of a consumer and now and then after): such frames
    // are taken out, counted and checked to be darker than every recorded
    // frame; the rest must be the record's, in order.
    const size_t cbLuma = size_t{p.width} * p.height;
    double darkest = 255;
    for (const std::string& f : frames) darkest = std::min(darkest, MeanLuma(f, cbLuma));
    auto live = [&](const std::vector<std::string>& raw, const char* who) {
      std::vector<std::string> got = AsRecorded(p, raw), kept;
      for (std::string& f : got)
        if (std::find(frames.begin(), frames.end(), f) != frames.end())
          kept.push_back(std::move(f));
        else
          EXPECT_LT(MeanLuma(f, cbLuma), darkest) << who << ": a frame of neither kind";
      EXPECT_GE(kept.size(), got.size() * 2 / 3) << who << ": mostly stills";
      return kept;
    };
    ExpectFramesOfTheRecord(live(a.Frames(cb), "a"), frames, "first of two at once");
    ExpectFramesOfTheRecord(live(b.Frames(cb), "b"), frames, "second of two at once");
    ExpectFramesOfTheRecord(live(c.Frames(cb), "c"), frames, "one after them");
    if (p.format == "YUY2")
      ExpectFramesOfTheRecord(
          live(mvfx::testing::FramesOf(mvfx::testing::Slurp(grabbed), cb), "grab"), frames,
          "the V4L2 program");
  }
}

// A host's frame thread: pulls and returns frames of the camera until told
// to stop, and keeps a copy of the last frame it returned.
class FrameThread {
 public:
  explicit FrameThread(Session* s) : s_(s), thread_([this] { Loop(); }) {}
  ~FrameThread() {
    bStop_ = true;
    thread_.join();
  }
  std::string Last() {
    std::lock_guard<std::mutex> lock(mutex_);
    return last_;
  }

 private:
  void Loop() {
    while (!bStop_) {
      // Waits at most a few hundred milliseconds, so that a stop is soon.
      if (WaitForSingleObject(s_->hStream, 200) != WAIT_OBJECT_0) continue;
      if (Pull(s_->h, &s_->buffer) != 0) continue;
      Return(s_->h, &s_->buffer);
      std::lock_guard<std::mutex> lock(mutex_);
      last_.assign(s_->buffer.begin(), s_->buffer.begin() + static_cast<long>(cb_));
    }
  }
  Session* s_;
  const size_t cb_ = 640 * 480 * 2;
  std::atomic<bool> bStop_{false};
  std::mutex mutex_;
  std::string last_;
  std::thread thread_;
};

// The producer's node removed mid-stream: 259, the placeholder (the last frame
// dimmed) at the output's rate; the node back: 258 and live frames again.
TEST_F(PwChain, TheProducerGoneShowsThePlaceholderAndItsReturnLiveFramesAgain) {
  const Picture p = Moving("YUY2", 640, 480);
  const size_t cb = FrameBytes(p);
  auto producer = std::make_unique<Producer>("chain-gone", p);
  ASSERT_TRUE(producer->Published());
  Session s("chain-gone", "output=pipewire:Gone");
  ASSERT_EQ(s.dwCreate, static_cast<DWORD>(ERROR_SUCCESS));
  FrameThread host(&s);
  ASSERT_TRUE(WaitForNode("mvfx.Gone"));
  Consumer live(Dir(), "mvfx.Gone", RawCaps(p), 10);
  ASSERT_TRUE(live.Done(6000));

  producer.reset();
  ASSERT_EQ(WaitForSingleObject(s.hInactive, 5000), WAIT_OBJECT_0) << "259 when the node goes";
  std::this_thread::sleep_for(std::chrono::milliseconds(output::kPlaceholderAfterMs + 200));
  const std::string last = host.Last();
  ASSERT_EQ(last.size(), cb);
  std::vector<BYTE> dimmed;
  const output::OutputFormat f{PIN_MEDIA_TYPE_YUY2, p.width, p.height, 30};
  output::DimFrame(f, reinterpret_cast<const BYTE*>(last.data()), last.size(), &dimmed);
  const Clock::time_point t0 = Clock::now();
  Consumer still(Dir(), "mvfx.Gone", RawCaps(p), 30);
  ASSERT_TRUE(still.Done(8000)) << "no frames while the camera is inactive";
  EXPECT_GT(std::chrono::duration<double>(Clock::now() - t0).count(), 0.5)
      << "30 stills at 30 a second came at once";
  const std::vector<std::string> stills = still.Frames(cb);
  ASSERT_EQ(stills.size(), 30u);
  const std::string expected(dimmed.begin(), dimmed.end());
  EXPECT_EQ(std::count(stills.begin(), stills.end(), expected), 30) << "not the last frame dimmed";

  producer = std::make_unique<Producer>("chain-gone", p);
  ASSERT_EQ(WaitForSingleObject(s.hActive, 10000), WAIT_OBJECT_0) << "258 when it is back";
  // The first frames may still be the placeholder's, until the camera's
  // come; on a loaded machine the camera may also pause for more than the
  // placeholder's half second now and then, and a still steps in, as it
  // should. What must hold: live frames come back and outnumber the stills.
  Consumer again(Dir(), "mvfx.Gone", RawCaps(p), 30);
  ASSERT_TRUE(again.Done(8000));
  const std::vector<std::string> frames = again.Frames(cb);
  ASSERT_EQ(frames.size(), 30u);
  std::vector<std::string> moving;
  for (const std::string& f : frames)
    if (f != expected) moving.push_back(f);
  EXPECT_GE(moving.size(), 15u) << "the placeholder stayed";
  ASSERT_FALSE(moving.empty());
  EXPECT_TRUE(moving.front() != moving.back()) << "no moving live frames";
}

// The daemon killed under a running `mvfx run`: the run goes on and ends on
// time; with a new daemon and producer, the output node is published again
// and carries the camera's live frames; the daemon killed again, the run
// still closes and ends in bounded time.
TEST_F(PwChain, AKilledDaemonEndsNothingAndANewOneBringsTheChainBack) {
  AddInvert();
  const Picture p = Moving("YUY2", 640, 480);
  const size_t cb = FrameBytes(p);
  auto producer = std::make_unique<Producer>("chain-killed", p);
  ASSERT_TRUE(producer->Published());
  StartedCommand run;
  const Clock::time_point t0 = Clock::now();
  ASSERT_TRUE(StartRun(&run, "chain-killed", "pipewire:Killed", "12"));
  ASSERT_TRUE(WaitForNode("mvfx.Killed", 8000)) << run.OutputSoFar();
  Consumer before(Dir(), "mvfx.Killed", RawCaps(p), 10);
  ASSERT_TRUE(before.Done(6000));

  ASSERT_TRUE(session_.KillDaemon());
  producer.reset();  // its daemon is gone: it is started again below
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ASSERT_FALSE(run.Exits(0)) << "the run ended with the daemon: " << run.Wait().err;
  ASSERT_TRUE(session_.RestartDaemon()) << session_.Log("pipewire.log");
  producer = std::make_unique<Producer>("chain-killed", p);
  ASSERT_TRUE(WaitForNode("mvfx.Killed", 10000)) << "the output node with the new daemon";
  // The camera is back when a consumer gets moving frames again (the output
  // shows its placeholder until then).
  bool bLive = false;
  for (auto end = Clock::now() + std::chrono::seconds(10); !bLive && Clock::now() < end;) {
    Consumer after(Dir(), "mvfx.Killed", RawCaps(p), 10);
    ASSERT_TRUE(after.Done(8000)) << "no frames from the output with the new daemon";
    const std::vector<std::string> frames = after.Frames(cb);
    bLive = frames.size() == 10 && frames.front() != frames.back();
  }
  EXPECT_TRUE(bLive) << "the camera did not come back: " << run.OutputSoFar();

  ASSERT_TRUE(session_.KillDaemon());
  ASSERT_TRUE(run.Exits(25000)) << "the run did not end: " << run.OutputSoFar();
  CommandResult r = run.Wait();
  EXPECT_EQ(r.nExit, 0) << r.out << r.err;
  EXPECT_LT(Clock::now() - t0, std::chrono::seconds(20)) << "the close took long";
  EXPECT_NE(r.out.find(" frames, "), std::string::npos) << r.out;
}

}  // namespace
}  // namespace mvfx::pwtest
