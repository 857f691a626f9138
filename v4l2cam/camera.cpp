// One V4L2 camera: requests, poll thread, unplugging and resumption.
#include "camera.h"

#include <linux/usb/video.h>
#include <poll.h>

#include <cerrno>
#include <cstring>

#include "mvfx/autofocus.h"
#include "mvfx/vcam.h"
#include "mvfxrt/win32.h"
#include "regbridge.h"
#include "xunit.h"

#ifndef ERROR_SET_NOT_FOUND
// Used only where the headers do not bring the constant, as with the one below.
#define ERROR_SET_NOT_FOUND 1170L
#endif
#ifndef ERROR_NOT_FOUND
#define ERROR_NOT_FOUND 1168L
#endif

namespace mvfx::v4l2 {
namespace {

// The two property sets IoControl answers: this one goes to ServeCamSvc, the next to ServeXu.
const GUID kCamSvc = STATIC_KSPROPSETID_CameraService;
const GUID kCamXu = STATIC_KSPROPSETID_CameraXu;
const GUID kNodeDevSpecific = {
    0x941C7AC0, 0xC559, 0x11D0, {0x8A, 0x2B, 0x00, 0xA0, 0xC9, 0x25, 0x5A, 0xC1}};
const GUID kNodeCameraTerminal = {
    0xDFF229E1, 0xF70F, 0x11D0, {0xB9, 0x17, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};
// The extension unit's node, when the camera has focus controls.
constexpr DWORD kXuNode = 1;
// Nodes 0 and 1 exist for every camera; only the type NodeType gives for node 1 depends on the
// camera.
constexpr DWORD kXuNodes = 2;
// In a request of this length byte 0 is the command, byte 2 tells a probe from a focus command,
// and byte 3 carries the value or the answer.
constexpr DWORD kXuLength = 4;
constexpr BYTE kXuSignature[2] = {0x4D, 0x56};
// How long a poll waits, so that the thread sees its end in time.
constexpr int kPollMs = 50;
// The least time between two attempts in TryResume, so that frequent requests do not search for
// the camera each time.
constexpr ULONGLONG kResumeIntervalMs = 250;

bool SameGuid(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

void Debug(const std::string& text) { OutputDebugStringA(("MvV4l2Cam: " + text + "\n").c_str()); }

// The device's pixel format is replaced by the media type served to clients; size and rate carry
// over.
vcam::Format ServedFormat(const DeviceFormat& f) {
  return vcam::Format{ServedMediaType(f.dwFourcc), f.dwWidth, f.dwHeight, f.dwFps};
}

}  // namespace

// Opens no device: that is left to Start. The recorder exists only when a file is named, so its
// users test the pointer.
Camera::Camera(WString path, V4l2Params params)
    : path_(std::move(path)), params_(std::move(params)) {
  counters_.dwSize = sizeof counters_;
  if (!params_.recordFile.empty()) recorder_ = std::make_unique<vcam::Recorder>(params_.recordFile);
}

// The poll thread uses this object and must be joined first; destroying a joinable std::thread
// would also terminate the process.
Camera::~Camera() { Shutdown(); }

// Shared by Start and TryResume, which hold lifeMutex_. No earlier poll thread may still be
// joinable, as assigning to poll_ would then terminate the process. The lock order is nodeMutex_
// before mutex_, as in ServeGetFrame.
DWORD Camera::OpenAndStream(std::string* pError) {
  CameraInfo info;
  if (!FindCamera(path_, &info)) {
    *pError = "no V4L2 camera has the path " + vcam::ToUtf8(path_);
    return ERROR_FILE_NOT_FOUND;
  }
  std::lock_guard<std::mutex> nodeLock(nodeMutex_);
  if (!node_.Open(info.node, pError)) return errno == EBUSY ? ERROR_BUSY : ERROR_GEN_FAILURE;
  std::string why;
  if (!node_.Configure(params_.request, &why) || !node_.StartStreaming(&why)) {
    node_.Close();
    *pError = info.node + ": " + why;
    return ERROR_GEN_FAILURE;
  }
  info_ = info;
  vcam::Format f = ServedFormat(node_.Format());
  // Only decoded formats are converted in the poll thread and need this buffer. The others stay in
  // the driver's buffer until a pull converts them, so the size is 0.
  work_.assign(Decoded(node_.Format()) ? ServedImageSize(node_.Format()) : 0, 0);
  bool bChanged = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The width is 0 before the first start, so that raises no event; a resumption does only if
    // the camera came back with another format.
    bChanged = format_.dwWidth != 0 && !(format_ == f);
    format_ = f;
    latest_.assign(Decoded(node_.Format()) ? work_.size() : 0, 0);
    heldIndex_ = -1;
    nPulledSequence_ = nSequence_;  // nothing of the old stream is served again
    bActive_ = true;
    bHasFocus_ = node_.HasFocus();
    bHasAutoFocus_ = node_.HasAutoFocus();
    bUnit_ = info.bUsb ? CameraExtensionUnit(info.node) : 0;
    counters_.bActive = TRUE;
  }
  // Outside the block above, because SetEvents locks mutex_ itself and the mutex is not recursive.
  if (bChanged) SetEvents(CAMSVC_EVENT_FORMAT_CHANGED);
  // Both flags are set before the thread exists. A stale bStop_ would end its loop at once, and
  // setting bPolling_ later could overwrite the false the thread stores when it ends.
  bStop_ = false;
  bPolling_ = true;
  poll_ = std::thread([this] { PollThread(); });
  return ERROR_SUCCESS;
}

// A failure to open the camera is returned to the caller, while the output is optional and is
// opened only after the capture is running.
DWORD Camera::Start(std::string* pError) {
  std::lock_guard<std::mutex> life(lifeMutex_);
  DWORD dw = OpenAndStream(pError);
  if (dw != ERROR_SUCCESS) return dw;
  if (!params_.output.empty()) {
    // A missing or refused output is reported; the capture goes on without it.
    std::string why;
    output::OutputOptions options;
    options.cameraName = vcam::ToUtf8(info_.name.empty() ? path_ : info_.name);
    options.placeholderFile = params_.placeholder;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      options.format = {format_.dwMediaType, format_.dwWidth, format_.dwHeight, format_.dwFps};
    }
    output_ = output::OpenOutput(params_.output, options, &why);
    if (!output_) output::Report(why + "; the capture goes on without it");
  }
  return ERROR_SUCCESS;
}

void Camera::Shutdown() {
  {
    std::lock_guard<std::mutex> life(lifeMutex_);
    bStop_ = true;
    // The thread sees bStop_ after one poll wait at most if idle. It must be joined before
    // nodeMutex_ is taken, since SourceChanged and Unplugged lock that mutex in the thread:
    // holding it here would make both wait forever.
    if (poll_.joinable()) poll_.join();
    std::lock_guard<std::mutex> nodeLock(nodeMutex_);
    ForgetHeldFrame();
    node_.Close();
  }
  // By now the poll thread, which signals events, has ended.
  events_.ReleaseAll();
  std::lock_guard<std::mutex> returnLock(returnMutex_);
  if (recorder_) recorder_->Flush();
}

// Runs at the start of property requests, so a camera is looked for only when somebody asks.
// lifeMutex_ keeps two callers from resuming at once and Shutdown from coming in between; the poll
// thread does not take it, so joining under it cannot deadlock.
void Camera::TryResume() {
  std::lock_guard<std::mutex> life(lifeMutex_);
  if (bStop_ && !poll_.joinable()) return;  // shut down
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (bActive_) return;
  }
  ULONGLONG now = GetTickCount64();
  if (now < nextResumeCheck_) return;
  // Set before the attempt, so failures are spaced out too: after one at 1000 ms, a request at
  // 1100 returns at once and the next try is due from 1250.
  nextResumeCheck_ = now + kResumeIntervalMs;
  if (poll_.joinable()) poll_.join();  // it ended when the camera went
  std::string why;
  if (OpenAndStream(&why) != ERROR_SUCCESS) return;
  Debug(vcam::ToUtf8(path_) + ": plugged in again on " + info_.node);
  SetEvents(CAMSVC_EVENT_DEVICE_ACTIVE);
}

