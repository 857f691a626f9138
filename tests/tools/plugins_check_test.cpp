// `mvfx plugins check` end to end: the command runs as its own process on a
// hive folder of the test, with the build's module folder; each entry's
// verdict is read from its own block of the report.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "fixtures/catalogue_writer.h"
#include "fixtures/registry_sandbox.h"
#include "fixtures/run_command.h"
#include "mvfx/catalogue.h"

namespace {

using mvfx::testing::CatalogueEntry;
using mvfx::testing::CommandResult;

class PluginsCheckTest : public ::testing::Test {
 protected:
  CommandResult Run(std::vector<std::string> args) {
    args.insert(args.begin(), MVFX_TOOL);
    MvfxRtRegistryReset();  // the hive stays closed while the command runs
    return mvfx::testing::RunCommand(args);
  }

  // Writes one catalogue entry of the product "Check".
  void Add(const std::u16string& key, DWORD dwId, const std::u16string& lib,
           DWORD dwSize = PLUGIN_REG_INFO_SIZE) {
    HKEY hKey = mvfx::testing::CreatePlugInsKey(u"Check");
    CatalogueEntry e;
    e.dwPlugInId = dwId;
    e.libPath = lib;
    e.dwSize = dwSize;
    mvfx::testing::WriteEntry(hKey, key, e);
    RegCloseKey(hKey);
  }

  // The lines of the report about one entry: from "  <key>:" to the next entry.
  static std::string Block(const std::string& out, const std::string& key) {
    size_t start = out.find("\n  " + key + ":");
    if (start == std::string::npos) return std::string();
    size_t end = start + 1;
    for (;;) {
      end = out.find('\n', end);
      if (end == std::string::npos || out.compare(end + 1, 4, "    ") != 0) break;
      ++end;
    }
    return out.substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1);
  }

  mvfx::testing::RegistrySandbox sandbox_;
};

TEST_F(PluginsCheckTest, TheSampleCataloguePasses) {
  ASSERT_EQ(Run({"reg", "import", MVFX_SAMPLE_CATALOGUE}).nExit, 0);
  CommandResult r = Run({"plugins", "check"});  // the product Cam by default
  EXPECT_EQ(r.nExit, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find("4 plug-in(s): 4 passed, 0 failed"), std::string::npos) << r.out;
  struct Sample {
    const char* key;
    const char* name;  // resource 0
  };
  for (const Sample& s : {Sample{"Mirror", "Mirror"}, Sample{"Grayscale", "Grayscale"},
                          Sample{"Tint", "Tint"}, Sample{"HalfSize", "Half size"}}) {
    std::string block = Block(r.out, s.key);
    EXPECT_NE(block.find("entry point: found"), std::string::npos) << block;
    EXPECT_NE(block.find("PIN_QUERY: accepted"), std::string::npos) << block;
    EXPECT_NE(block.find(std::string("resource 0: \"") + s.name + "\""), std::string::npos)
        << block;
    EXPECT_NE(block.find("PIN_INIT: accepted, instance value 1"), std::string::npos) << block;
    EXPECT_NE(block.find("PIN_UNINIT: accepted"), std::string::npos) << block;
    EXPECT_NE(block.find("passed"), std::string::npos) << block;
  }
}

