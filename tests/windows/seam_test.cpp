// The device seam over the system: paths that the process registered or that
// the machine hive lists reach their user-mode driver through CreateFileW,
// DeviceIoControl and CloseHandle; every other path and handle is the
// system's. The driver module counts its devices' lives.
#include <gtest/gtest.h>

#include "mvfxrt/drvmodule.h"
#include "mvfxrt/win32.h"

namespace {

struct Counts {
  LONG created = 0, destroyed = 0, lastHandle = 0;
  bool operator==(const Counts&) const = default;
};
std::ostream& operator<<(std::ostream& o, const Counts& c) {
  return o << "{created " << c.created << ", destroyed " << c.destroyed << ", last handle "
           << c.lastHandle << "}";
}

class DeviceSeam : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    hDriver_ = LoadLibraryW(L"WinSeamDriver.dll");
    ASSERT_NE(hDriver_, nullptr);
    auto get = reinterpret_cast<const MvfxDriverOps*(WINAPI*)(void)>(
        reinterpret_cast<ULONG_PTR>(GetProcAddress(hDriver_, MVFX_DRIVER_GET_OPS_NAME)));
    pfnCounts_ = reinterpret_cast<void(WINAPI*)(LONG*, LONG*, LONG*)>(
        reinterpret_cast<ULONG_PTR>(GetProcAddress(hDriver_, "SeamDriverCounts")));
    ASSERT_NE(get, nullptr);
    ASSERT_NE(pfnCounts_, nullptr);
    pOps_ = get();
  }
  void SetUp() override { base_ = Now(); }
  void TearDown() override {
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Morvanta Tech\\Devices");
  }
  static Counts Now() {
    Counts c;
    pfnCounts_(&c.created, &c.destroyed, &c.lastHandle);
    return c;
  }
  // The counts since the test began.
  Counts Since() const {
    Counts c = Now();
    return {c.created - base_.created, c.destroyed - base_.destroyed,
            c.lastHandle - base_.lastHandle};
  }
  static HANDLE Open(const WCHAR* pszPath) {
    return CreateFileW(pszPath, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       nullptr, OPEN_EXISTING, 0, nullptr);
  }
  // One request: the driver's answer (code, path length), or the error.
  static DWORD Request(HANDLE h, DWORD dwCode, DWORD* pAnswer) {
    DWORD cb = 0;
    if (!DeviceIoControl(h, dwCode, nullptr, 0, pAnswer, 8, &cb, nullptr)) return GetLastError();
    return cb == 8 ? ERROR_SUCCESS : ERROR_INVALID_DATA;
  }

  static HMODULE hDriver_;
  static const MvfxDriverOps* pOps_;
  static void(WINAPI* pfnCounts_)(LONG*, LONG*, LONG*);
  Counts base_;
};

HMODULE DeviceSeam::hDriver_ = nullptr;
const MvfxDriverOps* DeviceSeam::pOps_ = nullptr;
void(WINAPI* DeviceSeam::pfnCounts_)(LONG*, LONG*, LONG*) = nullptr;

const WCHAR kPath[] = L"\\\\?\\mvfx#seam#registered";

TEST_F(DeviceSeam, ARegisteredDeviceIsOneDeviceForEveryHandle) {
  ASSERT_TRUE(MvfxRtRegisterDevice(kPath, L"Seam camera", pOps_, L""));
  SetLastError(0xdeadbeef);
  EXPECT_FALSE(MvfxRtRegisterDevice(L"\\\\?\\MVFX#SEAM#REGISTERED", L"", pOps_, L""));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS)) << "letter case ignored";

  HANDLE h1 = Open(kPath);
  HANDLE h2 = Open(L"\\\\?\\MVFX#seam#Registered");
  ASSERT_NE(h1, INVALID_HANDLE_VALUE);
  ASSERT_NE(h2, INVALID_HANDLE_VALUE);
  EXPECT_NE(h1, h2);
  DWORD a[2] = {};
  ASSERT_EQ(Request(h2, 0x2F0003, a), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(a[0], 0x2F0003u);
  EXPECT_EQ(a[1], static_cast<DWORD>(wcslen(kPath))) << "the device of the registered path";
  EXPECT_EQ(Since(), (Counts{1, 0, 0}));
  EXPECT_EQ(MvfxRtLiveDevices(), 1u);

  WCHAR szPath[64], szName[64];
  ASSERT_TRUE(MvfxRtEnumDevices(0, szPath, 64, szName, 64));
  EXPECT_STREQ(szPath, kPath);
  EXPECT_STREQ(szName, L"Seam camera");

  EXPECT_TRUE(CloseHandle(h1));
  EXPECT_EQ(Since(), (Counts{1, 0, 0}));
  EXPECT_TRUE(CloseHandle(h2));
  EXPECT_EQ(Since(), (Counts{1, 0, 1})) << "the last handle is told once";
  EXPECT_TRUE(MvfxRtUnregisterDevice(kPath));
  EXPECT_EQ(Since(), (Counts{1, 1, 1}));
  EXPECT_EQ(MvfxRtLiveDevices(), 0u);
  EXPECT_EQ(Open(kPath), INVALID_HANDLE_VALUE) << "the system does not know the path";
}

