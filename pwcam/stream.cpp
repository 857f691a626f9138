// The PipeWire camera's loop side: the connection, the registry, the stream
// and its buffers, the node or the daemon going away and coming back, the
// negotiation's time-out. Every function here runs with the loop's lock held
// (on the loop thread, or in Start and Shutdown around it).
#include <fcntl.h>
#include <linux/videodev2.h>
#include <spa/param/buffers.h>
#include <spa/param/param.h>
#include <spa/pod/builder.h>
#include <spa/utils/result.h>

#include <cstring>

#include "camera.h"
#include "formats.h"
#include "mvfxrt/win32.h"

namespace mvfx::pw {
namespace {

// Keeps a camera's link to PipeWire going and passes on its frames. A registry entry with the
// wanted node.name starts a stream, an agreed format moves the link from Negotiating to Streaming,
// and OnProcess then holds the newest raw buffer or decodes it into latest_. Connection and stream
// failures are flagged in the callbacks, and OnTimer later tears down and rebuilds what broke. The
// stream and its held buffer rely on the loop's lock, while the published frame, format and
// counters change under mutex_.
constexpr ULONGLONG kNegotiationMs = 5000;
// Ceiling of the doubling wait between connection attempts: from 100, repeated failures give 200,
// 400, 800, 1600 and then 2000.
constexpr ULONGLONG kMaxBackoffMs = 2000;
constexpr ULONGLONG kStreamRetryMs = 1000;

void Debug(const std::string& text) {
  OutputDebugStringA(("MvPipeWireCam: " + text + "\n").c_str());
}

}  // namespace

// --------------------------------------------------------- static tables

const pw_core_events Camera::kCoreEvents = {
    .version = PW_VERSION_CORE_EVENTS,
    .info = nullptr,
    .done = [](void* d, uint32_t id, int seq) { static_cast<Camera*>(d)->OnCoreDone(id, seq); },
    .ping = nullptr,
    .error = [](void* d, uint32_t id, int, int res,
                const char* m) { static_cast<Camera*>(d)->OnCoreError(id, res, m); },
    .remove_id = nullptr,
    .bound_id = nullptr,
    .add_mem = nullptr,
    .remove_mem = nullptr};

const pw_registry_events Camera::kRegistryEvents = {
    .version = PW_VERSION_REGISTRY_EVENTS,
    .global =
        [](void* d, uint32_t id, uint32_t, const char* type, uint32_t, const spa_dict* props) {
          auto* c = static_cast<Camera*>(d);
          if (std::strcmp(type, PW_TYPE_INTERFACE_Node) == 0) c->OnGlobal(id, props);
          // Takes the node's first output port, and only when the node itself is already known.
          // OnTimer binds it later to ask for its formats.
          if (std::strcmp(type, PW_TYPE_INTERFACE_Port) == 0 && c->nodeId_ != SPA_ID_INVALID &&
              c->portId_ == SPA_ID_INVALID) {
            const char* node = spa_dict_lookup(props, PW_KEY_NODE_ID);
            const char* dir = spa_dict_lookup(props, PW_KEY_PORT_DIRECTION);
            // Property values are text, so the node's number is compared as text: 42 against "42".
            if (node && dir && std::strcmp(dir, "out") == 0 && std::to_string(c->nodeId_) == node)
              c->portId_ = id;
          }
        },
    .global_remove = [](void* d, uint32_t id) { static_cast<Camera*>(d)->OnGlobalRemove(id); }};

const pw_stream_events Camera::kStreamEvents = {
    .version = PW_VERSION_STREAM_EVENTS,
    .destroy = nullptr,
    .state_changed =
        [](void* d, pw_stream_state, pw_stream_state state, const char* error) {
          static_cast<Camera*>(d)->OnStreamState(state, error);
        },
    .control_info = nullptr,
    .io_changed = nullptr,
    .param_changed = [](void* d, uint32_t id,
                        const spa_pod* p) { static_cast<Camera*>(d)->OnParamChanged(id, p); },
    .add_buffer = nullptr,
    .remove_buffer = [](void* d, pw_buffer* b) { static_cast<Camera*>(d)->OnRemoveBuffer(b); },
    .process = [](void* d) { static_cast<Camera*>(d)->OnProcess(); },
    .drained = nullptr,
    .command = nullptr,
    .trigger_done = nullptr};

const pw_port_events Camera::kPortEvents = {
    .version = PW_VERSION_PORT_EVENTS,
    .info = nullptr,
    .param = [](void* d, int, uint32_t, uint32_t, uint32_t, const spa_pod* p) {
      static_cast<Camera*>(d)->OnPortParam(p);
    }};

// ------------------------------------------------------------ connection

bool Camera::ConnectLocked(std::string* pError) {
  if (params_.portalFd >= 0) {
    // The portal's descriptor is one connection: a daemon that went away
    // takes it along.
    if (bPortalUsed_) {
      *pError = "the portal's connection to PipeWire ended";
      return false;
    }
    // Set before the attempt, so a failed connection uses up the descriptor too.
    bPortalUsed_ = true;
    // PipeWire closes the descriptor it is given, so it gets a duplicate and the caller's own
    // stays open. The minimum of 3 keeps the duplicate off the standard streams.
    int fd = fcntl(params_.portalFd, F_DUPFD_CLOEXEC, 3);
    core_ = fd >= 0 ? pw_context_connect_fd(context_, fd, nullptr, 0) : nullptr;
  } else {
    core_ = pw_context_connect(context_, nullptr, 0);
  }
  if (!core_) {
    *pError = std::string("no PipeWire daemon answers: ") + std::strerror(errno);
    return false;
  }
  bCoreBroken_ = false;
  pw_core_add_listener(core_, &coreListener_, &kCoreEvents, this);
  registry_ = pw_core_get_registry(core_, PW_VERSION_REGISTRY, 0);
  pw_registry_add_listener(registry_, &registryListener_, &kRegistryEvents, this);
  // The daemon answers in order, so this sync's answer arrives after the globals that existed when
  // the registry was requested.
  syncSeq_ = pw_core_sync(core_, PW_ID_CORE, 0);
  return true;
}

// The stream goes first because it lives on the core. The null checks allow a call with no
// connection, and clearing nodeId_ lets OnGlobal accept the node again under the id a new
// connection reports.
void Camera::DisconnectLocked() {
  DestroyStreamLocked();
  nodeId_ = SPA_ID_INVALID;
  if (registry_) {
    spa_hook_remove(&registryListener_);
    pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry_));
    registry_ = nullptr;
  }
  if (core_) {
    spa_hook_remove(&coreListener_);
    pw_core_disconnect(core_);
    core_ = nullptr;
  }
}

