// The routing table of the manager's requests. Codes 257 to 268 and 384 to
// 391 are defined, each with its handler; a code outside the table answers
// PIN_ERR_NOT_SUPPORTED.
#include "mgr/router.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>

#include "mgr/attach.h"
#include "mgr/queries.h"
#include "mgr/watcher.h"
#include "model/context.h"
#include "model/live_contexts.h"
#include "model/record.h"
#include "mvfx/host.h"
#include "support/tagged_list.h"

namespace {

// One uniform handler shape; the shared handlers receive their flag.
using Handler = DWORD (*)(void* pContext, void* pRecord, DWORD dwFlag);

struct Route {
  Handler pfnHandler;  // the request's handler
  DWORD dwFlag;        // the flag of a shared handler (count/list, set/get, register/unregister)
};

DWORD HandleVersion(void*, void* pRecord, DWORD) {
  if (IsBadPointer(pRecord) || LoadField<DWORD>(pRecord, offsetof(PinMgrVersionRequest, dwSize)) <
                                   sizeof(PinMgrVersionRequest))
    return PIN_ERR_INVALID_PARAM;
  StoreField<DWORD>(pRecord, offsetof(PinMgrVersionRequest, dwVersion), PIN_MGR_VERSION);
  return 0;
}

DWORD HandleOpen(void*, void* pRecord, DWORD) { return OpenManager(pRecord); }

DWORD HandleClose(void* pContext, void*, DWORD) {
  return CloseManager(static_cast<PinMgrContext*>(pContext));
}

DWORD HandleAttach(void* pContext, void* pRecord, DWORD) {
  return AttachDevice(static_cast<PinMgrContext*>(pContext), pRecord);
}

DWORD HandleEvent(void* pContext, void* pRecord, DWORD dwRegister) {
  return RegisterEventListener(static_cast<PinMgrContext*>(pContext), pRecord, dwRegister);
}

// Requests 257 to 268, in code order.
constexpr Route kLowRoutes[] = {
    {HandleVersion, 0},         // PIN_MGR_GET_VERSION
    {HandleOpen, 0},            // PIN_MGR_OPEN
    {HandleClose, 0},           // PIN_MGR_CLOSE
    {HandleAttach, 0},          // PIN_MGR_ATTACH_DEVICE
    {HandleEvent, 1},           // PIN_MGR_REGISTER_EVENT
    {HandleEvent, 0},           // PIN_MGR_UNREGISTER_EVENT
    {HandleGetPlugInTypes, 0},  // PIN_MGR_GET_PLUGIN_TYPES
    {HandleGetPlugInList, 1},   // PIN_MGR_GET_PLUGIN_COUNT
    {HandleGetPlugInList, 0},   // PIN_MGR_GET_PLUGIN_LIST
    {HandleSetPlugInState, 0},  // PIN_MGR_SET_PLUGIN_STATE
    {HandleGetVideoFormat, 0},  // PIN_MGR_GET_VIDEO_FORMAT
    {HandleGetDeviceInfo, 0},   // PIN_MGR_GET_DEVICE_INFO
};
static_assert(std::size(kLowRoutes) == PIN_MGR_GET_DEVICE_INFO - PIN_MGR_GET_VERSION + 1);

// Requests 384 to 391, in code order.
constexpr Route kHighRoutes[] = {
    {HandleInitPlugIns, 0},        // PIN_MGR_INIT_PLUGINS
    {HandleUninitPlugIns, 0},      // PIN_MGR_UNINIT_PLUGINS
    {HandleSetPlugInWindow, 0},    // PIN_MGR_SET_PLUGIN_WINDOW
    {HandleGetPlugInResource, 0},  // PIN_MGR_GET_PLUGIN_RESOURCE
    {HandlePlugInValue, 1},        // PIN_MGR_SET_PLUGIN_VALUE
    {HandlePlugInValue, 0},        // PIN_MGR_GET_PLUGIN_VALUE
    {HandleSetPlugInText, 0},      // PIN_MGR_SET_PLUGIN_TEXT
    {HandleResetDefaultValue, 0},  // PIN_MGR_RESET_DEFAULT_VALUE
};
static_assert(std::size(kHighRoutes) == PIN_MGR_RESET_DEFAULT_VALUE - PIN_MGR_INIT_PLUGINS + 1);

const Route* FindRoute(DWORD dwRequest) {
  if (dwRequest >= PIN_MGR_GET_VERSION && dwRequest <= PIN_MGR_GET_DEVICE_INFO)
    return &kLowRoutes[dwRequest - PIN_MGR_GET_VERSION];
  if (dwRequest >= PIN_MGR_INIT_PLUGINS && dwRequest <= PIN_MGR_RESET_DEFAULT_VALUE)
    return &kHighRoutes[dwRequest - PIN_MGR_INIT_PLUGINS];
  return nullptr;
}

// The bytes of a request's record that its handler reads or writes: the
// layout of its code, or all of dwSize for the list requests, whose entries
// fill it. 0 for the codes without a record and for the version and open,
// whose handlers read their records through memcpy.
DWORD RecordBytes(DWORD dwRequest, DWORD dwSize) {
  switch (dwRequest) {
    case PIN_MGR_ATTACH_DEVICE:
      return sizeof(PinMgrAttachRequest);
    case PIN_MGR_REGISTER_EVENT:
    case PIN_MGR_UNREGISTER_EVENT:
      return sizeof(PinMgrEventRequest);
    case PIN_MGR_GET_PLUGIN_TYPES:
      return sizeof(PinMgrTypesRequest);
    case PIN_MGR_GET_PLUGIN_COUNT:
    case PIN_MGR_GET_PLUGIN_LIST:
    case PIN_MGR_INIT_PLUGINS:
    case PIN_MGR_UNINIT_PLUGINS:
      return dwSize;
    case PIN_MGR_SET_PLUGIN_STATE:
    case PIN_MGR_SET_PLUGIN_VALUE:
    case PIN_MGR_GET_PLUGIN_VALUE:
      return sizeof(PinMgrValueRequest);
    case PIN_MGR_GET_VIDEO_FORMAT:
      return sizeof(PinMgrVideoFormatRequest);
    case PIN_MGR_GET_DEVICE_INFO:
      return sizeof(PinMgrDeviceInfoRequest);
    case PIN_MGR_SET_PLUGIN_WINDOW:
      return sizeof(PinMgrWindowRequest);
    case PIN_MGR_GET_PLUGIN_RESOURCE:
      return sizeof(PinMgrResourceRequest);
    case PIN_MGR_SET_PLUGIN_TEXT:
      return sizeof(PinMgrTextRequest);
    default:
      return 0;
  }
}

// Calls the handler. A host may pass a record at any address; one that its
// fields' alignment does not allow goes to the handler (and on to the
// plug-ins) as an aligned copy of the bytes the handler may touch, which are
// copied back to the host's record afterwards.
DWORD CallHandler(const Route& route, void* pContext, DWORD dwRequest, void* pRecord) {
  if (IsBadPointer(pRecord) || reinterpret_cast<uintptr_t>(pRecord) % alignof(DWORD) == 0)
    return route.pfnHandler(pContext, pRecord, route.dwFlag);
  const DWORD dwSize = LoadField<DWORD>(pRecord, 0);
  DWORD cb = RecordBytes(dwRequest, dwSize);
  if (cb == 0) return route.pfnHandler(pContext, pRecord, route.dwFlag);
  // A record shorter than its layout is refused by the handler, which reads
  // its dwSize only.
  if (cb > dwSize) cb = dwSize;
  if (cb < sizeof(DWORD)) cb = sizeof(DWORD);
  void* pCopy = HeapAlloc(GetProcessHeap(), 0, cb);
  if (pCopy == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return PIN_ERR_FAILED;
  }
  std::memcpy(pCopy, pRecord, cb);
  DWORD dwResult;
  try {
    dwResult = route.pfnHandler(pContext, pCopy, route.dwFlag);
  } catch (...) {
    HeapFree(GetProcessHeap(), 0, pCopy);
    throw;
  }
  std::memcpy(pRecord, pCopy, cb);
  HeapFree(GetProcessHeap(), 0, pCopy);
  return dwResult;
}

}  // namespace

