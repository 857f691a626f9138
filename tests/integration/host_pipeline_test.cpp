// A host written from the request tables alone (mvfx/host.h), on a camera of
// the machine hive set up with `mvfx cameras add` from a Y4M file and with
// its own plug-in, installed with `mvfx plugins add`, that changes every byte
// of the BGR24 frames it gets. It attaches, enables the plug-in, streams and
// closes; then the camera's record must hold, frame by frame, exactly the
// source frames converted to BGR24, changed and converted back, in order.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "fixtures/registry_sandbox.h"
#include "mvfx/eiximgfunc.h"
#include "mvfx/host.h"
#include "mvfx/plugin.h"
#include "pipeline/probe_plugin.h"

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

struct HostCase {
  const char* pszChroma;
  int w, h;
  DWORD dwMediaType;  // as the camera serves it
};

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

  RegistrySandbox sandbox_;
  HMODULE hMgr_ = nullptr, hProbe_ = nullptr;
  PFN_MvFxPlugInMgrEntryPoint pfnEntry_ = nullptr;
  void* pContext_ = nullptr;
};

TEST_P(HostPipelineTest, EveryRecordedFrameIsASourceFrameChangedByThePlugIn) {
  const HostCase& c = GetParam();
  const bool b422 = Is422(c.pszChroma);
  const size_t cbPicture = PictureBytes(c.w, c.h, b422);

  // The source: distinct pictures, so each recorded frame names its source.
  std::mt19937 random(0x5eed + c.w);
  std::vector<Picture> source(kSourceFrames);
  for (Picture& p : source) {
    p.bytes.resize(cbPicture);
    for (BYTE& b : p.bytes) b = static_cast<BYTE>(random());
  }
  const std::string file = sandbox_.dir() + "/source.y4m";
  const std::string record = sandbox_.dir() + "/record.y4m";
  WriteY4m(file, c.w, c.h, c.pszChroma, source);

  ASSERT_EQ(RunMvfx(sandbox_, std::string("cameras add --name 'Host test camera' --path '") +
                                  CameraPath(c.pszChroma) + "' --source '" + file +
                                  "' --fps 0 --record '" + record + "'"),
            0);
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
  const std::string path = CameraPath(c.pszChroma);
  std::copy(path.begin(), path.end(), attach.szDevicePath);
  ASSERT_EQ(Call(PIN_MGR_ATTACH_DEVICE, &attach), 0u);

  PinMgrValueRequest enable{};
  enable.dwSize = PIN_MGR_VALUE_REQUEST_SIZE(1);
  enable.nEntries = 1;
  enable.aEntries[0].dwPlugInId = kPlugInId;
  enable.aEntries[0].dwValue = 1;
  ASSERT_EQ(Call(PIN_MGR_SET_PLUGIN_STATE, &enable), 0u);

  PinMgrVideoFormatRequest format{};
  format.dwSize = sizeof format;
  ASSERT_EQ(Call(PIN_MGR_GET_VIDEO_FORMAT, &format), 0u);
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
  std::vector<Picture> expected;
  for (const Picture& p : source) expected.push_back(Expected(p, c.w, c.h, b422));
  int previous = -1;
  for (size_t k = 0; k < recorded.size(); ++k) {
    int found = -1;
    for (int j = 0; j < kSourceFrames && found < 0; ++j)
      if (recorded[k].bytes == expected[j].bytes) found = j;
    ASSERT_GE(found, 0) << "recorded frame " << k << " is no processed source frame";
    if (previous >= 0) {
      int step = (found - previous + kSourceFrames) % kSourceFrames;
      EXPECT_GE(step, 1) << "recorded frame " << k << " repeats its source";
    }
    previous = found;
  }
}

INSTANTIATE_TEST_SUITE_P(Cameras, HostPipelineTest,
                         ::testing::Values(HostCase{"C422", 640, 480, PIN_MEDIA_TYPE_YUY2},
                                           HostCase{"C420", 320, 240, PIN_MEDIA_TYPE_I420}),
                         [](const ::testing::TestParamInfo<HostCase>& info) {
                           return std::string(info.param.pszChroma);
                         });

}  // namespace
