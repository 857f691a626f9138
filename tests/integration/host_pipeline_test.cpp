// A host written from the request tables alone (mvfx/host.h), on a camera of
// the machine hive set up with `mvfx cameras add` and with its own plug-in,
// installed with `mvfx plugins add`, that changes every byte of the BGR24
// frames it gets. It attaches, enables the plug-in, streams and closes; then
// the camera's record must hold, frame by frame, exactly the source frames
// converted to BGR24, changed and converted back, in order, none repeated.
// The same body runs on the virtual camera (a Y4M file as its source) and,
// on Linux, on a V4L2 camera of the fake device (tests/fixtures/fake_v4l2,
// preloaded by the test's main), whose frames are those of fake_frames.h,
// and on a PipeWire camera in a private session, whose producer
// (gst-launch-1.0) loops over a raw file of distinct frames.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "fixtures/registry_sandbox.h"
#include "mvfx/eiximgfunc.h"
#include "mvfx/host.h"
#include "mvfx/plugin.h"
#include "pipeline/probe_plugin.h"

#ifdef MVFX_FAKE_V4L2_LIBRARY
#include <memory>

#include "v4l2_fixture.h"
#endif
#ifdef MVFX_PIPEWIRE_SESSION_SCRIPT_DEFAULT
#include "pw_fixture.h"
#endif

namespace {

using mvfx::testing::RegistrySandbox;

// One camera path per case: the runtime keeps a device for the process.
std::string CameraPath(const char* pszChroma) {
  return std::string("\\\\?\\usb#vid_0000&pid_0009#hosttest#") + pszChroma;
}
constexpr DWORD kPlugInId = 4100;
constexpr int kSourceFrames = 16;

template <typename T>
T Proc(HMODULE h, const char* pszName) {
  return reinterpret_cast<T>(reinterpret_cast<uintptr_t>(GetProcAddress(h, pszName)));
}

int RunMvfx(const RegistrySandbox& sandbox, const std::string& args) {
  std::string cmd =
      "MVFX_REGISTRY_DIR='" + sandbox.dir() + "' '" MVFX_TEST_TOOL "' " + args + " >/dev/null 2>&1";
  int status = std::system(cmd.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A planar Y4M picture: Y, then U, then V.
struct Picture {
  std::vector<BYTE> bytes;
};

bool Is422(const std::string& chroma) { return chroma == "C422"; }

size_t PictureBytes(int w, int h, bool b422) {
  return static_cast<size_t>(w) * h + 2 * static_cast<size_t>(w / 2) * (b422 ? h : h / 2);
}

void WriteY4m(const std::string& file, int w, int h, const std::string& chroma,
              const std::vector<Picture>& pictures) {
  std::ofstream out(file, std::ios::binary);
  out << "YUV4MPEG2 W" << w << " H" << h << " F30:1 Ip A1:1 " << chroma << "\n";
  for (const Picture& p : pictures) {
    out << "FRAME\n";
    out.write(reinterpret_cast<const char*>(p.bytes.data()), p.bytes.size());
  }
}

std::vector<Picture> ReadY4m(const std::string& file, size_t cbPicture) {
  std::ifstream in(file, std::ios::binary);
  std::string line;
  std::getline(in, line);  // header
  std::vector<Picture> v;
  while (std::getline(in, line)) {
    if (line.rfind("FRAME", 0) != 0) break;
    Picture p;
    p.bytes.resize(cbPicture);
    if (!in.read(reinterpret_cast<char*>(p.bytes.data()), cbPicture)) break;
    v.push_back(std::move(p));
  }
  return v;
}

// What the camera must get back for a source picture: into BGR24, every byte
// changed as the plug-in does, and back into the camera's format.
Picture Expected(const Picture& src, int w, int h, bool b422) {
  std::vector<BYTE> camera(b422 ? static_cast<size_t>(w) * h * 2 : src.bytes.size());
  const BYTE* pY = src.bytes.data();
  const BYTE* pU = pY + static_cast<size_t>(w) * h;
  const BYTE* pV = pU + static_cast<size_t>(w / 2) * (b422 ? h : h / 2);
  if (b422) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w / 2; ++x) {
        BYTE* d = &camera[(static_cast<size_t>(y) * w + 2 * x) * 2];
        d[0] = pY[y * w + 2 * x];
        d[1] = pU[y * (w / 2) + x];
        d[2] = pY[y * w + 2 * x + 1];
        d[3] = pV[y * (w / 2) + x];
      }
  } else {
    camera = src.bytes;
  }
  std::vector<BYTE> bgr(static_cast<size_t>(w) * h * 3);
  if (b422)
    EXPECT_EQ(eixyuy2tobgr24(bgr.data(), 3 * w, camera.data(), w, h), 0);
  else
    EXPECT_EQ(eixi420tobgr24(bgr.data(), 3 * w, camera.data(), w, h), 0);
  for (BYTE& b : bgr) b = static_cast<BYTE>(255 - b);
  if (b422)
    EXPECT_EQ(eixbgr24toyuy2(camera.data(), 2 * w, bgr.data(), w, h, 3 * w), 0);
  else
    EXPECT_EQ(eixbgr24toi420(camera.data(), bgr.data(), w, h, 3 * w), 0);
  if (!b422) return Picture{camera};
  Picture out;
  out.bytes.resize(src.bytes.size());
  BYTE* qY = out.bytes.data();
  BYTE* qU = qY + static_cast<size_t>(w) * h;
  BYTE* qV = qU + static_cast<size_t>(w / 2) * h;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w / 2; ++x) {
      const BYTE* s = &camera[(static_cast<size_t>(y) * w + 2 * x) * 2];
      qY[y * w + 2 * x] = s[0];
      qU[y * (w / 2) + x] = s[1];
      qY[y * w + 2 * x + 1] = s[2];
      qV[y * (w / 2) + x] = s[3];
    }
  return out;
}

