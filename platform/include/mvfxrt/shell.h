/*
** Paths, the system's data folders and the shlwapi string functions of the
** platform runtime's Win32 subset: GetFullPathNameW (kernel32),
** SHGetFolderPathW (shell32), StrCmpIW, StrCmpNIW, StrStrIW and StrRStrIW
** (shlwapi).
**
** On POSIX, both '\' and '/' separate path components. A path that starts
** with a separator is a POSIX path and comes back with '/'; one that starts
** with a drive ("D:\", "D:/") is a Windows path and comes back with '\'.
** The data folders are the XDG data folders unless the environment names
** others (docs/runtime.md).
**
** Usable from C and C++.
*/
#ifndef MVFXRT_SHELL_H
#define MVFXRT_SHELL_H

#include "mvfxrt/types.h"

#if !defined(_WIN32)

/* Folders of SHGetFolderPathW (its csidl argument). */
#define CSIDL_APPDATA 0x001A        /* the user's application data folder */
#define CSIDL_COMMON_APPDATA 0x0023 /* the application data folder of all users */
#define CSIDL_FLAG_CREATE 0x8000    /* accepted; the folder is not created */
#define CSIDL_FLAG_DONT_VERIFY 0x4000
#define CSIDL_FLAG_MASK 0xFF00

#ifndef HRESULT_FROM_WIN32
#define HRESULT_FROM_WIN32(x) \
  ((HRESULT)(x) <= 0 ? ((HRESULT)(x)) : ((HRESULT)(((x)&0x0000FFFF) | (7 << 16) | 0x80000000)))
#endif

/* dwFlags of SHGetFolderPathW; both give the same folder here. */
#define SHGFP_TYPE_CURRENT 0
#define SHGFP_TYPE_DEFAULT 1

MVFXRT_BEGIN_DECLS

/*
** GetFullPathNameW: the full form of lpFileName, made by text alone (the file
** need not exist): a relative name is taken below the current folder, "."
** and ".." components are resolved (".." never climbs above the root or the
** drive), repeated separators become one, and a trailing separator is kept.
** The separators become those of the path's kind (file comment above).
**   nBufferLength  capacity of lpBuffer in characters, terminator included
**   lpFilePart     optional: receives the address of the last component in
**                  lpBuffer, or null when the path ends in a separator
** Returns the length without the terminator when it fits; otherwise the
** capacity needed (terminator included) with the buffer untouched; 0 on
** failure with the last error: ERROR_INVALID_PARAMETER (null name),
** ERROR_INVALID_NAME (empty name), ERROR_FILENAME_EXCED_RANGE (longer than
** 32,767 characters), or the system's error of the current folder.
** Not reproduced: UNC and device paths ("\\server\", "\\?\"), the current
** folder of another drive (a drive-relative name "D:x" is taken below "D:\").
*/
MVFXRT_API DWORD WINAPI GetFullPathNameW(LPCWSTR lpFileName, DWORD nBufferLength, LPWSTR lpBuffer,
                                         LPWSTR* lpFilePart);

/*
** SHGetFolderPathW: the folder csidl (CSIDL_APPDATA, CSIDL_COMMON_APPDATA;
** the CSIDL_FLAG_* bits are accepted and ignored) into pszPath, a buffer of
** MAX_PATH characters, without a trailing separator. hwnd and hToken are not
** used (only the calling user's folders exist).
**   CSIDL_APPDATA         $MVFX_APPDATA, else $XDG_DATA_HOME, else
**                         $HOME/.local/share
**   CSIDL_COMMON_APPDATA  $MVFX_COMMON_APPDATA, else the first folder of
**                         $XDG_DATA_DIRS, else /usr/local/share
** Values that are empty or not absolute are skipped, as XDG asks.
** Returns S_OK; E_INVALIDARG for a null pszPath, another csidl or a dwFlags
** other than SHGFP_TYPE_*; HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE)
** for a folder of MAX_PATH characters or more (pszPath untouched);
** HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND) when neither the variables nor
** the home folder name it. The folder is not created.
*/
MVFXRT_API HRESULT WINAPI SHGetFolderPathW(HWND hwnd, int csidl, HANDLE hToken, DWORD dwFlags,
                                           LPWSTR pszPath);

/*
** StrCmpIW: compares two strings without regard to letter case: <0, 0, >0.
** Letters fold in ASCII, Latin-1, Latin Extended-A, Greek and Cyrillic; the
** order is that of the folded code units, not the user locale's linguistic
** order of Windows. A null string sorts before every other one.
*/
MVFXRT_API int WINAPI StrCmpIW(LPCWSTR psz1, LPCWSTR psz2);

/* StrCmpNIW: StrCmpIW of at most nChar characters (0 or less: equal). */
MVFXRT_API int WINAPI StrCmpNIW(LPCWSTR psz1, LPCWSTR psz2, int nChar);

/*
** StrStrIW: the first occurrence of pszSrch in pszFirst, letter case
** ignored as in StrCmpIW, or null when there is none or either string is
** null or pszSrch is empty.
*/
MVFXRT_API LPWSTR WINAPI StrStrIW(LPCWSTR pszFirst, LPCWSTR pszSrch);

/*
** StrRStrIW: the last occurrence of pszSrch in pszSource that starts before
** pszLast (null: the end of pszSource), letter case ignored, or null as for
** StrStrIW. As on Windows an occurrence may run on past pszLast.
*/
MVFXRT_API LPWSTR WINAPI StrRStrIW(LPCWSTR pszSource, LPCWSTR pszLast, LPCWSTR pszSrch);

MVFXRT_END_DECLS

#endif /* !_WIN32 */

#endif /* MVFXRT_SHELL_H */
