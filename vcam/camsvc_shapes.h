// What every camera driver module checks the same way: the record size and
// flag of each property of the camera service set, and the registrations of
// driver events (each holding the driver's own duplicate of the caller's
// event, so that an event closed without its unregistration is never set
// under a reused handle value).
#ifndef MVFX_VCAM_CAMSVC_SHAPES_H
#define MVFX_VCAM_CAMSVC_SHAPES_H

#include <cstddef>
#include <cstring>
#include <mutex>
#include <vector>

#include "mvfx/driver.h"
#include "mvfx/vcam.h"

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

// Answers one request of the camera service set as every real camera driver
// does: the record copied in (refused when short), its flag checked against
// the shape, serve called on the copy, and the answer copied out; a refused
// request writes its status word and nothing else. The caller has checked
// that the request is of the set; serve returns the status word.
template <class Serve>
DWORD AnswerCamSvc(const KSPROPERTY& header, void* pIn, DWORD cbIn, void* pOut, DWORD cbOut,
                   DWORD* pcbReturned, Serve&& serve);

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

template <class Serve>
DWORD AnswerCamSvc(const KSPROPERTY& header, void* pIn, DWORD cbIn, void* pOut, DWORD cbOut,
                   DWORD* pcbReturned, Serve&& serve) {
  const PropertyShape* shape = CamSvcShapeOf(header.Id);
  DWORD cbRecord = shape ? shape->cbRecord : kCamSvcStatusEnd;
  if (cbIn < cbRecord || pOut == nullptr || cbOut < cbRecord) return ERROR_INSUFFICIENT_BUFFER;
  alignas(8) BYTE record[kCamSvcLargestRecord];
  std::memcpy(record, pIn, cbRecord);
  DWORD dwStatus = !shape                           ? CAMSVC_STATUS_NOT_SUPPORTED
                   : header.Flags != shape->dwFlags ? MVVCAM_STATUS_BAD_REQUEST
                                                    : serve(record);
  if (dwStatus == 0)
    std::memcpy(pOut, record, cbRecord);
  else if (pOut != pIn)
    std::memcpy(pOut, pIn, cbRecord);
  std::memcpy(static_cast<BYTE*>(pOut) + offsetof(CamSvcStatusRequest, dwStatus), &dwStatus,
              sizeof dwStatus);
  if (pcbReturned) *pcbReturned = cbRecord;
  return ERROR_SUCCESS;
}

// A registration request (770) of a real camera: registered, and a new
// subscriber of 258 or 259 hears the camera's state at once (*pbSetNow).
DWORD RegisterCameraEvent(EventRegistrations& events, CamSvcEventRequest* r, bool bActive,
                          bool* pbSetNow);

}  // namespace mvfx::vcam

#endif  // MVFX_VCAM_CAMSVC_SHAPES_H