// ---------------------------------------------------------------- the poll

void Camera::ForgetHeldFrame() {
  // pHeld_ points into the node's buffers, so callers hold nodeMutex_ and call this before they
  // stop the stream or close the node.
  std::lock_guard<std::mutex> lock(mutex_);
  heldIndex_ = -1;
  pHeld_ = nullptr;
}

// Must be called without mutex_, which it takes for the counter only after the events are set.
void Camera::SetEvents(DWORD dwEventId) {
  DWORD n = events_.Set(dwEventId);
  std::lock_guard<std::mutex> lock(mutex_);
  // Event ids are counted from CAMSVC_EVENT_FORMAT_CHANGED, which therefore has index 0.
  counters_.adwSet[dwEventId - CAMSVC_EVENT_FORMAT_CHANGED] += n;
}

void Camera::Drop(const std::string& why) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++counters_.dwFramesDropped;
  }
  Debug(info_.node + ": frame dropped: " + why);
}

// The only caller of Capture and SourceChanged. It ends when Shutdown sets bStop_ or when the
// camera goes; in the second case it stays joinable until TryResume or Shutdown joins it.
void Camera::PollThread() {
  while (!bStop_) {
    pollfd p{node_.Fd(), POLLIN | POLLPRI, 0};
    int n = poll(&p, 1, kPollMs);
    // A signal interrupted the wait; the camera is still there.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || (n > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL)))) {
      Unplugged();
      break;
    }
    if (n == 0) continue;
    // Events are handled before frames, so that a source change is followed before another frame
    // is dequeued.
    if (p.revents & POLLPRI) {
      int events = node_.TakeEvents();
      if (events & Node::kControlChanged) SetEvents(CAMSVC_EVENT_DEVICE_CHANGED);
      if (events & Node::kSourceChanged) {
        SourceChanged();
        // SourceChanged may have given the camera up and closed the node. Otherwise the loop polls
        // afresh, because the frame flag in p belongs to the stream that was stopped.
        if (!node_.IsOpen()) break;
        continue;
      }
    }
    if (p.revents & POLLIN) {
      Capture();
      if (!node_.IsOpen()) break;
    }
  }
  bPolling_ = false;
}

