// Devices under real concurrency: requests, opens and closes on several
// threads while the device is unregistered and registered again over and over.
// Every request either succeeds with the driver's answer or fails as a removed
// or missing device does, and every device made is destroyed in the end (the
// sanitizers see a device touched after its destruction).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "devices_test_support.h"

namespace {

using namespace mvfx::devtest;

TEST(DeviceStress, RemovalWhileRequestsRun) {
  ASSERT_NE(TestDriver::Get().ops(), nullptr);
  const std::u16string path = u"\\\\?\\kt#stress";
  DWORD dwLive = MvfxRtLiveDevices();
  ASSERT_TRUE(MvfxRtRegisterDevice(path.c_str(), u"x", TestDriver::Get().ops(), u""));
  std::atomic<bool> stop{false};
  std::atomic<int> wrong{0}, served{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      HANDLE hKept = OpenDevice(path);  // may be INVALID_HANDLE_VALUE
      for (int i = 0; !stop.load() || i < 50; ++i) {
        HANDLE h = (i % 3 == 0 && hKept != INVALID_HANDLE_VALUE) ? hKept : OpenDevice(path);
        if (h == INVALID_HANDLE_VALUE) {
          if (GetLastError() != ERROR_FILE_NOT_FOUND) ++wrong;
          continue;
        }
        DWORD dw = static_cast<DWORD>(t * 1000 + i);
        if (Property(h, &dw)) {
          if (dw != static_cast<DWORD>(t * 1000 + i + 1)) ++wrong;
          ++served;
        } else if (GetLastError() != ERROR_DEVICE_REMOVED) {
          ++wrong;
        }
        if (h != hKept) CloseHandle(h);
      }
      if (hKept != INVALID_HANDLE_VALUE) CloseHandle(hKept);
    });
  }
  for (int round = 0; round < 200; ++round) {
    ASSERT_TRUE(MvfxRtUnregisterDevice(path.c_str()));
    ASSERT_TRUE(MvfxRtRegisterDevice(path.c_str(), u"x", TestDriver::Get().ops(), u""));
  }
  stop = true;
  for (std::thread& th : threads) th.join();
  ASSERT_TRUE(MvfxRtUnregisterDevice(path.c_str()));
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_GT(served.load(), 0);
  EXPECT_EQ(MvfxRtLiveDevices(), dwLive) << "every device destroyed once idle";
  TestDriver::Get().TakeLog();
}

}  // namespace
