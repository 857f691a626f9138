// One virtual camera: state, events, clock thread, requests.
#include "camera.h"

#include <atomic>
#include <chrono>
#include <cstring>

#include "camsvc_shapes.h"
#include "frames.h"
#include "mvfx/autofocus.h"
#include "mvfxrt/win32.h"
#include "regbridge.h"

#ifndef ERROR_SET_NOT_FOUND
#define ERROR_SET_NOT_FOUND 1170L
#endif
#ifndef ERROR_NOT_FOUND
#define ERROR_NOT_FOUND 1168L
#endif

namespace mvfx::vcam {
namespace {

std::atomic<DWORD> g_nCameras{0};

const GUID kCamSvc = STATIC_KSPROPSETID_CameraService;
const GUID kCamXu = STATIC_KSPROPSETID_CameraXu;
// Node types of the topology: the extension unit's node is device-specific,
// the others are the camera terminal.
const GUID kNodeDevSpecific = {
    0x941C7AC0, 0xC559, 0x11D0, {0x8A, 0x2B, 0x00, 0xA0, 0xC9, 0x25, 0x5A, 0xC1}};
const GUID kNodeCameraTerminal = {
    0xDFF229E1, 0xF70F, 0x11D0, {0xB9, 0x17, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};

bool SameGuid(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

constexpr DWORD kLargestRecord = kCamSvcLargestRecord;
constexpr DWORD kStatusEnd = kCamSvcStatusEnd;
constexpr size_t kLogLimit = 8192;

const PropertyShape* ShapeOf(DWORD dwId) { return CamSvcShapeOf(dwId); }

ULONGLONG FrameInterval(DWORD dwFps) {
  // At fps 0 frames come as fast as they are pulled: the shortest interval.
  return dwFps ? 10000000ull / dwFps : 1;
}

void CopyName(WCHAR* pDst, const WCHAR* pSrc) {
  size_t i = 0;
  for (; i < 255 && pSrc[i]; ++i) pDst[i] = pSrc[i];
  pDst[i] = 0;
}

}  // namespace

Camera::Camera(WString path, CameraParams params)
    : path_(std::move(path)),
      params_(std::move(params)),
      dwIndex_(++g_nCameras),
      bActive_(params_.bActive) {
  format_.dwMediaType = params_.dwMediaType;
  format_.dwWidth = params_.dwWidth;
  format_.dwHeight = params_.dwHeight;
  format_.dwFps = params_.dwFps;
  counters_.dwSize = sizeof counters_;
  bKeepLast_ = !params_.snapshotDir.empty();
  if (!params_.recordFile.empty()) recorder_ = std::make_unique<Recorder>(params_.recordFile);
}

Camera::~Camera() { Shutdown(); }

bool Camera::Start(std::string* pError, const WString& name) {
  if (!source_.Open(params_, pError)) return false;
  if (!params_.output.empty()) {
    // A missing or refused output is reported and the camera goes on without it.
    std::string why;
    output::OutputOptions options;
    options.cameraName = ToUtf8(name.empty() ? path_ : name);
    options.placeholderFile = params_.placeholder;
    options.format = {format_.dwMediaType, format_.dwWidth, format_.dwHeight, format_.dwFps};
    output_ = output::OpenOutput(params_.output, options, &why);
    if (!output_) output::Report(why + "; the camera goes on without it");
  }
  return true;
}

void Camera::Shutdown() {
  std::thread clock;
  std::vector<Registration> regs;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    bClockStop_ = true;
    clock.swap(clock_);
    regs.swap(registrations_);
    clockWake_.notify_all();
  }
  if (clock.joinable()) clock.join();
  for (const Registration& r : regs) ReleaseRegistration(r);
  Flush();
}

// ------------------------------------------------------------ events, clock

bool Camera::FramesLeftLocked() const {
  return params_.dwFrameLimit == 0 || counters_.dwFramesPulled < params_.dwFrameLimit;
}

void Camera::SetEventsLocked(DWORD dwEventId) {
  // A camera whose last frame is out signals no more frames.
  if (dwEventId == CAMSVC_EVENT_STREAM && !FramesLeftLocked()) return;
  for (const Registration& r : registrations_) {
    if (r.dwEventId == dwEventId) {
      SetEvent(r.hOwn);
      ++counters_.adwSet[dwEventId - CAMSVC_EVENT_FORMAT_CHANGED];
    }
  }
}

void Camera::ReleaseRegistration(const Registration& r) { CloseHandle(r.hOwn); }

void Camera::EnsureClockLocked() {
  if (!clock_.joinable() && !bClockStop_) clock_ = std::thread([this] { ClockThread(); });
}

void Camera::ClockThread() {
  using Clock = std::chrono::steady_clock;
  std::unique_lock<std::mutex> lock(mutex_);
  unsigned nEpoch = nClockEpoch_ - 1;
  Clock::time_point next{};
  while (!bClockStop_) {
    bool bStream = false;
    for (const Registration& r : registrations_)
      bStream = bStream || r.dwEventId == CAMSVC_EVENT_STREAM;
    if (!bStream || format_.dwFps == 0) {
      // Nothing to time: sleep until the registrations or the rate change.
      clockWake_.wait(lock);
      continue;
    }
    auto interval = std::chrono::nanoseconds(1000000000ll / format_.dwFps);
    if (nEpoch != nClockEpoch_) {
      nEpoch = nClockEpoch_;
      next = Clock::now() + interval;
    }
    if (clockWake_.wait_until(lock, next) == std::cv_status::no_timeout) continue;
    if (bActive_) SetEventsLocked(CAMSVC_EVENT_STREAM);
    next += interval;
    // A clock that fell behind (a stalled process) does not catch up in a burst.
    if (next < Clock::now()) next = Clock::now() + interval;
  }
}

DWORD Camera::ServeEvent(bool bRegister, CamSvcEventRequest* r) {
  if (r->dwEventId < CAMSVC_EVENT_FORMAT_CHANGED || r->dwEventId > CAMSVC_EVENT_DEVICE_CHANGED)
    return MVVCAM_STATUS_BAD_REQUEST;
  if (r->hEvent == nullptr || r->hEvent == INVALID_HANDLE_VALUE) return MVVCAM_STATUS_BAD_REQUEST;
  if (!bRegister) {
    Registration old{};
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto it = registrations_.begin();
      while (it != registrations_.end() &&
             !(it->hValue == r->hEvent && it->dwEventId == r->dwEventId))
        ++it;
      if (it == registrations_.end()) return MVVCAM_STATUS_NOT_REGISTERED;
      old = *it;
      registrations_.erase(it);
      ++nClockEpoch_;
      clockWake_.notify_all();
    }
    ReleaseRegistration(old);
    return 0;
  }
  // The camera's own reference: an event that the caller closes without
  // unregistering stays alive for the camera, so a later handle with the
  // same value is never set in its place. A handle that is no event's
  // cannot be registered.
  HANDLE hOwn = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), r->hEvent, GetCurrentProcess(), &hOwn, 0, FALSE,
                       DUPLICATE_SAME_ACCESS))
    return MVVCAM_STATUS_BAD_REQUEST;
  Registration reg{r->hEvent, hOwn, r->dwEventId};
  Registration replaced{};
  bool bReplaced = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A second registration of the same handle value and event replaces the
    // first: the value now names the event it was given for.
    for (auto it = registrations_.begin(); it != registrations_.end(); ++it) {
      if (it->hValue == reg.hValue && it->dwEventId == reg.dwEventId) {
        replaced = *it;
        bReplaced = true;
        registrations_.erase(it);
        break;
      }
    }
    registrations_.push_back(reg);
    ++nClockEpoch_;
    // A streaming camera tells a new subscriber its state at once; at fps 0
    // the first frame is ready at once.
    auto setOne = [&](DWORD id) {
      SetEvent(reg.hOwn);
      ++counters_.adwSet[id - CAMSVC_EVENT_FORMAT_CHANGED];
    };
    if (reg.dwEventId == CAMSVC_EVENT_DEVICE_ACTIVE && bActive_) setOne(reg.dwEventId);
    if (reg.dwEventId == CAMSVC_EVENT_DEVICE_INACTIVE && !bActive_) setOne(reg.dwEventId);
    if (reg.dwEventId == CAMSVC_EVENT_STREAM) {
      if (format_.dwFps == 0 && bActive_) setOne(reg.dwEventId);
      EnsureClockLocked();
    }
    clockWake_.notify_all();
  }
  if (bReplaced) ReleaseRegistration(replaced);
  return 0;
}

