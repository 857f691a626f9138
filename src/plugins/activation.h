// Plug-in activation for the attached camera, unloading, and the stream
// worker of each activated plug-in with the two routines that register and
// drop the driver's stream subscription.
//
// An activated plug-in owns three unnamed auto-reset events (worker stop,
// stream on, stream off) and one worker thread; they are made by the first
// activation and live until the unload. The worker turns the plug-in's
// stream events into the manager's count of stream users (nStreamUsers, the
// plug-in's bStreaming) and the subscription (bStreamOn), all of which change
// only while the process-wide stream semaphore is held.
#ifndef MVFX_PLUGINS_ACTIVATION_H
#define MVFX_PLUGINS_ACTIVATION_H

#include "model/catalogue.h"
#include "model/context.h"
#include "mvfxrt/win32.h"

// What a new stream worker is handed as its thread argument: the plug-in it
// serves and its manager. A heap block that the worker frees when it starts
// (the activation frees it when the thread cannot be started). Handing the
// record over this way, instead of through the camera's pStartingPlugIn,
// means each worker serves exactly the plug-in that was being activated
// when it was started, with no pause in the activation.
struct StreamWorkerStart {
  PinMgrContext* pManager;
  PlugInContext* pPlugIn;
};

// Activates a loaded plug-in for the attached camera (the caller guarantees
// pManager->pDevice is set): events and worker, both stream events handed
// over, the settings sent, the video format sent when it is known. Returns 0,
// PIN_REG_ERR_NO_DEVICE (no entry point loaded), PIN_ERR_FAILED (an event or
// the worker cannot be made, a camera text does not fit),
// PIN_ERR_PLUGIN_INIT (no settings, or the plug-in refused them) or
// PIN_ERR_PLUGIN_CALL (the plug-in refused the format). 0 with nothing done
// for a bad manager or plug-in record.
DWORD ActivatePlugIn(PinMgrContext* pManager, PlugInContext* pPlugIn);

// Deactivates and unloads a plug-in in one: closes its settings keys, ends
// its stream worker, drops it from the stream users (and the subscription
// when it was the last user), takes its stream events back and closes them,
// sends PIN_UNINIT and frees the library. The worker, the events and the
// stream users are dealt with whether or not an entry point is loaded, so no
// worker outlives the plug-in's library and no unloaded plug-in is counted.
// Returns 0, PIN_ERR_FAILED (a settings key could not be closed) or
// PIN_ERR_PLUGIN_CALL (PIN_UNINIT refused); 0 for a bad plug-in record.
DWORD UnloadPlugIn(PinMgrContext* pManager, PlugInContext* pPlugIn);

// The stream worker, started by ActivatePlugIn with a StreamWorkerStart.
// Waits for its stop event, the stream-on and the stream-off event (in this
// order of precedence); ends with exit code 0 on its stop event, and also
// when its wait fails (a handle of the wait set became invalid).
unsigned WINAPI PlugInStreamThreadProc(void* pStart);

// Registers the manager's stream event with the driver for the stream event
// when there are stream users and no subscription yet; drops it when there
// are none and a subscription exists. Each takes the stream semaphore
// (without a time limit) and releases it once.
void SubscribeStream(PinMgrContext* pManager);
void UnsubscribeStream(PinMgrContext* pManager);

// The same checks for a caller that already holds the stream semaphore.
void SubscribeStreamLocked(PinMgrContext* pManager);
void UnsubscribeStreamLocked(PinMgrContext* pManager);

// Takes the stream semaphore; drops pPlugIn from the stream users when it is
// counted (nStreamUsers - 1, bStreaming 0), then the unsubscription check;
// releases the semaphore. Used by disabling and by unloading.
void DropStreamUser(PinMgrContext* pManager, PlugInContext* pPlugIn);

#endif  // MVFX_PLUGINS_ACTIVATION_H
