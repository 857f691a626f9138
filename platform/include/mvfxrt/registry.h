/*
** The registry: two hives, the machine's (HKEY_LOCAL_MACHINE) and the current
** user's (HKEY_CURRENT_USER), each kept in one database file, reached through
** the advapi32 calls under their Windows names and signatures. Names are
** compared without letter case, subkeys are enumerated in the order of their
** upper-cased names, values in the order in which they were first set, and
** every call answers with a Win32 error code as its result: when memory runs
** out, ERROR_NOT_ENOUGH_MEMORY with nothing changed (no exception leaves a
** call).
**
** Where the hives live, and the .reg text that `mvfx reg` reads and writes, is
** described in docs/registry.md.
**
** Usable from C and C++.
*/
#ifndef MVFXRT_REGISTRY_H
#define MVFXRT_REGISTRY_H

#include "mvfxrt/types.h"

#if !defined(_WIN32)

/* The two hives. Keys opened below them are small handle values of the
** runtime's own key table, never addresses. */
#define HKEY_CURRENT_USER ((HKEY)(ULONG_PTR)0x80000001UL)
#define HKEY_LOCAL_MACHINE ((HKEY)(ULONG_PTR)0x80000002UL)

/* Access rights of a key handle (samDesired). */
#define KEY_QUERY_VALUE 0x0001UL        /* read values, key information, object name */
#define KEY_SET_VALUE 0x0002UL          /* set and delete values */
#define KEY_CREATE_SUB_KEY 0x0004UL     /* create subkeys */
#define KEY_ENUMERATE_SUB_KEYS 0x0008UL /* enumerate subkeys */
#define KEY_NOTIFY 0x0010UL             /* change notification (accepted, no notifications) */
#define KEY_CREATE_LINK 0x0020UL        /* symbolic links (accepted, no links) */
#define KEY_WOW64_64KEY 0x0100UL        /* view selection: one view only, ignored */
#define KEY_WOW64_32KEY 0x0200UL
#define KEY_READ 0x00020019UL  /* READ_CONTROL | QUERY_VALUE | ENUMERATE_SUB_KEYS | NOTIFY */
#define KEY_WRITE 0x00020006UL /* READ_CONTROL | SET_VALUE | CREATE_SUB_KEY */
#define KEY_EXECUTE KEY_READ
#define KEY_ALL_ACCESS \
  0x000F003FUL /* every standard right (DELETE 0x10000 among them) and key right */

/* Value types. */
#define REG_NONE 0UL
#define REG_SZ 1UL
#define REG_EXPAND_SZ 2UL
#define REG_BINARY 3UL
#define REG_DWORD 4UL
#define REG_DWORD_LITTLE_ENDIAN 4UL
#define REG_DWORD_BIG_ENDIAN 5UL
#define REG_LINK 6UL
#define REG_MULTI_SZ 7UL
#define REG_RESOURCE_LIST 8UL
#define REG_FULL_RESOURCE_DESCRIPTOR 9UL
#define REG_RESOURCE_REQUIREMENTS_LIST 10UL
#define REG_QWORD 11UL
#define REG_QWORD_LITTLE_ENDIAN 11UL

/* Options of RegCreateKeyExW and RegOpenKeyExW, and the disposition out. */
#define REG_OPTION_NON_VOLATILE 0x00000000UL
#define REG_OPTION_VOLATILE 0x00000001UL
#define REG_OPTION_OPEN_LINK 0x00000008UL
#define REG_CREATED_NEW_KEY 0x00000001UL
#define REG_OPENED_EXISTING_KEY 0x00000002UL

#ifndef ERROR_NOACCESS
#define ERROR_NOACCESS 998L
#endif

/* Longest key name component and value name, in characters. */
#define MVFXRT_REG_MAX_KEY_NAME 255
#define MVFXRT_REG_MAX_VALUE_NAME 16383
/* Deepest key below a hive's root, in levels (a key "A\B" is 2 deep). */
#define MVFXRT_REG_MAX_KEY_DEPTH 512

MVFXRT_BEGIN_DECLS

/*
** RegOpenKeyExW: opens the key lpSubKey below hKey (hKey itself again for a
** null or empty lpSubKey) with the rights samDesired.
** Result: ERROR_SUCCESS and *phkResult; ERROR_FILE_NOT_FOUND for a missing key,
** ERROR_INVALID_PARAMETER for a null phkResult or a name component longer than
** 255 characters, ERROR_BAD_PATHNAME for a path starting with or holding an
** empty component, ERROR_KEY_DELETED when hKey's key is gone,
** ERROR_INVALID_HANDLE for an unknown or closed hKey.
** Like Windows, opening asks no right of hKey. Not reproduced: security
** descriptors (every right asked for is granted), links, the 32/64-bit views.
*/
MVFXRT_API LONG WINAPI RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD ulOptions,
                                     REGSAM samDesired, PHKEY phkResult);

/*
** RegCreateKeyExW: opens lpSubKey below hKey, creating it and every missing
** key on the way in one change. lpClass names the class of new keys;
** *lpdwDisposition (optional) receives REG_CREATED_NEW_KEY or
** REG_OPENED_EXISTING_KEY.
** Result: as RegOpenKeyExW, and ERROR_ACCESS_DENIED when a key must be created
** and hKey lacks KEY_CREATE_SUB_KEY or the hive is read-only, and
** ERROR_INVALID_PARAMETER when a key to be created would lie more than
** MVFXRT_REG_MAX_KEY_DEPTH levels below the hive's root. Not reproduced:
** volatile keys (REG_OPTION_VOLATILE gives ERROR_INVALID_PARAMETER) and
** security attributes (ignored).
*/
MVFXRT_API LONG WINAPI RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD Reserved, LPWSTR lpClass,
                                       DWORD dwOptions, REGSAM samDesired,
                                       LPSECURITY_ATTRIBUTES lpSecurityAttributes, PHKEY phkResult,
                                       LPDWORD lpdwDisposition);