// -------------------------------------------------------------------- frames

DWORD Camera::ServeGetFrame(CamSvcFrameRequest* r, MvVcamLogEntry* pLog) {
  Format f;
  DWORD dwBlur = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!bActive_) return MVVCAM_STATUS_INACTIVE;
    if (!FramesLeftLocked()) return MVVCAM_STATUS_FAILED;
    f = format_;
    // With an extension unit the pattern is sharp at the focus value
    // kSharpFocus and blurs by a pixel for every 8 steps away from it.
    if (params_.autoFocus != AutoFocus::Absent)
      dwBlur = static_cast<DWORD>(bFocus_ > kSharpFocus ? bFocus_ - kSharpFocus
                                                        : kSharpFocus - bFocus_) /
               8;
  }
  if (r->pFrame == nullptr) return MVVCAM_STATUS_BAD_REQUEST;
  std::lock_guard<std::mutex> frameLock(frameMutex_);
  DWORD cbFrame = 0;
  if (!source_.Produce(nNextFrame_, f, dwBlur, static_cast<BYTE*>(r->pFrame), r->cbFrame, &cbFrame))
    return cbFrame > r->cbFrame ? MVVCAM_STATUS_BUFFER_TOO_SMALL : MVVCAM_STATUS_FAILED;
  ++nNextFrame_;
  pLog->cbWritten = cbFrame;
  std::lock_guard<std::mutex> lock(mutex_);
  pulls_.push_back(Pull{f});
  ++counters_.dwFramesPulled;
  return 0;
}

