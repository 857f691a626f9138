// The three exports of MvFxPlugInMgr.dll. The entry point is a pure router;
// the registration exports exist for installers and do nothing.
#include "mgr/router.h"
#include "mvfx/host.h"

DWORD WINAPI MvFxPlugInMgrEntryPoint(void* pContext, DWORD dwRequest, void* pRecord) {
  return RouteManagerRequest(pContext, dwRequest, pRecord);
}

extern "C" MVFX_EXPORT HRESULT WINAPI DllRegisterServer(void) { return S_OK; }

extern "C" MVFX_EXPORT HRESULT WINAPI DllUnregisterServer(void) { return S_OK; }
