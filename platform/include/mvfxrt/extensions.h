/*
** The runtime's own calls, the same on every system: what tools, tests and
** hosts that embed a camera use beside the Win32 API. On POSIX the runtime
** is all of the API; on Windows (mvfxrt/win32_system.h) it is the device
** seam and these calls, and where a call behaves differently over the
** system, its banner says so ("Windows:").
**
** Included by mvfxrt/win32.h and by the headers of each area. Usable from C
** and C++.
*/
#ifndef MVFXRT_EXTENSIONS_H
#define MVFXRT_EXTENSIONS_H

#include "mvfxrt/types.h"

/* A driver's operations table, declared in mvfxrt/drvmodule.h. */
struct MvfxDriverOps;

MVFXRT_BEGIN_DECLS

/* ----------------------------------------------------------------- Devices */

/*
** MvfxRtRegisterDevice: makes the device path known in this process, served by
** the driver whose operations pOps gives (the table must outlive the
** registration), with the friendly name and parameter text given (null reads
** as empty). A registration comes before a hive entry of the same path. Errors:
** ERROR_INVALID_PARAMETER (null path or table, empty path, a table that is
** short or lacks a required entry), ERROR_ALREADY_EXISTS (the path is
** registered already, in any letter case).
*/
MVFXRT_API BOOL WINAPI MvfxRtRegisterDevice(const WCHAR* pszDevicePath,
                                            const WCHAR* pszFriendlyName,
                                            const struct MvfxDriverOps* pOps,
                                            const WCHAR* pszParameters);

/*
** MvfxRtUnregisterDevice: forgets a registration. A device created through it
** is removed as an unplugged camera is: later requests on its open handles fail
** with ERROR_DEVICE_REMOVED, new opens no longer reach it, and pfnDestroyDevice
** runs once no request runs and no handle is open. Errors: ERROR_FILE_NOT_FOUND
** for a path that is not registered.
*/
MVFXRT_API BOOL WINAPI MvfxRtUnregisterDevice(const WCHAR* pszDevicePath);

/*
** MvfxRtEnumDevices: the dwIndex-th camera the runtime knows: the registered
** ones in the order of registration, then the machine hive's entries in the
** order of their key names (entries whose path is registered already are
** skipped). Copies the device path and the friendly name, each terminated
** (either buffer may be null with a size of 0 to skip it). Errors:
** ERROR_NO_MORE_ITEMS past the end, ERROR_INSUFFICIENT_BUFFER for a buffer too
** small (nothing copied).
*/
MVFXRT_API BOOL WINAPI MvfxRtEnumDevices(DWORD dwIndex, WCHAR* pszPath, DWORD cchPath,
                                         WCHAR* pszFriendlyName, DWORD cchName);

/* MvfxRtLiveDevices: devices created in the process and not yet destroyed. */
MVFXRT_API DWORD WINAPI MvfxRtLiveDevices(void);

/*
** MvfxRtDeviceHiveReads: how often the process has read device entries of
** the machine hive so far (one entry, or the list). Opens read the hive only
** when it may have changed since the entry was last read: the runtime is told
** of changes (of this process and of others) by the system, so an open with
** no change in between reads nothing. POSIX only: on Windows the system
** registry serves the entries.
*/
MVFXRT_API DWORD WINAPI MvfxRtDeviceHiveReads(void);

/* --------------------------------------------------------------------- COM */

/* MvfxRtComLiveObjects (an extension): COM objects of the runtime alive in the
** process (enumerators, monikers, property bags, filters), so that a test can
** show that every interface handed out was released. */
MVFXRT_API DWORD WINAPI MvfxRtComLiveObjects(void);

/* ---------------------------------------------------------------- Registry */

/*
** MvfxRtRegistryReset: closes both hives and every open key handle (they
** answer ERROR_INVALID_HANDLE afterwards); the next registry call reads
** MVFX_REGISTRY_DIR again and reopens the hives. For tests that give each test
** a registry folder of its own. Must not be called while a transaction is open.
** Windows: nothing to reset (the system keeps no per-process registry state).
*/
MVFXRT_API void WINAPI MvfxRtRegistryReset(void);

