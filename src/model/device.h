// The device record: one DeviceContext per attached camera (at most one per
// manager, a body in the manager's DeviceList), its list of the host's event
// registrations (EventEntry), the two operations on that list, and the
// teardown that every removal of a device record runs first.
//
// Lock order: the manager's hDeviceListMutex, then hPlugInListMutex, then a
// device's hEventListMutex (each with a bound of g_dwListMutexTimeoutMs); a
// device thread's hold on its record (below) comes before hEventListMutex.
//
// Device threads and the record's lifetime
// ----------------------------------------
// The frame thread and the device event watcher are started with the record
// as their argument and are stopped by the teardown, which waits for each of
// them at most g_dwDeviceThreadTimeoutMs. A thread that has not ended by then
// is not waited for any longer, and the record is freed when the caller
// removes it from DeviceList. So that such a thread never touches the freed
// record, and nothing it still uses is closed or freed under it, the record
// and its threads share a reference-counted DeviceShare block, and a device
// thread follows this protocol:
//
//  1. It is started only with StartDeviceThread, which returns once the new
//     thread has entered (or ended), so the record cannot be torn down before
//     the thread holds its reference.
//  2. Its first call is EnterDeviceThread(argument, which). On null it ends at
//     once, touching nothing. Otherwise it holds a reference on the share and
//     gets its stop event, which stays open until it leaves, whatever the
//     teardown does.
//  3. It touches the record (any field: szDevicePath, hStreamDevice,
//     VideoFormat, the counters, EventList, pManager, ...) only between
//     LockDeviceRecord and UnlockDeviceRecord. LockDeviceRecord returns null
//     once the teardown has let go of the record: the thread then ends
//     (running only the part of its end sequence that needs no record). While
//     it holds the record it may take hEventListMutex (bounded) and set
//     events, but it never waits without a bound, never sends a driver
//     request and never calls into a plug-in: it copies what it needs (the
//     device path, a handle value, the counters) and lets go first.
//  4. Handles it reads from the record stay valid while it holds its
//     reference: when a thread outlives its bound, the teardown leaves
//     hStreamDevice and that thread's stop event to the share, which closes
//     them when the last reference goes, so their values are not reused for
//     another object while a late thread might still use them.
//  5. Its last call is LeaveDeviceThread(share). After it, the thread uses
//     nothing of the record or the share, including its stop event.
//
// The teardown clears pManager first, under the same hold. The share keeps
// the record's handles alive, not the manager: a thread copies pManager at
// its start, under the hold, and reaches the manager only through a
// ManagerHold (model/manager_hold.h), which the live-context set keeps alive
// for a late thread inside a plug-in call until it lets go.
#ifndef MVFX_MGR_DEVICE_H
#define MVFX_MGR_DEVICE_H

#include "model/context.h"
#include "model/tags.h"
#include "mvfx/driver.h"
#include "mvfx/host.h"
#include "mvfxrt/win32.h"
#include "support/shared_word.h"
#include "support/tagged_list.h"

struct PlugInContext;
struct DeviceShare;

constexpr DWORD DEVICE_TEXT_CCH = 256;     // name and path fields, with the terminator
constexpr DWORD DEVICE_REQUEST_SLOTS = 4;  // entries of the format and size counters

