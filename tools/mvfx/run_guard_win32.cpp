// mvfx run's crash handler on Windows: an exception that no one handles, on a
// thread inside a plug-in, prints the plug-in's call; the search then goes on
// and the process ends with the exception's status as before.
#include <cstdio>
#include <string>

#include "mvfxrt/win32.h"
#include "run_guard.h"

namespace mvfx::tool::run {
namespace {

PFN_MvFxPlugInMgrCallsInProgress g_pfnCalls = nullptr;

LONG WINAPI OnCrash(EXCEPTION_POINTERS* pInfo) {
  PinMgrCallInProgress call{};
  if (g_pfnCalls != nullptr && g_pfnCalls(GetCurrentThreadId(), &call, 1) != 0) {
    char sz[32];
    std::snprintf(sz, sizeof sz, "0x%08lX",
                  static_cast<unsigned long>(pInfo->ExceptionRecord->ExceptionCode));
    std::fprintf(stderr, "mvfx run: %s crashed with exception %s\n", CallText(call).c_str(), sz);
    std::fflush(stderr);
  }
  return EXCEPTION_CONTINUE_SEARCH;
}

}  // namespace

void NameCrashingPlugIns(PFN_MvFxPlugInMgrCallsInProgress pfn) {
  if (pfn == nullptr) return;
  g_pfnCalls = pfn;
  SetUnhandledExceptionFilter(OnCrash);
}

}  // namespace mvfx::tool::run