DWORD Camera::ServeReleaseFrame(CamSvcFrameRequest* r, MvVcamLogEntry* pLog) {
  std::lock_guard<std::mutex> returnLock(returnMutex_);
  Pull pull;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (pulls_.empty()) return 0;  // nothing was handed out: nothing to take back
    pull = pulls_.front();
    pulls_.pop_front();
  }
  const Format& f = pull.format;
  DWORD dwStatus = 0;
  size_t cb = 0;
  if (r->pFrame == nullptr) {
    dwStatus = MVVCAM_STATUS_BAD_REQUEST;
  } else if (f.dwMediaType == PIN_MEDIA_TYPE_MJPG) {
    cb = JpegLength(static_cast<const BYTE*>(r->pFrame), r->cbFrame);
    if (cb == 0) dwStatus = MVVCAM_STATUS_BAD_REQUEST;
  } else {
    cb = ImageSize(f.dwMediaType, f.dwWidth, f.dwHeight);
    if (cb > r->cbFrame) dwStatus = MVVCAM_STATUS_BUFFER_TOO_SMALL;
  }
  if (dwStatus == 0) {
    const BYTE* p = static_cast<const BYTE*>(r->pFrame);
    pLog->cbWritten = static_cast<DWORD>(cb);
    if (recorder_ && !recorder_->Append(f, p, cb)) dwStatus = MVVCAM_STATUS_FAILED;
    if (output_) output_->Write({f.dwMediaType, f.dwWidth, f.dwHeight, f.dwFps}, p, cb);
    if (bKeepLast_) {
      lastFrame_.assign(p, p + cb);
      lastFormat_ = f;
    }
    if (params_.dwSnapshotEvery && !params_.snapshotDir.empty() &&
        ++dwReturnedSinceSnapshot_ >= params_.dwSnapshotEvery) {
      dwReturnedSinceSnapshot_ = 0;
      char name[32];
      std::snprintf(name, sizeof name, "/snapshot-%06u.png", ++nSnapshot_);
      WriteSnapshot(params_.snapshotDir + name, f, p, cb);
    }
  }
  std::lock_guard<std::mutex> lock(mutex_);
  ++counters_.dwFramesReturned;
  // At fps 0 the next frame is ready as soon as this one is back.
  if (format_.dwFps == 0 && bActive_) SetEventsLocked(CAMSVC_EVENT_STREAM);
  return dwStatus;
}

// ------------------------------------------------------------------ requests

bool Camera::TakeFault(DWORD dwId, Fault* pFault) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (DWORD key : {dwId, static_cast<DWORD>(MVVCAM_ANY_REQUEST)}) {
    auto it = faults_.find(key);
    if (it == faults_.end() || it->second.dwMode == MVVCAM_FAIL_OFF) continue;
    *pFault = it->second;
    if (it->second.dwMode == MVVCAM_FAIL_ONCE) faults_.erase(it);
    return true;
  }
  return false;
}

