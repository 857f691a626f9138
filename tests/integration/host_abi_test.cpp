// A host written against the SDK header alone: it loads MvFxPlugInMgr.dll with
// dlopen, finds the three exports by name and calls the entry point through a
// call sequence of its own, which checks that the export removes its three
// arguments from the stack (the Windows system calling convention).
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "mvfx/host.h"

namespace {

struct CallResult {
  DWORD dwResult;
  int32_t lStackDelta;  // bytes left on the stack by the callee; 0 when it popped its arguments
};

// Pushes three arguments, calls, and measures the stack pointer against its
// value before the pushes. The stack is 16-byte aligned at the call, as the
// i386 System V ABI asks of callers.
CallResult CallWithThreeArguments(void* pfn, ULONG_PTR a, ULONG_PTR b, ULONG_PTR c) {
#if defined(__i386__)
  ULONG_PTR args[3] = {a, b, c};
  void* pArgs = args;
  DWORD dwResult;
  ULONG_PTR savedEsp, delta;
  asm volatile(
      "movl %%esp, %%esi\n\t"  // the caller's own stack pointer, restored below
      "andl $-16, %%esp\n\t"
      "subl $4, %%esp\n\t"     // 4 + 12 bytes of arguments keep the call aligned
      "movl %%esp, %%edi\n\t"  // expected stack pointer after the call
      "pushl 8(%%edx)\n\t"
      "pushl 4(%%edx)\n\t"
      "pushl (%%edx)\n\t"
      "call *%%ecx\n\t"
      "subl %%esp, %%edi\n\t"  // 0 when the callee popped 12 bytes
      "movl %%esi, %%esp\n\t"
      : "=a"(dwResult), "=&S"(savedEsp), "=&D"(delta), "+c"(pfn), "+d"(pArgs)
      :
      : "memory", "cc");
  (void)savedEsp;
  return {dwResult, static_cast<int32_t>(delta)};
#else
  auto fn = reinterpret_cast<PFN_MvFxPlugInMgrEntryPoint>(pfn);
  return {fn(reinterpret_cast<void*>(a), static_cast<DWORD>(b), reinterpret_cast<void*>(c)), 0};
#endif
}

class HostAbiTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string path = std::string(MVFX_TEST_MODULE_DIR) + "/MvFxPlugInMgr.dll";
    hLib_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(hLib_, nullptr) << dlerror();
    pfnEntry_ = dlsym(hLib_, "MvFxPlugInMgrEntryPoint");
    ASSERT_NE(pfnEntry_, nullptr);
  }
  static void TearDownTestSuite() {
    if (hLib_) dlclose(hLib_);
  }

  static CallResult Call(void* pContext, DWORD dwRequest, void* pRecord) {
    return CallWithThreeArguments(pfnEntry_, reinterpret_cast<ULONG_PTR>(pContext), dwRequest,
                                  reinterpret_cast<ULONG_PTR>(pRecord));
  }

  static void* hLib_;
  static void* pfnEntry_;
};

void* HostAbiTest::hLib_ = nullptr;
void* HostAbiTest::pfnEntry_ = nullptr;

TEST_F(HostAbiTest, ExportsAreThere) {
  EXPECT_NE(dlsym(hLib_, "DllRegisterServer"), nullptr);
  EXPECT_NE(dlsym(hLib_, "DllUnregisterServer"), nullptr);
  auto reg = reinterpret_cast<HRESULT(WINAPI*)(void)>(dlsym(hLib_, "DllRegisterServer"));
  auto unreg = reinterpret_cast<HRESULT(WINAPI*)(void)>(dlsym(hLib_, "DllUnregisterServer"));
  EXPECT_EQ(reg(), S_OK);
  EXPECT_EQ(unreg(), S_OK);
  // Nothing else of the library is visible to hosts.
  EXPECT_EQ(dlsym(hLib_, "RouteManagerRequest"), nullptr);
  EXPECT_EQ(dlsym(hLib_, "TaggedListAdd"), nullptr);
}

TEST_F(HostAbiTest, VersionAndCodesThroughTheExport) {
  PinMgrVersionRequest v = {8, 0xFFFF};
  CallResult r = Call(nullptr, PIN_MGR_GET_VERSION, &v);
  EXPECT_EQ(r.dwResult, 0u);
  EXPECT_EQ(v.dwVersion, 260u);
  EXPECT_EQ(r.lStackDelta, 0);

  PinMgrVersionRequest shortOne = {7, 0xFFFF};
  r = Call(nullptr, PIN_MGR_GET_VERSION, &shortOne);
  EXPECT_EQ(r.dwResult, 4358u);
  EXPECT_EQ(shortOne.dwVersion, 0xFFFFu);
  EXPECT_EQ(r.lStackDelta, 0);

  struct Case {
    DWORD dwRequest;
    DWORD dwExpected;
  };
  const Case cases[] = {{300, 4357}, {0x80000000u, 4357}, {256, 4352}, {259, 4357}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dwRequest);
    r = Call(nullptr, c.dwRequest, nullptr);
    EXPECT_EQ(r.dwResult, c.dwExpected);
    EXPECT_EQ(r.lStackDelta, 0);
  }
}

}  // namespace
