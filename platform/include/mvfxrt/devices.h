/*
** Devices: CreateFileW on a device interface path, DeviceIoControl and
** CloseHandle on the handle it returns, served by user-mode driver modules
** (mvfxrt/drvmodule.h). A driver is found by the device path: one that
** code in the process registered (MvfxRtRegisterDevice) first, then the
** machine hive's entry for the path (HKLM\SOFTWARE\Morvanta Tech\Devices),
** which is read again at every open, so cameras added or removed there are
** seen by a running process. Paths are compared without letter case.
**
** Usable from C and C++. docs/runtime.md and docs/drivers.md describe how the
** calls behave here.
*/
#ifndef MVFXRT_DEVICES_H
#define MVFXRT_DEVICES_H

#include "mvfxrt/ks.h"
#include "mvfxrt/types.h"

#if !defined(_WIN32)

/* A driver's operations table, declared in mvfxrt/drvmodule.h. */
struct MvfxDriverOps;

/* Access rights, sharing and creation modes of CreateFileW. */
#ifndef GENERIC_READ
#define GENERIC_READ 0x80000000UL
#define GENERIC_WRITE 0x40000000UL
#define GENERIC_EXECUTE 0x20000000UL
#define GENERIC_ALL 0x10000000UL
#endif
#define FILE_SHARE_READ 0x00000001UL
#define FILE_SHARE_WRITE 0x00000002UL
#define FILE_SHARE_DELETE 0x00000004UL
#define CREATE_NEW 1UL
#define CREATE_ALWAYS 2UL
#define OPEN_EXISTING 3UL
#define OPEN_ALWAYS 4UL
#define TRUNCATE_EXISTING 5UL
#define FILE_ATTRIBUTE_NORMAL 0x00000080UL
#define FILE_FLAG_OVERLAPPED 0x40000000UL

/* Error codes of these calls that types.h does not carry. */
#ifndef ERROR_DEVICE_REMOVED
#define ERROR_DEVICE_REMOVED 1617L /* the device's driver entry went away */
#endif
#ifndef ERROR_SET_NOT_FOUND
#define ERROR_SET_NOT_FOUND 1170L /* the driver does not serve the property set */
#endif
#ifndef ERROR_IO_PENDING
#define ERROR_IO_PENDING 997L
#endif

/* Asynchronous request record; the runtime runs every request synchronously. */
typedef struct _OVERLAPPED {
  ULONG_PTR Internal;
  ULONG_PTR InternalHigh;
  DWORD Offset;
  DWORD OffsetHigh;
  HANDLE hEvent;
} OVERLAPPED, *LPOVERLAPPED;

MVFXRT_BEGIN_DECLS

/*
** CreateFileW: a handle to the device whose interface path is lpFileName.
** Only existing devices open (dwCreationDisposition OPEN_EXISTING); the access,
** sharing and attribute arguments are accepted and not checked; a file system
** path is not found (the runtime opens devices only). The first open of a path
** in the process loads its driver module and creates the device; later opens
** reach the same device. Errors: ERROR_FILE_NOT_FOUND for a path that no
** registration and no hive entry names, ERROR_PATH_NOT_FOUND for an empty
** path, ERROR_INVALID_PARAMETER for a null path or another disposition,
** ERROR_MOD_NOT_FOUND / ERROR_PROC_NOT_FOUND for a driver module that does not
** load or has no MvfxDriverGetOps, ERROR_BAD_EXE_FORMAT for an operations
** table that is short or lacks a required entry, and the driver's own code when
** pfnCreateDevice fails. On failure the result is INVALID_HANDLE_VALUE; on
** success the last error is 0.
*/
MVFXRT_API HANDLE WINAPI CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                                     LPSECURITY_ATTRIBUTES lpSecurityAttributes,
                                     DWORD dwCreationDisposition, DWORD dwFlagsAndAttributes,
                                     HANDLE hTemplateFile);

/*
** DeviceIoControl: hands the control code and the buffers to the device's
** driver (pfnIoControl) and returns when it has answered, on the calling
** thread; any number of threads may call at once. *lpBytesReturned (when given)
** receives the driver's count (at most nOutBufferSize), 0 on failure, except
** for ERROR_MORE_DATA, where it is the size the data needs (a size query). An OVERLAPPED record is
*accepted
** and the request still completes before the call returns. Result: TRUE, or
** FALSE with ERROR_INVALID_HANDLE for a closed handle or a handle that is not a
** device's, ERROR_NOACCESS for a null buffer with a non-zero size,
** ERROR_DEVICE_REMOVED once the device's registration or hive entry is gone,
** and otherwise the driver's code.
*/
MVFXRT_API BOOL WINAPI DeviceIoControl(HANDLE hDevice, DWORD dwIoControlCode, LPVOID lpInBuffer,
                                       DWORD nInBufferSize, LPVOID lpOutBuffer,
                                       DWORD nOutBufferSize, LPDWORD lpBytesReturned,
                                       LPOVERLAPPED lpOverlapped);

/* CloseHandle (mvfxrt/kernel.h) closes device handles too; the process's last
** handle to a device calls the driver's pfnLastHandleClosed. */

MVFXRT_END_DECLS

#endif /* !_WIN32 */

/* The device registrations, on every system. */
#include "mvfxrt/extensions.h"

#endif /* MVFXRT_DEVICES_H */
