// NtQueryObject with ObjectNameInformation, reached as Windows code reaches
// it: "ntdll.dll" loaded by name and the function looked up. Names of keys in
// both hives, the two-call size protocol, and the refusals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mvfxrt/kernel.h"
#include "mvfxrt/nt.h"
#include "mvfxrt/registry.h"
#include "registry_test_support.h"

namespace {

using mvfx::regtest::Create;
using mvfx::regtest::RegistryFolder;

typedef NTSTATUS(NTAPI* PFN_NtQueryObject)(HANDLE, OBJECT_INFORMATION_CLASS, PVOID, ULONG, PULONG);

class NtQueryObjectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    hNtdll_ = LoadLibraryW(WTEXT("Ntdll.dll"));
    ASSERT_NE(hNtdll_, nullptr);
    pfn_ = reinterpret_cast<PFN_NtQueryObject>(
        reinterpret_cast<void*>(GetProcAddress(hNtdll_, "NtQueryObject")));
    ASSERT_NE(pfn_, nullptr);
  }
  void TearDown() override { EXPECT_TRUE(FreeLibrary(hNtdll_)); }

  // The name by the two calls: size first, then a buffer of that size.
  WString Name(HANDLE h) {
    ULONG cb = 0;
    EXPECT_EQ(pfn_(h, ObjectNameInformation, nullptr, 0, &cb), STATUS_INFO_LENGTH_MISMATCH);
    std::vector<BYTE> buffer(cb);
    ULONG cbWritten = 0;
    NTSTATUS status = pfn_(h, ObjectNameInformation, buffer.data(), cb, &cbWritten);
    EXPECT_EQ(status, STATUS_SUCCESS);
    EXPECT_EQ(cbWritten, cb);
    if (status != STATUS_SUCCESS) return WTEXT("<failed>");
    auto* pInfo = reinterpret_cast<OBJECT_NAME_INFORMATION*>(buffer.data());
    if (pInfo->Name.Length == 0) return WString();
    EXPECT_EQ(pInfo->Name.Buffer[pInfo->Name.Length / 2], 0);  // terminated
    return WString(pInfo->Name.Buffer, pInfo->Name.Length / 2);
  }

  RegistryFolder folder_;
  HMODULE hNtdll_ = nullptr;
  PFN_NtQueryObject pfn_ = nullptr;
};

TEST_F(NtQueryObjectTest, NamesKeysOfBothHives) {
  HKEY hUser = Create(HKEY_CURRENT_USER, WTEXT("Software\\Morvanta Tech\\Console"));
  HKEY hMachine = Create(HKEY_LOCAL_MACHINE, WTEXT("Software\\Morvanta Tech\\Ünïcødé 😀"));
  WString user = Name(hUser);
  EXPECT_EQ(user.rfind(WTEXT("\\REGISTRY\\USER\\"), 0), 0u) << user.size();
  EXPECT_EQ(user.substr(user.size() - 31), WTEXT("\\Software\\Morvanta Tech\\Console"));
  EXPECT_EQ(Name(hMachine), WTEXT("\\REGISTRY\\MACHINE\\Software\\Morvanta Tech\\Ünïcødé 😀"));
  RegCloseKey(hUser);
  RegCloseKey(hMachine);
}

TEST_F(NtQueryObjectTest, ShortBuffersGetTheSizeNeeded) {
  HKEY hKey = Create(HKEY_LOCAL_MACHINE, WTEXT("Software\\Short"));
  const ULONG cbNeeded =
      sizeof(OBJECT_NAME_INFORMATION) + sizeof WTEXT("\\REGISTRY\\MACHINE\\Software\\Short");
  std::vector<BYTE> buffer(cbNeeded, 0xAB);
  const struct {
    ULONG cb;
    NTSTATUS status;
  } cases[] = {{sizeof(OBJECT_NAME_INFORMATION) - 1, STATUS_INFO_LENGTH_MISMATCH},
               {sizeof(OBJECT_NAME_INFORMATION), STATUS_BUFFER_OVERFLOW},
               {cbNeeded - 1, STATUS_BUFFER_OVERFLOW}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cb);
    ULONG cb = 0;
    EXPECT_EQ(pfn_(hKey, ObjectNameInformation, buffer.data(), c.cb, &cb), c.status);
    EXPECT_EQ(cb, cbNeeded);
    EXPECT_EQ(buffer[0], 0xAB);
  }
  EXPECT_EQ(pfn_(hKey, ObjectNameInformation, buffer.data(), cbNeeded, nullptr), STATUS_SUCCESS);
  RegCloseKey(hKey);
}

TEST_F(NtQueryObjectTest, OtherHandlesHaveNoName) {
  HANDLE hEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  EXPECT_EQ(Name(hEvent), WTEXT(""));
  CloseHandle(hEvent);
}

TEST_F(NtQueryObjectTest, RefusesClosedAndUnknownHandlesAndOtherClasses) {
  HKEY hKey = Create(HKEY_CURRENT_USER, WTEXT("Software\\Closed"));
  RegCloseKey(hKey);
  BYTE buffer[512];
  ULONG cb = 0;
  SetLastError(0xDEADBEEF);
  for (HANDLE h :
       {static_cast<HANDLE>(hKey), static_cast<HANDLE>(nullptr),
        reinterpret_cast<HANDLE>(HKEY_CURRENT_USER), reinterpret_cast<HANDLE>(0x12345678)}) {
    EXPECT_EQ(pfn_(h, ObjectNameInformation, buffer, sizeof buffer, &cb), STATUS_INVALID_HANDLE);
  }
  EXPECT_EQ(GetLastError(), 0xDEADBEEFu);  // a native call sets no last error
  HKEY hOpen = Create(HKEY_CURRENT_USER, WTEXT("Software\\Open"));
  EXPECT_EQ(pfn_(hOpen, ObjectBasicInformation, buffer, sizeof buffer, &cb),
            STATUS_INVALID_INFO_CLASS);
  EXPECT_EQ(pfn_(hOpen, ObjectNameInformation, nullptr, 16, &cb), STATUS_ACCESS_VIOLATION);
  RegCloseKey(hOpen);
}

TEST(SystemLibraries, NamesOfTheWin32SubsetLoadTheRuntime) {
  for (const WCHAR* pszName :
       {WTEXT("ntdll.dll"), WTEXT("NTDLL"), WTEXT("Kernel32.dll"), WTEXT("advapi32.dll"),
        WTEXT("SHLWAPI.DLL"), WTEXT("user32.dll"), WTEXT("shell32.dll")}) {
    HMODULE h = LoadLibraryW(pszName);
    ASSERT_NE(h, nullptr) << WString(pszName).size();
    EXPECT_NE(GetProcAddress(h, "GetLastError"), nullptr);
    EXPECT_TRUE(FreeLibrary(h));
  }
  // With a folder the name is an ordinary module's.
  SetLastError(0xDEADBEEF);
  EXPECT_EQ(LoadLibraryW(WTEXT("system32/ntdll.dll")), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
}

}  // namespace