void Camera::OnCoreDone(uint32_t id, int seq) {
  if (id != PW_ID_CORE || seq != syncSeq_) return;
  bSynced_ = true;
  pw_thread_loop_signal(loop_, false);
}

// An error on an object other than the core is logged and leaves the connection alone.
void Camera::OnCoreError(uint32_t id, int res, const char* message) {
  if (id != PW_ID_CORE) {
    Debug(nodeName_ + ": " + (message ? message : spa_strerror(res)));
    return;
  }
  // The daemon went away (or refused us): the timer lets go of the
  // connection outside this callback and connects again.
  bCoreBroken_ = true;
  connectError_ = std::string("the PipeWire daemon: ") + (message ? message : spa_strerror(res));
  // Marks the camera inactive at once instead of at the timer's next run.
  WentAway(connectError_);
  pw_thread_loop_signal(loop_, false);
}

void Camera::OnGlobal(uint32_t id, const spa_dict* props) {
  if (!props) return;
  const char* name = spa_dict_lookup(props, PW_KEY_NODE_NAME);
  // The first node with the name wins; a second one is ignored for as long as nodeId_ is set.
  if (!name || nodeName_ != name || nodeId_ != SPA_ID_INVALID) return;
  nodeId_ = id;
  NodeInfo info = NodeInfoOf(id, props);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    info_ = std::move(info);
  }
  CreateStreamLocked();
  pw_thread_loop_signal(loop_, false);
}

void Camera::OnGlobalRemove(uint32_t id) {
  if (id == portId_) {
    if (port_) {
      spa_hook_remove(&portListener_);
      pw_proxy_destroy(port_);
      port_ = nullptr;
    }
    portId_ = SPA_ID_INVALID;
  }
  if (id != nodeId_) return;
  // With no node id, OnTimer makes no new stream until the registry announces the node again.
  nodeId_ = SPA_ID_INVALID;
  // DestroyStreamLocked does not touch bActive_, so without this call the camera would stay marked
  // active and no event would be sent.
  WentAway("the node went away");
  DestroyStreamLocked();  // a registry callback: the stream may go here
}

// ---------------------------------------------------------------- stream

