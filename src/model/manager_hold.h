// A device thread's way to its manager. The frame thread and the device
// event watcher copy their manager's address at their start and reach the
// manager through a ManagerHold, which takes a hold on it in the set of live
// contexts (model/live_contexts.h) while the thread holds its camera record:
// until the camera's teardown has let go of the record, its close has not gone
// past the camera, so the manager is still in the set. While the hold lasts the manager's block,
// its plug-in list and its registry keys stay, even when the close goes on
// meanwhile (a thread that outlived the teardown's bound inside a plug-in
// call or a driver request); and the thread cannot close that manager
// itself. Once the camera's teardown has let go of the record, no hold can be
// had: the thread then ends without the manager.
#ifndef MVFX_MGR_MANAGER_HOLD_H
#define MVFX_MGR_MANAGER_HOLD_H

#include "model/context.h"

struct DeviceShare;

class ManagerHold {
 public:
  ManagerHold(DeviceShare* pShare, PinMgrContext* pManager);
  // The last hold of a manager whose close was left to its holders finishes
  // that close here, on the holding thread.
  ~ManagerHold();
  ManagerHold(const ManagerHold&) = delete;
  ManagerHold& operator=(const ManagerHold&) = delete;

  // The manager, or null when the record or the manager is gone.
  PinMgrContext* Get() const { return pManager_; }

 private:
  PinMgrContext* pManager_ = nullptr;
};

#endif  // MVFX_MGR_MANAGER_HOLD_H