enum class CameraKind { kVirtual, kV4l2, kPipeWire };

struct HostCase {
  CameraKind kind;
  const char* pszChroma;  // the record's chroma (C422: YUY2, C420: I420)
  int w, h;
  DWORD dwMediaType;  // as the camera serves it
};

// The camera a case runs on: its path and its source frames, frame j made
// on demand (the fake device's run is long; only the frames found are made).
struct Camera {
  std::string path;
  int nSources = 0;
  std::function<Picture(int)> source;
};

#ifdef MVFX_FAKE_V4L2_LIBRARY
// Frame n of the fake device as a planar picture of the record's chroma.
Picture FakeFrame(int n, int w, int h, bool b422) {
  if (!b422) return Picture{fakev4l2::I420(n, w, h)};
  std::vector<uint8_t> packed = fakev4l2::Yuyv(n, w, h);
  Picture p;
  p.bytes.resize(PictureBytes(w, h, true));
  BYTE* pY = p.bytes.data();
  BYTE* pU = pY + static_cast<size_t>(w) * h;
  BYTE* pV = pU + static_cast<size_t>(w / 2) * h;
  for (size_t i = 0; i < static_cast<size_t>(w) * h / 2; ++i) {
    pY[2 * i] = packed[4 * i];
    pU[i] = packed[4 * i + 1];
    pY[2 * i + 1] = packed[4 * i + 2];
    pV[i] = packed[4 * i + 3];
  }
  return p;
}
#endif

class HostPipelineTest : public ::testing::TestWithParam<HostCase> {
 protected:
  void SetUp() override {
    hMgr_ = LoadLibraryW(u"MvFxPlugInMgr.dll");
    ASSERT_NE(hMgr_, nullptr);
    pfnEntry_ = Proc<PFN_MvFxPlugInMgrEntryPoint>(hMgr_, "MvFxPlugInMgrEntryPoint");
    ASSERT_NE(pfnEntry_, nullptr);
    hProbe_ = LoadLibraryW(PROBE_MODULE_NAME);
    ASSERT_NE(hProbe_, nullptr);
    Proc<PFN_ProbeReset>(hProbe_, "ProbeReset")();
  }
  void TearDown() override {
    if (hProbe_) FreeLibrary(hProbe_);
    // The manager library stays loaded, as a host keeps it: its process-wide
    // tables live to the end of the process.
  }

  DWORD Call(DWORD dwRequest, void* pRecord) { return pfnEntry_(pContext_, dwRequest, pRecord); }

  std::vector<ProbeEvent> ProbeLog() {
    auto pfnCount = Proc<PFN_ProbeEventCount>(hProbe_, "ProbeEventCount");
    auto pfnGet = Proc<PFN_ProbeGetEvent>(hProbe_, "ProbeGetEvent");
    std::vector<ProbeEvent> v(pfnCount());
    for (DWORD i = 0; i < v.size(); ++i) pfnGet(i, &v[i]);
    return v;
  }

