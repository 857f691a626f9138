/*
** Windows, posted messages, registered messages and broadcasts of the platform
** runtime's Win32 subset: as much of user32 as a camera application needs to
** wait for the message by which it is asked to quit, and as the manager needs
** to post that message and to check a window handle that a host hands over.
**
** Windows have no procedures and draw nothing: a window is an address for
** posted messages, owned by the thread that created it, whose queue receives
** them. Window classes are not kept, so any class name is accepted.
**
** Usable from C and C++.
*/
#ifndef MVFXRT_USER_H
#define MVFXRT_USER_H

#include "mvfxrt/types.h"

#if !defined(_WIN32)

typedef struct HMENU__* HMENU;

#ifndef MVFXRT_POINT_DEFINED
#define MVFXRT_POINT_DEFINED
typedef struct tagPOINT {
  LONG x;
  LONG y;
} POINT, *PPOINT, *LPPOINT;
#endif

/* A retrieved message: 28 bytes on 32-bit x86, as on Windows. */
typedef struct tagMSG {
  HWND hwnd;     /* the window it was posted to; null for a thread message */
  UINT message;  /* the message identifier */
  WPARAM wParam; /* as posted */
  LPARAM lParam; /* as posted */
  DWORD time;    /* milliseconds since the system started, taken when posted */
  POINT pt;      /* the cursor position; always (0, 0): there is no cursor */
} MSG, *PMSG, *LPMSG;

/* Messages. */
#define WM_NULL 0x0000
#define WM_QUIT 0x0012
#define WM_USER 0x0400
#define WM_APP 0x8000

/* PeekMessageW: what to do with the message found. */
#define PM_NOREMOVE 0x0000
#define PM_REMOVE 0x0001
#define PM_NOYIELD 0x0002

/* Special window handles. */
#define HWND_BROADCAST ((HWND)(ULONG_PTR)0xFFFF)
#define HWND_MESSAGE ((HWND)(LONG_PTR)-3)

/* Window styles that the runtime looks at. */
#define WS_OVERLAPPED 0x00000000L
#define WS_POPUP 0x80000000L
#define WS_CHILD 0x40000000L

/* BroadcastSystemMessageW: flags. */
#define BSF_QUERY 0x00000001
#define BSF_IGNORECURRENTTASK 0x00000002
#define BSF_FLUSHDISK 0x00000004
#define BSF_NOHANG 0x00000008
#define BSF_POSTMESSAGE 0x00000010
#define BSF_FORCEIFHUNG 0x00000020
#define BSF_NOTIMEOUTIFNOTHUNG 0x00000040
#define BSF_ALLOWSFW 0x00000080
#define BSF_SENDNOTIFYMESSAGE 0x00000100

/* BroadcastSystemMessageW: recipients. */
#define BSM_ALLCOMPONENTS 0x00000000
#define BSM_VXDS 0x00000001
#define BSM_NETDRIVER 0x00000002
#define BSM_INSTALLABLEDRIVERS 0x00000004
#define BSM_APPLICATIONS 0x00000008
#define BSM_ALLDESKTOPS 0x00000010

/* Error codes of this area. */
#ifndef ERROR_TLW_WITH_WSCHILD
#define ERROR_TLW_WITH_WSCHILD 1406L
#endif
#ifndef ERROR_NOT_ENOUGH_QUOTA
#define ERROR_NOT_ENOUGH_QUOTA 1816L
#endif

MVFXRT_BEGIN_DECLS

/*
** RegisterWindowMessageW: the message identifier of a name, the same for every
** caller in the process that registers the same name.
**   lpString  the name, 1 to 255 characters, compared without letter case
** Returns an identifier from 0xC000 to 0xFFFF, or 0 with the last error
** ERROR_INVALID_PARAMETER (null, empty or longer name) or
** ERROR_NOT_ENOUGH_MEMORY (all 16,384 identifiers are taken).
** As on Windows, a name keeps its identifier for the life of the process.
** Other processes do not see the names: reaching them is a later step.
*/
MVFXRT_API UINT WINAPI RegisterWindowMessageW(LPCWSTR lpString);

/*
** CreateWindowExW: a window owned by the calling thread, whose posted
** messages go to that thread's queue.
**   dwExStyle, lpWindowName, X, Y, nWidth, nHeight, hMenu, hInstance, lpParam
**              accepted and not kept
**   lpClassName any name or atom: classes are not kept
**   dwStyle    only WS_CHILD is looked at
**   hWndParent null for a top-level window, HWND_MESSAGE for a message-only
**              window (not top-level: broadcasts do not reach it)
** Returns the window, or null with the last error ERROR_TLW_WITH_WSCHILD
** (WS_CHILD without a parent), ERROR_INVALID_WINDOW_HANDLE (a parent that is
** not a window) or ERROR_NOT_SUPPORTED (child and owned windows: a parent
** that is a window).
** Left out: window procedures, so no WM_NCCREATE/WM_CREATE is sent.
*/
MVFXRT_API HWND WINAPI CreateWindowExW(DWORD dwExStyle, LPCWSTR lpClassName, LPCWSTR lpWindowName,
                                       DWORD dwStyle, INT X, INT Y, INT nWidth, INT nHeight,
                                       HWND hWndParent, HMENU hMenu, HINSTANCE hInstance,
                                       LPVOID lpParam);

