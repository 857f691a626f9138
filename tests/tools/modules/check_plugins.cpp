// Test plug-ins for `mvfx plugins check`, one source built twice:
// PlugCheckCrash.dll aborts in PIN_INIT, PlugCheckHang.dll never returns
// from PIN_QUERY. Each accepts every other message.
#include <cstdlib>

#include "mvfx/plugin.h"
#include "mvfxrt/win32.h"

extern "C" MVFX_EXPORT DWORD WINAPI MvFxPlugInEntryPoint(DWORD, DWORD dwMessage, void*) {
#if defined(CHECK_PLUGIN_CRASH)
  if (dwMessage == PIN_INIT) std::abort();
#else
  if (dwMessage == PIN_QUERY) {
    for (;;) Sleep(INFINITE);
  }
#endif
  return 0;
}
