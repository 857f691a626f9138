/*
** The plug-in API: what a setting or effect plug-in library exports, the
** messages the manager sends it with their records, and the registry service
** through which it keeps its settings.
**
** A plug-in library exports MvFxPlugInEntryPoint by that name, with C linkage
** and the standard calling convention of Windows system functions (WINAPI).
** The manager calls it with the plug-in's instance value (0 before PIN_INIT
** and for PIN_QUERY and PIN_GET_RESOURCE), a message code PIN_* and the
** address of the message's record, or null for the messages without one. A
** result of 0 accepts the message; any other value refuses it. The instance
** value is a 32-bit value of the plug-in's choosing, returned in
** PinInitRecord.hInstance; the manager never interprets it.
**
** Messages arrive from the host's threads, the frame thread and the device
** event watcher without being serialised (the table below the includes says
** which sends what), so an entry point must accept concurrent calls. Each
** record lives on the manager's stack, zero-filled, for one call only; a
** plug-in keeps no record address after it returns.
** Records are packed to 4 bytes and start with dwSize; text is UTF-16 with a
** NUL inside its field. See mvfx/driver.h for the target rule.
**
** The registry service (PFN_RegService, handed over in PinSettingsRecord)
** opens, creates, reads, writes, deletes and closes keys below the plug-in's
** two settings keys. Keys are named by RegKeyHandle records that the manager
** allocates and that the plug-in only passes back; a key from create or open
** is the caller's until PIN_REG_CLOSE_KEY frees it. Values are text.
**
** Usable from C and C++.
*/
#ifndef MVFX_PLUGIN_H
#define MVFX_PLUGIN_H

#include <stddef.h>

#include "mvfx/driver.h"
#include "mvfx/host.h"
#include "mvfxrt/types.h"

/* Messages (second argument of MvFxPlugInEntryPoint). 514, 515 are unused.
**
** Which thread sends each message: "host" is whichever host thread makes the
** request, "frame" the camera's frame thread, "watcher" its device event
** watcher. A message marked [alone] is sent while the manager holds the
** plug-in for loading, activation, reset or unloading: no other message
** reaches this plug-in until that is done. The others may arrive at the same
** time as each other on different threads (a frame while a host thread sets
** a value). From within any message a plug-in may set its stream events and
** call the registry service; it must not ask the manager, through the
** manager's entry point, to initialise, enable, reset or uninitialise the
** plug-in itself (such a request fails with PIN_ERR_FAILED).
**
**   513 PIN_QUERY                 host: init request [alone]
**   516 PIN_INIT                  host: init request; reset of a plug-in that
**                                 is not initialised [alone]
**   517 PIN_UNINIT                host: uninit request, close, attachment (a
**                                 device-specific plug-in), reset [alone]; the
**                                 library is freed right after
**   518 PIN_SET_SETTINGS          host: activation (attach or state request) [alone]
**   519 PIN_DEACTIVATE            host: state request, disabling
**   520 PIN_SET_STREAM_EVENT      host: activation [alone]
**   521 PIN_RELEASE_STREAM_EVENT  host: unloading, after the plug-in's stream
**                                 worker has ended [alone]
**   522 PIN_SET_WINDOW            host: window request
**   523 PIN_GET_RESOURCE          host: resource request; may reach a copy of
**                                 the library loaded for this one call
**   524, 525 PIN_SET/GET_VALUE    host: value requests
**   526 PIN_SET_TEXT              host: text request
**   527 PIN_VIDEO_FORMAT          frame: a new format or a new stream user;
**                                 host: activation [alone]
**   528 PIN_PROCESS_FRAME         frame: every frame while a stream user
**   529 PIN_STREAM_END            frame: when it stops; host: unloading a
**                                 stream user [alone]
**   530 PIN_DEVICE_STATE          watcher: activity changes; host: enabling
**   531 PIN_RESET_DEFAULT_VALUE   host: reset request [alone]
**
** What a refusal (a non-zero answer) does, and what the host's request then
** answers:
**   PIN_QUERY                 the library is unloaded again; PIN_ERR_PLUGIN_INIT
**   PIN_INIT                  PIN_ERR_PLUGIN_WINDOW; the instance value it
**                             wrote is kept
**   PIN_UNINIT                PIN_ERR_PLUGIN_CALL; it is unloaded all the same
**   PIN_SET_SETTINGS          PIN_ERR_PLUGIN_INIT
**   PIN_DEACTIVATE            PIN_ERR_PLUGIN_CALL; it is deactivated all the same
**   PIN_SET_STREAM_EVENT, PIN_RELEASE_STREAM_EVENT
**                             nothing
**   PIN_SET_WINDOW            PIN_ERR_PLUGIN_WINDOW
**   PIN_GET_RESOURCE          PIN_ERR_PLUGIN_RESOURCE
**   PIN_SET_VALUE, PIN_GET_VALUE
**                             PIN_ERR_PLUGIN_CALL; no later plug-in of the
**                             request is asked
**   PIN_SET_TEXT              PIN_ERR_PLUGIN_CALL; the others still get it
**   PIN_VIDEO_FORMAT          PIN_ERR_PLUGIN_CALL for an activation; from the
**                             frame thread, nothing
**   PIN_PROCESS_FRAME         nothing: the frame goes on to the next plug-in
**                             and back to the camera
**   PIN_STREAM_END            the plug-in is dropped from the stream users
**   PIN_DEVICE_STATE          nothing
**   PIN_RESET_DEFAULT_VALUE   nothing (the reset request answers 0)
** A camera must be attached for PIN_SET_SETTINGS, PIN_SET_STREAM_EVENT,
** PIN_VIDEO_FORMAT, PIN_PROCESS_FRAME, PIN_STREAM_END and PIN_DEVICE_STATE;
** the others come with or without one.
*/
#define PIN_QUERY 513                /* PinQueryRecord; instance 0 */
#define PIN_INIT 516                 /* PinInitRecord; returns the instance value */
#define PIN_UNINIT 517               /* no record */
#define PIN_SET_SETTINGS 518         /* PinSettingsRecord */
#define PIN_DEACTIVATE 519           /* no record */
#define PIN_SET_STREAM_EVENT 520     /* PinStreamEventRecord, on then off */
#define PIN_RELEASE_STREAM_EVENT 521 /* PinStreamEventRecord, on then off */
#define PIN_SET_WINDOW 522           /* PinWindowRecord */
#define PIN_GET_RESOURCE 523         /* PinResourceRecord; instance 0 */
#define PIN_SET_VALUE 524            /* PinValueRecord */
#define PIN_GET_VALUE 525            /* PinValueRecord */
#define PIN_SET_TEXT 526             /* PinTextRecord */
#define PIN_VIDEO_FORMAT 527         /* PinVideoFormatRecord */
#define PIN_PROCESS_FRAME 528        /* PinFrameRecord */
#define PIN_STREAM_END 529           /* no record */
#define PIN_DEVICE_STATE 530         /* PinDeviceStateRecord */
#define PIN_RESET_DEFAULT_VALUE 531  /* no record */