// One attached camera (tag "DVCT"), a zero-filled body in DeviceList.
struct DeviceContext {
  DWORD dwTag;                          // "DVCT"; cleared by the teardown
  WCHAR szName[DEVICE_TEXT_CCH];        // camera name from the attach request
  WCHAR szDevicePath[DEVICE_TEXT_CCH];  // device interface path; empty: no driver handle
  HANDLE hStreamDevice;                 // frame requests' handle, kept by the watcher; or null
  HANDLE hStreamReady;                  // the frame thread's; set by the watcher at each open
                                        // of hStreamDevice; or null
  HANDLE hFrameThread;                  // FrameProcessingThreadProc, or null
  HANDLE hFrameThreadStop;              // auto-reset: tells the frame thread to end
  TaggedList EventList;                 // EventEntry records, under hEventListMutex
  HANDLE hEventListMutex;               // made by the first registration; null: no listener
  PinMgrContext* pManager;              // owning manager; cleared by the teardown
  HANDLE hWatcherThread;                // DeviceEventThreadProc, or null
  HANDLE hWatcherStop;                  // auto-reset: tells the watcher to end
  ::VideoFormat VideoFormat;            // current format, kept by the frame thread; zero: unknown
  PlugInContext* pStartingPlugIn;       // plug-in whose stream worker is being started
  DWORD bExclusivePlugIn;               // 1 while plug-in PIN_PLUGIN_EXCLUSIVE holds the value 1
  DWORD bFormatDirty;                   // 1: the frame thread announces the format again
  DWORD anFormatRequests[DEVICE_REQUEST_SLOTS];  // enabled plug-ins per frame format index
  DWORD dwChosenFormat;                          // frame format chosen by the frame thread
  DWORD anSizeRequests[DEVICE_REQUEST_SLOTS];    // enabled plug-ins per frame size index
  DWORD dwChosenSize;                            // frame size chosen by the frame thread
  DeviceShare* pShare;  // shared with the device threads (StartDeviceThread); or null
};

// One registration of a host event (tag "EVNT"), a body in EventList.
struct EventEntry {
  DWORD dwTag;    // "EVNT"
  HANDLE hEvent;  // the host's event; only set, never closed
  DWORD dwKind;   // PIN_EVENT_DEVICE_ACTIVE .. PIN_EVENT_FORMAT_READY
};

// The search record of FindEventListener, the caller's.
struct EventListenerSearch {
  const PinMgrEventRequest* pRequest;  // in: the registration request whose hEvent is sought
  EventEntry* pEntry;                  // out: the listener found, or null
  DeviceContext* pDevice;              // out: the device that holds it, or null
};

// Bound of the teardown's wait for each device thread, in milliseconds. A
// variable only so that tests of late threads need not wait ten seconds.
extern DWORD g_dwDeviceThreadTimeoutMs;
constexpr DWORD DEVICE_THREAD_TIMEOUT_MS = 10000;

// A record pointer that may be followed: not null, not all ones, tagged "DVCT".
inline bool IsDeviceContext(const DeviceContext* pDevice) {
  return !IsBadPointer(pDevice) && pDevice->dwTag == TAG_DEVICE;
}

// ---------------------------------------------------------------- listeners

// Sets the event of every listener of the device whose dwKind is dwKind, in
// list order; SetEvent failures are ignored. The walk ends at a record that
// is null, all ones or wrongly tagged. The caller holds hEventListMutex.
void NotifyEventListeners(DeviceContext* pDevice, DWORD dwKind);

// The TraverseProc behind it: pUser is the kind. 1 for an "EVNT" record, 0
// (end of the walk) for any other.
BOOL NotifyEventListenersProc(void* pBody, ULONG_PTR pUser);

// NotifyEventListeners with the device's hEventListMutex taken for it (bound
// g_dwListMutexTimeoutMs) and released. Returns 0 without setting anything
// when the record is invalid, the mutex is null (no listener) or cannot be had
// in time: the listeners miss that one event.
BOOL SignalEventListeners(DeviceContext* pDevice, DWORD dwKind);

// Looks for a listener whose hEvent is the request's, whatever its kind, over
// every device of the manager; the caller holds hDeviceListMutex. For each
// device the walk takes its hEventListMutex (bounded), looks through
// EventList up to the first match or the first invalid record, and releases
// the mutex. An invalid device record, or a device whose mutex cannot be had
// (a null one included), ends the search. Returns 1 with pEntry and pDevice
// set when found; otherwise 0 with both null (also for a bad manager, search
// record or request).
BOOL FindEventListener(PinMgrContext* pManager, EventListenerSearch* pSearch);

// ------------------------------------------------------------------ teardown

