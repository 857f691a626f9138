/*
** Windows: the system's API as mvfx calls it, plus the runtime's seam.
**
** Everything the core calls is the system's own (kernel objects, waits,
** threads, heap, modules, the registry, windows and messages, COM), except
** where Windows cannot know the project's user-mode camera drivers (the
** virtual camera): CreateFileW, DeviceIoControl and CloseHandle on their
** device paths, and the capture-device lookup (CoCreateInstance of the system
** device enumerator). Those names are mapped here to the runtime's functions
** of the same signature (MvfxRtCreateFileW and the others), which serve a
** registered or hive-listed device themselves and hand every other path,
** handle or class to the system. The mapping is a macro, so that the core
** calls the names it always calls and carries no system test of its own.
**
** The runtime's own extensions that tools and tests use (device registration,
** the registry's transaction brackets and key names, the module search, the
** debug sink) are declared once for both systems, in mvfxrt/extensions.h,
** which says where one behaves differently over the system.
**
** Included by mvfxrt/types.h after <windows.h>. Usable from C and C++.
*/
#ifndef MVFXRT_WIN32_SYSTEM_H
#define MVFXRT_WIN32_SYSTEM_H

/* <windows.h> first: the others build on it. */
/* clang-format off */
#include <windows.h>
#include <winternl.h>
#include <shlobj.h>
#include <shlwapi.h>
#include <objbase.h>
#include <oleauto.h>
#include <strmif.h>
#include <vfwmsgs.h>
#include <uuids.h>
#include <ks.h>
#include <ksproxy.h>
#include <process.h>
#include <stdlib.h>
/* clang-format on */

/* Status codes of the native calls that <windows.h> leaves to ntstatus.h. */
#ifndef STATUS_SUCCESS
#define STATUS_SUCCESS ((NTSTATUS)0x00000000L)
#endif
#ifndef STATUS_BUFFER_OVERFLOW
#define STATUS_BUFFER_OVERFLOW ((NTSTATUS)0x80000005L)
#endif
#ifndef STATUS_INFO_LENGTH_MISMATCH
#define STATUS_INFO_LENGTH_MISMATCH ((NTSTATUS)0xC0000004L)
#endif
#ifndef STATUS_INVALID_INFO_CLASS
#define STATUS_INVALID_INFO_CLASS ((NTSTATUS)0xC0000003L)
#endif
#ifndef STATUS_INVALID_PARAMETER
#define STATUS_INVALID_PARAMETER ((NTSTATUS)0xC000000DL)
#endif
#ifndef STATUS_NO_MEMORY
#define STATUS_NO_MEMORY ((NTSTATUS)0xC0000017L)
#endif

/* The registry's documented limits: key names of 255 characters, value names
** of 16,383, keys 512 levels deep. */
#define MVFXRT_REG_MAX_KEY_NAME 255
#define MVFXRT_REG_MAX_VALUE_NAME 16383
#define MVFXRT_REG_MAX_KEY_DEPTH 512

#ifndef ERROR_DEVICE_REMOVED
#define ERROR_DEVICE_REMOVED 1617L
#endif

/* The topology of a capture filter, as Windows declares it in vidcap.h,
** where the cross toolchain's headers lack it. */
#if defined(__cplusplus) && !defined(__IKsTopologyInfo_INTERFACE_DEFINED__)
#define __IKsTopologyInfo_INTERFACE_DEFINED__
struct IKsTopologyInfo : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_NumCategories(DWORD* pdwNumCategories) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Category(DWORD dwIndex, GUID* pCategory) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_NumConnections(DWORD* pdwNumConnections) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ConnectionInfo(DWORD dwIndex,
                                                       KSTOPOLOGY_CONNECTION* pConnectionInfo) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_NodeName(DWORD dwNodeId, WCHAR* pwchNodeName,
                                                 DWORD dwBufSize, DWORD* pdwNameLen) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_NumNodes(DWORD* pdwNumNodes) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_NodeType(DWORD dwNodeId, GUID* pNodeType) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateNodeInstance(DWORD dwNodeId, REFIID iid,
                                                       void** ppvObject) = 0;
};
inline constexpr IID IID_IKsTopologyInfo = {
    0x720D4AC0, 0x7533, 0x11D0, {0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00}};
