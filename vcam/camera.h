// One virtual camera: its state, event registrations, clock thread, request
// handling, scripted faults, request log and sink.
#ifndef MVFX_VCAM_CAMERA_H
#define MVFX_VCAM_CAMERA_H

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "media.h"
#include "mvfx/vcam.h"
#include "output.h"
#include "params.h"

namespace mvfx::vcam {

class Camera {
 public:
  Camera(WString path, CameraParams params);
  ~Camera();
  Camera(const Camera&) = delete;
  Camera& operator=(const Camera&) = delete;

  // Opens the source; false with a message when it cannot be served.
  // `name`: the friendly name, which a published output is named after (empty:
  // the device path).
  bool Start(std::string* pError, const WString& name = WString());
  // Stops the clock, lets go of every registered event, flushes the record.
  // No request runs or follows.
  void Shutdown();

  const WString& Path() const { return path_; }

  // The driver's calls.
  DWORD IoControl(DWORD dwCode, void* pIn, DWORD cbIn, void* pOut, DWORD cbOut, DWORD* pcbReturned);
  void LastHandleClosed();
  DWORD NodeCount() const;
  BOOL NodeType(DWORD dwNode, GUID* pType) const;

  // The control calls of mvfx/vcam.h.
  void SetActive(bool bActive);
  void SignalChanged();
  DWORD SetFormat(DWORD dwMediaType, DWORD dwWidth, DWORD dwHeight, DWORD dwFps);
  void FailRequest(DWORD dwId, DWORD dwMode, DWORD dwError, DWORD dwStatus);
  void SetDelay(DWORD dwId, DWORD dwMilliseconds);
  DWORD LogCount();
  bool LogEntry(DWORD dwIndex, MvVcamLogEntry* pEntry);
  void ClearLog();
  void Counters(MvVcamCounters* pCounters);
  DWORD Snapshot(const WString* pFile);
  void Flush();

 private:
  struct Registration {
    HANDLE hValue;  // as the caller gave it: the key of its unregistration
    HANDLE hOwn;    // the camera's own handle to the event (a duplicate)
    DWORD dwEventId;
  };
  struct Fault {
    DWORD dwMode = MVVCAM_FAIL_OFF;
    DWORD dwError = 0;
    DWORD dwStatus = 0;
  };
  struct Pull {
    Format format;
  };

  // Sets every event registered for the id. mutex_ held.
  void SetEventsLocked(DWORD dwEventId);
  // Whether the frame limit (frames=N) lets one more frame out.
  bool FramesLeftLocked() const;
  void ReleaseRegistration(const Registration& r);
  void ClockThread();
  void EnsureClockLocked();

  DWORD ServeCamSvc(BYTE* pRecord, MvVcamLogEntry* pLog);
  DWORD ServeEvent(bool bRegister, CamSvcEventRequest* r);
  DWORD ServeGetFrame(CamSvcFrameRequest* r, MvVcamLogEntry* pLog);
  DWORD ServeReleaseFrame(CamSvcFrameRequest* r, MvVcamLogEntry* pLog);
  DWORD ServeXu(const KSP_NODE& node, BYTE* pData, DWORD cbData, DWORD* pcbReturned,
                MvVcamLogEntry* pLog);
  bool TakeFault(DWORD dwId, Fault* pFault);
  DWORD DelayOf(DWORD dwId);
  void AppendLog(MvVcamLogEntry& e);

  const WString path_;
  const CameraParams params_;
  const DWORD dwIndex_;

  // State, events and the clock: guarded by mutex_.
  std::mutex mutex_;
  std::condition_variable clockWake_;
  bool bActive_;
  Format format_;
  std::vector<Registration> registrations_;
  std::map<DWORD, Fault> faults_;
  std::map<DWORD, DWORD> delays_;
  std::deque<Pull> pulls_;  // served 772s not yet handed back, oldest first
  MvVcamCounters counters_{};
  std::thread clock_;
  bool bClockStop_ = false;
  unsigned nClockEpoch_ = 0;  // changes when the clock has to start over
  static constexpr BYTE kSharpFocus = 128;
  BYTE bFocus_ = kSharpFocus;  // the extension unit's focus value

  // Frames: the source and the pull count (frameMutex_), the sink
  // (returnMutex_: hand-backs are recorded in the order they arrive).
  std::mutex frameMutex_;
  FrameSource source_;
  uint64_t nNextFrame_ = 0;
  std::mutex returnMutex_;
  std::unique_ptr<Recorder> recorder_;
  std::unique_ptr<output::FrameOutput> output_;  // the `output` parameter's, when it opened
  std::vector<BYTE> lastFrame_;
  Format lastFormat_;
  bool bKeepLast_ = false;
  unsigned nSnapshot_ = 0;
  DWORD dwReturnedSinceSnapshot_ = 0;

  // The request log.
  std::mutex logMutex_;
  std::deque<MvVcamLogEntry> log_;
  DWORD dwSequence_ = 0;

  // The extension unit's pending answer (the byte a read returns).
  BYTE bXuAnswer_ = 0;
};

}  // namespace mvfx::vcam

#endif  // MVFX_VCAM_CAMERA_H
