// Frames dispatched without a lock on one thread while a host thread
// initialises and uninitialises the same plug-in over and over: no call may
// reach the library outside its init and uninit, and none may run into a
// library being freed (which ASan and a crash would show).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "fixtures/plugin_manager.h"
#include "plugins/dispatcher.h"
#include "plugins/protocol.h"

namespace {

using namespace mvfx::testing;

class UsageStressTest : public PlugInManagerTest {};

TEST_F(UsageStressTest, FramesNeverMeetAnUnloadOfTheirPlugIn) {
  Open({{5, 1, WTEXT("PlugRecA.dll")}});
  ASSERT_NE(AttachTestCamera(ctx_, WTEXT("Cam"), WTEXT("")), nullptr);
  WriteStreamWord(PlugIn(5)->bStreaming, 1);

  std::atomic<bool> bStop{false};
  std::thread frames([&] {
    BYTE abFrame[16] = {};
    while (!bStop) {
      PlugInBroadcast frame = {};
      frame.dwCode = PIN_PROCESS_FRAME;
      frame.pManager = ctx_;
      frame.FrameMsg = {sizeof(PinFrameRecord), sizeof abFrame, abFrame, 0};
      RunPlugInBroadcast(ctx_, &frame);
      std::this_thread::yield();
    }
  });
  // Each uninit comes once A has had a frame since its init, so that the
  // uninit meets frames in flight.
  HANDLE hFrame = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  PlugInScript script;
  script.onCall = [hFrame](const RecordedCall& c, void*) {
    if (c.dwMessage == PIN_PROCESS_FRAME) SetEvent(hFrame);
  };
  PlugInRecorder::Get().Script("PlugRecA", script);
  for (int i = 0; i < 300; ++i) {
    ASSERT_EQ(Init({5}), 0u);
    WriteStreamWord(PlugIn(5)->bStreaming, 1);  // the unload dropped it from the users
    ASSERT_EQ(WaitForSingleObject(hFrame, 30000), WAIT_OBJECT_0);
    ASSERT_EQ(Uninit({5}), 0u);
  }
  bStop = true;
  frames.join();
  CloseHandle(hFrame);

  // Every frame of A arrived between an init and the uninit that followed.
  bool bInitialised = false;
  size_t nFrames = 0;
  for (DWORD dwMessage : PlugInRecorder::Get().Messages("PlugRecA")) {
    if (dwMessage == PIN_INIT) bInitialised = true;
    if (dwMessage == PIN_UNINIT) bInitialised = false;
    if (dwMessage == PIN_PROCESS_FRAME) {
      ++nFrames;
      ASSERT_TRUE(bInitialised);
    }
  }
  EXPECT_GE(nFrames, 300u);
  EXPECT_FALSE(IsModuleMapped("PlugRecA.dll"));
}

}  // namespace
