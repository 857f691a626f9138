/*
** The host API of the plug-in manager: the one export MvFxPlugInMgrEntryPoint,
** its request codes, its result codes and every request record.
**
** A host loads MvFxPlugInMgr.dll (LoadLibraryW or dlopen), looks up
** "MvFxPlugInMgrEntryPoint" (GetProcAddress or dlsym) as a
** PFN_MvFxPlugInMgrEntryPoint, asks for the version, opens a manager context
** with PIN_MGR_OPEN and passes that context with every later request until
** PIN_MGR_CLOSE. The export uses the standard calling convention of Windows
** system functions (WINAPI: arguments pushed right to left, the callee pops
** them) and has C linkage.
**
** Every request record starts with dwSize, the caller's byte count, which the
** manager compares unsigned with the minimum of the layout; a larger record
** is accepted and its bytes beyond the layout are left alone. The host owns
** the record; the manager reads it and writes its out-fields during the call
** only. Text is UTF-16 (WCHAR) with a terminating NUL inside its fixed field.
** The records are packed to 4 bytes; see mvfx/driver.h for the target rule.
**
** Result codes: 0 for success, PIN_ERR_* otherwise; the registry service's
** PIN_REG_ERR_NO_DEVICE (mvfx/plugin.h) can also reach the host from plug-in
** activation.
**
** Usable from C and C++.
*/
#ifndef MVFX_HOST_H
#define MVFX_HOST_H

#include <stddef.h>

#include "mvfx/driver.h"
#include "mvfxrt/types.h"

/* Exports with C linkage and default visibility. */
#ifndef MVFX_EXPORT
#if defined(_WIN32)
#define MVFX_EXPORT
#else
#define MVFX_EXPORT __attribute__((visibility("default")))
#endif
#endif

/* Interface version answered by PIN_MGR_GET_VERSION. */
#define PIN_MGR_VERSION 0x0104 /* 260 */

/*
** Request codes (dwRequest), each with its contract.
**
** Every request: the host calls the entry point on any of its threads,
** concurrently; the manager answers on the calling thread, and every plug-in
** message that a request sends arrives on that thread too. Every code above
** PIN_MGR_OPEN needs the context of an open: a null or all-ones context
** answers PIN_ERR_FAILED, and one that no open handed out, or that is closed
** or closing, answers PIN_ERR_INVALID_PARAM without being read. A record that
** is null or whose dwSize is below its minimum answers PIN_ERR_INVALID_PARAM.
** A list mutex that cannot be had within 10 s, and a failed allocation,
** answer PIN_ERR_FAILED. A code outside the table answers
** PIN_ERR_NOT_SUPPORTED.
**
** "Camera" says what the request needs of an attached camera (attachment:
** PIN_MGR_ATTACH_DEVICE). The requests that reach the plug-ins answer
** PIN_ERR_FAILED for a context without plug-ins.
*/

/*
** PIN_MGR_GET_VERSION: the interface version. Record PinMgrVersionRequest;
** needs no context. Returns 0 with dwVersion = PIN_MGR_VERSION;
** PIN_ERR_INVALID_PARAM for a bad record. Camera: not needed.
*/
#define PIN_MGR_GET_VERSION 257

/*
** PIN_MGR_OPEN: a new context for a product, after asking the camera
** family's other applications to quit. Record PinMgrOpenRequest; needs no
** context. Reads the product's catalogue
** (HKEY_LOCAL_MACHINE\Software\Morvanta Tech\<product>\PlugIns).
** Returns 0 with pContext set;
**   PIN_ERR_INVALID_PARAM  a bad record, an empty product name or one longer
**                          than PIN_PRODUCT_NAME_MAX_CCH (mvfx/catalogue.h)
**   PIN_ERR_OPEN_FAILED    the product has no plug-ins key, or it cannot be read
**   PIN_ERR_FAILED         the stream semaphore, a mutex, the stream event or
**                          the context cannot be made
** Camera: not needed.
*/
#define PIN_MGR_OPEN 258

/*
** PIN_MGR_CLOSE: ends a context: the camera's threads stop, every plug-in
** is unloaded, the context is freed and must not be passed again. No
** record. Returns 0;
**   PIN_ERR_INVALID_PARAM  a context that is not live
**   PIN_ERR_FAILED         a list mutex cannot be had (the context stays
**                          usable and can be closed again)
** Camera: not needed.
*/
#define PIN_MGR_CLOSE 259

