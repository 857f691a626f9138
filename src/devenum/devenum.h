// The device-specific plug-ins of an attached camera: records that the
// manager adds to the plug-in list for the camera itself (the autofocus
// plug-in of a camera that has autofocus), after the attachment's broadcast
// has removed those of the previous camera.
#ifndef MVFX_DEVENUM_DEVENUM_H
#define MVFX_DEVENUM_DEVENUM_H

#include "mvfxrt/win32.h"
#include "support/tagged_list.h"

struct DeviceContext;

// Adds the device-specific plug-in records of pDevice to pPlugInList, each
// with dwOrigin PIN_ORIGIN_DEVICE, at the end of the list. Returns 1 when the
// lookup ran (whether or not it added a record), 0 when it could not.
BOOL AddDevicePlugIns(DeviceContext* pDevice, TaggedList* pPlugInList);

#endif  // MVFX_DEVENUM_DEVENUM_H
