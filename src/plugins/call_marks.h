// Which plug-in each thread is calling into: a fixed table of marks that a
// host reads through MvFxPlugInMgrCallsInProgress (mvfx/host.h), so that a
// crash handler or a watchdog can name the plug-in, its library and the
// message in progress. A thread takes a slot when its outermost call into a
// plug-in begins and gives it back when that call returns; a nested call
// (a plug-in that calls back into the manager, which calls a plug-in) marks
// the slot for its duration and restores the outer mark.
#ifndef MVFX_PLUGINS_CALL_MARKS_H
#define MVFX_PLUGINS_CALL_MARKS_H

#include "model/catalogue.h"
#include "mvfx/plugin.h"

// Calls the plug-in's entry point with the thread's mark set for the call.
DWORD CallPlugInMarked(const PlugInContext* pPlugIn, PFN_MvFxPlugInEntryPoint pfn, DWORD hInstance,
                       DWORD dwMessage, void* pRecord);

#endif  // MVFX_PLUGINS_CALL_MARKS_H
