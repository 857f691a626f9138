/*
** The kernel services of the platform runtime: kernel objects and their
** handles (events, mutexes, semaphores, threads), waits, the thread's last
** error, the process heap, modules (dynamic libraries), debug output and the
** code-pointer test. Every declaration has the Win32 name, signature and
** calling convention, so that code written against the Windows API builds
** unchanged; a few runtime extensions for tests follow at the end (prefix
** MvfxRt).
**
** Usable from C and C++. docs/runtime.md describes how the calls behave here.
*/
#ifndef MVFXRT_KERNEL_H
#define MVFXRT_KERNEL_H

#include "mvfxrt/types.h"

#if !defined(_WIN32)

/* Wait results and the infinite timeout. */
#ifndef INFINITE
#define INFINITE 0xFFFFFFFFu
#endif
#define WAIT_OBJECT_0 0x00000000L
#define WAIT_ABANDONED 0x00000080L
#define WAIT_ABANDONED_0 0x00000080L
#define WAIT_FAILED ((DWORD)0xFFFFFFFF)
#define MAXIMUM_WAIT_OBJECTS 64
/* WAIT_TIMEOUT (258) comes with the error codes in types.h. */

/* Thread state and creation. */
#define STILL_ACTIVE 259L
#define CREATE_SUSPENDED 0x00000004L

/* Process heap flags. */
#define HEAP_NO_SERIALIZE 0x00000001
#define HEAP_GENERATE_EXCEPTIONS 0x00000004
#define HEAP_ZERO_MEMORY 0x00000008
#define HEAP_REALLOC_IN_PLACE_ONLY 0x00000010

/* Error codes of these calls that types.h does not carry. */
#ifndef ERROR_NOACCESS
#define ERROR_NOACCESS 998L
#endif
#ifndef ERROR_NOT_SUPPORTED
#define ERROR_NOT_SUPPORTED 50L
#endif
#ifndef ERROR_TOO_MANY_POSTS
#define ERROR_TOO_MANY_POSTS 298L
#endif
#ifndef ERROR_NO_SYSTEM_RESOURCES
#define ERROR_NO_SYSTEM_RESOURCES 1450L
#endif
#ifndef ERROR_INVALID_ADDRESS
#define ERROR_INVALID_ADDRESS 487L
#endif

MVFXRT_BEGIN_DECLS

/* ---------------------------------------------------------------- last error */

/*
** GetLastError / SetLastError: the calling thread's last-error value. Each
** thread has its own, starting at 0; runtime calls set it on failure and,
** where Windows does, on success (ERROR_ALREADY_EXISTS).
*/
MVFXRT_API DWORD WINAPI GetLastError(void);
MVFXRT_API void WINAPI SetLastError(DWORD dwErrCode);

/* ------------------------------------------------------------------- handles */

/*
** CloseHandle: closes one handle to a kernel object. The object lives on
** while other handles or waiting threads still use it. Result: TRUE, or FALSE
** with ERROR_INVALID_HANDLE for a closed or unknown handle (Windows raises an
** exception under a debugger as well; here it only fails).
*/
MVFXRT_API BOOL WINAPI CloseHandle(HANDLE hObject);

/* Options of DuplicateHandle. */
#define DUPLICATE_CLOSE_SOURCE 0x00000001
#define DUPLICATE_SAME_ACCESS 0x00000002

/* GetCurrentProcess: the pseudo handle of the calling process ((HANDLE)-1),
** which DuplicateHandle takes as its process arguments; never closed. */
MVFXRT_API HANDLE WINAPI GetCurrentProcess(void);

