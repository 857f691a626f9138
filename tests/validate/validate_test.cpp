// `mvfx validate` end to end: the command runs as its own process on a hive
// folder of the test, with the build's module folder. Each faulty plug-in
// fails exactly the tests that name its fault, and the samples pass.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures/registry_sandbox.h"
#include "fixtures/run_command.h"

namespace {

using mvfx::testing::CommandResult;

CommandResult Validate(std::vector<std::string> args) {
  args.insert(args.begin(), {MVFX_TOOL, "validate"});
  MvfxRtRegistryReset();  // the hive stays closed while the command runs
  return mvfx::testing::RunCommand(args);
}

// The result of each test from the report: "  <name>  <result>" lines.
std::map<std::string, std::string> Results(const std::string& out) {
  std::map<std::string, std::string> results;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("  ", 0) != 0 || line.rfind("      ", 0) == 0) continue;
    std::istringstream words(line);
    std::string name, result;
    if (words >> name >> result) results[name] = result;
  }
  return results;
}

std::set<std::string> Failed(const std::map<std::string, std::string>& results) {
  std::set<std::string> failed;
  for (auto& [name, result] : results)
    if (result == "failed") failed.insert(name);
  return failed;
}

struct Fault {
  const char* pszLib;
  std::set<std::string> failed;  // at level 2
  const char* pszDetail;         // a text the report must hold
};

// Tests that send frames: a plug-in that crashes on its third frame or never
// returns from one fails each of them and no other.
const std::set<std::string> kFrameTests = {"threads",       "stream", "frame-bounds", "frame-size",
                                           "format-change", "unload", "leaks",        "timing"};

// gtest names a case by its library.
void PrintTo(const Fault& f, std::ostream* pOut) { *pOut << f.pszLib; }

class FaultTest : public ::testing::TestWithParam<Fault> {
 protected:
  mvfx::testing::RegistrySandbox sandbox_;
};

TEST_P(FaultTest, FailsExactlyTheTestsOfItsFault) {
  const Fault& f = GetParam();
  // A hang costs each frame test its timeout: a short one keeps the table quick.
  std::string timeout = std::string(f.pszLib) == "PlugFault_hang.dll" ? "3" : "20";
  CommandResult r = Validate({f.pszLib, "--level", "2", "--timeout", timeout});
  std::map<std::string, std::string> results = Results(r.out);
  EXPECT_EQ(results.size(), 12u) << r.out << r.err;
  EXPECT_EQ(Failed(results), f.failed) << r.out;
  EXPECT_EQ(r.nExit, f.failed.empty() ? 0 : 1) << r.out << r.err;
  EXPECT_NE(r.out.find(f.pszDetail), std::string::npos) << r.out;
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FaultTest,
    ::testing::Values(
        Fault{"PlugFault_none.dll", {}, "12 test(s): 0 failed"},
        Fault{"PlugFault_crash.dll", kFrameTests,
              "crashed with signal 11 (Segmentation fault) during PIN_PROCESS_FRAME"},
        // Frames of the camera's size are fine; the manager's resize to the
        // first size index is not.
        Fault{"PlugFault_crashresized.dll",
              {"stream"},
              "during PIN_PROCESS_FRAME of plug-in 1 (PlugFault_crashresized.dll)"},
        Fault{"PlugFault_hang.dll", kFrameTests, "no answer within 3 s during PIN_PROCESS_FRAME"},
        Fault{"PlugFault_slow.dll", {}, "the median is over the budget"},
        Fault{"PlugFault_writepast.dll",
              {"frame-bounds"},
              "PIN_PROCESS_FRAME at 640x480: write at offset 921600, 0 byte(s) past the end of a "
              "921600-byte frame"},
        Fault{"PlugFault_readbefore.dll",
              {"frame-bounds"},
              "PIN_PROCESS_FRAME at 640x480: read at offset -1, 1 byte(s) before the frame"},
        Fault{"PlugFault_wrongsize.dll",
              {"frame-size"},
              "the plug-in changed the frame record's size, capacity or buffer address"},
        Fault{"PlugFault_wrongthread.dll", {"threads"}, "on a thread that was in no message"},
        Fault{"PlugFault_leakhandle.dll", {"leaks"}, "handles "},
        Fault{"PlugFault_leakthread.dll", {"leaks"}, "threads "},
        Fault{"PlugFault_lostsetting.dll",
              {"settings"},
              "was lost after a reset of the plug-in while it was not initialised"},
        Fault{"PlugFault_throw.dll",
              {"query"},
              "an exception left the entry point during PIN_GET_RESOURCE"}),
    [](const ::testing::TestParamInfo<Fault>& info) {
      std::string name = info.param.pszLib;
      return name.substr(10, name.size() - 14);  // PlugFault_<name>.dll
    });