DWORD Camera::DelayOf(DWORD dwId) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = delays_.find(dwId);
  if (it != delays_.end()) return it->second;
  it = delays_.find(MVVCAM_ANY_REQUEST);
  return it != delays_.end() ? it->second : 0;
}

DWORD Camera::ServeCamSvc(BYTE* p, MvVcamLogEntry* pLog) {
  auto* prop = reinterpret_cast<KSPROPERTY*>(p);
  switch (prop->Id) {
    case KSPROPERTY_CAMSVC_DEVICE_STATUS:
      return 0;
    case KSPROPERTY_CAMSVC_REGISTER_EVENT:
    case KSPROPERTY_CAMSVC_UNREGISTER_EVENT: {
      auto* r = reinterpret_cast<CamSvcEventRequest*>(p);
      pLog->hEvent = r->hEvent;
      pLog->dwEventId = r->dwEventId;
      return ServeEvent(prop->Id == KSPROPERTY_CAMSVC_REGISTER_EVENT, r);
    }
    case KSPROPERTY_CAMSVC_GET_FRAME:
    case KSPROPERTY_CAMSVC_RELEASE_FRAME: {
      auto* r = reinterpret_cast<CamSvcFrameRequest*>(p);
      pLog->cbFrame = r->cbFrame;
      pLog->pFrame = r->pFrame;
      return prop->Id == KSPROPERTY_CAMSVC_GET_FRAME ? ServeGetFrame(r, pLog)
                                                     : ServeReleaseFrame(r, pLog);
    }
    case KSPROPERTY_CAMSVC_VIDEO_FORMAT: {
      auto* r = reinterpret_cast<CamSvcVideoFormat*>(p);
      std::lock_guard<std::mutex> lock(mutex_);
      r->dwWidth = format_.dwWidth;
      r->dwHeight = format_.dwHeight;
      r->dwImageSize = ImageSize(format_.dwMediaType, format_.dwWidth, format_.dwHeight);
      r->dwMediaType = format_.dwMediaType;
      r->qwFrameInterval = FrameInterval(format_.dwFps);
      return 0;
    }
    case KSPROPERTY_CAMSVC_DEVICE_INFO: {
      if (!params_.bDeviceInfo) return CAMSVC_STATUS_NOT_SUPPORTED;
      auto* r = reinterpret_cast<CamSvcDeviceInfo*>(p);
      r->dwDeviceInfo1 = 0x00010000;  // virtual camera, interface version 1.0
      r->dwDeviceInfo2 = dwIndex_;    // the camera's number in the process
      WString text = WTEXT("Morvanta Tech virtual camera ") + path_;
      if (text.size() > 255) text.resize(255);
      std::memset(r->szDeviceInfo, 0, sizeof r->szDeviceInfo);
      std::memcpy(r->szDeviceInfo, text.data(), text.size() * sizeof(WCHAR));
      return 0;
    }
    default: {
      auto* r = reinterpret_cast<CamSvcRegRequest*>(p);
      pLog->qwKeyIn = r->qwKey;
      CopyName(pLog->szName, r->szName);
      pLog->cbName = r->cbName;
      pLog->cbData = r->cbData;
      pLog->dwType = r->dwType;
      if (prop->Id == KSPROPERTY_CAMSVC_REG_SET_VALUE) CopyName(pLog->szData, r->szData);
      // Work on a copy, so that a refusal leaves every field but the status.
      CamSvcRegRequest work = *r;
      DWORD dwStatus = ServeRegistryRequest(prop->Id, &work);
      if (dwStatus == 0) {
        *r = work;
        pLog->qwKeyOut = r->qwKey;
        if (prop->Id == KSPROPERTY_CAMSVC_REG_QUERY_VALUE) CopyName(pLog->szData, r->szData);
      }
      return dwStatus;
    }
  }
}