// Takes one frame from the driver by one of two ways. An undecoded format is kept in its driver
// buffer for ServeGetFrame to convert; a decoded one is converted here into work_ and swapped into
// latest_. Either way nSequence_ rises, which tells the pulls that there is something new.
void Camera::Capture() {
  uint32_t index = 0, cbUsed = 0;
  const BYTE* pData = nullptr;
  std::string why;
  switch (node_.Dequeue(&index, &pData, &cbUsed, &why)) {
    case Node::Dequeued::Nothing:
      return;
    case Node::Dequeued::Bad:
      Drop(why);
      return;
    case Node::Dequeued::Gone:
      Unplugged();
      return;
    case Node::Dequeued::Frame:
      break;
  }
  if (!Decoded(node_.Format())) {
    // Held in its buffer for the pulls; the one held before goes back.
    int previous = -1;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      previous = heldIndex_;
      heldIndex_ = static_cast<int>(index);
      pHeld_ = pData;
      cbHeld_ = cbUsed;
      ++nSequence_;
      ++counters_.dwFramesCaptured;
    }
    // Returned only after mutex_ has guarded the exchange: a pull converts the held frame under
    // that lock, so none can still be reading the old buffer. With buffer 2 held and 0 dequeued, 0
    // becomes the held one and 2 goes back to the driver.
    if (previous >= 0) node_.Requeue(static_cast<uint32_t>(previous));
    SetEvents(CAMSVC_EVENT_STREAM);
    return;
  }
  // Converted without mutex_, so pulls are not held up; while the thread runs, only the thread
  // touches work_.
  bool bOk = converter_.Convert(node_.Format(), pData, cbUsed, work_.data(), &why);
  // The buffer goes back whether or not the conversion worked, or bad frames would use up the
  // driver's buffers.
  node_.Requeue(index);
  if (!bOk) {
    Drop(why);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    latest_.swap(work_);  // both have the frame's size: no allocation
    ++nSequence_;
    ++counters_.dwFramesCaptured;
  }
  SetEvents(CAMSVC_EVENT_STREAM);
}

