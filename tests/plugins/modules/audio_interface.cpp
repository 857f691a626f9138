// The audio interface stand-in "MvAudIfc.dll": mvAFXEntryPoint answers the
// capability request from the test program's hook, or, without one, with 0
// and capability bits 0 and 1 set.
#include "mvfxrt/win32.h"
#include "test_hooks.h"

extern "C" __attribute__((visibility("default"))) DWORD WINAPI mvAFXEntryPoint(DWORD dwZero,
                                                                               DWORD dwRequest,
                                                                               DWORD* pCaps) {
  auto pfnHook = reinterpret_cast<PFN_AudioInterfaceHook>(
      reinterpret_cast<void (*)()>(GetProcAddress(nullptr, AUDIO_INTERFACE_HOOK)));
  if (pfnHook != nullptr) return pfnHook(dwZero, dwRequest, pCaps);
  *pCaps = 3;
  return 0;
}
