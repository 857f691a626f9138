// GetPlugInSettings: the names of the four locations, the keys created once
// and kept, what each failing step leaves (the service slot always filled
// when the result is 1), a machine key renewed after re-attachment, and
// settings that survive the registry being opened again.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <map>
#include <optional>
#include <string>

#include "settings/regservice.h"
#include "settings/settings.h"
#include "settings/settings_fixtures.h"

namespace {

using mvfx::testing::RegistryDriver;
using mvfx::testing::SettingsManager;

constexpr DWORD kUnset = 0xDEADBEEF;
const WString kBlurKey = WTEXT("Software\\Morvanta Tech\\Console\\PlugIns\\Blur\\Settings");

// The data folders of the test, restored afterwards.
class DataFolders {
 public:
  DataFolders(const char* pszCommon, const char* pszUser) {
    Set("MVFX_COMMON_APPDATA", pszCommon);
    Set("MVFX_APPDATA", pszUser);
  }
  ~DataFolders() {
    for (const auto& [name, value] : saved_) {
      if (value)
        setenv(name.c_str(), value->c_str(), 1);
      else
        unsetenv(name.c_str());
    }
  }
  void Set(const char* pszName, const char* pszValue) {
    if (saved_.count(pszName) == 0) {
      const char* psz = getenv(pszName);
      saved_[pszName] = psz ? std::optional<std::string>(psz) : std::nullopt;
    }
    if (pszValue)
      setenv(pszName, pszValue, 1);
    else
      unsetenv(pszName);
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

// The outputs of one call, starting as a caller that had "#" everywhere.
struct Settings {
  BOOL bResult = 0;
  RegKeyHandle* pMachineKey = nullptr;
  RegKeyHandle* pUserKey = nullptr;
  WCHAR szCommonFolder[256] = WTEXT("#");
  WCHAR szUserFolder[256] = WTEXT("#");
  WCHAR szLibFolder[256] = WTEXT("#");
  PFN_RegService pfnRegService = nullptr;

  void Get(PinMgrContext* pManager, const WCHAR* pszLibPath) {
    bResult = GetPlugInSettings(pManager, pszLibPath, &pMachineKey, &pUserKey, szCommonFolder,
                                szUserFolder, szLibFolder, &pfnRegService);
  }
  void Release(PinMgrContext* pManager) { ClosePlugInRegKeys(pManager, &pMachineKey, &pUserKey); }
};

bool KeyExists(HKEY hRoot, const WString& path) {
  HKEY hKey = nullptr;
  if (RegOpenKeyExW(hRoot, path.c_str(), 0, KEY_READ, &hKey) != ERROR_SUCCESS) return false;
  RegCloseKey(hKey);
  return true;
}

class SettingsTest : public ::testing::Test {
 protected:
  DWORD SetText(RegKeyHandle* pKey) {
    RegRequest request = {28, pKey, WTEXT("Value"), 12, const_cast<WCHAR*>(WTEXT("x")), 4, REG_SZ};
    return RegService(manager_.get(), PIN_REG_SET_VALUE, &request);
  }

  SettingsManager manager_;
  RegistryDriver camera_;
  DataFolders folders_{"/var/lib/common", "/home/u/.local/share"};
};

TEST_F(SettingsTest, NamesEveryLocationAfterTheProductAndTheLibrary) {
  manager_.Attach(camera_.Path());
  Settings s;
  SetLastError(kUnset);
  s.Get(manager_.get(), WTEXT("D:\\Plug\\Blur.dll"));
  EXPECT_EQ(s.bResult, TRUE);
  EXPECT_EQ(GetLastError(), kUnset);
  EXPECT_EQ(WString(s.szLibFolder), WTEXT("D:\\Plug"));
  EXPECT_EQ(WString(s.szCommonFolder),
            WTEXT("/var/lib/common/Morvanta/Console/PlugIns/Blur/Settings"));
  EXPECT_EQ(WString(s.szUserFolder),
            WTEXT("/home/u/.local/share/Morvanta/Console/PlugIns/Blur/Settings"));
  EXPECT_EQ(s.pfnRegService, &RegService);
  ASSERT_NE(s.pMachineKey, nullptr);
  ASSERT_NE(s.pUserKey, nullptr);
  ASSERT_EQ(camera_.Calls().size(), 1u);
  EXPECT_EQ(camera_.Calls()[0].name, WTEXT("\\Registry\\Machine\\") + kBlurKey);
  EXPECT_EQ(camera_.Calls()[0].cbName, 510u);
  EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, kBlurKey));
  EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, kBlurKey));
  EXPECT_EQ(manager_.ListedKeys(), std::vector<ULONGLONG>{s.pMachineKey->qwKey});

  // A second activation creates no key and sends nothing.
  RegKeyHandle* pMachine = s.pMachineKey;
  RegKeyHandle* pUser = s.pUserKey;
  s.Get(manager_.get(), WTEXT("D:\\Plug\\Blur.dll"));
  EXPECT_EQ(s.pMachineKey, pMachine);
  EXPECT_EQ(s.pUserKey, pUser);
  EXPECT_EQ(camera_.Calls().size(), 1u);
  s.Release(manager_.get());
}

