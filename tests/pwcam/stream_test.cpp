// The PipeWire camera driver on real producers in a private session: frames
// equal to GStreamer's own, the node found without set-up, the node removed
// and published again mid-stream, the daemon killed mid-stream and started
// again, and a negotiation that cannot end. Also run under ASan and helgrind.
#include <sys/socket.h>
#include <sys/un.h>

#include "pw_fixture.h"

namespace mvfx::pwtest {
namespace {

using mvfx::testing::PipeWireSession;

class PwStream : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Module::Get().api) << "MvPipeWireCam.dll does not load";
    ASSERT_TRUE(session_.Start()) << session_.Error();
  }
  PipeWireSession session_;
};

// The served frame of a picture: YUY2 and I420 as GStreamer lays them out
// (no padding at these sizes), MJPG decoded to I420 as GStreamer decodes it
// (give or take the decoders' rounding).
TEST_F(PwStream, FramesAreThoseGStreamerMakesInEachFormat) {
  const Picture pictures[] = {{"I420", 640, 480, "smpte75", true},
                              {"YUY2", 640, 480, "smpte75", false},
                              {"I420", 1280, 720, "smpte75", false}};
  for (const Picture& p : pictures) {
    SCOPED_TRACE(p.Caps() + (p.bJpeg ? " as MJPG" : ""));
    const std::string node = "cam-" + p.format + (p.bJpeg ? "-mjpg" : "");
    std::vector<uint8_t> reference = ReferenceFrame(p, session_.Dir());
    ASSERT_FALSE(reference.empty());
    Producer producer(node, p);
    ASSERT_TRUE(producer.Published());
    // pipewiresink behind an encoder (jpegenc) gives a consumer that links
    // right after the node appears no buffer, ever (seen here; a stream made
    // again does not recover it): the producer is given its start.
    if (p.bJpeg) std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    Session s(node);
    ASSERT_EQ(s.dwCreate, static_cast<DWORD>(ERROR_SUCCESS));
    CamSvcVideoFormat f = QueryFormat(s.h);
    EXPECT_EQ(f.dwWidth, p.width);
    EXPECT_EQ(f.dwHeight, p.height);
    EXPECT_EQ(f.dwMediaType,
              p.format == "YUY2" ? DWORD{PIN_MEDIA_TYPE_YUY2} : DWORD{PIN_MEDIA_TYPE_I420});
    ASSERT_EQ(f.dwImageSize, reference.size());
    for (int i = 0; i < 3; ++i) {
      ASSERT_EQ(s.Next(), 0) << Counters(s.path).dwFramesCaptured << " captured, "
                             << Counters(s.path).dwFramesDropped << " dropped";
      const int tolerance = p.bJpeg ? 4 : 0;
      size_t nDiff = 0, first = 0;
      for (size_t b = 0; b < reference.size(); ++b)
        if (std::abs(reference[b] - s.buffer[b]) > tolerance && nDiff++ == 0) first = b;
      EXPECT_EQ(nDiff, 0u) << "frame " << i << " differs from GStreamer's from byte " << first;
    }
    // 782: the node's properties.
    CamSvcDeviceInfo info{};
    info.Property = Header(KSPROPERTY_CAMSVC_DEVICE_INFO, KSPROPERTY_TYPE_GET);
    ASSERT_TRUE(Send(s.h, &info));
    EXPECT_EQ(info.dwStatus, 0u);
    EXPECT_EQ(N(info.szDeviceInfo), "Test-" + node + " (PipeWire node " + node + ")");
    MvPipeWireCounters c = Counters(s.path);
    EXPECT_GE(c.dwFramesCaptured, 3u);
    EXPECT_EQ(c.dwFramesDropped, 0u);
    EXPECT_EQ(c.dwPollThreads, 1u);
  }
}

