// The PipeWire output in a private PipeWire session, with real GStreamer
// consumers (pipewiresrc) and a V4L2 program under pw-v4l2: the frames a run
// records reach independent consumers, several at once and one after
// another; a consumer that stops reading stalls nothing; a format change is
// renegotiated; the placeholder keeps consumers fed; the daemon killed is
// said once and the node comes back with a new daemon.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>

#include "fixtures/pipewire_consumer.h"
#include "fixtures/pipewire_session.h"
#include "fixtures/run_command.h"
#include "mvfx/vcam.h"
#include "mvfxrt/win32.h"
#include "placeholder.h"
#include "test_frames.h"

namespace mvfx::outtest {
namespace {

using mvfx::testing::CommandResult;
using mvfx::testing::Consumer;
using mvfx::testing::ExpectFramesOfTheRecord;
using mvfx::testing::PipeWireDump;
using mvfx::testing::RecordFrames;
using mvfx::testing::RunCommand;
using mvfx::testing::StartedCommand;
using mvfx::testing::WaitForNode;
using output::OutputFormat;
using Clock = std::chrono::steady_clock;

// Runs the PipeWire output end to end: a source writes frames into it, consumers read the node
// into files, and the tests compare those bytes with what was written. The source is either the
// command-line tool as a child process or a Feeder thread inside the test. Each test gets a
// session of its own from the fixture, and its files lie in that session's directory. The source
// has to be running and the node visible before a consumer is attached, and a consumer's frames
// are compared once it is done.
std::string Caps(const OutputFormat& f) {
  // RGB24 frames hold blue first, which GStreamer calls BGR. Any type other than I420 and RGB24 is
  // named YUY2, so a new format needs a branch here.
  const char* format = f.dwMediaType == PIN_MEDIA_TYPE_I420    ? "I420"
                       : f.dwMediaType == PIN_MEDIA_TYPE_RGB24 ? "BGR"
                                                               : "YUY2";
  return std::string("video/x-raw,format=") + format + ",width=" + std::to_string(f.dwWidth) +
         ",height=" + std::to_string(f.dwHeight);
}

// Writes frame after frame at 30 a second from a thread of its own, as a
// camera's frame thread does; notes the longest write.
class Feeder {
 public:
  // The output is borrowed: it has to outlive the feeder, so the tests declare the feeder after
  // it.
  explicit Feeder(output::FrameOutput* out) : out_(out) {}
  ~Feeder() { Stop(); }
  void Start(const OutputFormat& f, unsigned nFrames = 0) {
    // The earlier thread has to be joined first: assigning to a std::thread that is still joinable
    // ends the process. The flag is cleared only after that join, or the old loop could miss its
    // stop and run on.
    Stop();
    bStop_ = false;
    // The format and the count are captured by value, because Start returns while the thread still
    // uses them.
    thread_ = std::thread([this, f, nFrames] {
      // A count of 0 means until Stop. Numbering begins at 0 again with each Start, so after
      // Start(f, 10) the last frame is number 9.
      for (unsigned n = 0; !bStop_ && (nFrames == 0 || n < nFrames); ++n) {
        std::vector<BYTE> frame = FrameOf(f, n);
        // The clock runs around Write alone; building the frame and the pause below do not count.
        const Clock::time_point t = Clock::now();
        out_->Write(f, frame.data(), frame.size());
        const auto us = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t);
        // Separate load and store are enough, as Start joins the old thread before a new one runs
        // and so there is one writer at a time. The value is kept across restarts.
        longestUs_ = std::max<long long>(longestUs_, us.count());
        std::this_thread::sleep_for(std::chrono::milliseconds(33));
      }
    });
  }
  void Stop() {
    bStop_ = true;
    Join();
  }
  // Waits for the frames asked for.
  void Join() {
    // The check makes a second call harmless, such as the destructor's after an explicit Stop or
    // Join.
    if (thread_.joinable()) thread_.join();
  }
  // Rounded down to whole milliseconds: 99,999 us gives 99, so a limit of "below 100" means below
  // 100,000 us.
  long long LongestMs() const { return longestUs_ / 1000; }

