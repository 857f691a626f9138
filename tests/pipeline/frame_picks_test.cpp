// The frame thread's choices: the delivery size follows the plug-ins that
// are enabled now (whatever the request counters say), and a pulled frame is
// never promised more room than the frame buffers have.
#include <gtest/gtest.h>

#include <vector>

#include "frames/frame_convert.h"
#include "frames/frame_thread.h"
#include "model/catalogue.h"
#include "model/tags.h"

namespace {

struct PlugIn {
  DWORD dwSizeIndex;
  DWORD dwState;  // 1 enabled
};

class PlugInList {
 public:
  explicit PlugInList(const std::vector<PlugIn>& plugIns) {
    for (const PlugIn& p : plugIns) {
      auto* pRecord =
          static_cast<PlugInContext*>(TaggedListAdd(&list_, LIST_AT_END, sizeof(PlugInContext)));
      pRecord->dwTag = TAG_PLUGIN;
      pRecord->dwSizeIndex = p.dwSizeIndex;
      pRecord->dwState = p.dwState;
    }
  }
  ~PlugInList() { TaggedListRemove(&list_, nullptr); }
  const TaggedList* Get() const { return &list_; }

 private:
  TaggedList list_{};
};

struct SizeCase {
  const char* pszWhat;
  DWORD dwCameraWidth, dwCameraHeight;
  std::vector<PlugIn> plugIns;
  DWORD dwExpected;
};

TEST(FramePicks, DeliverySizeIsTheLargestThatAnEnabledPlugInAsksFor) {
  const SizeCase kCases[] = {
      {"no plug-in", 640, 480, {}, 0},
      {"none enabled", 640, 480, {{1, 0}, {3, 2}}, 0},
      {"one enabled, 160 x 120", 640, 480, {{1, 1}}, 1},
      {"the largest of 160 x 120 and 320 x 240", 640, 480, {{1, 1}, {3, 1}, {2, 1}}, 3},
      {"a disabled plug-in's size does not count", 640, 480, {{1, 1}, {3, 0}}, 1},
      {"one asks for the camera's size", 640, 480, {{1, 1}, {0, 1}, {3, 1}}, 0},
      {"the camera is smaller than the request", 160, 120, {{0, 1}, {3, 1}}, 3},
      {"the camera's size wins a tie", 320, 240, {{3, 1}, {0, 1}}, 0},
      {"an index that names no size is the camera's", 640, 480, {{1, 1}, {12, 1}}, 0},
  };
  for (const SizeCase& c : kCases) {
    PlugInList list(c.plugIns);
    EXPECT_EQ(PickDeliverySizeIndex(list.Get(), c.dwCameraWidth, c.dwCameraHeight), c.dwExpected)
        << c.pszWhat;
  }
}

TEST(FramePicks, AWronglyTaggedRecordIsNotCounted) {
  PlugInList list({{1, 1}, {3, 1}});
  auto* pSecond = reinterpret_cast<PlugInContext*>(list.Get()->pLast + 1);
  pSecond->dwTag = 0;
  EXPECT_EQ(PickDeliverySizeIndex(list.Get(), 640, 480), 1u);
}

struct BytesCase {
  DWORD dwMediaType, dwWidth, dwHeight;
  DWORD dwExpected;
};

TEST(FramePicks, FrameRequestBytesNeverExceedTheBuffers) {
  const BytesCase kCases[] = {
      {PIN_MEDIA_TYPE_YUY2, 640, 480, 614400},
      {PIN_MEDIA_TYPE_RGB24, 640, 480, 921600},
      {PIN_MEDIA_TYPE_I420, 640, 480, FRAME_MAX_BGR24_BYTES},
      {PIN_MEDIA_TYPE_RGB24, 2048, 1536, FRAME_MAX_BGR24_BYTES},
      {PIN_MEDIA_TYPE_RGB24, 2050, 1536, 0},   // its own format does not fit
      {PIN_MEDIA_TYPE_YUY2, 2560, 1440, 0},    // fits as YUY2, not as BGR24
      {PIN_MEDIA_TYPE_I420, 2592, 1944, 0},    // likewise
      {PIN_MEDIA_TYPE_YUY2, 65536, 65536, 0},  // a byte count that wraps 32 bits
      {PIN_MEDIA_TYPE_YUY2, 0, 480, 0},        // no pixels
      {PIN_MEDIA_TYPE_MJPG, 4096, 4096, FRAME_MAX_BGR24_BYTES},
      {PIN_MEDIA_TYPE_YV12, 640, 480, FRAME_MAX_BGR24_BYTES},
  };
  for (const BytesCase& c : kCases) {
    VideoFormat format{c.dwWidth, c.dwHeight, 0, c.dwMediaType, 333333};
    EXPECT_EQ(FrameRequestBytes(format), c.dwExpected)
        << "type " << c.dwMediaType << " " << c.dwWidth << " x " << c.dwHeight;
  }
}

}  // namespace
