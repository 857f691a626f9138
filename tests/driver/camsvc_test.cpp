// The driver protocol against a scripted in-process driver: every builder's
// bytes, the frame size rule and its limit, device opening, what counts as a
// failed request, the device status, information and format exchanges, the
// frame cycle's request pair and the stream subscription.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "driver/camsvc.h"
#include "fixtures/catalogue_writer.h"
#include "fixtures/fake_driver.h"
#include "model/context.h"
#include "mvfx/host.h"
#include "stream/stream.h"

namespace {

using mvfx::testing::FakeDriver;

constexpr BYTE kGuidBytes[16] = {0x74, 0xD6, 0x23, 0x77, 0x7C, 0x90, 0xF9, 0x4F,
                                 0xAA, 0x14, 0x99, 0xB7, 0x27, 0xFB, 0xEE, 0x0E};

template <typename T>
std::vector<BYTE> BytesOf(const T& record) {
  const BYTE* p = reinterpret_cast<const BYTE*>(&record);
  return std::vector<BYTE>(p, p + sizeof(T));
}

// The buffer a builder must produce: zeros, the header, then the named words.
std::vector<BYTE> Expected(size_t cb, DWORD dwId, DWORD dwFlags,
                           std::vector<std::pair<size_t, DWORD>> words = {}) {
  std::vector<BYTE> b(cb, 0);
  std::memcpy(b.data(), kGuidBytes, 16);
  std::memcpy(b.data() + 16, &dwId, 4);
  std::memcpy(b.data() + 20, &dwFlags, 4);
  for (auto [offset, value] : words) std::memcpy(b.data() + offset, &value, 4);
  return b;
}

// Builders write over a buffer full of garbage, so zero-filling shows.
template <typename T>
T Garbage() {
  T record;
  std::memset(&record, 0xCD, sizeof record);
  return record;
}

DWORD HandleWord(HANDLE h) { return static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(h)); }

TEST(CamSvcBuilders, FixedRecordsAreZeroFilledWithHeaderAndFields) {
  HANDLE hEvent = reinterpret_cast<HANDLE>(ULONG_PTR{0x1234});
  auto status = Garbage<CamSvcStatusRequest>();
  BuildStatusRequest(&status);
  EXPECT_EQ(BytesOf(status), Expected(32, 769, KSPROPERTY_TYPE_GET));

  auto on = Garbage<CamSvcEventRequest>();
  BuildEventRequest(&on, CAMSVC_EVENT_STREAM, hEvent, TRUE);
  EXPECT_EQ(BytesOf(on), Expected(40, 770, KSPROPERTY_TYPE_SET, {{28, 0x1234}, {36, 257}}));
  auto off = Garbage<CamSvcEventRequest>();
  BuildEventRequest(&off, CAMSVC_EVENT_DEVICE_CHANGED, hEvent, FALSE);
  EXPECT_EQ(BytesOf(off), Expected(40, 771, KSPROPERTY_TYPE_SET, {{28, 0x1234}, {36, 260}}));

  auto format = Garbage<CamSvcVideoFormat>();
  BuildVideoFormatRequest(&format);
  EXPECT_EQ(BytesOf(format), Expected(52, 774, KSPROPERTY_TYPE_GET));

  auto info = Garbage<CamSvcDeviceInfo>();
  BuildDeviceInfoRequest(&info);
  EXPECT_EQ(BytesOf(info), Expected(548, 782, KSPROPERTY_TYPE_GET));
}

TEST(CamSvcBuilders, FramePullAndItsReleaseShareOneBuffer) {
  static BYTE abFrame[64], abResult[64];
  VideoFormat fmt{4, 4, 32, PIN_MEDIA_TYPE_YUY2, 333333};
  auto request = Garbage<CamSvcFrameRequest>();
  ASSERT_TRUE(BuildFrameRequest(&request, &fmt, abFrame, sizeof abFrame));
  DWORD dwFrame = HandleWord(abFrame);
  EXPECT_EQ(BytesOf(request), Expected(40, 772, KSPROPERTY_TYPE_GET, {{28, 32}, {32, dwFrame}}));

  request.dwStatus = 7;  // the pull's reply stays in the buffer
  PrepareFrameRelease(&request, abResult);
  EXPECT_EQ(BytesOf(request), Expected(40, 773, KSPROPERTY_TYPE_SET,
                                       {{24, 7}, {28, 32}, {32, HandleWord(abResult)}}));
}

