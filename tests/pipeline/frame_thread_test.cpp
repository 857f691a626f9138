// The frame thread on the virtual camera: what the plug-ins are told and
// given, what goes back to the driver, and how the thread ends.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "pipeline_fixture.h"

namespace mvfx::pipetest {
namespace {

constexpr char kYuy2Camera[] = "source=pattern;format=YUY2;size=640x480;fps=0;active=on";

class FrameThreadTest : public PipelineTest {
 protected:
  // Opens, initialises the catalogue, attaches the camera, enables `enable`
  // and lets the probes stream.
  void Start(const std::vector<DWORD>& enable) {
    Open();
    ASSERT_EQ(InitPlugIns(), 0u);
    ASSERT_EQ(Attach(kCameraPath), 0u);
    if (!enable.empty()) {
      ASSERT_EQ(SetState(enable, 1), 0u);
    }
    ASSERT_EQ(Stream(true), 0u);
  }

  // The format record that the instance held when each of its frames came.
  std::vector<PinVideoFormatRecord> FormatsOfFrames(DWORD dwInstance) {
    std::vector<PinVideoFormatRecord> v;
    PinVideoFormatRecord last{};
    for (const ProbeEvent& e : Events()) {
      if (e.dwInstance != dwInstance) continue;
      if (e.dwMessage == PIN_VIDEO_FORMAT) last = e.Format;
      if (e.dwMessage == PIN_PROCESS_FRAME) v.push_back(last);
    }
    return v;
  }
};

TEST_F(FrameThreadTest, AYuy2CameraGetsBgr24FramesAnnouncedBeforeTheFirst) {
  Catalogue({{100}});
  Camera(kCameraPath, kYuy2Camera);
  Start({100});
  ASSERT_TRUE(WaitForFrames(3));
  const ULONGLONG qwInterval = Device()->VideoFormat.qwFrameInterval;
  ASSERT_EQ(Close(), 0u);

  std::vector<PinVideoFormatRecord> formats = FormatsOfFrames(1);
  ASSERT_GE(formats.size(), 3u);
  for (const PinVideoFormatRecord& f : formats) {
    EXPECT_EQ(f.dwSize, 28u);
    EXPECT_EQ(f.dwWidth, 640u);
    EXPECT_EQ(f.dwHeight, 480u);
    EXPECT_EQ(f.dwImageSize, 921600u);
    EXPECT_EQ(f.dwMediaType, static_cast<DWORD>(PIN_MEDIA_TYPE_RGB24));
    EXPECT_EQ(f.qwFrameInterval, qwInterval);
  }
  // Frames of an unchanged format follow each other without a new record.
  std::vector<ProbeEvent> events = Events();
  auto first = std::find_if(events.begin(), events.end(),
                            [](const ProbeEvent& e) { return e.dwMessage == PIN_PROCESS_FRAME; });
  auto formatsAfter = std::count_if(
      first, events.end(), [](const ProbeEvent& e) { return e.dwMessage == PIN_VIDEO_FORMAT; });
  EXPECT_EQ(formatsAfter, 0);
  EXPECT_EQ(first->cbBuffer, 9437184u);

  // The driver got YUY2 back: 614,400 bytes promised each way, one release
  // per pull, the frame handed back from the buffer it was pulled into.
  std::vector<MvVcamLogEntry> log = CameraLog(kCameraPath);
  const MvVcamLogEntry* pPull = nullptr;
  DWORD nPairs = 0;
  for (const MvVcamLogEntry& e : log) {
    if (e.dwId == KSPROPERTY_CAMSVC_GET_FRAME) {
      EXPECT_EQ(pPull, nullptr) << "two pulls without a release";
      EXPECT_EQ(e.cbFrame, 614400u);
      pPull = &e;
    } else if (e.dwId == KSPROPERTY_CAMSVC_RELEASE_FRAME) {
      ASSERT_NE(pPull, nullptr) << "a release without a pull";
      EXPECT_EQ(e.cbFrame, 614400u);
      EXPECT_EQ(e.pFrame, pPull->pFrame);
      pPull = nullptr;
      ++nPairs;
    }
  }
  EXPECT_EQ(pPull, nullptr);
  EXPECT_GE(nPairs, 3u);
}

// The voluntary context switches of every thread of the process so far: each
// wake-up of a thread that waits counts one.
unsigned long long WakeUpsOfTheProcess() {
  unsigned long long n = 0;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::ifstream status(task.path() / "status");
    for (std::string line; std::getline(status, line);)
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) n += std::stoull(line.substr(24));
  }
  return n;
}