/* dwKind of PinStreamEventRecord. */
#define PIN_STREAM_ON 0  /* the plug-in sets this event when it wants frames */
#define PIN_STREAM_OFF 1 /* the plug-in sets this event when it no longer wants them */

/* Registry service operations (second argument of the service). */
#define PIN_REG_CREATE_KEY 0  /* pszName, cbName; pKey parent or null */
#define PIN_REG_DELETE_KEY 1  /* pKey: the key to delete; it stays open */
#define PIN_REG_OPEN_KEY 2    /* pszName, cbName; pKey parent or null */
#define PIN_REG_CLOSE_KEY 3   /* pKey: closed and freed */
#define PIN_REG_QUERY_VALUE 4 /* pKey, pszName, cbName, pData, cbData, dwType */
#define PIN_REG_SET_VALUE 5   /* pKey, pszName, cbName, pData, cbData, dwType */

/* Registry service results besides 0 and PIN_ERR_PLUGIN_INIT (a failed
** registry call on a key of the user's hive). */
#define PIN_REG_ERR_BAD_OPERATION 0x1200 /* 4608: operation above 5 */
#define PIN_REG_ERR_NO_MEMORY 0x1206     /* 4614: the new key record cannot be allocated */
#define PIN_REG_ERR_FAILED 0x1207        /* 4615: bad arguments, text too long, driver failure */
#define PIN_REG_ERR_NO_DEVICE 0x1208     /* 4616: no camera attached */

/* An open registry key of the service; its contents are the manager's. */
typedef struct RegKeyHandle RegKeyHandle;

#pragma pack(push, 4)

/* PIN_QUERY: the first message after loading. */
typedef struct PinQueryRecord {
  DWORD dwSize;     /* 8 */
  DWORD dwReserved; /* 0, not read back */
} PinQueryRecord;