/*
** MvfxRtRegBeginTransaction / MvfxRtRegEndTransaction: make every change that
** the calling thread makes to the hive of hKey (a hive or any key in it) one
** change, committed or rolled back as a whole by End. Between the two calls
** the hive belongs to the calling thread: other threads of the process wait,
** other processes wait up to the hive's busy timeout. A change that fails
** inside the transaction is undone alone and reported as usual. A thread
** that ends with its transaction open gives it up (rolled back).
** Result: ERROR_SUCCESS; ERROR_BUSY for a second Begin on a hive whose
** transaction is open; ERROR_INVALID_FUNCTION for End without Begin;
** ERROR_NOT_OWNER for End from another thread than Begin's.
** Windows: the system commits every call at once; both succeed and do nothing.
*/
MVFXRT_API LONG WINAPI MvfxRtRegBeginTransaction(HKEY hKey);
MVFXRT_API LONG WINAPI MvfxRtRegEndTransaction(HKEY hKey, BOOL bCommit);

/*
** MvfxRtRegQueryKeyName: the object manager's name of an open key,
** "\REGISTRY\MACHINE\<path>" for the machine hive and
** "\REGISTRY\USER\<user>\<path>" for the user hive, with each component in its
** stored letter case. *lpcchName is the capacity in characters including the
** terminator and receives the length without it; a name that does not fit
** gives ERROR_MORE_DATA with the needed capacity (terminator included) in
** *lpcchName. Needs no right.
** Windows: the system's name of the key (NtQueryKey), "\REGISTRY\USER\<sid>\...".
*/
MVFXRT_API LONG WINAPI MvfxRtRegQueryKeyName(HKEY hKey, LPWSTR lpName, LPDWORD lpcchName);

/*
** MvfxRtRegQueryHiveFile: the UTF-8 file name of the database that holds the
** hive of hKey, opened on first use; for messages and tools. *pcbPath is the
** capacity in bytes including the terminator and receives the length without
** it; ERROR_MORE_DATA with the needed capacity when it does not fit.
** Windows: the hives are the system's, with no file to name (ERROR_NOT_SUPPORTED).
*/
MVFXRT_API LONG WINAPI MvfxRtRegQueryHiveFile(HKEY hKey, LPSTR pszPath, LPDWORD pcbPath);

/*
** MvfxRtRegLocateHive: the UTF-8 file name of the database that holds, or
** would hold, the hive HKEY_LOCAL_MACHINE or HKEY_CURRENT_USER, worked out from
** the environment as the first use of the hive does, without opening or
** creating any file or folder: for tools that say where the hives are and for
** commands that only read (a missing file is an empty hive). The capacity
** rule is MvfxRtRegQueryHiveFile's. ERROR_INVALID_HANDLE for another key;
** ERROR_CANTOPEN when no folder can be named.
** Windows: ERROR_NOT_SUPPORTED, as MvfxRtRegQueryHiveFile.
*/
MVFXRT_API LONG WINAPI MvfxRtRegLocateHive(HKEY hHive, LPSTR pszPath, LPDWORD pcbPath);

/* ----------------------------------------------------------------- Modules */

/* MvfxRtFindModule: the file in which LoadLibraryW would find a module, found
** without loading it; ERROR_MOD_NOT_FOUND when neither the full path nor the
** module folders hold it (a bare name may still be found by the system's
** library search when it is loaded). For installers that check a name.
** Windows: the system's search order (SearchPathW over the program's folder,
** the system folders and PATH). */
MVFXRT_API DWORD WINAPI MvfxRtFindModule(LPCWSTR lpLibFileName, LPSTR pszPath, LPDWORD pcbPath);

/* ------------------------------------------------------------ Debug output */

/* MvfxRtSetDebugSink: sends every debug text (UTF-8, as given) to pfnSink
** with pContext, in place of standard error; null restores the default.
** Calls to the sink are serialised; the sink must not write debug output
** itself. Windows: the default is the system's debug output (an attached
** debugger), and the texts are those of the modules' MvfxRtOutputDebugString. */
typedef void(WINAPI* MVFXRT_DEBUG_SINK)(void* pContext, const char* pszText);
MVFXRT_API void WINAPI MvfxRtSetDebugSink(MVFXRT_DEBUG_SINK pfnSink, void* pContext);

MVFXRT_END_DECLS

#endif /* MVFXRT_EXTENSIONS_H */
