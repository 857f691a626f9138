// One PipeWire camera as a device of the runtime: the camera service
// property set over a pw_stream that consumes the camera node, on a
// pw_thread_loop of its own (its own connection to the daemon). The loop's
// timer follows the node: the node or the daemon going away makes the
// camera inactive (259), a node of the same name appearing again (or a new
// daemon, reconnected with a bounded back-off) brings it back (258).
//
// Locks: the loop's lock (held by every callback on the loop thread, taken
// by the other threads around each PipeWire call), then mutex_. Nothing
// takes the loop's lock while it holds mutex_, so that a request never
// waits on the loop thread while the loop thread waits on it.
#ifndef MVFX_PWCAM_CAMERA_H
#define MVFX_PWCAM_CAMERA_H

#include <pipewire/pipewire.h>

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "camsvc_shapes.h"
#include "convert.h"
#include "media.h"
#include "mvfx/pwcam.h"
#include "nodes.h"
#include "output.h"
#include "pwparams.h"

namespace mvfx::pw {

class Camera {
 public:
  Camera(WString path, PwParams params);
  ~Camera();
  Camera(const Camera&) = delete;
  Camera& operator=(const Camera&) = delete;

  // Connects, finds the node, negotiates and streams: ERROR_SUCCESS, or
  // ERROR_FILE_NOT_FOUND (no daemon or no such node), ERROR_TIMEOUT (no
  // format agreed in 5 s: *pError says what each side offered),
  // ERROR_GEN_FAILURE.
  DWORD Start(std::string* pError);
  // Ends the loop thread and lets go of the stream, the connection and the
  // events. No PipeWire object is touched after it.
  void Shutdown();

  const WString& Path() const { return path_; }
  DWORD IoControl(DWORD dwCode, void* pIn, DWORD cbIn, void* pOut, DWORD cbOut, DWORD* pcbReturned);
  void LastHandleClosed();
  DWORD NodeCount() const;
  BOOL NodeType(DWORD dwNode, GUID* pType) const;
  void Counters(MvPipeWireCounters* pCounters);

 private:
  struct Pull {
    vcam::Format format;
  };
  enum class Link { Down, Connecting, Negotiating, Streaming };

  // On the loop thread (the loop's lock held).
  bool ConnectLocked(std::string* pError);
  void DisconnectLocked();
  void CreateStreamLocked();
  void DestroyStreamLocked();
  void OnTimer();
  void OnGlobal(uint32_t id, const spa_dict* props);
  void OnGlobalRemove(uint32_t id);
  void OnCoreDone(uint32_t id, int seq);
  void OnCoreError(uint32_t id, int res, const char* message);
  void OnStreamState(pw_stream_state state, const char* error);
  void OnParamChanged(uint32_t id, const spa_pod* param);
  void OnProcess();
  void OnRemoveBuffer(pw_buffer* b);
  void OnPortParam(const spa_pod* param);
  void ReportNegotiationLocked();
  void WentAway(const std::string& why);

  void ForgetHeldFrame();  // mutex_ held
  void SetEvents(DWORD dwEventId);

  DWORD ServeCamSvc(BYTE* pRecord);
  DWORD ServeGetFrame(CamSvcFrameRequest* r);
  DWORD ServeReleaseFrame(CamSvcFrameRequest* r);
  DWORD ServeDeviceInfo(CamSvcDeviceInfo* r);

  static const pw_core_events kCoreEvents;
  static const pw_registry_events kRegistryEvents;
  static const pw_stream_events kStreamEvents;
  static const pw_port_events kPortEvents;

  const WString path_;
  const std::string nodeName_;
  const PwParams params_;
  std::mutex lifeMutex_;  // starting and ending: one at a time

  // PipeWire's objects: the loop's lock.
  pw_thread_loop* loop_ = nullptr;
  pw_context* context_ = nullptr;
  pw_core* core_ = nullptr;
  pw_registry* registry_ = nullptr;
  pw_stream* stream_ = nullptr;
  pw_proxy* port_ = nullptr;  // the node's output port, read for a report
  spa_hook coreListener_{}, registryListener_{}, streamListener_{}, portListener_{};
  spa_source* timer_ = nullptr;
  uint32_t nodeId_ = SPA_ID_INVALID;
  uint32_t portId_ = SPA_ID_INVALID;
  Link link_ = Link::Down;
  bool bCoreBroken_ = false;
  bool bStreamBroken_ = false;
  bool bPortalUsed_ = false;  // a portal's descriptor serves one connection
  bool bSynced_ = false;      // the registry was read to its end once
  int syncSeq_ = 0;
  std::string connectError_;
  ULONGLONG linkSince_ = 0;         // when the stream was connected
  ULONGLONG nextConnect_ = 0;       // the next reconnection attempt
  ULONGLONG connectBackoff_ = 100;  // doubled up to 2 s
  ULONGLONG nextStream_ = 0;        // a failed stream's next attempt
  std::string negotiationReport_;
  std::vector<std::string> nodeOffers_;
  v4l2::DeviceFormat device_;       // the negotiated format (stride from the buffers)
  v4l2::FrameConverter converter_;  // the loop thread's (MJPG)
  std::vector<BYTE> work_;
  pw_buffer* pHeldBuffer_ = nullptr;  // also under mutex_

  // State and frames: mutex_.
  std::mutex mutex_;
  bool bActive_ = false;
  bool bEverActive_ = false;
  vcam::Format format_;
  v4l2::DeviceFormat servedDevice_;  // device_ as the pulls convert it
  std::vector<BYTE> latest_;         // the newest decoded frame (MJPG)
  const BYTE* pHeld_ = nullptr;      // the newest frame in its stream buffer
  uint32_t cbHeld_ = 0;
  uint64_t nSequence_ = 0, nPulledSequence_ = 0;
  std::deque<Pull> pulls_;
  MvPipeWireCounters counters_{};
  NodeInfo info_;
  v4l2::FrameConverter pullConverter_;
  std::atomic<bool> bLoopRunning_{false};

  vcam::EventRegistrations events_;

  // Sinks: returnMutex_ (hand-backs go out in the order they arrive).
  std::mutex returnMutex_;
  std::unique_ptr<vcam::Recorder> recorder_;
  std::unique_ptr<output::FrameOutput> output_;
  BYTE bXuAnswer_ = 0;
};

}  // namespace mvfx::pw

#endif  // MVFX_PWCAM_CAMERA_H
