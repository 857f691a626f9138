// The driver protocol against the virtual camera: the exchanges a camera
// attachment, the frame thread and the stream workers make, in the order they
// make them, answered as a real driver would.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "driver/camsvc.h"
#include "fixtures/catalogue_writer.h"
#include "model/context.h"
#include "mvfx/host.h"
#include "mvfx/vcam.h"
#include "stream/stream.h"

namespace {

constexpr WCHAR kPath[] = WTEXT("\\\\?\\usb#vid_mvfx&pid_0001#driver-protocol#{camsvc}");

class CamSvcVcamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    hModule_ = LoadLibraryW(WTEXT("MvVirtualCam.dll"));
    ASSERT_NE(hModule_, nullptr) << "MvVirtualCam.dll, error " << GetLastError();
    auto pfnGetApi = reinterpret_cast<PFN_MvVcamGetApi>(
        reinterpret_cast<void*>(GetProcAddress(hModule_, MVVCAM_GET_API_NAME)));
    ASSERT_NE(pfnGetApi, nullptr);
    api_ = pfnGetApi();
    ASSERT_EQ(api_->pfnCreate(kPath, WTEXT("Protocol camera"),
                              WTEXT("format=YUY2;size=640x480;fps=30;deviceinfo=unsupported")),
              static_cast<DWORD>(ERROR_SUCCESS));

    RegCloseKey(mvfx::testing::CreatePlugInsKey(WTEXT("Cam")));
    PinMgrOpenRequest open{};
    open.dwSize = sizeof open;
    std::memcpy(open.szProduct, WTEXT("Cam"), sizeof WTEXT("Cam"));
    ::testing::internal::CaptureStdout();
    ASSERT_EQ(OpenManager(&open), 0u);
    ::testing::internal::GetCapturedStdout();
    manager_ = static_cast<PinMgrContext*>(open.pContext);
  }
  void TearDown() override {
    if (manager_ != nullptr) CloseManager(manager_);
    if (api_ != nullptr) api_->pfnRemove(kPath);
    if (hModule_ != nullptr) FreeLibrary(hModule_);
  }

  std::vector<MvVcamLogEntry> Log() {
    DWORD n = 0;
    api_->pfnGetLogCount(kPath, &n);
    std::vector<MvVcamLogEntry> log(n);
    for (DWORD i = 0; i < n; ++i) {
      log[i].dwSize = sizeof log[i];
      api_->pfnGetLogEntry(kPath, i, &log[i]);
    }
    return log;
  }
  std::vector<DWORD> Ids() {
    std::vector<DWORD> ids;
    for (const auto& e : Log()) ids.push_back(e.dwId);
    return ids;
  }

  void SetUsers(DWORD n) {
    ASSERT_TRUE(AcquireStreamSemaphore());
    manager_->nStreamUsers = n;
    StreamSubscriptionLocked(manager_, kPath, STREAM_SUBSCRIPTION_SYNC, nullptr);
    ReleaseStreamSemaphore();
  }

  mvfx::testing::RegistrySandbox sandbox_;
  HMODULE hModule_ = nullptr;
  const MvVcamApi* api_ = nullptr;
  PinMgrContext* manager_ = nullptr;
};

