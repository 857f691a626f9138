// `mvfx plugins` end to end: the command runs as its own process on a hive
// folder of the test; the test reads what it wrote through the registry
// calls, as the manager does.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fixtures/run_command.h"
#include "mvfx/catalogue.h"
#include "platform/registry_test_support.h"

namespace mvfx::regtest {
namespace {

using mvfx::testing::CommandResult;

class PluginsCommandTest : public ::testing::Test {
 protected:
  CommandResult Run(std::vector<std::string> args, std::vector<std::string> env = {}) {
    args.insert(args.begin(), MVFX_TOOL);
    // The library search of the command is the test's own: one module folder.
    env.push_back("MVFX_MODULE_PATH=" + modules_);
    return mvfx::testing::RunCommand(args, env);
  }

  // The subkeys of the product's plug-ins key, read afresh.
  std::vector<std::u16string> Entries(const std::u16string& product) {
    MvfxRtRegistryReset();
    HKEY hKey = nullptr;
    std::u16string path = PIN_PLUGINS_KEY_PREFIX + product + PIN_PLUGINS_KEY_SUFFIX;
    if (Open(HKEY_LOCAL_MACHINE, path, KEY_READ, &hKey) != ERROR_SUCCESS) return {};
    std::vector<std::u16string> names = Subkeys(hKey);
    RegCloseKey(hKey);
    MvfxRtRegistryReset();  // the hive stays closed while commands run
    return names;
  }

  void SetUp() override {
    modules_ = folder_.dir() + "/modules";
    std::filesystem::create_directory(modules_);
    std::ofstream(modules_ + "/MvMirror.dll") << "a library";
  }

