// The device calls as this system exports them: CreateFileW, DeviceIoControl
// and the registration extensions, over the device table of
// common/devices.cpp. Every device here is served by a user-mode driver
// module, so a path that no registration and no hive entry names is not found.
//
// This file is the seam for a Windows build: there CreateFileW would first ask
// OpenDevice for the registered drivers and pass every other path (and every
// handle that IsDeviceHandle does not know) to the system's own CreateFileW
// and DeviceIoControl.
#include <new>
#include <string>

#include "common/devices/devices.h"
#include "common/text/text.h"
#include "mvfxrt/devices.h"
#include "mvfxrt/kernel.h"

using namespace mvfxrt;

namespace {

// Copies a text with its terminator into a caller's buffer of cch units.
bool CopyOut(const std::u16string& s, WCHAR* p, DWORD cch) {
  if (p == nullptr && cch == 0) return true;
  if (p == nullptr || s.size() >= cch) return false;
  s.copy(p, s.size());
  p[s.size()] = 0;
  return true;
}

}  // namespace

/*
** CreateFileW: opens a device by its interface path. Only devices open here;
** a file system path is not found. Result: a handle (last error 0), or
** INVALID_HANDLE_VALUE with the error.
*/
HANDLE WINAPI CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                          LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                          DWORD dwFlagsAndAttributes, HANDLE hTemplateFile) {
  (void)dwDesiredAccess;
  (void)dwShareMode;
  (void)lpSecurityAttributes;
  (void)dwFlagsAndAttributes;
  (void)hTemplateFile;
  if (lpFileName == nullptr || dwCreationDisposition != OPEN_EXISTING) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  std::u16string_view path = WideView(lpFileName);
  if (path.empty()) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  HANDLE h = nullptr;
  DWORD dwError = OpenDevice(path, &h);
  if (dwError != ERROR_SUCCESS) {
    SetLastError(dwError);
    return INVALID_HANDLE_VALUE;
  }
  SetLastError(ERROR_SUCCESS);
  return h;
}

/*
** DeviceIoControl: one request to the device's driver, completed before the
** call returns. A buffer given as null with a non-zero size is refused with
** ERROR_NOACCESS before the driver sees it. With an OVERLAPPED record the
** result is recorded in it and its event (if any) is set, as for a request
** that completed at once.
*/
BOOL WINAPI DeviceIoControl(HANDLE hDevice, DWORD dwIoControlCode, LPVOID lpInBuffer,
                            DWORD nInBufferSize, LPVOID lpOutBuffer, DWORD nOutBufferSize,
                            LPDWORD lpBytesReturned, LPOVERLAPPED lpOverlapped) {
  DWORD cbReturned = 0;
  DWORD dwError;
  if ((lpInBuffer == nullptr && nInBufferSize != 0) ||
      (lpOutBuffer == nullptr && nOutBufferSize != 0)) {
    dwError = IsDeviceHandle(hDevice) ? ERROR_NOACCESS : ERROR_INVALID_HANDLE;
  } else {
    dwError = ControlDevice(hDevice, dwIoControlCode, lpInBuffer, nInBufferSize, lpOutBuffer,
                            nOutBufferSize, &cbReturned);
  }
  if (lpBytesReturned) *lpBytesReturned = cbReturned;
  if (lpOverlapped && dwError != ERROR_INVALID_HANDLE) {
    lpOverlapped->Internal = dwError;
    lpOverlapped->InternalHigh = cbReturned;
    if (lpOverlapped->hEvent) SetEvent(lpOverlapped->hEvent);
  }
  if (dwError != ERROR_SUCCESS) {
    SetLastError(dwError);
    return FALSE;
  }
  return TRUE;
}

/* MvfxRtRegisterDevice: see mvfxrt/devices.h. */
BOOL WINAPI MvfxRtRegisterDevice(const WCHAR* pszDevicePath, const WCHAR* pszFriendlyName,
                                 const MvfxDriverOps* pOps, const WCHAR* pszParameters) {
  if (pszDevicePath == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  DWORD dwError = RegisterDevice(WideView(pszDevicePath), WideView(pszFriendlyName), pOps,
                                 WideView(pszParameters));
  if (dwError != ERROR_SUCCESS) {
    SetLastError(dwError);
    return FALSE;
  }
  return TRUE;
}

/* MvfxRtUnregisterDevice: see mvfxrt/devices.h. */
BOOL WINAPI MvfxRtUnregisterDevice(const WCHAR* pszDevicePath) {
  if (pszDevicePath == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  DWORD dwError = UnregisterDevice(WideView(pszDevicePath));
  if (dwError != ERROR_SUCCESS) {
    SetLastError(dwError);
    return FALSE;
  }
  return TRUE;
}

/* MvfxRtEnumDevices: see mvfxrt/devices.h. */
BOOL WINAPI MvfxRtEnumDevices(DWORD dwIndex, WCHAR* pszPath, DWORD cchPath, WCHAR* pszFriendlyName,
                              DWORD cchName) {
  std::u16string path, name;
  DWORD dwError = EnumDevice(dwIndex, &path, &name);
  if (dwError == ERROR_SUCCESS) {
    bool bFits = (pszPath != nullptr || cchPath == 0) &&
                 (pszFriendlyName != nullptr || cchName == 0) &&
                 (pszPath == nullptr || path.size() < cchPath) &&
                 (pszFriendlyName == nullptr || name.size() < cchName);
    if (!bFits) {
      dwError = ERROR_INSUFFICIENT_BUFFER;
    } else {
      CopyOut(path, pszPath, cchPath);
      CopyOut(name, pszFriendlyName, cchName);
    }
  }
  if (dwError != ERROR_SUCCESS) {
    SetLastError(dwError);
    return FALSE;
  }
  return TRUE;
}

/* MvfxRtLiveDevices: see mvfxrt/devices.h. */
DWORD WINAPI MvfxRtLiveDevices(void) { return LiveDeviceCount(); }

/* MvfxRtDeviceHiveReads: see mvfxrt/extensions.h. */
DWORD WINAPI MvfxRtDeviceHiveReads(void) { return HiveReadCount(); }
