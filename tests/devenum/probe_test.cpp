// The capture-device lookup and the autofocus probe against virtual cameras
// made in the process: which camera is found, what the probe asks the
// extension unit and what it concludes, the configuration values and their
// override from the machine hive, the thread's COM state before and after,
// and that no COM object stays alive after a lookup.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "devenum/autofocus.h"
#include "devenum/capture_filter.h"
#include "fixtures/registry_sandbox.h"
#include "mvfx/driver.h"
#include "mvfx/vcam.h"

namespace {

using mvfx::testing::RegistrySandbox;

constexpr char16_t kPath[] = u"\\\\?\\usb#vid_0000&pid_0010#devenum#{cam}";
constexpr char16_t kOtherPath[] = u"\\\\?\\usb#vid_0000&pid_0011#devenum#{cam}";

template <typename T>
T ModuleProc(HMODULE hModule, const char* pszName) {
  return reinterpret_cast<T>(reinterpret_cast<uintptr_t>(GetProcAddress(hModule, pszName)));
}

// What the camera's log says about the probe's requests to control 4.
struct UnitRequests {
  DWORD nLengthQueries = 0;     // reads without data
  std::vector<DWORD> writes;    // the command byte of each write
  std::vector<DWORD> cbWrites;  // the data length of each write
  bool bTailZero = true;        // bytes 4 to 7 of every write were 0
};

class ProbeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    hVcam_ = LoadLibraryW(u"MvVirtualCam.dll");
    ASSERT_NE(hVcam_, nullptr) << "MvVirtualCam.dll";
    vcam_ = ModuleProc<PFN_MvVcamGetApi>(hVcam_, MVVCAM_GET_API_NAME)();
    nLiveBefore_ = MvfxRtComLiveObjects();
  }
  void TearDown() override {
    EXPECT_EQ(MvfxRtComLiveObjects(), nLiveBefore_) << "a COM object stayed alive";
    for (const auto& path : cameras_) vcam_->pfnRemove(path.c_str());
    if (hVcam_) FreeLibrary(hVcam_);
  }

  void Camera(const std::u16string& path, const std::string& parameters) {
    std::u16string wide(parameters.begin(), parameters.end());
    ASSERT_EQ(vcam_->pfnCreate(path.c_str(), u"Probe camera", wide.c_str()),
              static_cast<DWORD>(ERROR_SUCCESS))
        << parameters;
    cameras_.push_back(path);
  }

  // The lookup and the probe as attachment runs them: 1 when the camera
  // confirms autofocus, with the node in *pNodeId.
  BOOL Probe(const std::u16string& path, DWORD* pNodeId, const AutoFocusConfig* pConfig = nullptr) {
    CaptureFilterLookup lookup = {};
    BOOL bProbe = 0;
    if (FindCaptureFilter(path.c_str(), &lookup))
      bProbe = ProbeAutoFocus(lookup.pFilter, pNodeId, pConfig);
    EXPECT_EQ(ReleaseCaptureFilter(&lookup), 1);
    EXPECT_EQ(lookup.pFilter, nullptr);
    EXPECT_EQ(lookup.pKsPropertySet, nullptr);
    EXPECT_EQ(lookup.bComInitialized, 0u);
    return bProbe;
  }

  UnitRequests Requests(const std::u16string& path) {
    UnitRequests r;
    DWORD n = 0;
    vcam_->pfnGetLogCount(path.c_str(), &n);
    for (DWORD i = 0; i < n; ++i) {
      MvVcamLogEntry e{};
      e.dwSize = sizeof e;
      vcam_->pfnGetLogEntry(path.c_str(), i, &e);
      if (e.dwKind != MVVCAM_LOG_CAMXU || e.dwId != KSPROPERTY_CAMXU_PROBE_CONTROL) continue;
      if (e.dwFlags == CAMXU_FLAGS_GET && e.cbXuData == 0) ++r.nLengthQueries;
      if (e.dwFlags == CAMXU_FLAGS_SET) {
        r.writes.push_back(e.abXu[0]);
        r.cbWrites.push_back(e.cbXuData);
        for (int b = 4; b < 8 && b < static_cast<int>(e.cbXuData); ++b)
          if (e.abXu[b] != 0) r.bTailZero = false;
      }
    }
    return r;
  }

  const MvVcamApi* vcam_ = nullptr;

 private:
  RegistrySandbox sandbox_;
  HMODULE hVcam_ = nullptr;
  DWORD nLiveBefore_ = 0;
  std::vector<std::u16string> cameras_;
};

