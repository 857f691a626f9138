// One V4L2 camera as a device of the runtime: the camera service property
// set over a capture node, its poll thread (frames, source changes, control
// changes, unplugging), its sinks (record, output) and its resumption when
// the camera is plugged in again.
#ifndef MVFX_V4L2CAM_CAMERA_H
#define MVFX_V4L2CAM_CAMERA_H

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "camsvc_shapes.h"
#include "convert.h"
#include "media.h"
#include "mvfx/v4l2cam.h"
#include "node.h"
#include "output.h"
#include "sysfs.h"
#include "v4l2params.h"

namespace mvfx::v4l2 {

class Camera {
 public:
  Camera(WString path, V4l2Params params);
  ~Camera();
  Camera(const Camera&) = delete;
  Camera& operator=(const Camera&) = delete;

  // Opens the camera's node and starts streaming: ERROR_SUCCESS, or
  // ERROR_FILE_NOT_FOUND (not present), ERROR_BUSY (held elsewhere),
  // ERROR_GEN_FAILURE (it cannot stream); *pError says why.
  DWORD Start(std::string* pError);
  // Ends the poll thread, closes the node, lets go of the events.
  void Shutdown();

  const WString& Path() const { return path_; }
  DWORD IoControl(DWORD dwCode, void* pIn, DWORD cbIn, void* pOut, DWORD cbOut, DWORD* pcbReturned);
  void LastHandleClosed();
  DWORD NodeCount() const;
  BOOL NodeType(DWORD dwNode, GUID* pType) const;
  void Counters(MvV4l2Counters* pCounters);
  // A camera that was unplugged opens its node again when it is back
  // (looked for at most every 250 ms).
  void TryResume();

 private:
  struct Pull {
    vcam::Format format;
  };

  DWORD OpenAndStream(std::string* pError);  // under lifeMutex_
  void PollThread();
  void Capture();
  void SourceChanged();
  void Unplugged();
  void Drop(const std::string& why);
  void ForgetHeldFrame();  // with nodeMutex_ held, before the buffers go
  void SetEvents(DWORD dwEventId);

  DWORD ServeCamSvc(BYTE* pRecord);
  DWORD ServeGetFrame(CamSvcFrameRequest* r);
  DWORD ServeReleaseFrame(CamSvcFrameRequest* r);
  DWORD ServeDeviceInfo(CamSvcDeviceInfo* r);
  DWORD ServeXu(const KSP_NODE& node, BYTE* pData, DWORD cbData, DWORD* pcbReturned);
  // The same, forwarded to the camera's own extension unit.
  DWORD ServeUnit(const KSP_NODE& node, BYTE* pData, DWORD cbData, DWORD* pcbReturned);

  const WString path_;
  const V4l2Params params_;

  // Opening, resuming and ending: one at a time.
  std::mutex lifeMutex_;
  std::thread poll_;
  std::atomic<bool> bStop_{false};
  std::atomic<bool> bPolling_{false};
  ULONGLONG nextResumeCheck_ = 0;

  // The node: used by the poll thread while it runs; nodeMutex_ keeps the
  // focus requests off it while it is closed or reconfigured.
  std::mutex nodeMutex_;
  Node node_;
  FrameConverter converter_;      // the poll thread's (MJPG decoding)
  FrameConverter pullConverter_;  // the pulls' (a frame held in its buffer)
  CameraInfo info_;
  std::vector<BYTE> work_;  // the frame being converted (poll thread)

  // State and frames: mutex_.
  std::mutex mutex_;
  bool bActive_ = false;
  vcam::Format format_;       // what 774 answers
  std::vector<BYTE> latest_;  // the newest complete frame, in format_ (MJPG)
  // The newest frame of a format that needs no decoding stays dequeued in
  // its streaming buffer until a newer one comes, and a pull copies it from
  // there: one copy of the frame, its padding dropped. -1: none is held
  // (the buffers go when the stream stops; nodeMutex_ is held for that).
  int heldIndex_ = -1;
  const BYTE* pHeld_ = nullptr;
  uint32_t cbHeld_ = 0;
  uint64_t nSequence_ = 0, nPulledSequence_ = 0;
  std::deque<Pull> pulls_;
  MvV4l2Counters counters_{};
  std::atomic<bool> bHasFocus_{false}, bHasAutoFocus_{false};
  BYTE bXuAnswer_ = 0;
  // The camera's own extension unit (0: none; the focus controls serve).
  std::atomic<uint8_t> bUnit_{0};

  vcam::EventRegistrations events_;

  // Sinks: returnMutex_ (hand-backs go out in the order they arrive).
  std::mutex returnMutex_;
  std::unique_ptr<vcam::Recorder> recorder_;
  std::unique_ptr<output::FrameOutput> output_;
};

}  // namespace mvfx::v4l2

#endif  // MVFX_V4L2CAM_CAMERA_H
