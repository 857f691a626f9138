// The capture-device lookup and the autofocus probe on the virtual camera
// under the system's COM: a camera made in the process and one listed in the
// machine hive are found by their paths, the probe's answer follows what the
// camera's extension unit says, and MvAutoFocus.dll drives the camera's focus
// through the lookup. No lookup object stays alive.
#include <gtest/gtest.h>

#include <string>

#include "devenum/autofocus.h"
#include "devenum/capture_filter.h"
#include "mvfx/autofocus.h"
#include "mvfx/plugin.h"
#include "mvfx/vcam.h"
#include "mvfxrt/win32.h"

namespace {

constexpr WCHAR kPath[] = L"\\\\?\\usb#vid_0000&pid_0020#devenum#{cam}";
constexpr WCHAR kHivePath[] = L"\\\\?\\usb#vid_0000&pid_0021#devenum#{hive}";
constexpr WCHAR kDevicesKey[] = L"SOFTWARE\\Morvanta Tech\\Devices";

template <typename T>
T Proc(HMODULE h, const char* pszName) {
  return reinterpret_cast<T>(reinterpret_cast<ULONG_PTR>(GetProcAddress(h, pszName)));
}

class WindowsLookup : public ::testing::Test {
 protected:
  void SetUp() override {
    hVcam_ = LoadLibraryW(L"MvVirtualCam.dll");
    ASSERT_NE(hVcam_, nullptr);
    vcam_ = Proc<PFN_MvVcamGetApi>(hVcam_, MVVCAM_GET_API_NAME)();
    ASSERT_NE(vcam_, nullptr);
  }
  void TearDown() override {
    for (const std::wstring& p : cameras_) vcam_->pfnRemove(p.c_str());
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, kDevicesKey);
    EXPECT_EQ(MvfxRtComLiveObjects(), 0u) << "a lookup object stayed alive";
    FreeLibrary(hVcam_);
  }
  void Camera(const std::wstring& path, const WCHAR* pszParameters) {
    ASSERT_EQ(vcam_->pfnCreate(path.c_str(), L"Lookup camera", pszParameters),
              static_cast<DWORD>(ERROR_SUCCESS));
    cameras_.push_back(path);
  }
  // A hive entry served by MvVirtualCam.dll, as `mvfx cameras add` writes one.
  static void HiveCamera(const WCHAR* pszPath, const WCHAR* pszParameters) {
    std::wstring entry = pszPath;
    for (WCHAR& c : entry)
      if (c == L'\\') c = L'#';
    std::wstring key = std::wstring(kDevicesKey) + L"\\" + entry;
    HKEY hKey = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &hKey, nullptr),
              ERROR_SUCCESS);
    auto set = [&](const WCHAR* pszName, const WCHAR* pszValue) {
      EXPECT_EQ(RegSetValueExW(hKey, pszName, 0, REG_SZ, reinterpret_cast<const BYTE*>(pszValue),
                               static_cast<DWORD>((wcslen(pszValue) + 1) * sizeof(WCHAR))),
                ERROR_SUCCESS);
    };
    set(L"DevicePath", pszPath);
    set(L"FriendlyName", L"Hive lookup camera");
    set(L"Driver", L"MvVirtualCam.dll");
    set(L"Parameters", pszParameters);
    RegCloseKey(hKey);
  }
  // The lookup and the probe as attachment runs them.
  static BOOL Probe(const WCHAR* pszPath, DWORD* pNodeId) {
    CaptureFilterLookup lookup = {};
    BOOL bProbe = 0;
    if (FindCaptureFilter(pszPath, &lookup)) bProbe = ProbeAutoFocus(lookup.pFilter, pNodeId);
    EXPECT_EQ(ReleaseCaptureFilter(&lookup), 1);
    return bProbe;
  }

  const MvVcamApi* vcam_ = nullptr;
  HMODULE hVcam_ = nullptr;
  std::vector<std::wstring> cameras_;
};

TEST_F(WindowsLookup, FindsTheProcesssAndTheHivesCamerasByPath) {
  Camera(kPath, L"autofocus=on");
  HiveCamera(kHivePath, L"autofocus=on");
  struct Case {
    std::wstring path;
    const WCHAR* pszName;
  } cases[] = {
      {kPath, L"Lookup camera"},
      {L"\\\\?\\USB#VID_0000&PID_0020#DEVENUM#{CAM}", L"Lookup camera"},
      {kHivePath, L"Hive lookup camera"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.path));
    CaptureFilterLookup lookup = {};
    ASSERT_EQ(FindCaptureFilter(c.path.c_str(), &lookup), 1);
    ASSERT_NE(lookup.pFilter, nullptr);
    EXPECT_NE(lookup.pKsPropertySet, nullptr);
    FILTER_INFO info = {};
    ASSERT_EQ(lookup.pFilter->QueryFilterInfo(&info), S_OK);
    EXPECT_STREQ(info.achName, c.pszName);
    EXPECT_EQ(ReleaseCaptureFilter(&lookup), 1);
    EXPECT_EQ(lookup.pFilter, nullptr);
  }
  CaptureFilterLookup none = {};
  SetLastError(0xdeadbeef);
  EXPECT_EQ(FindCaptureFilter(L"\\\\?\\usb#no#such#camera", &none), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  ReleaseCaptureFilter(&none);
}

