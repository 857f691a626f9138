// The frame thread's broadcasts through the dispatcher: frames to the
// initialised stream users (to plug-in 769 alone while it claims them), the
// frame hook, and a refused end of stream.
#include <gtest/gtest.h>

#include <map>

#include "fixtures/plugin_manager.h"
#include "plugins/dispatcher.h"
#include "plugins/protocol.h"

namespace {

using namespace mvfx::testing;

class FrameDispatchTest : public PlugInManagerTest {
 protected:
  void SetUp() override {
    PlugInManagerTest::SetUp();
    Open({{5, 1, WTEXT("PlugRecA.dll")},
          {PIN_PLUGIN_EXCLUSIVE, 1, WTEXT("PlugRecB.dll")},
          {7, 1, WTEXT("PlugRecC.dll")},
          {8, 1, WTEXT("PlugRecD.dll")}});
    ASSERT_EQ(Init({5, PIN_PLUGIN_EXCLUSIVE, 7}), 0u);  // D stays uninitialised
    ASSERT_NE(AttachTestCamera(ctx_, WTEXT("Cam"), WTEXT("")), nullptr);
    // A and B (769) are stream users, C is not; D would be, but has no instance.
    for (DWORD id : std::initializer_list<DWORD>{5, PIN_PLUGIN_EXCLUSIVE, 8})
      WriteStreamWord(PlugIn(id)->bStreaming, 1);
    PlugInRecorder::Get().Reset();
  }

  std::vector<std::string> Frame() {
    PlugInRecorder::Get().Reset();
    PlugInBroadcast frame = {};
    frame.dwCode = PIN_PROCESS_FRAME;
    frame.pManager = ctx_;
    frame.FrameMsg = {sizeof(PinFrameRecord), 0x900000, abFrame_, 0};
    EXPECT_EQ(RunPlugInBroadcast(ctx_, &frame), 0u);
    for (const RecordedCall& c : PlugInRecorder::Get().Calls()) {
      EXPECT_EQ(c.Word(4), 0x900000u);
      EXPECT_EQ(c.Word(8), static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(abFrame_)));
    }
    return PlugInRecorder::Get().Sequence();
  }

  BYTE abFrame_[16] = {};
};

TEST_F(FrameDispatchTest, FramesGoToInitialisedStreamUsersOrTo769AloneWhileItClaimsThem) {
  const std::vector<std::string> all = {"PlugRecA:528", "PlugRecB:528"};
  EXPECT_EQ(Frame(), all);

  std::vector<BYTE> claim = ValueRecord({{PIN_PLUGIN_EXCLUSIVE, 1}});
  ASSERT_EQ(Request(PIN_MGR_SET_PLUGIN_VALUE, claim.data()), 0u);
  EXPECT_EQ(ctx_->pDevice->bExclusivePlugIn, 1u);
  EXPECT_EQ(ctx_->pDevice->bFormatDirty, 1u);
  EXPECT_EQ(Frame(), (std::vector<std::string>{"PlugRecB:528"}));

  // Reading the value 0 back gives the frames to everybody again.
  PlugInScript zero;
  zero.dwValue = 0;
  PlugInRecorder::Get().Script("PlugRecB", zero);
  std::vector<BYTE> read = ValueRecord({{PIN_PLUGIN_EXCLUSIVE, 0}});
  ASSERT_EQ(Request(PIN_MGR_GET_PLUGIN_VALUE, read.data()), 0u);
  EXPECT_EQ(ctx_->pDevice->bExclusivePlugIn, 0u);
  EXPECT_EQ(Frame(), all);
}

TEST_F(FrameDispatchTest, TheFrameHookBracketsEachFrameCall) {
  struct Seen {
    std::vector<std::pair<DWORD, DWORD>> calls;  // plug-in id, phase
  } seen;
  SetPlugInFrameHook(
      [](const PlugInContext* p, DWORD dwPhase, void* pUser) {
        static_cast<Seen*>(pUser)->calls.push_back({p->dwPlugInId, dwPhase});
      },
      &seen);
  Frame();
  SetPlugInFrameHook(nullptr, nullptr);
  Frame();
  EXPECT_EQ(seen.calls,
            (std::vector<std::pair<DWORD, DWORD>>{{5, PLUGIN_FRAME_BEFORE},
                                                  {5, PLUGIN_FRAME_AFTER},
                                                  {PIN_PLUGIN_EXCLUSIVE, PLUGIN_FRAME_BEFORE},
                                                  {PIN_PLUGIN_EXCLUSIVE, PLUGIN_FRAME_AFTER}}));
}

TEST_F(FrameDispatchTest, ARefusedEndOfStreamDropsThePlugInFromTheStreamUsers) {
  ctx_->nStreamUsers = 2;
  PlugInRecorder::Get().Answer("PlugRecA", PIN_STREAM_END, 1);
  PlugInBroadcast end = {};
  end.dwCode = PIN_STREAM_END;
  end.pManager = ctx_;
  EXPECT_EQ(RunPlugInBroadcast(ctx_, &end), static_cast<DWORD>(PIN_ERR_PLUGIN_CALL));
  EXPECT_EQ(PlugInRecorder::Get().Sequence(),
            (std::vector<std::string>{"PlugRecA:529", "PlugRecB:529"}));
  // A has no stream-off event (never activated): it is dropped here.
  EXPECT_EQ(PlugIn(5)->bStreaming, 0u);
  EXPECT_EQ(PlugIn(PIN_PLUGIN_EXCLUSIVE)->bStreaming, 1u);
  EXPECT_EQ(ctx_->nStreamUsers, 1u);
}

}  // namespace
