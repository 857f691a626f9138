// ConsoleHang.dll: a plug-in that never returns from a value request
// (PIN_SET_VALUE) and accepts every other message, for the console's
// handling of a plug-in that hangs.
#include "mvfx/plugin.h"
#include "mvfxrt/win32.h"

extern "C" MVFX_EXPORT DWORD WINAPI MvFxPlugInEntryPoint(DWORD, DWORD dwMessage, void* pRecord) {
  if (dwMessage == PIN_INIT) static_cast<PinInitRecord*>(pRecord)->hInstance = 1;
  if (dwMessage == PIN_SET_VALUE) {
    for (;;) Sleep(INFINITE);
  }
  return 0;
}
