// The device event watcher of an attached camera, and the host's event
// registration requests.
//
// The watcher subscribes to the driver's active, inactive and change events,
// keeps the camera's stream handle (hStreamDevice) and the manager's
// bDeviceActive in step with them, sets the host's listeners of the matching
// kind and tells the plug-ins whether the camera is active. The host adds and
// removes its listeners on the attached camera with PIN_MGR_REGISTER_EVENT and
// PIN_MGR_UNREGISTER_EVENT.
#ifndef MVFX_MGR_WATCHER_H
#define MVFX_MGR_WATCHER_H

#include "mvfxrt/win32.h"

struct PinMgrContext;

// Thread procedure, started by attachment after the frame thread with the
// camera's DeviceContext; ends when hWatcherStop is set, or by itself when it
// cannot watch (no driver handle, a failed registration of the inactive
// event, a stream handle that cannot be opened). Exit code 0. It unregisters
// its driver events itself before it ends.
unsigned WINAPI DeviceEventThreadProc(void* pDevice);

// PIN_MGR_REGISTER_EVENT (bRegister 1) and PIN_MGR_UNREGISTER_EVENT (0) with
// a PinMgrEventRequest. Results: 0; PIN_ERR_INVALID_PARAM for a bad context
// or record, a handle registered already (register) or not registered
// (unregister); PIN_ERR_FAILED without a camera, a lock or a resource;
// PIN_ERR_BAD_EVENT_KIND for a kind above 3.
DWORD RegisterEventListener(PinMgrContext* pContext, void* pRecord, BOOL bRegister);

#endif  // MVFX_MGR_WATCHER_H