TEST_F(SettingsTest, FoldersComeFromTheFirstUsableVariable) {
  DataFolders windows("C:\\ProgramData", "C:\\Users\\u\\AppData\\Roaming");
  // Values that do not start at the root are no folders here and are
  // skipped: the fixed fallback names the common folder, HOME the user's.
  windows.Set("XDG_DATA_DIRS", nullptr);
  windows.Set("XDG_DATA_HOME", nullptr);
  windows.Set("HOME", "/home/u");
  Settings s;
  s.Get(manager_.get(), WTEXT("/opt/mvfx/plugins/Blur.dll"));
  EXPECT_EQ(WString(s.szLibFolder), WTEXT("/opt/mvfx/plugins"));
  EXPECT_EQ(WString(s.szCommonFolder),
            WTEXT("/usr/local/share/Morvanta/Console/PlugIns/Blur/Settings"));
  EXPECT_EQ(WString(s.szUserFolder),
            WTEXT("/home/u/.local/share/Morvanta/Console/PlugIns/Blur/Settings"));
  s.Release(manager_.get());
}

TEST_F(SettingsTest, ThePlugInNameEndsAtTheLastDll) {
  const struct {
    const WCHAR* pszLib;
    const WCHAR* pszKey;  // null: no keys, no folders
    const WCHAR* pszLibFolder;
  } cases[] = {
      {WTEXT("/opt/Plug/Blur.DLL"), WTEXT("Blur"), WTEXT("/opt/Plug")},
      {WTEXT("/opt/Plug/Blur.dll.dll"), WTEXT("Blur.dll"), WTEXT("/opt/Plug")},
      {WTEXT("/opt/Plug/Blur.dllx"), WTEXT("Blur"), WTEXT("/opt/Plug")},
      {WTEXT("/Blur.dll"), WTEXT("Blur"), WTEXT("/")},
      {WTEXT("D:\\Blur.dll"), WTEXT("Blur"), WTEXT("D:\\")},
      {WTEXT("/opt/Plug/Blur"), nullptr, WTEXT("/opt/Plug")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(&c - cases));
    Settings s;
    SetLastError(kUnset);
    s.Get(manager_.get(), c.pszLib);
    EXPECT_EQ(s.bResult, TRUE);
    EXPECT_EQ(GetLastError(), kUnset);
    EXPECT_EQ(WString(s.szLibFolder), c.pszLibFolder);
    EXPECT_EQ(s.pfnRegService, &RegService);
    if (c.pszKey == nullptr) {
      EXPECT_EQ(s.pUserKey, nullptr);
      EXPECT_EQ(WString(s.szUserFolder), WTEXT("#"));
    } else {
      EXPECT_TRUE(
          KeyExists(HKEY_CURRENT_USER, WTEXT("Software\\Morvanta Tech\\Console\\PlugIns\\") +
                                           WString(c.pszKey) + WTEXT("\\Settings")));
    }
    s.Release(manager_.get());
  }
}

TEST_F(SettingsTest, WithoutACameraTheMachineSlotStaysEmpty) {
  Settings s;
  s.Get(manager_.get(), WTEXT("/opt/Plug/Blur.dll"));
  EXPECT_EQ(s.bResult, TRUE);
  EXPECT_EQ(s.pMachineKey, nullptr);
  EXPECT_NE(s.pUserKey, nullptr);
  EXPECT_EQ(s.pfnRegService, &RegService);
  EXPECT_EQ(WString(s.szUserFolder),
            WTEXT("/home/u/.local/share/Morvanta/Console/PlugIns/Blur/Settings"));
  // Attached later, the next activation fills the empty slot only.
  manager_.Attach(camera_.Path());
  RegKeyHandle* pUser = s.pUserKey;
  s.Get(manager_.get(), WTEXT("/opt/Plug/Blur.dll"));
  EXPECT_NE(s.pMachineKey, nullptr);
  EXPECT_EQ(s.pUserKey, pUser);
  s.Release(manager_.get());
}