  // Sets up the case's camera in the sandbox's hive, recording into record.
  Camera AddCamera(const HostCase& c, const std::string& record) {
    const bool b422 = Is422(c.pszChroma);
    Camera camera;
#ifdef MVFX_FAKE_V4L2_LIBRARY
    if (c.kind == CameraKind::kV4l2) {
      // Luma repeats after 220 frames: every frame before is distinct.
      camera.nSources = 220;
      camera.source = [&c, b422](int n) { return FakeFrame(n, c.w, c.h, b422); };
      devices_ = std::make_unique<mvfx::v4l2test::FakeDevices>();
      mvfx::v4l2test::Usb usb{0x0000, 0x0009, 0, "1-4"};
      const std::string node =
          devices_->AddNode("video0",
                            std::string("card=Host test\nformats=") + (b422 ? "YUYV " : "YU12 ") +
                                std::to_string(c.w) + "x" + std::to_string(c.h) + " 30\n",
                            &usb);
      camera.path = mvfx::v4l2test::N(mvfx::v4l2test::PathOf(node).c_str());
      EXPECT_FALSE(camera.path.empty());
      EXPECT_EQ(RunMvfx(sandbox_, "cameras add --driver v4l2 --device '" + node +
                                      "' --name 'Host test camera' --record '" + record + "'"),
                0);
      return camera;
    }
#endif
#ifdef MVFX_PIPEWIRE_SESSION_SCRIPT_DEFAULT
    if (c.kind == CameraKind::kPipeWire) return AddPipeWireCamera(c, record);
#endif
    // The source: distinct pictures, so each recorded frame names its source.
    const size_t cbPicture = PictureBytes(c.w, c.h, b422);
    std::mt19937 random(0x5eed + c.w);
    auto pictures = std::make_shared<std::vector<Picture>>(kSourceFrames);
    for (Picture& p : *pictures) {
      p.bytes.resize(cbPicture);
      for (BYTE& b : p.bytes) b = static_cast<BYTE>(random());
    }
    const std::string file = sandbox_.dir() + "/source.y4m";
    WriteY4m(file, c.w, c.h, c.pszChroma, *pictures);
    camera.nSources = kSourceFrames;
    camera.source = [pictures](int j) { return (*pictures)[j]; };
    camera.path = CameraPath(c.pszChroma);
    EXPECT_EQ(RunMvfx(sandbox_, std::string("cameras add --name 'Host test camera' --path '") +
                                    camera.path + "' --source '" + file + "' --fps 0 --record '" +
                                    record + "'"),
              0);
    return camera;
  }

#ifdef MVFX_FAKE_V4L2_LIBRARY
  std::unique_ptr<mvfx::v4l2test::FakeDevices> devices_;
#endif
#ifdef MVFX_PIPEWIRE_SESSION_SCRIPT_DEFAULT
  // A camera node of a private session: distinct random pictures, packed as
  // the camera streams them, looped by the producer at 30 frames a second;
  // the hive entry of the driver records.
  Camera AddPipeWireCamera(const HostCase& c, const std::string& record) {
    const bool b422 = Is422(c.pszChroma);
    session_ = std::make_unique<mvfx::testing::PipeWireSession>();
    EXPECT_TRUE(session_->Start()) << session_->Error();
    std::mt19937 random(0x9e37 + c.w);
    auto pictures = std::make_shared<std::vector<Picture>>(kSourceFrames);
    const std::string raw = sandbox_.dir() + "/source.raw";
    std::ofstream out(raw, std::ios::binary);
    for (Picture& p : *pictures) {
      p.bytes.resize(PictureBytes(c.w, c.h, b422));
      for (BYTE& b : p.bytes) b = static_cast<BYTE>(random());
      std::vector<BYTE> packed = p.bytes;
      if (b422) {
        const size_t n = static_cast<size_t>(c.w) * c.h;
        for (size_t i = 0; i < n / 2; ++i) {
          packed[4 * i] = p.bytes[2 * i];
          packed[4 * i + 1] = p.bytes[n + i];
          packed[4 * i + 2] = p.bytes[2 * i + 1];
          packed[4 * i + 3] = p.bytes[n + n / 2 + i];
        }
      }
      out.write(reinterpret_cast<const char*>(packed.data()), packed.size());
    }
    out.close();
    producer_ = std::make_unique<mvfx::pwtest::Producer>(
        "host-test", std::vector<std::string>{"multifilesrc", "location=" + raw, "loop=true", "!",
                                              "rawvideoparse", "width=" + std::to_string(c.w),
                                              "height=" + std::to_string(c.h),
                                              std::string("format=") + (b422 ? "yuy2" : "i420"),
                                              "framerate=30/1", "!", "clocksync"});
    EXPECT_TRUE(producer_->Published());
    Camera camera;
    camera.nSources = kSourceFrames;
    camera.source = [pictures](int j) { return (*pictures)[j]; };
    camera.path = mvfx::pwtest::N(mvfx::pwtest::PathOf("host-test").c_str());
    HKEY hKey = RegistrySandbox::CreateKey(
        HKEY_LOCAL_MACHINE, u"SOFTWARE\\Morvanta Tech\\Devices\\##?#pipewire#host-test");
    RegistrySandbox::SetString(hKey, u"FriendlyName", u"Host test camera");
    RegistrySandbox::SetString(hKey, u"DevicePath", mvfx::pwtest::PathOf("host-test"));
    RegistrySandbox::SetString(hKey, u"Driver", u"MvPipeWireCam.dll");
    RegistrySandbox::SetString(hKey, u"Parameters", mvfx::pwtest::W("record=" + record));
    RegCloseKey(hKey);
    return camera;
  }
  std::unique_ptr<mvfx::testing::PipeWireSession> session_;
  std::unique_ptr<mvfx::pwtest::Producer> producer_;
#endif
  RegistrySandbox sandbox_;
  HMODULE hMgr_ = nullptr, hProbe_ = nullptr;
  PFN_MvFxPlugInMgrEntryPoint pfnEntry_ = nullptr;
  void* pContext_ = nullptr;
};

