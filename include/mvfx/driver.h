/*
** The camera driver's private property set, KSPROPSETID_CameraService: every
** property identifier, driver event, request and reply record, the media type
** codes and the video format record, plus the camera's vendor extension unit
** as far as the autofocus probe uses it.
**
** Every request is one DeviceIoControl call with IOCTL_KS_PROPERTY on a handle
** to the camera's device interface, with one buffer given as both input and
** output, of the property's size. The buffer opens with a KSPROPERTY header
** (Set, Id, Flags) and a status word that the driver writes: 0 when it carried
** the request out, another value when not. A request succeeds only when the
** call succeeds and the status word is 0. The library zero-fills a buffer
** before its first use and sets the fields its record names; fields that a
** record marks as reserved are sent as zero and never read.
**
** The records are wire formats: little-endian, packed to 4 bytes (so that a
** 64-bit field sits at a multiple of 4 on every system), handles and pointers
** 32 bits wide. They are laid out for the 32-bit x86 target. On another target
** the header refuses to compile, unless MVFX_SDK_PORTABLE_ONLY is defined: then
** it declares the codes and the records that hold no pointer or handle (whose
** layout is the same everywhere) and leaves out the others, so that no record
** can be built with a wrong layout.
**
** KSPROPSETID_CameraService and KSPROPSETID_CameraXu are declared as extern
** GUIDs. Exactly one source file of each module that uses them defines
** MVFX_DEFINE_GUIDS before it includes this header, which gives them storage;
** STATIC_KSPROPSETID_CameraService and STATIC_KSPROPSETID_CameraXu are the same
** values as initialisers.
**
** Usable from C and C++.
*/
#ifndef MVFX_DRIVER_H
#define MVFX_DRIVER_H

#include <stddef.h>

#include "mvfxrt/ks.h"
#include "mvfxrt/types.h"

#if defined(__i386__) || defined(_M_IX86)
#define MVFX_SDK_WIRE_TARGET 1
#elif !defined(MVFX_SDK_PORTABLE_ONLY)
#error "mvfx SDK records are i386 wire formats (MVFX_SDK_PORTABLE_ONLY: codes only)"
#endif

/* A GUID of the SDK, with C linkage: a declaration, or with MVFX_DEFINE_GUIDS
** its one definition. */
#if defined(MVFX_DEFINE_GUIDS) && defined(__cplusplus)
#define MVFX_GUID(name, init) extern "C" const GUID name = init
#elif defined(MVFX_DEFINE_GUIDS)
#define MVFX_GUID(name, init) const GUID name = init
#elif defined(__cplusplus)
#define MVFX_GUID(name, init) extern "C" const GUID name
#else
#define MVFX_GUID(name, init) extern const GUID name
#endif

/* {7723D674-907C-4FF9-AA14-99B727FBEE0E}: the camera's private property set. */
/* clang-format off */
#define STATIC_KSPROPSETID_CameraService \
  {0x7723D674, 0x907C, 0x4FF9, {0xAA, 0x14, 0x99, 0xB7, 0x27, 0xFB, 0xEE, 0x0E}}
/* clang-format on */
MVFX_GUID(KSPROPSETID_CameraService, STATIC_KSPROPSETID_CameraService);