TEST_F(DeviceSeam, AnUnregisteredDeviceIsGoneAndEndsWithItsLastHandle) {
  ASSERT_TRUE(MvfxRtRegisterDevice(kPath, L"", pOps_, nullptr));
  HANDLE h = Open(kPath);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(MvfxRtUnregisterDevice(kPath));
  DWORD a[2];
  EXPECT_EQ(Request(h, 1, a), static_cast<DWORD>(ERROR_DEVICE_REMOVED));
  EXPECT_EQ(Since(), (Counts{1, 0, 0})) << "a handle holds the device";
  EXPECT_TRUE(CloseHandle(h));
  EXPECT_EQ(Since().destroyed, 1);
  SetLastError(0xdeadbeef);
  EXPECT_FALSE(MvfxRtUnregisterDevice(kPath));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST_F(DeviceSeam, AHiveEntryIsReadAtEveryOpen) {
  const WCHAR kHivePath[] = L"\\\\?\\mvfx#seam#hive";
  HKEY hKey = nullptr;
  ASSERT_EQ(
      RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Morvanta Tech\\Devices\\##?#MVFX#SEAM#HIVE",
                      0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &hKey, nullptr),
      ERROR_SUCCESS);
  auto set = [&](const WCHAR* pszName, const WCHAR* pszValue) {
    return RegSetValueExW(hKey, pszName, 0, REG_SZ, reinterpret_cast<const BYTE*>(pszValue),
                          static_cast<DWORD>((wcslen(pszValue) + 1) * sizeof(WCHAR)));
  };
  ASSERT_EQ(set(L"DevicePath", kHivePath), ERROR_SUCCESS);
  ASSERT_EQ(set(L"FriendlyName", L"Hive camera"), ERROR_SUCCESS);
  ASSERT_EQ(set(L"Driver", L"WinSeamDriver.dll"), ERROR_SUCCESS);
  ASSERT_EQ(set(L"Parameters", L"refuse"), ERROR_SUCCESS);
  RegCloseKey(hKey);

  SetLastError(0xdeadbeef);
  EXPECT_EQ(Open(kHivePath), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_GEN_FAILURE)) << "the driver's own code";

  ASSERT_EQ(
      RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Morvanta Tech\\Devices\\##?#MVFX#SEAM#HIVE", 0,
                    KEY_ALL_ACCESS, &hKey),
      ERROR_SUCCESS);
  ASSERT_EQ(set(L"Parameters", L""), ERROR_SUCCESS);
  RegCloseKey(hKey);
  HANDLE h = Open(kHivePath);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD a[2];
  ASSERT_EQ(Request(h, 7, a), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(a[1], static_cast<DWORD>(wcslen(kHivePath)));
  WCHAR szPath[64], szName[64];
  ASSERT_TRUE(MvfxRtEnumDevices(0, szPath, 64, szName, 64));
  EXPECT_STREQ(szName, L"Hive camera");
  SetLastError(0xdeadbeef);
  EXPECT_FALSE(MvfxRtEnumDevices(1, szPath, 64, szName, 64));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_ITEMS));

  // The entry goes: the next open does not find the path, and the device of
  // the open handle is gone.
  ASSERT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Morvanta Tech\\Devices"), ERROR_SUCCESS);
  EXPECT_EQ(Open(kHivePath), INVALID_HANDLE_VALUE);
  EXPECT_EQ(Request(h, 7, a), static_cast<DWORD>(ERROR_DEVICE_REMOVED));
  EXPECT_TRUE(CloseHandle(h));
  EXPECT_EQ(Since(), (Counts{1, 1, 1}));
}

TEST_F(DeviceSeam, EveryOtherPathAndHandleIsTheSystems) {
  WCHAR szDir[MAX_PATH], szFile[MAX_PATH];
  ASSERT_NE(GetTempPathW(MAX_PATH, szDir), 0u);
  ASSERT_NE(GetTempFileNameW(szDir, L"mvs", 0, szFile), 0u);
  HANDLE hFile = Open(szFile);
  ASSERT_NE(hFile, INVALID_HANDLE_VALUE) << "a file opens as the system opens it";
  DWORD dwWritten = 0;
  EXPECT_TRUE(WriteFile(hFile, "x", 1, &dwWritten, nullptr));
  EXPECT_TRUE(CloseHandle(hFile));
  SetLastError(0xdeadbeef);
  EXPECT_FALSE(CloseHandle(hFile)) << "closed by the system";
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  DeleteFileW(szFile);

  SetLastError(0xdeadbeef);
  EXPECT_EQ(Open(L"C:\\no\\such\\folder\\file"), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  EXPECT_EQ(Since(), Counts{});
}

}  // namespace