void Camera::CreateStreamLocked() {
  if (stream_ || !core_) return;
  // The stream takes ownership of these properties. The target is given by node.name, which
  // outlasts the numeric id when the node comes back.
  pw_properties* props = pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY,
                                           "Capture", PW_KEY_MEDIA_ROLE, "Camera",
                                           PW_KEY_TARGET_OBJECT, nodeName_.c_str(), nullptr);
  stream_ = pw_stream_new(core_, "mvfx camera", props);
  if (!stream_) {
    Debug(nodeName_ + ": cannot make a stream");
    return;
  }
  pw_stream_add_listener(stream_, &streamListener_, &kStreamEvents, this);
  // The offers point into this buffer, so it must live until pw_stream_connect has read them. Pods
  // need 8-byte alignment.
  alignas(8) uint8_t buffer[4096];
  spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
  std::vector<const spa_pod*> offers = BuildOffers(&b, params_.request);
  nodeOffers_.clear();
  // An empty report lets OnTimer write one for this stream's negotiation.
  negotiationReport_.clear();
  // Without the real-time process flag, OnProcess runs on the loop's thread like the other
  // callbacks, so it may use the loop-side fields and wait for mutex_.
  int r = pw_stream_connect(
      stream_, PW_DIRECTION_INPUT, PW_ID_ANY,
      static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS),
      offers.data(), static_cast<uint32_t>(offers.size()));
  if (r < 0) {
    Debug(nodeName_ + ": cannot connect the stream: " + spa_strerror(r));
    // Left for OnTimer, which destroys the stream and waits 1000 ms before trying another.
    bStreamBroken_ = true;
    return;
  }
  link_ = Link::Negotiating;
  linkSince_ = GetTickCount64();
}

void Camera::DestroyStreamLocked() {
  {
    // The frame pointer is dropped under mutex_ before the stream unmaps its buffers; otherwise
    // pHeld_ would name memory that is gone.
    std::lock_guard<std::mutex> lock(mutex_);
    ForgetHeldFrame();
  }
  pHeldBuffer_ = nullptr;  // it goes with the stream
  if (port_) {
    spa_hook_remove(&portListener_);
    pw_proxy_destroy(port_);
    port_ = nullptr;
  }
  portId_ = SPA_ID_INVALID;
  if (stream_) {
    // Once the listener is off, destroying the stream calls neither OnRemoveBuffer nor
    // OnStreamState, which is why the held buffer and the link state are reset by hand here.
    spa_hook_remove(&streamListener_);
    pw_stream_destroy(stream_);
    stream_ = nullptr;
  }
  bStreamBroken_ = false;
  link_ = Link::Down;
}

void Camera::OnStreamState(pw_stream_state state, const char* error) {
  if (state == PW_STREAM_STATE_ERROR) {
    Debug(nodeName_ + ": the stream failed: " + (error ? error : "?"));
    // A stream must not be destroyed from within its own callback, so this only sets the flag that
    // OnTimer acts on.
    bStreamBroken_ = true;
    WentAway(error ? error : "the stream failed");
  } else if (state == PW_STREAM_STATE_UNCONNECTED && link_ == Link::Streaming) {
    bStreamBroken_ = true;
    WentAway("the stream was disconnected");
  }
  pw_thread_loop_signal(loop_, false);
}

void Camera::OnParamChanged(uint32_t id, const spa_pod* param) {
  // A null format means that the format was cleared, not that a new one was agreed.
  if (id != SPA_PARAM_Format || param == nullptr) return;
  v4l2::DeviceFormat f;
  if (!ParseFormat(param, &f)) {
    Debug(nodeName_ +
          ": the node settled on a format the driver does not take: " + FormatText(param));
    return;
  }
  device_ = f;
  // Decoded formats need a work area of one served image; raw ones are served from the stream's
  // own buffer and get size 0.
  work_.assign(v4l2::Decoded(f) ? v4l2::ServedImageSize(f) : 0, 0);
  // Buffers the driver can read in place: memory it maps.
  alignas(8) uint8_t buffer[512];
  spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
  // Asks for 8 buffers and accepts 3 to 32. One can stay held between frames, so even the minimum
  // leaves two for the node to fill.
  const spa_pod* buffers = static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
      SPA_POD_CHOICE_RANGE_Int(8, 3, 32), SPA_PARAM_BUFFERS_dataType,
      SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemPtr) | (1 << SPA_DATA_MemFd))));
  pw_stream_update_params(stream_, &buffers, 1);
  vcam::Format served{v4l2::ServedMediaType(f.dwFourcc), f.dwWidth, f.dwHeight,
                      f.dwFps ? f.dwFps : 30};
  bool bChanged = false, bBack = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ForgetHeldFrame();
    // A width of 0 means that no format was ever set, so the first one does not count as a change.
    bChanged = format_.dwWidth != 0 && !(format_ == served);
    // True only on a return after an outage: the first activation finds bEverActive_ false.
    bBack = bEverActive_ && !bActive_;
    format_ = served;
    servedDevice_ = f;
    // Sized like work_, because OnProcess swaps the two.
    latest_.assign(work_.size(), 0);
    nPulledSequence_ = nSequence_;  // nothing of the old stream is served again
    bActive_ = bEverActive_ = true;
    counters_.bActive = TRUE;
  }
  pHeldBuffer_ = nullptr;
  link_ = Link::Streaming;
  // Reset when a format is agreed, not by a bare connection, so the next outage starts from the
  // short wait.
  connectBackoff_ = 100;
  Debug(nodeName_ + ": streams " + FormatText(param));
  // The flags were worked out under mutex_ and the events go out after its release. A camera that
  // leaves at 640x480 and returns at 1280x720 causes both, the format change first.
  if (bChanged) SetEvents(CAMSVC_EVENT_FORMAT_CHANGED);
  if (bBack) SetEvents(CAMSVC_EVENT_DEVICE_ACTIVE);
  pw_thread_loop_signal(loop_, false);
}