/* PIN_INIT. */
typedef struct PinInitRecord {
  DWORD dwSize;      /* 524 */
  DWORD dwHostValue; /* in: the host's value from PIN_MGR_OPEN; 0 from a reset */
  WCHAR szText[256]; /* in: text of the init request's entry; empty from a reset */
  DWORD hInstance;   /* out: the plug-in's instance value; 0 before the call */
} PinInitRecord;

/* PIN_GET_RESOURCE: may reach a library loaded for this one call. */
typedef struct PinResourceRecord {
  DWORD dwSize;          /* 524 */
  DWORD dwResourceId;    /* in: from the host's resource request */
  DWORD dwHostValue;     /* in: the host's value from PIN_MGR_OPEN */
  WCHAR szResource[256]; /* out: resource text; empty before the call */
} PinResourceRecord;

/* PIN_SET_VALUE and PIN_GET_VALUE. */
typedef struct PinValueRecord {
  DWORD dwSize;  /* 8 */
  DWORD dwValue; /* in (set) or out (get): the plug-in's value */
} PinValueRecord;

/* PIN_SET_TEXT. */
typedef struct PinTextRecord {
  DWORD dwSize;      /* 516 */
  WCHAR szText[256]; /* in: the host's text */
} PinTextRecord;

/* PIN_VIDEO_FORMAT: the format of the frames that follow. */
typedef struct PinVideoFormatRecord {
  DWORD dwSize;              /* 28 */
  DWORD dwWidth;             /* pixels */
  DWORD dwHeight;            /* pixels */
  DWORD dwImageSize;         /* bytes of one frame */
  DWORD dwMediaType;         /* PIN_MEDIA_TYPE_* */
  ULONGLONG qwFrameInterval; /* time between frames, 100 ns units */
} PinVideoFormatRecord;

/* PIN_DEVICE_STATE. */
typedef struct PinDeviceStateRecord {
  DWORD dwSize; /* 8 */
  BOOL bActive; /* 1 the camera is active, 0 inactive */
} PinDeviceStateRecord;

#if defined(MVFX_SDK_WIRE_TARGET)

/* A request of the registry service. */
typedef struct RegRequest {
  DWORD dwSize;         /* in: at least 28 */
  RegKeyHandle* pKey;   /* in: key or parent (null: full path); out: new key (create, open) */
  const WCHAR* pszName; /* in: subkey or value name, at most 255 characters */
  DWORD cbName;         /* in: non-zero for create, open, query, set */
  void* pData;          /* in: text to store (set); out: buffer for the text (query) */
  DWORD cbData;         /* in: bytes to store (set) or buffer bytes (query) */
  DWORD dwType;         /* in: registry value type (REG_SZ, ...); non-zero for query */
} RegRequest;

/* The registry service: manager context (PinSettingsRecord.pManager), a
** PIN_REG_* operation and a request; returns 0 or a result code. */
typedef DWORD(WINAPI* PFN_RegService)(void* pManager, DWORD dwOperation, RegRequest* pRequest);

/* PIN_SET_SETTINGS: where the plug-in keeps its settings. The two keys stay
** valid until the plug-in is unloaded. */
typedef struct PinSettingsRecord {
  DWORD dwSize;                 /* 2068 */
  WCHAR szDeviceName[128];      /* attached camera's name */
  WCHAR szDevicePath[128];      /* camera's device interface path */
  RegKeyHandle* pMachineKey;    /* machine-wide settings key, for pfnRegService */
  RegKeyHandle* pUserKey;       /* per-user settings key, for pfnRegService */
  WCHAR szCommonFolder[256];    /* settings folder under the common data folder */
  WCHAR szUserFolder[256];      /* settings folder under the user's data folder */
  WCHAR szLibFolder[256];       /* folder of the plug-in's library, no trailing separator */
  void* pManager;               /* first argument of every pfnRegService call */
  PFN_RegService pfnRegService; /* the registry service */
} PinSettingsRecord;

/* PIN_SET_STREAM_EVENT and PIN_RELEASE_STREAM_EVENT. Between the two the
** plug-in may set the event from any thread; afterwards the manager closes it. */
typedef struct PinStreamEventRecord {
  DWORD dwSize;  /* 12 */
  HANDLE hEvent; /* auto-reset event created by the manager */
  DWORD dwKind;  /* PIN_STREAM_ON or PIN_STREAM_OFF */
} PinStreamEventRecord;

