// A recording test plug-in: every message goes to the test program's
// recorder hook with this module's name (RECORDER_NAME), which logs it and
// answers from the test's script. Built several times under different names,
// so that a list holds several independent plug-ins.
#include "mvfx/plugin.h"
#include "mvfxrt/win32.h"
#include "test_hooks.h"

extern "C" MVFX_EXPORT DWORD WINAPI MvFxPlugInEntryPoint(DWORD hInstance, DWORD dwMessage,
                                                         void* pRecord) {
  auto pfnHook = reinterpret_cast<PFN_PlugInRecorderHook>(
      reinterpret_cast<void (*)()>(GetProcAddress(nullptr, PLUGIN_RECORDER_HOOK)));
  if (pfnHook != nullptr) return pfnHook(RECORDER_NAME, hInstance, dwMessage, pRecord);
  // Without a test program behind it: accept everything, instance 1.
  if (dwMessage == PIN_INIT) static_cast<PinInitRecord*>(pRecord)->hInstance = 1;
  return 0;
}