/* Properties of KSPROPSETID_CameraService, each with its one flag and record. */
#define KSPROPERTY_CAMSVC_DEVICE_STATUS 769    /* GET CamSvcStatusRequest: answers the set? */
#define KSPROPERTY_CAMSVC_REGISTER_EVENT 770   /* SET CamSvcEventRequest: subscribe */
#define KSPROPERTY_CAMSVC_UNREGISTER_EVENT 771 /* SET CamSvcEventRequest: unsubscribe */
#define KSPROPERTY_CAMSVC_GET_FRAME 772        /* GET CamSvcFrameRequest: copy a frame out */
#define KSPROPERTY_CAMSVC_RELEASE_FRAME 773    /* SET CamSvcFrameRequest: hand it back */
#define KSPROPERTY_CAMSVC_VIDEO_FORMAT 774     /* GET CamSvcVideoFormat: current format */
#define KSPROPERTY_CAMSVC_REG_CREATE_KEY 776   /* GET CamSvcRegRequest: create a key */
#define KSPROPERTY_CAMSVC_REG_DELETE_KEY 777   /* SET CamSvcRegRequest: delete a key */
#define KSPROPERTY_CAMSVC_REG_OPEN_KEY 778     /* GET CamSvcRegRequest: open a key */
#define KSPROPERTY_CAMSVC_REG_CLOSE_KEY 779    /* SET CamSvcRegRequest: close a key */
#define KSPROPERTY_CAMSVC_REG_QUERY_VALUE 780  /* GET CamSvcRegRequest: read a value as text */
#define KSPROPERTY_CAMSVC_REG_SET_VALUE 781    /* SET CamSvcRegRequest: write a value */
#define KSPROPERTY_CAMSVC_DEVICE_INFO 782      /* GET CamSvcDeviceInfo: information block */

/* Driver events (dwEventId of CamSvcEventRequest). */
#define CAMSVC_EVENT_FORMAT_CHANGED 256  /* the video format has changed */
#define CAMSVC_EVENT_STREAM 257          /* a frame is ready to be pulled */
#define CAMSVC_EVENT_DEVICE_ACTIVE 258   /* the camera became active */
#define CAMSVC_EVENT_DEVICE_INACTIVE 259 /* the camera became inactive */
#define CAMSVC_EVENT_DEVICE_CHANGED 260  /* the device changed otherwise */

/* Status words (dwStatus) with a meaning of their own; any other non-zero
** value is a failure that only the driver interprets. */
#define CAMSVC_STATUS_SUCCESS 0            /* the request was carried out */
#define CAMSVC_STATUS_NOT_SUPPORTED 0x1300 /* 4864: the driver does not offer this request */

/* Media types (dwMediaType) of the driver's frames. */
#define PIN_MEDIA_TYPE_RGB24 1   /* 3 bytes per pixel */
#define PIN_MEDIA_TYPE_I420 2    /* planar 4:2:0, Y plane, then U, then V */
#define PIN_MEDIA_TYPE_YUY2 3    /* packed 4:2:2, 2 bytes per pixel */
#define PIN_MEDIA_TYPE_YV12 4    /* planar 4:2:0 in the YV12 layout */
#define PIN_MEDIA_TYPE_MJPG 5    /* Motion JPEG, compressed */
#define PIN_MEDIA_TYPE_UNKNOWN 6 /* not defined */

/* Size of a frame buffer, and of a pulled frame that is neither RGB24 nor YUY2. */
#define CAMSVC_FRAME_BUFFER_SIZE 0x900000 /* 9,437,184 bytes */

/* The camera's vendor extension unit, reached with IKsControl::KsProperty on
** the capture filter as a node property (KSP_NODE). The probe asks property
** 0 with no data to find the node, then exchanges 4-byte commands through
** property 4: a write of {command, 0, CAMXU_PROBE_MARKER, value} followed by a
** read whose byte 3 holds the answer. */
/* {F679EF5B-54DF-4BFC-B8CB-CA7E89A5233F} */
/* clang-format off */
#define STATIC_KSPROPSETID_CameraXu \
  {0xF679EF5B, 0x54DF, 0x4BFC, {0xB8, 0xCB, 0xCA, 0x7E, 0x89, 0xA5, 0x23, 0x3F}}
/* clang-format on */
MVFX_GUID(KSPROPSETID_CameraXu, STATIC_KSPROPSETID_CameraXu);

