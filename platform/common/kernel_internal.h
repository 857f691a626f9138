// Calls between the kernel area's own source files that are not part of the
// handle-table interface. Internal to the runtime (not exported).
#ifndef MVFXRT_COMMON_KERNEL_INTERNAL_H
#define MVFXRT_COMMON_KERNEL_INTERNAL_H

#include <string>

namespace mvfxrt {

// Abandons every mutex the calling thread owns: called when a thread ends.
void AbandonOwnedMutexes();

// Sends one text (UTF-8) to the debug output.
void DebugOutput(const std::string& text);

}  // namespace mvfxrt

#endif  // MVFXRT_COMMON_KERNEL_INTERNAL_H
