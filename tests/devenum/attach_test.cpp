// The autofocus record through attachment, on virtual cameras: which cameras
// get it, where it sits in the plug-in list, that it follows the attached
// camera, a camera set up from outside the process with `mvfx cameras add
// --autofocus on`, the decision on a bare device record, and the autofocus
// plug-in driving the camera's focus (the camera's request log and
// snapshots).
#include <png.h>
#include <sys/wait.h>

#include <cstdlib>
#include <cstring>

#include "devenum/autofocus.h"
#include "devenum/devenum.h"
#include "model/catalogue.h"
#include "model/tags.h"
#include "mvfx/autofocus.h"
#include "pipeline/pipeline_fixture.h"

namespace mvfx::pipetest {
namespace {

constexpr char kCamera[] = "source=pattern;format=YUY2;size=160x120;fps=30;active=on";
constexpr DWORD kCatalogue = PIN_ORIGIN_CATALOGUE;
constexpr DWORD kDevice = PIN_ORIGIN_DEVICE;
using Listing = std::vector<std::pair<DWORD, DWORD>>;  // (identifier, origin) in list order

std::string With(const char* pszExtra) { return std::string(kCamera) + ";" + pszExtra; }

class AutoFocusAttachTest : public PipelineTest {
 protected:
  Listing PlugIns() {
    Listing v;
    for (TaggedListLink* p = pContext_->PlugInList.pFirst; p; p = p->pNext) {
      auto* pPlugIn = reinterpret_cast<PlugInContext*>(p + 1);
      v.emplace_back(pPlugIn->dwPlugInId, pPlugIn->dwOrigin);
    }
    return v;
  }

  const PlugInContext* Last() {
    TaggedListLink* p = pContext_->PlugInList.pLast;
    return p ? reinterpret_cast<const PlugInContext*>(p + 1) : nullptr;
  }

  // The identifiers of category 1 that the host's list request (265) gives,
  // in order.
  std::vector<DWORD> HostList() {
    std::vector<BYTE> b(PIN_MGR_LIST_REQUEST_SIZE(16));
    auto* r = reinterpret_cast<PinMgrListRequest*>(b.data());
    r->dwSize = static_cast<DWORD>(b.size());
    r->dwCategory = 1;
    r->dwMode = PIN_LIST_ALL;
    r->nEntries = 16;
    std::vector<DWORD> ids;
    if (Request(PIN_MGR_GET_PLUGIN_LIST, r) != 0) return ids;
    for (DWORD i = 0; i < r->nEntries && i < 16; ++i) ids.push_back(r->aEntries[i].dwPlugInId);
    return ids;
  }

  DWORD Value(DWORD dwRequest, DWORD dwPlugInId, DWORD* pdwValue) {
    PinMgrValueRequest r{};
    r.dwSize = sizeof r;
    r.nEntries = 1;
    r.aEntries[0].dwPlugInId = dwPlugInId;
    r.aEntries[0].dwValue = *pdwValue;
    DWORD dw = Request(dwRequest, &r);
    *pdwValue = r.aEntries[0].dwValue;
    return dw;
  }

  DWORD Text(const std::u16string& text) {
    PinMgrTextRequest r{};
    r.dwSize = sizeof r;
    std::memcpy(r.szText, text.c_str(), (text.size() + 1) * sizeof(WCHAR));
    return Request(PIN_MGR_SET_PLUGIN_TEXT, &r);
  }

  // Initialises the given plug-ins, each with its text.
  DWORD Init(const std::vector<std::pair<DWORD, std::u16string>>& entries) {
    std::vector<BYTE> b(PIN_MGR_LIST_REQUEST_SIZE(entries.size()));
    auto* r = reinterpret_cast<PinMgrListRequest*>(b.data());
    r->dwSize = static_cast<DWORD>(b.size());
    r->nEntries = static_cast<DWORD>(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
      r->aEntries[i].dwPlugInId = entries[i].first;
      std::memcpy(r->aEntries[i].szText, entries[i].second.c_str(),
                  (entries[i].second.size() + 1) * sizeof(WCHAR));
    }
    return Request(PIN_MGR_INIT_PLUGINS, r);
  }

