// A 32-bit Windows host written against the SDK headers alone: it loads
// MvFxPlugInMgr.dll with LoadLibraryW (found in the program's folder, as a
// host that installs the DLL beside itself finds it), takes the three exports
// by their undecorated names and calls the entry point through a call
// sequence of its own, which checks that the export removes its three
// arguments from the stack (__stdcall). It then opens a manager on a
// catalogue in the system's registry and lists the plug-ins it finds there.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "mvfx/catalogue.h"
#include "mvfx/host.h"

namespace {

struct CallResult {
  DWORD dwResult;
  LONG lStackDelta;  // bytes the callee left on the stack; 0 when it popped its arguments
};

// Pushes three arguments, calls, and compares the stack pointer after the
// call with its value before the pushes.
CallResult CallWithThreeArguments(FARPROC pfn, ULONG_PTR a, ULONG_PTR b, ULONG_PTR c) {
  ULONG_PTR args[3] = {a, b, c};
  void* pArgs = args;
  void* pCall = reinterpret_cast<void*>(pfn);
  DWORD dwResult;
  ULONG_PTR savedEsp, delta;
  asm volatile(
      "movl %%esp, %%esi\n\t"
      "andl $-16, %%esp\n\t"
      "subl $4, %%esp\n\t"
      "movl %%esp, %%edi\n\t"  // the stack pointer expected after the call
      "pushl 8(%%edx)\n\t"
      "pushl 4(%%edx)\n\t"
      "pushl (%%edx)\n\t"
      "call *%%ecx\n\t"
      "subl %%esp, %%edi\n\t"
      "movl %%esi, %%esp\n\t"
      : "=a"(dwResult), "=&S"(savedEsp), "=&D"(delta), "+c"(pCall), "+d"(pArgs)
      :
      : "memory", "cc");
  (void)savedEsp;
  return {dwResult, static_cast<LONG>(delta)};
}

constexpr WCHAR kProduct[] = L"WindowsHostTest";
constexpr WCHAR kPlugInsKey[] = L"Software\\Morvanta Tech\\WindowsHostTest\\PlugIns";

class WindowsHost : public ::testing::Test {
 protected:
  void SetUp() override {
    hLib_ = LoadLibraryW(L"MvFxPlugInMgr.dll");
    ASSERT_NE(hLib_, nullptr) << "error " << GetLastError();
    pfnEntry_ = GetProcAddress(hLib_, "MvFxPlugInMgrEntryPoint");
    ASSERT_NE(pfnEntry_, nullptr);
  }
  void TearDown() override {
    if (hLib_) FreeLibrary(hLib_);
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"Software\\Morvanta Tech\\WindowsHostTest");
  }
  CallResult Call(void* pContext, DWORD dwRequest, void* pRecord) {
    return CallWithThreeArguments(pfnEntry_, reinterpret_cast<ULONG_PTR>(pContext), dwRequest,
                                  reinterpret_cast<ULONG_PTR>(pRecord));
  }

  HMODULE hLib_ = nullptr;
  FARPROC pfnEntry_ = nullptr;
};

TEST_F(WindowsHost, ExportsAreThereUndecorated) {
  for (const char* pszName :
       {"MvFxPlugInMgrEntryPoint", "DllRegisterServer", "DllUnregisterServer"}) {
    SCOPED_TRACE(pszName);
    EXPECT_NE(GetProcAddress(hLib_, pszName), nullptr);
  }
  // The decorated names are not exported, nor is anything of the library.
  for (const char* pszName :
       {"_MvFxPlugInMgrEntryPoint@12", "MvFxPlugInMgrEntryPoint@12", "RouteManagerRequest"}) {
    SCOPED_TRACE(pszName);
    EXPECT_EQ(GetProcAddress(hLib_, pszName), nullptr);
  }
  auto reg = reinterpret_cast<HRESULT(WINAPI*)(void)>(
      reinterpret_cast<ULONG_PTR>(GetProcAddress(hLib_, "DllRegisterServer")));
  auto unreg = reinterpret_cast<HRESULT(WINAPI*)(void)>(
      reinterpret_cast<ULONG_PTR>(GetProcAddress(hLib_, "DllUnregisterServer")));
  EXPECT_EQ(reg(), S_OK);
  EXPECT_EQ(unreg(), S_OK);
}

