// Cycles of the whole pipeline: open, attach, stream, enable and disable a
// plug-in (in every other cycle while a frame is inside the plug-in), attach
// another camera, close. Afterwards handles, heap blocks and loaded modules
// are back at their first values, and in every cycle each pulled frame went
// back to its camera once and reached the plug-in at most once.
//
// MVFX_STRESS_CYCLES sets the number of cycles (default 1000).
#include <link.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

#include "pipeline_fixture.h"

namespace mvfx::pipetest {
namespace {

// MVFX_STRESS_FPS sets the cameras' frame rate (default 0: a new frame for
// every pull, the most frames at the moments of change); a run under a tool
// that serialises the threads gives the test's own thread more room with a
// clocked camera.
std::string CameraParameters() {
  const char* psz = std::getenv("MVFX_STRESS_FPS");
  return std::string("source=pattern;format=YUY2;size=320x240;active=on;fps=") +
         (psz && *psz ? psz : "0");
}

int CountModules() {
  int n = 0;
  dl_iterate_phdr([](dl_phdr_info*, size_t, void* p) { return ++*static_cast<int*>(p), 0; }, &n);
  return n;
}

DWORD Cycles() {
  const char* psz = std::getenv("MVFX_STRESS_CYCLES");
  return psz ? static_cast<DWORD>(std::strtoul(psz, nullptr, 10)) : 1000;
}

class PipelineStress : public PipelineTest {
 protected:
  // One cycle; with bHeld the plug-in is disabled while it holds a frame.
  void Cycle(bool bHeld) {
    const DWORD dwId = bHeld ? 101 : 100;
    const MvVcamCounters a0 = Counters(kCameraPath), b0 = Counters(kOtherCameraPath);
    probeRelease_(TRUE);  // "hold" instances hold their frames from here on
    Open();
    ASSERT_EQ(InitPlugIns(), 0u);
    ASSERT_EQ(Attach(kCameraPath), 0u);
    ASSERT_EQ(SetState({dwId}, 1), 0u);
    if (bHeld) {
      ASSERT_TRUE(WaitUntil([&] { return probeHeld_() > 0; }));
      ASSERT_EQ(SetState({dwId}, 0), 0u);
      probeRelease_(FALSE);
    } else {
      ASSERT_TRUE(WaitForFrames(1));
      ASSERT_EQ(SetState({dwId}, 0), 0u);
    }
    ASSERT_EQ(Attach(kOtherCameraPath), 0u);
    ASSERT_EQ(Close(), 0u);

    const MvVcamCounters a1 = Counters(kCameraPath), b1 = Counters(kOtherCameraPath);
    const DWORD nPulled =
        (a1.dwFramesPulled - a0.dwFramesPulled) + (b1.dwFramesPulled - b0.dwFramesPulled);
    EXPECT_EQ(a1.dwFramesPulled - a0.dwFramesPulled, a1.dwFramesReturned - a0.dwFramesReturned);
    EXPECT_EQ(b1.dwFramesPulled - b0.dwFramesPulled, b1.dwFramesReturned - b0.dwFramesReturned);
    EXPECT_LE(CountOf(PIN_PROCESS_FRAME), nPulled);
    EXPECT_GE(CountOf(PIN_PROCESS_FRAME), 1u);
    EXPECT_EQ(a1.dwRegistrations + b1.dwRegistrations, 0u) << "a subscription was left behind";
    ResetProbe();
  }
};

TEST_F(PipelineStress, CyclesLeaveNothingBehind) {
  Catalogue({{100, 0, u"autostream"}, {101, 0, u"autostream hold"}});
  Camera(kCameraPath, CameraParameters());
  Camera(kOtherCameraPath, CameraParameters());
  Cycle(false);  // what the process keeps after its first cycle
  Cycle(true);
  const DWORD dwHandles = MvfxRtLiveHandles(), dwBlocks = MvfxRtHeapLiveBlocks();
  const int nModules = CountModules();
  const DWORD nCycles = Cycles();
  for (DWORD i = 0; i < nCycles && !HasFailure(); ++i) Cycle(i % 2 == 1);
  EXPECT_EQ(MvfxRtLiveHandles(), dwHandles);
  EXPECT_EQ(MvfxRtHeapLiveBlocks(), dwBlocks);
  EXPECT_EQ(CountModules(), nModules);
}

// Two host threads on one context: one attaches the two cameras in turn while
// the other enables and disables the plug-in and reads the format. Under
// AddressSanitizer or helgrind a record read after the attachment freed it,
// or a format read while the frame thread writes it, fails the test.
TEST_F(PipelineStress, AttachingWhileAnotherThreadEnablesIsSafe) {
  Catalogue({{100, 0, u"autostream"}});
  Camera(kCameraPath, CameraParameters());
  Camera(kOtherCameraPath, CameraParameters());
  Open();
  ASSERT_EQ(InitPlugIns(), 0u);
  ASSERT_EQ(Attach(kCameraPath), 0u);
  const DWORD nRounds = Cycles() / 4 + 1;
  std::atomic<bool> bDone{false};
  std::atomic<DWORD> nOther{0};
  std::thread toggler([&] {
    for (DWORD i = 0; !bDone.load(); ++i) {
      DWORD dw = SetState({100}, i % 2 == 0 ? 1 : 0);
      if (dw != 0 && dw != PIN_ERR_FAILED) ++nOther;
      PinMgrVideoFormatRequest format{};
      format.dwSize = sizeof format;
      Request(PIN_MGR_GET_VIDEO_FORMAT, &format);
      // A pause between rounds: a thread that takes the lists again at once
      // could starve the attaching one past the lists' bound where threads
      // run one at a time (helgrind), which is not the race looked for.
      Sleep(1);
    }
  });
  for (DWORD i = 0; i < nRounds && !HasFailure(); ++i)
    EXPECT_EQ(Attach(i % 2 == 0 ? kOtherCameraPath : kCameraPath), 0u);
  bDone = true;
  toggler.join();
  EXPECT_EQ(nOther.load(), 0u);
  ASSERT_EQ(Close(), 0u);
  for (const auto* path : {kCameraPath, kOtherCameraPath})
    EXPECT_TRUE(WaitUntil([&] { return Counters(path).dwRegistrations == 0; }));
}

}  // namespace
}  // namespace mvfx::pipetest