  // The focus commands that reached the camera's unit: {command, value}.
  std::vector<std::pair<BYTE, BYTE>> FocusWrites(const std::u16string& path) {
    std::vector<std::pair<BYTE, BYTE>> v;
    for (const MvVcamLogEntry& e : CameraLog(path))
      if (e.dwKind == MVVCAM_LOG_CAMXU && e.dwFlags == CAMXU_FLAGS_SET &&
          e.dwResult == ERROR_SUCCESS && e.abXu[2] != CAMXU_PROBE_MARKER)
        v.emplace_back(e.abXu[0], e.abXu[3]);
    return v;
  }

  // How sharp the camera's latest returned frame is, from a snapshot: the
  // sum of the squared differences between neighbouring grey pixels (a blur
  // spreads an edge over more pixels with smaller steps). Waits for frames
  // pulled after now, so that the frame shows the focus set before.
  uint64_t Sharpness(const std::u16string& path) {
    DWORD nPulled = Counters(path).dwFramesPulled;
    EXPECT_TRUE(WaitUntil([&] { return Counters(path).dwFramesReturned > nPulled + 1; }));
    std::string file = std::string(std::getenv("MVFX_REGISTRY_DIR")) + "/focus.png";
    std::u16string wide(file.begin(), file.end());
    EXPECT_EQ(vcam_->pfnSnapshot(path.c_str(), wide.c_str()), static_cast<DWORD>(ERROR_SUCCESS));
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, file.c_str())) {
      ADD_FAILURE() << "no snapshot";
      return 0;
    }
    image.format = PNG_FORMAT_GRAY;
    std::vector<BYTE> grey(PNG_IMAGE_SIZE(image));
    EXPECT_TRUE(png_image_finish_read(&image, nullptr, grey.data(), 0, nullptr));
    uint64_t sum = 0;
    for (png_uint_32 y = 0; y < image.height; ++y)
      for (png_uint_32 x = 1; x < image.width; ++x) {
        int d = grey[y * image.width + x] - grey[y * image.width + x - 1];
        sum += static_cast<uint64_t>(d * d);
      }
    return sum;
  }
};

TEST_F(AutoFocusAttachTest, AnAutofocusCameraGetsTheRecordAfterTheCataloguesAsLongAsItIsAttached) {
  Catalogue({{100}, {101}});
  Camera(kCameraPath, With("autofocus=on"));
  Camera(kOtherCameraPath, With("autofocus=absent"));
  Open();
  DWORD nLive = MvfxRtComLiveObjects();

  ASSERT_EQ(Attach(kCameraPath), 0u);
  EXPECT_EQ(PlugIns(), (Listing{{100, kCatalogue}, {101, kCatalogue}, {260, kDevice}}));
  EXPECT_EQ(HostList(), (std::vector<DWORD>{100, 101, 260}));
  const PlugInContext* p = Last();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->dwTag, TAG_PLUGIN);
  EXPECT_EQ(p->dwCategory, 1u);
  EXPECT_EQ(p->dwSizeIndex, 3u);
  EXPECT_EQ(p->dwFormatIndex, 3u);
  EXPECT_EQ(p->dwOrder, 2u);
  EXPECT_EQ(std::u16string(p->szLibPath), u"MvAutoFocus.dll");
  EXPECT_EQ(p->hModule, nullptr) << "not loaded until the host initialises it";
  EXPECT_EQ(MvfxRtComLiveObjects(), nLive) << "the lookup keeps nothing referenced";

  ASSERT_EQ(Attach(kCameraPath), 0u);
  EXPECT_EQ(PlugIns(), (Listing{{100, kCatalogue}, {101, kCatalogue}, {260, kDevice}}))
      << "attaching twice leaves one record";

  ASSERT_EQ(Attach(kOtherCameraPath), 0u);
  EXPECT_EQ(PlugIns(), (Listing{{100, kCatalogue}, {101, kCatalogue}}))
      << "another camera's attachment removes it";
  EXPECT_EQ(MvfxRtComLiveObjects(), nLive);
}

