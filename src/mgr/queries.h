// The plug-in and device query requests (263 to 268, 384 to 391): each
// handler checks the context and its record, then answers from the manager's
// records (267), asks the driver (268) or turns the request into a plug-in
// broadcast and returns its result. All have the router's shape: context,
// record, and the flag of the shared handlers (count 1 or list 0; set 1 or
// get 0). None takes a list mutex.
#ifndef MVFX_MGR_QUERIES_H
#define MVFX_MGR_QUERIES_H

#include "mvfxrt/types.h"

DWORD HandleGetPlugInTypes(void* pContext, void* pRecord, DWORD dwFlag);     // 263
DWORD HandleGetPlugInList(void* pContext, void* pRecord, DWORD bCount);      // 264, 265
DWORD HandleSetPlugInState(void* pContext, void* pRecord, DWORD dwFlag);     // 266
DWORD HandleGetVideoFormat(void* pContext, void* pRecord, DWORD dwFlag);     // 267
DWORD HandleGetDeviceInfo(void* pContext, void* pRecord, DWORD dwFlag);      // 268
DWORD HandleInitPlugIns(void* pContext, void* pRecord, DWORD dwFlag);        // 384
DWORD HandleUninitPlugIns(void* pContext, void* pRecord, DWORD dwFlag);      // 385
DWORD HandleSetPlugInWindow(void* pContext, void* pRecord, DWORD dwFlag);    // 386
DWORD HandleGetPlugInResource(void* pContext, void* pRecord, DWORD dwFlag);  // 387
DWORD HandlePlugInValue(void* pContext, void* pRecord, DWORD bSet);          // 388, 389
DWORD HandleSetPlugInText(void* pContext, void* pRecord, DWORD dwFlag);      // 390
DWORD HandleResetDefaultValue(void* pContext, void* pRecord, DWORD dwFlag);  // 391

#endif  // MVFX_MGR_QUERIES_H