DWORD Camera::IoControl(DWORD dwCode, void* pIn, DWORD cbIn, void* pOut, DWORD cbOut,
                        DWORD* pcbReturned) {
  MvVcamLogEntry e{};
  e.dwSize = sizeof e;
  e.dwThreadId = GetCurrentThreadId();
  e.dwIoControlCode = dwCode;
  e.cbBuffer = cbIn;
  e.dwKind = MVVCAM_LOG_OTHER;
  if (pcbReturned) *pcbReturned = 0;
  auto finish = [&](DWORD dwResult) {
    e.dwResult = dwResult;
    AppendLog(e);
    return dwResult;
  };
  if (dwCode != IOCTL_KS_PROPERTY) return finish(ERROR_INVALID_FUNCTION);
  if (pIn == nullptr) return finish(ERROR_INVALID_PARAMETER);
  if (cbIn < sizeof(KSPROPERTY)) return finish(ERROR_INSUFFICIENT_BUFFER);
  KSPROPERTY header;
  std::memcpy(&header, pIn, sizeof header);
  e.Set = header.Set;
  e.dwId = header.Id;
  e.dwFlags = header.Flags;

  if (SameGuid(header.Set, kCamXu)) {
    e.dwKind = MVVCAM_LOG_CAMXU;
    DWORD dwDelay = DelayOf(MVVCAM_XU_ID(header.Id));
    e.dwDelayMs = dwDelay;
    if (dwDelay) std::this_thread::sleep_for(std::chrono::milliseconds(dwDelay));
    if (cbIn < sizeof(KSP_NODE)) return finish(ERROR_INSUFFICIENT_BUFFER);
    KSP_NODE node;
    std::memcpy(&node, pIn, sizeof node);
    e.dwNodeId = node.NodeId;
    Fault fault;
    if (TakeFault(MVVCAM_XU_ID(header.Id), &fault))
      return finish(fault.dwError ? fault.dwError : ERROR_GEN_FAILURE);
    // The property's data: the output buffer, as a node property sends it,
    // or what follows the node header when one buffer carries both.
    BYTE* pData = static_cast<BYTE*>(pOut);
    DWORD cbData = pOut ? cbOut : 0;
    if (pOut == pIn) {
      pData = static_cast<BYTE*>(pIn) + sizeof(KSP_NODE);
      cbData = cbIn - static_cast<DWORD>(sizeof(KSP_NODE));
    }
    DWORD cbReturned = 0;
    DWORD dwResult = ServeXu(node, pData, cbData, &cbReturned, &e);
    if (pcbReturned) *pcbReturned = cbReturned;
    return finish(dwResult);
  }
  if (!SameGuid(header.Set, kCamSvc)) return finish(ERROR_SET_NOT_FOUND);

  e.dwKind = MVVCAM_LOG_CAMSVC;
  const PropertyShape* shape = ShapeOf(header.Id);
  DWORD cbRecord = shape ? shape->cbRecord : kStatusEnd;
  if (cbIn < cbRecord) return finish(ERROR_INSUFFICIENT_BUFFER);
  if (pOut == nullptr || cbOut < cbRecord) return finish(ERROR_INSUFFICIENT_BUFFER);

  // The request as received; the reply goes to pOut (the same buffer for
  // every request of the set).
  alignas(8) BYTE record[kLargestRecord];
  std::memcpy(record, pIn, cbRecord);
  auto writeStatus = [&](DWORD dwStatus) {
    if (pOut != pIn) std::memcpy(pOut, record, cbRecord);
    std::memcpy(static_cast<BYTE*>(pOut) + offsetof(CamSvcStatusRequest, dwStatus), &dwStatus,
                sizeof dwStatus);
    e.dwStatus = dwStatus;
    if (pcbReturned) *pcbReturned = cbRecord;
  };

  DWORD dwDelay = DelayOf(header.Id);
  e.dwDelayMs = dwDelay;
  if (dwDelay) std::this_thread::sleep_for(std::chrono::milliseconds(dwDelay));
  // Fields of the log that the request carries, even when it fails.
  if (header.Id == KSPROPERTY_CAMSVC_REGISTER_EVENT ||
      header.Id == KSPROPERTY_CAMSVC_UNREGISTER_EVENT) {
    auto* r = reinterpret_cast<CamSvcEventRequest*>(record);
    e.hEvent = r->hEvent;
    e.dwEventId = r->dwEventId;
  } else if (header.Id == KSPROPERTY_CAMSVC_GET_FRAME ||
             header.Id == KSPROPERTY_CAMSVC_RELEASE_FRAME) {
    auto* r = reinterpret_cast<CamSvcFrameRequest*>(record);
    e.cbFrame = r->cbFrame;
    e.pFrame = r->pFrame;
  }
  Fault fault;
  if (TakeFault(header.Id, &fault)) {
    if (fault.dwError) return finish(fault.dwError);
    writeStatus(fault.dwStatus ? fault.dwStatus : MVVCAM_STATUS_FAILED);
    return finish(ERROR_SUCCESS);
  }
  if (!shape) {
    writeStatus(CAMSVC_STATUS_NOT_SUPPORTED);
    return finish(ERROR_SUCCESS);
  }
  if (header.Flags != shape->dwFlags) {
    writeStatus(MVVCAM_STATUS_BAD_REQUEST);
    return finish(ERROR_SUCCESS);
  }
  DWORD dwStatus = ServeCamSvc(record, &e);
  if (dwStatus != 0) {
    writeStatus(dwStatus);
    return finish(ERROR_SUCCESS);
  }
  std::memcpy(pOut, record, cbRecord);
  writeStatus(0);
  return finish(ERROR_SUCCESS);
}

