// Conformance of the runtime's device calls with Windows, for devices that
// code in the process registers: CreateFileW, DeviceIoControl and CloseHandle
// on their paths, the driver calls they cause, and the device's end at
// unregistration and at process end. Every failing call is checked for its
// exact last-error value (set to 0xdeadbeef first).
#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "devices_test_support.h"

// Registers devices from within the process and checks them from two sides: what the Windows-style
// calls return, and which create, last and destroy lines the test driver logs. One driver object
// serves the whole program and reading its log empties it, so a log check covers just the calls
// since the previous read; moving or dropping a read changes what the next one must expect. A
// common fixture takes the number of live devices before a test, unregisters the leftover paths
// after it and expects the same number again. Later parts hold a request inside the driver, or end
// a child process, to check when destruction happens.
extern "C" const MvfxDriverOps* CDriverOps(void);

namespace {

using namespace mvfx::devtest;

class DeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here makes gtest skip the test body, which would otherwise register a null
    // table.
    ASSERT_NE(Driver().ops(), nullptr);
    // Drops lines that an earlier test left behind, since the log outlives each fixture.
    Driver().TakeLog();
    dwLiveDevices_ = MvfxRtLiveDevices();
  }
  // Runs after the body's locals are gone, also when a fatal assertion ended the body early.
  // Handles held in DeviceHandle are closed by then, so unregistering finds the devices idle and
  // can destroy them at once; a handle still open here would keep its device alive and fail the
  // count.
  void TearDown() override {
    for (const std::u16string& p : registered_) MvfxRtUnregisterDevice(p.c_str());
    EXPECT_EQ(MvfxRtLiveDevices(), dwLiveDevices_) << "every device is destroyed";
  }
  static TestDriver& Driver() { return TestDriver::Get(); }
  // The assertion returns from this helper only, not from the calling test. The path is noted
  // after success, so TearDown does not unregister a path whose registration was refused.
  void Register(const std::u16string& path, const std::u16string& params = u"",
                const std::u16string& name = u"Test camera") {
    ASSERT_TRUE(MvfxRtRegisterDevice(path.c_str(), name.c_str(), Driver().ops(), params.c_str()));
    registered_.push_back(path);
  }

  std::vector<std::u16string> registered_;
  DWORD dwLiveDevices_ = 0;
};

using Log = std::vector<std::string>;

// Follows one device through its life. Registration alone logs nothing; the first open creates the
// device, the last close logs "last" but keeps it, and unregistration destroys it.
TEST_F(DeviceTest, OpenRequestCloseReachTheDriverOncePerPath) {
  Register(u"\\\\?\\kt#one#{guid}", u"p=1");
  SetLastError(kUntouched);
  DeviceHandle h(OpenDevice(u"\\\\?\\KT#ONE#{GUID}"));  // letter case ignored
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // A successful open sets the last error to 0, unlike a successful request, which leaves it as it
  // was.
  EXPECT_EQ(GetLastError(), 0u);
  EXPECT_EQ(Driver().TakeLog(), Log{"create \\\\?\\kt#one#{guid}|p=1"})
      << "the driver sees the path as registered";

  DWORD dw = 41, cb = 0;
  SetLastError(kUntouched);
  ASSERT_TRUE(Property(h, &dw, &cb));
  EXPECT_EQ(dw, 42u) << "one buffer in and out";
  EXPECT_EQ(cb, 4u);
  EXPECT_EQ(GetLastError(), kUntouched) << "a request that succeeds leaves the last error";

  DeviceHandle h2(OpenDevice(u"\\\\?\\kt#one#{guid}"));
  ASSERT_NE(h2, INVALID_HANDLE_VALUE);
  EXPECT_NE(h2.h, h.h);
  // The buffer still holds 42 from the first request, so the driver's increment gives 43.
  ASSERT_TRUE(Property(h2, &dw));
  EXPECT_EQ(dw, 43u);
  // Two handles, yet one device more than at the start.
  EXPECT_EQ(MvfxRtLiveDevices(), dwLiveDevices_ + 1);

  EXPECT_TRUE(h.Close());
  EXPECT_EQ(Driver().TakeLog(), Log{}) << "another handle is open";
  EXPECT_TRUE(h2.Close());
  EXPECT_EQ(Driver().TakeLog(), Log{"last \\\\?\\kt#one#{guid}"});

  DeviceHandle h3(OpenDevice(u"\\\\?\\kt#one#{guid}"));
  ASSERT_NE(h3, INVALID_HANDLE_VALUE);
  HANDLE hDup = nullptr;
  ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), h3, GetCurrentProcess(), &hDup, 0, FALSE,
                              DUPLICATE_SAME_ACCESS));
  EXPECT_TRUE(h3.Close());
  // The empty log shows two things: closing the original is not the last close while the duplicate
  // lives, and opening h3 made no second device, as no "create" line appeared.
  EXPECT_EQ(Driver().TakeLog(), Log{}) << "a duplicate is still open";
  EXPECT_TRUE(Property(hDup, &dw));
  EXPECT_TRUE(CloseHandle(hDup));
  EXPECT_EQ(Driver().TakeLog(), Log{"last \\\\?\\kt#one#{guid}"}) << "the device stays";

  ASSERT_TRUE(MvfxRtUnregisterDevice(u"\\\\?\\KT#one#{guid}"));
  // The test has unregistered the path itself, so TearDown has nothing left to do for it.
  registered_.clear();
  EXPECT_EQ(Driver().TakeLog(), Log{"destroy \\\\?\\kt#one#{guid}"});
  EXPECT_EQ(MvfxRtLiveDevices(), dwLiveDevices_);
}