class ValidateTest : public ::testing::Test {
 protected:
  mvfx::testing::RegistrySandbox sandbox_;
};

TEST_F(ValidateTest, TheSamplesOfTheCataloguePassLevelTwo) {
  ASSERT_EQ(mvfx::testing::RunCommand({MVFX_TOOL, "reg", "import", MVFX_SAMPLE_CATALOGUE}).nExit,
            0);
  CommandResult r = Validate({"--product", "Cam", "--level", "2"});
  EXPECT_EQ(r.nExit, 0) << r.out << r.err;
  for (const char* psz : {"MvMirror.dll", "MvGrayscale.dll", "MvTint.dll", "MvHalfSize.dll"})
    EXPECT_NE(r.out.find(std::string("validating ") + psz), std::string::npos) << r.out;
  EXPECT_EQ(Failed(Results(r.out)), std::set<std::string>{}) << r.out;
}

TEST_F(ValidateTest, TheAutofocusPlugInPassesLevelTwo) {
  CommandResult r = Validate({"MvAutoFocus.dll", "--level", "2"});
  EXPECT_EQ(r.nExit, 0) << r.out << r.err;
}

TEST_F(ValidateTest, JsonHasOneObjectWithEachTest) {
  CommandResult r = Validate({"PlugFault_throw.dll", "--only", "load,query", "--json"});
  EXPECT_EQ(r.nExit, 1) << r.err;
  EXPECT_EQ(r.out.rfind("{\"library\": \"PlugFault_throw.dll\", \"plugin_id\": 1, \"level\": 1, "
                        "\"tests\": [{\"name\": \"load\", \"result\": \"passed\", \"detail\": "
                        "\"\"}, {\"name\": \"query\", \"result\": \"failed\", \"detail\": \"an "
                        "exception left the entry point during PIN_GET_RESOURCE",
                        0),
            0u)
      << r.out;
  EXPECT_NE(r.out.find("], \"passed\": false}\n"), std::string::npos) << r.out;
}

TEST_F(ValidateTest, UsageErrorsExitTwo) {
  for (std::vector<std::string> args : {std::vector<std::string>{},
                                        {"MvTint.dll", "--only", "load,nosuchtest"},
                                        {"MvTint.dll", "--level", "4"}}) {
    CommandResult r = Validate(args);
    EXPECT_EQ(r.nExit, 2) << r.out << r.err;
  }
}

TEST_F(ValidateTest, ALibraryThatDoesNotLoadFailsLoadWithTheLoadersReason) {
  const std::string text = sandbox_.dir() + "/NotALibrary.dll";
  { std::ofstream(text) << "this is text, not a module\n"; }
  struct Case {
    std::string lib;
    const char* pszReason;
  };
  for (const Case& c :
       {Case{"NoSuchPlugIn.dll", "error 126, the library or one it needs was not found"},
        Case{text, "error 193, not a library for this machine"},
        Case{"PlugNoEntry.dll", "MvFxPlugInEntryPoint is not exported"}}) {
    CommandResult r = Validate({c.lib, "--only", "load"});
    EXPECT_EQ(r.nExit, 1) << c.lib;
    EXPECT_NE(r.out.find(c.pszReason), std::string::npos) << r.out;
  }
}

}  // namespace