#define KSPROPERTY_CAMXU_NODE_SEARCH 0   /* a node answers this when it carries the set */
#define KSPROPERTY_CAMXU_PROBE_CONTROL 4 /* carries the probe exchanges */
#define CAMXU_FLAGS_GET (KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_TOPOLOGY) /* 0x10000001: read */
#define CAMXU_FLAGS_SET (KSPROPERTY_TYPE_SET | KSPROPERTY_TYPE_TOPOLOGY) /* 0x10000002: write */
#define CAMXU_PROBE_MIN_LENGTH 4        /* bytes of the control that the probe uses */
#define CAMXU_PROBE_MARKER 0x81         /* byte 2 of every command */
#define CAMXU_PROBE_CMD_SIGNATURE1 0    /* answer: first signature byte */
#define CAMXU_PROBE_CMD_SIGNATURE2 1    /* answer: second signature byte */
#define CAMXU_PROBE_CMD_CAPABILITIES 4  /* answer: capability bits */
#define CAMXU_CAPABILITY_AUTOFOCUS 0x02 /* capability bit: the camera has autofocus */

#pragma pack(push, 4)

/* A camera's video format: the five fields of a CamSvcVideoFormat reply, in
** the same order. All zero while no format is known. */
typedef struct VideoFormat {
  DWORD dwWidth;             /* pixels */
  DWORD dwHeight;            /* pixels */
  DWORD dwImageSize;         /* bytes per frame */
  DWORD dwMediaType;         /* PIN_MEDIA_TYPE_* */
  ULONGLONG qwFrameInterval; /* time per frame, 100 ns units */
} VideoFormat;

/* KSPROPERTY_CAMSVC_DEVICE_STATUS: the header alone; only the outcome counts. */
typedef struct CamSvcStatusRequest {
  KSPROPERTY Property; /* KSPROPSETID_CameraService, 769, GET */
  DWORD dwStatus;      /* out: 0 when carried out */
  DWORD dwReserved;    /* zero, not read */
} CamSvcStatusRequest;

/* KSPROPERTY_CAMSVC_VIDEO_FORMAT: the request carries the header only. */
typedef struct CamSvcVideoFormat {
  KSPROPERTY Property;       /* KSPROPSETID_CameraService, 774, GET */
  DWORD dwStatus;            /* out: 0 when carried out */
  DWORD dwWidth;             /* out: frame width in pixels */
  DWORD dwHeight;            /* out: frame height in pixels */
  DWORD dwImageSize;         /* out: bytes per frame */
  DWORD dwMediaType;         /* out: PIN_MEDIA_TYPE_* */
  ULONGLONG qwFrameInterval; /* out: time per frame, 100 ns units */
} CamSvcVideoFormat;

/* KSPROPERTY_CAMSVC_REG_*: registry work on keys of the machine hive. Key
** handle values are opaque to the library, which sends them back unchanged. */
typedef struct CamSvcRegRequest {
  KSPROPERTY Property; /* KSPROPSETID_CameraService, 776..781, GET or SET */
  DWORD dwStatus;      /* out: 0 when carried out */
  ULONGLONG qwKey;     /* in: parent or key handle value, 0 none; out: new key (create, open) */
  WCHAR szName[256];   /* in: key or value name, NUL-terminated */
  DWORD cbName;        /* in: create, open: caller's name size; query, set: 512 */
  WCHAR szData[256];   /* in: set: text to store; out: query: the value as text */
  DWORD cbData;        /* in: set: bytes to store; query: 512 */
  DWORD dwType;        /* in: registry value type (REG_SZ, ...) */
} CamSvcRegRequest;

/* KSPROPERTY_CAMSVC_DEVICE_INFO: the request carries the header only. */
typedef struct CamSvcDeviceInfo {
  KSPROPERTY Property;     /* KSPROPSETID_CameraService, 782, GET */
  DWORD dwStatus;          /* out: 0, or CAMSVC_STATUS_NOT_SUPPORTED */
  DWORD dwDeviceInfo1;     /* out: first information word */
  DWORD dwDeviceInfo2;     /* out: second information word */
  WCHAR szDeviceInfo[256]; /* out: information text, NUL-terminated */
} CamSvcDeviceInfo;