TEST(CamSvcBuilders, FrameSizeFollowsTheMediaTypeAndNeverExceedsTheBuffer) {
  struct Case {
    DWORD dwMediaType, dwWidth, dwHeight, cbBuffer;
    BOOL bAccepted;
    DWORD cbFrame;
  } cases[] = {
      {PIN_MEDIA_TYPE_YUY2, 640, 480, CAMSVC_FRAME_BUFFER_SIZE, TRUE, 614400},
      {PIN_MEDIA_TYPE_I420, 640, 480, CAMSVC_FRAME_BUFFER_SIZE, TRUE, 9437184},
      {PIN_MEDIA_TYPE_RGB24, 640, 480, CAMSVC_FRAME_BUFFER_SIZE, TRUE, 921600},
      {PIN_MEDIA_TYPE_MJPG, 640, 480, CAMSVC_FRAME_BUFFER_SIZE, TRUE, 9437184},
      {PIN_MEDIA_TYPE_UNKNOWN, 0, 0, CAMSVC_FRAME_BUFFER_SIZE, TRUE, 9437184},
      // The largest frame that fits exactly, and one row more.
      {PIN_MEDIA_TYPE_RGB24, 2048, 1536, CAMSVC_FRAME_BUFFER_SIZE, TRUE, 9437184},
      {PIN_MEDIA_TYPE_RGB24, 2048, 1537, CAMSVC_FRAME_BUFFER_SIZE, FALSE, 0},
      {PIN_MEDIA_TYPE_YUY2, 4096, 2160, CAMSVC_FRAME_BUFFER_SIZE, FALSE, 0},
      // w x h x 3 wraps 32 bits to a small number: still refused.
      {PIN_MEDIA_TYPE_RGB24, 65536, 21846, CAMSVC_FRAME_BUFFER_SIZE, FALSE, 0},
      // A smaller buffer is all the room there is, whatever the type.
      {PIN_MEDIA_TYPE_I420, 640, 480, 4096, TRUE, 4096},
      {PIN_MEDIA_TYPE_YUY2, 64, 32, 4096, TRUE, 4096},
      {PIN_MEDIA_TYPE_YUY2, 64, 33, 4096, FALSE, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.dwMediaType << " " << c.dwWidth << "x"
                                    << c.dwHeight << " in " << c.cbBuffer);
    VideoFormat fmt{c.dwWidth, c.dwHeight, 0, c.dwMediaType, 0};
    DWORD cbFrame = 0xdeadbeef;
    SetLastError(0xdeadbeef);
    EXPECT_EQ(GetFrameRequestSize(&fmt, c.cbBuffer, &cbFrame), c.bAccepted);
    if (c.bAccepted) {
      EXPECT_EQ(cbFrame, c.cbFrame);
    } else {
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
      auto request = Garbage<CamSvcFrameRequest>();
      EXPECT_FALSE(BuildFrameRequest(&request, &fmt, nullptr, c.cbBuffer));
      EXPECT_EQ(BytesOf(request), std::vector<BYTE>(40, 0)) << "a refused pull is never sendable";
    }
  }
}

