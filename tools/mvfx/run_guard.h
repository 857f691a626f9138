// What `mvfx run` does when a plug-in crashes or hangs while it streams: it
// names the plug-in (id, library, the message in progress, from the
// manager's calls in progress, mvfx/host.h) before the process ends, and
// bounds the close of a run whose plug-in does not return. The crash
// handler is the system's (run_guard_posix.cpp, run_guard_win32.cpp); the
// rest is common (run_guard.cpp).
#ifndef MVFX_TOOLS_RUN_GUARD_H
#define MVFX_TOOLS_RUN_GUARD_H

#include <functional>
#include <string>

#include "mvfx/host.h"

namespace mvfx::tool::run {

// The name of a plug-in message ("PIN_PROCESS_FRAME"), "a message" for others.
const char* PlugInMessageName(unsigned long dwMessage);

// "plug-in 7 (MvX.dll) in PIN_PROCESS_FRAME" for a call in progress.
std::string CallText(const PinMgrCallInProgress& call);

// From now on a crash on a thread that is inside a plug-in prints the
// plug-in's call to standard error, then the process ends as the crash would
// end it. A null pfn (a manager without the export) does nothing.
void NameCrashingPlugIns(PFN_MvFxPlugInMgrCallsInProgress pfn);

// The longest call into a plug-in that has run for at least dwMilliseconds,
// as CallText gives it, or empty when there is none.
std::string HungCall(PFN_MvFxPlugInMgrCallsInProgress pfn, unsigned long dwMilliseconds);

// Runs close on a thread of its own; when it has not returned within
// dwMilliseconds, prints why to standard error (naming the plug-in still in
// a call) and ends the process with status 1.
void BoundedClose(const std::function<void()>& close, PFN_MvFxPlugInMgrCallsInProgress pfn,
                  unsigned long dwMilliseconds);

}  // namespace mvfx::tool::run

#endif  // MVFX_TOOLS_RUN_GUARD_H