TEST_F(PluginsCheckTest, EachFailingEntryIsReportedWithItsReasonAndTheOthersAreStillChecked) {
  // A file that starts as a 64-bit x86 shared object: only the loader's
  // refusal matters.
  std::string file64 = sandbox_.dir() + "/Effect64.dll";
  {
    unsigned char header[64] = {0x7f, 'E', 'L', 'F', 2 /* 64-bit */, 1, 1};
    header[16] = 3;   // ET_DYN
    header[18] = 62;  // EM_X86_64
    header[20] = 1;
    header[52] = 64;  // e_ehsize
    std::ofstream(file64, std::ios::binary).write(reinterpret_cast<char*>(header), sizeof header);
  }
  std::u16string wide64(file64.begin(), file64.end());
  Add(u"AMirror", 1, u"MvMirror.dll");
  Add(u"Missing", 2, u"MvNotInstalled.dll");
  Add(u"Wide", 3, wide64);
  Add(u"NoExport", 4, u"PlugNoEntry.dll");
  Add(u"Refuses", 5, u"PlugInitFails.dll");
  Add(u"Crashes", 6, u"PlugCheckCrash.dll");
  Add(u"Hangs", 7, u"PlugCheckHang.dll");
  Add(u"Short", 8, u"MvMirror.dll", PLUGIN_REG_INFO_SIZE - 4);
  Add(u"ZMirror", 9, u"MvMirror.dll");
  Add(u"Unnamed", 10, u"");  // no library name: checked as one that does not load

  CommandResult r = Run({"plugins", "check", "--product", "Check", "--timeout", "1"});
  EXPECT_EQ(r.nExit, 1) << r.out;
  EXPECT_NE(r.err.find("8 of 10 plug-in(s) failed"), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("10 plug-in(s): 2 passed, 8 failed"), std::string::npos) << r.out;
  struct Case {
    const char* key;
    std::vector<std::string> fragments;
  };
  const Case cases[] = {
      {"AMirror", {"passed"}},
      {"ZMirror", {"passed"}},  // checked after the crash and the hang
      {"Missing",
       {"not loaded: error 126 (ERROR_MOD_NOT_FOUND)", "not found", "loader: LoadLibraryW",
        "MvNotInstalled.dll", "FAILED"}},
      {"Wide",
       {"not loaded: error 193 (ERROR_BAD_EXE_FORMAT)", "another architecture", "wrong ELF class",
        file64, "FAILED"}},
      {"NoExport",
       {"loaded: ", "MvFxPlugInEntryPoint not exported (error 127, ERROR_PROC_NOT_FOUND)",
        "loader: GetProcAddress", "FAILED"}},
      {"Refuses", {"PIN_QUERY: accepted", "PIN_INIT: refused (1), instance value 0", "FAILED"}},
      {"Crashes", {"PIN_QUERY: accepted", "crashed with signal 6", "during PIN_INIT", "FAILED"}},
      {"Hangs", {"no answer within 1 s during PIN_QUERY", "FAILED"}},
      {"Short", {"skipped by the manager", "FAILED"}},
      {"Unnamed", {"id 10, library \n", "not loaded: error", "FAILED"}},
  };
  for (const Case& c : cases) {
    std::string block = Block(r.out, c.key);
    ASSERT_FALSE(block.empty()) << c.key << "\n" << r.out;
    for (const std::string& fragment : c.fragments)
      EXPECT_NE(block.find(fragment), std::string::npos) << c.key << ": " << fragment << "\n"
                                                         << block;
  }
  EXPECT_EQ(Block(r.out, "AMirror").find("loader:"), std::string::npos)
      << "the loader's lines belong to failures";
}

TEST_F(PluginsCheckTest, APlugInsSettingsKeyBesideTheEntriesIsNoFailure) {
  // A plug-in that ran keeps its machine-wide settings in a key of its own
  // under the plug-ins key ("<library name>\Settings"), without a
  // "PlugInRegInfo" value; the check passes over it.
  Add(u"Mirror", 1, u"MvMirror.dll");
  HKEY hPlugIns = mvfx::testing::CreatePlugInsKey(u"Check");
  HKEY hSettings = nullptr;
  ASSERT_EQ(RegCreateKeyExW(hPlugIns, WTEXT("MvMirror\\Settings"), 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &hSettings, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(hSettings);
  RegCloseKey(hPlugIns);

  CommandResult r = Run({"plugins", "check", "--product", "Check"});
  EXPECT_EQ(r.nExit, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("1 plug-in(s): 1 passed, 0 failed"), std::string::npos) << r.out;
  EXPECT_NE(Block(r.out, "MvMirror").find("settings key), not checked"), std::string::npos)
      << r.out;
}

TEST_F(PluginsCheckTest, AnEmptyCatalogueAndAWrongCommandLine) {
  CommandResult r = Run({"plugins", "check", "--product", "Nothing"});
  EXPECT_EQ(r.nExit, 0) << r.err;
  EXPECT_NE(r.out.find("no plug-ins are installed for Nothing"), std::string::npos) << r.out;
  EXPECT_EQ(Run({"plugins", "check", "--resource-ids", "0,x"}).nExit, 2);
  EXPECT_EQ(Run({"plugins", "check", "--product", ""}).nExit, 2);
  EXPECT_EQ(Run({"plugins", "check", "--timeout", "0"}).nExit, 2);
}

}  // namespace
