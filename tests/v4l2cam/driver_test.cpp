// The V4L2 camera driver on the fake device: how cameras are found and
// named, the format it chooses and serves, device information, and the
// shared registry confinement and focus mapping.
#include <turbojpeg.h>

#include <cctype>

#include "v4l2_fixture.h"

namespace mvfx::v4l2test {
namespace {

// --------------------------------------------------------------- finding

TEST(V4l2Find, CaptureNodesAreFoundAndNamedWithoutTheirNodeNumber) {
  FakeDevices d;
  // The third field is the USB interface number and the fourth the port: they come back in the
  // path as mi_00 and 1-2.3, beside the vendor and product ids.
  Usb cam{0x046d, 0x085c, 0, "1-2.3"};
  d.AddNode("video0", "card=USB Cam\nbus=usb-0000:00:14.0-2.3\n", &cam, 0);
  d.AddNode("video1", "caps=other\n", &cam, 1);  // its metadata node: no camera
  // Without a USB parent the path is built from the bus text, with its colon turned into a dash:
  // platform:vivid-000 gives platform-vivid-000.
  d.AddNode("video4", "card=Virtual Test\nbus=platform:vivid-000\n", nullptr, 0);
  d.AddNode("video9", "caps=output\n");  // an output node: no camera
  Usb busy{0x1234, 0xabcd, 2, "3-1"};
  d.AddNode("video12", "busy=1\n", &busy, 0);  // held elsewhere: named from sysfs

  std::vector<std::pair<std::string, std::string>> found;
  // The index runs from 0 until the driver answers anything but ERROR_SUCCESS. An error half-way
  // would also end the loop, and the comparison below would then show the missing entries.
  for (DWORD i = 0;; ++i) {
    WCHAR szPath[256], szName[256];
    if (Module::Get().ops->pfnEnumDevices(i, szPath, 256, szName, 256) != ERROR_SUCCESS) break;
    found.emplace_back(N(szPath), N(szName));
  }
  // The order counts as well as the content: nodes come by number, so video12 follows video4,
  // where a sort of the names as text would put it before.
  std::vector<std::pair<std::string, std::string>> expected = {
      {"\\\\?\\usb#vid_046d&pid_085c&mi_00#1-2.3#v4l2_0", "USB Cam"},
      {"\\\\?\\v4l2#platform-vivid-000#v4l2_0", "Virtual Test"},
      {"\\\\?\\usb#vid_1234&pid_abcd&mi_02#3-1#v4l2_0", "fake video12"},
  };
  EXPECT_EQ(found, expected);

  // The same camera on another node number keeps its path.
  d.Unplug("video0");
  // The bus line is left out this time too, so the equal path below can only rest on the USB
  // identity, not on the node number or the bus text.
  d.AddNode("video7", "card=USB Cam\n", &cam, 0);
  EXPECT_EQ(N(PathOf(d.Dev() + "/video7").c_str()), expected[0].first);

  // The runtime lists them after the hive's entries and opens them by path.
  bool bListed = false;
  // Only presence is checked here, not position.
  for (DWORD i = 0;; ++i) {
    WCHAR szPath[256], szName[256];
    if (!MvfxRtEnumDevices(i, szPath, 256, szName, 256)) break;
    bListed = bListed || N(szPath) == expected[1].first;
  }
  EXPECT_TRUE(bListed);
  // No pfnCreate came before: a path from the enumeration is enough to open the camera, and the
  // status of 0 below shows that the device behind it answers.
  HANDLE h = CreateFileW(W(expected[1].first).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0,
                         nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CamSvcStatusRequest s{};
  s.Property = Header(KSPROPERTY_CAMSVC_DEVICE_STATUS, KSPROPERTY_TYPE_GET);
  ASSERT_TRUE(Send(h, &s));
  EXPECT_EQ(s.dwStatus, 0u);
  CloseHandle(h);
  // A path of the right shape whose bus part belongs to no node has to fail at the open.
  EXPECT_EQ(CreateFileW(WTEXT("\\\\?\\v4l2#platform-none#v4l2_0"), GENERIC_READ, 0, nullptr,
                        OPEN_EXISTING, 0, nullptr),
            INVALID_HANDLE_VALUE);
}

TEST(V4l2Find, ADeviceBusyAtOpenIsRefusedWithItsReason) {
  FakeDevices d;
  Usb busy{0x1234, 0xabcd, 0, "3-1"};
  d.AddNode("video0", "busy=1\n", &busy);
  WString path = PathOf(d.Dev() + "/video0");
  // Finding still works while the node is held, so the refusal comes from pfnCreate, as
  // ERROR_BUSY.
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(Api().pfnCreate(path.c_str(), WTEXT("busy"), WTEXT("")),
            static_cast<DWORD>(ERROR_BUSY));
}

// ---------------------------------------------------------------- formats

struct ChoiceCase {
  // The offers are a comma-separated list of pixel format, size and frame rate, and the params are
  // the driver's own parameter string. The other fields are the type and size that must be
  // reported for them.
  const char* offers;
  const char* params;
  DWORD dwType, dwWidth, dwHeight;
};

class V4l2Choice : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(V4l2Choice, TheDriverStreamsTheFormatItChoseAndReportsIt) {
  const ChoiceCase& c = GetParam();
  FakeDevices d;
  d.AddNode("video0", std::string("formats=") + c.offers + "\n");
  WString path = PathOf(d.Dev() + "/video0");
  ASSERT_EQ(Api().pfnCreate(path.c_str(), WTEXT("cam"), W(c.params).c_str()),
            static_cast<DWORD>(ERROR_SUCCESS));
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // The choice is read from the format query alone; no frame is pulled in this test.
  CamSvcVideoFormat f = QueryFormat(h);
  EXPECT_EQ(f.dwStatus, 0u);
  EXPECT_EQ(f.dwMediaType, c.dwType);
  EXPECT_EQ(f.dwWidth, c.dwWidth);
  EXPECT_EQ(f.dwHeight, c.dwHeight);
  CloseHandle(h);
  EXPECT_EQ(Api().pfnRemove(path.c_str()), static_cast<DWORD>(ERROR_SUCCESS));
}

// Each row changes the offers or the parameters so that one rule decides. In the last one, YUY2
// takes two bytes a pixel: 3840x2160 needs 16588800 bytes and is passed over, while 1920x1080
// needs 4147200 and is taken.
INSTANTIATE_TEST_SUITE_P(
    Cases, V4l2Choice,
    ::testing::Values(
        // The largest size that reaches 30 frames per second.
        ChoiceCase{"YUYV 1920x1080 5,YUYV 1280x720 30,YUYV 640x480 30", "", PIN_MEDIA_TYPE_YUY2,
                   1280, 720},
        // Uncompressed first at equal size and rate; MJPG larger wins.
        ChoiceCase{"MJPG 1280x720 30,YUYV 1280x720 30", "", PIN_MEDIA_TYPE_YUY2, 1280, 720},
        ChoiceCase{"YUYV 640x480 30,MJPG 1920x1080 30", "", PIN_MEDIA_TYPE_I420, 1920, 1080},
        // NV12, YU12 are I420; RGB3 is RGB24.
        ChoiceCase{"NV12 320x240 30", "", PIN_MEDIA_TYPE_I420, 320, 240},
        ChoiceCase{"RGB3 320x240 30", "", PIN_MEDIA_TYPE_RGB24, 320, 240},
        // What the parameters ask for; a size the device lacks is adjusted.
        ChoiceCase{"YUYV 1280x720 30,YUYV 640x480 30", "size=640x480", PIN_MEDIA_TYPE_YUY2, 640,
                   480},
        ChoiceCase{"YUYV 1280x720 30,MJPG 1280x720 30", "format=MJPG", PIN_MEDIA_TYPE_I420, 1280,
                   720},
        ChoiceCase{"YUYV 1280x720 30,YUYV 640x480 30", "size=800x600", PIN_MEDIA_TYPE_YUY2, 1280,
                   720},
        // A frame too large for the library's buffer is not chosen.
        ChoiceCase{"YUYV 3840x2160 30,YUYV 1920x1080 30", "", PIN_MEDIA_TYPE_YUY2, 1920, 1080}));

// What a pulled frame must be, for each device format, as a function of the
// frame's number.
struct ServeCase {
  const char* name;
  const char* config;
  // Gives the bytes as served, after any conversion and with no row padding, so one function can
  // stand for several device formats.
  std::vector<uint8_t> (*expected)(uint32_t n, uint32_t w, uint32_t h);
};

std::vector<uint8_t> ExpectYuyv(uint32_t n, uint32_t w, uint32_t h) {
  return fakev4l2::Yuyv(n, w, h);
}
// Serves for NV12 and YU12 alike: the interleaved chroma of NV12 must come out as the same
// separate planes.
std::vector<uint8_t> ExpectI420(uint32_t n, uint32_t w, uint32_t h) {
  return fakev4l2::I420(n, w, h);
}
// RGB24 of the manager: bottom-up, blue first.
std::vector<uint8_t> ExpectDib(uint32_t n, uint32_t w, uint32_t h, bool bSourceRgb) {
  std::vector<uint8_t> rgb = fakev4l2::Rgb(n, w, h), out(rgb.size());
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      const uint8_t* s = &rgb[(static_cast<size_t>(y) * w + x) * 3];
      // Source row y lands in row h - 1 - y, so with 48 rows the first goes to row 47. Rows are
      // packed at w * 3 bytes; at the width of 64 used here that is 192, already a multiple of
      // four.
      uint8_t* o = &out[(static_cast<size_t>(h - 1 - y) * w + x) * 3];
      // For RGB3 red and blue change places. For BGR3 the same generated bytes count as blue first
      // already, so only the rows are turned over.
      o[0] = bSourceRgb ? s[2] : s[0];
      o[1] = s[1];
      o[2] = bSourceRgb ? s[0] : s[2];
    }
  return out;
}
std::vector<uint8_t> ExpectFromRgb3(uint32_t n, uint32_t w, uint32_t h) {
  return ExpectDib(n, w, h, true);
}
std::vector<uint8_t> ExpectFromBgr3(uint32_t n, uint32_t w, uint32_t h) {
  return ExpectDib(n, w, h, false);
}
// libjpeg-turbo's own decoding of the same frame.
std::vector<uint8_t> ExpectJpeg(uint32_t n, uint32_t w, uint32_t h) {
  std::vector<uint8_t> jpeg = fakev4l2::Jpeg(n, w, h), out(static_cast<size_t>(w) * h * 3 / 2);
  tjhandle t = tjInitDecompress();
  // At 64x48 the planes start at 0, 3072 and 3840 of 4608 bytes. This layout is 4:2:0, and the
  // library writes the subsampling that the JPEG itself has, so the generated JPEG must be 4:2:0
  // with even sides.
  unsigned char* planes[3] = {out.data(), out.data() + w * h, out.data() + w * h + w * h / 4};
  int strides[3] = {static_cast<int>(w), static_cast<int>(w / 2), static_cast<int>(w / 2)};
  EXPECT_EQ(tjDecompressToYUVPlanes(t, jpeg.data(), jpeg.size(), planes, w, strides, h, 0), 0);
  tjDestroy(t);
  return out;
}

class V4l2Serve : public ::testing::TestWithParam<ServeCase> {};

TEST_P(V4l2Serve, EveryPulledFrameIsANewFrameOfTheDeviceWithoutPadding) {
  const ServeCase& c = GetParam();
  // Must agree with the size in every config of the suite below, as the expected frames are
  // generated from these two numbers.
  constexpr uint32_t w = 64, h = 48;
  FakeDevices d;
  d.AddNode("video0", c.config);
  WString path = PathOf(d.Dev() + "/video0");
  ASSERT_EQ(Api().pfnCreate(path.c_str(), WTEXT("cam"), WTEXT("")),
            static_cast<DWORD>(ERROR_SUCCESS));
  HANDLE h0 = CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h0, INVALID_HANDLE_VALUE);
  // An auto-reset event: each successful wait uses up the signal, and several frames signalled
  // before a wait count as one.
  HANDLE hStream = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  ASSERT_EQ(Register(h0, hStream, CAMSVC_EVENT_STREAM), 0u);
  CamSvcVideoFormat f = QueryFormat(h0);
  ASSERT_EQ(f.dwWidth, w);
  std::vector<BYTE> buffer(CAMSVC_FRAME_BUFFER_SIZE);
  int last = -1;
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(WaitForSingleObject(hStream, 2000), WAIT_OBJECT_0);
    if (Pull(h0, &buffer) != 0) continue;  // signalled, then taken by a newer one
    // The buffer has room for the largest frame, so only the first dwImageSize bytes are compared.
    // Row padding left in would shift the later rows and match no frame.
    std::vector<uint8_t> got(buffer.begin(), buffer.begin() + f.dwImageSize);
    // The search starts after the last number found, so a repeated or older frame fails, while
    // skipped frames are allowed. With last at 4 it tries 5 to 43; reaching 44 means no match.
    int n = last + 1;
    while (n < last + 40 && c.expected(static_cast<uint32_t>(n), w, h) != got) ++n;
    ASSERT_LT(n, last + 40) << c.name << ": pull " << i << " is no later frame of the device";
    last = n;
    Return(h0, &buffer);
  }
  // Unregistered before the event is closed, so that no later frame is signalled on a closed
  // handle.
  EXPECT_EQ(Register(h0, hStream, CAMSVC_EVENT_STREAM, false), 0u);
  CloseHandle(hStream);
  CloseHandle(h0);
  EXPECT_EQ(Api().pfnRemove(path.c_str()), static_cast<DWORD>(ERROR_SUCCESS));
}

