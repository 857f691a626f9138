// A plug-in's settings, stored through the registry service in both hives,
// are what `mvfx reg export` shows of the product's keys: the machine key
// (kept by the camera's driver) and the user key land where an installer or
// an administrator looks for them.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "settings/regservice.h"
#include "settings/settings.h"
#include "settings/settings_fixtures.h"

namespace {

using mvfx::testing::RegistryDriver;
using mvfx::testing::SettingsManager;

// Standard output of `mvfx reg export KEY`, or "<failed>".
std::string Export(const std::string& key, const std::string& folder) {
  const std::string out = folder + "/export.txt";
  std::string cmd = std::string("'") + MVFX_TOOL + "' reg export '" + key + "' >'" + out + "'";
  int status = std::system(cmd.c_str());
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "<failed>";
  std::ifstream in(out, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(SettingsExport, StoredSettingsAreExportedFromBothHives) {
  SettingsManager manager;
  RegistryDriver camera;
  manager.Attach(camera.Path());
  RegKeyHandle* pMachineKey = nullptr;
  RegKeyHandle* pUserKey = nullptr;
  WCHAR szCommon[256], szUser[256], szLib[256];
  PFN_RegService pfnRegService = nullptr;
  ASSERT_TRUE(GetPlugInSettings(manager.get(), u"/opt/Tint.dll", &pMachineKey, &pUserKey, szCommon,
                                szUser, szLib, &pfnRegService));
  const std::u16string machineValue = u"75", userValue = u"Ünïcødé";
  RegRequest machine = {
      28, pMachineKey, u"Strength", 18, const_cast<char16_t*>(machineValue.c_str()), 6, REG_SZ};
  RegRequest user = {28,
                     pUserKey,
                     u"Name",
                     10,
                     const_cast<char16_t*>(userValue.c_str()),
                     static_cast<DWORD>((userValue.size() + 1) * 2),
                     REG_SZ};
  ASSERT_EQ(pfnRegService(manager.get(), PIN_REG_SET_VALUE, &machine), 0u);
  ASSERT_EQ(pfnRegService(manager.get(), PIN_REG_SET_VALUE, &user), 0u);
  ClosePlugInRegKeys(manager.get(), &pMachineKey, &pUserKey);

  const char* pszFolder = getenv("MVFX_REGISTRY_DIR");
  ASSERT_NE(pszFolder, nullptr);
  const std::string key = "\\Software\\Morvanta Tech\\Console\\PlugIns\\Tint\\Settings";
  std::string exported = Export("HKLM" + key, pszFolder);
  EXPECT_NE(exported.find("[HKEY_LOCAL_MACHINE" + key + "]"), std::string::npos) << exported;
  EXPECT_NE(exported.find("\"Strength\"=\"75\""), std::string::npos) << exported;
  exported = Export("HKCU" + key, pszFolder);
  EXPECT_NE(exported.find("[HKEY_CURRENT_USER" + key + "]"), std::string::npos) << exported;
  EXPECT_NE(exported.find("\"Name\"=\"\xC3\x9Cn\xC3\xAF"
                          "c\xC3\xB8"
                          "d\xC3\xA9\""),
            std::string::npos)
      << exported;
}

}  // namespace