DWORD RouteManagerRequest(void* pContext, DWORD dwRequest, void* pRecord) {
  // Every code above the open needs a context; the code itself is not looked
  // at here, so an undefined code with a missing context fails the same way.
  if (dwRequest > PIN_MGR_OPEN && IsBadPointer(pContext)) return PIN_ERR_FAILED;
  const Route* pRoute = FindRoute(dwRequest);
  if (pRoute == nullptr) return PIN_ERR_NOT_SUPPORTED;
  // No exception leaves the library: one that escapes a handler (memory ran
  // out in the C++ library) fails the request.
  try {
    if (dwRequest == PIN_MGR_CLOSE || dwRequest <= PIN_MGR_OPEN) {
      // The close checks its context against the live set itself.
      if (pRoute->pfnHandler == nullptr) return PIN_ERR_NOT_SUPPORTED;
      return pRoute->pfnHandler(pContext, pRecord, pRoute->dwFlag);
    }
    // A context that no open handed out, or that is closed or closing, is
    // refused without being read; a live one cannot be freed while its
    // request runs.
    ContextUse use(pContext);
    if (!use.Entered()) return PIN_ERR_INVALID_PARAM;
    if (pRoute->pfnHandler == nullptr) return PIN_ERR_NOT_SUPPORTED;
    return CallHandler(*pRoute, pContext, dwRequest, pRecord);
  } catch (...) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return PIN_ERR_FAILED;
  }
}
