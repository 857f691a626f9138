// A test plug-in that accepts PIN_QUERY and refuses PIN_INIT without giving
// an instance value, so it never becomes initialised; it accepts the rest.
#include "mvfx/plugin.h"

extern "C" MVFX_EXPORT DWORD WINAPI MvFxPlugInEntryPoint(DWORD, DWORD dwMessage, void*) {
  return dwMessage == PIN_INIT ? 1 : 0;
}
