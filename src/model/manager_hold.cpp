// ManagerHold: see manager_hold.h.
#include "model/manager_hold.h"

#include <atomic>

#include "model/device.h"
#include "model/live_contexts.h"

ManagerHold::ManagerHold(DeviceShare* pShare, PinMgrContext* pManager) {
  if (LockDeviceRecord(pShare) == nullptr) return;
  if (pManager != nullptr && HoldLiveContext(pManager)) pManager_ = pManager;
  UnlockDeviceRecord(pShare);
}

namespace {
std::atomic<PFN_FinishLeftClose> g_pfnFinishLeftClose{nullptr};
}  // namespace

void SetLeftCloseFinisher(PFN_FinishLeftClose pfnFinish) { g_pfnFinishLeftClose = pfnFinish; }

ManagerHold::~ManagerHold() {
  if (pManager_ == nullptr || !ReleaseLiveContextHold(pManager_)) return;
  // Set before any context was handed out, so before any hold was taken.
  if (PFN_FinishLeftClose pfn = g_pfnFinishLeftClose.load()) pfn(pManager_);
}