TEST_P(HostPipelineTest, EveryRecordedFrameIsASourceFrameChangedByThePlugIn) {
  const HostCase& c = GetParam();
  const bool b422 = Is422(c.pszChroma);
  const size_t cbPicture = PictureBytes(c.w, c.h, b422);

  const std::string record = sandbox_.dir() + "/record.y4m";
  const Camera camera = AddCamera(c, record);
  ASSERT_FALSE(HasFailure());
  ASSERT_EQ(RunMvfx(sandbox_, "plugins add --product HostTest --id " + std::to_string(kPlugInId) +
                                  " --lib " PROBE_MODULE_NAME_NARROW " --category 7"),
            0);
  MvfxRtRegistryReset();

  // Open, initialise with the plug-in's own text, attach (0), enable (266).
  PinMgrOpenRequest open{};
  open.dwSize = sizeof open;
  std::memcpy(open.szProduct, u"HostTest", sizeof u"HostTest");
  ASSERT_EQ(pfnEntry_(nullptr, PIN_MGR_OPEN, &open), 0u);
  pContext_ = open.pContext;

  PinMgrListRequest init{};
  init.dwSize = PIN_MGR_LIST_REQUEST_SIZE(1);
  init.nEntries = 1;
  init.aEntries[0].dwPlugInId = kPlugInId;
  std::memcpy(init.aEntries[0].szText, u"invert", sizeof u"invert");
  ASSERT_EQ(Call(PIN_MGR_INIT_PLUGINS, &init), 0u);

  PinMgrAttachRequest attach{};
  attach.dwSize = sizeof attach;
  std::memcpy(attach.szName, u"Host test camera", sizeof u"Host test camera");
  std::copy(camera.path.begin(), camera.path.end(), attach.szDevicePath);
  ASSERT_EQ(Call(PIN_MGR_ATTACH_DEVICE, &attach), 0u);

  PinMgrValueRequest enable{};
  enable.dwSize = PIN_MGR_VALUE_REQUEST_SIZE(1);
  enable.nEntries = 1;
  enable.aEntries[0].dwPlugInId = kPlugInId;
  enable.aEntries[0].dwValue = 1;
  ASSERT_EQ(Call(PIN_MGR_SET_PLUGIN_STATE, &enable), 0u);

  PinMgrVideoFormatRequest format{};
  format.dwSize = sizeof format;
  // The frame thread reads the format shortly after the attach: all zero before.
  for (int tries = 0; tries < 1000; ++tries) {
    ASSERT_EQ(Call(PIN_MGR_GET_VIDEO_FORMAT, &format), 0u);
    if (format.dwWidth != 0) break;
    Sleep(10);
  }
  EXPECT_EQ(format.dwMediaType, c.dwMediaType);

  // Stream: the plug-in sets its stream-on event when told so.
  PinMgrTextRequest text{};
  text.dwSize = sizeof text;
  std::memcpy(text.szText, u"stream on", sizeof u"stream on");
  ASSERT_EQ(Call(PIN_MGR_SET_PLUGIN_TEXT, &text), 0u);
  auto frames = [&] {
    DWORD n = 0;
    for (const ProbeEvent& e : ProbeLog()) n += e.dwMessage == PIN_PROCESS_FRAME;
    return n;
  };
  // A generous bound: a loaded machine may take seconds for six frames.
  for (const DWORD dwStart = GetTickCount(); GetTickCount() - dwStart < 60000 && frames() < 6;)
    Sleep(5);
  // The close ends the frame thread before the plug-in stops streaming, so
  // every frame that went back to the camera went through the plug-in.
  ASSERT_EQ(Call(PIN_MGR_CLOSE, nullptr), 0u);
  pContext_ = nullptr;
  ASSERT_GE(frames(), 6u);

  // Before the first frame: 640 (or the camera's width) x height, 3 bytes a
  // pixel, media type 1, the camera's frame interval.
  PinVideoFormatRecord last{};
  bool bFrame = false;
  for (const ProbeEvent& e : ProbeLog()) {
    if (e.dwMessage == PIN_VIDEO_FORMAT) last = e.Format;
    if (e.dwMessage != PIN_PROCESS_FRAME) continue;
    if (!bFrame) {
      EXPECT_EQ(last.dwWidth, static_cast<DWORD>(c.w));
      EXPECT_EQ(last.dwHeight, static_cast<DWORD>(c.h));
      EXPECT_EQ(last.dwImageSize, static_cast<DWORD>(3 * c.w * c.h));
      EXPECT_EQ(last.dwMediaType, static_cast<DWORD>(PIN_MEDIA_TYPE_RGB24));
      EXPECT_EQ(last.qwFrameInterval, format.qwFrameInterval);
    }
    bFrame = true;
  }

  // Every recorded frame: a source frame, changed, in the source's order.
  std::vector<Picture> recorded = ReadY4m(record, cbPicture);
  ASSERT_GE(recorded.size(), 6u);
  const int nSources = camera.nSources;
  std::vector<Picture> expected(nSources);
  auto processed = [&](int j) -> const Picture& {
    if (expected[j].bytes.empty()) expected[j] = Expected(camera.source(j), c.w, c.h, b422);
    return expected[j];
  };
  int previous = -1;
  for (size_t k = 0; k < recorded.size(); ++k) {
    // Searched from the frame after the previous one on, round the source.
    int found = -1;
    for (int i = 1; i <= nSources && found < 0; ++i) {
      const int j = (previous + i) % nSources;
      if (recorded[k].bytes == processed(j).bytes) found = j;
    }
    ASSERT_GE(found, 0) << "recorded frame " << k << " is no processed source frame";
    if (previous >= 0 && nSources > 1) {
      int step = (found - previous + nSources) % nSources;
      EXPECT_GE(step, 1) << "recorded frame " << k << " repeats its source";
    }
    previous = found;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cameras, HostPipelineTest,
    ::testing::Values(HostCase{CameraKind::kVirtual, "C422", 640, 480, PIN_MEDIA_TYPE_YUY2},
                      HostCase{CameraKind::kVirtual, "C420", 320, 240, PIN_MEDIA_TYPE_I420}
#ifdef MVFX_FAKE_V4L2_LIBRARY
                      ,
                      HostCase{CameraKind::kV4l2, "C422", 640, 480, PIN_MEDIA_TYPE_YUY2},
                      HostCase{CameraKind::kV4l2, "C420", 320, 240, PIN_MEDIA_TYPE_I420}
#endif
#ifdef MVFX_PIPEWIRE_SESSION_SCRIPT_DEFAULT
                      ,
                      HostCase{CameraKind::kPipeWire, "C422", 640, 480, PIN_MEDIA_TYPE_YUY2},
                      HostCase{CameraKind::kPipeWire, "C420", 320, 240, PIN_MEDIA_TYPE_I420}
#endif
                      ),
    [](const ::testing::TestParamInfo<HostCase>& info) {
      return std::string(info.param.kind == CameraKind::kV4l2       ? "V4l2"
                         : info.param.kind == CameraKind::kPipeWire ? "PipeWire"
                                                                    : "Virtual") +
             info.param.pszChroma;
    });

}  // namespace