 private:
  output::FrameOutput* out_;
  std::atomic<bool> bStop_{false};
  std::atomic<long long> longestUs_{0};
  std::thread thread_;
};

// The lines the outputs write on the debug output.
class DebugLines {
 public:
  DebugLines() { MvfxRtSetDebugSink(&DebugLines::Sink, this); }
  // Takes the sink away before the members go, since it was registered with a pointer to this
  // object.
  ~DebugLines() { MvfxRtSetDebugSink(nullptr, nullptr); }
  // Counts lines that contain the part, so a line holding it twice counts once.
  size_t Count(const std::string& part) {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::count_if(lines_.begin(), lines_.end(),
                         [&](const std::string& l) { return l.find(part) != std::string::npos; });
  }

 private:
  // Static because the sink is a plain function pointer; the object comes back through p. The lock
  // lets a line arrive on one thread while the test counts on another.
  static void WINAPI Sink(void* p, const char* text) {
    auto* self = static_cast<DebugLines*>(p);
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->lines_.push_back(text);
  }
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

// session_ is a member, so it outlives the outputs, feeders and consumers that a test body holds
// as locals.
class PipeWireOutputTest : public ::testing::Test {
 protected:
  // A fatal failure here makes GoogleTest skip the test body, so no test runs without a session.
  void SetUp() override { ASSERT_TRUE(session_.Start()) << session_.Error(); }

  // Returns null after a failed open, with the reason reported. ASSERT cannot be used in a
  // function that returns a value, so each caller asserts the pointer itself.
  std::unique_ptr<output::FrameOutput> Open(const std::string& text,
                                            const output::OutputOptions& options = {}) {
    std::string why;
    auto out = output::OpenOutput(text, options, &why);
    EXPECT_TRUE(out) << why;
    return out;
  }

  const std::string& Dir() const { return session_.Dir(); }