// Restarts the stream in the format the device now reports, in the poll thread and without
// reopening the node. If that fails the camera is treated as gone, and TryResume may open it
// again.
void Camera::SourceChanged() {
  std::string why;
  bool bOk = false;
  {
    std::lock_guard<std::mutex> nodeLock(nodeMutex_);
    // Before StopStreaming, after which the held index no longer stands for a buffer of this
    // stream.
    ForgetHeldFrame();
    node_.StopStreaming();
    bOk = node_.ReadBack(&why) && node_.StartStreaming(&why);
  }
  if (!bOk) {
    Debug(info_.node + ": cannot follow the source change: " + why);
    Unplugged();
    return;
  }
  vcam::Format f = ServedFormat(node_.Format());
  work_.assign(Decoded(node_.Format()) ? ServedImageSize(node_.Format()) : 0, 0);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The frame rate is carried over from the old format; only the media type and size are taken
    // anew.
    f.dwFps = format_.dwFps;
    format_ = f;
    latest_.assign(work_.size(), 0);
    // Marks frames of the old format as pulled, so ServeGetFrame answers that there is none until
    // a new one is captured.
    nPulledSequence_ = nSequence_;
  }
  Debug(info_.node + ": the source changed to " + std::to_string(f.dwWidth) + "x" +
        std::to_string(f.dwHeight));
  SetEvents(CAMSVC_EVENT_FORMAT_CHANGED);
}

// Runs in the poll thread, which cannot join itself: it closes the node, and the loop ends by its
// own break. nodeMutex_ makes it wait for a pull or unit request still using the node.
void Camera::Unplugged() {
  {
    std::lock_guard<std::mutex> nodeLock(nodeMutex_);
    ForgetHeldFrame();
    node_.Close();
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    bActive_ = false;
    counters_.bActive = FALSE;
  }
  Debug(info_.node + ": the camera is gone");
  SetEvents(CAMSVC_EVENT_DEVICE_INACTIVE);
}

// ------------------------------------------------------------- requests

DWORD Camera::ServeGetFrame(CamSvcFrameRequest* r) {
  if (r->pFrame == nullptr) return MVVCAM_STATUS_BAD_REQUEST;
  // The node's lock first: a held frame's buffer stays mapped while it is
  // copied.
  std::lock_guard<std::mutex> nodeLock(nodeMutex_);
  std::lock_guard<std::mutex> lock(mutex_);
  if (!bActive_) return MVVCAM_STATUS_INACTIVE;
  // Each captured frame is served at most once, and those in between are skipped: if the sequence
  // went from 5 to 8 since the last pull, only frame 8 is served.
  if (nSequence_ == nPulledSequence_) return MVVCAM_STATUS_FAILED;  // no new frame yet
  // Tested before anything is written to the caller's buffer.
  if (ServedImageSize(node_.Format()) > r->cbFrame) return MVVCAM_STATUS_BUFFER_TOO_SMALL;
  if (Decoded(node_.Format())) {
    std::memcpy(r->pFrame, latest_.data(), latest_.size());
  } else {
    std::string why;
    // Undecoded formats are converted here, in the caller's thread and straight into its buffer.
    // On failure nPulledSequence_ stays as it was, so the frame can be asked for again.
    if (heldIndex_ < 0 || !pullConverter_.Convert(node_.Format(), pHeld_, cbHeld_,
                                                  static_cast<BYTE*>(r->pFrame), &why))
      return MVVCAM_STATUS_FAILED;
  }
  nPulledSequence_ = nSequence_;
  // Remembers the format the frame was handed out in, because the source may change before it is
  // released.
  pulls_.push_back(Pull{format_});
  ++counters_.dwFramesPulled;
  return 0;
}

// Takes back the oldest frame handed out, with whatever the client made of its pixels, and passes
// it to the recorder and the output. returnMutex_ keeps frames from several callers from mixing
// there.
DWORD Camera::ServeReleaseFrame(CamSvcFrameRequest* r) {
  std::lock_guard<std::mutex> returnLock(returnMutex_);
  Pull pull;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (pulls_.empty()) return 0;  // nothing was handed out: nothing to take back
    // Taken off the queue before the buffer is checked, so a refused release still uses up its
    // pull.
    pull = pulls_.front();
    pulls_.pop_front();
    ++counters_.dwFramesReturned;
  }
  const vcam::Format& f = pull.format;
  // The size follows the format at the time of the pull, not the current one.
  size_t cb = vcam::ImageSize(f.dwMediaType, f.dwWidth, f.dwHeight);
  if (r->pFrame == nullptr) return MVVCAM_STATUS_BAD_REQUEST;
  if (cb > r->cbFrame) return MVVCAM_STATUS_BUFFER_TOO_SMALL;
  const BYTE* p = static_cast<const BYTE*>(r->pFrame);
  DWORD dwStatus = 0;
  // A failed recording changes the status, but the output still gets the frame.
  if (recorder_ && !recorder_->Append(f, p, cb)) dwStatus = MVVCAM_STATUS_FAILED;
  if (output_) {
    // Written without mutex_, so a slow output does not hold up capture or pulls; the lock is
    // taken only to copy the counters.
    output_->Write({f.dwMediaType, f.dwWidth, f.dwHeight, f.dwFps}, p, cb);
    std::lock_guard<std::mutex> lock(mutex_);
    counters_.dwOutputWritten = output_->counters.dwWritten;
    counters_.dwOutputDropped = output_->counters.dwDropped;
    counters_.dwOutputFailed = output_->counters.dwFailed;
  }
  return dwStatus;
}

