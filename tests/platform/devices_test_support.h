// Shared by the device tests: the test driver module (modules/kt_driver.cpp)
// loaded into the test, its operations and its call log, and a handle that
// closes itself.
#ifndef MVFX_TESTS_PLATFORM_DEVICES_TEST_SUPPORT_H
#define MVFX_TESTS_PLATFORM_DEVICES_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "modules/kt_driver.h"
#include "mvfxrt/devices.h"
#include "mvfxrt/drvmodule.h"
#include "mvfxrt/kernel.h"

namespace mvfx::devtest {

constexpr DWORD kUntouched = 0xdeadbeef;

// The test driver, loaded once for the test program.
class TestDriver {
 public:
  static TestDriver& Get() {
    static TestDriver d;
    return d;
  }
  const MvfxDriverOps* ops() const { return pOps_; }
  // The calls recorded since the last time, one line each.
  std::vector<std::string> TakeLog() const {
    DWORD n = pfnTakeLog_(nullptr, 0);
    std::string text(n + 1, '\0');
    pfnTakeLog_(text.data(), n + 1);
    text.resize(n);
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < text.size()) {
      size_t end = text.find('\n', pos);
      lines.push_back(text.substr(pos, end - pos));
      pos = end + 1;
    }
    return lines;
  }

 private:
  using TakeLogProc = DWORD(WINAPI*)(char*, DWORD);
  TestDriver() {
    HMODULE h = LoadLibraryW(u"kt_driver.dll");
    EXPECT_NE(h, nullptr);
    auto pfnGetOps = reinterpret_cast<PFN_MVFX_DRIVER_GET_OPS>(
        reinterpret_cast<uintptr_t>(GetProcAddress(h, MVFX_DRIVER_GET_OPS_NAME)));
    pfnTakeLog_ = reinterpret_cast<TakeLogProc>(
        reinterpret_cast<uintptr_t>(GetProcAddress(h, "KtDriverTakeLog")));
    pOps_ = pfnGetOps ? pfnGetOps() : nullptr;
  }
  const MvfxDriverOps* pOps_ = nullptr;
  TakeLogProc pfnTakeLog_ = nullptr;
};

inline HANDLE OpenDevice(const std::u16string& path) {
  return CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// One property request with a DWORD in the buffer (in and out at once), as
// the camera service set sends them; the test driver adds one.
inline BOOL Property(HANDLE h, DWORD* pdw, DWORD* pcbReturned = nullptr) {
  DWORD cb = kUntouched;
  BOOL b = DeviceIoControl(h, IOCTL_KS_PROPERTY, pdw, sizeof *pdw, pdw, sizeof *pdw, &cb, nullptr);
  if (pcbReturned) *pcbReturned = cb;
  return b;
}

// Closes a device handle at the end of a test, unless closed before.
struct DeviceHandle {
  HANDLE h;
  explicit DeviceHandle(HANDLE hIn) : h(hIn) {}
  ~DeviceHandle() { Close(); }
  DeviceHandle(const DeviceHandle&) = delete;
  DeviceHandle& operator=(const DeviceHandle&) = delete;
  bool Close() {
    bool b = h != INVALID_HANDLE_VALUE && CloseHandle(h);
    h = INVALID_HANDLE_VALUE;
    return b;
  }
  operator HANDLE() const { return h; }
};

// The device paths that MvfxRtEnumDevices lists now.
inline std::vector<std::u16string> EnumPaths(std::vector<std::u16string>* pNames = nullptr) {
  std::vector<std::u16string> paths;
  WCHAR szPath[512], szName[256];
  for (DWORD i = 0; MvfxRtEnumDevices(i, szPath, 512, szName, 256); ++i) {
    paths.push_back(szPath);
    if (pNames) pNames->push_back(szName);
  }
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_ITEMS));
  return paths;
}

}  // namespace mvfx::devtest

#endif  // MVFX_TESTS_PLATFORM_DEVICES_TEST_SUPPORT_H