/*
** PIN_MGR_ATTACH_DEVICE: attaches a camera by friendly name and device
** interface path, replacing the one before (whose event registrations end).
** Record PinMgrAttachRequest. The enabled plug-ins are activated and the
** camera's frame thread and device event watcher start. An empty path
** attaches a record without a driver (no frames, no events). Returns 0;
**   PIN_ERR_INVALID_PARAM  a bad context or record
**   PIN_ERR_FAILED         the path cannot be opened (no camera is attached),
**                          or the camera's record or threads cannot be made
**   PIN_ERR_DEVICE         the driver does not answer the device status: the
**                          camera is attached, name and path come back empty
**   and the results of the enabled plug-ins' activations, as for
**   PIN_MGR_SET_PLUGIN_STATE
*/
#define PIN_MGR_ATTACH_DEVICE 260

/*
** PIN_MGR_REGISTER_EVENT, PIN_MGR_UNREGISTER_EVENT: starts or ends the
** setting of a host's event for a kind of camera event (PIN_EVENT_*). Record
** PinMgrEventRequest. The manager sets the event (from the device event
** watcher or the frame thread) and never closes it. Returns 0;
**   PIN_ERR_BAD_EVENT_KIND a kind above PIN_EVENT_FORMAT_READY
**   PIN_ERR_INVALID_PARAM  a bad context or record; a registration that
**                          exists already, or an unregistration of none
**   PIN_ERR_FAILED         no camera attached, or the listener list cannot
**                          be had or grown
** A registration is found by its event handle on any camera of the context.
** Camera: needed; attaching another ends every registration.
*/
#define PIN_MGR_REGISTER_EVENT 261
#define PIN_MGR_UNREGISTER_EVENT 262

/*
** PIN_MGR_GET_PLUGIN_TYPES: the distinct categories of the plug-in list, in
** list order, at most 20. Record PinMgrTypesRequest. Returns 0;
** PIN_ERR_INVALID_PARAM for a bad context or record. Camera: not needed.
*/
#define PIN_MGR_GET_PLUGIN_TYPES 263

/*
** PIN_MGR_GET_PLUGIN_COUNT, PIN_MGR_GET_PLUGIN_LIST: counts, or lists the
** identifiers of, the plug-ins of one category (dwCategory; 0 selects none)
** in the set that dwMode names (PIN_LIST_*). Record PinMgrListRequest or
** PinMgrShortListRequest, told apart by dwSize. A list writes at most as
** many entries as the record holds. Returns 0 (nEntries: the count or the
** entries written); PIN_ERR_INVALID_PARAM for a bad context or a dwSize of
** neither form; PIN_ERR_FAILED when the short form's temporary long record
** cannot be had. Camera: not needed.
*/
#define PIN_MGR_GET_PLUGIN_COUNT 264
#define PIN_MGR_GET_PLUGIN_LIST 265

/*
** PIN_MGR_SET_PLUGIN_STATE: enables (dwValue 1) or disables the addressed
** plug-ins for the attached camera. Record PinMgrValueRequest. With a camera
** attached an enabled plug-in is activated at once (PIN_ACTIVATE, its
** settings, its stream worker) and a disabled one deactivated; without one
** the state is kept for the attachment. Returns 0;
**   PIN_ERR_INVALID_PARAM  a bad context or record
**   PIN_ERR_FAILED         no plug-ins; a plug-in held by another thread's
**                          loading or unloading; its events or stream worker
**                          cannot be made
**   PIN_REG_ERR_NO_DEVICE  an enabled plug-in that is not loaded (initialise
**                          it first)
**   PIN_ERR_PLUGIN_INIT    its settings cannot be made, or it refused them
**                          (PIN_SET_SETTINGS)
**   PIN_ERR_PLUGIN_CALL    it refused the camera's format (PIN_VIDEO_FORMAT)
**                          or its deactivation (PIN_DEACTIVATE)
*/
#define PIN_MGR_SET_PLUGIN_STATE 266

