// The virtual camera as a Windows host meets it: MvVirtualCam.dll loaded by
// name, a camera made through its control table and opened by CreateFileW on
// its path (the runtime's device seam), frames pulled and handed back with
// DeviceIoControl, and the record file written through the system's file
// calls. A camera built without libjpeg or libpng refuses MJPG and snapshots
// with its reason.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "mvfx/driver.h"
#include "mvfx/vcam.h"
#include "mvfxrt/win32.h"
#include "params.h"

namespace {

namespace fs = std::filesystem;
constexpr DWORD kOk = ERROR_SUCCESS;
const GUID kCameraService = STATIC_KSPROPSETID_CameraService;

const MvVcamApi* Api() {
  static const MvVcamApi* api = [] {
    HMODULE h = LoadLibraryW(L"MvVirtualCam.dll");
    auto get = h ? reinterpret_cast<PFN_MvVcamGetApi>(
                       reinterpret_cast<ULONG_PTR>(GetProcAddress(h, MVVCAM_GET_API_NAME)))
                 : nullptr;
    return get ? get() : nullptr;
  }();
  return api;
}

std::string ReadAll(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Frame n's samples: every byte depends on the frame and its place.
std::string Samples(size_t cb, unsigned n) {
  std::string s(cb, '\0');
  for (size_t i = 0; i < cb; ++i) s[i] = static_cast<char>((i * 7 + n * 31 + (i >> 9)) & 0xFF);
  return s;
}

class WindowsVcam : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(Api(), nullptr);
    dir_ = fs::current_path() / "vcam_test";
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  std::wstring Path(const char* name) const { return (dir_ / name).wstring(); }

  fs::path dir_;
};

DWORD Pull(HANDLE h, DWORD dwId, void* p, DWORD cb, DWORD* pdwStatus) {
  CamSvcFrameRequest r{};
  r.Property.Set = kCameraService;
  r.Property.Id = dwId;
  r.Property.Flags =
      dwId == KSPROPERTY_CAMSVC_GET_FRAME ? KSPROPERTY_TYPE_GET : KSPROPERTY_TYPE_SET;
  r.pFrame = p;
  r.cbFrame = cb;
  DWORD cbDone = 0;
  if (!DeviceIoControl(h, IOCTL_KS_PROPERTY, &r, sizeof r, &r, sizeof r, &cbDone, nullptr))
    return GetLastError();
  *pdwStatus = r.dwStatus;
  return kOk;
}

TEST_F(WindowsVcam, Y4mFramesServedThroughTheSeamAndRecordedByteForByte) {
  struct Case {
    const char* colour;
    DWORD dwMediaType;
  } cases[] = {{"C420", PIN_MEDIA_TYPE_I420}, {"C422", PIN_MEDIA_TYPE_YUY2}};
  const unsigned w = 64, h = 32, nFrames = 3, nPulls = 5;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.colour);
    bool b422 = c.dwMediaType == PIN_MEDIA_TYPE_YUY2;
    size_t cb = b422 ? size_t{w} * h * 2 : size_t{w} * h * 3 / 2;
    std::string header = "YUV4MPEG2 W64 H32 F25:1 Ip A1:1 " + std::string(c.colour) + "\n";
    std::string file = header;
    for (unsigned n = 0; n < nFrames; ++n) file += "FRAME\n" + Samples(cb, n);
    std::wstring source = Path((std::string(c.colour) + ".y4m").c_str());
    std::wstring record = Path((std::string(c.colour) + "-rec.y4m").c_str());
    std::ofstream(fs::path(source), std::ios::binary) << file;