  mvfx::testing::PipeWireSession session_;
};

// Puts the tool's registry under the session's directory, so plug-ins and cameras added by one
// test are not seen by another. Each tool call of a test needs this same environment to find what
// earlier calls stored.
std::vector<std::string> ToolEnv(const std::string& dir) {
  std::filesystem::create_directories(dir + "/reg");
  return {"MVFX_REGISTRY_DIR=" + dir + "/reg"};
}

// The installed product T with the invert plug-in, the first product a run
// takes.
void AddPlugIn(const std::string& tool, const std::vector<std::string>& env) {
  // A failed ASSERT leaves only this helper; the calling test goes on.
  CommandResult r = RunCommand({tool, "plugins", "add", "--product", "T", "--id", "1", "--lib",
                                "MvInvert.dll", "--category", "1"},
                               env);
  ASSERT_EQ(r.nExit, 0) << r.err;
}

TEST_F(PipeWireOutputTest, RunPublishesItsRecordedFramesToConsumersAtOnceAndInTurn) {
  const std::string tool = MVFX_TEST_TOOL;
  const auto env = ToolEnv(Dir());
  AddPlugIn(tool, env);
  ASSERT_EQ(RunCommand({tool, "cameras", "add", "--name", "Desk", "--path", "\\\\?\\pwdesk",
                        "--format", "I420", "--size", "160x120", "--fps", "30"},
                       env)
                .nExit,
            0);
  const std::string record = Dir() + "/r.y4m";
  StartedCommand run;
  ASSERT_TRUE(run.Start({tool, "run", "--product", "T", "--camera", "\\\\?\\pwdesk", "--output",
                         "pipewire:Test", "--record", record, "--seconds", "6"},
                        env));
  ASSERT_TRUE(WaitForNode("mvfx.Test")) << run.OutputSoFar();
  const std::string dump = PipeWireDump();
  for (const char* prop : {"\"media.class\": \"Video/Source\"", "\"media.role\": \"Camera\"",
                           "\"node.description\": \"Test\""})
    EXPECT_NE(dump.find(prop), std::string::npos) << prop;
  const OutputFormat f{PIN_MEDIA_TYPE_I420, 160, 120, 30};
  // I420 takes one and a half bytes a pixel: 160 * 120 * 3 / 2 = 28,800 bytes a frame.
  const size_t cb = output::FrameSizeOf(f);
  // Both are started before either is waited for, so that they read at the same time; c below
  // starts only when both waits are over.
  Consumer a(Dir(), "mvfx.Test", Caps(f), 15), b(Dir(), "mvfx.Test", Caps(f), 15);
  EXPECT_TRUE(a.Done(5000));
  EXPECT_TRUE(b.Done(5000));
  Consumer c(Dir(), "mvfx.Test", Caps(f), 15);
  EXPECT_TRUE(c.Done(5000)) << "a consumer after others left";
  ASSERT_TRUE(run.Exits(15000));
  CommandResult r = run.Wait();
  EXPECT_EQ(r.nExit, 0) << r.err;
  // Read after the run has ended, when the record is complete. Six seconds at 30 a second give
  // about 180 frames; 60 leaves room for a slow start.
  const std::vector<std::string> frames = RecordFrames(record, cb);
  ASSERT_GE(frames.size(), 60u);
  ExpectFramesOfTheRecord(a.Frames(cb), frames, "first of two at once");
  ExpectFramesOfTheRecord(b.Frames(cb), frames, "second of two at once");
  ExpectFramesOfTheRecord(c.Frames(cb), frames, "one after them");
}

// pw-v4l2 programs leave without giving their last buffers back; the next
// program and a consumer after them still get frames (without the node's
// suspension when its last consumer leaves, the second program gets one
// buffer in four and the consumer after it none).
TEST_F(PipeWireOutputTest, AV4l2ProgramUnderPwV4l2GetsTheFramesAndLaterConsumersToo) {
  auto out = Open("pipewire:Grab");
  ASSERT_TRUE(out);
  const OutputFormat f{PIN_MEDIA_TYPE_YUY2, 64, 48, 30};
  const size_t cb = output::FrameSizeOf(f);
  Feeder feeder(out.get());
  feeder.Start(f);
  ASSERT_TRUE(WaitForNode("mvfx.Grab"));
  // The second round meets whatever the first program left behind, which a single round would not
  // show.
  for (int round = 0; round < 2; ++round) {
    const std::string file = Dir() + "/grab-" + std::to_string(round) + ".raw";
    StartedCommand grab;
    ASSERT_TRUE(grab.Start({"/usr/bin/pw-v4l2", MVFX_V4L2_GRAB, "/dev/video0", "10", file},
                           {"PIPEWIRE_NODE=mvfx.Grab"}));
    ASSERT_TRUE(grab.Exits(15000)) << "the V4L2 program did not end: " << grab.OutputSoFar();
    CommandResult g = grab.Wait();
    EXPECT_EQ(g.nExit, 0) << g.out << g.err;
    // YUYV is V4L2's name for the layout called YUY2 here.
    EXPECT_NE(g.out.find("format YUYV 64x48"), std::string::npos) << g.out;
    std::vector<std::string> got = FramesOf(Slurp(file), cb);
    ASSERT_EQ(got.size(), 10u);
    unsigned n = 0;
    // The program joins a running feed, so the number of its last frame is not known beforehand.
    // FrameOf stores it in the first bytes; reading it back lets the test rebuild the whole frame
    // and compare every byte.
    std::memcpy(&n, got.back().data(), sizeof n);
    EXPECT_TRUE(got.back() == Text(FrameOf(f, n))) << "a frame as it was written";
  }
  Consumer later(Dir(), "mvfx.Grab", Caps(f), 20);
  EXPECT_TRUE(later.Done(8000)) << "a consumer after the V4L2 program left";
  EXPECT_EQ(later.Frames(cb).size(), 20u);
}

TEST_F(PipeWireOutputTest, AConsumerThatStopsReadingStallsNeitherTheWriterNorOthers) {
  auto out = Open("pipewire:Stall");
  ASSERT_TRUE(out);
  const OutputFormat f{PIN_MEDIA_TYPE_YUY2, 64, 48, 30};
  Feeder feeder(out.get());
  feeder.Start(f);
  ASSERT_TRUE(WaitForNode("mvfx.Stall"));
  // At 30 a second 100,000 frames take almost an hour, so this consumer stays attached for the
  // whole test.
  Consumer stopped(Dir(), "mvfx.Stall", Caps(f), 100000);
  // Waits up to 250 * 20 ms = 5 s for a first frame: the consumer has to be streaming when it is
  // stopped, or the test would show nothing about stalls.
  for (int i = 0; i < 250 && Slurp(stopped.file).empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_FALSE(Slurp(stopped.file).empty()) << "the first consumer got no frame";
  // SIGSTOP freezes the process without ending it, so it stays connected but takes no more frames.
  stopped.cmd.Signal(SIGSTOP);
  Consumer other(Dir(), "mvfx.Stall", Caps(f), 30);
  EXPECT_TRUE(other.Done(10000)) << "another consumer beside a stopped one";
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  // Stop joins the thread, so the last write is in the figure read next.
  feeder.Stop();
  EXPECT_LT(feeder.LongestMs(), 100) << "a write waited";
  // A stopped process acts on a signal such as SIGTERM only once it is continued.
  stopped.cmd.Signal(SIGCONT);
}

TEST_F(PipeWireOutputTest, AFormatChangeIsRenegotiatedAndTheDefaultNameIsTheCameras) {
  output::OutputOptions options;
  options.cameraName = "Desk";
  auto out = Open("pipewire", options);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->Describe(), "pipewire:Desk (mvfx)");
  // The space and both brackets of "Desk (mvfx)" each become an underscore in the node's name,
  // while the description keeps them.
  const std::string node = "mvfx.Desk__mvfx_";
  Feeder feeder(out.get());
  // The 15 belongs to the format only: the feeder writes every 33 ms whatever rate is given.
  const OutputFormat a{PIN_MEDIA_TYPE_YUY2, 64, 48, 30}, b{PIN_MEDIA_TYPE_I420, 32, 24, 15};
  feeder.Start(a);
  ASSERT_TRUE(WaitForNode(node));
  EXPECT_NE(PipeWireDump().find("\"node.description\": \"Desk (mvfx)\""), std::string::npos);
  Consumer first(Dir(), node, Caps(a), 10);
  EXPECT_TRUE(first.Done(5000));
  // Stops the YUY2 frames and goes on with I420 on the same output, numbered from 0 again.
  feeder.Start(b);
  Consumer second(Dir(), node, Caps(b), 10);
  EXPECT_TRUE(second.Done(8000)) << "a consumer of the new format";
  std::vector<std::string> got = second.Frames(output::FrameSizeOf(b));
  ASSERT_EQ(got.size(), 10u);
  unsigned n = 0;
  std::memcpy(&n, got[5].data(), sizeof n);
  EXPECT_TRUE(got[5] == Text(FrameOf(b, n))) << "frame " << n << " as it was written";
}

TEST_F(PipeWireOutputTest, ThePlaceholderKeepsConsumersFedAtTheRate) {
  auto out = Open("pipewire:Still");
  ASSERT_TRUE(out);
  const OutputFormat f{PIN_MEDIA_TYPE_YUY2, 64, 48, 30};
  Feeder feeder(out.get());
  feeder.Start(f, 10);  // ten frames, then nothing: a camera unplugged
  ASSERT_TRUE(WaitForNode("mvfx.Still"));
  feeder.Join();
  // Waits until the stills have begun, so that the consumer started next gets stills and no camera
  // frame.
  std::this_thread::sleep_for(std::chrono::milliseconds(output::kPlaceholderAfterMs + 200));
  const Clock::time_point start = Clock::now();
  Consumer c(Dir(), "mvfx.Still", Caps(f), 30);
  ASSERT_TRUE(c.Done(8000)) << "no frames while the camera sends none";
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  // Thirty stills at 30 a second take about 1 s. Half of that tells paced stills from a burst and
  // still tolerates some already waiting.
  EXPECT_GT(seconds, 0.5) << "30 stills at 30 a second came at once";
  std::vector<BYTE> last = FrameOf(f, 9), dimmed;
  output::DimFrame(f, last.data(), last.size(), &dimmed);
  for (const std::string& frame : c.Frames(output::FrameSizeOf(f))) EXPECT_EQ(frame, Text(dimmed));
}

// The newest frame went into a buffer of the stream, and the buffers went
// with the consumer (the node is suspended when its last link goes): the
// still is still that frame, dimmed, in the right row order (RGB24 rows are
// turned over for PipeWire and back for the still).
TEST_F(PipeWireOutputTest, TheStillIsTheLastFrameAConsumerGotAfterItsBuffersWent) {
  auto out = Open("pipewire:Gone");
  ASSERT_TRUE(out);
  const OutputFormat f{PIN_MEDIA_TYPE_RGB24, 64, 48, 30};
  // 64 * 3 = 192 bytes a row, a multiple of four, so the bottom-up rows carry no padding.
  const size_t cb = output::FrameSizeOf(f), stride = 64 * 3;
  Feeder feeder(out.get());
  // 90 frames last about 3 s, time for the consumer to attach and still be linked when the last
  // one is written.
  feeder.Start(f, 90);
  ASSERT_TRUE(WaitForNode("mvfx.Gone"));
  Consumer first(Dir(), "mvfx.Gone", Caps(f), 100000);
  for (int i = 0; i < 100 && Slurp(first.file).empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_FALSE(Slurp(first.file).empty()) << "the first consumer got no frame";
  feeder.Join();  // the last frame went to the linked consumer's buffer
  // Ends the only consumer, and its link with it, before the placeholder is due; the still then
  // has to come from a frame kept elsewhere than in the stream's buffers.
  first.cmd.Signal(SIGTERM);
  EXPECT_TRUE(first.cmd.Exits(5000));
  std::this_thread::sleep_for(std::chrono::milliseconds(output::kPlaceholderAfterMs + 200));
  Consumer still(Dir(), "mvfx.Gone", Caps(f), 5);
  ASSERT_TRUE(still.Done(8000)) << "no stills after the buffers went";
  // Numbering starts at 0, so the last of 90 frames is 89.
  std::vector<BYTE> last = FrameOf(f, 89), dimmed, topDown(cb);
  output::DimFrame(f, last.data(), last.size(), &dimmed);
  // Turns the bottom-up frame over: row 0 of the expected picture is row 47 of the dimmed frame.
  for (size_t y = 0; y < 48; ++y)
    std::memcpy(topDown.data() + y * stride, dimmed.data() + (47 - y) * stride, stride);
  for (const std::string& frame : still.Frames(cb)) EXPECT_EQ(frame, Text(topDown));
}

// A camera inactive from its start, run with a picture: consumers get the
// picture in the camera's format. The picture is checked by the command.
TEST_F(PipeWireOutputTest, AnInactiveCameraShowsThePictureAndABadPictureIsRefused) {
  const std::string tool = MVFX_TEST_TOOL;
  const auto env = ToolEnv(Dir());
  std::filesystem::create_directories(Dir() + "/reg");
  AddPlugIn(tool, env);
  ASSERT_EQ(RunCommand({tool, "cameras", "add", "--name", "Idle", "--path", "\\\\?\\pwidle",
                        "--format", "I420", "--size", "64x48", "--active", "off"},
                       env)
                .nExit,
            0);
  const std::string png = Dir() + "/p.png", text = Dir() + "/text.png";
  ASSERT_TRUE(WritePng(png, 2, 1, RedBlue()));
  std::ofstream(text) << "no picture";
  // The first two pictures are refused for the file itself. The third is a good picture, refused
  // because no output is given to show it on.
  const struct {
    std::vector<std::string> args;
    std::string reason;
  } kRefused[] = {
      {{"--output", "pipewire:Idle", "--placeholder", Dir() + "/missing.png"},
       "cannot be read: No such file or directory"},
      {{"--output", "pipewire:Idle", "--placeholder", text}, "is no PNG file it can read"},
      {{"--placeholder", png}, "--placeholder needs --output"},
  };
  for (const auto& c : kRefused) {
    // The one second ends the run soon if a refusal fails to come.
    std::vector<std::string> argv = {tool, "run", "--camera", "\\\\?\\pwidle", "--seconds", "1"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    CommandResult r = RunCommand(argv, env);
    EXPECT_EQ(r.nExit, 2) << c.reason;
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
  }
  // Adding a camera checks the picture too, so a bad one is refused before any run.
  CommandResult add = RunCommand({tool, "cameras", "add", "--name", "Bad", "--path", "\\\\?\\pwbad",
                                  "--output", "pipewire", "--placeholder", text},
                                 env);
  EXPECT_NE(add.nExit, 0);
  EXPECT_NE(add.err.find("is no PNG file it can read"), std::string::npos) << add.err;

  StartedCommand run;
  ASSERT_TRUE(run.Start({tool, "run", "--camera", "\\\\?\\pwidle", "--output", "pipewire:Idle",
                         "--placeholder", png, "--seconds", "4"},
                        env));
  ASSERT_TRUE(WaitForNode("mvfx.Idle")) << run.OutputSoFar();
  const OutputFormat f{PIN_MEDIA_TYPE_I420, 64, 48, 30};
  Consumer c(Dir(), "mvfx.Idle", Caps(f), 10);
  EXPECT_TRUE(c.Done(5000));
  output::Picture p;
  std::string why;
  ASSERT_TRUE(output::LoadPicture(png, &p, &why));
  // The expected frame is made by the output's own code: 2x1 scales to 64x32 in 64x48, with 8
  // black rows above and below. What is tested here is that this frame reaches the consumer
  // unchanged.
  std::vector<BYTE> expected;
  ASSERT_TRUE(output::RenderPicture(p, f, &expected));
  std::vector<std::string> got = c.Frames(output::FrameSizeOf(f));
  ASSERT_EQ(got.size(), 10u);
  // All ten have to match, so one frame of anything else fails the test.
  EXPECT_EQ(std::count(got.begin(), got.end(), Text(expected)), 10) << "not the picture";
  EXPECT_TRUE(run.Exits(10000));
}

// A camera set up with a placeholder and an output, run with others: the
// run's replace the camera's (each key once in the camera's parameters).
TEST_F(PipeWireOutputTest, ARunsPlaceholderAndOutputReplaceTheCamerasOwn) {
  const std::string tool = MVFX_TEST_TOOL;
  const auto env = ToolEnv(Dir());
  AddPlugIn(tool, env);
  const std::string mine = Dir() + "/mine.png", given = Dir() + "/given.png";
  ASSERT_TRUE(WritePng(mine, 2, 1, RedBlue()));
  // Plain green, unlike the red and blue of the camera's own picture, so the frames tell which of
  // the two was used.
  ASSERT_TRUE(WritePng(given, 1, 1, {0, 255, 0}));
  CommandResult add = RunCommand(
      {tool, "cameras", "add", "--name", "Set", "--path", "\\\\?\\pwset", "--format", "I420",
       "--size", "64x48", "--active", "off", "--output", "pipewire:Own", "--placeholder", mine},
      env);
  ASSERT_EQ(add.nExit, 0) << add.err;
  StartedCommand run;
  ASSERT_TRUE(run.Start({tool, "run", "--camera", "\\\\?\\pwset", "--output", "pipewire:Given",
                         "--placeholder", given, "--seconds", "4"},
                        env));
  ASSERT_TRUE(WaitForNode("mvfx.Given")) << run.OutputSoFar();
  // The run's output has to replace the camera's, not join it, so the camera's own node must be
  // absent while the run's is there.
  EXPECT_EQ(PipeWireDump().find("\"node.name\": \"mvfx.Own\""), std::string::npos);
  const OutputFormat f{PIN_MEDIA_TYPE_I420, 64, 48, 30};
  Consumer c(Dir(), "mvfx.Given", Caps(f), 5);
  EXPECT_TRUE(c.Done(5000));
  output::Picture p;
  std::string why;
  ASSERT_TRUE(output::LoadPicture(given, &p, &why)) << why;
  std::vector<BYTE> expected;
  ASSERT_TRUE(output::RenderPicture(p, f, &expected));
  std::vector<std::string> got = c.Frames(output::FrameSizeOf(f));
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(std::count(got.begin(), got.end(), Text(expected)), 5) << "not the run's picture";
  ASSERT_TRUE(run.Exits(10000));
  CommandResult r = run.Wait();
  EXPECT_EQ(r.nExit, 0) << r.err;
}

TEST_F(PipeWireOutputTest, TheDaemonGoneIsSaidOnceAndTheNodeComesBackWithANewOne) {
  // Declared before the output and so destroyed after it: lines written while the output closes
  // still find the sink.
  DebugLines lines;
  auto out = Open("pipewire:Back");
  ASSERT_TRUE(out);
  const OutputFormat f{PIN_MEDIA_TYPE_YUY2, 64, 48, 30};
  Feeder feeder(out.get());
  feeder.Start(f);
  ASSERT_TRUE(WaitForNode("mvfx.Back"));
  ASSERT_TRUE(session_.KillDaemon());
  // The feeder keeps writing meanwhile, some 45 frames in 1.5 s, so a message for each failed
  // write would push the count far above one.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(lines.Count("the PipeWire daemon is gone"), 1u);
  ASSERT_TRUE(session_.RestartDaemon());
  EXPECT_TRUE(WaitForNode("mvfx.Back", 8000)) << "the node with the new daemon";
  Consumer c(Dir(), "mvfx.Back", Caps(f), 10);
  EXPECT_TRUE(c.Done(8000));
  feeder.Stop();
  // Covers the writes made while the daemon was gone and while the node was set up again, as the
  // feeder ran throughout.
  EXPECT_LT(feeder.LongestMs(), 100) << "a write waited";
  // Counted again at the end, so that the reconnection has not repeated the message.
  EXPECT_EQ(lines.Count("the PipeWire daemon is gone"), 1u);
}

}  // namespace
}  // namespace mvfx::outtest
