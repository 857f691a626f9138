// The camera service set's request shapes and event registrations.
#include "camsvc_shapes.h"

#include "mvfx/vcam.h"
#include "mvfxrt/win32.h"

namespace mvfx::vcam {
namespace {

constexpr PropertyShape kShapes[] = {
    {KSPROPERTY_CAMSVC_DEVICE_STATUS, sizeof(CamSvcStatusRequest), KSPROPERTY_TYPE_GET},
    {KSPROPERTY_CAMSVC_REGISTER_EVENT, sizeof(CamSvcEventRequest), KSPROPERTY_TYPE_SET},
    {KSPROPERTY_CAMSVC_UNREGISTER_EVENT, sizeof(CamSvcEventRequest), KSPROPERTY_TYPE_SET},
    {KSPROPERTY_CAMSVC_GET_FRAME, sizeof(CamSvcFrameRequest), KSPROPERTY_TYPE_GET},
    {KSPROPERTY_CAMSVC_RELEASE_FRAME, sizeof(CamSvcFrameRequest), KSPROPERTY_TYPE_SET},
    {KSPROPERTY_CAMSVC_VIDEO_FORMAT, sizeof(CamSvcVideoFormat), KSPROPERTY_TYPE_GET},
    {KSPROPERTY_CAMSVC_REG_CREATE_KEY, sizeof(CamSvcRegRequest), KSPROPERTY_TYPE_GET},
    {KSPROPERTY_CAMSVC_REG_DELETE_KEY, sizeof(CamSvcRegRequest), KSPROPERTY_TYPE_SET},
    {KSPROPERTY_CAMSVC_REG_OPEN_KEY, sizeof(CamSvcRegRequest), KSPROPERTY_TYPE_GET},
    {KSPROPERTY_CAMSVC_REG_CLOSE_KEY, sizeof(CamSvcRegRequest), KSPROPERTY_TYPE_SET},
    {KSPROPERTY_CAMSVC_REG_QUERY_VALUE, sizeof(CamSvcRegRequest), KSPROPERTY_TYPE_GET},
    {KSPROPERTY_CAMSVC_REG_SET_VALUE, sizeof(CamSvcRegRequest), KSPROPERTY_TYPE_SET},
    {KSPROPERTY_CAMSVC_DEVICE_INFO, sizeof(CamSvcDeviceInfo), KSPROPERTY_TYPE_GET},
};

}  // namespace

const PropertyShape* CamSvcShapeOf(DWORD dwId) {
  for (const PropertyShape& s : kShapes)
    if (s.dwId == dwId) return &s;
  return nullptr;
}

DWORD EventRegistrations::Register(HANDLE hEvent, DWORD dwEventId) {
  if (dwEventId < CAMSVC_EVENT_FORMAT_CHANGED || dwEventId > CAMSVC_EVENT_DEVICE_CHANGED)
    return MVVCAM_STATUS_BAD_REQUEST;
  if (hEvent == nullptr || hEvent == INVALID_HANDLE_VALUE) return MVVCAM_STATUS_BAD_REQUEST;
  HANDLE hOwn = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), hEvent, GetCurrentProcess(), &hOwn, 0, FALSE,
                       DUPLICATE_SAME_ACCESS))
    return MVVCAM_STATUS_BAD_REQUEST;
  HANDLE hReplaced = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it->hValue == hEvent && it->dwEventId == dwEventId) {
        hReplaced = it->hOwn;
        entries_.erase(it);
        break;
      }
    }
    entries_.push_back(Entry{hEvent, hOwn, dwEventId});
  }
  if (hReplaced) CloseHandle(hReplaced);
  return 0;
}

DWORD EventRegistrations::Unregister(HANDLE hEvent, DWORD dwEventId) {
  HANDLE hOwn = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it->hValue == hEvent && it->dwEventId == dwEventId) {
        hOwn = it->hOwn;
        entries_.erase(it);
        break;
      }
    }
  }
  if (!hOwn) return MVVCAM_STATUS_NOT_REGISTERED;
  CloseHandle(hOwn);
  return 0;
}

DWORD EventRegistrations::Set(DWORD dwEventId) {
  std::lock_guard<std::mutex> lock(mutex_);
  DWORD n = 0;
  for (const Entry& e : entries_) {
    if (e.dwEventId != dwEventId) continue;
    SetEvent(e.hOwn);
    ++n;
  }
  return n;
}

DWORD EventRegistrations::Count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<DWORD>(entries_.size());
}

DWORD EventRegistrations::CountOf(DWORD dwEventId) const {
  std::lock_guard<std::mutex> lock(mutex_);
  DWORD n = 0;
  for (const Entry& e : entries_) n += e.dwEventId == dwEventId;
  return n;
}

void EventRegistrations::ReleaseAll() {
  std::vector<Entry> entries;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    entries.swap(entries_);
  }
  for (const Entry& e : entries) CloseHandle(e.hOwn);
}

DWORD RegisterCameraEvent(EventRegistrations& events, CamSvcEventRequest* r, bool bActive,
                          bool* pbSetNow) {
  *pbSetNow = false;
  DWORD dw = events.Register(r->hEvent, r->dwEventId);
  if (dw == 0 && ((r->dwEventId == CAMSVC_EVENT_DEVICE_ACTIVE && bActive) ||
                  (r->dwEventId == CAMSVC_EVENT_DEVICE_INACTIVE && !bActive))) {
    SetEvent(r->hEvent);
    *pbSetNow = true;
  }
  return dw;
}

}  // namespace mvfx::vcam
