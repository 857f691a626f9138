// The query requests: the list form chosen by the size's remainder, the
// limits that the record's size and the category set put on what is read
// and written, the temporary record of the short form, and the two device
// requests over an attached camera record and a scripted driver.
#include <gtest/gtest.h>

#include <cstring>

#include "fixtures/fake_driver.h"
#include "fixtures/plugin_manager.h"

namespace {

using namespace mvfx::testing;

constexpr BYTE kFill = 0xCD;

class QueriesTest : public PlugInManagerTest {};

TEST_F(QueriesTest, TheListFormIsChosenByTheRemainderOfItsSize) {
  Open({{5, 1, WTEXT("PlugRecA.dll")}});
  struct {
    DWORD dwSize;
    DWORD dwResult;
    DWORD nCountOffset;  // where the count lands
  } cases[] = {
      {536, 0, 12},
      {539, 0, 12},  // long form, one slot (+0..3)
      {532, 0, 8},
      {535, 0, 8},  // short form, one slot (+0..3)
      {12, 0, 8},
      {16, 0, 12},  // no slot: counting only
      {540, PIN_ERR_INVALID_PARAM, 0},
      {520, PIN_ERR_INVALID_PARAM, 0},
      {100, PIN_ERR_INVALID_PARAM, 0},
      {4, PIN_ERR_INVALID_PARAM, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dwSize);
    std::vector<BYTE> b(c.dwSize < 16 ? 16 : c.dwSize, 0);
    std::memcpy(b.data(), &c.dwSize, 4);
    DWORD dwCategory = 1, dwMode = 1;
    std::memcpy(b.data() + 4, &dwCategory, 4);
    if (c.nCountOffset == 12) std::memcpy(b.data() + 8, &dwMode, 4);
    std::vector<BYTE> before = b;
    EXPECT_EQ(Request(PIN_MGR_GET_PLUGIN_COUNT, b.data()), c.dwResult);
    if (c.dwResult != 0) {
      EXPECT_EQ(b, before);
      continue;
    }
    DWORD nCount;
    std::memcpy(&nCount, b.data() + c.nCountOffset, 4);
    EXPECT_EQ(nCount, 1u);
  }
}

TEST_F(QueriesTest, TheShortFormsTemporaryRecordThatCannotBeHadFailsTheRequest) {
  Open({{5, 1, WTEXT("PlugRecA.dll")}});
  std::vector<BYTE> b(PIN_MGR_SHORT_LIST_REQUEST_SIZE(1), 0);
  auto* p = reinterpret_cast<PinMgrShortListRequest*>(b.data());
  p->dwSize = static_cast<DWORD>(b.size());
  p->dwCategory = 1;
  p->nEntries = 1;
  p->aEntries[0].dwPlugInId = 5;
  MvfxRtHeapFailNth(1);
  EXPECT_EQ(Request(PIN_MGR_INIT_PLUGINS, b.data()), static_cast<DWORD>(PIN_ERR_FAILED));
  MvfxRtHeapFailNth(0);
  EXPECT_TRUE(PlugInRecorder::Get().Calls().empty());
  EXPECT_EQ(Request(PIN_MGR_INIT_PLUGINS, b.data()), 0u);
  EXPECT_EQ(PlugInRecorder::Get().Messages("PlugRecA"), (std::vector<DWORD>{PIN_QUERY, PIN_INIT}));
}

TEST_F(QueriesTest, TheCategorySetHoldsTwentyCategories) {
  std::vector<TestPlugIn> plugins;
  for (DWORD i = 0; i < 22; ++i) plugins.push_back({100 + i, 1 + i % 22, WTEXT("Unused.dll")});
  plugins.push_back({200, 3, WTEXT("Unused.dll")});  // a category seen before
  Open(plugins);
  std::vector<BYTE> b(sizeof(PinMgrTypesRequest) + 16, kFill);
  auto* p = reinterpret_cast<PinMgrTypesRequest*>(b.data());
  p->dwSize = sizeof(PinMgrTypesRequest);
  ASSERT_EQ(Request(PIN_MGR_GET_PLUGIN_TYPES, p), 0u);
  EXPECT_EQ(p->nTypes, 20u);
  for (DWORD i = 0; i < 20; ++i) EXPECT_EQ(p->adwTypes[i], i + 1);
  for (size_t i = sizeof(PinMgrTypesRequest); i < b.size(); ++i) EXPECT_EQ(b[i], kFill);
}

TEST_F(QueriesTest, RequestsAreWorkedOnOnlyAsFarAsTheirSizeHoldsEntries) {
  Open({{5, 1, WTEXT("PlugRecA.dll")}, {6, 1, WTEXT("PlugRecB.dll")}});
  ASSERT_EQ(Init({5, 6}), 0u);
  PlugInRecorder::Get().Reset();
  // Two entries in the buffer, but dwSize holds one; nEntries claims three.
  for (DWORD dwCode : {DWORD{PIN_MGR_SET_PLUGIN_VALUE}, DWORD{PIN_MGR_UNINIT_PLUGINS}}) {
    SCOPED_TRACE(dwCode);
    bool bList = dwCode == PIN_MGR_UNINIT_PLUGINS;
    DWORD cbHeader = bList ? 16 : 8;
    std::vector<BYTE> b(cbHeader + 2 * 520, 0);
    DWORD dwSize = cbHeader + 520, nEntries = 3, id5 = 5, id6 = 6;
    std::memcpy(b.data(), &dwSize, 4);
    std::memcpy(b.data() + cbHeader - 4, &nEntries, 4);
    std::memcpy(b.data() + cbHeader, &id5, 4);
    std::memcpy(b.data() + cbHeader + 520, &id6, 4);
    EXPECT_EQ(Request(dwCode, b.data()), 0u);
  }
  EXPECT_EQ(PlugInRecorder::Get().Sequence(),
            (std::vector<std::string>{"PlugRecA:524", "PlugRecA:517"}));
}

TEST_F(QueriesTest, StateBeforeAnyCameraChangesTheEnabledStateOnly) {
  Open({{5, 1, WTEXT("PlugRecA.dll")}});
  ASSERT_EQ(Init({5}), 0u);
  PlugInRecorder::Get().Reset();
  EXPECT_EQ(SetState(5, 1), 0u);
  EXPECT_EQ(PlugIn(5)->dwState, 1u);
  EXPECT_EQ(PlugIn(5)->hWorkerThread, nullptr);
  EXPECT_TRUE(PlugInRecorder::Get().Calls().empty());
}

class DeviceQueriesTest : public PlugInManagerTest {
 protected:
  void SetUp() override {
    PlugInManagerTest::SetUp();
    Open({{5, 1, WTEXT("PlugRecA.dll")}});
  }
  FakeDriver driver_{WTEXT("\\\\?\\usb#plughost-queries#1")};
};

TEST_F(DeviceQueriesTest, VideoFormatIsTheCamerasLastKnownFormat) {
  PinMgrVideoFormatRequest r{};
  r.dwSize = sizeof r;
  r.dwWidth = 77;
  EXPECT_EQ(Request(PIN_MGR_GET_VIDEO_FORMAT, &r), static_cast<DWORD>(PIN_ERR_FAILED));
  EXPECT_EQ(r.dwWidth, 77u);
  DeviceContext* pDevice = AttachTestCamera(ctx_, WTEXT("Cam"), driver_.Path());
  pDevice->VideoFormat = {640, 480, 614400, PIN_MEDIA_TYPE_YUY2, 0x100000001ull};
  ASSERT_EQ(Request(PIN_MGR_GET_VIDEO_FORMAT, &r), 0u);
  EXPECT_EQ(r.dwWidth, 640u);
  EXPECT_EQ(r.dwHeight, 480u);
  EXPECT_EQ(r.dwImageSize, 614400u);
  EXPECT_EQ(r.dwMediaType, static_cast<DWORD>(PIN_MEDIA_TYPE_YUY2));
  EXPECT_EQ(r.qwFrameInterval, 0x100000001ull);
}

TEST_F(DeviceQueriesTest, DeviceInformationComesFromTheDriver) {
  auto fresh = [] {
    PinMgrDeviceInfoRequest r;
    std::memset(&r, kFill, sizeof r);
    r.dwSize = sizeof r;
    return r;
  };
  PinMgrDeviceInfoRequest r = fresh();
  EXPECT_EQ(Request(PIN_MGR_GET_DEVICE_INFO, &r), static_cast<DWORD>(PIN_ERR_INVALID_PARAM));

  // A camera without a path: all zeros, success.
  DeviceContext* pDevice = AttachTestCamera(ctx_, WTEXT("Cam"), WTEXT(""));
  ASSERT_EQ(Request(PIN_MGR_GET_DEVICE_INFO, &r), 0u);
  EXPECT_EQ(r.dwDeviceInfo1, 0u);
  EXPECT_EQ(r.dwDeviceInfo2, 0u);
  EXPECT_EQ(r.szDeviceInfo[0], 0);

  WString path = driver_.Path();
  std::copy(path.begin(), path.end(), pDevice->szDevicePath);
  CamSvcDeviceInfo reply{};
  reply.dwDeviceInfo1 = 0x11;
  reply.dwDeviceInfo2 = 0x22;
  std::memcpy(reply.szDeviceInfo, WTEXT("Model 7"), 16);
  driver_.SetFields(KSPROPERTY_CAMSVC_DEVICE_INFO, reply);
  r = fresh();
  ASSERT_EQ(Request(PIN_MGR_GET_DEVICE_INFO, &r), 0u);
  EXPECT_EQ(r.dwDeviceInfo1, 0x11u);
  EXPECT_EQ(r.dwDeviceInfo2, 0x22u);
  EXPECT_EQ(WString(r.szDeviceInfo), WTEXT("Model 7"));

  // Not supported: 4352 and the record as it was; another failure: 4357.
  struct {
    FakeDriver::Reply reply;
    DWORD dwResult;
  } failures[] = {{{ERROR_SUCCESS, CAMSVC_STATUS_NOT_SUPPORTED, {}}, PIN_ERR_NOT_SUPPORTED},
                  {{ERROR_SUCCESS, 5, {}}, PIN_ERR_FAILED},
                  {{ERROR_GEN_FAILURE, 0, {}}, PIN_ERR_FAILED}};
  for (const auto& f : failures) {
    driver_.SetReply(KSPROPERTY_CAMSVC_DEVICE_INFO, f.reply);
    r = fresh();
    PinMgrDeviceInfoRequest before = r;
    EXPECT_EQ(Request(PIN_MGR_GET_DEVICE_INFO, &r), f.dwResult);
    EXPECT_EQ(std::memcmp(&r, &before, sizeof r), 0);
  }

  // A path whose device does not open is a failure, not an empty answer.
  WString gone = WTEXT("\\\\?\\usb#plughost-nobody#1");
  std::copy(gone.begin(), gone.end() + 1, pDevice->szDevicePath);
  r = fresh();
  PinMgrDeviceInfoRequest before = r;
  EXPECT_EQ(Request(PIN_MGR_GET_DEVICE_INFO, &r), static_cast<DWORD>(PIN_ERR_FAILED));
  EXPECT_EQ(std::memcmp(&r, &before, sizeof r), 0);
}

}  // namespace