  RegistryFolder folder_;
  std::string modules_;
};

TEST_F(PluginsCommandTest, AFreshRegistryListsAnEmptyCatalogueWithAHint) {
  CommandResult r = Run({"plugins", "list", "--product", "Cam"});
  EXPECT_EQ(r.nExit, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find("0 plug-in(s), 0 skipped"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("mvfx plugins add --product Cam"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("mvfx reg import"), std::string::npos) << r.out;
  EXPECT_FALSE(std::filesystem::exists(folder_.dir() + "/machine.db")) << "reading created a hive";

  // A product whose key exists but holds no entry says the same.
  ASSERT_EQ(Run({"plugins", "add", "--product", "Cam", "--id", "1", "--lib", "MvMirror.dll"}).nExit,
            0);
  ASSERT_EQ(Run({"plugins", "remove", "--product", "Cam", "--id", "1"}).nExit, 0);
  r = Run({"plugins", "list", "--product", "Cam"});
  EXPECT_EQ(r.nExit, 0);
  EXPECT_NE(r.out.find("No plug-ins are installed for Cam"), std::string::npos) << r.out;
}

TEST_F(PluginsCommandTest, AddWarnsAboutALibraryTheManagerWillNotFind) {
  struct Case {
    const char* lib;
    bool bWarned;
    const char* fragment;  // of the warning
  };
  const Case cases[] = {
      {"MvMirror.dll", false, ""},  // in the module folder
      {"MvTint.dll", false, ""},    // in the runtime's own module folder
      {"MvNotBuilt.dll", true, "not in MVFX_MODULE_PATH"},
      {"/does/not/exist.dll", true, "no such file"},
      {"effects/MvMirror.dll", true, "not in MVFX_MODULE_PATH"},
  };
  DWORD id = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lib);
    CommandResult r =
        Run({"plugins", "add", "--product", "Cam", "--id", std::to_string(++id), "--lib", c.lib});
    EXPECT_EQ(r.nExit, 0) << r.err;
    EXPECT_NE(r.out.find("added plug-in " + std::to_string(id)), std::string::npos) << r.out;
    if (c.bWarned) {
      EXPECT_NE(r.err.find(std::string("mvfx plugins: warning: ") + c.lib +
                           " cannot be found where the manager will look"),
                std::string::npos)
          << r.err;
      EXPECT_NE(r.err.find(c.fragment), std::string::npos) << r.err;
    } else {
      EXPECT_EQ(r.err, "");
    }
  }
  EXPECT_EQ(Entries(u"Cam").size(), 5u) << "every entry is written, warned or not";
}

TEST_F(PluginsCommandTest, RemoveUndoesAdd) {
  for (const char* id : {"1", "2"})
    ASSERT_EQ(
        Run({"plugins", "add", "--product", "Cam", "--id", id, "--lib", "MvMirror.dll"}).nExit, 0);
  ASSERT_EQ(Run({"plugins", "add", "--product", "Cam", "--id", "2", "--lib", "MvTint.dll", "--key",
                 "Tint"})
                .nExit,
            0);
  ASSERT_EQ(Entries(u"Cam"), (std::vector<std::u16string>{u"PlugIn1", u"PlugIn2", u"Tint"}));

  // By id: every entry of that id, whatever its subkey is called.
  CommandResult r = Run({"plugins", "remove", "--product", "Cam", "--id", "2"});
  EXPECT_EQ(r.nExit, 0) << r.err;
  EXPECT_NE(r.out.find("removed HKEY_LOCAL_MACHINE\\Software\\Morvanta Tech\\Cam\\PlugIns\\Tint"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(Entries(u"Cam"), (std::vector<std::u16string>{u"PlugIn1"}));

  // By subkey name.
  EXPECT_EQ(Run({"plugins", "remove", "--product", "Cam", "--key", "plugin1"}).nExit, 0);
  EXPECT_TRUE(Entries(u"Cam").empty());

  struct Case {
    std::vector<std::string> args;
    int nExit;
    const char* fragment;
  };
  const std::vector<Case> cases = {
      {{"--product", "Cam", "--id", "7"}, 1, "no entry of Cam has plug-in id 7; nothing removed"},
      {{"--product", "Other", "--id", "7"}, 1, "no catalogue of Other; nothing removed"},
      {{"--product", "Cam"}, 2, "remove needs --id or --key"},
      {{"--product", "Cam", "--id", "1", "--key", "x"}, 2, "excludes"},
      {{"--id", "1"}, 2, "--product is required"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fragment);
    std::vector<std::string> args{"plugins", "remove"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    r = Run(args);
    EXPECT_EQ(r.nExit, c.nExit);
    EXPECT_NE(r.err.find(c.fragment), std::string::npos) << r.err;
  }
}

TEST_F(PluginsCommandTest, ListShowsSettingsKeysApartFromTheEntries) {
  // A plug-in keeps its machine-wide settings in a key of its own under the
  // plug-ins key, without a "PlugInRegInfo" value: no entry, and no skipped
  // one either.
  ASSERT_EQ(Run({"plugins", "add", "--product", "Cam", "--id", "1", "--lib", "MvMirror.dll"}).nExit,
            0);
  std::string file = folder_.dir() + "/settings.reg";
  std::ofstream(file) << "Windows Registry Editor Version 5.00\n\n"
                         "[HKEY_LOCAL_MACHINE\\Software\\Morvanta Tech\\Cam\\PlugIns\\MvMirror\\"
                         "Settings]\n\"Level\"=dword:00000007\n";
  ASSERT_EQ(Run({"reg", "import", file}).nExit, 0);
  CommandResult r = Run({"plugins", "list", "--product", "Cam"});
  EXPECT_EQ(r.nExit, 0) << r.err;
  EXPECT_NE(r.out.find("1 plug-in(s), 0 skipped"), std::string::npos) << r.out;
  EXPECT_NE(
      r.out.find("settings keys of plug-ins (no catalogue entry, not read as one): MvMirror\n"),
      std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("MvMirror: skipped"), std::string::npos) << r.out;
}

TEST_F(PluginsCommandTest, WrongArgumentsExitTwo) {
  std::string longest(PIN_PRODUCT_NAME_MAX_CCH, 'p');
  struct Case {
    std::vector<std::string> args;
    int nExit;
    const char* fragment;
  };
  const std::vector<Case> cases = {
      {{"plugins", "bogus"}, 2, "mvfx plugins: unknown command 'bogus'"},
      {{"plugins", "lsit"}, 2, "Did you mean 'mvfx plugins list'?"},
      // A mistyped option is named, with the nearest one, before any check of
      // what is required.
      {{"plugins", "add", "--prodcut", "Cam", "--id", "1", "--lib", "MvMirror.dll"},
       2,
       "mvfx plugins add: unknown option '--prodcut'\nDid you mean '--product'?"},
      {{"plugins", "list", "--product=Cam", "--verbose"}, 2, "unknown option '--verbose'"},
      {{"plugins", "add", "--product", longest + "p", "--id", "1", "--lib", "MvMirror.dll"},
       2,
       "--product must have 1 to 223 characters"},
      {{"plugins", "add", "--product", "Cam", "--id", "1", "--lib", std::string(256, 'l')},
       2,
       "--lib must have 1 to 255 characters"},
      {{"plugins", "add", "--product", "Cam", "--id", "1", "--lib", "A.dll", "--size-index", "4"},
       2,
       "--size-index"},
      {{"plugins", "add", "--product", longest, "--id", "1", "--lib", "MvMirror.dll"}, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[1] + " " + c.fragment);
    CommandResult r = Run(c.args);
    EXPECT_EQ(r.nExit, c.nExit);
    EXPECT_NE(r.err.find(c.fragment), std::string::npos) << r.err;
  }
  EXPECT_TRUE(Entries(u"Cam").empty()) << "no refused command wrote an entry";
}

TEST_F(PluginsCommandTest, TheSampleCatalogueInstallsTheFourSamplePlugIns) {
  CommandResult r = Run({"reg", "import", MVFX_SAMPLE_CATALOGUE});
  ASSERT_EQ(r.nExit, 0) << r.err;
  r = Run({"plugins", "list", "--product", "Cam"});
  EXPECT_EQ(r.nExit, 0) << r.err;
  for (const char* line :
       {"Mirror: id 101, category 2, order 1, format index 0, size index 0, "
        "library MvMirror.dll",
        "Grayscale: id 102", "library MvGrayscale.dll", "Tint: id 103", "library MvTint.dll",
        "HalfSize: id 104", "library MvHalfSize.dll", "4 plug-in(s), 0 skipped"})
    EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
}

}  // namespace
}  // namespace mvfx::regtest
