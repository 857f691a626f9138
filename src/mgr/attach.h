// PIN_MGR_ATTACH_DEVICE: making a camera the manager's current camera, and
// the removal of the attached camera that attachment and closing share.
#ifndef MVFX_MGR_ATTACH_H
#define MVFX_MGR_ATTACH_H

#include "mvfxrt/win32.h"
#include "support/tagged_list.h"

struct DeviceContext;
struct PinMgrContext;

// The attach request with a PinMgrAttachRequest. Results: 0 attached;
// PIN_ERR_DEVICE attached, but the driver does not answer the private
// property set (the request's name and path come back empty);
// PIN_ERR_INVALID_PARAM a bad context or record; PIN_ERR_FAILED a lock, the
// camera, a record, an event or a thread could not be had (no camera is then
// attached).
DWORD AttachDevice(PinMgrContext* pContext, void* pRecord);

// Removes the attached camera: clears pDevice (while holding the stream
// semaphore, so that a stream worker that reads pDevice under it either sees
// the camera whole or sees none), runs the device teardown on every record of
// DeviceList (both device threads end first) and frees the records. The
// caller holds hDeviceListMutex. Used by attachment and by the close.
void RemoveAttachedDevice(PinMgrContext* pContext);

// Adds the device-specific plug-ins of a new camera; AddDevicePlugIns unless a
// test puts its own procedure here.
using AddDevicePlugInsProc = BOOL (*)(DeviceContext* pDevice, TaggedList* pPlugInList);
extern AddDevicePlugInsProc g_pfnAddDevicePlugIns;

#endif  // MVFX_MGR_ATTACH_H
