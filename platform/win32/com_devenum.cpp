// The capture-device lookup on Windows: for now CoCreateInstance passes
// straight to the system, so the system device enumerator lists the system's
// cameras only (docs/windows.md, "Not there yet").
#define MVFXRT_SYSTEM_CALLS 1
#include "mvfxrt/win32.h"
HRESULT WINAPI MvfxRtCoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext,
                                      REFIID riid, LPVOID* ppv) {
  return CoCreateInstance(rclsid, pUnkOuter, dwClsContext, riid, ppv);
}
