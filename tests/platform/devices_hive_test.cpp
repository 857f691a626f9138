// Devices found through the machine hive: an entry below
// HKLM\SOFTWARE\Morvanta Tech\Devices names the driver module that the first
// CreateFileW loads; entries written or deleted while the process runs are
// seen at the next open or enumeration, also when another process writes
// them, while an open with no change in between reads no hive; a
// registration comes first. Every failing call is checked for its exact
// last-error value.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "devices_test_support.h"
#include "registry_test_support.h"

namespace {

using namespace mvfx::devtest;
using mvfx::regtest::RegistryFolder;
using Log = std::vector<std::string>;

const std::u16string kRoot = u"SOFTWARE\\Morvanta Tech\\Devices";

class HiveDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(Driver().ops(), nullptr);
    Driver().TakeLog();
    dwLiveDevices_ = MvfxRtLiveDevices();
  }
  void TearDown() override {
    for (const std::u16string& p : registered_) MvfxRtUnregisterDevice(p.c_str());
    // Deleting the entries and enumerating once ends the devices made from them.
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, kRoot.c_str());
    EnumPaths();
    EXPECT_EQ(MvfxRtLiveDevices(), dwLiveDevices_) << "every device is destroyed";
  }
  static TestDriver& Driver() { return TestDriver::Get(); }

  // Writes an entry under the key name that the path maps to, unless given.
  static void WriteEntry(const std::u16string& path, const std::u16string& driver,
                         const std::u16string& params, const std::u16string& name = u"Hive camera",
                         std::u16string keyName = u"") {
    if (keyName.empty()) {
      keyName = path;
      for (char16_t& c : keyName) c = c == u'\\' ? u'#' : c;
    }
    HKEY h = mvfx::regtest::Create(HKEY_LOCAL_MACHINE, kRoot + u"\\" + keyName);
    ASSERT_NE(h, nullptr);
    mvfx::regtest::SetString(h, u"DevicePath", path);
    mvfx::regtest::SetString(h, u"FriendlyName", name);
    if (!driver.empty()) mvfx::regtest::SetString(h, u"Driver", driver);
    mvfx::regtest::SetString(h, u"Parameters", params);
    RegCloseKey(h);
  }
  static void DeleteEntry(const std::u16string& keyName) {
    ASSERT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, (kRoot + u"\\" + keyName).c_str()), ERROR_SUCCESS);
  }

  RegistryFolder folder_;
  std::vector<std::u16string> registered_;
  DWORD dwLiveDevices_ = 0;
};

TEST_F(HiveDeviceTest, EntryLoadsItsDriverAtTheFirstOpen) {
  WriteEntry(u"\\\\?\\hive#cam#{x}", u"kt_driver.dll", u"a=1 b=2");
  DeviceHandle h(OpenDevice(u"\\\\?\\HIVE#Cam#{X}"));
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(Driver().TakeLog(), Log{"create \\\\?\\hive#cam#{x}|a=1 b=2"})
      << "the path as written in the entry, and its parameters";
  DWORD dw = 9;
  EXPECT_TRUE(Property(h, &dw));
  EXPECT_EQ(dw, 10u);
  DeviceHandle h2(OpenDevice(u"\\\\?\\hive#cam#{x}"));
  EXPECT_NE(h2, INVALID_HANDLE_VALUE);
  EXPECT_EQ(Driver().TakeLog(), Log{}) << "one device per path";
}

TEST_F(HiveDeviceTest, EntriesThatOpenNothing) {
  WriteEntry(u"\\\\?\\hive#nodriver", u"", u"");
  WriteEntry(u"\\\\?\\hive#missing", u"kt_nosuch.dll", u"");
  WriteEntry(u"\\\\?\\hive#noexport", u"kt_plain.dll", u"");
  WriteEntry(u"\\\\?\\hive#refuses", u"kt_driver.dll", u"fail=5");
  // The key of "\\?\hive\slash" is "##?#hive#slash"; its entry names the path
  // with the backslash, so the path with '#' is not this device.
  WriteEntry(u"\\\\?\\hive\\slash", u"kt_driver.dll", u"");
  WriteEntry(u"\\\\?\\hive#elsewhere", u"kt_driver.dll", u"", u"x", u"##?#hive#misnamed");
  struct Case {
    const WCHAR* path;
    DWORD dwError;
  } cases[] = {
      {u"\\\\?\\hive#nodriver", ERROR_FILE_NOT_FOUND},
      {u"\\\\?\\hive#missing", ERROR_MOD_NOT_FOUND},
      {u"\\\\?\\hive#noexport", ERROR_PROC_NOT_FOUND},
      {u"\\\\?\\hive#refuses", ERROR_ACCESS_DENIED},
      {u"\\\\?\\hive#slash", ERROR_FILE_NOT_FOUND},
      {u"\\\\?\\hive#misnamed", ERROR_FILE_NOT_FOUND},
      {u"\\\\?\\hive#elsewhere", ERROR_FILE_NOT_FOUND},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path, c.path + std::char_traits<char16_t>::length(c.path)));
    SetLastError(kUntouched);
    EXPECT_EQ(OpenDevice(c.path), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), c.dwError);
  }
  DeviceHandle h(OpenDevice(u"\\\\?\\hive\\slash"));
  EXPECT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(MvfxRtLiveDevices(), dwLiveDevices_ + 1);
}