TEST_F(ProbeTest, TheLookupFindsTheCameraByItsPathInAnyLetterCase) {
  Camera(kOtherPath, "autofocus=absent");
  Camera(kPath, "autofocus=on");
  std::u16string upper = kPath;
  for (char16_t& c : upper)
    if (c >= u'a' && c <= u'z') c = c - u'a' + u'A';
  CaptureFilterLookup lookup = {};
  ASSERT_EQ(FindCaptureFilter(upper.c_str(), &lookup), 1);
  ASSERT_NE(lookup.pFilter, nullptr);
  EXPECT_NE(lookup.pKsPropertySet, nullptr);
  FILTER_INFO info = {};
  ASSERT_EQ(lookup.pFilter->QueryFilterInfo(&info), S_OK);
  EXPECT_EQ(std::u16string(info.achName), u"Probe camera");
  ReleaseCaptureFilter(&lookup);

  CaptureFilterLookup none = {};
  SetLastError(0xdeadbeef);
  EXPECT_EQ(FindCaptureFilter(u"\\\\?\\usb#no#such#camera", &none), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(none.pFilter, nullptr);
  ReleaseCaptureFilter(&none);
}

TEST_F(ProbeTest, WhatTheUnitAnswersDecides) {
  struct Case {
    const char* parameters;
    BOOL bExpected;
    DWORD dwNode;  // when expected
    DWORD nLengthQueries;
    std::vector<DWORD> writes;  // command bytes, in order
    DWORD cbData;               // data length of every write
  } cases[] = {
      {"autofocus=on", 1, 1, 1, {0, 1, 4}, 4},
      {"autofocus=off", 0, 0, 1, {0, 1, 4}, 4},
      {"autofocus=absent", 0, 0, 0, {}, 0},
      {"autofocus=on;xu-nodes=5;xu-node=4", 1, 4, 1, {0, 1, 4}, 4},
      {"autofocus=on;xu-nodes=1;xu-node=0", 1, 0, 1, {0, 1, 4}, 4},
      // A length of 0 twice: the probe goes on with 4 bytes.
      {"autofocus=on;xu-length=0", 1, 1, 2, {0, 1, 4}, 4},
      // Longer controls: the whole length is written, its tail zero.
      {"autofocus=on;xu-length=12", 1, 1, 1, {0, 1, 4}, 12},
      // 1 to 3 bytes: no exchange.
      {"autofocus=on;xu-length=2", 0, 0, 1, {}, 0},
      {"autofocus=on;xu-length=3", 0, 0, 1, {}, 0},
      // A wrong first signature: no second or third exchange.
      {"autofocus=on;xu-signature=0056", 0, 0, 1, {0}, 4},
      // A wrong second signature: no third exchange.
      {"autofocus=on;xu-signature=4D00", 0, 0, 1, {0, 1}, 4},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.parameters);
    std::u16string path = std::u16string(kPath) + char16_t(u'a' + n++);
    Camera(path, c.parameters);
    DWORD dwNode = 0xdeadbeef;
    EXPECT_EQ(Probe(path, &dwNode), c.bExpected);
    if (c.bExpected) {
      EXPECT_EQ(dwNode, c.dwNode);
    }
    UnitRequests r = Requests(path);
    EXPECT_EQ(r.nLengthQueries, c.nLengthQueries);
    EXPECT_EQ(r.writes, c.writes);
    for (DWORD cb : r.cbWrites) EXPECT_EQ(cb, c.cbData);
    EXPECT_TRUE(r.bTailZero);
  }
}

TEST_F(ProbeTest, AFailedRequestOfTheUnitMeansNo) {
  struct Case {
    const char* name;
    DWORD dwProperty;
    DWORD dwMode;
  } cases[] = {
      // Another error than "not found" on node 0 makes node 0 the unit's
      // node; the camera serves the unit on node 1, so the write there fails.
      {"the node search fails otherwise", KSPROPERTY_CAMXU_NODE_SEARCH, MVVCAM_FAIL_ONCE},
      {"every request of the control fails", KSPROPERTY_CAMXU_PROBE_CONTROL, MVVCAM_FAIL_ALWAYS},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::u16string path = std::u16string(kPath) + char16_t(u'a' + n++);
    Camera(path, "autofocus=on");
    ASSERT_EQ(vcam_->pfnFailRequest(path.c_str(), MVVCAM_XU_ID(c.dwProperty), c.dwMode,
                                    ERROR_GEN_FAILURE, 0),
              static_cast<DWORD>(ERROR_SUCCESS));
    DWORD dwNode = 0xdeadbeef;
    EXPECT_EQ(Probe(path, &dwNode), 0);
    EXPECT_EQ(dwNode, 0xdeadbeef);
    UnitRequests r = Requests(path);
    EXPECT_EQ(r.nLengthQueries, 2u) << "a failed length request counts as a length of 0";
    EXPECT_EQ(r.writes.size(), 1u) << "the failed first write ends the probe";
  }
}

