/*
** The native object query of the platform runtime's Win32 subset:
** NtQueryObject (ntdll) with ObjectNameInformation, the object manager's name
** of a handle. Windows code reaches it at run time by name
** (LoadLibraryW(L"ntdll.dll") and GetProcAddress); the runtime answers for
** "ntdll.dll" itself, so that code works unchanged (docs/runtime.md).
**
** Usable from C and C++.
*/
#ifndef MVFXRT_NT_H
#define MVFXRT_NT_H

#include "mvfxrt/types.h"

#if !defined(_WIN32)

#ifndef NTAPI
#define NTAPI WINAPI
#endif

#define STATUS_SUCCESS ((NTSTATUS)0x00000000L)
#define STATUS_BUFFER_OVERFLOW ((NTSTATUS)0x80000005L)
#define STATUS_INVALID_HANDLE ((NTSTATUS)0xC0000008L)
#define STATUS_INVALID_PARAMETER ((NTSTATUS)0xC000000DL)
#define STATUS_ACCESS_VIOLATION ((NTSTATUS)0xC0000005L)
#define STATUS_INFO_LENGTH_MISMATCH ((NTSTATUS)0xC0000004L)
#define STATUS_INVALID_INFO_CLASS ((NTSTATUS)0xC0000003L)
#define STATUS_NO_MEMORY ((NTSTATUS)0xC0000017L)
#define NT_SUCCESS(s) (((NTSTATUS)(s)) >= 0)

/* A counted string: Length and MaximumLength in bytes, no terminator counted. */
typedef struct _UNICODE_STRING {
  USHORT Length;
  USHORT MaximumLength;
  PWSTR Buffer;
} UNICODE_STRING, *PUNICODE_STRING;

typedef enum _OBJECT_INFORMATION_CLASS {
  ObjectBasicInformation = 0,
  ObjectNameInformation = 1,
  ObjectTypeInformation = 2
} OBJECT_INFORMATION_CLASS;

/* The reply of ObjectNameInformation: the counted name, whose characters
** follow the record in the same buffer, terminated. */
typedef struct _OBJECT_NAME_INFORMATION {
  UNICODE_STRING Name;
} OBJECT_NAME_INFORMATION, *POBJECT_NAME_INFORMATION;

MVFXRT_BEGIN_DECLS

/*
** NtQueryObject with ObjectNameInformation: the name of the object behind
** Handle, as OBJECT_NAME_INFORMATION followed by the name's characters and a
** terminator. A registry key answers "\REGISTRY\MACHINE\<path>" or
** "\REGISTRY\USER\<user>\<path>"; any other handle of the runtime an empty
** name (Length 0, Buffer null).
**   ObjectInformation / ObjectInformationLength: the reply buffer
**   ReturnLength: optional; receives the bytes written, or needed
** Returns STATUS_SUCCESS; STATUS_INFO_LENGTH_MISMATCH when the buffer cannot
** take the record itself and STATUS_BUFFER_OVERFLOW when it cannot take the
** name (nothing written, *ReturnLength the size needed in both cases);
** STATUS_INVALID_HANDLE for a null, closed or unknown handle;
** STATUS_INVALID_INFO_CLASS for any other class (not reproduced: the basic
** and type information); STATUS_ACCESS_VIOLATION for a null buffer with a
** non-zero length.
*/
MVFXRT_API NTSTATUS NTAPI NtQueryObject(HANDLE Handle,
                                        OBJECT_INFORMATION_CLASS ObjectInformationClass,
                                        PVOID ObjectInformation, ULONG ObjectInformationLength,
                                        PULONG ReturnLength);

MVFXRT_END_DECLS

#endif /* !_WIN32 */

#endif /* MVFXRT_NT_H */