TEST_F(FrameThreadTest, AFrameBeforeTheStreamHandleWaitsForItWithoutPolling) {
  if (!std::filesystem::exists("/proc/self/task")) GTEST_SKIP() << "no per-thread switch counts";
  Catalogue({{100}});
  // Inactive: the watcher opens no stream handle until the camera turns on.
  Camera(kCameraPath, "source=pattern;format=YUY2;size=320x240;fps=0;active=off");
  Start({100});
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // A frame signalled now finds no stream handle, so it waits for one.
  ASSERT_TRUE(SetEvent(pContext_->hStreamEvent));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(CountOf(PIN_PROCESS_FRAME), 0u);

  // The waiting frame thread sleeps until the handle is there: a timed
  // retry every millisecond would wake it about 300 times here.
  const unsigned long long before = WakeUpsOfTheProcess();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const unsigned long long wakeUps = WakeUpsOfTheProcess() - before;
  EXPECT_LT(wakeUps, 40u) << "wake-ups of the process while the frame waited";

  // The watcher opens the handle as the camera turns on, and frames come.
  ASSERT_EQ(vcam_->pfnSetActive(kCameraPath, TRUE), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_TRUE(WaitForFrames(2));
  ASSERT_EQ(Close(), 0u);
}

TEST_F(FrameThreadTest, TheDeliverySizeFollowsThePlugInsEnabledNow) {
  // 100 asks for the camera's size, 101 for 160 x 120 (index 1).
  Catalogue({{100, 0, u"autostream"}, {101, 1, u"autostream"}});
  Camera(kCameraPath, kYuy2Camera);
  Start({100, 101});
  ASSERT_TRUE(WaitForFrames(2, 2));

  auto sawSize = [&](DWORD dwWidth) {
    return WaitUntil([&] {
      std::vector<PinVideoFormatRecord> f = FormatsOfFrames(2);
      return !f.empty() && f.back().dwWidth == dwWidth;
    });
  };
  EXPECT_TRUE(sawSize(640));

  // Enabling 100 once more and disabling it once leaves it disabled, whatever
  // a count of requests would say: frames go small.
  ASSERT_EQ(SetState({100}, 1), 0u);
  ASSERT_EQ(SetState({100}, 0), 0u);
  EXPECT_TRUE(sawSize(160));
  ASSERT_EQ(SetState({100}, 1), 0u);
  EXPECT_TRUE(sawSize(640));
  ASSERT_EQ(Close(), 0u);

  // Every frame came with the record of its own size, media type BGR24.
  for (const PinVideoFormatRecord& f : FormatsOfFrames(2)) {
    EXPECT_EQ(f.dwMediaType, static_cast<DWORD>(PIN_MEDIA_TYPE_RGB24));
    EXPECT_EQ(f.dwImageSize, 3 * f.dwWidth * f.dwHeight);
    EXPECT_TRUE((f.dwWidth == 640 && f.dwHeight == 480) || (f.dwWidth == 160 && f.dwHeight == 120))
        << f.dwWidth << " x " << f.dwHeight;
  }
}

TEST_F(FrameThreadTest, AFormatChangeReachesPlugInsAndListenersThenTheNewFormatIsAnnounced) {
  Catalogue({{100}});
  Camera(kCameraPath, kYuy2Camera);
  Start({100});
  HANDLE hReady = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  ASSERT_EQ(RegisterEvent(hReady, PIN_EVENT_FORMAT_READY), 0u);
  ASSERT_TRUE(WaitForFrames(1));
  WaitForSingleObject(hReady, 0);  // set by the first announcement, if at all

  ASSERT_EQ(vcam_->pfnSetFormat(kCameraPath, PIN_MEDIA_TYPE_I420, 320, 240, 0),
            static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(WaitForSingleObject(hReady, 10000), WAIT_OBJECT_0);
  ASSERT_TRUE(WaitUntil([&] {
    std::vector<PinVideoFormatRecord> f = FormatsOfFrames(1);
    return !f.empty() && f.back().dwWidth == 320;
  }));
  ASSERT_EQ(Close(), 0u);
  CloseHandle(hReady);

  // The driver's format first (I420, its own image size), then the format of
  // the frames (BGR24 at 320 x 240) before the first of them.
  std::vector<ProbeEvent> events = Events();
  auto driver = std::find_if(events.begin(), events.end(), [](const ProbeEvent& e) {
    return e.dwMessage == PIN_VIDEO_FORMAT && e.Format.dwMediaType == PIN_MEDIA_TYPE_I420;
  });
  ASSERT_NE(driver, events.end());
  EXPECT_EQ(driver->Format.dwWidth, 320u);
  EXPECT_EQ(driver->Format.dwImageSize, 115200u);
  auto next = std::find_if(driver + 1, events.end(), [](const ProbeEvent& e) {
    return e.dwMessage == PIN_VIDEO_FORMAT || e.dwMessage == PIN_PROCESS_FRAME;
  });
  ASSERT_NE(next, events.end());
  EXPECT_EQ(next->dwMessage, static_cast<DWORD>(PIN_VIDEO_FORMAT));
  EXPECT_EQ(next->Format.dwMediaType, static_cast<DWORD>(PIN_MEDIA_TYPE_RGB24));
  EXPECT_EQ(next->Format.dwImageSize, 230400u);
}

TEST_F(FrameThreadTest, AFailedPullIsReleasedAtOnceAndSkipped) {
  Catalogue({{100}});
  // A clocked camera: it keeps signalling frames whatever became of a pull.
  Camera(kCameraPath, "source=pattern;format=YUY2;size=320x240;fps=120;active=on");
  Start({100});
  ASSERT_TRUE(WaitForFrames(2));
  ASSERT_EQ(vcam_->pfnFailRequest(kCameraPath, KSPROPERTY_CAMSVC_GET_FRAME, MVVCAM_FAIL_ONCE, 0, 5),
            static_cast<DWORD>(ERROR_SUCCESS));
  DWORD nBefore = CountOf(PIN_PROCESS_FRAME);
  ASSERT_TRUE(WaitForFrames(nBefore + 3));
  ASSERT_EQ(Close(), 0u);

  std::vector<MvVcamLogEntry> log = CameraLog(kCameraPath);
  DWORD nServed = 0, nFailed = 0;
  for (size_t i = 0; i < log.size(); ++i) {
    if (log[i].dwId != KSPROPERTY_CAMSVC_GET_FRAME) continue;
    if (log[i].dwStatus == 0) {
      ++nServed;
      continue;
    }
    ++nFailed;
    // The next frame request is the release of the same buffer.
    auto release = std::find_if(log.begin() + i + 1, log.end(), [](const MvVcamLogEntry& e) {
      return e.dwId == KSPROPERTY_CAMSVC_GET_FRAME || e.dwId == KSPROPERTY_CAMSVC_RELEASE_FRAME;
    });
    ASSERT_NE(release, log.end());
    EXPECT_EQ(release->dwId, static_cast<DWORD>(KSPROPERTY_CAMSVC_RELEASE_FRAME));
    EXPECT_EQ(release->pFrame, log[i].pFrame);
  }
  EXPECT_EQ(nFailed, 1u);
  // Frames pulled before the probe streamed went to no plug-in; none came
  // from the failed pull.
  EXPECT_LE(CountOf(PIN_PROCESS_FRAME), nServed);
}

TEST_F(FrameThreadTest, AnMjpgCameraDropsEveryFrameWithTheDebugLine) {
  Catalogue({{100}});
  Camera(kCameraPath, "source=pattern;format=MJPG;size=320x240;fps=0;active=on");
  Start({100});
  ASSERT_TRUE(WaitUntil([&] { return DebugLinesWith("drop it!") >= 3; }));
  ASSERT_EQ(Close(), 0u);

  EXPECT_EQ(CountOf(PIN_PROCESS_FRAME), 0u);
  EXPECT_EQ(DebugLinesWith(" FrameProcessingThreadProc()  drop it! .\r\n"),
            DebugLinesWith("drop it!"));
  for (const MvVcamLogEntry& e : CameraLog(kCameraPath)) {
    if (e.dwId == KSPROPERTY_CAMSVC_GET_FRAME) {
      EXPECT_EQ(e.cbFrame, 9437184u);
    }
  }
  MvVcamCounters c = Counters(kCameraPath);
  EXPECT_EQ(c.dwFramesPulled, c.dwFramesReturned);
}

TEST_F(FrameThreadTest, StoppingSendsTheStreamEndOnceThenUnregisters) {
  Catalogue({{100}});
  Camera(kCameraPath, kYuy2Camera);
  Camera(kOtherCameraPath, kYuy2Camera);
  Start({100});
  ASSERT_TRUE(WaitForFrames(1));
  vcam_->pfnClearLog(kCameraPath);

  // Attaching the other camera stops this camera's frame thread.
  ASSERT_EQ(Attach(kOtherCameraPath), 0u);
  EXPECT_EQ(CountOf(PIN_STREAM_END), 1u);
  std::vector<DWORD> unregistered;
  for (const MvVcamLogEntry& e : CameraLog(kCameraPath))
    if (e.dwId == KSPROPERTY_CAMSVC_UNREGISTER_EVENT) unregistered.push_back(e.dwEventId);
  // The frame thread's two (256, then the stream's 257), then the watcher's.
  ASSERT_GE(unregistered.size(), 2u);
  EXPECT_EQ(unregistered[0], static_cast<DWORD>(CAMSVC_EVENT_FORMAT_CHANGED));
  EXPECT_EQ(unregistered[1], static_cast<DWORD>(CAMSVC_EVENT_STREAM));
  // The plug-in still counts as a stream user: the new camera's frame thread
  // subscribes again and frames flow from it.
  DWORD nBefore = CountOf(PIN_PROCESS_FRAME);
  EXPECT_TRUE(WaitForFrames(nBefore + 1));
  ASSERT_EQ(Close(), 0u);
}

TEST_F(FrameThreadTest, StoppingWithoutPlugInsSendsNoStreamEnd) {
  Catalogue({});
  Camera(kCameraPath, kYuy2Camera);
  Open();
  ASSERT_EQ(Attach(kCameraPath), 0u);
  // The frame thread subscribes to format changes shortly after the attach.
  ASSERT_TRUE(WaitUntil([&] {
    for (const MvVcamLogEntry& e : CameraLog(kCameraPath))
      if (e.dwId == KSPROPERTY_CAMSVC_REGISTER_EVENT && e.dwEventId == CAMSVC_EVENT_FORMAT_CHANGED)
        return true;
    return false;
  }));
  ASSERT_EQ(Close(), 0u);
  EXPECT_EQ(CountOf(PIN_STREAM_END), 0u);
  // What the thread registered is unregistered when the close stops it.
  int nFormatRegistrations = 0;
  for (const MvVcamLogEntry& e : CameraLog(kCameraPath)) {
    if (e.dwEventId != CAMSVC_EVENT_FORMAT_CHANGED) continue;
    if (e.dwId == KSPROPERTY_CAMSVC_REGISTER_EVENT) ++nFormatRegistrations;
    if (e.dwId == KSPROPERTY_CAMSVC_UNREGISTER_EVENT) --nFormatRegistrations;
  }
  EXPECT_EQ(nFormatRegistrations, 0);
}

TEST_F(FrameThreadTest, AnEmptyDevicePathGivesAThreadThatOnlyWaitsToBeStopped) {
  Catalogue({{100}});
  Camera(kCameraPath, kYuy2Camera);
  Start({100});
  ASSERT_EQ(Attach(u""), 0u);
  // The previous camera's threads have ended; nothing reaches a driver from
  // here on, not even at the close.
  vcam_->pfnClearLog(kCameraPath);
  ASSERT_NE(Device(), nullptr);
  EXPECT_EQ(Device()->szDevicePath[0], 0);
  const VideoFormat zero{};
  EXPECT_EQ(std::memcmp(&Device()->VideoFormat, &zero, sizeof zero), 0);
  ASSERT_EQ(Close(), 0u);
  EXPECT_TRUE(CameraLog(kCameraPath).empty());
}

// A plug-in that keeps a frame past the teardown's bound: the attachment goes
// on without the frame thread, and the thread, once the plug-in lets the
// frame go, gives it back and ends without touching the freed record.
TEST_F(FrameThreadTest, AFrameThreadThatOutlivesTheTeardownTouchesNothingOfTheOldRecord) {
  Catalogue({{100, 0, u"autostream hold"}});
  Camera(kCameraPath, kYuy2Camera);
  Camera(kOtherCameraPath, kYuy2Camera);
  const DWORD dwBound = g_dwDeviceThreadTimeoutMs;
  g_dwDeviceThreadTimeoutMs = 50;
  probeRelease_(TRUE);
  Start({100});
  ASSERT_TRUE(WaitUntil([&] { return probeHeld_() > 0; }));
  // The frame is let go once the teardown has given up on the frame thread
  // and ended the watcher: the old camera then holds at most the frame
  // thread's two subscriptions (256, and 257 until the attachment drops it).
  std::thread releaser([&] {
    WaitUntil([&] { return Counters(kCameraPath).dwRegistrations <= 2; });
    probeRelease_(FALSE);
  });
  EXPECT_EQ(Attach(kOtherCameraPath), 0u);  // the old frame thread is still in the plug-in
  releaser.join();
  ASSERT_TRUE(WaitUntil([&] {
    MvVcamCounters c = Counters(kCameraPath);
    return c.dwFramesPulled == c.dwFramesReturned && c.dwRegistrations == 0;
  })) << "the late thread gave its frame back and took its subscriptions back";
  g_dwDeviceThreadTimeoutMs = dwBound;
  ASSERT_EQ(Close(), 0u);
}

// An RGB24 camera: the plug-ins get the rows in reverse order and the driver
// gets them back in its own order, so a plug-in that changes every byte
// leaves exactly the changed frame with the camera.
TEST_F(FrameThreadTest, AnRgb24CameraGetsBackExactlyTheChangedFrame) {
  constexpr DWORD w = 64, h = 48;
  std::vector<BYTE> picture(w * h * 3 * 4);
  for (size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<BYTE>(i * 13 + (i >> 7));
  const std::string dir = std::filesystem::temp_directory_path().string() + "/mvfx-pipeline-" +
                          std::to_string(GetCurrentThreadId());
  std::filesystem::create_directories(dir);
  const std::string source = dir + "/mvfx-pipeline-rgb.raw",
                    record = dir + "/mvfx-pipeline-rgb.y4m";
  std::ofstream(source, std::ios::binary)
      .write(reinterpret_cast<const char*>(picture.data()), picture.size());
  std::remove((dir + "/mvfx-pipeline-rgb.rgb24").c_str());
  Catalogue({{100}});
  Camera(kCameraPath,
         "source=" + source + ";format=RGB24;size=64x48;fps=0;active=on;record=" + record);
  Start({100});
  ASSERT_TRUE(WaitForFrames(4));
  ASSERT_EQ(Close(), 0u);
  for (const PinVideoFormatRecord& f : FormatsOfFrames(1)) {
    EXPECT_EQ(f.dwWidth, w);
    EXPECT_EQ(f.dwImageSize, w * h * 3) << "the driver's image size";
    EXPECT_EQ(f.dwMediaType, static_cast<DWORD>(PIN_MEDIA_TYPE_RGB24));
  }
  // The record holds the frames top-down, as the source file does: each is
  // one of the source's frames with every byte changed.
  std::ifstream in(dir + "/mvfx-pipeline-rgb.rgb24", std::ios::binary);
  std::vector<BYTE> frame(w * h * 3);
  int nFrames = 0;
  while (in.read(reinterpret_cast<char*>(frame.data()), frame.size())) {
    bool bFound = false;
    for (int j = 0; j < 4 && !bFound; ++j) {
      bFound = true;
      for (size_t i = 0; i < frame.size() && bFound; ++i)
        bFound = frame[i] == static_cast<BYTE>(255 - picture[j * frame.size() + i]);
    }
    EXPECT_TRUE(bFound) << "recorded frame " << nFrames;
    ++nFrames;
  }
  EXPECT_GE(nFrames, 4);
  std::filesystem::remove_all(dir);
}

TEST_F(FrameThreadTest, AnRgb24CameraIsResizedForASmallerRequestAndBack) {
  Catalogue({{100, 1, u"invert"}});  // 160 x 120
  Camera(kCameraPath, "source=pattern;format=RGB24;size=320x240;fps=0;active=on");
  Start({100});
  ASSERT_TRUE(WaitForFrames(3));
  ASSERT_EQ(Close(), 0u);
  for (const PinVideoFormatRecord& f : FormatsOfFrames(1)) {
    EXPECT_EQ(f.dwWidth, 160u);
    EXPECT_EQ(f.dwHeight, 120u);
    EXPECT_EQ(f.dwImageSize, 160u * 120 * 3);
  }
  MvVcamCounters c = Counters(kCameraPath);
  EXPECT_EQ(c.dwFramesPulled, c.dwFramesReturned);
}

}  // namespace
}  // namespace mvfx::pipetest
