// The device-specific plug-ins of a camera. No camera of the family is looked
// up yet, so no record is added; the lookup counts as run.
#include "devenum/devenum.h"

BOOL AddDevicePlugIns(DeviceContext* pDevice, TaggedList* pPlugInList) { return 1; }