TEST_F(SettingsTest, AFailingStepLeavesLaterOutputsButNeverTheService) {
  const std::string folder120 = "/" + std::string(119, 'c');
  const std::string folder127 = "/" + std::string(126, 'c');
  const std::string folder128 = "/" + std::string(127, 'c');
  const struct {
    const char* what;
    const char* pszCommon;  // null: no folder can be named
    DWORD dwError;
  } cases[] = {
      {"120 characters take no suffix", folder120.c_str(), ERROR_INSUFFICIENT_BUFFER},
      {"127 characters take no suffix", folder127.c_str(), ERROR_INSUFFICIENT_BUFFER},
      {"128 characters are too many", folder128.c_str(), ERROR_INVALID_PARAMETER},
      {"no folder", nullptr, ERROR_PATH_NOT_FOUND},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DataFolders common(c.pszCommon, "/home/u");
    if (c.pszCommon == nullptr) {
      common.Set("MVFX_APPDATA", nullptr);
      common.Set("XDG_DATA_HOME", nullptr);
      common.Set("HOME", nullptr);
      common.Set("MVFX_COMMON_APPDATA", "/var/lib/common");
    }
    Settings s;
    SetLastError(kUnset);
    s.Get(manager_.get(), WTEXT("/opt/Plug/Blur.dll"));
    EXPECT_EQ(s.bResult, TRUE);
    EXPECT_EQ(GetLastError(), c.dwError);
    EXPECT_EQ(WString(s.szUserFolder), WTEXT("#"));
    if (c.pszCommon != nullptr) {
      EXPECT_EQ(WString(s.szCommonFolder), WTEXT("#"));
    }
    EXPECT_NE(s.pUserKey, nullptr);
    EXPECT_EQ(s.pfnRegService, &RegService);
    s.Release(manager_.get());
  }
}

TEST_F(SettingsTest, NamesThatDoNotFitEndTheRoutine) {
  const struct {
    const char* what;
    WString product;
    WString lib;
  } cases[] = {
      // The relative path has 22 characters besides the product, the user
      // key path 45 and the machine key name 63; each holds at most 254.
      {"the machine key name", WString(200, WTEXT('p')), WTEXT("/opt/Blur.dll")},
      {"the user key path", WString(220, WTEXT('p')), WTEXT("/opt/Blur.dll")},
      {"the relative path", WString(240, WTEXT('p')), WTEXT("/opt/Blur.dll")},
  };
  manager_.Attach(camera_.Path());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::fill(std::begin(manager_.get()->szProduct), std::end(manager_.get()->szProduct), 0);
    c.product.copy(manager_.get()->szProduct, PRODUCT_CCH - 1);
    Settings s;
    SetLastError(kUnset);
    s.Get(manager_.get(), c.lib.c_str());
    EXPECT_EQ(s.bResult, TRUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(s.pMachineKey, nullptr);
    EXPECT_EQ(s.pUserKey, nullptr);
    EXPECT_EQ(WString(s.szCommonFolder), WTEXT("#"));
    EXPECT_EQ(s.pfnRegService, &RegService);
  }
  EXPECT_TRUE(camera_.Calls().empty());
}

TEST_F(SettingsTest, ResultZeroOnlyForABadContextOrLibraryPath) {
  const WString tooLong = WTEXT("/") + WString(255, WTEXT('x'));  // 256 characters
  PinMgrContext wrongTag = {};
  const struct {
    const char* what;
    PinMgrContext* pManager;
    const WCHAR* pszLib;
    DWORD dwError;
  } cases[] = {
      {"null context", nullptr, WTEXT("/opt/Blur.dll"), kUnset},
      {"all ones", reinterpret_cast<PinMgrContext*>(~ULONG_PTR{0}), WTEXT("/opt/Blur.dll"), kUnset},
      {"wrong tag", &wrongTag, WTEXT("/opt/Blur.dll"), kUnset},
      {"null path", manager_.get(), nullptr, ERROR_INVALID_PARAMETER},
      {"empty path", manager_.get(), WTEXT(""), ERROR_INVALID_NAME},
      {"full path of 256 characters", manager_.get(), tooLong.c_str(), ERROR_INSUFFICIENT_BUFFER},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Settings s;
    SetLastError(kUnset);
    s.Get(c.pManager, c.pszLib);
    EXPECT_EQ(s.bResult, FALSE);
    EXPECT_EQ(GetLastError(), c.dwError);
    EXPECT_EQ(s.pfnRegService, nullptr);
    EXPECT_EQ(WString(s.szLibFolder), WTEXT("#"));
  }
}

