// The POSIX runtime's test hooks, declared for the manager's tests built
// against the system (this header is put in front of each of their sources
// by the build). Windows' heap has no failure injection: the checks that
// need it are left out of the Windows run by name
// (tests/windows/CMakeLists.txt), and a call that is left in fails its test.
// The counts of live heap blocks and handles are the system's (see
// runtime_hooks.cpp).
#ifndef MVFX_TESTS_WINDOWS_RUNTIME_HOOKS_H
#define MVFX_TESTS_WINDOWS_RUNTIME_HOOKS_H

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#ifdef __cplusplus
extern "C" {
#endif
void WINAPI MvfxRtHeapFailNth(DWORD n);
BOOL WINAPI MvfxRtHeapFailPending(void);
DWORD WINAPI MvfxRtHeapLiveBlocks(void);
DWORD WINAPI MvfxRtLiveHandles(void);
#ifdef __cplusplus
}
#endif

// unsetenv, which the C runtime of Windows spells as an empty _putenv_s.
#define unsetenv(name) _putenv_s((name), "")

#endif  // MVFX_TESTS_WINDOWS_RUNTIME_HOOKS_H
