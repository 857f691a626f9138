// What every camera driver module checks the same way: the record size and
// flag of each property of the camera service set, and the registrations of
// driver events (each holding the driver's own duplicate of the caller's
// event, so that an event closed without its unregistration is never set
// under a reused handle value).
#ifndef MVFX_VCAM_CAMSVC_SHAPES_H
#define MVFX_VCAM_CAMSVC_SHAPES_H

#include <cstddef>
#include <mutex>
#include <vector>

#include "mvfx/driver.h"

namespace mvfx::vcam {

struct PropertyShape {
  DWORD dwId;
  DWORD cbRecord;
  DWORD dwFlags;
};

// The shape of a property of the set; null for an identifier it lacks.
const PropertyShape* CamSvcShapeOf(DWORD dwId);

constexpr DWORD kCamSvcLargestRecord = sizeof(CamSvcRegRequest);
// Where the status word ends: a request shorter than this cannot be answered.
constexpr DWORD kCamSvcStatusEnd = offsetof(CamSvcStatusRequest, dwStatus) + sizeof(DWORD);

// The event registrations of one camera (770/771). Thread-safe.
class EventRegistrations {
 public:
  ~EventRegistrations() { ReleaseAll(); }
  // A registration; a second one of the same value and event replaces the
  // first. A status word: 0, or MVVCAM_STATUS_BAD_REQUEST for an event id out
  // of 256..260 or a value that names no object.
  DWORD Register(HANDLE hEvent, DWORD dwEventId);
  // 0, or MVVCAM_STATUS_NOT_REGISTERED.
  DWORD Unregister(HANDLE hEvent, DWORD dwEventId);
  // Sets every event registered for the id; how many.
  DWORD Set(DWORD dwEventId);
  DWORD Count() const;
  DWORD CountOf(DWORD dwEventId) const;
  void ReleaseAll();

 private:
  struct Entry {
    HANDLE hValue;
    HANDLE hOwn;
    DWORD dwEventId;
  };
  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
};

}  // namespace mvfx::vcam

#endif  // MVFX_VCAM_CAMSVC_SHAPES_H