// The rule that one identifier appears once applies to 256 and not to the
// autofocus record: a catalogued 260 stays beside the camera's own 260, while
// the second catalogued 256 goes.
TEST_F(AutoFocusAttachTest, TheSingleInstanceRuleLeavesTheAutofocusRecordAlone) {
  Catalogue({{256}, {260}, {256}});
  Camera(kCameraPath, With("autofocus=on"));
  Open();
  ASSERT_EQ(Attach(kCameraPath), 0u);
  EXPECT_EQ(PlugIns(), (Listing{{256, kCatalogue}, {260, kCatalogue}, {260, kDevice}}));
}

TEST_F(AutoFocusAttachTest, WithoutTheCamerasConfirmationTheHardwareIdentifierDecides) {
  struct Case {
    const char* parameters;
    const char16_t* path;
    bool bRecord;
  } cases[] = {
      {"autofocus=off", u"\\\\?\\usb#vid_0000&pid_0020#af#{cam}", false},
      {"autofocus=absent", u"\\\\?\\usb#vid_0000&pid_0021#af#{cam}", false},
      {"autofocus=on;xu-length=2", u"\\\\?\\usb#vid_0000&pid_0022#af#{cam}", false},
      {"autofocus=on;xu-signature=4D57", u"\\\\?\\usb#vid_0000&pid_0023#af#{cam}", false},
      {"autofocus=on;xu-length=0", u"\\\\?\\usb#vid_0000&pid_0024#af#{cam}", true},
      {"autofocus=off", u"\\\\?\\usb#VID_4D56&PID_0AF1#af#{cam}", true},
      {"autofocus=absent", u"\\\\?\\usb#vid_4d56&pid_0af1#other#{cam}", true},
      {"autofocus=absent", u"\\\\?\\usb#Vid_4d56&Pid_0Af1&MI_00#af#{cam}", true},
  };
  Catalogue({{100}});
  for (const Case& c : cases) Camera(c.path, With(c.parameters));
  Open();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.parameters);
    ASSERT_EQ(Attach(c.path), 0u);
    EXPECT_EQ(PlugIns(), c.bRecord ? (Listing{{100, kCatalogue}, {260, kDevice}})
                                   : (Listing{{100, kCatalogue}}));
  }
}

TEST_F(AutoFocusAttachTest, ACameraSetUpFromOutsideTheProcess) {
  Catalogue({});
  const std::string path = "\\\\?\\usb#vid_0000&pid_0030#outside#{cam}";
  std::string cmd = std::string("MVFX_REGISTRY_DIR='") + std::getenv("MVFX_REGISTRY_DIR") + "' '" +
                    MVFX_TEST_TOOL + "' cameras add --name 'Outside camera' --path '" + path +
                    "' --autofocus on --xu-node 2 --xu-nodes 3 --xu-length 8 >/dev/null 2>&1";
  int status = std::system(cmd.c_str());
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << cmd;
  MvfxRtRegistryReset();  // read the hive as the command left it
  Open();
  ASSERT_EQ(Attach(std::u16string(path.begin(), path.end())), 0u);
  EXPECT_EQ(PlugIns(), (Listing{{260, kDevice}}));
}

