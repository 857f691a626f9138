// Attachment on the virtual camera: the request checks, replacing a camera,
// a driver that does not answer, the plug-in list after attachment with the
// rule for identifier 256, and failures late in an attachment.
#include <cstring>

#include "devenum/devenum.h"
#include "mgr/attach.h"
#include "model/catalogue.h"
#include "pipeline_fixture.h"

namespace mvfx::pipetest {
namespace {

constexpr char kCamera[] = "source=pattern;format=YUY2;size=320x240;fps=0;active=on";

// The camera's own plug-ins of these tests: one record per attachment, with
// identifier 256 unless a test says otherwise.
DWORD g_dwDevicePlugInId = 256;
DWORD g_nDevicePlugInsAdded = 0;

BOOL AddFixtureDevicePlugIn(DeviceContext*, TaggedList* pPlugInList) {
  auto* p =
      static_cast<PlugInContext*>(TaggedListAdd(pPlugInList, LIST_AT_END, sizeof(PlugInContext)));
  if (p == nullptr) return 0;
  p->dwTag = TAG_PLUGIN;
  p->dwPlugInId = g_dwDevicePlugInId;
  p->dwOrigin = PIN_ORIGIN_DEVICE;
  p->dwCategory = 1;
  std::memcpy(p->szLibPath, PROBE_MODULE_NAME, sizeof PROBE_MODULE_NAME);
  ++g_nDevicePlugInsAdded;
  return 1;
}

class AttachTest : public PipelineTest {
 protected:
  void TearDown() override {
    PipelineTest::TearDown();
    g_pfnAddDevicePlugIns = AddDevicePlugIns;
    g_dwDevicePlugInId = 256;
    g_nDevicePlugInsAdded = 0;
  }

  // The plug-in list as (identifier, origin), in list order.
  std::vector<std::pair<DWORD, DWORD>> PlugIns() {
    std::vector<std::pair<DWORD, DWORD>> v;
    for (TaggedListLink* p = pContext_->PlugInList.pFirst; p; p = p->pNext) {
      auto* pPlugIn = reinterpret_cast<PlugInContext*>(p + 1);
      v.emplace_back(pPlugIn->dwPlugInId, pPlugIn->dwOrigin);
    }
    return v;
  }

