/*
** Kernel Streaming: the request headers and control codes through which user
** mode talks to a camera driver. A property request is one DeviceIoControl
** call with IOCTL_KS_PROPERTY whose buffer starts with a KSPROPERTY header
** (property set GUID, property identifier, GET/SET flags); a node property
** (KSP_NODE) adds the topology node that the request is aimed at.
**
** On Windows these come from <windows.h> and <ks.h>; elsewhere the platform
** runtime declares the same names with the same values and layouts. The
** layouts do not depend on the pointer size, so this header serves every
** target, 64-bit builds of the runtime included.
**
** Usable from C and C++.
*/
#ifndef MVFXRT_KS_H
#define MVFXRT_KS_H

#include <stddef.h>

#include "mvfxrt/types.h"

/* One compile-time check for C11 and C++: record sizes and field offsets. */
#ifndef MVFX_STATIC_ASSERT
#ifdef __cplusplus
#define MVFX_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define MVFX_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif
#endif

#if defined(_WIN32)
#include <ks.h>
#else

/* Device I/O control codes: device type in bits 16-31, required access in
** bits 14-15, function in bits 2-13, buffer method in bits 0-1. */
#ifndef CTL_CODE
#define CTL_CODE(DeviceType, Function, Method, Access)                                \
  (((DWORD)(DeviceType) << 16) | ((DWORD)(Access) << 14) | ((DWORD)(Function) << 2) | \
   (DWORD)(Method))
#endif
#ifndef METHOD_BUFFERED
#define METHOD_BUFFERED 0
#define METHOD_IN_DIRECT 1
#define METHOD_OUT_DIRECT 2
#define METHOD_NEITHER 3
#endif
#ifndef FILE_ANY_ACCESS
#define FILE_ANY_ACCESS 0
#define FILE_READ_ACCESS 1
#define FILE_WRITE_ACCESS 2
#endif

#define FILE_DEVICE_KS 0x0000002F

/* The Kernel Streaming control codes: 0x2F0003, 0x2F0007, 0x2F000B, 0x2F000F,
** 0x2F8013, 0x2F4017, 0x2F001B. The driver reads the request header and the
** data buffer in place (METHOD_NEITHER). */
/* clang-format off */
#define IOCTL_KS_PROPERTY      CTL_CODE(FILE_DEVICE_KS, 0x000, METHOD_NEITHER, FILE_ANY_ACCESS)
#define IOCTL_KS_ENABLE_EVENT  CTL_CODE(FILE_DEVICE_KS, 0x001, METHOD_NEITHER, FILE_ANY_ACCESS)
#define IOCTL_KS_DISABLE_EVENT CTL_CODE(FILE_DEVICE_KS, 0x002, METHOD_NEITHER, FILE_ANY_ACCESS)
#define IOCTL_KS_METHOD        CTL_CODE(FILE_DEVICE_KS, 0x003, METHOD_NEITHER, FILE_ANY_ACCESS)
#define IOCTL_KS_WRITE_STREAM  CTL_CODE(FILE_DEVICE_KS, 0x004, METHOD_NEITHER, FILE_WRITE_ACCESS)
#define IOCTL_KS_READ_STREAM   CTL_CODE(FILE_DEVICE_KS, 0x005, METHOD_NEITHER, FILE_READ_ACCESS)
#define IOCTL_KS_RESET_STATE   CTL_CODE(FILE_DEVICE_KS, 0x006, METHOD_NEITHER, FILE_ANY_ACCESS)
/* clang-format on */

/* Flags of a property request (KSPROPERTY.Flags). */
#define KSPROPERTY_TYPE_GET 0x00000001            /* read the property into the data buffer */
#define KSPROPERTY_TYPE_SET 0x00000002            /* write the property from the data buffer */
#define KSPROPERTY_TYPE_SETSUPPORT 0x00000100     /* is the property set supported at all */
#define KSPROPERTY_TYPE_BASICSUPPORT 0x00000200   /* value type and range of the property */
#define KSPROPERTY_TYPE_RELATIONS 0x00000400      /* properties that change with this one */
#define KSPROPERTY_TYPE_SERIALIZESET 0x00000800   /* serialise the whole set */
#define KSPROPERTY_TYPE_UNSERIALIZESET 0x00001000 /* restore a serialised set */
#define KSPROPERTY_TYPE_SERIALIZERAW 0x00002000   /* serialise in the driver's own form */
#define KSPROPERTY_TYPE_UNSERIALIZERAW 0x00004000 /* restore the driver's own form */
#define KSPROPERTY_TYPE_SERIALIZESIZE 0x00008000  /* size of the serialised set */
#define KSPROPERTY_TYPE_DEFAULTVALUES 0x00010000  /* default values of the property */
#define KSPROPERTY_TYPE_TOPOLOGY 0x10000000       /* the header is a KSP_NODE */