TEST_F(AutoFocusAttachTest, ThePlugInDrivesTheCamerasFocus) {
  // The probe plug-in streams, so that frames come back to the camera and
  // its snapshots show the focus.
  Catalogue({{100, 0, u"autostream"}});
  Camera(kCameraPath, With("autofocus=on"));
  Open();
  ASSERT_EQ(Attach(kCameraPath), 0u);
  ASSERT_EQ(Init({{100, u"autostream"}, {260, u""}}), 0u);
  DWORD dwValue = 10;
  EXPECT_EQ(Value(PIN_MGR_SET_PLUGIN_VALUE, 260, &dwValue), static_cast<DWORD>(PIN_ERR_PLUGIN_CALL))
      << "not enabled for the camera yet: no camera to drive";
  ASSERT_EQ(SetState({100, 260}, 1), 0u);
  vcam_->pfnSnapshot(kCameraPath, nullptr);  // from now on the camera keeps the last frame
  vcam_->pfnClearLog(kCameraPath);

  dwValue = 0;
  ASSERT_EQ(Value(PIN_MGR_SET_PLUGIN_VALUE, 260, &dwValue), 0u);
  EXPECT_EQ(FocusWrites(kCameraPath), (std::vector<std::pair<BYTE, BYTE>>{{0x10, 0}}));
  uint64_t blurred = Sharpness(kCameraPath);

  dwValue = 128;
  ASSERT_EQ(Value(PIN_MGR_SET_PLUGIN_VALUE, 260, &dwValue), 0u);
  uint64_t sharp = Sharpness(kCameraPath);
  EXPECT_GT(sharp, 4 * blurred) << "the focus the camera was given shows";
  dwValue = 0;
  ASSERT_EQ(Value(PIN_MGR_GET_PLUGIN_VALUE, 260, &dwValue), 0u);
  EXPECT_EQ(dwValue, 128u);

  dwValue = 256;
  EXPECT_EQ(Value(PIN_MGR_SET_PLUGIN_VALUE, 260, &dwValue),
            static_cast<DWORD>(PIN_ERR_PLUGIN_CALL));
  dwValue = 255;
  ASSERT_EQ(Value(PIN_MGR_SET_PLUGIN_VALUE, 260, &dwValue), 0u);
  // One autofocus run: the camera finds its sharp position by itself. Text
  // that is not the plug-in's is left alone.
  ASSERT_EQ(Text(u"stream on"), 0u);
  ASSERT_EQ(Text(u"AutoFocus"), 0u);
  dwValue = 0;
  ASSERT_EQ(Value(PIN_MGR_GET_PLUGIN_VALUE, 260, &dwValue), 0u);
  EXPECT_EQ(dwValue, 128u);
  EXPECT_EQ(FocusWrites(kCameraPath),
            (std::vector<std::pair<BYTE, BYTE>>{
                {0x10, 0}, {0x10, 128}, {0x11, 0}, {0x10, 255}, {0x20, 0}, {0x11, 0}}));
}

// The decision on a bare device record, without attachment: no capture
// device has the path, so the hardware identifier alone decides.
TEST(AddDevicePlugIns, ARecordWithoutACamera) {
  mvfx::testing::RegistrySandbox sandbox;
  struct Case {
    const char16_t* path;
    bool bRecord;
  } cases[] = {
      {u"", false},
      {u"\\\\?\\usb#vid_0000&pid_0001#none", false},
      {u"\\\\?\\usb#vid_4d56&pid_0af1#none", true},
      {u"\\\\?\\USB#VID_4D56&PID_0AF1#NONE", true},
  };
  for (const Case& c : cases) {
    DeviceContext device{};
    device.dwTag = TAG_DEVICE;
    std::memcpy(device.szDevicePath, c.path,
                (std::char_traits<char16_t>::length(c.path) + 1) * sizeof(WCHAR));
    TaggedList list{};
    EXPECT_EQ(AddDevicePlugIns(&device, &list), 1);
    EXPECT_EQ(!TaggedListIsEmpty(&list), c.bRecord);
    TaggedListRemove(&list, nullptr);
  }
  TaggedList list{};
  DeviceContext untagged{};
  EXPECT_EQ(AddDevicePlugIns(nullptr, &list), 0);
  EXPECT_EQ(AddDevicePlugIns(&untagged, &list), 0);
  EXPECT_EQ(AddDevicePlugIns(reinterpret_cast<DeviceContext*>(~uintptr_t{0}), &list), 0);
  EXPECT_TRUE(TaggedListIsEmpty(&list));
}

}  // namespace
}  // namespace mvfx::pipetest
