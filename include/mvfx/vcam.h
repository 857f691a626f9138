/*
** The virtual camera's control interface, for hosts and tests: the calls of
** MvVirtualCam.dll besides its driver export (MvfxDriverGetOps).
**
** The virtual camera is a user-mode camera driver that serves the camera
** service property set (mvfx/driver.h) from a frame source. A camera exists
** in the process either because MvVcamCreate made it (it is then registered
** with the platform runtime under its device path) or because the runtime
** created it from the machine hive's entry that `mvfx cameras add` wrote, at
** the first CreateFileW on its path. Every other call of this header reaches
** a camera of either kind by its device path (letter case ignored); a camera
** of the machine hive is reachable once the process has opened it.
**
** The parameter text is the one format that the hive entry holds as well:
** "key=value" pairs separated by ';' (docs/vcam.md lists the keys), e.g.
** "source=pattern;format=YUY2;size=640x480;fps=30;active=on".
**
** Every call returns ERROR_SUCCESS or a Win32 error: ERROR_INVALID_PARAMETER
** for a null or malformed argument (MvVcamCreate also for parameter text that
** the camera cannot honour; MvVcamDescribeParameters tells why),
** ERROR_FILE_NOT_FOUND for a path that no camera of the process has,
** ERROR_ALREADY_EXISTS for a path that is taken. All calls may come from any
** thread.
**
** Two ways to reach the calls: link the module and call them by name, or load
** it (LoadLibraryW(L"MvVirtualCam.dll")) and take the whole table at once
** with GetProcAddress(module, MVVCAM_GET_API_NAME) (PFN_MvVcamGetApi).
**
** Usable from C and C++; i386 only, like the driver records.
*/
#ifndef MVFX_VCAM_H
#define MVFX_VCAM_H

#include "mvfx/driver.h"
#include "mvfxrt/types.h"

#ifndef MVFX_EXPORT
#if defined(_WIN32)
#define MVFX_EXPORT
#else
#define MVFX_EXPORT __attribute__((visibility("default")))
#endif
#endif