/*
** PIN_MGR_GET_VIDEO_FORMAT: the attached camera's last known format. Record
** PinMgrVideoFormatRequest. Returns 0; PIN_ERR_INVALID_PARAM for a bad
** context or record; PIN_ERR_FAILED without a camera. Camera: needed.
*/
#define PIN_MGR_GET_VIDEO_FORMAT 267

/*
** PIN_MGR_GET_DEVICE_INFO: the driver's device information, asked now (all
** zeros for a camera without a path). Record PinMgrDeviceInfoRequest.
** Returns 0;
**   PIN_ERR_INVALID_PARAM  a bad context or record; no camera attached
**   PIN_ERR_FAILED         the device cannot be opened, the request failed,
**                          or the text does not fit
**   PIN_ERR_NOT_SUPPORTED  the driver does not support the request
** Camera: needed.
*/
#define PIN_MGR_GET_DEVICE_INFO 268

/*
** PIN_MGR_INIT_PLUGINS, PIN_MGR_UNINIT_PLUGINS: loads, queries
** (PIN_QUERY) and initialises (PIN_INIT, with each entry's szText) the
** addressed plug-ins of dwCategory (0: any), or uninitialises (PIN_UNINIT)
** and unloads them. Record PinMgrListRequest or PinMgrShortListRequest with
** at least one entry. A plug-in initialised already is left alone. Returns 0;
**   PIN_ERR_INVALID_PARAM   a bad context or record, no entries
**   PIN_ERR_FAILED          no plug-ins; a text that did not fit (handed over
**                           cut); a plug-in held by another thread
**   PIN_ERR_LOAD_PLUGIN     a library or its entry point is missing (the walk
**                           stops there)
**   PIN_ERR_PLUGIN_INIT     a plug-in refused PIN_QUERY (it is unloaded again)
**   PIN_ERR_PLUGIN_WINDOW   a plug-in refused PIN_INIT
** The uninit answers PIN_ERR_FAILED for a plug-in held by another thread or
** whose settings keys cannot be closed, and PIN_ERR_PLUGIN_CALL for one that
** refused PIN_UNINIT (it is unloaded all the same). Camera: not needed.
*/
#define PIN_MGR_INIT_PLUGINS 384
#define PIN_MGR_UNINIT_PLUGINS 385

/*
** PIN_MGR_SET_PLUGIN_WINDOW: hands the addressed plug-in the host's window
** request (PIN_SET_WINDOW). Record PinMgrWindowRequest. Returns 0;
** PIN_ERR_INVALID_PARAM for a bad context or record; PIN_ERR_FAILED without
** plug-ins; PIN_ERR_PLUGIN_WINDOW when the plug-in refuses. Camera: not
** needed.
*/
#define PIN_MGR_SET_PLUGIN_WINDOW 386

/*
** PIN_MGR_GET_PLUGIN_RESOURCE: one of the addressed plug-in's texts
** (PIN_GET_RESOURCE), from its library loaded for the request when it is not
** loaded. Record PinMgrResourceRequest. Returns 0;
**   PIN_ERR_INVALID_PARAM    a bad context or record
**   PIN_ERR_FAILED           no plug-ins; the text does not fit
**   PIN_ERR_LOAD_PLUGIN      the library or its entry point is missing
**   PIN_ERR_PLUGIN_RESOURCE  the plug-in refuses
** Camera: not needed.
*/
#define PIN_MGR_GET_PLUGIN_RESOURCE 387

/*
** PIN_MGR_SET_PLUGIN_VALUE, PIN_MGR_GET_PLUGIN_VALUE: sets or reads
** (PIN_SET_VALUE, PIN_GET_VALUE) the value of each addressed initialised
** plug-in. Record PinMgrValueRequest; dwValue is written back by the get.
** PIN_PLUGIN_EXCLUSIVE's value routes the frames (below). Returns 0;
**   PIN_ERR_INVALID_PARAM  a bad context or record
**   PIN_ERR_FAILED         no plug-ins
**   PIN_ERR_PLUGIN_CALL    a plug-in refuses (the walk stops there)
** Camera: not needed (the frame routing takes effect with one).
*/
#define PIN_MGR_SET_PLUGIN_VALUE 388
#define PIN_MGR_GET_PLUGIN_VALUE 389

