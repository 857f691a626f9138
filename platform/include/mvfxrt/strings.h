/*
** Text conversion of the platform runtime's Win32 subset: UTF-16 to and from
** the UTF-8 that POSIX file systems, terminals and SQLite use.
**
** Usable from C and C++.
*/
#ifndef MVFXRT_STRINGS_H
#define MVFXRT_STRINGS_H

#include "mvfxrt/types.h"

#if !defined(_WIN32)

#define CP_ACP 0
#define CP_UTF8 65001

MVFXRT_BEGIN_DECLS

/*
** WideCharToMultiByte: converts UTF-16 to UTF-8.
**   uCodePage      CP_UTF8 (CP_ACP is taken as UTF-8, the system's own code page)
**   dwFlags        must be 0
**   lpWide/cchWide the text; cchWide -1 means up to and including its terminator
**   lpMulti/cbMulti the output; cbMulti 0 asks for the size needed
**   lpDefaultChar, lpUsedDefaultChar must be null for CP_UTF8, as on Windows
** Returns the bytes written (or needed), 0 on failure with the last error:
** ERROR_INVALID_PARAMETER, ERROR_INVALID_FLAGS, ERROR_INSUFFICIENT_BUFFER.
** Unpaired surrogates become U+FFFD, as Windows does since Vista.
*/
MVFXRT_API INT WINAPI WideCharToMultiByte(UINT uCodePage, DWORD dwFlags, LPCWSTR lpWide,
                                          INT cchWide, LPSTR lpMulti, INT cbMulti,
                                          LPCSTR lpDefaultChar, LPBOOL lpUsedDefaultChar);

/*
** MultiByteToWideChar: converts UTF-8 to UTF-16; the same conventions in the
** other direction. Each malformed sequence becomes one U+FFFD: its longest
** valid start (the lead byte and the continuation bytes that fit), as
** Windows and the Unicode standard's recommended practice do.
*/
MVFXRT_API INT WINAPI MultiByteToWideChar(UINT uCodePage, DWORD dwFlags, LPCSTR lpMulti,
                                          INT cbMulti, LPWSTR lpWide, INT cchWide);

MVFXRT_END_DECLS

#endif /* !_WIN32 */

#endif /* MVFXRT_STRINGS_H */