DWORD Camera::ServeDeviceInfo(CamSvcDeviceInfo* r) {
  CameraInfo info;
  {
    // OpenAndStream replaces info_ under this lock when a camera resumes; the copy lets the text
    // be built without it.
    std::lock_guard<std::mutex> nodeLock(nodeMutex_);
    info = info_;
  }
  // Word 1: the USB identity (vendor in the high half); word 2: the interface.
  r->dwDeviceInfo1 = info.bUsb ? (static_cast<DWORD>(info.wVendor) << 16) | info.wProduct : 0;
  r->dwDeviceInfo2 = info.nInterface;
  char text[256];
  if (info.bUsb)
    std::snprintf(text, sizeof text, "%s (USB %04x:%04x, port %s)", info.card.c_str(), info.wVendor,
                  info.wProduct, info.port.c_str());
  else
    std::snprintf(text, sizeof text, "%s (%s)", info.card.c_str(), info.bus.c_str());
  WString wide = vcam::ToUtf16(text);
  // At most 255 characters are copied into a field zeroed first, so a shorter text leaves nothing
  // of the caller's old bytes behind it.
  if (wide.size() > 255) wide.resize(255);
  std::memset(r->szDeviceInfo, 0, sizeof r->szDeviceInfo);
  std::memcpy(r->szDeviceInfo, wide.data(), wide.size() * sizeof(WCHAR));
  return 0;
}

// Dispatches one record by its property id; answers are written back into the same record. bActive
// is a snapshot, so ServeGetFrame tests the state again under its own locks.
DWORD Camera::ServeCamSvc(BYTE* p) {
  auto* prop = reinterpret_cast<KSPROPERTY*>(p);
  bool bActive;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    bActive = bActive_;
  }
  switch (prop->Id) {
    case KSPROPERTY_CAMSVC_DEVICE_STATUS:
      return bActive ? 0 : MVVCAM_STATUS_INACTIVE;
    case KSPROPERTY_CAMSVC_REGISTER_EVENT: {
      auto* r = reinterpret_cast<CamSvcEventRequest*>(p);
      bool bSetNow = false;
      DWORD dw = vcam::RegisterCameraEvent(events_, r, bActive, &bSetNow);
      // The event was set during registration and not through SetEvents, so it is counted here.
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
      // In units of 100 ns: 25 frames a second give 400000. A rate of 0 is answered as 30 frames a
      // second and not divided by.
      r->qwFrameInterval = format_.dwFps ? 10000000ull / format_.dwFps : 333333;
      return 0;
    }
    case KSPROPERTY_CAMSVC_DEVICE_INFO:
      if (!bActive) return MVVCAM_STATUS_INACTIVE;
      return ServeDeviceInfo(reinterpret_cast<CamSvcDeviceInfo*>(p));
    default: {
      // Registry requests: the virtual camera's confinement, shared.
      auto* r = reinterpret_cast<CamSvcRegRequest*>(p);
      // Worked on as a copy, so a failed request leaves the caller's record as it was.
      CamSvcRegRequest work = *r;
      DWORD dwStatus = vcam::ServeRegistryRequest(prop->Id, &work);
      if (dwStatus == 0) *r = work;
      return dwStatus;
    }
  }
}

