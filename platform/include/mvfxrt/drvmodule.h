/*
** The user-mode camera driver module: what a driver exports so that the
** platform runtime can serve CreateFileW, DeviceIoControl and CloseHandle on
** its device interface paths.
**
** A driver is a module (a "*.dll", an ELF shared object on Linux) that exports,
** with C linkage and the WINAPI (stdcall) convention:
**
**     const MvfxDriverOps* WINAPI MvfxDriverGetOps(void);
**
** The runtime finds a driver by device interface path: a driver registered in
** the process (MvfxRtRegisterDevice, mvfxrt/devices.h) first, then the machine
** hive's entry of the device, which names the driver module and its parameter
** text (docs/drivers.md). At the first CreateFileW on a path the runtime loads
** the module with LoadLibraryW, takes its operations and creates the device;
** every handle of that path then reaches the same device.
**
** Lifetime of a device: pfnCreateDevice once per path per process;
** pfnIoControl for every DeviceIoControl on any of its handles, from any
** thread, concurrently; pfnLastHandleClosed whenever the process closes its
** last handle (the device stays, later opens reach it again); pfnDestroyDevice
** once, when the device is unregistered, its hive entry is removed, or the
** process ends, with no call running and none to follow.
**
** The table is versioned by its size: later versions only append fields, and
** the runtime reads no field beyond dwSize.
**
** Usable from C and C++.
*/
#ifndef MVFX_DRVMODULE_H
#define MVFX_DRVMODULE_H

#include "mvfxrt/types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The name of the export through which the runtime finds a driver's table. */
#define MVFX_DRIVER_GET_OPS_NAME "MvfxDriverGetOps"

typedef struct MvfxDriverOps {
  DWORD dwSize; /* sizeof(MvfxDriverOps); later versions only append */
  /* Creates the driver's device for one device interface path. pszParameters
     is the entry's parameter text (may be empty, never null). Returns
     ERROR_SUCCESS and *ppDevice, or a Win32 error (CreateFileW then fails
     with it). Called once per path per process, at the first CreateFileW. */
  DWORD(WINAPI* pfnCreateDevice)
  (const WCHAR* pszDevicePath, const WCHAR* pszParameters, void** ppDevice);
  /* One DeviceIoControl on a handle of the device. pIn/pOut may be the same
     buffer (the camera service set always passes one buffer as both).
     Returns ERROR_SUCCESS (DeviceIoControl returns TRUE) or a Win32 error
     (FALSE, last error set to it). Called from any thread, concurrently. */
  DWORD(WINAPI* pfnIoControl)
  (void* pDevice, DWORD dwIoControlCode, void* pIn, DWORD cbIn, void* pOut, DWORD cbOut,
   DWORD* pcbReturned);
  /* The process closed its last handle to the device. The device stays:
     event registrations outlive handles. A driver flushes sinks here. */
  void(WINAPI* pfnLastHandleClosed)(void* pDevice);
  /* The device goes away (removed, unregistered, or the process ends).
     No call is running or follows. */
  void(WINAPI* pfnDestroyDevice)(void* pDevice);
  /* Optional (may be null): the capture filter's topology for the COM
     capture-device lookup: node count, and a node's type GUID. */
  DWORD(WINAPI* pfnGetNodeCount)(void* pDevice);
  BOOL(WINAPI* pfnGetNodeType)(void* pDevice, DWORD dwNode, GUID* pType);
  /* Optional (may be null, or left out of a shorter table): a driver that
     finds its cameras by itself, without a hive entry (a V4L2 or a PipeWire
     camera). The runtime asks the finding drivers it knows (docs/drivers.md,
     "Cameras found by their driver") after the hive's entries.
     pfnEnumDevices: the dwIndex-th camera present now, its device path and
     friendly name, each terminated (a buffer may be null with a size of 0);
     index 0 looks again, later indices walk that look. ERROR_NO_MORE_ITEMS
     past the end, ERROR_INSUFFICIENT_BUFFER for a buffer too small.
     pfnFindDevice: whether the driver serves the path now (a camera present,
     or one of its devices that waits to be plugged in again): ERROR_SUCCESS
     with the friendly name, or ERROR_FILE_NOT_FOUND. The runtime opens such a
     path with this module and an empty parameter text. */
  DWORD(WINAPI* pfnEnumDevices)
  (DWORD dwIndex, WCHAR* pszPath, DWORD cchPath, WCHAR* pszName, DWORD cchName);
  DWORD(WINAPI* pfnFindDevice)(const WCHAR* pszPath, WCHAR* pszName, DWORD cchName);
} MvfxDriverOps;

/* The export's type, for GetProcAddress. */
typedef const MvfxDriverOps*(WINAPI* PFN_MVFX_DRIVER_GET_OPS)(void);

#ifdef __cplusplus
}
#endif

#endif /* MVFX_DRVMODULE_H */