/*
** PIN_MGR_SET_PLUGIN_TEXT: hands every initialised plug-in a text
** (PIN_SET_TEXT). Record PinMgrTextRequest. Returns 0;
** PIN_ERR_INVALID_PARAM for a bad context or record, or a text without its
** terminator within its 256 characters; PIN_ERR_FAILED without plug-ins;
** PIN_ERR_PLUGIN_CALL when a plug-in refuses. Camera: not needed.
*/
#define PIN_MGR_SET_PLUGIN_TEXT 390

/*
** PIN_MGR_RESET_DEFAULT_VALUE: every plug-in resets its settings
** (PIN_RESET_DEFAULT_VALUE): an initialised one in place, another loaded,
** initialised, reset, uninitialised and unloaded for it. No record. Returns
** 0 (the plug-ins' answers are not reported); PIN_ERR_INVALID_PARAM for a
** bad context. Camera: not needed.
*/
#define PIN_MGR_RESET_DEFAULT_VALUE 391

/* Result codes. 0 is success; 0x1101 and 0x1103 are not assigned. */
#define PIN_ERR_NOT_SUPPORTED 0x1100   /* 4352: unknown request; driver lacks the request */
#define PIN_ERR_OPEN_FAILED 0x1102     /* 4354: plug-ins key or context not available */
#define PIN_ERR_BAD_EVENT_KIND 0x1104  /* 4356: listener kind above 3 */
#define PIN_ERR_FAILED 0x1105          /* 4357: missing context, lock, resource, camera, ... */
#define PIN_ERR_INVALID_PARAM 0x1106   /* 4358: bad context or request record */
#define PIN_ERR_DEVICE 0x1107          /* 4359: driver does not answer the device status */
#define PIN_ERR_LOAD_PLUGIN 0x1108     /* 4360: plug-in library or its export missing */
#define PIN_ERR_PLUGIN_INIT 0x1109     /* 4361: plug-in refused query or settings */
#define PIN_ERR_PLUGIN_WINDOW 0x110A   /* 4362: plug-in refused init or window */
#define PIN_ERR_PLUGIN_RESOURCE 0x110B /* 4363: plug-in refused the resource request */
#define PIN_ERR_PLUGIN_CALL 0x110C     /* 4364: plug-in refused another message */

/* dwMode of PinMgrListRequest (count and list requests). */
#define PIN_LIST_ALL 1       /* catalogue and device-specific plug-ins */
#define PIN_LIST_DEVICE 2    /* device-specific plug-ins only */
#define PIN_LIST_CATALOGUE 3 /* catalogue plug-ins only */

/* The plug-in that can take every frame alone. When a value request
** (PIN_MGR_SET_PLUGIN_VALUE or PIN_MGR_GET_PLUGIN_VALUE) reaches the
** initialised plug-in with this identifier while a camera is attached and
** the plug-in accepts it, a value of 1 makes the frame broadcast
** (PIN_PROCESS_FRAME) go to it alone and any other value gives the frames
** back to every stream user. Other plug-ins' values leave the routing alone. */
#define PIN_PLUGIN_EXCLUSIVE 769

/* dwKind of PinMgrEventRequest: when the manager sets the host's event. */
#define PIN_EVENT_DEVICE_ACTIVE 0   /* the camera became active */
#define PIN_EVENT_DEVICE_INACTIVE 1 /* the camera became inactive */
#define PIN_EVENT_DEVICE_CHANGED 2  /* the device changed */
#define PIN_EVENT_FORMAT_READY 3    /* the video format was announced to the plug-ins */

/* Byte sizes of the list and value requests with n entry slots. */
#define PIN_MGR_LIST_REQUEST_SIZE(n) (16 + 520 * (n))
#define PIN_MGR_SHORT_LIST_REQUEST_SIZE(n) (12 + 520 * (n))
#define PIN_MGR_VALUE_REQUEST_SIZE(n) (8 + 520 * (n))

#pragma pack(push, 4)

/* PIN_MGR_GET_VERSION. */
typedef struct PinMgrVersionRequest {
  DWORD dwSize;    /* in: at least 8 */
  DWORD dwVersion; /* out: PIN_MGR_VERSION */
} PinMgrVersionRequest;