// The runtime lists the node and finds it by its path without set-up; the
// path comes from the node's name, so a node published again keeps it.
TEST_F(PwStream, TheRuntimeListsAndFindsTheNodeWithoutSetUp) {
  auto listed = [](const WString& path) {
    for (DWORD i = 0;; ++i) {
      WCHAR szPath[256] = {}, szName[256] = {};
      if (!MvfxRtEnumDevices(i, szPath, 256, szName, 256)) return std::string();
      if (WString(szPath) == path) return N(szName);
    }
  };
  const WString path = PathOf("desk.cam-1");
  EXPECT_EQ(listed(path), "");
  {
    Producer producer("desk.cam-1", Picture{});
    ASSERT_TRUE(producer.Published());
    EXPECT_EQ(listed(path), "Test-desk.cam-1");
    // Opened through the runtime's lookup alone.
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
    CamSvcVideoFormat f = QueryFormat(h);
    EXPECT_EQ(f.dwWidth, 640u);
    EXPECT_EQ(f.dwStatus, 0u);
    CloseHandle(h);
  }
  EXPECT_TRUE(WaitFor([&] { return listed(path).empty(); })) << "gone with its producer";
  Producer again("desk.cam-1", Picture{});
  ASSERT_TRUE(again.Published());
  EXPECT_EQ(listed(path), "Test-desk.cam-1") << "the same path again";
  // A name with bytes outside the path's letters is escaped.
  EXPECT_EQ(N(PathOf("a b").c_str()).size(), std::string(MVPIPEWIRE_PATH_PREFIX).size() + 3);
}