// Tears a record down: stops the frame thread, then the watcher (each: set its
// stop event, wait at most g_dwDeviceThreadTimeoutMs, close the thread
// handle), lets go of the share, frees every listener record (the host's
// events stay open and are never set again), clears the format, closes the
// remaining handles, clears the texts, the tag and the flags. It does not
// free the record: the caller removes it from DeviceList afterwards. Returns
// 1, or 0 doing nothing for a pointer that is null, all ones or not tagged
// "DVCT" (so a second teardown of the same record returns 0). Callers hold
// the manager's hDeviceListMutex.
BOOL DestroyDeviceContext(DeviceContext* pDevice);

// The TraverseProc over DeviceList that runs the teardown of each record and
// returns its result. pUser is not used.
BOOL DestroyDeviceTraverseProc(void* pBody, ULONG_PTR pUser);

// ------------------------------------------------------------ device threads

// bFormatDirty is set by host threads (activation, the exclusive switch) and
// by the frame thread, and taken by the frame thread when it decides whether
// to announce the format. The set is an atomic store and the take an atomic
// exchange: a set that falls between the frame thread's look and its clear
// is never lost (a lost set left the plug-ins without an announcement, so
// every later frame was dropped). The set also orders the writes before it
// (bFormatAnnounced = 0) ahead of itself.
inline void MarkFormatDirty(DeviceContext* pDevice) {
  StoreSharedWord(pDevice->bFormatDirty, DWORD{1});
}
inline bool TakeFormatDirty(DeviceContext* pDevice) {
  return ExchangeSharedWord(pDevice->bFormatDirty, DWORD{0}) != 0;
}

#define DEVICE_THREAD_FRAME 0    // FrameProcessingThreadProc: hFrameThread, hFrameThreadStop
#define DEVICE_THREAD_WATCHER 1  // DeviceEventThreadProc: hWatcherThread, hWatcherStop

typedef unsigned(WINAPI* DeviceThreadProc)(void* pArgument);

// Starts pfnProc with the record as its argument (default stack, running at
// once) and stores its handle in hFrameThread or hWatcherThread; the thread's
// stop event must already be in its field. Makes the share on first use.
// Returns once the thread has entered (EnterDeviceThread) or ended. 0 when the
// record is invalid, the slot already has a thread or no stop event, or the
// share or the thread cannot be made (the last error says why).
BOOL StartDeviceThread(DeviceContext* pDevice, DWORD dwWhich, DeviceThreadProc pfnProc);

// A device thread's first call, with its thread argument. Returns the share
// with the thread's reference and its stop event in *phStop, or null when the
// argument is not a valid record started by StartDeviceThread for dwWhich.
DeviceShare* EnterDeviceThread(void* pArgument, DWORD dwWhich, HANDLE* phStop);

// The record while the thread may touch it, or null once the teardown has let
// go of it (the thread then ends). Every non-null result is paired with one
// UnlockDeviceRecord; the hold is short (see above).
DeviceContext* LockDeviceRecord(DeviceShare* pShare);
void UnlockDeviceRecord(DeviceShare* pShare);

// What a device thread reads of its record before it starts its work, under
// one short hold: the manager and the device path (cut to DEVICE_TEXT_CCH - 1
// characters). False when the record is gone, is not a camera record or names
// no valid manager; the thread then goes straight to LeaveDeviceThread.
bool ReadDeviceThreadStart(DeviceShare* pShare, PinMgrContext** ppManager,
                           WCHAR (&szDevicePath)[DEVICE_TEXT_CCH]);

// The record's video format as one whole copy: the frame thread changes it
// under its hold on the record, so a reader on another thread (a query, an
// activation) takes the same hold for the copy and never sees half of a
// change. The caller keeps the record from being freed meanwhile (it holds
// hDeviceListMutex). Zero for a record that is not valid.
::VideoFormat ReadVideoFormat(DeviceContext* pDevice);

// A device thread's last call: drops its reference. The last reference closes
// the handles the teardown left to the share and frees it.
void LeaveDeviceThread(DeviceShare* pShare);

#endif  // MVFX_MGR_DEVICE_H