/* PIN_MGR_ATTACH_DEVICE. Both strings come back empty when the camera's
** driver does not answer the private property set (PIN_ERR_DEVICE). */
typedef struct PinMgrAttachRequest {
  DWORD dwSize;            /* in: at least 1028 */
  WCHAR szName[256];       /* in/out: camera name */
  WCHAR szDevicePath[256]; /* in/out: device interface path, may be empty */
} PinMgrAttachRequest;

/* PIN_MGR_GET_PLUGIN_TYPES. */
typedef struct PinMgrTypesRequest {
  DWORD dwSize;       /* in: at least 88 */
  DWORD nTypes;       /* out: number of distinct categories */
  DWORD adwTypes[20]; /* out: categories in list order, the rest 0 */
} PinMgrTypesRequest;

/* One plug-in in a list or value request. */
typedef struct PlugInEntry {
  DWORD dwPlugInId;  /* plug-in identifier */
  DWORD dwValue;     /* state (266) or value (388, 389) */
  WCHAR szText[256]; /* text handed over with PIN_INIT (384) */
} PlugInEntry;

/* PIN_MGR_GET_PLUGIN_COUNT, _LIST, PIN_MGR_INIT_PLUGINS, _UNINIT_PLUGINS with
** a 16-byte header; dwSize is PIN_MGR_LIST_REQUEST_SIZE(slots), plus at most
** 3 spare bytes, and selects this form. The record holds as many entries as
** dwSize says; sizeof gives the size with one slot. */
typedef struct PinMgrListRequest {
  DWORD dwSize;            /* in: 16 + 520 * slots (+0..3) */
  DWORD dwCategory;        /* in: category; 0 for any (384, 385) */
  DWORD dwMode;            /* in: PIN_LIST_* (264, 265) */
  DWORD nEntries;          /* in: entries (265, 384, 385); out: count or entries written */
  PlugInEntry aEntries[1]; /* out (265: dwPlugInId only) or in (384, 385) */
} PinMgrListRequest;

/* The older form of the same four requests, with a 12-byte header and no
** dwMode (it lists as PIN_LIST_ALL); dwSize is
** PIN_MGR_SHORT_LIST_REQUEST_SIZE(slots), plus at most 3 spare bytes. */
typedef struct PinMgrShortListRequest {
  DWORD dwSize;            /* in: 12 + 520 * slots (+0..3) */
  DWORD dwCategory;        /* in: category; 0 for any (384, 385) */
  DWORD nEntries;          /* in/out: as in PinMgrListRequest */
  PlugInEntry aEntries[1]; /* as in PinMgrListRequest */
} PinMgrShortListRequest;

/* PIN_MGR_SET_PLUGIN_STATE, _SET_PLUGIN_VALUE, _GET_PLUGIN_VALUE; dwSize is
** PIN_MGR_VALUE_REQUEST_SIZE(slots). */
typedef struct PinMgrValueRequest {
  DWORD dwSize;            /* in: at least 528 (one entry) */
  DWORD nEntries;          /* in: number of entries */
  PlugInEntry aEntries[1]; /* in; dwValue out for 389; 266: dwValue 1 enables */
} PinMgrValueRequest;

/* PIN_MGR_GET_VIDEO_FORMAT: the attached camera's last known format. */
typedef struct PinMgrVideoFormatRequest {
  DWORD dwSize;              /* in: at least 28 */
  DWORD dwWidth;             /* out: pixels */
  DWORD dwHeight;            /* out: pixels */
  DWORD dwImageSize;         /* out: bytes per frame */
  DWORD dwMediaType;         /* out: PIN_MEDIA_TYPE_* */
  ULONGLONG qwFrameInterval; /* out: time per frame, 100 ns units */
} PinMgrVideoFormatRequest;

/* PIN_MGR_GET_DEVICE_INFO: the driver's device information, unchanged. */
typedef struct PinMgrDeviceInfoRequest {
  DWORD dwSize;            /* in: at least 524 */
  DWORD dwDeviceInfo1;     /* out: first information word */
  DWORD dwDeviceInfo2;     /* out: second information word */
  WCHAR szDeviceInfo[256]; /* out: information text */
} PinMgrDeviceInfoRequest;