#if defined(MVFX_SDK_WIRE_TARGET)

/* KSPROPERTY_CAMSVC_REGISTER_EVENT and _UNREGISTER_EVENT. An unregistration
** carries the same hEvent and dwEventId as the registration it ends. */
typedef struct CamSvcEventRequest {
  KSPROPERTY Property; /* KSPROPSETID_CameraService, 770 or 771, SET */
  DWORD dwStatus;      /* out: 0 when carried out */
  HANDLE hEvent;       /* in: event object of the calling process */
  DWORD dwReserved;    /* zero */
  DWORD dwEventId;     /* in: CAMSVC_EVENT_* */
} CamSvcEventRequest;

/* KSPROPERTY_CAMSVC_GET_FRAME, then KSPROPERTY_CAMSVC_RELEASE_FRAME with the
** same buffer: every pulled frame is handed back exactly once. */
typedef struct CamSvcFrameRequest {
  KSPROPERTY Property; /* KSPROPSETID_CameraService, 772 GET or 773 SET */
  DWORD dwStatus;      /* out: 0 when carried out */
  DWORD cbFrame;       /* in: bytes of the frame buffer, unchanged for 773 */
  void* pFrame;        /* in: 772: buffer the driver fills; 773: frame to give back */
  DWORD dwReserved;    /* zero */
} CamSvcFrameRequest;

#endif /* MVFX_SDK_WIRE_TARGET */

#pragma pack(pop)

MVFX_STATIC_ASSERT(sizeof(VideoFormat) == 24, "VideoFormat is 24 bytes");
MVFX_STATIC_ASSERT(offsetof(VideoFormat, dwHeight) == 4, "VideoFormat.dwHeight at 4");
MVFX_STATIC_ASSERT(offsetof(VideoFormat, dwImageSize) == 8, "VideoFormat.dwImageSize at 8");
MVFX_STATIC_ASSERT(offsetof(VideoFormat, dwMediaType) == 12, "VideoFormat.dwMediaType at 12");
MVFX_STATIC_ASSERT(offsetof(VideoFormat, qwFrameInterval) == 16,
                   "VideoFormat.qwFrameInterval at 16");

MVFX_STATIC_ASSERT(sizeof(CamSvcStatusRequest) == 32, "CamSvcStatusRequest is 32 bytes");
MVFX_STATIC_ASSERT(offsetof(CamSvcStatusRequest, dwStatus) == 24,
                   "CamSvcStatusRequest.dwStatus at 24");
MVFX_STATIC_ASSERT(offsetof(CamSvcStatusRequest, dwReserved) == 28,
                   "CamSvcStatusRequest.dwReserved at 28");

MVFX_STATIC_ASSERT(sizeof(CamSvcVideoFormat) == 52, "CamSvcVideoFormat is 52 bytes");
MVFX_STATIC_ASSERT(offsetof(CamSvcVideoFormat, dwStatus) == 24, "CamSvcVideoFormat.dwStatus at 24");
MVFX_STATIC_ASSERT(offsetof(CamSvcVideoFormat, dwWidth) == 28, "CamSvcVideoFormat.dwWidth at 28");
MVFX_STATIC_ASSERT(offsetof(CamSvcVideoFormat, dwHeight) == 32, "CamSvcVideoFormat.dwHeight at 32");
MVFX_STATIC_ASSERT(offsetof(CamSvcVideoFormat, dwImageSize) == 36,
                   "CamSvcVideoFormat.dwImageSize at 36");
MVFX_STATIC_ASSERT(offsetof(CamSvcVideoFormat, dwMediaType) == 40,
                   "CamSvcVideoFormat.dwMediaType at 40");
MVFX_STATIC_ASSERT(offsetof(CamSvcVideoFormat, qwFrameInterval) == 44,
                   "CamSvcVideoFormat.qwFrameInterval at 44");

