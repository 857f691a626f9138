// The two things the runtime asks of the system that POSIX does not name:
// the system's id of a thread and the file a loaded module came from. Each
// system has its own file (platform/linux/system_specific.cpp); CMake picks it.
// Internal to the runtime (not exported).
#ifndef MVFXRT_POSIX_SYSTEM_SPECIFIC_H
#define MVFXRT_POSIX_SYSTEM_SPECIFIC_H

#include <string>

#include "mvfxrt/kernel.h"

namespace mvfxrt {

// The system's id of the calling thread: unique among the system's running
// threads, as a Windows thread id is, and never 0.
DWORD SystemThreadId();

// The file of a module the dynamic loader has loaded (a handle from dlopen),
// or empty for the main program or when the loader does not say.
std::string LoadedModulePath(void* hModule);

}  // namespace mvfxrt

#endif  // MVFXRT_POSIX_SYSTEM_SPECIFIC_H
