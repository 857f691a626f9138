// mvfx run with a plug-in that crashes or hangs in its frame call: the run
// names the plug-in before it ends, and a hang ends the run through a
// bounded close. Also what it refuses: unknown --enable identifiers, and
// --frames with no plug-in that asks for frames.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "fixtures/registry_sandbox.h"
#include "fixtures/run_command.h"

namespace {

using mvfx::testing::CommandResult;

class RunContainmentTest : public ::testing::Test {
 protected:
  CommandResult Mvfx(std::vector<std::string> args) {
    args.insert(args.begin(), MVFX_TOOL);
    MvfxRtRegistryReset();
    return mvfx::testing::RunCommand(args, {"MVFX_REGISTRY_DIR=" + sandbox_.dir()});
  }

  void Install(const char* pszLib) {
    ASSERT_EQ(Mvfx({"plugins", "add", "--product", "Cam", "--id", "5", "--lib", pszLib,
                    "--category", "2"})
                  .nExit,
              0);
  }

  mvfx::testing::RegistrySandbox sandbox_;
};

TEST_F(RunContainmentTest, ACrashInTheFrameCallNamesThePlugIn) {
  Install("PlugFault_crash.dll");
  CommandResult r = Mvfx({"run", "--seconds", "5"});
  EXPECT_EQ(r.nExit, -1) << "ended by the crash's own signal";
  EXPECT_NE(r.err.find("mvfx run: plug-in 5 (PlugFault_crash.dll) in PIN_PROCESS_FRAME crashed "
                       "with signal 11"),
            std::string::npos)
      << r.err;
}

TEST_F(RunContainmentTest, AHangIsNamedAndTheRunEndsThroughABoundedClose) {
  Install("PlugFault_hang.dll");
  auto t0 = std::chrono::steady_clock::now();
  CommandResult r = Mvfx({"run", "--seconds", "8"});
  double dSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_EQ(r.nExit, 1) << r.out << r.err;
  EXPECT_NE(r.err.find("plug-in 5 (PlugFault_hang.dll) in PIN_PROCESS_FRAME has not returned for "
                       "5 s; ending the run"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("closing the manager has not ended within 5 s"), std::string::npos) << r.err;
  // The hang is seen 5 s after it began and the close is given 5 s more: the
  // run never waits out a plug-in that does not return.
  EXPECT_LT(dSeconds, 8 + 10) << r.out << r.err;
}

TEST_F(RunContainmentTest, UnknownEnableIdsAreRefused) {
  Install("PlugFault_none.dll");
  CommandResult r = Mvfx({"run", "--enable", "5", "--enable", "99", "--seconds", "1"});
  EXPECT_EQ(r.nExit, 2);
  EXPECT_NE(r.err.find("--enable 99: no plug-in of Cam has that identifier"), std::string::npos)
      << r.err;
}

TEST_F(RunContainmentTest, FramesWithoutAPlugInThatAsksForThemEnds) {
  Install("MvAutoFocus.dll");  // a plug-in that asks for no frames of this camera
  CommandResult r = Mvfx({"run", "--frames", "10"});
  EXPECT_EQ(r.nExit, 1);
  EXPECT_NE(r.err.find("no enabled plug-in asks for frames; ending the run"), std::string::npos)
      << r.err;
}

}  // namespace