MVFX_STATIC_ASSERT(sizeof(CamSvcRegRequest) == 1072, "CamSvcRegRequest is 1072 bytes");
MVFX_STATIC_ASSERT(offsetof(CamSvcRegRequest, dwStatus) == 24, "CamSvcRegRequest.dwStatus at 24");
MVFX_STATIC_ASSERT(offsetof(CamSvcRegRequest, qwKey) == 28, "CamSvcRegRequest.qwKey at 28");
MVFX_STATIC_ASSERT(offsetof(CamSvcRegRequest, szName) == 36, "CamSvcRegRequest.szName at 36");
MVFX_STATIC_ASSERT(offsetof(CamSvcRegRequest, cbName) == 548, "CamSvcRegRequest.cbName at 548");
MVFX_STATIC_ASSERT(offsetof(CamSvcRegRequest, szData) == 552, "CamSvcRegRequest.szData at 552");
MVFX_STATIC_ASSERT(offsetof(CamSvcRegRequest, cbData) == 1064, "CamSvcRegRequest.cbData at 1064");
MVFX_STATIC_ASSERT(offsetof(CamSvcRegRequest, dwType) == 1068, "CamSvcRegRequest.dwType at 1068");

MVFX_STATIC_ASSERT(sizeof(CamSvcDeviceInfo) == 548, "CamSvcDeviceInfo is 548 bytes");
MVFX_STATIC_ASSERT(offsetof(CamSvcDeviceInfo, dwStatus) == 24, "CamSvcDeviceInfo.dwStatus at 24");
MVFX_STATIC_ASSERT(offsetof(CamSvcDeviceInfo, dwDeviceInfo1) == 28,
                   "CamSvcDeviceInfo.dwDeviceInfo1 at 28");
MVFX_STATIC_ASSERT(offsetof(CamSvcDeviceInfo, dwDeviceInfo2) == 32,
                   "CamSvcDeviceInfo.dwDeviceInfo2 at 32");
MVFX_STATIC_ASSERT(offsetof(CamSvcDeviceInfo, szDeviceInfo) == 36,
                   "CamSvcDeviceInfo.szDeviceInfo at 36");

#if defined(MVFX_SDK_WIRE_TARGET)
MVFX_STATIC_ASSERT(sizeof(CamSvcEventRequest) == 40, "CamSvcEventRequest is 40 bytes");
MVFX_STATIC_ASSERT(offsetof(CamSvcEventRequest, dwStatus) == 24,
                   "CamSvcEventRequest.dwStatus at 24");
MVFX_STATIC_ASSERT(offsetof(CamSvcEventRequest, hEvent) == 28, "CamSvcEventRequest.hEvent at 28");
MVFX_STATIC_ASSERT(offsetof(CamSvcEventRequest, dwReserved) == 32,
                   "CamSvcEventRequest.dwReserved at 32");
MVFX_STATIC_ASSERT(offsetof(CamSvcEventRequest, dwEventId) == 36,
                   "CamSvcEventRequest.dwEventId at 36");

MVFX_STATIC_ASSERT(sizeof(CamSvcFrameRequest) == 40, "CamSvcFrameRequest is 40 bytes");
MVFX_STATIC_ASSERT(offsetof(CamSvcFrameRequest, dwStatus) == 24,
                   "CamSvcFrameRequest.dwStatus at 24");
MVFX_STATIC_ASSERT(offsetof(CamSvcFrameRequest, cbFrame) == 28, "CamSvcFrameRequest.cbFrame at 28");
MVFX_STATIC_ASSERT(offsetof(CamSvcFrameRequest, pFrame) == 32, "CamSvcFrameRequest.pFrame at 32");
MVFX_STATIC_ASSERT(offsetof(CamSvcFrameRequest, dwReserved) == 36,
                   "CamSvcFrameRequest.dwReserved at 36");
#endif

#endif /* MVFX_DRIVER_H */