TEST(CamSvcBuilders, RegistryRequestsCarryOnlyTheirOperationsFields) {
  const ULONGLONG qwKey = 0x1122334455667788ULL;
  WString name = WTEXT("Settings"), data = WTEXT("on");
  struct Case {
    DWORD dwId, dwFlags;
    bool bName;
    DWORD cbName, cbData, dwType;
    bool bData;
  } cases[] = {
      {776, KSPROPERTY_TYPE_GET, true, 510, 0, 0, false},
      {777, KSPROPERTY_TYPE_SET, false, 0, 0, 0, false},
      {778, KSPROPERTY_TYPE_GET, true, 510, 0, 0, false},
      {779, KSPROPERTY_TYPE_SET, false, 0, 0, 0, false},
      {780, KSPROPERTY_TYPE_GET, true, 512, 512, REG_SZ, false},
      {781, KSPROPERTY_TYPE_SET, true, 512, 6, REG_SZ, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "property " << c.dwId);
    auto request = Garbage<CamSvcRegRequest>();
    // Every argument is given; the builder must drop the ones not named.
    ASSERT_TRUE(
        BuildRegRequest(&request, c.dwId, qwKey, name.c_str(), 510, data.c_str(), 6, REG_SZ));
    std::vector<BYTE> expected = Expected(
        1072, c.dwId, c.dwFlags,
        {{28, 0x55667788}, {32, 0x11223344}, {548, c.cbName}, {1064, c.cbData}, {1068, c.dwType}});
    if (c.bName) std::memcpy(expected.data() + 36, name.c_str(), name.size() * 2);
    if (c.bData) std::memcpy(expected.data() + 552, data.c_str(), data.size() * 2);
    EXPECT_EQ(BytesOf(request), expected);
  }
}

TEST(CamSvcBuilders, RegistryTextsAreBoundedBy255Characters) {
  WString fits(255, WTEXT('k')), cut(256, WTEXT('k'));
  auto request = Garbage<CamSvcRegRequest>();
  EXPECT_TRUE(BuildRegRequest(&request, 776, 0, fits.c_str(), 510, nullptr, 0, 0));
  EXPECT_EQ(WString(request.szName), fits);

  struct Case {
    DWORD dwId;
    const WCHAR* pszName;
    const WCHAR* pszData;
    DWORD dwError;
  } cases[] = {
      {776, cut.c_str(), nullptr, ERROR_INSUFFICIENT_BUFFER},
      {780, cut.c_str(), nullptr, ERROR_INSUFFICIENT_BUFFER},
      {781, WTEXT("v"), cut.c_str(), ERROR_INSUFFICIENT_BUFFER},
      {778, nullptr, nullptr, ERROR_INVALID_PARAMETER},
      {775, WTEXT("v"), nullptr, ERROR_INVALID_PARAMETER},
      {782, WTEXT("v"), nullptr, ERROR_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "property " << c.dwId);
    request = Garbage<CamSvcRegRequest>();
    SetLastError(0xdeadbeef);
    EXPECT_FALSE(BuildRegRequest(&request, c.dwId, 5, c.pszName, 510, c.pszData, 8, REG_SZ));
    EXPECT_EQ(GetLastError(), c.dwError);
    EXPECT_EQ(BytesOf(request), std::vector<BYTE>(1072, 0));
  }
}

// ------------------------------------------------------------ device access

class CamSvcDeviceTest : public ::testing::Test {
 protected:
  FakeDriver driver_{WTEXT("\\\\?\\fake#camsvc#device")};
};

TEST_F(CamSvcDeviceTest, OpenCameraDeviceRefusesBadArgumentsAndChecksWithANullHandle) {
  HANDLE h = reinterpret_cast<HANDLE>(ULONG_PTR{0xAAAA});
  EXPECT_FALSE(OpenCameraDevice(nullptr, &h));
  EXPECT_FALSE(OpenCameraDevice(WTEXT(""), &h));
  EXPECT_FALSE(OpenCameraDevice(driver_.Path(), reinterpret_cast<HANDLE*>(~ULONG_PTR{0})));
  EXPECT_EQ(h, reinterpret_cast<HANDLE>(ULONG_PTR{0xAAAA})) << "nothing stored on a refusal";
  SetLastError(0xdeadbeef);
  EXPECT_FALSE(OpenCameraDevice(WTEXT("\\\\?\\no#such#camera"), &h));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

  DWORD dwHandles = MvfxRtLiveHandles();
  EXPECT_TRUE(OpenCameraDevice(driver_.Path(), nullptr));
  EXPECT_EQ(MvfxRtLiveHandles(), dwHandles) << "a null pHandle closes the handle at once";

  ASSERT_TRUE(OpenCameraDevice(driver_.Path(), &h));
  EXPECT_EQ(MvfxRtLiveHandles(), dwHandles + 1);
  EXPECT_TRUE(RequestDeviceStatus(driver_.Path()));
  EXPECT_TRUE(CloseHandle(h));
}