/* Flags of an event request (KSEVENT.Flags). */
#define KSEVENT_TYPE_ENABLE 0x00000001            /* enable the event */
#define KSEVENT_TYPE_ONESHOT 0x00000002           /* disable it again after one signal */
#define KSEVENT_TYPE_ENABLEBUFFERED 0x00000004    /* keep the event data for a query */
#define KSEVENT_TYPE_SETSUPPORT 0x00000100        /* is the event set supported at all */
#define KSEVENT_TYPE_BASICSUPPORT 0x00000200      /* basic support of the event */
#define KSEVENT_TYPE_QUERYBUFFER 0x00000400       /* read buffered event data */
#define KSEVENT_TYPE_TOPOLOGY 0x10000000          /* the request names a topology node */

/* Flags of a method request (KSMETHOD.Flags). */
#define KSMETHOD_TYPE_NONE 0x00000000             /* no data buffer */
#define KSMETHOD_TYPE_READ 0x00000001             /* the driver reads the data buffer */
#define KSMETHOD_TYPE_WRITE 0x00000002            /* the driver writes the data buffer */
#define KSMETHOD_TYPE_MODIFY 0x00000003           /* both */
#define KSMETHOD_TYPE_SOURCE 0x00000004           /* the buffer holds the data to use */
#define KSMETHOD_TYPE_SETSUPPORT 0x00000100       /* is the method set supported at all */
#define KSMETHOD_TYPE_BASICSUPPORT 0x00000200     /* basic support of the method */
#define KSMETHOD_TYPE_TOPOLOGY 0x10000000         /* the request names a topology node */

#pragma pack(push, 4)

/* The header of every property, event and method request: 24 bytes. */
typedef struct KSIDENTIFIER {
  GUID Set;    /* property, event or method set */
  ULONG Id;    /* item within the set */
  ULONG Flags; /* KSPROPERTY_TYPE_*, KSEVENT_TYPE_* or KSMETHOD_TYPE_* */
} KSIDENTIFIER, *PKSIDENTIFIER;

typedef KSIDENTIFIER KSPROPERTY, *PKSPROPERTY;
typedef KSIDENTIFIER KSMETHOD, *PKSMETHOD;
typedef KSIDENTIFIER KSEVENT, *PKSEVENT;

/* A property request aimed at one node of a filter's topology: 32 bytes.
** Property.Flags carries KSPROPERTY_TYPE_TOPOLOGY. */
typedef struct KSP_NODE {
  KSPROPERTY Property; /* set, identifier, GET or SET with TOPOLOGY */
  ULONG NodeId;        /* topology node that answers the request */
  ULONG Reserved;      /* zero */
} KSP_NODE, *PKSP_NODE;

#pragma pack(pop)

#endif /* !_WIN32 */

MVFX_STATIC_ASSERT(sizeof(GUID) == 16, "GUID is 16 bytes");
MVFX_STATIC_ASSERT(sizeof(KSPROPERTY) == 24, "KSPROPERTY is 24 bytes");
MVFX_STATIC_ASSERT(offsetof(KSPROPERTY, Set) == 0, "KSPROPERTY.Set at 0");
MVFX_STATIC_ASSERT(offsetof(KSPROPERTY, Id) == 16, "KSPROPERTY.Id at 16");
MVFX_STATIC_ASSERT(offsetof(KSPROPERTY, Flags) == 20, "KSPROPERTY.Flags at 20");
MVFX_STATIC_ASSERT(sizeof(KSEVENT) == 24, "KSEVENT is 24 bytes");
MVFX_STATIC_ASSERT(sizeof(KSP_NODE) == 32, "KSP_NODE is 32 bytes");
MVFX_STATIC_ASSERT(offsetof(KSP_NODE, NodeId) == 24, "KSP_NODE.NodeId at 24");
MVFX_STATIC_ASSERT(offsetof(KSP_NODE, Reserved) == 28, "KSP_NODE.Reserved at 28");

#endif /* MVFXRT_KS_H */
