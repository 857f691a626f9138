// The PipeWire camera's life (start, shutdown) and its requests.
#include "camera.h"

#include <cstring>

#include "mvfx/vcam.h"
#include "mvfxrt/win32.h"
#include "regbridge.h"

#ifndef ERROR_SET_NOT_FOUND
#define ERROR_SET_NOT_FOUND 1170L
#endif
#ifndef ERROR_TIMEOUT
#define ERROR_TIMEOUT 1460L
#endif

namespace mvfx::pw {
namespace {

const GUID kCamSvc = STATIC_KSPROPSETID_CameraService;
const GUID kCamXu = STATIC_KSPROPSETID_CameraXu;
const GUID kNodeCameraTerminal = {
    0xDFF229E1, 0xF70F, 0x11D0, {0xB9, 0x17, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};
constexpr DWORD kXuNodes = 2;
// The registry's first answer and the negotiation together.
constexpr ULONGLONG kStartMs = 2000 + 5000 + 500;
// Milliseconds between OnTimer calls. Start puts the period into tv_nsec alone (100 gives
// 100,000,000 ns), so it must stay below 1000.
constexpr int kTimerMs = 100;

bool SameGuid(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// An unparsable path becomes an empty name, which lets the constructor finish and leaves the error
// to Start.
std::string NameOf(const WString& path) {
  std::string name;
  return NameOfPath(path, &name) ? name : std::string();
}

}  // namespace

// nodeName_ is computed from path_, not from the moved-from argument, so path_ must stay declared
// before nodeName_ in the class. recorder_ stays null without a record file, and its users test
// for that.
Camera::Camera(WString path, PwParams params)
    : path_(std::move(path)), nodeName_(NameOf(path_)), params_(std::move(params)) {
  counters_.dwSize = sizeof counters_;
  if (!params_.recordFile.empty()) recorder_ = std::make_unique<vcam::Recorder>(params_.recordFile);
}

Camera::~Camera() { Shutdown(); }

// Connects on a PipeWire thread loop and blocks until the stream runs or a reason to give up
// appears. Failure returns clean up nothing: loop, context and timer stay in the members for
// Shutdown, which the destructor also calls. lifeMutex_ is held throughout, so a concurrent
// Shutdown waits for Start to end.
DWORD Camera::Start(std::string* pError) {
  std::lock_guard<std::mutex> life(lifeMutex_);
  if (nodeName_.empty()) {
    *pError = "not a PipeWire camera's path: " + vcam::ToUtf8(path_);
    return ERROR_FILE_NOT_FOUND;
  }
  InitPipeWire();
  loop_ = pw_thread_loop_new("mvfx-pwcam", nullptr);
  context_ = loop_ ? pw_context_new(pw_thread_loop_get_loop(loop_), nullptr, 0) : nullptr;
  if (!context_) {
    *pError = "cannot make a PipeWire loop";
    return ERROR_GEN_FAILURE;
  }
  pw_thread_loop_lock(loop_);
  if (!ConnectLocked(pError)) {
    pw_thread_loop_unlock(loop_);
    return ERROR_FILE_NOT_FOUND;
  }
  pw_loop* loop = pw_thread_loop_get_loop(loop_);
  // The callback gets a bare this pointer, so the timer must be destroyed before the camera is;
  // Shutdown does that under the loop lock.
  timer_ = pw_loop_add_timer(
      loop, [](void* d, uint64_t) { static_cast<Camera*>(d)->OnTimer(); }, this);
  timespec every{0, kTimerMs * 1000000L};
  pw_loop_update_timer(loop, timer_, &every, &every, false);
  // The thread starts while this one holds the loop lock, so callbacks cannot change the state
  // tested below until the wait releases it.
  pw_thread_loop_start(loop_);
  bLoopRunning_ = true;
  // Until the stream has a format, the registry has no such node, the
  // negotiation timed out, or the daemon went.
  const ULONGLONG deadline = GetTickCount64() + kStartMs;
  // The result of the two exits that set no code of their own: a negotiation report and the passed
  // deadline.
  DWORD dw = ERROR_TIMEOUT;
  for (;;) {
    // Tested first, so a stream that is already running wins over a report or a deadline that came
    // in the same round.
    if (link_ == Link::Streaming) {
      dw = ERROR_SUCCESS;
      break;
    }
    if (!negotiationReport_.empty()) {
      *pError = negotiationReport_;
      break;
    }
    if (bCoreBroken_ || !core_) {
      *pError = connectError_.empty() ? "the PipeWire daemon went away" : connectError_;
      dw = ERROR_FILE_NOT_FOUND;
      break;
    }
    // A missing node counts only after the registry's first listing is complete; before bSynced_
    // an invalid id just means not seen yet.
    if (bSynced_ && nodeId_ == SPA_ID_INVALID) {
      *pError = "no PipeWire camera node is named " + nodeName_;
      dw = ERROR_FILE_NOT_FOUND;
      break;
    }
    if (GetTickCount64() >= deadline) {
      *pError = "the PipeWire daemon did not answer in time";
      break;
    }
    // Gives up the loop lock while waiting, which lets the callbacks run, and takes it back before
    // returning. It wakes on a signal or after one second, so the deadline can be overrun by about
    // that much.
    pw_thread_loop_timed_wait(loop_, 1);
  }
  pw_thread_loop_unlock(loop_);
  if (dw != ERROR_SUCCESS) return dw;
  if (!params_.output.empty()) {
    // A missing or refused output is reported; the capture goes on without it.
    std::string why;
    output::OutputOptions options;
    options.placeholderFile = params_.placeholder;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      options.cameraName = info_.description;
      options.format = {format_.dwMediaType, format_.dwWidth, format_.dwHeight, format_.dwFps};
    }
    output_ = output::OpenOutput(params_.output, options, &why);
    if (!output_) output::Report(why + "; the capture goes on without it");
  }
  return ERROR_SUCCESS;
}

// May be called repeatedly: with loop_ null the PipeWire part is skipped. The order matters: timer
// and connection go under the loop lock, the thread is joined, and only then are the context and
// the loop it runs on destroyed.
void Camera::Shutdown() {
  {
    std::lock_guard<std::mutex> life(lifeMutex_);
    if (loop_) {
      pw_thread_loop_lock(loop_);
      if (timer_) pw_loop_destroy_source(pw_thread_loop_get_loop(loop_), timer_);
      timer_ = nullptr;
      DisconnectLocked();
      // The lock must be released before the stop: the loop thread needs it to finish, and joining
      // while holding it would deadlock.
      pw_thread_loop_unlock(loop_);
      pw_thread_loop_stop(loop_);  // joins the loop thread
      bLoopRunning_ = false;
      if (context_) pw_context_destroy(context_);
      context_ = nullptr;
      pw_thread_loop_destroy(loop_);
      loop_ = nullptr;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    bActive_ = false;
    counters_.bActive = FALSE;
  }
  events_.ReleaseAll();
  // Keeps the flush from running in the middle of an Append by ServeReleaseFrame.
  std::lock_guard<std::mutex> returnLock(returnMutex_);
  if (recorder_) recorder_->Flush();
}

// Takes no lock itself. ServeGetFrame reads pointer and length under mutex_, and answers
// MVVCAM_STATUS_FAILED for an undecoded format once the pointer is null.
void Camera::ForgetHeldFrame() {
  pHeld_ = nullptr;
  cbHeld_ = 0;
}

// The caller must not hold mutex_, which is not recursive. Ids index adwSet from
// CAMSVC_EVENT_FORMAT_CHANGED, so a lower id would fall outside the array.
void Camera::SetEvents(DWORD dwEventId) {
  DWORD n = events_.Set(dwEventId);
  std::lock_guard<std::mutex> lock(mutex_);
  counters_.adwSet[dwEventId - CAMSVC_EVENT_FORMAT_CHANGED] += n;
}

// ------------------------------------------------------------- requests

DWORD Camera::ServeGetFrame(CamSvcFrameRequest* r) {
  if (r->pFrame == nullptr) return MVVCAM_STATUS_BAD_REQUEST;
  // mutex_ keeps a held frame's buffer with the stream while it is copied:
  // the loop thread takes it before the buffer goes.
  std::lock_guard<std::mutex> lock(mutex_);
  if (!bActive_) return MVVCAM_STATUS_INACTIVE;
  if (nSequence_ == nPulledSequence_) return MVVCAM_STATUS_FAILED;  // no new frame yet
  if (v4l2::ServedImageSize(servedDevice_) > r->cbFrame) return MVVCAM_STATUS_BUFFER_TOO_SMALL;
  if (v4l2::Decoded(servedDevice_)) {
    std::memcpy(r->pFrame, latest_.data(), latest_.size());
  } else {
    std::string why;
    if (pHeld_ == nullptr || !pullConverter_.Convert(servedDevice_, pHeld_, cbHeld_,
                                                     static_cast<BYTE*>(r->pFrame), &why))
      return MVVCAM_STATUS_FAILED;
  }
  // Marked as pulled only after success, so a caller whose buffer was too small can retry the same
  // frame. The format is queued with the pull because the stream's format may have changed by the
  // time the frame comes back.
  nPulledSequence_ = nSequence_;
  pulls_.push_back(Pull{format_});
  ++counters_.dwFramesPulled;
  return 0;
}

DWORD Camera::ServeReleaseFrame(CamSvcFrameRequest* r) {
  // Taken before mutex_ and held to the end, so frames reach recorder and output in the order
  // their pulls are popped. mutex_ itself is dropped before the writing, so slow files do not hold
  // up ServeGetFrame.
  std::lock_guard<std::mutex> returnLock(returnMutex_);
  Pull pull;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (pulls_.empty()) return 0;  // nothing was handed out: nothing to take back
    // Returns are matched to pulls oldest first. The pull is used up and counted even if the
    // buffer checks below then refuse the request.
    pull = pulls_.front();
    pulls_.pop_front();
    ++counters_.dwFramesReturned;
  }
  const vcam::Format& f = pull.format;
  size_t cb = vcam::ImageSize(f.dwMediaType, f.dwWidth, f.dwHeight);
  if (r->pFrame == nullptr) return MVVCAM_STATUS_BAD_REQUEST;
  if (cb > r->cbFrame) return MVVCAM_STATUS_BUFFER_TOO_SMALL;
  const BYTE* p = static_cast<const BYTE*>(r->pFrame);
  DWORD dwStatus = 0;
  // A failed recording sets the status but does not stop the frame from going to the output;
  // output failures show only in the counters.
  if (recorder_ && !recorder_->Append(f, p, cb)) dwStatus = MVVCAM_STATUS_FAILED;
  if (output_) {
    output_->Write({f.dwMediaType, f.dwWidth, f.dwHeight, f.dwFps}, p, cb);
    std::lock_guard<std::mutex> lock(mutex_);
    counters_.dwOutputWritten = output_->counters.dwWritten;
    counters_.dwOutputDropped = output_->counters.dwDropped;
    counters_.dwOutputFailed = output_->counters.dwFailed;
  }
  return dwStatus;
}

// The node's properties: its description, name and the API behind it.
DWORD Camera::ServeDeviceInfo(CamSvcDeviceInfo* r) {
  NodeInfo info;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    info = info_;
  }
  r->dwDeviceInfo1 = 0;
  r->dwDeviceInfo2 = info.id;
  // For example "Cam (PipeWire node n1, v4l2 /dev/video0)"; without an API and a path it is "Cam
  // (PipeWire node n1)".
  std::string text = info.description + " (PipeWire node " + info.name;
  if (!info.deviceApi.empty()) text += ", " + info.deviceApi;
  if (!info.v4l2Path.empty()) text += " " + info.v4l2Path;
  text += ")";
  WString wide = vcam::ToUtf16(text);
  if (wide.size() > 255) wide.resize(255);
  std::memset(r->szDeviceInfo, 0, sizeof r->szDeviceInfo);
  std::memcpy(r->szDeviceInfo, wide.data(), wide.size() * sizeof(WCHAR));
  return 0;
}

DWORD Camera::ServeCamSvc(BYTE* p) {
  auto* prop = reinterpret_cast<KSPROPERTY*>(p);
  bool bActive;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A snapshot: mutex_ must be free again before the switch, since the handlers lock it
    // themselves. ServeGetFrame therefore tests bActive_ once more.
    bActive = bActive_;
  }
  switch (prop->Id) {
    case KSPROPERTY_CAMSVC_DEVICE_STATUS:
      return bActive ? 0 : MVVCAM_STATUS_INACTIVE;
    case KSPROPERTY_CAMSVC_REGISTER_EVENT: {
      auto* r = reinterpret_cast<CamSvcEventRequest*>(p);
      bool bSetNow = false;
      DWORD dw = vcam::RegisterCameraEvent(events_, r, bActive, &bSetNow);
      if (bSetNow) {
        std::lock_guard<std::mutex> lock(mutex_);
        ++counters_.adwSet[r->dwEventId - CAMSVC_EVENT_FORMAT_CHANGED];
      }
      return dw;
    }
    case KSPROPERTY_CAMSVC_UNREGISTER_EVENT: {
      auto* r = reinterpret_cast<CamSvcEventRequest*>(p);
      return events_.Unregister(r->hEvent, r->dwEventId);
    }
    case KSPROPERTY_CAMSVC_GET_FRAME:
      return ServeGetFrame(reinterpret_cast<CamSvcFrameRequest*>(p));
    // Not tied to bActive, so frames pulled before the stream stopped can still be returned.
    case KSPROPERTY_CAMSVC_RELEASE_FRAME:
      return ServeReleaseFrame(reinterpret_cast<CamSvcFrameRequest*>(p));
    case KSPROPERTY_CAMSVC_VIDEO_FORMAT: {
      if (!bActive) return MVVCAM_STATUS_INACTIVE;
      auto* r = reinterpret_cast<CamSvcVideoFormat*>(p);
      std::lock_guard<std::mutex> lock(mutex_);
      r->dwWidth = format_.dwWidth;
      r->dwHeight = format_.dwHeight;
      r->dwImageSize = vcam::ImageSize(format_.dwMediaType, format_.dwWidth, format_.dwHeight);
      r->dwMediaType = format_.dwMediaType;
      // In units of 100 ns: 25 fps gives 400000, 30 fps gives 333333, and an unknown rate of 0 is
      // answered as 30 fps instead of dividing by zero.
      r->qwFrameInterval = format_.dwFps ? 10000000ull / format_.dwFps : 333333;
      return 0;
    }
    case KSPROPERTY_CAMSVC_DEVICE_INFO:
      if (!bActive) return MVVCAM_STATUS_INACTIVE;
      return ServeDeviceInfo(reinterpret_cast<CamSvcDeviceInfo*>(p));
    default: {
      // Registry requests: the virtual camera's confinement, shared.
      auto* r = reinterpret_cast<CamSvcRegRequest*>(p);
      // Served on a copy, so a refused request leaves the caller's record as it was.
      CamSvcRegRequest work = *r;
      DWORD dwStatus = vcam::ServeRegistryRequest(prop->Id, &work);
      if (dwStatus == 0) *r = work;
      return dwStatus;
    }
  }
}