/*
** DuplicateHandle: a new handle to the object of hSourceHandle, within the
** process (both process arguments are GetCurrentProcess()). The object lives
** until every handle to it is closed; a named object keeps its name as long.
** Access rights are not checked, inheritance does not apply.
** DUPLICATE_CLOSE_SOURCE closes hSourceHandle as well, also when the
** duplication fails; with it lpTargetHandle may be null. Errors:
** ERROR_INVALID_HANDLE (a closed or unknown source, or a process handle
** other than the pseudo handle), ERROR_INVALID_PARAMETER (no lpTargetHandle
** without DUPLICATE_CLOSE_SOURCE), ERROR_NOT_ENOUGH_MEMORY.
*/
MVFXRT_API BOOL WINAPI DuplicateHandle(HANDLE hSourceProcessHandle, HANDLE hSourceHandle,
                                       HANDLE hTargetProcessHandle, LPHANDLE lpTargetHandle,
                                       DWORD dwDesiredAccess, BOOL bInheritHandle, DWORD dwOptions);

/* -------------------------------------------------------------------- events */

/*
** CreateEventW: a manual-reset or auto-reset event, set or not. A name puts
** it in the process's object namespace; an existing event of that name is
** opened instead (new handle, last error ERROR_ALREADY_EXISTS, the state and
** reset mode arguments ignored); a name held by another kind of object fails
** with ERROR_INVALID_HANDLE. Security attributes are ignored.
*/
MVFXRT_API HANDLE WINAPI CreateEventW(LPSECURITY_ATTRIBUTES lpEventAttributes, BOOL bManualReset,
                                      BOOL bInitialState, LPCWSTR lpName);

/*
** OpenEventW: a new handle to the named event. A missing name fails with
** ERROR_FILE_NOT_FOUND, a name of another kind of object with
** ERROR_INVALID_HANDLE. Access rights and inheritance are not checked.
*/
MVFXRT_API HANDLE WINAPI OpenEventW(DWORD dwDesiredAccess, BOOL bInheritHandle, LPCWSTR lpName);

/* SetEvent / ResetEvent: set or clear an event; ERROR_INVALID_HANDLE for a
** handle that is not an event. */
MVFXRT_API BOOL WINAPI SetEvent(HANDLE hEvent);
MVFXRT_API BOOL WINAPI ResetEvent(HANDLE hEvent);

/* ------------------------------------------------------------------- mutexes */

/*
** CreateMutexW: a mutex, owned by the calling thread if bInitialOwner is set.
** Ownership is recursive; a mutex whose owner thread ends is abandoned: the
** next wait gets it with WAIT_ABANDONED_0 (+ index). Names as CreateEventW
** (an existing mutex is opened and bInitialOwner ignored).
*/
MVFXRT_API HANDLE WINAPI CreateMutexW(LPSECURITY_ATTRIBUTES lpMutexAttributes, BOOL bInitialOwner,
                                      LPCWSTR lpName);
MVFXRT_API HANDLE WINAPI OpenMutexW(DWORD dwDesiredAccess, BOOL bInheritHandle, LPCWSTR lpName);

/* ReleaseMutex: gives up one level of ownership; ERROR_NOT_OWNER when the
** calling thread does not own the mutex. */
MVFXRT_API BOOL WINAPI ReleaseMutex(HANDLE hMutex);

/* ---------------------------------------------------------------- semaphores */

/*
** CreateSemaphoreW: a counting semaphore, 0 <= lInitialCount <= lMaximumCount
** and lMaximumCount > 0, else ERROR_INVALID_PARAMETER. Names as CreateEventW.
*/
MVFXRT_API HANDLE WINAPI CreateSemaphoreW(LPSECURITY_ATTRIBUTES lpSemaphoreAttributes,
                                          LONG lInitialCount, LONG lMaximumCount, LPCWSTR lpName);
MVFXRT_API HANDLE WINAPI OpenSemaphoreW(DWORD dwDesiredAccess, BOOL bInheritHandle, LPCWSTR lpName);

/* ReleaseSemaphore: adds lReleaseCount (> 0) to the count; a count that would
** pass the maximum fails with ERROR_TOO_MANY_POSTS and stays unchanged. The
** previous count goes to lpPreviousCount (may be null) on success. */
MVFXRT_API BOOL WINAPI ReleaseSemaphore(HANDLE hSemaphore, LONG lReleaseCount,
                                        LPLONG lpPreviousCount);

