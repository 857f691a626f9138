// The V4L2 camera driver's stream on the fake device: bad answers of the
// device dropped frame by frame, a camera unplugged mid-stream and plugged in
// again, and the output written frame by frame without ever stalling the
// capture. Also run under ASan and helgrind.
#include <map>
#include <set>

#include "v4l2_fixture.h"

namespace mvfx::v4l2test {
namespace {

constexpr uint32_t kW = 32, kH = 16;

// The frame number of a served YUY2 frame of the fake.
int FrameNumber(const std::vector<BYTE>& frame, int from) {
  for (int n = from; n < from + 400; ++n)
    if (fakev4l2::Yuyv(static_cast<uint32_t>(n), kW, kH) ==
        std::vector<uint8_t>(frame.begin(), frame.begin() + kW * kH * 2))
      return n;
  return -1;
}

// A camera made in the process, opened, with its stream event registered.
struct Session {
  WString path;
  HANDLE h = INVALID_HANDLE_VALUE;
  HANDLE hStream = nullptr;
  std::vector<BYTE> buffer = std::vector<BYTE>(CAMSVC_FRAME_BUFFER_SIZE);

  Session(const std::string& node, const std::string& params) {
    path = PathOf(node);
    EXPECT_EQ(Api().pfnCreate(path.c_str(), WTEXT("cam"), W(params).c_str()),
              static_cast<DWORD>(ERROR_SUCCESS));
    h = CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(h, INVALID_HANDLE_VALUE);
    hStream = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    EXPECT_EQ(Register(h, hStream, CAMSVC_EVENT_STREAM), 0u);
  }
  ~Session() {
    Register(h, hStream, CAMSVC_EVENT_STREAM, false);
    CloseHandle(hStream);
    CloseHandle(h);
    Api().pfnRemove(path.c_str());
  }
  // Waits for a frame, pulls and returns it; the frame number, -1 for none.
  int Next(int from) {
    for (int i = 0; i < 50; ++i) {
      if (WaitForSingleObject(hStream, 2000) != WAIT_OBJECT_0) return -1;
      if (Pull(h, &buffer) != 0) continue;
      int n = FrameNumber(buffer, from);
      Return(h, &buffer);
      return n;
    }
    return -1;
  }
};

TEST(V4l2Stream, EachBadAnswerOfTheDeviceDropsExactlyThatFrame) {
  FakeDevices d;
  // eagain and eintr lose no frame; the others lose theirs.
  d.AddNode("video0",
            "formats=YUYV 32x16 20\nfaults=3:error 5:eio 7:big 9:short 11:eagain 13:eintr\n");
  Session s(d.Dev() + "/video0", "");
  std::vector<int> got;
  int last = -1;
  while (last < 15) {
    int n = s.Next(last + 1);
    ASSERT_GE(n, 0) << "no frame after " << last;
    got.push_back(n);
    last = n;
  }
  std::vector<int> expected;
  for (int n = got.front(); n <= last; ++n)
    if (n != 3 && n != 5 && n != 7 && n != 9) expected.push_back(n);
  EXPECT_EQ(got, expected);
  EXPECT_EQ(Counters(s.path).dwFramesDropped, 4u);
}

TEST(V4l2Stream, ACorruptMjpgFrameIsDroppedAndTheNextOneServed) {
  FakeDevices d;
  d.AddNode("video0", "formats=MJPG 32x16 20\nfaults=2:corrupt\n");
  Session s(d.Dev() + "/video0", "");
  ASSERT_TRUE(WaitFor([&] { return Counters(s.path).dwFramesCaptured >= 4; }));
  MvV4l2Counters c = Counters(s.path);
  EXPECT_EQ(c.dwFramesDropped, 1u);
}

// On a camera input, and on a digital-video input that is not the first
// (as vivid's HDMI input): its events come for that input's id, and its format
// changes only once the new timings are set. The output follows the change.
TEST(V4l2Stream, ASourceChangeIsFollowedAndAnnouncedAndTheOutputFollows) {
  for (const char* input : {"", "input=3\ndv=1\n"}) {
    SCOPED_TRACE(input[0] ? "a DV input" : "a camera input");
    FakeDevices d;
    d.AddNode("video0",
              std::string("formats=YUYV 32x16 20,YUYV 64x32 20\nfaults=8:size=64x32\n") + input);
    std::string out = d.AddNode("video9", "caps=output\n");
    Session s(d.Dev() + "/video0", "size=32x16;output=v4l2:" + out);
    HANDLE hFormat = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    ASSERT_EQ(Register(s.h, hFormat, CAMSVC_EVENT_FORMAT_CHANGED), 0u);
    // Frames handed back until the change, then one more.
    auto handBack = [&] {
      if (WaitForSingleObject(s.hStream, 2000) != WAIT_OBJECT_0 || Pull(s.h, &s.buffer) != 0)
        return false;
      return Return(s.h, &s.buffer) == 0;
    };
    bool bChanged = false;
    for (int i = 0; i < 100 && !bChanged; ++i) {
      handBack();
      bChanged = WaitForSingleObject(hFormat, 0) == WAIT_OBJECT_0;
    }
    ASSERT_TRUE(bChanged);
    CamSvcVideoFormat f = QueryFormat(s.h);
    EXPECT_EQ(f.dwWidth, 64u);
    EXPECT_EQ(f.dwHeight, 32u);
    DWORD before = Counters(s.path).dwFramesCaptured;
    EXPECT_TRUE(WaitFor([&] { return Counters(s.path).dwFramesCaptured > before + 2; }));
    DWORD written = Counters(s.path).dwOutputWritten;
    ASSERT_TRUE(handBack());
    EXPECT_EQ(Counters(s.path).dwOutputWritten, written + 1);
    std::vector<uint8_t> formats = FakeDevices::Read(out + ".fmt");
    EXPECT_EQ(std::string(formats.begin(), formats.end()), "YUYV 32x16\nYUYV 64x32\n");
    Register(s.h, hFormat, CAMSVC_EVENT_FORMAT_CHANGED, false);
    CloseHandle(hFormat);
  }
}

TEST(V4l2Stream, UnpluggedMidStreamItFailsLetsGoOfEverythingAndResumesWhenBack) {
  FakeDevices d;
  Usb usb{0x046d, 0x0825, 0, "1-4"};
  d.AddNode("video0", "formats=YUYV 32x16 30\n", &usb);
  // An open first, so that the runtime's own threads for the process's life
  // (the hive's watch) are there before the count.
  EXPECT_EQ(CreateFileW(WTEXT("\\\\?\\v4l2#none#v4l2_0"), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                        0, nullptr),
            INVALID_HANDLE_VALUE);
  const size_t nThreads = ThreadCount();
  const DWORD nHandles = MvfxRtLiveHandles();
  {
    Session s(d.Dev() + "/video0", "");
    HANDLE hGone = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    HANDLE hBack = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    ASSERT_EQ(Register(s.h, hGone, CAMSVC_EVENT_DEVICE_INACTIVE), 0u);
    ASSERT_EQ(Register(s.h, hBack, CAMSVC_EVENT_DEVICE_ACTIVE), 0u);
    ASSERT_EQ(WaitForSingleObject(hBack, 0), WAIT_OBJECT_0);  // active at registration
    ASSERT_GE(s.Next(0), 0);

    d.Unplug("video0");
    ASSERT_EQ(WaitForSingleObject(hGone, 3000), WAIT_OBJECT_0);
    EXPECT_EQ(Pull(s.h, &s.buffer), static_cast<DWORD>(MVVCAM_STATUS_INACTIVE));
    CamSvcStatusRequest st{};
    st.Property = Header(KSPROPERTY_CAMSVC_DEVICE_STATUS, KSPROPERTY_TYPE_GET);
    ASSERT_TRUE(Send(s.h, &st));
    EXPECT_NE(st.dwStatus, 0u);
    EXPECT_TRUE(WaitFor([&] { return Counters(s.path).dwPollThreads == 0; }));
    EXPECT_TRUE(WaitFor([&] { return ThreadCount() == nThreads; }))
        << "the poll thread ended: " << ThreadCount() << " threads, " << nThreads << " before";

    d.Replug("video0");
    EXPECT_TRUE(WaitFor([&] {
      Send(s.h, &st);  // a request looks whether the camera is back
      return st.dwStatus == 0;
    }));
    EXPECT_EQ(WaitForSingleObject(hBack, 2000), WAIT_OBJECT_0);
    EXPECT_GE(s.Next(0), 0) << "frames again after plugging in";
    Register(s.h, hGone, CAMSVC_EVENT_DEVICE_INACTIVE, false);
    Register(s.h, hBack, CAMSVC_EVENT_DEVICE_ACTIVE, false);
    CloseHandle(hGone);
    CloseHandle(hBack);
  }
  EXPECT_TRUE(WaitFor([] { return MvfxRtLiveDevices() == 0; }));
  EXPECT_EQ(MvfxRtLiveHandles(), nHandles);
  EXPECT_TRUE(WaitFor([&] { return ThreadCount() == nThreads; }));
}

TEST(V4l2Output, ReturnedFramesReachTheOutputByteForByteInOrder) {
  FakeDevices d;
  d.AddNode("video0", "formats=YUYV 32x16 30\n");
  std::string out = d.AddNode("video9", "caps=output\n");
  Session s(d.Dev() + "/video0", "output=v4l2:" + out);
  std::vector<BYTE> expected;
  int last = -1;
  for (int i = 0; i < 6; ++i) {
    ASSERT_EQ(WaitForSingleObject(s.hStream, 2000), WAIT_OBJECT_0);
    if (Pull(s.h, &s.buffer) != 0) continue;
    last = FrameNumber(s.buffer, last + 1);
    // What the plug-ins made of it: here the frame with a mark of its order.
    s.buffer[0] = static_cast<BYTE>(i);
    expected.insert(expected.end(), s.buffer.begin(), s.buffer.begin() + kW * kH * 2);
    Return(s.h, &s.buffer);
  }
  EXPECT_EQ(FakeDevices::Read(out + ".out"), expected);
  std::vector<uint8_t> fmt = FakeDevices::Read(out + ".fmt");
  EXPECT_EQ(std::string(fmt.begin(), fmt.end()), "YUYV 32x16\n") << "the format, set once";
  EXPECT_EQ(Counters(s.path).dwOutputWritten, static_cast<DWORD>(expected.size() / (kW * kH * 2)));
}

TEST(V4l2Output, AStalledConsumerCostsOutputFramesNeverTheCapture) {
  FakeDevices d;
  d.AddNode("video0", "formats=YUYV 32x16 30\n");
  std::string out = d.AddNode("video9", "caps=output\n");
  FakeDevices::Write(out + ".stall", "");
  Session s(d.Dev() + "/video0", "output=v4l2:" + out);
  auto t0 = std::chrono::steady_clock::now();
  int n = 0;
  for (int i = 0; i < 15; ++i) n = s.Next(n) + 1;
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_LT(seconds, 2.0) << "15 frames at 30 per second with the output stalled";
  MvV4l2Counters c = Counters(s.path);
  EXPECT_EQ(c.dwOutputWritten, 0u);
  EXPECT_GE(c.dwOutputDropped, 15u);
  EXPECT_TRUE(FakeDevices::Read(out + ".out").empty());
}

TEST(V4l2Output, AMissingOrRefusedOutputLeavesTheCaptureGoing) {
  FakeDevices d;
  d.AddNode("video0", "formats=YUYV 32x16 30\n");
  std::string notOutput = d.AddNode("video3", "caps=capture\n");
  for (const std::string& output : {"v4l2:" + d.Dev() + "/video8", "v4l2:" + notOutput}) {
    Session s(d.Dev() + "/video0", "output=" + output);
    EXPECT_GE(s.Next(0), 0) << output;
    EXPECT_EQ(Counters(s.path).dwOutputWritten, 0u);
  }
}

TEST(V4l2Output, TheOutputNodeRemovedMidStreamIsDroppedAndTheCaptureGoesOn) {
  FakeDevices d;
  d.AddNode("video0", "formats=YUYV 32x16 30\n");
  std::string out = d.AddNode("video9", "caps=output\n");
  Session s(d.Dev() + "/video0", "output=v4l2:" + out);
  int n = s.Next(0);
  ASSERT_GE(n, 0);
  d.Unplug("video9");
  for (int i = 0; i < 3; ++i) {
    n = s.Next(n + 1);
    ASSERT_GE(n, 0);
  }
  MvV4l2Counters c = Counters(s.path);
  EXPECT_EQ(c.dwOutputWritten, 1u);
  EXPECT_EQ(c.dwOutputFailed, 1u) << "the output was dropped at its first failure";
}

}  // namespace
}  // namespace mvfx::v4l2test