#endif

MVFXRT_BEGIN_DECLS

/* ------------------------------------------------------------- Device seam */

/*
** MvfxRtCreateFileW: CreateFileW that first looks the path up among the
** devices of the runtime (registered in the process, then the machine hive's
** entries under HKLM\SOFTWARE\Morvanta Tech\Devices, read at every open) and
** opens the device through its driver module; every other path goes to the
** system's CreateFileW unchanged. A device handle is a real handle of the
** process (an unnamed event), so it never collides with the system's.
*/
MVFXRT_API HANDLE WINAPI MvfxRtCreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess,
                                           DWORD dwShareMode,
                                           LPSECURITY_ATTRIBUTES lpSecurityAttributes,
                                           DWORD dwCreationDisposition, DWORD dwFlagsAndAttributes,
                                           HANDLE hTemplateFile);

/* MvfxRtDeviceIoControl: DeviceIoControl, handed to the driver for a device
** handle of the runtime and to the system for any other handle. */
MVFXRT_API BOOL WINAPI MvfxRtDeviceIoControl(HANDLE hDevice, DWORD dwIoControlCode,
                                             LPVOID lpInBuffer, DWORD nInBufferSize,
                                             LPVOID lpOutBuffer, DWORD nOutBufferSize,
                                             LPDWORD lpBytesReturned, LPOVERLAPPED lpOverlapped);

/* MvfxRtCloseHandle: CloseHandle; the last handle of a runtime device calls
** its driver's pfnLastHandleClosed. */
MVFXRT_API BOOL WINAPI MvfxRtCloseHandle(HANDLE hObject);

/* --------------------------------------------------- Capture-device lookup */

/*
** MvfxRtCoCreateInstance: CoCreateInstance, except that the system device
** enumerator (CLSID_SystemDeviceEnum) comes from the runtime: its video input
** category lists the runtime's cameras first (property bag "FriendlyName" and
** "DevicePath"; the moniker binds to a capture filter whose IKsTopologyInfo
** answers the driver's nodes), then the system's own video inputs; every other
** category and class goes to the system.
*/
MVFXRT_API HRESULT WINAPI MvfxRtCoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter,
                                                 DWORD dwClsContext, REFIID riid, LPVOID* ppv);

/* ------------------------------------------------------------ Debug output */

/* MvfxRtOutputDebugStringW/A: OutputDebugString through the sink when one is
** installed, else the system's. */
MVFXRT_API void WINAPI MvfxRtOutputDebugStringW(LPCWSTR lpOutputString);
MVFXRT_API void WINAPI MvfxRtOutputDebugStringA(LPCSTR lpOutputString);

MVFXRT_END_DECLS

/* setenv, the one POSIX call of the tools that the C runtime of Windows names
** otherwise (_putenv_s; an empty value there removes the variable). */
static inline int mvfxrt_setenv(const char* pszName, const char* pszValue, int bOverwrite) {
  if (!bOverwrite && getenv(pszName) != NULL) return 0;
  return _putenv_s(pszName, pszValue) == 0 ? 0 : -1;
}
#define setenv mvfxrt_setenv

/* The core's calls of these names reach the seam. The runtime's own source
** defines MVFXRT_SYSTEM_CALLS to reach the system's. */
#if !defined(MVFXRT_SYSTEM_CALLS)
#undef CreateFile
#define CreateFile MvfxRtCreateFileW
#define CreateFileW MvfxRtCreateFileW
#define DeviceIoControl MvfxRtDeviceIoControl
#define CloseHandle MvfxRtCloseHandle
#define CoCreateInstance MvfxRtCoCreateInstance
#undef OutputDebugString
#define OutputDebugString MvfxRtOutputDebugStringW
#define OutputDebugStringW MvfxRtOutputDebugStringW
#define OutputDebugStringA MvfxRtOutputDebugStringA
#endif

#endif /* MVFXRT_WIN32_SYSTEM_H */