TEST_F(CamSvcDeviceTest, ARequestSucceedsOnlyWhenTheCallSucceedsAndTheStatusIsZero) {
  struct Case {
    FakeDriver::Reply reply;
    BOOL bResult;
    DWORD dwError;
  } cases[] = {
      {{ERROR_SUCCESS, 0, {}}, TRUE, 0xdeadbeef},
      {{ERROR_SUCCESS, 1, {}}, FALSE, ERROR_GEN_FAILURE},
      {{ERROR_SUCCESS, CAMSVC_STATUS_NOT_SUPPORTED, {}}, FALSE, ERROR_NOT_SUPPORTED},
      {{ERROR_ACCESS_DENIED, 0, {}}, FALSE, ERROR_ACCESS_DENIED},
  };
  HANDLE h = nullptr;
  ASSERT_TRUE(OpenCameraDevice(driver_.Path(), &h));
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "status " << c.reply.dwStatus << " call error " << c.reply.dwCallError);
    driver_.SetReply(KSPROPERTY_CAMSVC_DEVICE_STATUS, c.reply);
    driver_.ClearLog();
    CamSvcStatusRequest request;
    BuildStatusRequest(&request);
    SetLastError(0xdeadbeef);
    EXPECT_EQ(SendCamSvcRequest(h, &request, sizeof request), c.bResult);
    EXPECT_EQ(GetLastError(), c.dwError);
    auto log = driver_.Log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].dwControlCode, static_cast<DWORD>(IOCTL_KS_PROPERTY));
    EXPECT_TRUE(log[0].bSameBuffer);
    EXPECT_EQ(log[0].bytes.size(), 32u);
    // The device status exchange answers the same way on a fresh handle.
    EXPECT_EQ(RequestDeviceStatus(driver_.Path()), c.bResult);
  }

  // No handle, a closed handle, a short or missing buffer: nothing reaches the driver.
  driver_.ClearLog();
  CamSvcStatusRequest request;
  BuildStatusRequest(&request);
  EXPECT_TRUE(CloseHandle(h));
  struct Bad {
    HANDLE h;
    void* p;
    DWORD cb;
    DWORD dwError;
  } bad[] = {{nullptr, &request, 32, ERROR_INVALID_HANDLE},
             {h, &request, 32, ERROR_INVALID_HANDLE},
             {h, &request, 27, ERROR_INVALID_PARAMETER},
             {h, nullptr, 32, ERROR_INVALID_PARAMETER}};
  for (const Bad& b : bad) {
    SetLastError(0xdeadbeef);
    EXPECT_FALSE(SendCamSvcRequest(b.h, b.p, b.cb));
    EXPECT_EQ(GetLastError(), b.dwError);
  }
  EXPECT_TRUE(driver_.Log().empty());
  EXPECT_FALSE(RequestDeviceStatus(WTEXT(""))) << "an empty path gives no handle";
}

