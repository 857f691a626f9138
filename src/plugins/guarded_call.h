// The boundary of every call into a plug-in's entry point. A plug-in is
// outside code: a C++ exception that it lets out must not unwind through the
// manager (on the frame thread or the watcher it would end the process; on a
// host thread it would skip the manager's own bookkeeping of the call).
#ifndef MVFX_PLUGINS_GUARDED_CALL_H
#define MVFX_PLUGINS_GUARDED_CALL_H

#include "mvfx/plugin.h"
#include "mvfxrt/win32.h"

// Calls pfn(hInstance, dwMessage, pRecord) and returns its answer. An
// exception that leaves the call is caught here and answered PIN_ERR_FAILED,
// a refusal, with one debug line that names pszLibPath and the message.
DWORD CallPlugInGuarded(const WCHAR* pszLibPath, PFN_MvFxPlugInEntryPoint pfn, DWORD hInstance,
                        DWORD dwMessage, void* pRecord);

#endif  // MVFX_PLUGINS_GUARDED_CALL_H