    std::wstring devicePath = L"\\\\?\\mvfx#vcam#windows-" + std::wstring(c.colour, c.colour + 4);
    std::wstring params = L"fps=0;source=" + source + L";record=" + record;
    ASSERT_EQ(Api()->pfnCreate(devicePath.c_str(), L"Windows test camera", params.c_str()), kOk);
    HANDLE hCam = CreateFileW(devicePath.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(hCam, INVALID_HANDLE_VALUE);
    std::vector<char> buf(CAMSVC_FRAME_BUFFER_SIZE);
    std::string expectRecord = "YUV4MPEG2 W64 H32 F1:1 Ip A1:1 " + std::string(c.colour) + "\n";
    for (unsigned n = 0; n < nPulls; ++n) {
      DWORD dwStatus = 0xdeadbeef;
      ASSERT_EQ(
          Pull(hCam, KSPROPERTY_CAMSVC_GET_FRAME, buf.data(), CAMSVC_FRAME_BUFFER_SIZE, &dwStatus),
          kOk);
      ASSERT_EQ(dwStatus, 0u);
      std::string planar = Samples(cb, n % nFrames), served = planar;
      if (b422) {
        // The camera serves planar 4:2:2 packed as Y0 U Y1 V.
        const char* y = planar.data();
        const char* u = y + size_t{w} * h;
        const char* v = u + size_t{w} * h / 2;
        for (size_t i = 0; i < size_t{w} * h / 2; ++i)
          served.replace(4 * i, 4, {y[2 * i], u[i], y[2 * i + 1], v[i]});
      }
      ASSERT_EQ(std::string(buf.data(), cb), served) << "frame " << n;
      ASSERT_EQ(Pull(hCam, KSPROPERTY_CAMSVC_RELEASE_FRAME, buf.data(), CAMSVC_FRAME_BUFFER_SIZE,
                     &dwStatus),
                kOk);
      ASSERT_EQ(dwStatus, 0u);
      expectRecord += "FRAME\n" + planar;
    }
    EXPECT_TRUE(CloseHandle(hCam));
    ASSERT_EQ(Api()->pfnFlush(devicePath.c_str()), kOk);
    EXPECT_EQ(ReadAll(record), expectRecord) << "the frames come back unchanged into the record";
    EXPECT_EQ(Api()->pfnRemove(devicePath.c_str()), kOk);
  }
}

TEST_F(WindowsVcam, WhatTheBuildLacksIsRefusedWithItsReason) {
  std::wstring folder = dir_.wstring();
  struct Case {
    std::wstring params;
    bool bAvailable;
    const char* reason;
  } cases[] = {
      {L"format=MJPG", mvfx::vcam::kHasMjpg, mvfx::vcam::kNoMjpgReason},
      {L"snapshots=" + folder, mvfx::vcam::kHasSnapshots, mvfx::vcam::kNoSnapshotsReason},
      {L"snapshot-every=5", mvfx::vcam::kHasSnapshots, mvfx::vcam::kNoSnapshotsReason},
  };
  for (const Case& c : cases) {
    WCHAR message[256] = {};
    DWORD dw = Api()->pfnDescribeParameters(c.params.c_str(), message, 256);
    if (c.bAvailable) {
      EXPECT_EQ(dw, kOk);
      continue;
    }
    EXPECT_EQ(dw, static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    std::string reason(c.reason);
    EXPECT_EQ(std::wstring(message), std::wstring(reason.begin(), reason.end()));
  }

  // A camera of this build: no switch to MJPG, no snapshot.
  const WCHAR kPath[] = L"\\\\?\\mvfx#vcam#windows-lacks";
  ASSERT_EQ(Api()->pfnCreate(kPath, L"Windows test camera", L"fps=0;size=8x4"), kOk);
  EXPECT_EQ(Api()->pfnSetFormat(kPath, PIN_MEDIA_TYPE_MJPG, 8, 4, 0),
            mvfx::vcam::kHasMjpg ? kOk : static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  if (!mvfx::vcam::kHasSnapshots) {
    std::wstring png = Path("frame.png");
    EXPECT_EQ(Api()->pfnSnapshot(kPath, png.c_str()), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
    EXPECT_FALSE(fs::exists(dir_ / "frame.png"));
  }
  EXPECT_EQ(Api()->pfnRemove(kPath), kOk);
}

}  // namespace