TEST_F(WindowsHost, VersionAndCodesWithTheStackBalanced) {
  PinMgrVersionRequest v = {8, 0xFFFF};
  CallResult r = Call(nullptr, PIN_MGR_GET_VERSION, &v);
  EXPECT_EQ(r.dwResult, 0u);
  EXPECT_EQ(v.dwVersion, 260u);
  EXPECT_EQ(r.lStackDelta, 0);

  PinMgrVersionRequest shortOne = {7, 0xFFFF};
  r = Call(nullptr, PIN_MGR_GET_VERSION, &shortOne);
  EXPECT_EQ(r.dwResult, static_cast<DWORD>(PIN_ERR_INVALID_PARAM));
  EXPECT_EQ(shortOne.dwVersion, 0xFFFFu);
  EXPECT_EQ(r.lStackDelta, 0);
}

TEST_F(WindowsHost, OpensAManagerOnACatalogueInTheSystemRegistry) {
  HKEY hPlugIns = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kPlugInsKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &hPlugIns, nullptr),
            ERROR_SUCCESS);
  // Two entries as an installer writes them: identifier, category, library.
  for (DWORD dwId : {7u, 9u}) {
    std::vector<BYTE> info(PLUGIN_REG_INFO_SIZE, 0);
    DWORD dwSize = PLUGIN_REG_INFO_SIZE, dwCategory = 2;
    std::memcpy(info.data(), &dwSize, 4);
    std::memcpy(info.data() + 4, &dwId, 4);
    std::memcpy(info.data() + 8, &dwCategory, 4);
    std::memcpy(info.data() + 12, L"PlugRecA.dll", sizeof L"PlugRecA.dll");
    HKEY hEntry = nullptr;
    WCHAR szName[16];
    wsprintfW(szName, L"PlugIn%u", dwId);
    ASSERT_EQ(
        RegCreateKeyExW(hPlugIns, szName, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &hEntry, nullptr),
        ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(hEntry, PIN_REG_INFO_VALUE, 0, REG_BINARY, info.data(),
                             static_cast<DWORD>(info.size())),
              ERROR_SUCCESS);
    RegCloseKey(hEntry);
  }
  RegCloseKey(hPlugIns);

  PinMgrOpenRequest open = {};
  open.dwSize = sizeof open;
  std::memcpy(open.szProduct, kProduct, sizeof kProduct);
  CallResult r = Call(nullptr, PIN_MGR_OPEN, &open);
  ASSERT_EQ(r.dwResult, 0u);
  EXPECT_EQ(r.lStackDelta, 0);
  ASSERT_NE(open.pContext, nullptr);

  std::vector<BYTE> buf(PIN_MGR_LIST_REQUEST_SIZE(4), 0);
  auto* pList = reinterpret_cast<PinMgrListRequest*>(buf.data());
  pList->dwSize = PIN_MGR_LIST_REQUEST_SIZE(4);
  pList->dwCategory = 2;
  pList->dwMode = PIN_LIST_CATALOGUE;
  pList->nEntries = 4;
  r = Call(open.pContext, PIN_MGR_GET_PLUGIN_LIST, pList);
  EXPECT_EQ(r.dwResult, 0u);
  EXPECT_EQ(r.lStackDelta, 0);
  ASSERT_EQ(pList->nEntries, 2u);
  EXPECT_EQ(pList->aEntries[0].dwPlugInId + pList->aEntries[1].dwPlugInId, 16u);

  r = Call(open.pContext, PIN_MGR_CLOSE, nullptr);
  EXPECT_EQ(r.dwResult, 0u);
  EXPECT_EQ(r.lStackDelta, 0);
}

}  // namespace
