// Calls between the kernel area's own source files that are not part of the
// handle-table interface. Internal to the runtime (not exported).
#ifndef MVFXRT_COMMON_KERNEL_INTERNAL_H
#define MVFXRT_COMMON_KERNEL_INTERNAL_H

#include <string>

namespace mvfxrt {

// Abandons every mutex the calling thread owns: called when a thread ends.
void AbandonOwnedMutexes();

// Arranges for AbandonOwnedMutexes to run when the calling thread ends, after
// all its thread_local destructors, whoever started the thread. Called when
// the thread's list of owned mutexes becomes non-empty.
void NoteThreadOwnsMutexes();

// Work that other areas of the runtime do when a thread of the runtime ends,
// before its handle is signalled (the user area destroys the thread's windows
// and queue there, as Windows does before a waiter sees the thread end). One
// procedure; set once, at start-up. Threads the runtime did not start rely on
// the areas' own thread_local clean-up instead.
using ThreadEndHook = void (*)();
void SetThreadEndHook(ThreadEndHook pfnHook);
void RunThreadEndHook();

// Sends one text (UTF-8) to the debug output.
void DebugOutput(const std::string& text);

}  // namespace mvfxrt

#endif  // MVFXRT_COMMON_KERNEL_INTERNAL_H
