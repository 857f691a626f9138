// mvfx run as users start it: on a registry of its own with the example
// plug-in MvInvert.dll in a product's catalogue and no camera set up, so the
// command makes its own virtual camera; with a frame count, with Ctrl-C, and
// with what it refuses.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures/registry_sandbox.h"
#include "fixtures/run_command.h"

namespace {

using mvfx::testing::CommandResult;
using mvfx::testing::RegistrySandbox;
using mvfx::testing::RunCommand;

std::string ReadFile(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class RunCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_ = {"MVFX_REGISTRY_DIR=" + sandbox_.dir(), "MVFX_TIMING"};
    ASSERT_EQ(Mvfx({"plugins", "add", "--product", "Cam", "--id", "201", "--lib", "MvInvert.dll",
                    "--category", "2"})
                  .nExit,
              0);
  }

  CommandResult Mvfx(std::vector<std::string> args) {
    args.insert(args.begin(), MVFX_TEST_TOOL);
    return RunCommand(args, env_);
  }

  std::string File(const char* pszName) { return sandbox_.dir() + "/" + pszName; }

  RegistrySandbox sandbox_;
  std::vector<std::string> env_;
};

TEST_F(RunCommandTest, AFrameCountWritesTheRecordTheSnapshotAndTheTimes) {
  CommandResult r = Mvfx({"run", "--frames", "5", "--record", File("record.y4m"), "--snapshot",
                          File("snapshot.png"), "--timing"});
  ASSERT_EQ(r.nExit, 0) << r.out << r.err;
  EXPECT_EQ(r.out.find('\r'), std::string::npos) << "plain lines when not on a terminal";
  EXPECT_NE(r.out.find("plug-in 201"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("manager"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(File("record.y4m")), std::string::npos) << "says where the record is";
  EXPECT_NE(r.out.find(File("snapshot.png")), std::string::npos) << "says where the snapshot is";

  std::string record = ReadFile(File("record.y4m"));
  EXPECT_EQ(record.rfind("YUV4MPEG2 W640 H480", 0), 0u);
  EXPECT_EQ(Count(record, "FRAME\n"), 5u);
  EXPECT_NE(r.out.find("\n5 frames, "), std::string::npos) << r.out;
  std::string png = ReadFile(File("snapshot.png"));
  ASSERT_GE(png.size(), 8u);
  EXPECT_EQ(png.substr(1, 3), "PNG");
}

// A camera at fps 0 serves a new frame for every pull, thousands a second:
// the run still stops at the frame asked for, on the machine hive's camera
// as on its own.
TEST_F(RunCommandTest, AFrameCountIsExactOnACameraThatNeverWaits) {
  const std::string path = "\\\\?\\mvfx#fast#cam";
  ASSERT_EQ(Mvfx({"cameras", "add", "--name", "Fast", "--path", path, "--fps", "0"}).nExit, 0);
  CommandResult r =
      Mvfx({"run", "--camera", path, "--frames", "300", "--record", File("fast.y4m")});
  ASSERT_EQ(r.nExit, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("\n300 frames, "), std::string::npos) << r.out;
  EXPECT_EQ(Count(ReadFile(File("fast.y4m")), "FRAME\n"), 300u);
  r = Mvfx({"run", "--camera", path, "--frames", "7"});
  ASSERT_EQ(r.nExit, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("\n7 frames, "), std::string::npos) << r.out;
}

TEST_F(RunCommandTest, CtrlCEndsTheRunThroughTheClose) {
  const std::string out = File("out.txt"), snapshot = File("snapshot.png");
  pid_t pid = fork();
  if (pid == 0) {
    int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, 1);
    dup2(fd, 2);
    setenv("MVFX_REGISTRY_DIR", sandbox_.dir().c_str(), 1);
    execl(MVFX_TEST_TOOL, MVFX_TEST_TOOL, "run", "--snapshot", snapshot.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  ASSERT_GT(pid, 0);
  // It runs until interrupted: wait for its first progress line.
  bool bRunning = false;
  for (int i = 0; i < 2000 && !bRunning; ++i) {
    bRunning = ReadFile(out).find(" frames ") != std::string::npos;
    if (!bRunning) usleep(5000);
  }
  EXPECT_TRUE(bRunning) << ReadFile(out);
  kill(pid, SIGINT);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status)) << ReadFile(out);
  EXPECT_EQ(WEXITSTATUS(status), 0) << ReadFile(out);
  EXPECT_NE(ReadFile(out).find("interrupted"), std::string::npos);
  EXPECT_EQ(ReadFile(snapshot).substr(1, 3), "PNG") << "the snapshot was taken before the close";
}

TEST_F(RunCommandTest, WhatTheCommandRefuses) {
  // Each refusal: its exit status, the words of its message (results and
  // errors by number and name), and, for a wrong output path, that no camera
  // was started and nothing was written.
  struct Case {
    std::vector<std::string> args;
    int nExit;
    std::vector<std::string> fragments;
    bool bBeforeTheCamera;  // refused before the camera starts
  };
  const Case cases[] = {
      {{"--frames", "3", "--seconds", "1"}, 2, {"--frames"}, true},
      {{"--product", "NoSuchProduct", "--frames", "1"},
       1,
       {"NoSuchProduct", "4354 (PIN_ERR_OPEN_FAILED)", "plugins list --product NoSuchProduct"},
       true},
      {{"--camera", "\\\\?\\no#such#camera", "--frames", "1"},
       1,
       {"cannot attach the camera", "4357 (PIN_ERR_FAILED): "},
       false},
      {{"--frames", "1", "--snapshot", File("missing/snapshot.png")},
       2,
       {"--snapshot", "the folder " + File("missing") + " does not exist"},
       true},
      {{"--frames", "1", "--record", File("missing/record.y4m")},
       2,
       {"--record", "does not exist"},
       true},
      {{"--frames", "1", "--snapshot", sandbox_.dir()}, 2, {"names a folder"}, true},
      {{"--frmaes", "1"}, 2, {"unknown option '--frmaes'", "Did you mean '--frames'?"}, true},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"run"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    CommandResult r = Mvfx(args);
    SCOPED_TRACE(c.args[0] + " " + c.args[1] + (c.args.size() > 2 ? " " + c.args[2] : ""));
    EXPECT_EQ(r.nExit, c.nExit) << r.err;
    for (const std::string& f : c.fragments) EXPECT_NE(r.err.find(f), std::string::npos) << r.err;
    if (c.bBeforeTheCamera) {
      EXPECT_EQ(r.out.find("camera "), std::string::npos) << r.out;
    }
  }
  EXPECT_FALSE(std::filesystem::exists(File("missing"))) << "no folder was made";
}

}  // namespace
