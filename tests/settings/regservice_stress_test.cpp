// The registry service under load: eight threads of two plug-ins open keys
// below their plug-in's machine and user keys, set a value, read it back and
// close the key, all at once. No value may be lost or mixed up, every key
// opened is closed again, and the key list ends as it began. Run under
// AddressSanitizer and helgrind by the test script.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <thread>
#include <vector>

#include "settings/regservice.h"
#include "settings/settings.h"
#include "settings/settings_fixtures.h"

namespace {

using mvfx::testing::RegistryDriver;
using mvfx::testing::SettingsManager;

constexpr int kThreads = 8;

// Rounds per thread; MVFX_STRESS_ROUNDS lowers them for slow checkers
// (helgrind), at least 2 so that each thread meets both hives.
int Rounds() {
  const char* psz = getenv("MVFX_STRESS_ROUNDS");
  int n = psz ? atoi(psz) : 100;
  return n < 2 ? 2 : n;
}

struct PlugIn {
  RegKeyHandle* pMachineKey = nullptr;
  RegKeyHandle* pUserKey = nullptr;
  PFN_RegService pfnRegService = nullptr;
};

// One round of one thread: a child key of pParent, one value set and read.
bool Round(PinMgrContext* pManager, const PlugIn& plugIn, RegKeyHandle* pParent, int iThread,
           int iRound) {
  const WString child = WTEXT("Thread") + WString(1, static_cast<WCHAR>(WTEXT('0') + iThread));
  RegRequest open = {28, pParent, child.c_str(), 510, nullptr, 0, 0};
  if (plugIn.pfnRegService(pManager, PIN_REG_CREATE_KEY, &open) != 0) return false;
  std::string digits = std::to_string(iRound);
  WString text = WTEXT("round ") + WString(digits.begin(), digits.end());
  RegRequest set = {28,    open.pKey,   WTEXT("Last"),
                    10,    text.data(), static_cast<DWORD>((text.size() + 1) * 2),
                    REG_SZ};
  WCHAR back[64] = {};
  RegRequest query = {28, open.pKey, WTEXT("Last"), 10, back, sizeof back, REG_SZ};
  bool bOk = plugIn.pfnRegService(pManager, PIN_REG_SET_VALUE, &set) == 0 &&
             plugIn.pfnRegService(pManager, PIN_REG_QUERY_VALUE, &query) == 0 && back == text;
  RegRequest close = {28, open.pKey, nullptr, 0, nullptr, 0, 0};
  return plugIn.pfnRegService(pManager, PIN_REG_CLOSE_KEY, &close) == 0 && bOk;
}

TEST(RegServiceStress, EightThreadsOfTwoPlugInsLoseNothing) {
  SettingsManager manager;
  RegistryDriver camera;
  manager.Attach(camera.Path());
  PlugIn plugIns[2];
  const WCHAR* kLibs[2] = {WTEXT("/opt/Blur.dll"), WTEXT("/opt/Tint.dll")};
  for (int i = 0; i < 2; ++i) {
    WCHAR szCommon[256], szUser[256], szLib[256];
    ASSERT_TRUE(GetPlugInSettings(manager.get(), kLibs[i], &plugIns[i].pMachineKey,
                                  &plugIns[i].pUserKey, szCommon, szUser, szLib,
                                  &plugIns[i].pfnRegService));
    ASSERT_NE(plugIns[i].pMachineKey, nullptr);
    ASSERT_NE(plugIns[i].pUserKey, nullptr);
  }
  const std::vector<ULONGLONG> listedBefore = manager.ListedKeys();

  const int kRounds = Rounds();
  std::vector<int> failures(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const PlugIn& plugIn = plugIns[t % 2];
      for (int r = 0; r < kRounds; ++r) {
        RegKeyHandle* pParent = (r + t) % 2 ? plugIn.pMachineKey : plugIn.pUserKey;
        if (!Round(manager.get(), plugIn, pParent, t, r)) ++failures[t];
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;

  // Every thread's last value of each hive is where it belongs.
  const WCHAR* kNames[2] = {WTEXT("Blur"), WTEXT("Tint")};
  for (int t = 0; t < kThreads; ++t) {
    for (int iHive = 0; iHive < 2; ++iHive) {
      // Rounds alternate hives; the last round of each hive holds the value.
      int iLast = kRounds - 1;
      if ((iLast + t) % 2 != (iHive == 0 ? 1 : 0)) --iLast;
      WString path = WTEXT("Software\\Morvanta Tech\\Console\\PlugIns\\") + WString(kNames[t % 2]) +
                     WTEXT("\\Settings\\Thread") + WString(1, static_cast<WCHAR>(WTEXT('0') + t));
      HKEY hKey = nullptr;
      ASSERT_EQ(RegOpenKeyExW(iHive == 0 ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER, path.c_str(), 0,
                              KEY_READ, &hKey),
                ERROR_SUCCESS);
      WCHAR value[64] = {};
      DWORD cb = sizeof value;
      EXPECT_EQ(RegQueryValueExW(hKey, WTEXT("Last"), nullptr, nullptr,
                                 reinterpret_cast<BYTE*>(value), &cb),
                ERROR_SUCCESS);
      std::string digits = std::to_string(iLast);
      EXPECT_EQ(WString(value), WTEXT("round ") + WString(digits.begin(), digits.end()))
          << "thread " << t << " hive " << iHive;
      RegCloseKey(hKey);
    }
  }
  EXPECT_EQ(manager.ListedKeys(), listedBefore);
  EXPECT_EQ(camera.OpenKeys(), 2u);  // the two machine keys
  for (PlugIn& p : plugIns) ClosePlugInRegKeys(manager.get(), &p.pMachineKey, &p.pUserKey);
  EXPECT_EQ(camera.OpenKeys(), 0u);
}

}  // namespace