INSTANTIATE_TEST_SUITE_P(
    Formats, V4l2Serve,
    ::testing::Values(ServeCase{"YUYV", "formats=YUYV 64x48 30\n", ExpectYuyv},
                      ServeCase{"YUYV padded", "formats=YUYV 64x48 30\npad=32\n", ExpectYuyv},
                      ServeCase{"NV12 padded", "formats=NV12 64x48 30\npad=16\n", ExpectI420},
                      ServeCase{"YU12 padded", "formats=YU12 64x48 30\npad=16\n", ExpectI420},
                      ServeCase{"RGB3", "formats=RGB3 64x48 30\npad=4\n", ExpectFromRgb3},
                      ServeCase{"BGR3", "formats=BGR3 64x48 30\n", ExpectFromBgr3},
                      ServeCase{"MJPG only", "formats=MJPG 64x48 30\n", ExpectJpeg}),
    [](const ::testing::TestParamInfo<ServeCase>& info) {
      // GoogleTest takes only letters, digits and underscores in these names, and they must be
      // unique: "YUYV padded" becomes YUYV_padded.
      std::string name;
      for (const char* p = info.param.name; *p; ++p) name += std::isalnum(*p) ? *p : '_';
      return name;
    });

TEST(V4l2Serve, APullIntoATooSmallBufferWritesNothing) {
  FakeDevices d;
  d.AddNode("video0", "formats=YUYV 64x48 30\n");
  WString path = PathOf(d.Dev() + "/video0");
  ASSERT_EQ(Api().pfnCreate(path.c_str(), WTEXT("cam"), WTEXT("")),
            static_cast<DWORD>(ERROR_SUCCESS));
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  // A frame must be there first, or the pull could fail for want of one instead of for the
  // buffer's size.
  ASSERT_TRUE(WaitFor([&] { return Counters(path).dwFramesCaptured > 0; }));
  // One byte short of a whole frame: 64 * 48 * 2 is 6144, so 6143. The fill pattern shows up a
  // partial copy.
  std::vector<BYTE> small(64 * 48 * 2 - 1, 0x5A);
  EXPECT_EQ(Pull(h, &small), static_cast<DWORD>(MVVCAM_STATUS_BUFFER_TOO_SMALL));
  EXPECT_EQ(small, std::vector<BYTE>(64 * 48 * 2 - 1, 0x5A));
  CloseHandle(h);
  Api().pfnRemove(path.c_str());
}