TEST_F(ProbeTest, TheThreadKeepsItsComState) {
  Camera(kPath, "autofocus=on");
  // The apartment the thread is in before the lookup: none, single-threaded
  // or multi-threaded. Afterwards the thread is in the same state: undoing
  // its own initialisations leaves it uninitialised, so that a new
  // CoInitialize is its first again.
  struct Case {
    const char* name;
    bool bInit;
    DWORD dwModel;
  } cases[] = {
      {"not initialised", false, 0},
      {"single-threaded", true, COINIT_APARTMENTTHREADED},
      {"multi-threaded", true, COINIT_MULTITHREADED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::thread([&] {
      if (c.bInit) {
        ASSERT_EQ(CoInitializeEx(nullptr, c.dwModel), S_OK);
      }
      DWORD dwNode = 0;
      EXPECT_EQ(Probe(kPath, &dwNode), 1);
      if (c.bInit) {
        // Still in its model: the same model counts once more, the other is refused.
        EXPECT_EQ(CoInitializeEx(nullptr, c.dwModel), S_FALSE);
        CoUninitialize();
        EXPECT_EQ(CoInitializeEx(nullptr, c.dwModel ^ COINIT_APARTMENTTHREADED),
                  RPC_E_CHANGED_MODE);
        CoUninitialize();  // the thread's own initialisation
      }
      EXPECT_EQ(CoInitialize(nullptr), S_OK) << "the thread is uninitialised";
      CoUninitialize();
    }).join();
  }
}

TEST_F(ProbeTest, TheMachineHiveOverridesTheConfigurationValues) {
  AutoFocusConfig builtIn;
  LoadAutoFocusConfig(&builtIn);
  EXPECT_EQ(builtIn.bSignature1, kAutoFocusSignature1);
  EXPECT_EQ(builtIn.bSignature2, kAutoFocusSignature2);
  EXPECT_EQ(std::u16string(builtIn.szHardwareId), kAutoFocusHardwareId);

  // A camera model with other signature bytes: no until the hive names them.
  Camera(kPath, "autofocus=on;xu-signature=A1B2");
  DWORD dwNode = 0;
  EXPECT_EQ(Probe(kPath, &dwNode), 0);
  HKEY hKey = RegistrySandbox::CreateKey(HKEY_LOCAL_MACHINE, kAutoFocusConfigKey);
  DWORD dw1 = 0xA1, dw2 = 0xB2;
  ASSERT_EQ(RegSetValueExW(hKey, u"Signature1", 0, REG_DWORD, reinterpret_cast<BYTE*>(&dw1), 4),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(hKey, u"Signature2", 0, REG_DWORD, reinterpret_cast<BYTE*>(&dw2), 4),
            ERROR_SUCCESS);
  RegistrySandbox::SetString(hKey, u"HardwareId", u"vid_ab12&pid_CD34");
  EXPECT_EQ(Probe(kPath, &dwNode), 1);
  AutoFocusConfig config;
  LoadAutoFocusConfig(&config);
  EXPECT_EQ(std::u16string(config.szHardwareId), u"vid_ab12&pid_CD34");

  // Values out of range, of another type or of another form leave the
  // built-in ones; an empty identifier turns the fallback off.
  DWORD dwBig = 0x100;
  ASSERT_EQ(RegSetValueExW(hKey, u"Signature1", 0, REG_DWORD, reinterpret_cast<BYTE*>(&dwBig), 4),
            ERROR_SUCCESS);
  RegistrySandbox::SetString(hKey, u"Signature2", u"86");
  RegistrySandbox::SetString(hKey, u"HardwareId", u"VID_12&PID_34");
  LoadAutoFocusConfig(&config);
  EXPECT_EQ(config.bSignature1, kAutoFocusSignature1);
  EXPECT_EQ(config.bSignature2, kAutoFocusSignature2);
  EXPECT_EQ(std::u16string(config.szHardwareId), kAutoFocusHardwareId);
  RegistrySandbox::SetString(hKey, u"HardwareId", u"");
  LoadAutoFocusConfig(&config);
  EXPECT_EQ(config.szHardwareId[0], 0);
  RegCloseKey(hKey);
}

TEST(HardwareId, TheForm) {
  struct Case {
    const char16_t* text;
    bool bIs;
  } cases[] = {
      {u"VID_4D56&PID_0AF1", true},
      {u"vid_4d56&pid_0af1", true},
      {u"VID_4D56&PID_0AF", false},
      {u"VID_4D56&PID_0AF12", false},
      {u"VID_4G56&PID_0AF1", false},
      {u"VID-4D56&PID_0AF1", false},
      {u"", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(IsHardwareId(reinterpret_cast<const WCHAR*>(c.text)), c.bIs)
        << std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text));
  EXPECT_TRUE(IsHardwareId(kAutoFocusHardwareId));
}

}  // namespace