TEST_F(SettingsTest, APathWithoutAFileNameNamesOnlyItsFolder) {
  Settings s;
  SetLastError(kUnset);
  s.Get(manager_.get(), WTEXT("D:\\Plug\\"));
  EXPECT_EQ(s.bResult, TRUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_NAME));
  EXPECT_EQ(WString(s.szLibFolder), WTEXT("D:\\Plug"));
  EXPECT_EQ(s.pUserKey, nullptr);
  EXPECT_EQ(s.pfnRegService, &RegService);
}

TEST_F(SettingsTest, AMachineKeyIsRenewedOnTheNextCameraInItsOwnRecord) {
  RegistryDriver next;
  manager_.Attach(camera_.Path());
  Settings s;
  s.Get(manager_.get(), WTEXT("/opt/Blur.dll"));
  RegKeyHandle* pMachine = s.pMachineKey;
  ASSERT_NE(pMachine, nullptr);
  // Attachment of another camera closes the first one's keys first.
  EXPECT_EQ(CloseDeviceRegKeys(manager_.get()), TRUE);
  manager_.Attach(next.Path());
  EXPECT_EQ(SetText(pMachine), static_cast<DWORD>(PIN_REG_ERR_FAILED));
  s.Get(manager_.get(), WTEXT("/opt/Blur.dll"));
  EXPECT_EQ(s.pMachineKey, pMachine);
  EXPECT_EQ(next.Ids(), std::vector<DWORD>{KSPROPERTY_CAMSVC_REG_CREATE_KEY});
  EXPECT_EQ(SetText(pMachine), 0u);
  EXPECT_EQ(next.Calls().back().qwKey, pMachine->qwKey);
  EXPECT_EQ(camera_.OpenKeys(), 0u);
  s.Release(manager_.get());
  EXPECT_EQ(next.OpenKeys(), 0u);
}

TEST_F(SettingsTest, SettingsSurviveTheRegistryBeingOpenedAgain) {
  manager_.Attach(camera_.Path());
  Settings s;
  s.Get(manager_.get(), WTEXT("/opt/Tint.dll"));
  const WString strength = WTEXT("75");
  for (RegKeyHandle* pKey : {s.pMachineKey, s.pUserKey}) {
    RegRequest request = {28, pKey,  WTEXT("Strength"), 18, const_cast<WCHAR*>(strength.c_str()),
                          6,  REG_SZ};
    EXPECT_EQ(s.pfnRegService(manager_.get(), PIN_REG_SET_VALUE, &request), 0u);
  }
  s.Release(manager_.get());
  MvfxRtRegistryReset();  // the hives are read from their files again

  const WString key = WTEXT("Software\\Morvanta Tech\\Console\\PlugIns\\Tint\\Settings");
  for (HKEY hRoot : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
    HKEY hKey = nullptr;
    ASSERT_EQ(RegOpenKeyExW(hRoot, key.c_str(), 0, KEY_READ, &hKey), ERROR_SUCCESS);
    WCHAR value[16] = {};
    DWORD cb = sizeof value;
    EXPECT_EQ(RegQueryValueExW(hKey, WTEXT("Strength"), nullptr, nullptr,
                               reinterpret_cast<BYTE*>(value), &cb),
              ERROR_SUCCESS);
    EXPECT_EQ(WString(value), strength);
    RegCloseKey(hKey);
  }
  // A new activation reads them back through the service.
  Settings again;
  again.Get(manager_.get(), WTEXT("/opt/Tint.dll"));
  for (RegKeyHandle* pKey : {again.pMachineKey, again.pUserKey}) {
    WCHAR value[16] = {};
    RegRequest request = {28, pKey, WTEXT("Strength"), 18, value, sizeof value, REG_SZ};
    EXPECT_EQ(again.pfnRegService(manager_.get(), PIN_REG_QUERY_VALUE, &request), 0u);
    EXPECT_EQ(WString(value), strength);
  }
  again.Release(manager_.get());
}

}  // namespace
