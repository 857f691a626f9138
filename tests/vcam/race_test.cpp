// The camera's clock thread setting events while other threads register and
// unregister events, pull and hand back frames, and change the camera's state
// and format. Run under AddressSanitizer and helgrind: no race, no leak, no
// event set after its registration ended. Counted, not timed.
#define MVFX_DEFINE_GUIDS
#include <atomic>
#include <thread>

#include "vcam_fixture.h"

namespace mvfx::vcamtest {
namespace {

TEST(VcamRace, ClockEventsRegistrationsFramesAndStateAtOnce) {
  TempFolder dir;
  Device dev(u"\\\\?\\vcam-race", U16("size=16x8;fps=240;record=" + (dir / "race.y4m")));
  ASSERT_EQ(dev.created(), static_cast<DWORD>(ERROR_SUCCESS));
  std::atomic<bool> bDone{false};

  const DWORD nHandles = MvfxRtLiveHandles();
  // A subscriber that stays: the clock keeps setting its event.
  HANDLE hStream = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  ASSERT_EQ(dev.Register(hStream, CAMSVC_EVENT_STREAM), 0u);

  std::thread subscribers([&] {
    for (int i = 0; i < 100; ++i) {
      HANDLE h = CreateEventW(nullptr, FALSE, FALSE, nullptr);
      DWORD id = CAMSVC_EVENT_FORMAT_CHANGED + static_cast<DWORD>(i % 5);
      EXPECT_EQ(dev.Register(h, id), 0u);
      // Every third one is registered twice (the second replaces the first)
      // and still ends with one unregistration.
      if (i % 3 == 0) {
        EXPECT_EQ(dev.Register(h, id), 0u);
      }
      EXPECT_EQ(dev.Unregister(h, id), 0u);
      CloseHandle(h);
    }
  });
  std::thread frames([&] {
    std::vector<BYTE> buf(CAMSVC_FRAME_BUFFER_SIZE / 64);
    for (int i = 0; i < 120; ++i) {
      WaitForSingleObject(hStream, 10);
      DWORD dw = dev.Pull(buf.data(), static_cast<DWORD>(buf.size()));
      EXPECT_TRUE(dw == 0 || dw == MVVCAM_STATUS_INACTIVE) << dw;
      dev.Return(buf.data(), static_cast<DWORD>(buf.size()));
    }
  });
  std::thread state([&] {
    for (int i = 0; !bDone && i < 100000; ++i) {
      Api().pfnSetActive(dev.path(), i % 4 != 3);
      Api().pfnSetFormat(dev.path(), i % 2 ? PIN_MEDIA_TYPE_I420 : PIN_MEDIA_TYPE_YUY2, 16, 8,
                         i % 7 ? 240 : 0);
      Api().pfnSignalChanged(dev.path());
      DWORD n = 0;
      Api().pfnGetLogCount(dev.path(), &n);
      if (i % 10 == 0) Api().pfnClearLog(dev.path());
      std::this_thread::yield();
    }
  });
  subscribers.join();
  frames.join();
  bDone = true;
  state.join();
  EXPECT_EQ(Api().pfnSetActive(dev.path(), TRUE), static_cast<DWORD>(ERROR_SUCCESS));

  MvVcamCounters c = dev.Counters();
  EXPECT_EQ(c.dwRegistrations, 1u) << "every registration but the subscriber's ended";
  EXPECT_EQ(c.dwFramesReturned, c.dwFramesPulled) << "every pulled frame came back";
  EXPECT_EQ(dev.Unregister(hStream, CAMSVC_EVENT_STREAM), 0u);
  CloseHandle(hStream);
  EXPECT_EQ(MvfxRtLiveHandles(), nHandles) << "the camera let go of every event it held";
}

}  // namespace
}  // namespace mvfx::vcamtest
