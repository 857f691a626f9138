// The stream unit: the process-wide stream semaphore and the manager's
// stream subscription (driver event 257), the two halves of one rule: a
// manager's bStreamOn and nStreamUsers, and its driver subscription, change
// only while the semaphore is held.
#ifndef MVFX_STREAM_STREAM_H
#define MVFX_STREAM_STREAM_H

#include "mvfxrt/win32.h"

struct PinMgrContext;

// ---------------------------------------------------------- stream semaphore

// Creates the process-wide stream semaphore (count 1, maximum 1) once; every
// open calls it. Two opens racing on different threads end up with one
// semaphore. 0 when it cannot be created.
BOOL EnsureStreamSemaphore();

// The semaphore, or null before the first successful open.
HANDLE GetStreamSemaphore();

// ------------------------------------------------------- stream subscription
//
// The manager's hStreamEvent is registered with the driver for
// CAMSVC_EVENT_STREAM while its plug-ins want frames. bStreamOn and
// nStreamUsers of every manager are read and changed only while the
// process-wide stream semaphore is held (no time limit); so is the driver
// subscription. Users: the frame thread, the plug-in stream workers and the
// dispatcher.

#define STREAM_SUBSCRIPTION_SYNC 0       // on when bStreamOn 0 and users > 0; off when 1 and 0
#define STREAM_SUBSCRIPTION_TURN_ON 1    // only the turning on of SYNC (frame thread start)
#define STREAM_SUBSCRIPTION_FORCE_OFF 2  // frame thread end: off whenever bStreamOn is 1

// Takes the stream semaphore without a time limit. 0 when it does not exist
// (no manager was opened) or the wait fails.
BOOL AcquireStreamSemaphore();
void ReleaseStreamSemaphore();

// The subscription step; the caller holds the stream semaphore.
//   Turning on: when bStreamOn is 0 and nStreamUsers is above 0, send 770
//   with hStreamEvent and event 257 and set bStreamOn to 1 whatever the
//   request's outcome; when no handle can be had nothing is sent and
//   bStreamOn stays 0.
//   Turning off (SYNC: bStreamOn 1 and nStreamUsers 0; FORCE_OFF: bStreamOn
//   1): send 771 with hStreamEvent and event 257 and set bStreamOn to 0
//   whatever the outcome; without a handle nothing is sent and bStreamOn stays
//   1 under SYNC, while FORCE_OFF sets it to 0 all the same.
// The request goes to hDevice when it is not null (the frame thread's own
// handle), else to a handle opened on pszDevicePath for it and closed again.
// Returns 1 when nothing had to be sent or the request was sent and
// succeeded, 0 otherwise (bad manager or mode, no handle, failed request).
BOOL StreamSubscriptionLocked(PinMgrContext* pManager, const WCHAR* pszDevicePath, DWORD dwMode,
                              HANDLE hDevice);

// The same step, taking and releasing the stream semaphore around it.
BOOL UpdateStreamSubscription(PinMgrContext* pManager, const WCHAR* pszDevicePath, DWORD dwMode,
                              HANDLE hDevice = nullptr);

#endif  // MVFX_STREAM_STREAM_H
