// Request routing of the manager's entry point: a table of handlers indexed
// by request code. The router keeps no state and takes no lock; handlers check
// the context's tag and their record.
#ifndef MVFX_MGR_ROUTER_H
#define MVFX_MGR_ROUTER_H

#include "mvfxrt/types.h"

// Routes one request exactly as MvFxPlugInMgrEntryPoint does.
DWORD RouteManagerRequest(void* pContext, DWORD dwRequest, void* pRecord);

#endif  // MVFX_MGR_ROUTER_H
