// ManagerHold: see manager_hold.h.
#include "mgr/manager_hold.h"

#include "mgr/device.h"
#include "mgr/live_contexts.h"

ManagerHold::ManagerHold(DeviceShare* pShare, PinMgrContext* pManager) {
  if (LockDeviceRecord(pShare) == nullptr) return;
  if (pManager != nullptr && HoldLiveContext(pManager)) pManager_ = pManager;
  UnlockDeviceRecord(pShare);
}

ManagerHold::~ManagerHold() {
  if (pManager_ != nullptr && ReleaseLiveContextHold(pManager_)) FinishLeftClose(pManager_);
}