// Checks the code and the input length before reading the header, then sends the request on by its
// property set. The returned length is zeroed first, so the early errors report 0 bytes.
DWORD Camera::IoControl(DWORD dwCode, void* pIn, DWORD cbIn, void* pOut, DWORD cbOut,
                        DWORD* pcbReturned) {
  if (pcbReturned) *pcbReturned = 0;
  if (dwCode != IOCTL_KS_PROPERTY) return ERROR_INVALID_FUNCTION;
  if (pIn == nullptr) return ERROR_INVALID_PARAMETER;
  if (cbIn < sizeof(KSPROPERTY)) return ERROR_INSUFFICIENT_BUFFER;
  KSPROPERTY header;
  // Copied out, since the caller's buffer need not be aligned for the structure.
  std::memcpy(&header, pIn, sizeof header);
  TryResume();  // a camera that came back answers again
  if (SameGuid(header.Set, kCamXu)) {
    if (cbIn < sizeof(KSP_NODE)) return ERROR_INSUFFICIENT_BUFFER;
    KSP_NODE node;
    std::memcpy(&node, pIn, sizeof node);
    BYTE* pData = static_cast<BYTE*>(pOut);
    // A missing output buffer counts as length 0, which ServeXu takes as a question for the length
    // when the request is a GET.
    DWORD cbData = pOut ? cbOut : 0;
    // With one buffer for both directions the data lies behind the node header: a buffer of
    // sizeof(KSP_NODE) + 4 bytes leaves cbData at 4.
    if (pOut == pIn) {
      pData = static_cast<BYTE*>(pIn) + sizeof(KSP_NODE);
      cbData = cbIn - static_cast<DWORD>(sizeof(KSP_NODE));
    }
    DWORD cbReturned = 0;
    DWORD dw = ServeXu(node, pData, cbData, &cbReturned);
    if (pcbReturned) *pcbReturned = cbReturned;
    return dw;
  }
  if (!SameGuid(header.Set, kCamSvc)) return ERROR_SET_NOT_FOUND;
  return vcam::AnswerCamSvc(header, pIn, cbIn, pOut, cbOut, pcbReturned,
                            [this](BYTE* pRecord) { return ServeCamSvc(pRecord); });
}

// ------------------------------------------------- extension unit, focus

DWORD Camera::NodeCount() const { return kXuNodes; }

BOOL Camera::NodeType(DWORD dwNode, GUID* pType) const {
  if (!pType || dwNode >= kXuNodes) return FALSE;
  // Either a focus control or an extension unit is enough for node 1 to be shown as the extension
  // unit; otherwise it is a second camera terminal.
  bool bFocus = bHasFocus_ || bUnit_ != 0;
  *pType = bFocus && dwNode == kXuNode ? kNodeDevSpecific : kNodeCameraTerminal;
  return TRUE;
}

// A camera with a real unit gets the request passed through. For one with only a focus control the
// unit is imitated: a SET carries out a command and stores a one-byte answer in bXuAnswer_, and a
// later GET fetches it.
DWORD Camera::ServeXu(const KSP_NODE& node, BYTE* pData, DWORD cbData, DWORD* pcbReturned) {
  if (bUnit_ != 0) return ServeUnit(node, pData, cbData, pcbReturned);
  bool bFocus, bAuto;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    bFocus = bHasFocus_;
    bAuto = bHasAutoFocus_;
  }
  // The unit is there for a camera with an absolute focus control: the
  // autofocus plug-in's commands drive it.
  if (!bFocus || node.NodeId != kXuNode) return ERROR_SET_NOT_FOUND;
  DWORD dwFlags = node.Property.Flags;
  if (dwFlags != CAMXU_FLAGS_GET && dwFlags != CAMXU_FLAGS_SET) return ERROR_INVALID_PARAMETER;
  if (node.Property.Id == KSPROPERTY_CAMXU_NODE_SEARCH) return ERROR_SUCCESS;
  if (node.Property.Id != KSPROPERTY_CAMXU_PROBE_CONTROL) return ERROR_NOT_FOUND;
  // A GET without room asks for the length; the needed 4 bytes come back with ERROR_MORE_DATA.
  if (dwFlags == CAMXU_FLAGS_GET && cbData == 0) {
    *pcbReturned = kXuLength;
    return ERROR_MORE_DATA;
  }
  if (cbData < kXuLength) return ERROR_INSUFFICIENT_BUFFER;
  std::lock_guard<std::mutex> nodeLock(nodeMutex_);
  if (dwFlags == CAMXU_FLAGS_GET) {
    std::memset(pData, 0, kXuLength);
    pData[3] = bXuAnswer_;
    *pcbReturned = kXuLength;
    return ERROR_SUCCESS;
  }
  // Without the marker in byte 2 this is a focus command: a set command with 120 in byte 3 calls
  // SetFocus(120). Whatever the command, the answer then becomes the focus read from the node.
  if (pData[2] != CAMXU_PROBE_MARKER) {
    if (!node_.IsOpen()) return ERROR_DEVICE_NOT_CONNECTED;
    if (pData[0] == CAMXU_FOCUS_CMD_SET && !node_.SetFocus(pData[3])) return ERROR_GEN_FAILURE;
    if (pData[0] == CAMXU_FOCUS_CMD_ONE_SHOT) node_.StartAutoFocus();
    bXuAnswer_ = node_.Focus();
    return ERROR_SUCCESS;
  }
  // Probe commands are answered from constants and bAuto and do not touch the camera, so they work
  // with the node closed too.
  switch (pData[0]) {
    case CAMXU_PROBE_CMD_SIGNATURE1:
      bXuAnswer_ = kXuSignature[0];
      break;
    case CAMXU_PROBE_CMD_SIGNATURE2:
      bXuAnswer_ = kXuSignature[1];
      break;
    case CAMXU_PROBE_CMD_CAPABILITIES:
      bXuAnswer_ = bAuto ? CAMXU_CAPABILITY_AUTOFOCUS : 0;
      break;
    default:
      bXuAnswer_ = 0;
      break;
  }
  return ERROR_SUCCESS;
}

