// Test plug-ins for `mvfx plugins check`, one source built three times:
// PlugCheckCrash.dll aborts in PIN_INIT, PlugCheckFault.dll writes through a
// null pointer in PIN_INIT (an access violation on Windows, SIGSEGV on
// POSIX), PlugCheckHang.dll never returns from PIN_QUERY. Each accepts every
// other message.
#include <cstdint>
#include <cstdlib>

#include "mvfx/plugin.h"
#include "mvfxrt/win32.h"

extern "C" MVFX_EXPORT DWORD WINAPI MvFxPlugInEntryPoint(DWORD, DWORD dwMessage, void*) {
#if defined(CHECK_PLUGIN_CRASH)
  if (dwMessage == PIN_INIT) std::abort();
#elif defined(CHECK_PLUGIN_FAULT)
  // An address the compiler cannot see to be null, so that the store is made.
  static volatile uintptr_t uNowhere = 0;
  if (dwMessage == PIN_INIT) *reinterpret_cast<volatile int*>(uNowhere) = 1;
#else
  if (dwMessage == PIN_QUERY) {
    for (;;) Sleep(INFINITE);
  }
#endif
  return 0;
}