// A node of PipeWire's V4L2 monitor is the V4L2 driver's camera: not listed
// here, but its path opens it and the V4L2 device names it.
TEST_F(PwStream, AV4l2MonitorsNodeIsNotListedButOpensByItsPath) {
  Producer producer("v4l2_input.test", Picture{}, ",device.api=v4l2,api.v4l2.path=/dev/video77");
  ASSERT_TRUE(producer.Published());
  for (DWORD i = 0;; ++i) {
    WCHAR szPath[256] = {}, szName[256] = {};
    if (Module::Get().ops->pfnEnumDevices(i, szPath, 256, szName, 256) != ERROR_SUCCESS) break;
    EXPECT_NE(N(szPath), N(PathOf("v4l2_input.test").c_str()));
  }
  WCHAR szPath[256] = {};
  ASSERT_EQ(Api().pfnPathOfNode(WTEXT("/dev/video77"), szPath, 256, nullptr, 0),
            static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(N(szPath), N(PathOf("v4l2_input.test").c_str()));
  Session s("v4l2_input.test");
  ASSERT_EQ(s.dwCreate, static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(s.Next(), 0);
}

// A descriptor of a connection made elsewhere (as the camera portal hands
// one over) serves the camera in place of the environment's daemon.
TEST_F(PwStream, APortalDescriptorServesInPlaceOfTheEnvironment) {
  Producer producer("portal", Picture{});
  ASSERT_TRUE(producer.Published());
  const std::string socketPath = getenv("PIPEWIRE_REMOTE");
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, socketPath.c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  setenv("PIPEWIRE_REMOTE", (session_.Dir() + "/no-daemon-here").c_str(), 1);
  {
    Session s("portal", "pipewire-fd=" + std::to_string(fd));
    EXPECT_EQ(s.dwCreate, static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(s.Next(), 0);
  }
  close(fd);
  setenv("PIPEWIRE_REMOTE", socketPath.c_str(), 1);
  WCHAR szWhy[256] = {};
  // Only an open socket: no other descriptor of the host gets the protocol.
  for (const std::string& text : {std::string("pipewire-fd=999"), std::string("pipewire-fd=0"),
                                  std::string("pipewire-fd=x")}) {
    EXPECT_EQ(Api().pfnDescribeParameters(W(text).c_str(), szWhy, 256),
              static_cast<DWORD>(ERROR_INVALID_PARAMETER))
        << text;
    EXPECT_NE(N(szWhy).find("pipewire-fd must name an open socket"), std::string::npos) << N(szWhy);
  }
}

TEST_F(PwStream, ARemovedNodeMakesTheCameraInactiveAndItsReturnActiveAgain) {
  Session* s = nullptr;
  {
    Producer producer("gone", Picture{});
    ASSERT_TRUE(producer.Published());
    s = new Session("gone");
    ASSERT_EQ(s->dwCreate, static_cast<DWORD>(ERROR_SUCCESS));
    ASSERT_EQ(s->Next(), 0);
  }
  std::unique_ptr<Session> owner(s);
  ASSERT_EQ(WaitForSingleObject(s->hInactive, 5000), WAIT_OBJECT_0) << "259 when the node goes";
  EXPECT_EQ(Pull(s->h, &s->buffer), DWORD{MVVCAM_STATUS_INACTIVE});
  EXPECT_EQ(Counters(s->path).bActive, 0u);
  Producer back("gone", Picture{});
  ASSERT_EQ(WaitForSingleObject(s->hActive, 10000), WAIT_OBJECT_0) << "258 when it is back";
  EXPECT_EQ(s->Next(), 0) << "frames again";
  EXPECT_EQ(Counters(s->path).adwSet[CAMSVC_EVENT_DEVICE_INACTIVE - 256], 1u);
}

TEST_F(PwStream, AKilledDaemonEndsNothingAndANewOneBringsTheCameraBack) {
  // Cameras that the runtime opened in earlier tests keep their threads.
  const size_t loopsBefore = LoopThreads();
  auto producer = std::make_unique<Producer>("survivor", Picture{});
  ASSERT_TRUE(producer->Published());
  auto s = std::make_unique<Session>("survivor");
  ASSERT_EQ(s->dwCreate, static_cast<DWORD>(ERROR_SUCCESS));
  ASSERT_EQ(s->Next(), 0);
  EXPECT_EQ(LoopThreads(), loopsBefore + 1);
  ASSERT_TRUE(session_.KillDaemon());
  ASSERT_EQ(WaitForSingleObject(s->hInactive, 5000), WAIT_OBJECT_0) << "259 when the daemon goes";
  EXPECT_EQ(Pull(s->h, &s->buffer), DWORD{MVVCAM_STATUS_INACTIVE});
  producer.reset();  // its daemon is gone: it is started again below

  ASSERT_TRUE(session_.RestartDaemon()) << session_.Log("pipewire.log");
  producer = std::make_unique<Producer>("survivor", Picture{});
  ASSERT_EQ(WaitForSingleObject(s->hActive, 15000), WAIT_OBJECT_0) << "reconnected, 258";
  EXPECT_EQ(s->Next(), 0) << "frames from the new daemon";

  ASSERT_TRUE(session_.KillDaemon());
  ASSERT_EQ(WaitForSingleObject(s->hInactive, 5000), WAIT_OBJECT_0);
  // The host's close returns in bounded time, and takes the loop thread.
  auto t0 = std::chrono::steady_clock::now();
  s.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
  EXPECT_TRUE(WaitFor([&] { return LoopThreads() == loopsBefore; }))
      << LoopThreads() << " loop threads, " << loopsBefore << " before";
}

// The driver asks for I420 of a node that makes YUY2 only: PipeWire leaves
// such a link waiting for ever; the camera says so after 5 s, with what each
// side offered.
TEST_F(PwStream, ANegotiationThatCannotEndIsReportedWithBothSidesFormats) {
  Producer producer("yuy2only", Picture{});
  ASSERT_TRUE(producer.Published());
  auto t0 = std::chrono::steady_clock::now();
  Session s("yuy2only", "format=I420");
  auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_EQ(s.dwCreate, static_cast<DWORD>(ERROR_TIMEOUT));
  EXPECT_GE(took, std::chrono::milliseconds(4900));
  EXPECT_LT(took, std::chrono::milliseconds(8000));
  WCHAR szWhy[512] = {};
  ASSERT_EQ(Api().pfnLastError(s.path.c_str(), szWhy, 512), static_cast<DWORD>(ERROR_SUCCESS));
  std::string why = N(szWhy);
  EXPECT_NE(why.find("the driver offered I420"), std::string::npos) << why;
  EXPECT_NE(why.find("the node offers YUY2 640x480"), std::string::npos) << why;
  // And no camera was left behind.
  MvPipeWireCounters c{};
  c.dwSize = sizeof c;
  EXPECT_EQ(Api().pfnGetCounters(s.path.c_str(), &c), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST_F(PwStream, ACameraOfNoNodeOrNoDaemonIsNotFound) {
  Session none("no-such-node");
  EXPECT_EQ(none.dwCreate, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  ASSERT_TRUE(session_.KillDaemon());
  Session noDaemon("no-such-node");
  EXPECT_EQ(noDaemon.dwCreate, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  WCHAR szName[64] = {};
  EXPECT_EQ(Module::Get().ops->pfnFindDevice(PathOf("x").c_str(), szName, 64),
            static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

}  // namespace
}  // namespace mvfx::pwtest