/* --------------------------------------------------------------------- waits */

/*
** WaitForSingleObject: waits up to dwMilliseconds (INFINITE: no limit) for an
** event, mutex, semaphore or thread (a thread is signalled when it ends).
** Results: WAIT_OBJECT_0, WAIT_ABANDONED_0 (an abandoned mutex, now owned),
** WAIT_TIMEOUT, or WAIT_FAILED with ERROR_INVALID_HANDLE.
*/
MVFXRT_API DWORD WINAPI WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds);

/*
** WaitForMultipleObjects: 1 to MAXIMUM_WAIT_OBJECTS handles. Wait-any returns
** WAIT_OBJECT_0 + the lowest index signalled (WAIT_ABANDONED_0 + index for an
** abandoned mutex); wait-all takes every object at once and returns
** WAIT_OBJECT_0 (WAIT_ABANDONED_0 if one of them was an abandoned mutex).
** A count of 0 or above 64, a null array, or the same object twice in a
** wait-all fail with ERROR_INVALID_PARAMETER; a bad handle with
** ERROR_INVALID_HANDLE. Alertable waits are not provided.
*/
MVFXRT_API DWORD WINAPI WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll,
                                               DWORD dwMilliseconds);

/* ------------------------------------------------------------------- threads */

/* The start routine of a thread made by _beginthreadex. */
typedef unsigned(WINAPI* MVFXRT_THREAD_START)(void* pArgument);

/*
** _beginthreadex: starts a thread (the C runtime's call, C linkage and the
** default calling convention). Returns its handle (close it with CloseHandle;
** the thread runs on), or 0 with errno and the last error set: EINVAL /
** ERROR_INVALID_PARAMETER for a null start routine or an unknown flag, EAGAIN
** / ERROR_NOT_ENOUGH_MEMORY when no thread can be made. initflag may be 0 or
** CREATE_SUSPENDED (then ResumeThread starts it). The thread id goes to
** *thrdaddr if not null. Security attributes are ignored; stack_size 0 takes
** the system's default.
*/
MVFXRT_EXTERN_C __attribute__((visibility("default"))) uintptr_t _beginthreadex(
    void* security, unsigned stack_size, MVFXRT_THREAD_START start_address, void* arglist,
    unsigned initflag, unsigned* thrdaddr);

/* ResumeThread: lets a suspended thread run; returns the previous suspend
** count (1 or 0), or (DWORD)-1 with ERROR_INVALID_HANDLE. */
MVFXRT_API DWORD WINAPI ResumeThread(HANDLE hThread);

/* GetExitCodeThread: the start routine's result, or STILL_ACTIVE while the
** thread runs. */
MVFXRT_API BOOL WINAPI GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode);

/* GetCurrentThreadId: the calling thread's system id (never 0). */
MVFXRT_API DWORD WINAPI GetCurrentThreadId(void);

/* Sleep: suspends the calling thread for at least dwMilliseconds (0 yields). */
MVFXRT_API void WINAPI Sleep(DWORD dwMilliseconds);

/* GetTickCount: milliseconds of a monotonic clock, wrapping after 49.7 days. */
MVFXRT_API DWORD WINAPI GetTickCount(void);
MVFXRT_API ULONGLONG WINAPI GetTickCount64(void);

/* ---------------------------------------------------------------------- heap */

/*
** GetProcessHeap / HeapAlloc / HeapReAlloc / HeapFree / HeapSize: the process
** heap (the only heap). HEAP_ZERO_MEMORY zero-fills (on reallocation: the
** bytes added). A failed allocation returns null with ERROR_NOT_ENOUGH_MEMORY.
** HeapFree of null succeeds; a block not from this heap (or freed already,
** when that can still be told) fails with ERROR_INVALID_PARAMETER.
*/
MVFXRT_API HANDLE WINAPI GetProcessHeap(void);
MVFXRT_API LPVOID WINAPI HeapAlloc(HANDLE hHeap, DWORD dwFlags, SIZE_T dwBytes);
MVFXRT_API LPVOID WINAPI HeapReAlloc(HANDLE hHeap, DWORD dwFlags, LPVOID lpMem, SIZE_T dwBytes);
MVFXRT_API BOOL WINAPI HeapFree(HANDLE hHeap, DWORD dwFlags, LPVOID lpMem);
MVFXRT_API SIZE_T WINAPI HeapSize(HANDLE hHeap, DWORD dwFlags, LPCVOID lpMem);