// The stream is about to free this buffer. Only the held one matters, since its memory is still
// named by pHeld_.
void Camera::OnRemoveBuffer(pw_buffer* b) {
  if (b != pHeldBuffer_) return;
  std::lock_guard<std::mutex> lock(mutex_);
  ForgetHeldFrame();
  pHeldBuffer_ = nullptr;
}

void Camera::OnProcess() {
  // The newest buffer only; older ones go back at once.
  pw_buffer* newest = nullptr;
  // With A, B and C waiting, A and B are queued back and C is kept, so a slow loop skips frames
  // instead of falling behind.
  while (pw_buffer* b = pw_stream_dequeue_buffer(stream_)) {
    if (newest) pw_stream_queue_buffer(stream_, newest);
    newest = b;
  }
  // Outside Streaming there is no valid device_ to read the frame by, so the buffer is returned
  // unread and not counted as dropped.
  if (!newest || link_ != Link::Streaming) {
    if (newest) pw_stream_queue_buffer(stream_, newest);
    return;
  }
  spa_buffer* sb = newest->buffer;
  const spa_data& d = sb->datas[0];
  // The chunk's offset counts modulo the buffer size: 5000 in a 4096-byte buffer means 904. The
  // inner test avoids a division by zero.
  const uint32_t offset = d.chunk->offset % (d.maxsize ? d.maxsize : 1);
  const uint32_t size = d.chunk->size;
  // A copy, so that one buffer's line length does not change the negotiated format.
  v4l2::DeviceFormat f = device_;
  f.cbLine = d.chunk->stride > 0 ? static_cast<DWORD>(d.chunk->stride) : 0;
  // A raw frame without a positive stride is taken as tightly packed: 640 pixels make 1280 bytes
  // in YUYV and 1920 in RGB24.
  if (f.cbLine == 0 && !v4l2::Decoded(f))
    f.cbLine = f.dwFourcc == V4L2_PIX_FMT_YUYV
                   ? f.dwWidth * 2
                   : (v4l2::ServedMediaType(f.dwFourcc) == PIN_MEDIA_TYPE_RGB24 ? f.dwWidth * 3
                                                                                : f.dwWidth);
  // A compressed frame has no fixed size, so one byte is enough here and the converter judges the
  // rest. YUYV at 640x480 needs 1280 * 480 = 614400 bytes.
  const size_t need = v4l2::Decoded(f) ? 1 : static_cast<size_t>(f.cbLine) * f.dwHeight;
  if (d.data == nullptr || sb->n_datas != 1 || size < need || offset + size > d.maxsize ||
      (d.chunk->flags & SPA_CHUNK_FLAG_CORRUPTED)) {
    pw_stream_queue_buffer(stream_, newest);
    std::lock_guard<std::mutex> lock(mutex_);
    ++counters_.dwFramesDropped;
    return;
  }
  const BYTE* pData = static_cast<const BYTE*>(d.data) + offset;
  if (!v4l2::Decoded(f)) {
    // Held in its buffer for the pulls; the one held before goes back.
    pw_buffer* previous = pHeldBuffer_;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      pHeld_ = pData;
      cbHeld_ = size;
      // Carries this buffer's line length along with the frame it belongs to.
      servedDevice_ = f;
      ++nSequence_;
      ++counters_.dwFramesCaptured;
    }
    pHeldBuffer_ = newest;
    // Returned only after pHeld_ names the new frame; queued earlier, the node could overwrite
    // memory that is still published.
    if (previous) pw_stream_queue_buffer(stream_, previous);
    SetEvents(CAMSVC_EVENT_STREAM);
    return;
  }
  std::string why;
  // Decoding runs without mutex_, since work_ belongs to the loop side and is not yet published.
  bool bOk = converter_.Convert(f, pData, size, work_.data(), &why);
  pw_stream_queue_buffer(stream_, newest);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A failed decode leaves latest_ and the sequence number alone, so the last good frame stays
    // the current one.
    if (!bOk) {
      ++counters_.dwFramesDropped;
      return;
    }
    latest_.swap(work_);  // both have the frame's size: no allocation
    ++nSequence_;
    ++counters_.dwFramesCaptured;
  }
  SetEvents(CAMSVC_EVENT_STREAM);
}