// A camera with the family's extension unit answers the probe and the
// plug-ins' commands itself: each request goes to the unit as it came.
DWORD Camera::ServeUnit(const KSP_NODE& node, BYTE* pData, DWORD cbData, DWORD* pcbReturned) {
  if (node.NodeId != kXuNode) return ERROR_SET_NOT_FOUND;
  DWORD dwFlags = node.Property.Flags;
  if (dwFlags != CAMXU_FLAGS_GET && dwFlags != CAMXU_FLAGS_SET) return ERROR_INVALID_PARAMETER;
  if (node.Property.Id == KSPROPERTY_CAMXU_NODE_SEARCH) return ERROR_SUCCESS;
  if (node.Property.Id != KSPROPERTY_CAMXU_PROBE_CONTROL) return ERROR_NOT_FOUND;
  // UnitQuery takes a 16-bit length; a larger one would be cut by the cast below.
  if (cbData > 0xFFFF) return ERROR_INVALID_PARAMETER;
  auto selector = static_cast<uint8_t>(node.Property.Id);
  std::lock_guard<std::mutex> nodeLock(nodeMutex_);
  if (!node_.IsOpen()) return ERROR_DEVICE_NOT_CONNECTED;
  if (dwFlags == CAMXU_FLAGS_GET && cbData == 0) {
    // The unit gives its length as two bytes, low byte first: 0x00, 0x01 means 256.
    BYTE abLength[2] = {0, 0};
    DWORD dw = UnitQuery(node_.Fd(), bUnit_, selector, UVC_GET_LEN, abLength, sizeof abLength);
    if (dw != ERROR_SUCCESS) return dw;
    *pcbReturned = abLength[0] | (abLength[1] << 8);
    return ERROR_MORE_DATA;
  }
  if (pData == nullptr || cbData == 0) return ERROR_INSUFFICIENT_BUFFER;
  uint8_t query = dwFlags == CAMXU_FLAGS_GET ? UVC_GET_CUR : UVC_SET_CUR;
  DWORD dw = UnitQuery(node_.Fd(), bUnit_, selector, query, pData, static_cast<uint16_t>(cbData));
  // Only a GET brings data back; for a SET the returned length stays 0.
  if (dw == ERROR_SUCCESS && dwFlags == CAMXU_FLAGS_GET) *pcbReturned = cbData;
  return dw;
}

// ---------------------------------------------------------------- other

void Camera::LastHandleClosed() {
  // ServeReleaseFrame appends under the same lock, so the flush does not fall into the middle of a
  // frame. The recorder stays open for later handles.
  std::lock_guard<std::mutex> returnLock(returnMutex_);
  if (recorder_) recorder_->Flush();
}

void Camera::Counters(MvV4l2Counters* pCounters) {
  std::lock_guard<std::mutex> lock(mutex_);
  *pCounters = counters_;
  // The registrations and the thread flag are kept outside counters_, so they are filled in after
  // the copy, which would overwrite them.
  pCounters->dwRegistrations = events_.Count();
  pCounters->dwPollThreads = bPolling_ ? 1 : 0;
}

}  // namespace mvfx::v4l2
