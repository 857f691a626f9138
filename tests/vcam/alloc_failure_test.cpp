// The virtual camera's C exports under failed allocations: every operator
// new of a session of control calls (create, the format, scripted faults, an
// open through the runtime, the counters, remove) fails once in turn. Each
// call then either does what it does or fails with ERROR_NOT_ENOUGH_MEMORY;
// no exception leaves the module, and the camera is either whole or gone.
#include <gtest/gtest.h>

#include <string>

#include "fixtures/fail_new.h"
#include "mvfx/driver.h"
#include "mvfx/vcam.h"
#include "mvfxrt/win32.h"

namespace {

using mvfx::testing::FailNthNew;
using mvfx::testing::NewFailurePending;

constexpr char16_t kPath[] = u"\\\\?\\usb#vid_0000&pid_00a1#alloc#{cam}";

bool Allowed(DWORD dw, DWORD dwUsual) { return dw == dwUsual || dw == ERROR_NOT_ENOUGH_MEMORY; }

TEST(VcamAllocationFailures, EveryFailedAllocationOfTheControlCallsIsAnOutOfMemoryResult) {
  HMODULE hModule = LoadLibraryW(u"MvVirtualCam.dll");
  ASSERT_NE(hModule, nullptr);
  const MvVcamApi* vcam = reinterpret_cast<PFN_MvVcamGetApi>(
      reinterpret_cast<void*>(GetProcAddress(hModule, MVVCAM_GET_API_NAME)))();
  unsigned n = 1;
  for (; n < 20000; ++n) {
    SCOPED_TRACE(n);
    FailNthNew(n);
    const DWORD dwCreate =
        vcam->pfnCreate(kPath, u"Alloc camera", u"format=YUY2;size=64x48;fps=0;active=on");
    EXPECT_TRUE(Allowed(dwCreate, ERROR_SUCCESS)) << dwCreate;
    if (dwCreate == ERROR_SUCCESS) {
      EXPECT_TRUE(Allowed(vcam->pfnSetFormat(kPath, PIN_MEDIA_TYPE_RGB24, 32, 24, 0), 0));
      EXPECT_TRUE(Allowed(vcam->pfnFailRequest(kPath, 782, MVVCAM_FAIL_ONCE, 0, 5), 0));
      EXPECT_TRUE(Allowed(vcam->pfnSetDelay(kPath, 0, 0), 0));
      HANDLE h =
          CreateFileW(kPath, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
      if (h != INVALID_HANDLE_VALUE) CloseHandle(h);  // the runtime took the camera
      MvVcamCounters counters{};
      counters.dwSize = sizeof counters;
      EXPECT_TRUE(Allowed(vcam->pfnGetCounters(kPath, &counters), 0));
      WCHAR szMessage[64];
      EXPECT_TRUE(Allowed(vcam->pfnDescribeParameters(u"size=1x1", szMessage, 64),
                          ERROR_INVALID_PARAMETER));
      EXPECT_TRUE(Allowed(vcam->pfnRemove(kPath), 0));
    }
    const bool bReached = !NewFailurePending();
    FailNthNew(0);
    // Whatever failed, the path is free again or its camera is whole.
    vcam->pfnRemove(kPath);
    ASSERT_EQ(vcam->pfnCreate(kPath, u"Alloc camera", u"format=YUY2;size=64x48;fps=0"),
              static_cast<DWORD>(ERROR_SUCCESS));
    ASSERT_EQ(vcam->pfnRemove(kPath), static_cast<DWORD>(ERROR_SUCCESS));
    if (!bReached) break;
  }
  EXPECT_GT(n, 10u) << "the hook reaches the module's allocations";
  FreeLibrary(hModule);
}

}  // namespace