TEST_F(CamSvcDeviceTest, DeviceInformationMapsTheDriversAnswerToTheHostsResult) {
  CamSvcDeviceInfo reply{};
  reply.dwDeviceInfo1 = 0x11;
  reply.dwDeviceInfo2 = 0x22;
  WString text = WTEXT("Morvanta 1.0");
  std::memcpy(reply.szDeviceInfo, text.c_str(), text.size() * 2);
  struct Case {
    DWORD dwCallError, dwStatus, dwResult;
  } cases[] = {
      {ERROR_SUCCESS, 0, 0},
      {ERROR_SUCCESS, CAMSVC_STATUS_NOT_SUPPORTED, PIN_ERR_NOT_SUPPORTED},
      {ERROR_SUCCESS, 1, PIN_ERR_FAILED},
      // A call that fails is no answer of the driver's, whatever its code.
      {ERROR_NOT_SUPPORTED, 0, PIN_ERR_FAILED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "status " << c.dwStatus << " call " << c.dwCallError);
    if (c.dwCallError != ERROR_SUCCESS) {
      driver_.FailCall(KSPROPERTY_CAMSVC_DEVICE_INFO, c.dwCallError);
    } else {
      driver_.SetFields(KSPROPERTY_CAMSVC_DEVICE_INFO, reply, c.dwStatus);
    }
    CamSvcDeviceInfo info = Garbage<CamSvcDeviceInfo>();
    EXPECT_EQ(RequestDeviceInfo(driver_.Path(), &info), c.dwResult);
    if (c.dwResult == 0) {
      EXPECT_EQ(info.dwDeviceInfo1, 0x11u);
      EXPECT_EQ(info.dwDeviceInfo2, 0x22u);
      EXPECT_EQ(WString(info.szDeviceInfo), text);
    }
  }
  CamSvcDeviceInfo info;
  EXPECT_EQ(RequestDeviceInfo(WTEXT("\\\\?\\no#such#camera"), &info),
            static_cast<DWORD>(PIN_ERR_FAILED));
  EXPECT_EQ(RequestDeviceInfo(driver_.Path(), nullptr), static_cast<DWORD>(PIN_ERR_FAILED));
}

TEST_F(CamSvcDeviceTest, VideoFormatIsCopiedWhateverTheStatusAndZeroWhenTheCallFails) {
  CamSvcVideoFormat reply{};
  reply.dwWidth = 640;
  reply.dwHeight = 480;
  reply.dwImageSize = 614400;
  reply.dwMediaType = PIN_MEDIA_TYPE_YUY2;
  reply.qwFrameInterval = 0x100000000ULL + 333333;  // both halves of the 64-bit field
  HANDLE h = nullptr;
  ASSERT_TRUE(OpenCameraDevice(driver_.Path(), &h));

  for (DWORD dwStatus : {0u, 9u}) {
    driver_.SetFields(KSPROPERTY_CAMSVC_VIDEO_FORMAT, reply, dwStatus);
    VideoFormat fmt{};
    EXPECT_EQ(RequestVideoFormat(h, &fmt), dwStatus == 0);
    EXPECT_EQ(fmt.dwWidth, 640u);
    EXPECT_EQ(fmt.dwHeight, 480u);
    EXPECT_EQ(fmt.dwImageSize, 614400u);
    EXPECT_EQ(fmt.dwMediaType, static_cast<DWORD>(PIN_MEDIA_TYPE_YUY2));
    EXPECT_EQ(fmt.qwFrameInterval, 0x100000000ULL + 333333);
  }
  driver_.FailCall(KSPROPERTY_CAMSVC_VIDEO_FORMAT, ERROR_GEN_FAILURE);
  VideoFormat fmt{1, 2, 3, 4, 5};
  EXPECT_FALSE(RequestVideoFormat(h, &fmt));
  EXPECT_EQ(BytesOf(fmt), std::vector<BYTE>(sizeof fmt, 0));
  CloseHandle(h);
}