#ifdef __cplusplus
#define MVVCAM_API extern "C" MVFX_EXPORT
extern "C" {
#else
#define MVVCAM_API MVFX_EXPORT
#endif

#ifndef ERROR_NOT_READY
#define ERROR_NOT_READY 21L
#endif

/* The module's file name, as the machine hive entry's "Driver" value. */
#define MVVCAM_MODULE_NAME "MvVirtualCam.dll"

/* Every line that a driver's frame output (its `output` parameter) writes on
** the debug output starts with this: an output that cannot be opened, one that
** refuses the camera's format, one that went away. A host shows these lines to
** its user (mvfx run writes them on standard error). */
#define MVFX_OUTPUT_DEBUG_PREFIX "mvfx output: "

/* ----------------------------------------------------------- status words */

/* The non-zero status words the camera writes besides
** CAMSVC_STATUS_NOT_SUPPORTED (an identifier it does not serve, and 782 with
** deviceinfo=unsupported). */
#define MVVCAM_STATUS_FAILED 0x1301           /* the request could not be carried out */
#define MVVCAM_STATUS_BAD_REQUEST 0x1302      /* wrong flags, a field out of range */
#define MVVCAM_STATUS_NOT_REGISTERED 0x1303   /* 771 that matches no registration */
#define MVVCAM_STATUS_BUFFER_TOO_SMALL 0x1304 /* 772/773: the frame exceeds cbFrame */
#define MVVCAM_STATUS_INACTIVE 0x1305         /* 772 while the camera is inactive */
#define MVVCAM_STATUS_ACCESS_DENIED 0x1306    /* a key outside the plug-ins' settings */
#define MVVCAM_STATUS_BAD_KEY 0x1307          /* a key value the camera did not hand out */
#define MVVCAM_STATUS_REGISTRY_ERROR 0x1308   /* the registry call failed (no such key...) */

/* ------------------------------------------------------------ request log */

/* What a log entry's request was, beyond its property identifier. */
#define MVVCAM_LOG_CAMSVC 0x0001 /* KSPROPSETID_CameraService */
#define MVVCAM_LOG_CAMXU 0x0002  /* KSPROPSETID_CameraXu, a node property */
#define MVVCAM_LOG_OTHER 0x0004  /* another set, another control code or a short buffer */

/*
** One request the camera received, in the order received. The fields of
** another property than the entry's are zero. Text is copied as received (at
** most 255 characters, always terminated here). dwResult is what the call
** returned (ERROR_SUCCESS or a Win32 error), dwStatus the status word written
** (or left) in the buffer.
*/
typedef struct MvVcamLogEntry {
  DWORD dwSize;          /* sizeof(MvVcamLogEntry), set by the caller */
  DWORD dwSequence;      /* 1 for the camera's first request after a clear, then +1 */
  DWORD dwThreadId;      /* GetCurrentThreadId of the caller */
  DWORD dwKind;          /* MVVCAM_LOG_* */
  DWORD dwIoControlCode; /* as given to DeviceIoControl */
  DWORD cbBuffer;        /* input length (the buffer serves as output too) */
  GUID Set;              /* KSPROPERTY Set, zero when the buffer is shorter */
  DWORD dwId;            /* KSPROPERTY Id */
  DWORD dwFlags;         /* KSPROPERTY Flags */
  DWORD dwResult;        /* call result: ERROR_SUCCESS or a Win32 error */
  DWORD dwStatus;        /* status word after the request */
  DWORD dwDelayMs;       /* scripted delay before the reply */
  /* 770, 771 */
  HANDLE hEvent;
  DWORD dwEventId;
  /* 772, 773 */
  DWORD cbFrame;
  void* pFrame;
  DWORD cbWritten; /* 772: bytes written into pFrame; 773: bytes taken from it */
  /* 776 to 781 */
  ULONGLONG qwKeyIn;  /* qwKey as sent */
  ULONGLONG qwKeyOut; /* qwKey of the reply (create, open) */
  WCHAR szName[256];
  DWORD cbName;
  WCHAR szData[256]; /* set: as sent; query: as answered */
  DWORD cbData;
  DWORD dwType;
  /* extension unit (MVVCAM_LOG_CAMXU) */
  DWORD dwNodeId;
  DWORD cbXuData; /* bytes of the property's data (0: a length query) */
  BYTE abXu[8];   /* its first bytes: as sent (SET) or as answered (GET) */
} MvVcamLogEntry;

/* ------------------------------------------------------- scripted faults */

/* dwMode of MvVcamFailRequest. */
#define MVVCAM_FAIL_OFF 0    /* requests of this identifier are served again */
#define MVVCAM_FAIL_ONCE 1   /* the next request of this identifier fails, then off */
#define MVVCAM_FAIL_ALWAYS 2 /* every request of this identifier fails */

/* dwPropertyId of MvVcamFailRequest and MvVcamSetDelay: every identifier. */
#define MVVCAM_ANY_REQUEST 0

/* ------------------------------------------------------------------ calls */

/*
** MvVcamCreate: makes a camera in the process from the parameter text (null
** or empty: every default), and registers it with the runtime under
** pszDevicePath with pszFriendlyName (MvfxRtRegisterDevice), so that
** CreateFileW on that path reaches it. ERROR_INVALID_PARAMETER for parameter
** text the camera cannot honour (the reason: MvVcamDescribeParameters),
** ERROR_ALREADY_EXISTS when a camera of the process has that path.
*/
MVVCAM_API DWORD WINAPI MvVcamCreate(const WCHAR* pszDevicePath, const WCHAR* pszFriendlyName,
                                     const WCHAR* pszParameters);

/*
** MvVcamRemove: unregisters a camera made by MvVcamCreate and destroys it:
** its clock stops, its record file is flushed and closed, the events it holds
** are let go. A camera of the machine hive goes away when its entry does.
*/
MVVCAM_API DWORD WINAPI MvVcamRemove(const WCHAR* pszDevicePath);

/*
** MvVcamSetActive: makes the camera active (sets every event registered for
** 258) or inactive (259). An inactive camera answers 772 with a non-zero
** status and its clock sets no 257. Setting the state it already has sets
** the events again, as a replugged camera would.
*/
MVVCAM_API DWORD WINAPI MvVcamSetActive(const WCHAR* pszDevicePath, BOOL bActive);

/* MvVcamSignalChanged: sets every event registered for 260. */
MVVCAM_API DWORD WINAPI MvVcamSignalChanged(const WCHAR* pszDevicePath);

/*
** MvVcamSetFormat: changes the format (PIN_MEDIA_TYPE_RGB24, _I420, _YUY2 or
** _MJPG; width and height even, each 2 to 4096, and a frame fitting 9,437,184
** bytes; fps 0 to 240, 0 keeps the current rate) and sets every event
** registered for 256. A file source keeps its format and size (only its rate
** changes; anything else is ERROR_INVALID_PARAMETER). The record starts a new
** file with the next frame handed back in the new format.
*/
MVVCAM_API DWORD WINAPI MvVcamSetFormat(const WCHAR* pszDevicePath, DWORD dwMediaType,
                                        DWORD dwWidth, DWORD dwHeight, DWORD dwFps);

/*
** MvVcamFailRequest: scripts failures of the requests with one property
** identifier (769 to 782; 0 for every one; the extension unit's control
** identifiers are reached with MVVCAM_XU_ID(id)). With dwError not 0 the
** call itself fails with that Win32 error and the buffer is left alone; with
** dwError 0 the call succeeds and the status word dwStatus (not 0) is written,
** and nothing else. MVVCAM_FAIL_OFF clears the script of that identifier.
*/
#define MVVCAM_XU_ID(id) (0x10000u | (DWORD)(id))
MVVCAM_API DWORD WINAPI MvVcamFailRequest(const WCHAR* pszDevicePath, DWORD dwPropertyId,
                                          DWORD dwMode, DWORD dwError, DWORD dwStatus);

/* MvVcamSetDelay: every later request with that identifier (0: all) waits
** dwMilliseconds before it is served; 0 ends the delay. */
MVVCAM_API DWORD WINAPI MvVcamSetDelay(const WCHAR* pszDevicePath, DWORD dwPropertyId,
                                       DWORD dwMilliseconds);

/* MvVcamGetLogCount / MvVcamGetLogEntry / MvVcamClearLog: the request log,
** oldest first (the newest 8,192 entries are kept). pEntry->dwSize must be
** at least sizeof(MvVcamLogEntry); ERROR_NO_MORE_ITEMS past the end. */
MVVCAM_API DWORD WINAPI MvVcamGetLogCount(const WCHAR* pszDevicePath, DWORD* pdwCount);
MVVCAM_API DWORD WINAPI MvVcamGetLogEntry(const WCHAR* pszDevicePath, DWORD dwIndex,
                                          MvVcamLogEntry* pEntry);
MVVCAM_API DWORD WINAPI MvVcamClearLog(const WCHAR* pszDevicePath);

/*
** MvVcamGetCounters: what the camera did since it was made: the times it set
** an event for each driver event 256 to 260 (adwSet[id - 256]), frames pulled
** (772 served) and frames returned (773 after a served 772).
*/
typedef struct MvVcamCounters {
  DWORD dwSize; /* sizeof(MvVcamCounters), set by the caller */
  DWORD adwSet[5];
  DWORD dwFramesPulled;
  DWORD dwFramesReturned;
  DWORD dwRegistrations; /* registrations held now, every event id */
} MvVcamCounters;
MVVCAM_API DWORD WINAPI MvVcamGetCounters(const WCHAR* pszDevicePath, MvVcamCounters* pCounters);

/*
** MvVcamSnapshot: writes the last returned frame as a PNG file (RGB, 8 bits
** per sample) to pszFile, or with a null pszFile to the next numbered file of
** the camera's snapshot folder ("snapshot-000001.png", ...).
** ERROR_NOT_READY when no frame has been handed back since the camera began
** keeping them (it keeps the last one with a snapshot folder, and after a
** first MvVcamSnapshot), ERROR_PATH_NOT_FOUND without a file and a folder,
** ERROR_GEN_FAILURE when the file cannot be written, ERROR_NOT_SUPPORTED from
** a camera built without PNG support (neither libpng nor zlib).
*/
MVVCAM_API DWORD WINAPI MvVcamSnapshot(const WCHAR* pszDevicePath, const WCHAR* pszFile);

/* MvVcamFlush: writes out what the record file holds so far. */
MVVCAM_API DWORD WINAPI MvVcamFlush(const WCHAR* pszDevicePath);

/*
** MvVcamDescribeParameters: checks a parameter text as MvVcamCreate and
** `mvfx cameras add` do. ERROR_SUCCESS, or ERROR_INVALID_PARAMETER with the
** reason (English, NUL-terminated, cut to cchMessage) in pszMessage when that
** is not null.
*/
MVVCAM_API DWORD WINAPI MvVcamDescribeParameters(const WCHAR* pszParameters, WCHAR* pszMessage,
                                                 DWORD cchMessage);

/* ------------------------------------------------------------ call table */

typedef struct MvVcamApi {
  DWORD dwSize; /* sizeof(MvVcamApi); later versions only append */
  DWORD(WINAPI* pfnCreate)(const WCHAR*, const WCHAR*, const WCHAR*);
  DWORD(WINAPI* pfnRemove)(const WCHAR*);
  DWORD(WINAPI* pfnSetActive)(const WCHAR*, BOOL);
  DWORD(WINAPI* pfnSignalChanged)(const WCHAR*);
  DWORD(WINAPI* pfnSetFormat)(const WCHAR*, DWORD, DWORD, DWORD, DWORD);
  DWORD(WINAPI* pfnFailRequest)(const WCHAR*, DWORD, DWORD, DWORD, DWORD);
  DWORD(WINAPI* pfnSetDelay)(const WCHAR*, DWORD, DWORD);
  DWORD(WINAPI* pfnGetLogCount)(const WCHAR*, DWORD*);
  DWORD(WINAPI* pfnGetLogEntry)(const WCHAR*, DWORD, MvVcamLogEntry*);
  DWORD(WINAPI* pfnClearLog)(const WCHAR*);
  DWORD(WINAPI* pfnGetCounters)(const WCHAR*, MvVcamCounters*);
  DWORD(WINAPI* pfnSnapshot)(const WCHAR*, const WCHAR*);
  DWORD(WINAPI* pfnFlush)(const WCHAR*);
  DWORD(WINAPI* pfnDescribeParameters)(const WCHAR*, WCHAR*, DWORD);
} MvVcamApi;

#define MVVCAM_GET_API_NAME "MvVcamGetApi"
typedef const MvVcamApi*(WINAPI* PFN_MvVcamGetApi)(void);
MVVCAM_API const MvVcamApi* WINAPI MvVcamGetApi(void);

#ifdef __cplusplus
}
#endif

#endif /* MVFX_VCAM_H */