// --------------------------------------------------- the loop's timer

void Camera::OnPortParam(const spa_pod* param) {
  // The limit of 32 entries bounds the length of the report.
  if (param && nodeOffers_.size() < 32) nodeOffers_.push_back(FormatText(param));
}

// Reporting does not end the negotiation: the link stays as it is, and a format agreed later is
// still taken. The "5 s" in the text has to follow kNegotiationMs.
void Camera::ReportNegotiationLocked() {
  std::string node;
  for (const std::string& o : nodeOffers_) node += (node.empty() ? "" : "; ") + o;
  negotiationReport_ = "no format agreed with the node " + nodeName_ +
                       " in 5 s: the driver offered " + OffersText(params_.request) +
                       "; the node offers " +
                       (node.empty() ? std::string("(nothing it listed)") : node);
  Debug(negotiationReport_);
  pw_thread_loop_signal(loop_, false);
}

// The order matters: a broken connection is dropped before a new one is tried, and a broken stream
// before its replacement, because ConnectLocked overwrites core_ and CreateStreamLocked does
// nothing while stream_ is set.
void Camera::OnTimer() {
  const ULONGLONG now = GetTickCount64();
  if (bCoreBroken_) {
    DisconnectLocked();
    bCoreBroken_ = false;
    nextConnect_ = now + connectBackoff_;
  }
  if (!core_ && now >= nextConnect_) {
    std::string why;
    if (!ConnectLocked(&why)) {
      // Only a failed attempt doubles the wait; a connection that breaks later is retried after
      // the current one.
      connectBackoff_ = connectBackoff_ * 2 > kMaxBackoffMs ? kMaxBackoffMs : connectBackoff_ * 2;
      nextConnect_ = now + connectBackoff_;
    }
  }
  // Destroying the stream also clears the flag, so this runs once per failure.
  if (bStreamBroken_) {
    DestroyStreamLocked();
    nextStream_ = now + kStreamRetryMs;
  }
  // A stream that failed while its node is still there: a new one, at most
  // once a second.
  if (!stream_ && nodeId_ != SPA_ID_INVALID && core_ && now >= nextStream_) CreateStreamLocked();
  if (link_ == Link::Negotiating && port_ == nullptr && portId_ != SPA_ID_INVALID && registry_) {
    // What the node offers, for a report if the negotiation does not end.
    port_ = static_cast<pw_proxy*>(
        pw_registry_bind(registry_, portId_, PW_TYPE_INTERFACE_Port, PW_VERSION_PORT, 0));
    if (port_) {
      pw_port_add_listener(reinterpret_cast<pw_port*>(port_), &portListener_, &kPortEvents, this);
      // Asks for the whole list without a filter; the answers arrive through OnPortParam in later
      // turns of the loop.
      pw_port_enum_params(reinterpret_cast<pw_port*>(port_), 0, SPA_PARAM_EnumFormat, 0, UINT32_MAX,
                          nullptr);
    }
  }
  // A link that began at tick 10000 is reported from 15000 on, and the filled report keeps later
  // ticks from repeating it.
  if (link_ == Link::Negotiating && negotiationReport_.empty() &&
      now - linkSince_ >= kNegotiationMs)
    ReportNegotiationLocked();
}

// May be called more than once for one outage, as when the core and the stream both report an
// error: the state is cleared each time, but only the call that finds the camera active sends the
// event.
void Camera::WentAway(const std::string& why) {
  bool bWasActive = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ForgetHeldFrame();
    bWasActive = bActive_;
    bActive_ = false;
    counters_.bActive = FALSE;
  }
  // Forgotten without being queued back; the buffer goes when the stream is destroyed.
  pHeldBuffer_ = nullptr;
  // From here OnProcess returns buffers unread, and the negotiation clock no longer runs.
  link_ = Link::Down;
  if (!bWasActive) return;
  Debug(nodeName_ + ": the camera is gone: " + why);
  SetEvents(CAMSVC_EVENT_DEVICE_INACTIVE);
}

}  // namespace mvfx::pw
