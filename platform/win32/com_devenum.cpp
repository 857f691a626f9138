// placeholder
#define MVFXRT_SYSTEM_CALLS 1
#include "mvfxrt/win32.h"
HRESULT WINAPI MvfxRtCoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext,
                                      REFIID riid, LPVOID* ppv) {
  return CoCreateInstance(rclsid, pUnkOuter, dwClsContext, riid, ppv);
}