/* PIN_MGR_GET_PLUGIN_RESOURCE. */
typedef struct PinMgrResourceRequest {
  DWORD dwSize;          /* in: at least 524 */
  DWORD dwPlugInId;      /* in: addressed plug-in */
  DWORD dwResourceId;    /* in: passed to the plug-in */
  WCHAR szResource[256]; /* out: the plug-in's resource text */
} PinMgrResourceRequest;

/* PIN_MGR_SET_PLUGIN_TEXT. */
typedef struct PinMgrTextRequest {
  DWORD dwSize;      /* in: at least 516 */
  WCHAR szText[256]; /* in: text for the plug-ins */
} PinMgrTextRequest;

#if defined(MVFX_SDK_WIRE_TARGET)

/* PIN_MGR_OPEN. */
typedef struct PinMgrOpenRequest {
  DWORD dwSize;         /* in: at least 524 */
  DWORD dwHostValue;    /* in: handed to plug-ins with PIN_INIT, PIN_GET_RESOURCE */
  WCHAR szProduct[256]; /* in: product name, not empty; selects the plug-ins key */
  void* pContext;       /* out: the new manager context, null on failure */
} PinMgrOpenRequest;

/* PIN_MGR_REGISTER_EVENT and PIN_MGR_UNREGISTER_EVENT. */
typedef struct PinMgrEventRequest {
  DWORD dwSize;  /* in: at least 12 */
  HANDLE hEvent; /* in: host's event; set by the manager, never closed */
  DWORD dwKind;  /* in: PIN_EVENT_* */
} PinMgrEventRequest;

/* PIN_MGR_SET_PLUGIN_WINDOW. */
typedef struct PinMgrWindowRequest {
  DWORD dwSize;         /* in: at least 20 */
  DWORD dwPlugInId;     /* in: addressed plug-in */
  DWORD dwWindowParam;  /* in: passed to the plug-in */
  DWORD dwWindowAction; /* in: 0 return the plug-in's window, 1 none, other */
  HWND hWnd;            /* in: host's window; out (action 0): plug-in's window */
} PinMgrWindowRequest;

#endif /* MVFX_SDK_WIRE_TARGET */

#pragma pack(pop)

/* The manager's export, and its type for hosts that look it up at run time. */
typedef DWORD(WINAPI* PFN_MvFxPlugInMgrEntryPoint)(void* pContext, DWORD dwRequest, void* pRecord);

/* The calls into plug-ins that are in progress, for a host that names the
** plug-in a crash or a hang happened in. MvFxPlugInMgrCallsInProgress fills up
** to nMax records (dwThreadId 0: every thread's call; otherwise that thread's
** innermost call) and returns how many calls matched. It takes no lock and
** may be called from a crash handler on the crashing thread. */
typedef struct PinMgrCallInProgress {
  DWORD dwThreadId;     /* the calling thread (GetCurrentThreadId) */
  DWORD dwPlugInId;     /* the plug-in's identifier */
  DWORD dwMessage;      /* the PIN_ message in progress */
  DWORD dwMilliseconds; /* since the call began */
  WCHAR szLibPath[260]; /* the plug-in's library, NUL-terminated */
} PinMgrCallInProgress;
#define PIN_MGR_CALLS_IN_PROGRESS_NAME "MvFxPlugInMgrCallsInProgress"
typedef DWORD(WINAPI* PFN_MvFxPlugInMgrCallsInProgress)(DWORD dwThreadId,
                                                        PinMgrCallInProgress* pCalls, DWORD nMax);

#ifdef __cplusplus
extern "C" {
#endif
MVFX_EXPORT DWORD WINAPI MvFxPlugInMgrEntryPoint(void* pContext, DWORD dwRequest, void* pRecord);
MVFX_EXPORT DWORD WINAPI MvFxPlugInMgrCallsInProgress(DWORD dwThreadId,
                                                      PinMgrCallInProgress* pCalls, DWORD nMax);
#ifdef __cplusplus
}
#endif

MVFX_STATIC_ASSERT(sizeof(PinMgrVersionRequest) == 8, "PinMgrVersionRequest is 8 bytes");
MVFX_STATIC_ASSERT(offsetof(PinMgrVersionRequest, dwVersion) == 4,
                   "PinMgrVersionRequest.dwVersion at 4");