TEST_F(CamSvcDeviceTest, EveryFramePullIsFollowedByOneReleaseOfTheSameBuffer) {
  static BYTE abFrame[1024], abResult[1024];
  VideoFormat fmt{16, 16, 512, PIN_MEDIA_TYPE_YUY2, 0};
  HANDLE h = nullptr;
  ASSERT_TRUE(OpenCameraDevice(driver_.Path(), &h));

  // A pull answered with a non-zero status is handed back at once.
  driver_.SetStatus(KSPROPERTY_CAMSVC_GET_FRAME, 5);
  CamSvcFrameRequest request;
  SetLastError(0xdeadbeef);
  EXPECT_FALSE(PullFrame(h, &request, &fmt, abFrame, sizeof abFrame));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_GEN_FAILURE)) << "the pull's cause";
  auto log = driver_.Log();
  ASSERT_EQ(driver_.Ids(), (std::vector<DWORD>{772, 773}));
  for (const auto& r : log) {
    EXPECT_EQ(r.bytes.size(), 40u);
    EXPECT_EQ(r.Word(28), 512u);
    EXPECT_EQ(r.Word(32), HandleWord(abFrame));
  }
  EXPECT_EQ(log[1].Flags(), static_cast<DWORD>(KSPROPERTY_TYPE_SET));

  // A pull that fails as a call is handed back the same way.
  driver_.ClearLog();
  driver_.FailCall(KSPROPERTY_CAMSVC_GET_FRAME, ERROR_BUSY);
  EXPECT_FALSE(PullFrame(h, &request, &fmt, abFrame, sizeof abFrame));
  EXPECT_EQ(driver_.Ids(), (std::vector<DWORD>{772, 773}));

  // A good pull waits for the caller, who gives back the result buffer.
  driver_.ClearLog();
  driver_.SetStatus(KSPROPERTY_CAMSVC_GET_FRAME, 0);
  ASSERT_TRUE(PullFrame(h, &request, &fmt, abFrame, sizeof abFrame));
  EXPECT_EQ(driver_.Ids(), (std::vector<DWORD>{772}));
  EXPECT_TRUE(ReleaseFrame(h, &request, abResult));
  log = driver_.Log();
  ASSERT_EQ(driver_.Ids(), (std::vector<DWORD>{772, 773}));
  EXPECT_EQ(log[1].Word(28), 512u) << "cbFrame unchanged";
  EXPECT_EQ(log[1].Word(32), HandleWord(abResult));

  // A frame that does not fit the buffer is never pulled, so never released.
  driver_.ClearLog();
  VideoFormat big{64, 64, 0, PIN_MEDIA_TYPE_RGB24, 0};
  EXPECT_FALSE(PullFrame(h, &request, &big, abFrame, sizeof abFrame));
  EXPECT_TRUE(driver_.Log().empty());
  CloseHandle(h);
}

// ------------------------------------------------------- stream subscription

class StreamSubscriptionTest : public CamSvcDeviceTest {
 protected:
  void SetUp() override {
    HKEY hKey = mvfx::testing::CreatePlugInsKey(WTEXT("Cam"));
    RegCloseKey(hKey);
    PinMgrOpenRequest open{};
    open.dwSize = sizeof open;
    std::memcpy(open.szProduct, WTEXT("Cam"), 8);
    ::testing::internal::CaptureStdout();
    ASSERT_EQ(OpenManager(&open), 0u);
    ::testing::internal::GetCapturedStdout();
    manager_ = static_cast<PinMgrContext*>(open.pContext);
  }
  void TearDown() override { CloseManager(manager_); }

  // Changes the user count under the semaphore and lets the subscription follow.
  BOOL SetUsers(DWORD n, DWORD dwMode = STREAM_SUBSCRIPTION_SYNC, const WCHAR* pszPath = nullptr) {
    EXPECT_TRUE(AcquireStreamSemaphore());
    manager_->nStreamUsers = n;
    BOOL b =
        StreamSubscriptionLocked(manager_, pszPath ? pszPath : driver_.Path(), dwMode, nullptr);
    ReleaseStreamSemaphore();
    return b;
  }

  void ExpectEventRequests(std::vector<DWORD> ids) {
    auto log = driver_.Log();
    EXPECT_EQ(driver_.Ids(), ids);
    for (const auto& r : log) {
      EXPECT_EQ(r.Word(28), HandleWord(manager_->hStreamEvent));
      EXPECT_EQ(r.Word(36), static_cast<DWORD>(CAMSVC_EVENT_STREAM));
    }
  }

  mvfx::testing::RegistrySandbox sandbox_;
  PinMgrContext* manager_ = nullptr;
};