/* PIN_SET_WINDOW. */
typedef struct PinWindowRecord {
  DWORD dwSize;         /* 16 */
  DWORD dwWindowParam;  /* in: from the host's window request */
  DWORD dwWindowAction; /* in: 0 return a window, 1 none expected, other: leave one */
  HWND hWnd;            /* in: host's window; out: the plug-in's window */
} PinWindowRecord;

/* PIN_PROCESS_FRAME: the plug-in may change the frame in place. */
typedef struct PinFrameRecord {
  DWORD dwSize;     /* 16 */
  DWORD cbBuffer;   /* capacity of pBuffer: CAMSVC_FRAME_BUFFER_SIZE */
  void* pBuffer;    /* frame in the last announced format; valid during the call */
  DWORD dwReserved; /* 0 */
} PinFrameRecord;

#endif /* MVFX_SDK_WIRE_TARGET */

#pragma pack(pop)

/* The plug-in's export, and its type for GetProcAddress. */
typedef DWORD(WINAPI* PFN_MvFxPlugInEntryPoint)(DWORD hInstance, DWORD dwMessage, void* pRecord);

#ifdef __cplusplus
extern "C" {
#endif
MVFX_EXPORT DWORD WINAPI MvFxPlugInEntryPoint(DWORD hInstance, DWORD dwMessage, void* pRecord);
#ifdef __cplusplus
}
#endif

MVFX_STATIC_ASSERT(sizeof(PinQueryRecord) == 8, "PinQueryRecord is 8 bytes");
MVFX_STATIC_ASSERT(offsetof(PinQueryRecord, dwReserved) == 4, "PinQueryRecord.dwReserved at 4");

MVFX_STATIC_ASSERT(sizeof(PinInitRecord) == 524, "PinInitRecord is 524 bytes");
MVFX_STATIC_ASSERT(offsetof(PinInitRecord, dwHostValue) == 4, "PinInitRecord.dwHostValue at 4");
MVFX_STATIC_ASSERT(offsetof(PinInitRecord, szText) == 8, "PinInitRecord.szText at 8");
MVFX_STATIC_ASSERT(offsetof(PinInitRecord, hInstance) == 520, "PinInitRecord.hInstance at 520");

MVFX_STATIC_ASSERT(sizeof(PinResourceRecord) == 524, "PinResourceRecord is 524 bytes");
MVFX_STATIC_ASSERT(offsetof(PinResourceRecord, dwResourceId) == 4,
                   "PinResourceRecord.dwResourceId at 4");
MVFX_STATIC_ASSERT(offsetof(PinResourceRecord, dwHostValue) == 8,
                   "PinResourceRecord.dwHostValue at 8");
MVFX_STATIC_ASSERT(offsetof(PinResourceRecord, szResource) == 12,
                   "PinResourceRecord.szResource at 12");

MVFX_STATIC_ASSERT(sizeof(PinValueRecord) == 8, "PinValueRecord is 8 bytes");
MVFX_STATIC_ASSERT(offsetof(PinValueRecord, dwValue) == 4, "PinValueRecord.dwValue at 4");

MVFX_STATIC_ASSERT(sizeof(PinTextRecord) == 516, "PinTextRecord is 516 bytes");
MVFX_STATIC_ASSERT(offsetof(PinTextRecord, szText) == 4, "PinTextRecord.szText at 4");

MVFX_STATIC_ASSERT(sizeof(PinVideoFormatRecord) == 28, "PinVideoFormatRecord is 28 bytes");
MVFX_STATIC_ASSERT(offsetof(PinVideoFormatRecord, dwWidth) == 4,
                   "PinVideoFormatRecord.dwWidth at 4");
MVFX_STATIC_ASSERT(offsetof(PinVideoFormatRecord, dwHeight) == 8,
                   "PinVideoFormatRecord.dwHeight at 8");
MVFX_STATIC_ASSERT(offsetof(PinVideoFormatRecord, dwImageSize) == 12,
                   "PinVideoFormatRecord.dwImageSize at 12");
MVFX_STATIC_ASSERT(offsetof(PinVideoFormatRecord, dwMediaType) == 16,
                   "PinVideoFormatRecord.dwMediaType at 16");
MVFX_STATIC_ASSERT(offsetof(PinVideoFormatRecord, qwFrameInterval) == 20,
                   "PinVideoFormatRecord.qwFrameInterval at 20");