TEST_F(HiveDeviceTest, EntriesAddedAndRemovedWhileTheProcessRuns) {
  const std::u16string path = u"\\\\?\\hive#late";
  SetLastError(kUntouched);
  EXPECT_EQ(OpenDevice(path), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

  WriteEntry(path, u"kt_driver.dll", u"v1");  // plugged in
  DeviceHandle h(OpenDevice(path));
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  Driver().TakeLog();

  DeleteEntry(u"##?#hive#late");  // unplugged
  SetLastError(kUntouched);
  EXPECT_EQ(OpenDevice(path), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  DWORD dw = 1;
  SetLastError(kUntouched);
  EXPECT_FALSE(Property(h, &dw));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DEVICE_REMOVED));
  EXPECT_EQ(Driver().TakeLog(), Log{}) << "destroyed only once its handle is closed";
  h.Close();
  EXPECT_EQ(Driver().TakeLog(), (Log{"last \\\\?\\hive#late", "destroy \\\\?\\hive#late"}));

  // Written again with other parameters: a new device; a change of parameters
  // under an open handle replaces the device as well.
  WriteEntry(path, u"kt_driver.dll", u"v2");
  DeviceHandle h2(OpenDevice(path));
  ASSERT_NE(h2, INVALID_HANDLE_VALUE);
  WriteEntry(path, u"kt_driver.dll", u"v3", u"Renamed");
  DeviceHandle h3(OpenDevice(path));
  ASSERT_NE(h3, INVALID_HANDLE_VALUE);
  EXPECT_EQ(Driver().TakeLog(), (Log{"create \\\\?\\hive#late|v2", "create \\\\?\\hive#late|v3"}));
  SetLastError(kUntouched);
  EXPECT_FALSE(Property(h2, &dw));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DEVICE_REMOVED));
  EXPECT_TRUE(Property(h3, &dw));
  h2.Close();
  EXPECT_EQ(Driver().TakeLog(), (Log{"last \\\\?\\hive#late", "destroy \\\\?\\hive#late"}));

  WriteEntry(path, u"kt_driver.dll", u"v3", u"Renamed again");
  DeviceHandle h4(OpenDevice(path));
  EXPECT_NE(h4, INVALID_HANDLE_VALUE);
  EXPECT_EQ(Driver().TakeLog(), Log{}) << "a new friendly name is the same device";
}

// Changes come by notification: opens and requests with no change in between
// read nothing, and another process's change is still seen, by the next open
// and, with no open, by the requests on a handle already open.
TEST_F(HiveDeviceTest, OpensReadTheHiveOnlyAfterAChangeOfAnyProcess) {
  const std::u16string path = u"\\\\?\\hive#watched";
  const std::string key = "SOFTWARE\\Morvanta Tech\\Devices\\##?#hive#watched";
  auto otherProcess = [](std::vector<std::string> args) {
    args.insert(args.begin(), MVFX_REGISTRY_WRITER);
    mvfx::regtest::ChildProcess writer;
    ASSERT_TRUE(writer.Start(args));
    EXPECT_EQ(writer.Wait(), 0);
  };
  WriteEntry(path, u"kt_driver.dll", u"v1");
  DeviceHandle h(OpenDevice(path));
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  Driver().TakeLog();

  const DWORD dwReads = MvfxRtDeviceHiveReads();
  DWORD dw = 1;
  for (int i = 0; i < 3; ++i) {
    DeviceHandle again(OpenDevice(path));
    EXPECT_NE(again, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(Property(h, &dw));
  }
  EXPECT_EQ(MvfxRtDeviceHiveReads(), dwReads) << "nothing changed: nothing read";

  otherProcess({"set", key, "Parameters", "v2"});
  DeviceHandle h2(OpenDevice(path));
  ASSERT_NE(h2, INVALID_HANDLE_VALUE);
  EXPECT_GT(MvfxRtDeviceHiveReads(), dwReads);
  EXPECT_EQ(Driver().TakeLog(), Log{"create \\\\?\\hive#watched|v2"}) << "the new entry's device";
  SetLastError(kUntouched);
  EXPECT_FALSE(Property(h, &dw));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DEVICE_REMOVED));

  // Removed by another process while this one opens nothing: the handle's
  // requests fail once the notification has been served.
  otherProcess({"delete", key});
  bool bRemoved = false;
  for (int i = 0; i < 500 && !bRemoved; ++i) {
    bRemoved = !Property(h2, &dw);
    if (!bRemoved) usleep(10000);
  }
  EXPECT_TRUE(bRemoved) << "seen within 5 s";
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DEVICE_REMOVED));
}