  DWORD MessagesAfterInit(DWORD dwMessage) { return CountOf(dwMessage); }
};

TEST_F(AttachTest, AShortRecordLeavesThePreviousCameraAttached) {
  Catalogue({});
  Camera(kCameraPath, kCamera);
  Open();
  ASSERT_EQ(Attach(kCameraPath), 0u);
  DeviceContext* pBefore = Device();
  PinMgrAttachRequest r{};
  r.dwSize = 1027;
  EXPECT_EQ(Request(PIN_MGR_ATTACH_DEVICE, &r), static_cast<DWORD>(PIN_ERR_INVALID_PARAM));
  EXPECT_EQ(Request(PIN_MGR_ATTACH_DEVICE, nullptr), static_cast<DWORD>(PIN_ERR_INVALID_PARAM));
  EXPECT_EQ(Device(), pBefore);
  EXPECT_TRUE(IsDeviceContext(Device()));
}

TEST_F(AttachTest, APathThatDoesNotOpenLeavesNoCamera) {
  Catalogue({});
  Camera(kCameraPath, kCamera);
  Open();
  ASSERT_EQ(Attach(kCameraPath), 0u);
  EXPECT_EQ(Attach(u"\\\\?\\no#such#camera"), static_cast<DWORD>(PIN_ERR_FAILED));
  EXPECT_EQ(Device(), nullptr);
  EXPECT_TRUE(TaggedListIsEmpty(&pContext_->DeviceList));
  // The previous camera's threads ended: they took their subscriptions back.
  EXPECT_EQ(Counters(kCameraPath).dwRegistrations, 0u);
}

TEST_F(AttachTest, ADriverThatDoesNotAnswerGivesAnEmptyCameraWithItsPlugInsActivated) {
  Catalogue({{100}});
  Camera(kCameraPath, kCamera);
  Open();
  ASSERT_EQ(InitPlugIns(), 0u);
  ASSERT_EQ(Attach(kCameraPath), 0u);
  ASSERT_EQ(SetState({100}, 1), 0u);
  DWORD nSettings = CountOf(PIN_SET_SETTINGS);
  ASSERT_EQ(
      vcam_->pfnFailRequest(kCameraPath, KSPROPERTY_CAMSVC_DEVICE_STATUS, MVVCAM_FAIL_ALWAYS, 0, 1),
      static_cast<DWORD>(ERROR_SUCCESS));

  PinMgrAttachRequest r{};
  EXPECT_EQ(Attach(kCameraPath, &r), static_cast<DWORD>(PIN_ERR_DEVICE));
  EXPECT_EQ(r.szName[0], 0);
  EXPECT_EQ(r.szDevicePath[0], 0);
  ASSERT_TRUE(IsDeviceContext(Device()));
  EXPECT_EQ(Device()->szDevicePath[0], 0);
  EXPECT_EQ(Device()->szName[0], 0);
  EXPECT_EQ(CountOf(PIN_SET_SETTINGS), nSettings + 1) << "the enabled plug-in was activated";
}

TEST_F(AttachTest, ANameWithoutATerminatorFailsAndLeavesNoCamera) {
  Catalogue({});
  Camera(kCameraPath, kCamera);
  Open();
  ASSERT_EQ(Attach(kCameraPath), 0u);
  PinMgrAttachRequest r{};
  r.dwSize = sizeof r;
  for (WCHAR& c : r.szName) c = u'n';
  SetLastError(0xdeadbeef);
  EXPECT_EQ(Request(PIN_MGR_ATTACH_DEVICE, &r), static_cast<DWORD>(PIN_ERR_FAILED));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(Device(), nullptr);
  EXPECT_TRUE(TaggedListIsEmpty(&pContext_->DeviceList));
}

TEST_F(AttachTest, AnEmptyPathAttachesWithoutAnyDriverRequest) {
  Catalogue({});
  Camera(kCameraPath, kCamera);
  Open();
  EXPECT_EQ(Attach(u""), 0u);
  ASSERT_TRUE(IsDeviceContext(Device()));
  EXPECT_NE(Device()->hFrameThread, nullptr);
  EXPECT_NE(Device()->hWatcherThread, nullptr);
  ASSERT_EQ(Close(), 0u);
  EXPECT_TRUE(CameraLog(kCameraPath).empty());
}

TEST_F(AttachTest, TwoCatalogueRecordsWithIdentifier256KeepTheFirst) {
  Catalogue({{256, 0, u"first"}, {300}, {256, 0, u"second"}});
  Camera(kCameraPath, kCamera);
  Open();
  ASSERT_EQ(Attach(kCameraPath), 0u);
  using P = std::pair<DWORD, DWORD>;
  EXPECT_EQ(PlugIns(), (std::vector<P>{{256, PIN_ORIGIN_CATALOGUE}, {300, PIN_ORIGIN_CATALOGUE}}));
  ASSERT_EQ(Attach(kCameraPath), 0u);
  EXPECT_EQ(PlugIns(), (std::vector<P>{{256, PIN_ORIGIN_CATALOGUE}, {300, PIN_ORIGIN_CATALOGUE}}));
}

TEST_F(AttachTest, TheCamerasOwnRecordComesLastAndReplacesTheCataloguesEveryAttachment) {
  g_pfnAddDevicePlugIns = AddFixtureDevicePlugIn;
  Catalogue({{300}, {256}, {301}});
  Camera(kCameraPath, kCamera);
  Camera(kOtherCameraPath, kCamera);
  Open();
  ASSERT_EQ(InitPlugIns(), 0u);  // the catalogue's 256 is loaded: it is unloaded on removal
  ASSERT_EQ(Attach(kCameraPath), 0u);
  using P = std::pair<DWORD, DWORD>;
  const std::vector<P> kExpected = {
      {300, PIN_ORIGIN_CATALOGUE}, {301, PIN_ORIGIN_CATALOGUE}, {256, PIN_ORIGIN_DEVICE}};
  EXPECT_EQ(PlugIns(), kExpected);
  EXPECT_EQ(CountOf(PIN_UNINIT), 1u) << "the removed record's library was unloaded first";
  ASSERT_EQ(Attach(kOtherCameraPath), 0u);
  EXPECT_EQ(PlugIns(), kExpected) << "the previous camera's record is gone, one new one added";
  EXPECT_EQ(g_nDevicePlugInsAdded, 2u);
}

TEST_F(AttachTest, DeviceRecordsWithOtherIdentifiersStayAsTheyAre) {
  g_dwDevicePlugInId = 999;
  g_pfnAddDevicePlugIns = AddFixtureDevicePlugIn;
  Catalogue({{256}, {300}});
  Camera(kCameraPath, kCamera);
  Open();
  ASSERT_EQ(Attach(kCameraPath), 0u);
  using P = std::pair<DWORD, DWORD>;
  EXPECT_EQ(PlugIns(), (std::vector<P>{{256, PIN_ORIGIN_CATALOGUE},
                                       {300, PIN_ORIGIN_CATALOGUE},
                                       {999, PIN_ORIGIN_DEVICE}}));
}

// Every allocation of an attachment, in turn, fails once: the result is then
// 0 or PIN_ERR_FAILED, a failed attachment leaves no camera, and nothing of it
// stays behind once the manager is closed, with a plug-in streaming from the
// previous camera all along.
TEST_F(AttachTest, AFailureAnywhereInAnAttachmentLeavesNoCameraAndNothingBehind) {
  Catalogue({{100, 0, u"autostream"}});
  Camera(kCameraPath, kCamera);
  Camera(kOtherCameraPath, kCamera);
  {
    // Warm up what the runtime and the plug-in keep for the process.
    Open();
    ASSERT_EQ(InitPlugIns(), 0u);
    ASSERT_EQ(Attach(kCameraPath), 0u);
    ASSERT_EQ(Close(), 0u);
  }
  const DWORD dwHandles = MvfxRtLiveHandles(), dwBlocks = MvfxRtHeapLiveBlocks();
  DWORD nFailed = 0;
  for (DWORD n = 1; n <= 40; ++n) {
    Open();
    ASSERT_EQ(InitPlugIns(), 0u);
    ASSERT_EQ(Attach(kCameraPath), 0u);
    ASSERT_EQ(SetState({100}, 1), 0u);
    MvfxRtHeapFailNth(n);
    DWORD dw = Attach(kOtherCameraPath);
    MvfxRtHeapFailNth(0);
    if (dw != 0) {
      ++nFailed;
      EXPECT_EQ(dw, static_cast<DWORD>(PIN_ERR_FAILED)) << "allocation " << n;
      EXPECT_EQ(Device(), nullptr) << "allocation " << n;
      EXPECT_TRUE(TaggedListIsEmpty(&pContext_->DeviceList)) << "allocation " << n;
    }
    ASSERT_EQ(Close(), 0u) << "allocation " << n;
    EXPECT_EQ(Counters(kCameraPath).dwRegistrations + Counters(kOtherCameraPath).dwRegistrations,
              0u)
        << "a subscription was left behind, allocation " << n;
    EXPECT_EQ(MvfxRtLiveHandles(), dwHandles) << "allocation " << n;
    EXPECT_EQ(MvfxRtHeapLiveBlocks(), dwBlocks) << "allocation " << n;
  }
  EXPECT_GT(nFailed, 0u);
}

}  // namespace
}  // namespace mvfx::pipetest