MVFX_STATIC_ASSERT(sizeof(PinDeviceStateRecord) == 8, "PinDeviceStateRecord is 8 bytes");
MVFX_STATIC_ASSERT(offsetof(PinDeviceStateRecord, bActive) == 4,
                   "PinDeviceStateRecord.bActive at 4");

#if defined(MVFX_SDK_WIRE_TARGET)
MVFX_STATIC_ASSERT(sizeof(RegRequest) == 28, "RegRequest is 28 bytes");
MVFX_STATIC_ASSERT(offsetof(RegRequest, pKey) == 4, "RegRequest.pKey at 4");
MVFX_STATIC_ASSERT(offsetof(RegRequest, pszName) == 8, "RegRequest.pszName at 8");
MVFX_STATIC_ASSERT(offsetof(RegRequest, cbName) == 12, "RegRequest.cbName at 12");
MVFX_STATIC_ASSERT(offsetof(RegRequest, pData) == 16, "RegRequest.pData at 16");
MVFX_STATIC_ASSERT(offsetof(RegRequest, cbData) == 20, "RegRequest.cbData at 20");
MVFX_STATIC_ASSERT(offsetof(RegRequest, dwType) == 24, "RegRequest.dwType at 24");

MVFX_STATIC_ASSERT(sizeof(PinSettingsRecord) == 2068, "PinSettingsRecord is 2068 bytes");
MVFX_STATIC_ASSERT(offsetof(PinSettingsRecord, szDeviceName) == 4,
                   "PinSettingsRecord.szDeviceName at 4");
MVFX_STATIC_ASSERT(offsetof(PinSettingsRecord, szDevicePath) == 260,
                   "PinSettingsRecord.szDevicePath at 260");
MVFX_STATIC_ASSERT(offsetof(PinSettingsRecord, pMachineKey) == 516,
                   "PinSettingsRecord.pMachineKey at 516");
MVFX_STATIC_ASSERT(offsetof(PinSettingsRecord, pUserKey) == 520,
                   "PinSettingsRecord.pUserKey at 520");
MVFX_STATIC_ASSERT(offsetof(PinSettingsRecord, szCommonFolder) == 524,
                   "PinSettingsRecord.szCommonFolder at 524");
MVFX_STATIC_ASSERT(offsetof(PinSettingsRecord, szUserFolder) == 1036,
                   "PinSettingsRecord.szUserFolder at 1036");
MVFX_STATIC_ASSERT(offsetof(PinSettingsRecord, szLibFolder) == 1548,
                   "PinSettingsRecord.szLibFolder at 1548");
MVFX_STATIC_ASSERT(offsetof(PinSettingsRecord, pManager) == 2060,
                   "PinSettingsRecord.pManager at 2060");
MVFX_STATIC_ASSERT(offsetof(PinSettingsRecord, pfnRegService) == 2064,
                   "PinSettingsRecord.pfnRegService at 2064");

MVFX_STATIC_ASSERT(sizeof(PinStreamEventRecord) == 12, "PinStreamEventRecord is 12 bytes");
MVFX_STATIC_ASSERT(offsetof(PinStreamEventRecord, hEvent) == 4, "PinStreamEventRecord.hEvent at 4");
MVFX_STATIC_ASSERT(offsetof(PinStreamEventRecord, dwKind) == 8, "PinStreamEventRecord.dwKind at 8");

MVFX_STATIC_ASSERT(sizeof(PinWindowRecord) == 16, "PinWindowRecord is 16 bytes");
MVFX_STATIC_ASSERT(offsetof(PinWindowRecord, dwWindowParam) == 4,
                   "PinWindowRecord.dwWindowParam at 4");
MVFX_STATIC_ASSERT(offsetof(PinWindowRecord, dwWindowAction) == 8,
                   "PinWindowRecord.dwWindowAction at 8");
MVFX_STATIC_ASSERT(offsetof(PinWindowRecord, hWnd) == 12, "PinWindowRecord.hWnd at 12");

MVFX_STATIC_ASSERT(sizeof(PinFrameRecord) == 16, "PinFrameRecord is 16 bytes");
MVFX_STATIC_ASSERT(offsetof(PinFrameRecord, cbBuffer) == 4, "PinFrameRecord.cbBuffer at 4");
MVFX_STATIC_ASSERT(offsetof(PinFrameRecord, pBuffer) == 8, "PinFrameRecord.pBuffer at 8");
MVFX_STATIC_ASSERT(offsetof(PinFrameRecord, dwReserved) == 12, "PinFrameRecord.dwReserved at 12");
#endif

#endif /* MVFX_PLUGIN_H */