// ------------------------------------------- information, registry, focus

TEST(V4l2Info, DeviceInformationCarriesTheUsbIdentity) {
  FakeDevices d;
  Usb cam{0x4d56, 0x0af1, 0, "2-1"};
  d.AddNode("video0", "card=Focus Cam\nformats=YUYV 64x48 30\nfocus=1\n", &cam);
  WString path = PathOf(d.Dev() + "/video0");
  EXPECT_NE(path.find(WTEXT("vid_4d56&pid_0af1")), WString::npos);
  ASSERT_EQ(Api().pfnCreate(path.c_str(), WTEXT("cam"), WTEXT("")),
            static_cast<DWORD>(ERROR_SUCCESS));
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  CamSvcDeviceInfo info{};
  info.Property = Header(KSPROPERTY_CAMSVC_DEVICE_INFO, KSPROPERTY_TYPE_GET);
  ASSERT_TRUE(Send(h, &info));
  EXPECT_EQ(info.dwStatus, 0u);
  // The vendor id fills the upper 16 bits and the product id the lower 16.
  EXPECT_EQ(info.dwDeviceInfo1, 0x4d560af1u);
  EXPECT_EQ(N(info.szDeviceInfo), "Focus Cam (USB 4d56:0af1, port 2-1)");

  // Registry requests keep to the plug-ins' settings subtrees.
  CamSvcRegRequest r{};
  r.Property = Header(KSPROPERTY_CAMSVC_REG_OPEN_KEY, KSPROPERTY_TYPE_GET);
  const WString key = WTEXT("\\Registry\\Machine\\Software\\Morvanta Tech\\Devices");
  std::memcpy(r.szName, key.c_str(), (key.size() + 1) * sizeof(WCHAR));
  // The size is in bytes and includes the terminating null, here 49 characters for a key of 48.
  r.cbName = static_cast<DWORD>((key.size() + 1) * sizeof(WCHAR));
  // The request itself goes through; the refusal is reported in its dwStatus.
  ASSERT_TRUE(Send(h, &r));
  EXPECT_EQ(r.dwStatus, static_cast<DWORD>(MVVCAM_STATUS_ACCESS_DENIED));

  // The focus command of the autofocus plug-in sets the focus control.
  KSP_NODE node{};
  node.Property.Set = STATIC_KSPROPSETID_CameraXu;
  node.Property.Id = KSPROPERTY_CAMXU_PROBE_CONTROL;
  node.Property.Flags = CAMXU_FLAGS_SET;
  // The same node number that the autofocus probe reports for a camera in probe_test.cpp.
  node.NodeId = 1;
  // The 255 is not passed on as it stands: the focus control ends up at 1023, with automatic focus
  // off.
  BYTE cmd[4] = {0x10, 0, 0, 255};
  DWORD cb = 0;
  // For a set request the data still travels in the output buffer argument, as kernel streaming
  // properties do; the input buffer holds only the node request.
  ASSERT_TRUE(
      DeviceIoControl(h, IOCTL_KS_PROPERTY, &node, sizeof node, cmd, sizeof cmd, &cb, nullptr));
  // The fake notes its control values in this file, so the check sees what reached the device and
  // not just that the call succeeded.
  std::vector<uint8_t> focus = FakeDevices::Read(d.Dev() + "/video0.focus");
  EXPECT_EQ(std::string(focus.begin(), focus.end()), "focus=1023 auto=0\n");
  CloseHandle(h);
  Api().pfnRemove(path.c_str());
}

}  // namespace
}  // namespace mvfx::v4l2test