// ---------------------------------------------------------- extension unit

DWORD Camera::NodeCount() const { return params_.dwXuNodes; }

BOOL Camera::NodeType(DWORD dwNode, GUID* pType) const {
  if (!pType || dwNode >= params_.dwXuNodes) return FALSE;
  *pType = (params_.autoFocus != AutoFocus::Absent && dwNode == params_.dwXuNode)
               ? kNodeDevSpecific
               : kNodeCameraTerminal;
  return TRUE;
}

DWORD Camera::ServeXu(const KSP_NODE& node, BYTE* pData, DWORD cbData, DWORD* pcbReturned,
                      MvVcamLogEntry* pLog) {
  if (params_.autoFocus == AutoFocus::Absent || node.NodeId != params_.dwXuNode)
    return ERROR_SET_NOT_FOUND;
  DWORD dwFlags = node.Property.Flags;
  if (dwFlags != CAMXU_FLAGS_GET && dwFlags != CAMXU_FLAGS_SET) return ERROR_INVALID_PARAMETER;
  if (node.Property.Id == KSPROPERTY_CAMXU_NODE_SEARCH) return ERROR_SUCCESS;
  if (node.Property.Id != KSPROPERTY_CAMXU_PROBE_CONTROL) return ERROR_NOT_FOUND;
  pLog->cbXuData = cbData;
  std::lock_guard<std::mutex> lock(mutex_);
  if (dwFlags == CAMXU_FLAGS_GET) {
    // A read without data asks for the control's length: a size query,
    // answered with ERROR_MORE_DATA and the size (a length of 0 needs no
    // data and answers success).
    if (cbData == 0) {
      *pcbReturned = params_.dwXuLength;
      return params_.dwXuLength ? ERROR_MORE_DATA : ERROR_SUCCESS;
    }
    if (cbData < params_.dwXuLength || cbData < 4) return ERROR_INSUFFICIENT_BUFFER;
    std::memset(pData, 0, params_.dwXuLength);
    pData[3] = bXuAnswer_;
    std::memcpy(pLog->abXu, pData, 4);
    *pcbReturned = params_.dwXuLength;
    return ERROR_SUCCESS;
  }
  if (cbData < params_.dwXuLength || cbData < 4) return ERROR_INSUFFICIENT_BUFFER;
  std::memcpy(pLog->abXu, pData, cbData < 8 ? cbData : 8);
  if (pData[2] != CAMXU_PROBE_MARKER) {
    // Not a probe command: the focus control. Setting it takes byte 3; a
    // one-shot autofocus finds the sharp position; every other command
    // reads it.
    if (pData[0] == CAMXU_FOCUS_CMD_SET)
      bFocus_ = pData[3];
    else if (pData[0] == CAMXU_FOCUS_CMD_ONE_SHOT)
      bFocus_ = kSharpFocus;
    bXuAnswer_ = bFocus_;
    return ERROR_SUCCESS;
  }
  switch (pData[0]) {
    case CAMXU_PROBE_CMD_SIGNATURE1:
      bXuAnswer_ = params_.abXuSignature[0];
      break;
    case CAMXU_PROBE_CMD_SIGNATURE2:
      bXuAnswer_ = params_.abXuSignature[1];
      break;
    case CAMXU_PROBE_CMD_CAPABILITIES:
      bXuAnswer_ = params_.autoFocus == AutoFocus::On ? CAMXU_CAPABILITY_AUTOFOCUS : 0;
      break;
    default:
      bXuAnswer_ = 0;
      break;
  }
  return ERROR_SUCCESS;
}

// ------------------------------------------------------------------ control