TEST_F(StreamSubscriptionTest, TwoUsersSendOneRegistrationAndTheLastToLeaveOneUnregistration) {
  EXPECT_TRUE(SetUsers(1));
  EXPECT_TRUE(SetUsers(2));
  EXPECT_EQ(manager_->bStreamOn, 1u);
  EXPECT_TRUE(SetUsers(1));
  ExpectEventRequests({770});
  EXPECT_TRUE(SetUsers(0));
  ExpectEventRequests({770, 771});
  EXPECT_EQ(manager_->bStreamOn, 0u);
  EXPECT_TRUE(UpdateStreamSubscription(manager_, driver_.Path(), STREAM_SUBSCRIPTION_SYNC));
  ExpectEventRequests({770, 771});
}

TEST_F(StreamSubscriptionTest, FlagFollowsTheRequestNotItsOutcomeButNeedsAHandle) {
  // A refused registration still counts as made, and is ended later.
  driver_.SetStatus(KSPROPERTY_CAMSVC_REGISTER_EVENT, 3);
  EXPECT_FALSE(SetUsers(1));
  EXPECT_EQ(manager_->bStreamOn, 1u);
  driver_.FailCall(KSPROPERTY_CAMSVC_UNREGISTER_EVENT, ERROR_GEN_FAILURE);
  EXPECT_FALSE(SetUsers(0));
  EXPECT_EQ(manager_->bStreamOn, 0u);
  ExpectEventRequests({770, 771});

  // Without a device nothing is sent and the flag stays as it was...
  driver_.ClearLog();
  EXPECT_FALSE(SetUsers(1, STREAM_SUBSCRIPTION_SYNC, WTEXT("")));
  EXPECT_EQ(manager_->bStreamOn, 0u);
  driver_.SetStatus(KSPROPERTY_CAMSVC_REGISTER_EVENT, 0);
  EXPECT_TRUE(SetUsers(1));
  EXPECT_FALSE(SetUsers(0, STREAM_SUBSCRIPTION_SYNC, WTEXT("\\\\?\\no#such#camera")));
  EXPECT_EQ(manager_->bStreamOn, 1u);
  // ...except at the frame thread's end, which gives it up all the same.
  EXPECT_FALSE(SetUsers(0, STREAM_SUBSCRIPTION_FORCE_OFF, WTEXT("")));
  EXPECT_EQ(manager_->bStreamOn, 0u);
  ExpectEventRequests({770});
}

TEST_F(StreamSubscriptionTest, FrameThreadModesTurnOnOnlyAndOffWhateverTheUsers) {
  EXPECT_TRUE(SetUsers(0, STREAM_SUBSCRIPTION_TURN_ON));
  EXPECT_TRUE(SetUsers(2, STREAM_SUBSCRIPTION_TURN_ON));
  EXPECT_TRUE(SetUsers(0, STREAM_SUBSCRIPTION_TURN_ON)) << "never turns off";
  EXPECT_EQ(manager_->bStreamOn, 1u);
  EXPECT_TRUE(SetUsers(2, STREAM_SUBSCRIPTION_FORCE_OFF));
  EXPECT_EQ(manager_->bStreamOn, 0u);
  EXPECT_TRUE(SetUsers(2, STREAM_SUBSCRIPTION_FORCE_OFF)) << "nothing to turn off";
  ExpectEventRequests({770, 771});

  // The frame thread's own handle is used instead of a fresh one.
  FakeDriver other(WTEXT("\\\\?\\fake#camsvc#other"));
  HANDLE h = nullptr;
  ASSERT_TRUE(OpenCameraDevice(other.Path(), &h));
  ASSERT_TRUE(AcquireStreamSemaphore());
  EXPECT_TRUE(StreamSubscriptionLocked(manager_, driver_.Path(), STREAM_SUBSCRIPTION_TURN_ON, h));
  ReleaseStreamSemaphore();
  EXPECT_EQ(other.Ids(), (std::vector<DWORD>{770}));
  ExpectEventRequests({770, 771});
  CloseHandle(h);

  EXPECT_FALSE(UpdateStreamSubscription(nullptr, driver_.Path(), STREAM_SUBSCRIPTION_SYNC));
  EXPECT_FALSE(UpdateStreamSubscription(manager_, driver_.Path(), 3));
}

}  // namespace