TEST_F(CamSvcVcamTest, AttachmentFrameCycleAndSubscriptionAsTheManagerRunsThem) {
  // Attachment's check, the format at the frame thread's start, information.
  EXPECT_TRUE(RequestDeviceStatus(kPath));
  HANDLE hStream = nullptr;
  ASSERT_TRUE(OpenCameraDevice(kPath, &hStream));
  VideoFormat fmt{};
  ASSERT_TRUE(RequestVideoFormat(hStream, &fmt));
  EXPECT_EQ(fmt.dwWidth, 640u);
  EXPECT_EQ(fmt.dwHeight, 480u);
  EXPECT_EQ(fmt.dwMediaType, static_cast<DWORD>(PIN_MEDIA_TYPE_YUY2));
  CamSvcDeviceInfo info;
  EXPECT_EQ(RequestDeviceInfo(kPath, &info), static_cast<DWORD>(PIN_ERR_NOT_SUPPORTED));

  // A non-zero status on the device status is a failed check.
  api_->pfnFailRequest(kPath, KSPROPERTY_CAMSVC_DEVICE_STATUS, MVVCAM_FAIL_ONCE, 0,
                       MVVCAM_STATUS_FAILED);
  EXPECT_FALSE(RequestDeviceStatus(kPath));

  // Two stream users: one registration, and frames come.
  api_->pfnClearLog(kPath);
  SetUsers(1);
  SetUsers(2);
  EXPECT_EQ(Ids(), (std::vector<DWORD>{770}));
  ASSERT_EQ(WaitForSingleObject(manager_->hStreamEvent, 10000), WAIT_OBJECT_0);

  std::vector<BYTE> frame(CAMSVC_FRAME_BUFFER_SIZE), result(CAMSVC_FRAME_BUFFER_SIZE);
  CamSvcFrameRequest request;
  api_->pfnClearLog(kPath);
  ASSERT_TRUE(PullFrame(hStream, &request, &fmt, frame.data(), CAMSVC_FRAME_BUFFER_SIZE));
  EXPECT_TRUE(ReleaseFrame(hStream, &request, result.data()));

  // A pull the camera refuses is still handed back, with the same buffer.
  api_->pfnFailRequest(kPath, KSPROPERTY_CAMSVC_GET_FRAME, MVVCAM_FAIL_ONCE, 0,
                       MVVCAM_STATUS_FAILED);
  EXPECT_FALSE(PullFrame(hStream, &request, &fmt, frame.data(), CAMSVC_FRAME_BUFFER_SIZE));

  // An I420 camera is asked for the whole buffer.
  ASSERT_EQ(api_->pfnSetFormat(kPath, PIN_MEDIA_TYPE_I420, 640, 480, 0),
            static_cast<DWORD>(ERROR_SUCCESS));
  ASSERT_TRUE(RequestVideoFormat(hStream, &fmt));
  ASSERT_TRUE(PullFrame(hStream, &request, &fmt, frame.data(), CAMSVC_FRAME_BUFFER_SIZE));
  EXPECT_TRUE(ReleaseFrame(hStream, &request, frame.data()));

  std::vector<MvVcamLogEntry> log = Log();
  std::vector<DWORD> ids;
  for (const auto& e : log)
    if (e.dwId != KSPROPERTY_CAMSVC_VIDEO_FORMAT) ids.push_back(e.dwId);
  ASSERT_EQ(ids, (std::vector<DWORD>{772, 773, 772, 773, 772, 773}));
  std::vector<const MvVcamLogEntry*> frames;
  for (const auto& e : log)
    if (e.dwId != KSPROPERTY_CAMSVC_VIDEO_FORMAT) frames.push_back(&e);
  EXPECT_EQ(frames[0]->cbFrame, 614400u);
  EXPECT_EQ(frames[0]->cbWritten, 614400u);
  EXPECT_EQ(frames[1]->pFrame, result.data());
  EXPECT_EQ(frames[1]->cbFrame, 614400u);
  EXPECT_NE(frames[2]->dwStatus, 0u);
  EXPECT_EQ(frames[3]->pFrame, frame.data()) << "the refused pull's own buffer goes back";
  EXPECT_EQ(frames[4]->cbFrame, 9437184u);
  EXPECT_EQ(frames[4]->dwStatus, 0u);

  // The last user leaving ends the subscription with one unregistration.
  api_->pfnClearLog(kPath);
  SetUsers(1);
  SetUsers(0);
  log = Log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].dwId, static_cast<DWORD>(KSPROPERTY_CAMSVC_UNREGISTER_EVENT));
  EXPECT_EQ(log[0].hEvent, manager_->hStreamEvent);
  EXPECT_EQ(log[0].dwEventId, static_cast<DWORD>(CAMSVC_EVENT_STREAM));
  EXPECT_EQ(log[0].dwStatus, 0u);
  CloseHandle(hStream);
}

}  // namespace
