// The device seam's calls for the capture-device lookup on Windows
// (win32/com_devenum.cpp): the seam's own devices only, never the system's,
// each returning ERROR_SUCCESS or a Win32 error and leaving the thread's last
// error alone. Internal to the runtime (not exported).
#ifndef MVFXRT_WIN32_DEVICES_H
#define MVFXRT_WIN32_DEVICES_H

#include <string>
#include <utility>
#include <vector>

#include "mvfxrt/win32.h"

// The devices the seam knows now, as (path, friendly name): the process's
// registrations, then the machine hive's entries whose path no registration
// has.
void MvfxRtWinListDevices(std::vector<std::pair<std::wstring, std::wstring>>* pDevices);

// A handle of the seam's device at the path: ERROR_FILE_NOT_FOUND when no
// registration and no hive entry names it, or the driver's error.
DWORD MvfxRtWinOpenDevice(const std::wstring& path, HANDLE* phDevice);

// One request to a device handle of the seam (ERROR_INVALID_HANDLE for any
// other handle); *pcbReturned as DeviceIoControl reports it.
DWORD MvfxRtWinControlDevice(HANDLE hDevice, DWORD dwCode, void* pIn, DWORD cbIn, void* pOut,
                             DWORD cbOut, DWORD* pcbReturned);

// The driver's topology of an open device: 0 nodes and no type for a gone one.
DWORD MvfxRtWinDeviceNodeCount(HANDLE hDevice);
bool MvfxRtWinDeviceNodeType(HANDLE hDevice, DWORD dwNode, GUID* pType);

#endif  // MVFXRT_WIN32_DEVICES_H
