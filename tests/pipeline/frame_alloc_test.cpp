// The frame path allocates nothing per frame: once a camera streams into an
// enabled plug-in, 1,000 frames pass with no allocation from the runtime's
// heap (any module, any thread), for each frame format the path converts.
// (operator new is not counted: the virtual camera, which stands in for the
// driver, allocates per frame in its pattern source and its request log.)
#include "pipeline_fixture.h"

namespace mvfx::pipetest {
namespace {

struct AllocCase {
  const char* pszName;
  const char* pszCamera;
};

constexpr AllocCase kCases[] = {
    {"YUY2", "source=pattern;format=YUY2;size=640x480;fps=0;active=on"},
    {"I420", "source=pattern;format=I420;size=640x480;fps=0;active=on"},
    {"RGB24", "source=pattern;format=RGB24;size=640x480;fps=0;active=on"},
};

class FrameAllocTest : public PipelineTest, public ::testing::WithParamInterface<AllocCase> {
 protected:
  // Frames that came back to the camera; reading them allocates nothing.
  DWORD Returned() { return Counters(kCameraPath).dwFramesReturned; }

  bool WaitForReturned(DWORD n) {
    const DWORD dwStart = GetTickCount();
    while (Returned() < n) {
      if (GetTickCount() - dwStart > 60000) return false;
      Sleep(1);
    }
    return true;
  }
};

TEST_P(FrameAllocTest, AThousandFramesAllocateNothing) {
  Catalogue({{100}});
  Camera(kCameraPath, GetParam().pszCamera);
  Open();
  ASSERT_EQ(InitPlugIns(), 0u);
  ASSERT_EQ(Attach(kCameraPath), 0u);
  ASSERT_EQ(SetState({100}, 1), 0u);
  ASSERT_EQ(Stream(true), 0u);
  // The first frames announce the format and settle the buffers.
  ASSERT_TRUE(WaitForReturned(20));

  const DWORD nHeapBefore = MvfxRtHeapAllocations();
  const DWORD nStart = Returned();
  ASSERT_TRUE(WaitForReturned(nStart + 1000));
  const DWORD nHeap = MvfxRtHeapAllocations() - nHeapBefore;
  const DWORD nFrames = Returned() - nStart;

  EXPECT_EQ(nHeap, 0u) << nFrames << " frames";
  ASSERT_EQ(Close(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Formats, FrameAllocTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<AllocCase>& info) {
                           return std::string(info.param.pszName);
                         });

}  // namespace
}  // namespace mvfx::pipetest