TEST_F(WindowsLookup, TheProbeAsksTheExtensionUnit) {
  struct Case {
    const WCHAR* pszParameters;
    BOOL bExpected;
    DWORD dwNode;
  } cases[] = {
      {L"autofocus=on", 1, 1},
      {L"autofocus=on;xu-nodes=5;xu-node=4", 1, 4},
      {L"autofocus=off", 0, 0},
      {L"autofocus=absent", 0, 0},
      {L"autofocus=on;xu-signature=0056", 0, 0},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(c.pszParameters)));
    std::wstring path = std::wstring(kPath) + static_cast<WCHAR>(L'a' + n++);
    Camera(path, c.pszParameters);
    DWORD dwNode = 0xdeadbeef;
    EXPECT_EQ(Probe(path.c_str(), &dwNode), c.bExpected);
    if (c.bExpected) {
      EXPECT_EQ(dwNode, c.dwNode);
    }
  }
  HiveCamera(kHivePath, L"autofocus=on;xu-nodes=3;xu-node=2");
  DWORD dwNode = 0;
  EXPECT_EQ(Probe(kHivePath, &dwNode), 1) << "a camera of the hive";
  EXPECT_EQ(dwNode, 2u);
}

// The registry service that the plug-in gets with its settings; the
// autofocus plug-in keeps no settings.
DWORD WINAPI NoRegistry(void*, DWORD, RegRequest*) { return PIN_REG_ERR_NO_DEVICE; }

TEST_F(WindowsLookup, TheAutoFocusPlugInDrivesTheCamerasFocus) {
  Camera(kPath, L"autofocus=on");
  HMODULE h = LoadLibraryW(L"MvAutoFocus.dll");
  ASSERT_NE(h, nullptr);
  auto entry = Proc<PFN_MvFxPlugInEntryPoint>(h, "MvFxPlugInEntryPoint");
  ASSERT_NE(entry, nullptr);

  PinInitRecord init = {};
  init.dwSize = sizeof init;
  ASSERT_EQ(entry(0, PIN_INIT, &init), 0u);
  DWORD hInstance = init.hInstance;
  ASSERT_NE(hInstance, 0u);
  PinValueRecord value = {sizeof value, 77};
  EXPECT_NE(entry(hInstance, PIN_SET_VALUE, &value), 0u) << "no camera before the settings";

  PinSettingsRecord settings = {};
  settings.dwSize = sizeof settings;
  wcscpy(settings.szDeviceName, L"Lookup camera");
  wcscpy(settings.szDevicePath, kPath);
  settings.pfnRegService = NoRegistry;
  ASSERT_EQ(entry(hInstance, PIN_SET_SETTINGS, &settings), 0u);

  struct Step {
    const char* what;
    DWORD dwMessage;
    DWORD dwValue;     // PIN_SET_VALUE
    DWORD dwExpected;  // the camera's position read back
  } steps[] = {
      {"a position", PIN_SET_VALUE, 77, 77},
      {"the one-shot text", PIN_SET_TEXT, 0, MVAUTOFOCUS_DEFAULT_FOCUS},
      {"another position", PIN_SET_VALUE, 3, 3},
      {"the reset", PIN_RESET_DEFAULT_VALUE, 0, MVAUTOFOCUS_DEFAULT_FOCUS},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    if (s.dwMessage == PIN_SET_VALUE) {
      value.dwValue = s.dwValue;
      EXPECT_EQ(entry(hInstance, PIN_SET_VALUE, &value), 0u);
    } else if (s.dwMessage == PIN_SET_TEXT) {
      PinTextRecord text = {};
      text.dwSize = sizeof text;
      wcscpy(text.szText, L"AutoFocus");
      EXPECT_EQ(entry(hInstance, PIN_SET_TEXT, &text), 0u);
    } else {
      EXPECT_EQ(entry(hInstance, s.dwMessage, nullptr), 0u);
    }
    PinValueRecord got = {sizeof got, 0xdeadbeef};
    EXPECT_EQ(entry(hInstance, PIN_GET_VALUE, &got), 0u);
    EXPECT_EQ(got.dwValue, s.dwExpected);
  }
  value.dwValue = MVAUTOFOCUS_MAX_FOCUS + 1;
  EXPECT_NE(entry(hInstance, PIN_SET_VALUE, &value), 0u) << "beyond the last position";

  EXPECT_EQ(entry(hInstance, PIN_UNINIT, nullptr), 0u);
  FreeLibrary(h);
}

}  // namespace