/*
** RegCloseKey: closes a key handle. Closing HKEY_LOCAL_MACHINE or
** HKEY_CURRENT_USER succeeds and does nothing, as on Windows.
** Result: ERROR_SUCCESS, or ERROR_INVALID_HANDLE for an unknown or closed key.
*/
MVFXRT_API LONG WINAPI RegCloseKey(HKEY hKey);

/*
** RegDeleteKeyW: deletes the key lpSubKey below hKey with its values; with a
** null or empty lpSubKey, hKey's own key (which then needs the DELETE right).
** Result: ERROR_ACCESS_DENIED for a key that has subkeys or for a hive's root,
** ERROR_FILE_NOT_FOUND for a missing key. Handles still open on the deleted
** key answer ERROR_KEY_DELETED from then on.
*/
MVFXRT_API LONG WINAPI RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey);

/*
** RegDeleteTreeW: deletes lpSubKey with all its subkeys and values in one
** change; with a null lpSubKey, the values and subkeys of hKey but not hKey.
** hKey needs DELETE, KEY_ENUMERATE_SUB_KEYS and KEY_QUERY_VALUE.
*/
MVFXRT_API LONG WINAPI RegDeleteTreeW(HKEY hKey, LPCWSTR lpSubKey);

/*
** RegDeleteValueW: deletes a value (the default value for a null or empty
** name). Needs KEY_SET_VALUE. ERROR_FILE_NOT_FOUND for a missing value.
*/
MVFXRT_API LONG WINAPI RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName);

/*
** RegEnumKeyExW: the name of subkey dwIndex in the order of the upper-cased
** names, which is the order at the time of the call: a subkey deleted between
** two calls moves the later ones down one index. *lpcchName is the capacity in
** characters including the terminator; on success it receives the length
** without it. A name that does not fit gives ERROR_MORE_DATA and leaves the
** buffer and *lpcchName untouched. ERROR_NO_MORE_ITEMS past the last subkey.
** Needs KEY_ENUMERATE_SUB_KEYS.
*/
MVFXRT_API LONG WINAPI RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName,
                                     LPDWORD lpReserved, LPWSTR lpClass, LPDWORD lpcchClass,
                                     PFILETIME lpftLastWriteTime);

/*
** RegEnumValueW: name, type and data of value dwIndex in the order in which
** the values were first set. A name that does not fit gives ERROR_MORE_DATA
** and writes nothing; data that does not fit gives ERROR_MORE_DATA with the
** name written and the needed size in *lpcbData, the data not copied.
** Needs KEY_QUERY_VALUE.
*/
MVFXRT_API LONG WINAPI RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName,
                                     LPDWORD lpcchValueName, LPDWORD lpReserved, LPDWORD lpType,
                                     LPBYTE lpData, LPDWORD lpcbData);

/*
** RegQueryInfoKeyW: class, number of subkeys and values, longest subkey,
** class and value names in characters without the terminator, largest value
** in bytes and the time of the last change. Every out-parameter is optional.
** *lpcbSecurityDescriptor is always 0 (no security descriptors).
** Needs KEY_QUERY_VALUE.
*/
MVFXRT_API LONG WINAPI RegQueryInfoKeyW(HKEY hKey, LPWSTR lpClass, LPDWORD lpcchClass,
                                        LPDWORD lpReserved, LPDWORD lpcSubKeys,
                                        LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen,
                                        LPDWORD lpcValues, LPDWORD lpcbMaxValueNameLen,
                                        LPDWORD lpcbMaxValueLen, LPDWORD lpcbSecurityDescriptor,
                                        PFILETIME lpftLastWriteTime);

/*
** RegQueryValueExW: type and data of a value (the default value for a null or
** empty name). With lpData null only the type and size are returned. Data that
** does not fit gives ERROR_MORE_DATA, the needed size in *lpcbData and the
** buffer untouched. Needs KEY_QUERY_VALUE. ERROR_FILE_NOT_FOUND for a missing
** value; ERROR_INVALID_PARAMETER for lpData without lpcbData or a non-null
** lpReserved. Not reproduced: the terminator that Windows may add to strings
** stored without one (data comes back exactly as stored).
*/
MVFXRT_API LONG WINAPI RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved,
                                        LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData);

/*
** RegSetValueExW: stores cbData bytes of lpData as the value's data with type
** dwType, creating the value or replacing its type and data (it keeps its
** place in the enumeration and the letter case of its first name). Needs
** KEY_SET_VALUE. ERROR_INVALID_PARAMETER for a name longer than 16,383
** characters, ERROR_NOACCESS for a null lpData with a non-zero cbData.
*/
MVFXRT_API LONG WINAPI RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD Reserved, DWORD dwType,
                                      const BYTE* lpData, DWORD cbData);

/*
** RegFlushKey: every change is committed, atomic across a crash of the
** process, when its call returns; this also writes the hive's committed
** changes into its file and syncs it, so that they survive a power loss.
*/
MVFXRT_API LONG WINAPI RegFlushKey(HKEY hKey);

/* ---- Extensions ---------------------------------------------------------- */

MVFXRT_END_DECLS

#endif /* !_WIN32 */

/* The runtime's own registry calls, on every system. */
#include "mvfxrt/extensions.h"

#endif /* MVFXRT_REGISTRY_H */