MVFX_STATIC_ASSERT(sizeof(PinMgrAttachRequest) == 1028, "PinMgrAttachRequest is 1028 bytes");
MVFX_STATIC_ASSERT(offsetof(PinMgrAttachRequest, szName) == 4, "PinMgrAttachRequest.szName at 4");
MVFX_STATIC_ASSERT(offsetof(PinMgrAttachRequest, szDevicePath) == 516,
                   "PinMgrAttachRequest.szDevicePath at 516");

MVFX_STATIC_ASSERT(sizeof(PinMgrTypesRequest) == 88, "PinMgrTypesRequest is 88 bytes");
MVFX_STATIC_ASSERT(offsetof(PinMgrTypesRequest, nTypes) == 4, "PinMgrTypesRequest.nTypes at 4");
MVFX_STATIC_ASSERT(offsetof(PinMgrTypesRequest, adwTypes) == 8, "PinMgrTypesRequest.adwTypes at 8");

MVFX_STATIC_ASSERT(sizeof(PlugInEntry) == 520, "PlugInEntry is 520 bytes");
MVFX_STATIC_ASSERT(offsetof(PlugInEntry, dwValue) == 4, "PlugInEntry.dwValue at 4");
MVFX_STATIC_ASSERT(offsetof(PlugInEntry, szText) == 8, "PlugInEntry.szText at 8");

MVFX_STATIC_ASSERT(sizeof(PinMgrListRequest) == PIN_MGR_LIST_REQUEST_SIZE(1),
                   "PinMgrListRequest is 536 bytes with one slot");
MVFX_STATIC_ASSERT(offsetof(PinMgrListRequest, dwCategory) == 4,
                   "PinMgrListRequest.dwCategory at 4");
MVFX_STATIC_ASSERT(offsetof(PinMgrListRequest, dwMode) == 8, "PinMgrListRequest.dwMode at 8");
MVFX_STATIC_ASSERT(offsetof(PinMgrListRequest, nEntries) == 12, "PinMgrListRequest.nEntries at 12");
MVFX_STATIC_ASSERT(offsetof(PinMgrListRequest, aEntries) == 16, "PinMgrListRequest.aEntries at 16");

MVFX_STATIC_ASSERT(sizeof(PinMgrShortListRequest) == PIN_MGR_SHORT_LIST_REQUEST_SIZE(1),
                   "PinMgrShortListRequest is 532 bytes with one slot");
MVFX_STATIC_ASSERT(offsetof(PinMgrShortListRequest, dwCategory) == 4,
                   "PinMgrShortListRequest.dwCategory at 4");
MVFX_STATIC_ASSERT(offsetof(PinMgrShortListRequest, nEntries) == 8,
                   "PinMgrShortListRequest.nEntries at 8");
MVFX_STATIC_ASSERT(offsetof(PinMgrShortListRequest, aEntries) == 12,
                   "PinMgrShortListRequest.aEntries at 12");

MVFX_STATIC_ASSERT(sizeof(PinMgrValueRequest) == 528,
                   "PinMgrValueRequest is 528 bytes with one entry");
MVFX_STATIC_ASSERT(offsetof(PinMgrValueRequest, nEntries) == 4, "PinMgrValueRequest.nEntries at 4");
MVFX_STATIC_ASSERT(offsetof(PinMgrValueRequest, aEntries) == 8, "PinMgrValueRequest.aEntries at 8");

MVFX_STATIC_ASSERT(sizeof(PinMgrVideoFormatRequest) == 28, "PinMgrVideoFormatRequest is 28 bytes");
MVFX_STATIC_ASSERT(offsetof(PinMgrVideoFormatRequest, dwWidth) == 4,
                   "PinMgrVideoFormatRequest.dwWidth at 4");
MVFX_STATIC_ASSERT(offsetof(PinMgrVideoFormatRequest, dwHeight) == 8,
                   "PinMgrVideoFormatRequest.dwHeight at 8");
MVFX_STATIC_ASSERT(offsetof(PinMgrVideoFormatRequest, dwImageSize) == 12,
                   "PinMgrVideoFormatRequest.dwImageSize at 12");