/*
** DestroyWindow: destroys a window of the calling thread; the messages still
** posted to it are dropped.
** Returns TRUE, or FALSE with the last error ERROR_INVALID_WINDOW_HANDLE (not
** a window) or ERROR_ACCESS_DENIED (a window of another thread), as Windows.
** Left out: WM_DESTROY and WM_NCDESTROY (no window procedures).
*/
MVFXRT_API BOOL WINAPI DestroyWindow(HWND hWnd);

/*
** IsWindow: TRUE for a window that the runtime created and that has not been
** destroyed (nor its thread ended), FALSE for any other value, null included.
** Any thread may ask. The last error is left as it was.
*/
MVFXRT_API BOOL WINAPI IsWindow(HWND hWnd);

/*
** PostMessageW: appends a message to a queue and returns without waiting.
**   hWnd  a window: its owner's queue; null: the calling thread's own queue, as
**         a thread message; HWND_BROADCAST: every top-level window
** Returns TRUE, or FALSE with the last error ERROR_INVALID_WINDOW_HANDLE (not
** a window) or ERROR_NOT_ENOUGH_QUOTA (the queue holds 10,000 messages, the
** limit Windows sets by default).
** Left out: the refusal of system messages that carry pointers.
*/
MVFXRT_API BOOL WINAPI PostMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);

/*
** PeekMessageW: the oldest message of the calling thread's queue that passes
** the filters, without waiting.
**   lpMsg           receives the message
**   hWnd            null: any; (HWND)-1: thread messages only; a window: its
**                   messages only (a window of another thread matches none)
**   wMsgFilterMin/Max  an inclusive range of identifiers; both 0: all; a first
**                   above the last takes every identifier outside the gap
**   wRemoveMsg      PM_REMOVE or PM_NOREMOVE (PM_NOYIELD is ignored)
** Returns TRUE when a message was found, FALSE when none was (or with the last
** error ERROR_INVALID_WINDOW_HANDLE for a filter that is not a window, or
** ERROR_INVALID_PARAMETER for a null lpMsg).
** WM_QUIT passes every range. The quit request of PostQuitMessage comes only
** when no other message passes the filters, and from any window filter.
** Left out: sent messages, input, paint and timer messages, the PM_QS_* kinds.
*/
MVFXRT_API BOOL WINAPI PeekMessageW(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax,
                                    UINT wRemoveMsg);

/*
** GetMessageW: like PeekMessageW with PM_REMOVE, but waits until a message
** passes the filters.
** Returns 0 when the message is WM_QUIT, -1 with the last error
** ERROR_INVALID_WINDOW_HANDLE (a filter that is not a window) or
** ERROR_INVALID_PARAMETER (a null lpMsg), TRUE for any other message.
*/
MVFXRT_API BOOL WINAPI GetMessageW(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax);

/*
** PostQuitMessage: asks the calling thread's message loop to end: WM_QUIT with
** nExitCode as wParam comes once the queue holds nothing else that passes the
** filters. A second call replaces the exit code.
*/
MVFXRT_API VOID WINAPI PostQuitMessage(INT nExitCode);

/*
** BroadcastSystemMessageW: posts a message to every top-level window of the
** process (message-only windows are not top-level).
**   flags   BSF_POSTMESSAGE is required: a sent broadcast (without it, or with
**           BSF_QUERY) would need window procedures and is refused;
**           BSF_IGNORECURRENTTASK reaches nobody (every window is of this
**           process); the other BSF_* are accepted and have no effect
**   lpInfo  the recipients: BSM_APPLICATIONS, BSM_ALLDESKTOPS (one desktop
**           here) or BSM_ALLCOMPONENTS reach the windows; drivers and VxDs
**           have no listeners. Null means BSM_ALLCOMPONENTS, as Windows
**           documents. On success it receives BSM_APPLICATIONS when
**           applications were among the recipients, else 0.
** Returns 1, or -1 with the last error ERROR_NOT_SUPPORTED (a sent broadcast)
** or ERROR_INVALID_PARAMETER (unknown flags or recipients). A window whose
** queue is full misses the message and the broadcast still succeeds.
** Left out: other processes (a later step).
*/
MVFXRT_API LONG WINAPI BroadcastSystemMessageW(DWORD flags, LPDWORD lpInfo, UINT Msg, WPARAM wParam,
                                               LPARAM lParam);

MVFXRT_END_DECLS

#endif /* !_WIN32 */

#endif /* MVFXRT_USER_H */