DWORD Camera::IoControl(DWORD dwCode, void* pIn, DWORD cbIn, void* pOut, DWORD cbOut,
                        DWORD* pcbReturned) {
  // Cleared first, so every early return below reports no bytes.
  if (pcbReturned) *pcbReturned = 0;
  if (dwCode != IOCTL_KS_PROPERTY) return ERROR_INVALID_FUNCTION;
  if (pIn == nullptr) return ERROR_INVALID_PARAMETER;
  if (cbIn < sizeof(KSPROPERTY)) return ERROR_INSUFFICIENT_BUFFER;
  KSPROPERTY header;
  std::memcpy(&header, pIn, sizeof header);
  // A PipeWire node has no extension unit: no node of the unit answers.
  if (SameGuid(header.Set, kCamXu)) return ERROR_SET_NOT_FOUND;
  if (!SameGuid(header.Set, kCamSvc)) return ERROR_SET_NOT_FOUND;
  return vcam::AnswerCamSvc(header, pIn, cbIn, pOut, cbOut, pcbReturned,
                            [this](BYTE* pRecord) { return ServeCamSvc(pRecord); });
}

DWORD Camera::NodeCount() const { return kXuNodes; }

BOOL Camera::NodeType(DWORD dwNode, GUID* pType) const {
  // Nodes 0 and 1 both answer the same type; from 2 on the result is FALSE and *pType is left
  // untouched.
  if (!pType || dwNode >= kXuNodes) return FALSE;
  *pType = kNodeCameraTerminal;
  return TRUE;
}

// Only flushes the recording; the stream keeps running until Shutdown.
void Camera::LastHandleClosed() {
  std::lock_guard<std::mutex> returnLock(returnMutex_);
  if (recorder_) recorder_->Flush();
}

void Camera::Counters(MvPipeWireCounters* pCounters) {
  std::lock_guard<std::mutex> lock(mutex_);
  *pCounters = counters_;
  // These two are computed at the time of the call and must follow the copy, which would overwrite
  // them.
  pCounters->dwRegistrations = events_.Count();
  pCounters->dwPollThreads = bLoopRunning_ ? 1 : 0;
}

}  // namespace mvfx::pw