MVFX_STATIC_ASSERT(offsetof(PinMgrVideoFormatRequest, dwMediaType) == 16,
                   "PinMgrVideoFormatRequest.dwMediaType at 16");
MVFX_STATIC_ASSERT(offsetof(PinMgrVideoFormatRequest, qwFrameInterval) == 20,
                   "PinMgrVideoFormatRequest.qwFrameInterval at 20");

MVFX_STATIC_ASSERT(sizeof(PinMgrDeviceInfoRequest) == 524, "PinMgrDeviceInfoRequest is 524 bytes");
MVFX_STATIC_ASSERT(offsetof(PinMgrDeviceInfoRequest, dwDeviceInfo1) == 4,
                   "PinMgrDeviceInfoRequest.dwDeviceInfo1 at 4");
MVFX_STATIC_ASSERT(offsetof(PinMgrDeviceInfoRequest, dwDeviceInfo2) == 8,
                   "PinMgrDeviceInfoRequest.dwDeviceInfo2 at 8");
MVFX_STATIC_ASSERT(offsetof(PinMgrDeviceInfoRequest, szDeviceInfo) == 12,
                   "PinMgrDeviceInfoRequest.szDeviceInfo at 12");

MVFX_STATIC_ASSERT(sizeof(PinMgrResourceRequest) == 524, "PinMgrResourceRequest is 524 bytes");
MVFX_STATIC_ASSERT(offsetof(PinMgrResourceRequest, dwPlugInId) == 4,
                   "PinMgrResourceRequest.dwPlugInId at 4");
MVFX_STATIC_ASSERT(offsetof(PinMgrResourceRequest, dwResourceId) == 8,
                   "PinMgrResourceRequest.dwResourceId at 8");
MVFX_STATIC_ASSERT(offsetof(PinMgrResourceRequest, szResource) == 12,
                   "PinMgrResourceRequest.szResource at 12");

MVFX_STATIC_ASSERT(sizeof(PinMgrTextRequest) == 516, "PinMgrTextRequest is 516 bytes");
MVFX_STATIC_ASSERT(offsetof(PinMgrTextRequest, szText) == 4, "PinMgrTextRequest.szText at 4");

#if defined(MVFX_SDK_WIRE_TARGET)
MVFX_STATIC_ASSERT(sizeof(PinMgrOpenRequest) == 524, "PinMgrOpenRequest is 524 bytes");
MVFX_STATIC_ASSERT(offsetof(PinMgrOpenRequest, dwHostValue) == 4,
                   "PinMgrOpenRequest.dwHostValue at 4");
MVFX_STATIC_ASSERT(offsetof(PinMgrOpenRequest, szProduct) == 8, "PinMgrOpenRequest.szProduct at 8");
MVFX_STATIC_ASSERT(offsetof(PinMgrOpenRequest, pContext) == 520,
                   "PinMgrOpenRequest.pContext at 520");

MVFX_STATIC_ASSERT(sizeof(PinMgrEventRequest) == 12, "PinMgrEventRequest is 12 bytes");
MVFX_STATIC_ASSERT(offsetof(PinMgrEventRequest, hEvent) == 4, "PinMgrEventRequest.hEvent at 4");
MVFX_STATIC_ASSERT(offsetof(PinMgrEventRequest, dwKind) == 8, "PinMgrEventRequest.dwKind at 8");

MVFX_STATIC_ASSERT(sizeof(PinMgrWindowRequest) == 20, "PinMgrWindowRequest is 20 bytes");
MVFX_STATIC_ASSERT(offsetof(PinMgrWindowRequest, dwPlugInId) == 4,
                   "PinMgrWindowRequest.dwPlugInId at 4");
MVFX_STATIC_ASSERT(offsetof(PinMgrWindowRequest, dwWindowParam) == 8,
                   "PinMgrWindowRequest.dwWindowParam at 8");
MVFX_STATIC_ASSERT(offsetof(PinMgrWindowRequest, dwWindowAction) == 12,
                   "PinMgrWindowRequest.dwWindowAction at 12");
MVFX_STATIC_ASSERT(offsetof(PinMgrWindowRequest, hWnd) == 16, "PinMgrWindowRequest.hWnd at 16");
#endif

#endif /* MVFX_HOST_H */