/* ------------------------------------------------------------------- modules */

/*
** LoadLibraryW: loads a module (a shared object named "*.dll"), or adds a
** reference to it when it is loaded already. A name without a folder is
** searched in the folders of MVFX_MODULE_PATH (':'-separated), then in the
** installation's module folder, then by the system's library search; a name
** with a folder ('/' or '\') is loaded from there alone. A name without an
** extension gets ".dll". Symbols stay local to the module. Errors:
** ERROR_MOD_NOT_FOUND, ERROR_BAD_EXE_FORMAT (not a loadable object for this
** system), ERROR_PROC_NOT_FOUND (it needs a symbol nothing provides); the
** loader's reason goes to the debug output.
*/
MVFXRT_API HMODULE WINAPI LoadLibraryW(LPCWSTR lpLibFileName);

/* GetProcAddress: an exported function by name (ordinals are not supported);
** ERROR_PROC_NOT_FOUND for a missing export, ERROR_MOD_NOT_FOUND for a module
** that is not loaded. A null module means the main program. */
MVFXRT_API FARPROC WINAPI GetProcAddress(HMODULE hModule, LPCSTR lpProcName);

/* FreeLibrary: drops one reference; the last one unloads the module. */
MVFXRT_API BOOL WINAPI FreeLibrary(HMODULE hLibModule);

/* ------------------------------------------------------------- debug output */

/*
** OutputDebugStringW / OutputDebugStringA: hands a text to the debug sink.
** Off by default; MVFX_DEBUG=1 in the environment writes each text to standard
** error; MvfxRtSetDebugSink installs a receiver instead.
*/
MVFXRT_API void WINAPI OutputDebugStringW(LPCWSTR lpOutputString);
MVFXRT_API void WINAPI OutputDebugStringA(LPCSTR lpOutputString);

/* ------------------------------------------------------ code-pointer test */

/*
** IsBadCodePtr: non-zero for null, the all-ones value and an address outside
** the executable code of every loaded object; zero for the address of code.
*/
MVFXRT_API BOOL WINAPI IsBadCodePtr(FARPROC lpfn);

/* ---------------------------------------------------------------- Extensions */
/* Runtime calls that Windows does not have, for tests and diagnostics. */

/* MvfxRtHeapFailNth: makes the n-th HeapAlloc/HeapReAlloc from now fail
** (1: the next one), once; 0 disables. */
MVFXRT_API void WINAPI MvfxRtHeapFailNth(DWORD n);

/* MvfxRtHeapFailPending: non-zero while a failure that MvfxRtHeapFailNth
** armed has not happened yet. */
MVFXRT_API BOOL WINAPI MvfxRtHeapFailPending(void);

/* MvfxRtHeapLiveBlocks: blocks of the process heap allocated and not freed. */
MVFXRT_API DWORD WINAPI MvfxRtHeapLiveBlocks(void);

/* MvfxRtHeapAllocations: allocations from the process heap so far, every
** HeapAlloc that succeeded and every HeapReAlloc that moved or resized a
** block; a test takes it before and after a path to count what the path
** allocated, freed or not. */
MVFXRT_API DWORD WINAPI MvfxRtHeapAllocations(void);

/* MvfxRtLiveHandles: kernel-object handles open in the process. */
MVFXRT_API DWORD WINAPI MvfxRtLiveHandles(void);

MVFXRT_END_DECLS

#endif /* !_WIN32 */

/* MvfxRtFindModule and MvfxRtSetDebugSink, on every system. */
#include "mvfxrt/extensions.h"

#endif /* MVFXRT_KERNEL_H */
