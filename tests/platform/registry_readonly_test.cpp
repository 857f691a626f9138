// A machine hive that the administrator installed is read by ordinary users,
// who may not write its file: the hive opens for reading, and writes through
// it are refused with ERROR_ACCESS_DENIED instead of the whole hive failing.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "conformance.h"
#include "registry_test_support.h"

namespace mvfx::regtest {
namespace {

constexpr uid_t kNobody = 65534;

// Exit codes of the child: which step failed.
enum : int { kOk = 0, kCannotDrop = 10, kOpenFailed, kQueryFailed, kWriteNotRefused };

int ReadAsAnotherUser() {
  if (setgid(kNobody) != 0 || setuid(kNobody) != 0) return kCannotDrop;
  MVFX_RUNTIME_ONLY(MvfxRtRegistryReset());
  HKEY hKey = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, WTEXT("Software\\Morvanta Tech"), 0, KEY_READ, &hKey) !=
      ERROR_SUCCESS)
    return kOpenFailed;
  DWORD dwValue = 0, cb = sizeof dwValue;
  if (RegQueryValueExW(hKey, WTEXT("Installed"), nullptr, nullptr,
                       reinterpret_cast<BYTE*>(&dwValue), &cb) != ERROR_SUCCESS ||
      dwValue != 7)
    return kQueryFailed;
  RegCloseKey(hKey);
  HKEY hWrite = nullptr;
  LONG l = RegCreateKeyExW(HKEY_LOCAL_MACHINE, WTEXT("Software\\Morvanta Tech\\New"), 0, nullptr, 0,
                           KEY_ALL_ACCESS, nullptr, &hWrite, nullptr);
  if (l != ERROR_ACCESS_DENIED) return kWriteNotRefused;
  return kOk;
}

TEST(RegistryReadOnlyHive, UserReadsAMachineHiveItCannotWrite) {
  if (geteuid() != 0) GTEST_SKIP() << "acting as another user needs root";
  RegistryFolder folder;
  HKEY hKey = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, WTEXT("Software\\Morvanta Tech"), 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &hKey, nullptr),
            ERROR_SUCCESS);
  DWORD dwValue = 7;
  ASSERT_EQ(RegSetValueExW(hKey, WTEXT("Installed"), 0, REG_DWORD,
                           reinterpret_cast<BYTE*>(&dwValue), sizeof dwValue),
            ERROR_SUCCESS);
  RegCloseKey(hKey);
  MVFX_RUNTIME_ONLY(MvfxRtRegistryReset());  // no connection crosses the fork

  // The administrator's layout: everyone may read, nobody else may write.
  namespace fs = std::filesystem;
  fs::permissions(folder.dir(), fs::perms(0755));
  for (const auto& entry : fs::directory_iterator(folder.dir()))
    fs::permissions(entry.path(), fs::perms(0644));

  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) _exit(ReadAsAnotherUser());
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), kOk);
}

}  // namespace
}  // namespace mvfx::regtest