TEST_F(DeviceTest, OpenErrors) {
  // The parameter makes the driver refuse creation with error 31, which is ERROR_GEN_FAILURE, the
  // code that the last case expects from the open.
  Register(u"\\\\?\\kt#fails", u"fail=31");
  struct Case {
    const char* what;
    const WCHAR* path;
    DWORD dwDisposition;
    DWORD dwError;
  } cases[] = {
      {"unknown path", u"\\\\?\\kt#nobody", OPEN_EXISTING, ERROR_FILE_NOT_FOUND},
      {"a file", u"/etc/hostname", OPEN_EXISTING, ERROR_FILE_NOT_FOUND},
      {"empty path", u"", OPEN_EXISTING, ERROR_PATH_NOT_FOUND},
      {"null path", nullptr, OPEN_EXISTING, ERROR_INVALID_PARAMETER},
      {"create", u"\\\\?\\kt#fails", CREATE_ALWAYS, ERROR_INVALID_PARAMETER},
      {"driver refuses", u"\\\\?\\kt#fails", OPEN_EXISTING, ERROR_GEN_FAILURE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetLastError(kUntouched);
    EXPECT_EQ(CreateFileW(c.path, GENERIC_READ, 0, nullptr, c.dwDisposition, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), c.dwError);
  }
  // Two cases name this path but only one "create" is logged: CREATE_ALWAYS is rejected before the
  // driver is called.
  EXPECT_EQ(Driver().TakeLog(), Log{"create \\\\?\\kt#fails|fail=31"});
  EXPECT_EQ(OpenDevice(u"\\\\?\\kt#fails"), INVALID_HANDLE_VALUE);
  EXPECT_EQ(Driver().TakeLog(), Log{"create \\\\?\\kt#fails|fail=31"})
      << "a failed creation is tried again at the next open";
  EXPECT_EQ(MvfxRtLiveDevices(), dwLiveDevices_);
}

TEST_F(DeviceTest, RequestErrors) {
  Register(u"\\\\?\\kt#errors");
  DeviceHandle h(OpenDevice(u"\\\\?\\kt#errors"));
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // Created before the handle below is closed, so the event cannot be given the value that hClosed
  // keeps. Nothing else in this test opens a handle after that close either, so hClosed stays
  // stale to the end.
  HANDLE hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  DeviceHandle closed(OpenDevice(u"\\\\?\\kt#errors"));
  HANDLE hClosed = closed.h;
  closed.Close();

  // Also the error that KT_IOCTL_FAIL is to return: the driver takes the code from its input, so
  // the "driver's code" case expects 1234. A case that wrote to this buffer would upset that one
  // and the check after the loop.
  DWORD dw = 1234;
  BYTE small[2] = {};
  struct Case {
    const char* what;
    HANDLE h;
    DWORD dwCode;
    void* pIn;
    DWORD cbIn;
    void* pOut;
    DWORD cbOut;
    DWORD dwError;
  } cases[] = {
      {"closed handle", hClosed, IOCTL_KS_PROPERTY, &dw, 4, &dw, 4, ERROR_INVALID_HANDLE},
      {"event handle", hEvent, IOCTL_KS_PROPERTY, &dw, 4, &dw, 4, ERROR_INVALID_HANDLE},
      {"null handle", nullptr, IOCTL_KS_PROPERTY, &dw, 4, &dw, 4, ERROR_INVALID_HANDLE},
      {"all ones", INVALID_HANDLE_VALUE, IOCTL_KS_PROPERTY, &dw, 4, &dw, 4, ERROR_INVALID_HANDLE},
      {"driver's code", h, KT_IOCTL_FAIL, &dw, 4, nullptr, 0, 1234},
      {"unknown code", h, 0x00220000, nullptr, 0, nullptr, 0, ERROR_INVALID_FUNCTION},
      {"short buffer", h, IOCTL_KS_PROPERTY, small, 2, small, 2, ERROR_INSUFFICIENT_BUFFER},
      {"null input with a size", h, IOCTL_KS_PROPERTY, nullptr, 4, &dw, 4, ERROR_NOACCESS},
      {"null output with a size", h, IOCTL_KS_PROPERTY, &dw, 4, nullptr, 4, ERROR_NOACCESS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DWORD cb = kUntouched;
    SetLastError(kUntouched);
    EXPECT_FALSE(DeviceIoControl(c.h, c.dwCode, c.pIn, c.cbIn, c.pOut, c.cbOut, &cb, nullptr));
    EXPECT_EQ(GetLastError(), c.dwError);
    // A failed request still stores a byte count: 0 replaces the preset value.
    EXPECT_EQ(cb, 0u);
  }
  EXPECT_EQ(dw, 1234u) << "no failed request wrote the buffer";

  // A size query: the driver's ERROR_MORE_DATA comes with the size it needs.
  DWORD cb = kUntouched;
  SetLastError(kUntouched);
  EXPECT_FALSE(DeviceIoControl(h, IOCTL_KS_PROPERTY, &dw, 4, nullptr, 0, &cb, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
  // Here the count is the driver's and not 0. The null output buffer is accepted because its size
  // is 0; with a size of 4 it gave ERROR_NOACCESS above.
  EXPECT_EQ(cb, 4u);
  SetLastError(kUntouched);
  EXPECT_FALSE(CloseHandle(hClosed));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_FAILED) << "a device handle is not waitable";
  CloseHandle(hEvent);
}

TEST_F(DeviceTest, DriverWrittenInC) {
  ASSERT_TRUE(MvfxRtRegisterDevice(u"\\\\?\\kt#c", u"C camera", CDriverOps(), u""));
  registered_.push_back(u"\\\\?\\kt#c");
  DeviceHandle h(OpenDevice(u"\\\\?\\kt#c"));
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  BYTE b = 21;
  DWORD cb = 0;
  // This driver works on a single byte and doubles it, so 21 comes back as 42 with a count of 1.
  ASSERT_TRUE(DeviceIoControl(h, IOCTL_KS_PROPERTY, &b, 1, &b, 1, &cb, nullptr));
  EXPECT_EQ(b, 42);
  EXPECT_EQ(cb, 1u);
}

TEST_F(DeviceTest, OverlappedRequestsCompleteAtOnce) {
  Register(u"\\\\?\\kt#overlapped");
  DeviceHandle h(OpenDevice(u"\\\\?\\kt#overlapped"));
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  OVERLAPPED ov = {};
  ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  DWORD dw = 7;
  // No byte count pointer is passed, which is allowed because an OVERLAPPED is; the count of 4
  // arrives in InternalHigh. The call returns TRUE instead of failing with ERROR_IO_PENDING, and
  // the event is already set, so a wait of 0 ms succeeds.
  ASSERT_TRUE(DeviceIoControl(h, IOCTL_KS_PROPERTY, &dw, 4, &dw, 4, nullptr, &ov));
  EXPECT_EQ(dw, 8u);
  EXPECT_EQ(ov.Internal, 0u);
  EXPECT_EQ(ov.InternalHigh, 4u);
  EXPECT_EQ(WaitForSingleObject(ov.hEvent, 0), WAIT_OBJECT_0);
  CloseHandle(ov.hEvent);
}

TEST_F(DeviceTest, RegistrationErrors) {
  Register(u"\\\\?\\kt#twice");
  MvfxDriverOps shortTable = *Driver().ops();
  // The size ends the table just before pfnDestroyDevice. The pointer itself is still set in the
  // copy, so the refusal must come from dwSize.
  shortTable.dwSize = offsetof(MvfxDriverOps, pfnDestroyDevice);
  MvfxDriverOps noDestroy = *Driver().ops();
  // The opposite case: full size, but the required pointer is null. Both of these tables may be
  // locals because their registration is refused.
  noDestroy.pfnDestroyDevice = nullptr;
  // Outlives the registration, as a driver's table does.
  static MvfxDriverOps noTopology = *Driver().ops();
  // Cuts the table at the first topology entry, which leaves the required entries inside the
  // stated size.
  noTopology.dwSize = offsetof(MvfxDriverOps, pfnGetNodeCount);
  struct Case {
    const char* what;
    const WCHAR* path;
    const MvfxDriverOps* pOps;
    DWORD dwError;
  } cases[] = {
      {"same path, other case", u"\\\\?\\KT#TWICE", Driver().ops(), ERROR_ALREADY_EXISTS},
      {"null path", nullptr, Driver().ops(), ERROR_INVALID_PARAMETER},
      {"empty path", u"", Driver().ops(), ERROR_INVALID_PARAMETER},
      {"null table", u"\\\\?\\kt#other", nullptr, ERROR_INVALID_PARAMETER},
      {"short table", u"\\\\?\\kt#other", &shortTable, ERROR_INVALID_PARAMETER},
      {"required entry missing", u"\\\\?\\kt#other", &noDestroy, ERROR_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetLastError(kUntouched);
    EXPECT_FALSE(MvfxRtRegisterDevice(c.path, u"x", c.pOps, u""));
    EXPECT_EQ(GetLastError(), c.dwError);
  }
  SetLastError(kUntouched);
  EXPECT_FALSE(MvfxRtUnregisterDevice(u"\\\\?\\kt#never"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

  // A table without the optional topology entries serves requests all the same.
  ASSERT_TRUE(MvfxRtRegisterDevice(u"\\\\?\\kt#old", nullptr, &noTopology, nullptr));
  // TearDown unregisters this path after the body has returned, when a table on the stack would be
  // gone.
  registered_.push_back(u"\\\\?\\kt#old");
  DeviceHandle h(OpenDevice(u"\\\\?\\kt#old"));
  DWORD dw = 1;
  EXPECT_TRUE(Property(h, &dw));
  EXPECT_EQ(Driver().TakeLog(), Log{"create \\\\?\\kt#old|"}) << "null parameters read as empty";
}

TEST_F(DeviceTest, ConcurrentRequestsFromManyThreads) {
  Register(u"\\\\?\\kt#busy");
  DeviceHandle shared(OpenDevice(u"\\\\?\\kt#busy"));
  ASSERT_NE(shared, INVALID_HANDLE_VALUE);
  constexpr int kThreads = 8, kCalls = 300;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Half the threads open handles of their own, and close them again.
      HANDLE hOwn = t % 2 ? OpenDevice(u"\\\\?\\KT#BUSY") : INVALID_HANDLE_VALUE;
      for (int i = 0; i < kCalls; ++i) {
        // Gives each call a number of its own, as i stays below 100000: thread 3, call 5 sends
        // 300005 and must get 300006. An answer mixed up with another thread's would be counted as
        // wrong.
        DWORD dw = static_cast<DWORD>(t * 100000 + i);
        // Threads with a handle of their own alternate, using it for odd i and the shared one for
        // even i, so both kinds of handle are busy together.
        HANDLE h = hOwn != INVALID_HANDLE_VALUE && i % 2 ? hOwn : shared.h;
        if (!Property(h, &dw) || dw != static_cast<DWORD>(t * 100000 + i + 1)) ++wrong;
      }
      if (hOwn != INVALID_HANDLE_VALUE) CloseHandle(hOwn);
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
  Log log = Driver().TakeLog();
  // The log was not read since the shared handle was opened, so the one "create" is from that open
  // and the threads' opens added none.
  EXPECT_EQ(std::count(log.begin(), log.end(), "create \\\\?\\kt#busy|"), 1)
      << "one device for every handle";
  EXPECT_EQ(std::count(log.begin(), log.end(), "last \\\\?\\kt#busy"), 0)
      << "the shared handle stayed open";
}

// Runs a request that the driver holds until the test releases it.
class HeldRequest {
 public:
  explicit HeldRequest(HANDLE hDevice)
      : hHeld_(CreateEventW(nullptr, TRUE, FALSE, u"kt-held")),
        hRelease_(CreateEventW(nullptr, TRUE, FALSE, u"kt-release")) {
    // A named event that already exists is opened in its present state, and a manual-reset event
    // stays set after use. Both are cleared before the thread starts, or an earlier use could end
    // the wait below, or the hold, too soon.
    ResetEvent(hHeld_);
    ResetEvent(hRelease_);
    // Started in the body, when all members are initialized. bResult_ is declared after thread_,
    // so a thread started from the initializer list could have its result overwritten with FALSE.
    thread_ = std::thread([this, hDevice] {
      DWORD cb;
      bResult_ = DeviceIoControl(hDevice, KT_IOCTL_HOLD, nullptr, 0, nullptr, 0, &cb, nullptr);
    });
    // The constructor returns once the driver has signalled that the request is inside it, so the
    // caller can rely on a running call. The request passes no buffers; the event names are what
    // links the two sides.
    EXPECT_EQ(WaitForSingleObject(hHeld_, 30000), WAIT_OBJECT_0);
  }
  // Lets the request return; its result.
  BOOL Release() {
    SetEvent(hRelease_);
    // The join makes bResult_ final before it is read. A second Release would join a finished
    // thread and throw, hence the joinable check in the destructor.
    thread_.join();
    return bResult_;
  }
  ~HeldRequest() {
    // Covers a test that leaves early on a fatal assertion: destroying a thread that is still
    // joinable would terminate the program.
    if (thread_.joinable()) Release();
    CloseHandle(hHeld_);
    CloseHandle(hRelease_);
  }

 private:
  HANDLE hHeld_, hRelease_;
  std::thread thread_;
  BOOL bResult_ = FALSE;
};

// Two things keep an unregistered device alive, a running request and an open handle. The test
// ends them one after the other and expects destruction after the second.
TEST_F(DeviceTest, UnregisteredDeviceIsRemovedAndDestroyedWhenIdle) {
  const std::u16string path = u"\\\\?\\kt#unplugged";
  Register(path, u"first");
  DeviceHandle h(OpenDevice(path));
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  Driver().TakeLog();
  {
    HeldRequest held(h);
    ASSERT_TRUE(MvfxRtUnregisterDevice(path.c_str()));
    registered_.clear();
    EXPECT_EQ(Driver().TakeLog(), Log{}) << "a request still runs";

    DWORD dw = 5;
    SetLastError(kUntouched);
    EXPECT_FALSE(Property(h, &dw));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DEVICE_REMOVED));
    EXPECT_EQ(dw, 5u);
    SetLastError(kUntouched);
    EXPECT_EQ(OpenDevice(path), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

    // Plugged in again: a new device, while the old one still serves its call.
    Register(path, u"second");
    DeviceHandle hNew(OpenDevice(path));
    ASSERT_NE(hNew, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(Property(hNew, &dw));
    // The removed device, still inside its held call, and its successor on the same path.
    EXPECT_EQ(MvfxRtLiveDevices(), dwLiveDevices_ + 2);
    EXPECT_EQ(Driver().TakeLog(), Log{"create \\\\?\\kt#unplugged|second"});
    hNew.Close();
    // Both devices log the same path, so the new one's "last" line is dropped here to keep it out
    // of the checks on the old one.
    Driver().TakeLog();

    EXPECT_TRUE(held.Release()) << "the running call ends normally";
  }
  EXPECT_EQ(Driver().TakeLog(), Log{}) << "a handle is still open";
  EXPECT_TRUE(h.Close());
  EXPECT_EQ(Driver().TakeLog(), (Log{"last \\\\?\\kt#unplugged", "destroy \\\\?\\kt#unplugged"}));
}

TEST_F(DeviceTest, EnumerationListsRegistrationsInOrder) {
  std::vector<std::u16string> before = EnumPaths();
  // Zeta goes before Alpha so that a list sorted by name or path would fail. Positions are counted
  // from the devices listed beforehand.
  Register(u"\\\\?\\kt#zeta", u"", u"Zeta");
  Register(u"\\\\?\\kt#alpha", u"", u"Alpha");
  std::vector<std::u16string> names;
  std::vector<std::u16string> paths = EnumPaths(&names);
  ASSERT_EQ(paths.size(), before.size() + 2);
  EXPECT_EQ(paths[before.size()], u"\\\\?\\kt#zeta");
  EXPECT_EQ(paths[before.size() + 1], u"\\\\?\\kt#alpha");
  EXPECT_EQ(names[before.size()], u"Zeta");

  // Four characters hold "Zeta" but not its terminator, so the name case fails. The path has 11
  // characters and needs 12: a size of 11 is refused, and 12 succeeds after the loop.
  WCHAR szPath[64], szName[4];
  DWORD i = static_cast<DWORD>(before.size());
  struct Case {
    const char* what;
    WCHAR* pPath;
    DWORD cchPath;
    WCHAR* pName;
    DWORD cchName;
    DWORD dwIndex;
    DWORD dwError;
  } cases[] = {
      {"name too long", szPath, 64, szName, 4, i, ERROR_INSUFFICIENT_BUFFER},
      {"path just too long", szPath, 11, nullptr, 0, i, ERROR_INSUFFICIENT_BUFFER},
      {"null path with a size", nullptr, 64, nullptr, 0, i, ERROR_INSUFFICIENT_BUFFER},
      {"past the end", szPath, 64, nullptr, 0, i + 2, ERROR_NO_MORE_ITEMS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetLastError(kUntouched);
    EXPECT_FALSE(MvfxRtEnumDevices(c.dwIndex, c.pPath, c.cchPath, c.pName, c.cchName));
    EXPECT_EQ(GetLastError(), c.dwError);
  }
  ASSERT_TRUE(MvfxRtEnumDevices(i, szPath, 12, nullptr, 0)) << "the path and its terminator fit";
  EXPECT_EQ(std::u16string(szPath), u"\\\\?\\kt#zeta");
}

// The device is registered in the child process that EXPECT_EXIT runs, so it is neither in
// registered_ nor in this process's count. The child's log is out of reach here, which is why the
// driver is given a file to record in.
TEST_F(DeviceTest, ProcessEndDestroysOpenDevices) {
  std::filesystem::path record =
      std::filesystem::temp_directory_path() / ("mvfx-devtest-" + std::to_string(getpid()));
  std::filesystem::remove(record);
  std::u16string params = u"record=";
  for (char c : record.string()) params += static_cast<char16_t>(c);
  EXPECT_EXIT(
      {
        MvfxRtRegisterDevice(u"\\\\?\\kt#atexit", u"x", Driver().ops(), params.c_str());
        HANDLE h = OpenDevice(u"\\\\?\\kt#atexit");
        DWORD dw = 0;
        exit(h != INVALID_HANDLE_VALUE && Property(h, &dw) ? 0 : 1);  // the handle stays open
      },
      ::testing::ExitedWithCode(0), "");
  std::ifstream in(record);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Compares the whole file, so a missing, repeated or additional line fails.
  EXPECT_EQ(text, "destroy \\\\?\\kt#atexit\n");
  std::filesystem::remove(record);
}

}  // namespace
