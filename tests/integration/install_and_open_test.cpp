// Installing a catalogue the ways users do, then opening a manager on it:
// a .reg file imported with `mvfx reg import`, and entries written with
// `mvfx plugins add`; `mvfx plugins list` shows what the manager will read.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "fixtures/catalogue_writer.h"
#include "fixtures/run_command.h"
#include "mgr/router.h"
#include "model/catalogue.h"
#include "model/context.h"
#include "mvfx/host.h"

namespace {

using namespace mvfx::testing;

// Runs the mvfx command with the sandbox's registry; returns its exit status
// and standard output.
int RunMvfx(const RegistrySandbox& sandbox, const std::vector<std::string>& args,
            std::string* pOut = nullptr) {
  std::vector<std::string> argv{MVFX_TEST_TOOL};
  argv.insert(argv.end(), args.begin(), args.end());
  CommandResult r = RunCommand(argv, {"MVFX_REGISTRY_DIR=" + sandbox.dir()});
  if (pOut) *pOut = r.out + r.err;
  return r.nExit;
}

std::string HexValue(const std::vector<BYTE>& bytes) {
  std::string s = "hex:";
  char b[4];
  for (size_t i = 0; i < bytes.size(); ++i) {
    std::snprintf(b, sizeof b, "%02x", bytes[i]);
    s += b;
    if (i + 1 < bytes.size()) s += (i % 24 == 23) ? ",\\\r\n  " : ",";
  }
  return s;
}

std::vector<DWORD> PlugInIds(PinMgrContext* p) {
  std::vector<DWORD> ids;
  for (TaggedListLink* l = p->PlugInList.pFirst; l; l = l->pNext)
    ids.push_back(reinterpret_cast<PlugInContext*>(l + 1)->dwPlugInId);
  return ids;
}

class InstallAndOpenTest : public ::testing::Test {
 protected:
  PinMgrContext* Open(const std::u16string& product, DWORD* pdwResult) {
    PinMgrOpenRequest r{};
    r.dwSize = sizeof r;
    std::copy(product.begin(), product.end(), r.szProduct);
    MvfxRtRegistryReset();  // see what the command wrote
    ::testing::internal::CaptureStdout();
    *pdwResult = RouteManagerRequest(nullptr, PIN_MGR_OPEN, &r);
    ::testing::internal::GetCapturedStdout();
    return static_cast<PinMgrContext*>(r.pContext);
  }

  RegistrySandbox sandbox_;
};

TEST_F(InstallAndOpenTest, ImportedCatalogueOpens) {
  CatalogueEntry a, b;
  a.dwPlugInId = 21, a.libPath = u"MvFxSepia.dll";
  b.dwPlugInId = 22, b.libPath = u"MvFxMirror.dll", b.dwSizeIndex = 2;
  std::string reg =
      "Windows Registry Editor Version 5.00\r\n\r\n"
      "[HKEY_LOCAL_MACHINE\\Software\\Morvanta Tech\\Cam\\PlugIns\\Sepia]\r\n"
      "\"PlugInRegInfo\"=" +
      HexValue(a.Bytes()) +
      "\r\n\r\n"
      "[HKEY_LOCAL_MACHINE\\Software\\Morvanta Tech\\Cam\\PlugIns\\Mirror]\r\n"
      "\"PlugInRegInfo\"=" +
      HexValue(b.Bytes()) + "\r\n";
  std::string file = sandbox_.dir() + "/cam.reg";
  std::ofstream(file, std::ios::binary) << reg;
  std::string out;
  ASSERT_EQ(RunMvfx(sandbox_, {"reg", "import", file}, &out), 0) << out;

  DWORD dwResult = 0;
  PinMgrContext* p = Open(u"Cam", &dwResult);
  ASSERT_EQ(dwResult, 0u);
  EXPECT_EQ(std::memcmp(&p->dwTag, "PNMG", 4), 0);
  EXPECT_EQ(PlugInIds(p), (std::vector<DWORD>{22, 21}));  // MIRROR before SEPIA
  EXPECT_EQ(RouteManagerRequest(p, PIN_MGR_CLOSE, nullptr), 0u);
}

TEST_F(InstallAndOpenTest, PluginsCommandWritesWhatTheManagerReads) {
  std::string out;
  ASSERT_EQ(RunMvfx(sandbox_,
                    {"plugins", "add", "--product", "Cam", "--id", "31", "--lib", "MvFxBlur.dll",
                     "--category", "2", "--order", "5", "--size-index", "1", "--key", "Blur"},
                    &out),
            0)
      << out;
  ASSERT_EQ(
      RunMvfx(sandbox_,
              {"plugins", "add", "--product", "Cam", "--id", "32", "--lib", "MvFxZoom.dll"}, &out),
      0)
      << out;
  EXPECT_NE(RunMvfx(sandbox_,
                    {"plugins", "add", "--product", "Cam", "--id", "33", "--lib", "X.dll",
                     "--size-index", "4"},
                    &out),
            0);

  // An entry the manager leaves out, written by hand.
  HKEY hKey = CreatePlugInsKey(u"Cam");
  CatalogueEntry shortOne;
  shortOne.dwSize = PLUGIN_REG_INFO_SIZE - 1;
  WriteEntry(hKey, u"Broken", shortOne);
  RegCloseKey(hKey);

  ASSERT_EQ(RunMvfx(sandbox_, {"plugins", "list", "--product", "Cam"}, &out), 0) << out;
  EXPECT_NE(
      out.find(
          "Blur: id 31, category 2, order 5, format index 0, size index 1, library MvFxBlur.dll"),
      std::string::npos)
      << out;
  EXPECT_NE(out.find("Broken: skipped: dwSize is below " + std::to_string(PLUGIN_REG_INFO_SIZE)),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("PlugIn32: id 32"), std::string::npos) << out;
  EXPECT_NE(out.find("2 plug-in(s), 1 skipped"), std::string::npos) << out;

  DWORD dwResult = 0;
  PinMgrContext* p = Open(u"Cam", &dwResult);
  ASSERT_EQ(dwResult, 0u);
  EXPECT_EQ(PlugInIds(p), (std::vector<DWORD>{31, 32}));
  EXPECT_EQ(RouteManagerRequest(p, PIN_MGR_CLOSE, nullptr), 0u);
}

}  // namespace