void Camera::SetActive(bool bActive) {
  std::lock_guard<std::mutex> lock(mutex_);
  bActive_ = bActive;
  SetEventsLocked(bActive ? CAMSVC_EVENT_DEVICE_ACTIVE : CAMSVC_EVENT_DEVICE_INACTIVE);
  // At fps 0 a camera that comes back has a frame ready at once.
  if (bActive && format_.dwFps == 0) SetEventsLocked(CAMSVC_EVENT_STREAM);
  ++nClockEpoch_;
  clockWake_.notify_all();
}

void Camera::SignalChanged() {
  std::lock_guard<std::mutex> lock(mutex_);
  SetEventsLocked(CAMSVC_EVENT_DEVICE_CHANGED);
}

DWORD Camera::SetFormat(DWORD dwMediaType, DWORD dwWidth, DWORD dwHeight, DWORD dwFps) {
  std::string error;
  if (dwFps > kMaxFps || !CheckFormat(dwMediaType, dwWidth, dwHeight, &error))
    return ERROR_INVALID_PARAMETER;
  std::lock_guard<std::mutex> frameLock(frameMutex_);
  std::lock_guard<std::mutex> lock(mutex_);
  if (params_.source != SourceKind::Pattern &&
      (dwMediaType != format_.dwMediaType || dwWidth != format_.dwWidth ||
       dwHeight != format_.dwHeight))
    return ERROR_INVALID_PARAMETER;  // a file's frames keep their format and size
  format_.dwMediaType = dwMediaType;
  format_.dwWidth = dwWidth;
  format_.dwHeight = dwHeight;
  if (dwFps) format_.dwFps = dwFps;
  SetEventsLocked(CAMSVC_EVENT_FORMAT_CHANGED);
  ++nClockEpoch_;
  clockWake_.notify_all();
  return ERROR_SUCCESS;
}

void Camera::FailRequest(DWORD dwId, DWORD dwMode, DWORD dwError, DWORD dwStatus) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (dwMode == MVVCAM_FAIL_OFF)
    faults_.erase(dwId);
  else
    faults_[dwId] = Fault{dwMode, dwError, dwStatus};
}

void Camera::SetDelay(DWORD dwId, DWORD dwMilliseconds) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (dwMilliseconds)
    delays_[dwId] = dwMilliseconds;
  else
    delays_.erase(dwId);
}

void Camera::AppendLog(MvVcamLogEntry& e) {
  std::lock_guard<std::mutex> lock(logMutex_);
  e.dwSequence = ++dwSequence_;
  log_.push_back(e);
  if (log_.size() > kLogLimit) log_.pop_front();
}

DWORD Camera::LogCount() {
  std::lock_guard<std::mutex> lock(logMutex_);
  return static_cast<DWORD>(log_.size());
}

bool Camera::LogEntry(DWORD dwIndex, MvVcamLogEntry* pEntry) {
  std::lock_guard<std::mutex> lock(logMutex_);
  if (dwIndex >= log_.size()) return false;
  *pEntry = log_[dwIndex];
  return true;
}

void Camera::ClearLog() {
  std::lock_guard<std::mutex> lock(logMutex_);
  log_.clear();
  dwSequence_ = 0;
}

void Camera::Counters(MvVcamCounters* pCounters) {
  std::lock_guard<std::mutex> lock(mutex_);
  *pCounters = counters_;
  pCounters->dwRegistrations = static_cast<DWORD>(registrations_.size());
}

DWORD Camera::Snapshot(const WString* pFile) {
  if (!kHasSnapshots) return ERROR_NOT_SUPPORTED;
  std::lock_guard<std::mutex> returnLock(returnMutex_);
  bKeepLast_ = true;  // from now on, whatever comes back is kept
  if (lastFrame_.empty()) return ERROR_NOT_READY;
  std::string file;
  if (pFile) {
    file = ToUtf8(*pFile);
  } else {
    if (params_.snapshotDir.empty()) return ERROR_PATH_NOT_FOUND;
    char name[32];
    std::snprintf(name, sizeof name, "/snapshot-%06u.png", ++nSnapshot_);
    file = params_.snapshotDir + name;
  }
  return WriteSnapshot(file, lastFormat_, lastFrame_.data(), lastFrame_.size()) ? ERROR_SUCCESS
                                                                                : ERROR_GEN_FAILURE;
}

void Camera::LastHandleClosed() { Flush(); }

void Camera::Flush() {
  std::lock_guard<std::mutex> returnLock(returnMutex_);
  if (recorder_) recorder_->Flush();
}

}  // namespace mvfx::vcam