TEST_F(HiveDeviceTest, RegistrationComesFirst) {
  const std::u16string path = u"\\\\?\\both#cam";
  WriteEntry(path, u"kt_driver.dll", u"from-hive");
  DeviceHandle hHive(OpenDevice(path));
  ASSERT_NE(hHive, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(
      MvfxRtRegisterDevice(u"\\\\?\\BOTH#CAM", u"Registered", Driver().ops(), u"from-code"));
  registered_.push_back(path);
  DeviceHandle hCode(OpenDevice(path));
  ASSERT_NE(hCode, INVALID_HANDLE_VALUE);
  EXPECT_EQ(Driver().TakeLog(),
            (Log{"create \\\\?\\both#cam|from-hive", "create \\\\?\\BOTH#CAM|from-code"}));
  DWORD dw = 1;
  SetLastError(kUntouched);
  EXPECT_FALSE(Property(hHive, &dw)) << "the hive's device gave way to the registration";
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DEVICE_REMOVED));

  // Unregistered, the path is the hive's again.
  hCode.Close();
  ASSERT_TRUE(MvfxRtUnregisterDevice(path.c_str()));
  registered_.clear();
  DeviceHandle hAgain(OpenDevice(path));
  ASSERT_NE(hAgain, INVALID_HANDLE_VALUE);
  EXPECT_EQ(Driver().TakeLog(), (Log{"last \\\\?\\BOTH#CAM", "destroy \\\\?\\BOTH#CAM",
                                     "create \\\\?\\both#cam|from-hive"}));
}

TEST_F(HiveDeviceTest, EnumerationListsRegistrationsThenEntriesInKeyOrder) {
  EXPECT_EQ(EnumPaths(), std::vector<std::u16string>{});
  WriteEntry(u"\\\\?\\hive#b", u"kt_driver.dll", u"", u"B");
  WriteEntry(u"\\\\?\\hive#A", u"kt_driver.dll", u"", u"A");
  WriteEntry(u"\\\\?\\hive#dup", u"kt_driver.dll", u"", u"Dup in hive");
  WriteEntry(u"\\\\?\\hive#broken", u"", u"");
  ASSERT_TRUE(MvfxRtRegisterDevice(u"\\\\?\\code#z", u"Z", Driver().ops(), u""));
  ASSERT_TRUE(MvfxRtRegisterDevice(u"\\\\?\\HIVE#DUP", u"Dup in code", Driver().ops(), u""));
  registered_ = {u"\\\\?\\code#z", u"\\\\?\\HIVE#DUP"};
  std::vector<std::u16string> names;
  EXPECT_EQ(EnumPaths(&names), (std::vector<std::u16string>{u"\\\\?\\code#z", u"\\\\?\\HIVE#DUP",
                                                            u"\\\\?\\hive#A", u"\\\\?\\hive#b"}));
  EXPECT_EQ(names, (std::vector<std::u16string>{u"Z", u"Dup in code", u"A", u"B"}));

  DeleteEntry(u"##?#hive#A");
  EXPECT_EQ(EnumPaths(),
            (std::vector<std::u16string>{u"\\\\?\\code#z", u"\\\\?\\HIVE#DUP", u"\\\\?\\hive#b"}));
}

TEST_F(HiveDeviceTest, ProcessEndDestroysDevicesBeforeTheirModuleEnds) {
  std::filesystem::path record =
      std::filesystem::temp_directory_path() / ("mvfx-hivedev-" + std::to_string(getpid()));
  std::filesystem::remove(record);
  std::u16string params = u"record=";
  for (char c : record.string()) params += static_cast<char16_t>(c);
  // A copy of the test driver that only the runtime loads, in the child.
  WriteEntry(u"\\\\?\\hive#atexit", u"kt_driver_late.dll", params);
  EXPECT_EXIT(
      {
        HANDLE h = OpenDevice(u"\\\\?\\hive#atexit");
        DWORD dw = 0;
        exit(h != INVALID_HANDLE_VALUE && Property(h, &dw) ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  std::ifstream in(record);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "destroy \\\\?\\hive#atexit\n") << "not after the module's statics ended";
  std::filesystem::remove(record);
}

}  // namespace
