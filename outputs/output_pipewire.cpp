// A PipeWire camera node: a producer pw_stream (media.class Video/Source,
// media.role Camera) on a pw_thread_loop of its own, which browsers, OBS and
// pipewiresrc see as a camera, and V4L2 programs too under pw-v4l2.
//
// Write never waits on PipeWire: it copies the frame straight into a free
// buffer of the stream (the stream's buffer queues are made to be filled
// from another thread than the data loop's), queues it and wakes the data
// loop, which starts the graph's cycle; that is one copy and one wake-up a
// frame, and the loop thread sleeps while frames come. The loop thread owns
// the stream: it connects it in the first frame's format, renegotiates when
// the format changes, and follows its buffers coming and going, which a lock
// of the writer's keeps apart from a write in progress. A frame that finds no
// free buffer is dropped and counted (and kept as the newest frame for the
// placeholder). A consumer that leaves without returning its buffers
// (pw-v4l2 programs do) takes them with it, and every later consumer would
// starve: so when the node's last link goes away, the output suspends its
// own node, which makes the daemon take every buffer back, and the next
// consumer meets fresh ones. A node starved while consumers are linked is
// suspended too, after kStarvedTicks frames without a buffer. When the daemon
// goes away the output says so once, drops the frames, and connects again
// once a second until a daemon answers.
#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>
#include <spa/utils/result.h>

#include <pthread.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "output.h"

namespace mvfx::output {
namespace {

constexpr int kStarvedTicks = 10;  // frames in a row without a free buffer

// The SPA format of a camera's media type; 0 for none.
bool SpaFormatOf(DWORD dwMediaType, uint32_t* pFormat, uint32_t* pSubtype) {
  *pSubtype = SPA_MEDIA_SUBTYPE_raw;
  switch (dwMediaType) {
    case PIN_MEDIA_TYPE_YUY2:
      *pFormat = SPA_VIDEO_FORMAT_YUY2;
      return true;
    case PIN_MEDIA_TYPE_I420:
      *pFormat = SPA_VIDEO_FORMAT_I420;
      return true;
    // The camera's RGB24 is a bottom-up DIB, blue first; PipeWire's BGR is
    // top-down: rows are turned over when copied.
    case PIN_MEDIA_TYPE_RGB24:
      *pFormat = SPA_VIDEO_FORMAT_BGR;
      return true;
    case PIN_MEDIA_TYPE_MJPG:
      *pFormat = SPA_VIDEO_FORMAT_ENCODED;
      *pSubtype = SPA_MEDIA_SUBTYPE_mjpg;
      return true;
    default:
      return false;
  }
}

// Bytes per row of the first plane (0 for a compressed format).
uint32_t StrideOf(const OutputFormat& f) {
  switch (f.dwMediaType) {
    case PIN_MEDIA_TYPE_YUY2:
      return f.dwWidth * 2;
    case PIN_MEDIA_TYPE_I420:
      return f.dwWidth;
    case PIN_MEDIA_TYPE_RGB24:
      return f.dwWidth * 3;
    default:
      return 0;
  }
}

// The most bytes a frame of the format takes.
uint32_t FrameBound(const OutputFormat& f) {
  const uint32_t px = f.dwWidth * f.dwHeight;
  switch (f.dwMediaType) {
    case PIN_MEDIA_TYPE_YUY2:
      return px * 2;
    case PIN_MEDIA_TYPE_I420:
      return px + 2 * (((f.dwWidth + 1) / 2) * ((f.dwHeight + 1) / 2));
    default:
      return px * 3;
  }
}

// The node's name: the description with what a target name may not hold
// replaced, behind "mvfx.".
std::string NodeNameOf(const std::string& description) {
  std::string name = "mvfx.";
  for (char c : description) {
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                c == '-' || c == '_' || c == '.';
    name += keep ? c : '_';
  }
  return name;
}

// Copies a frame between the camera's layout and PipeWire's: the rows of
// RGB24 are turned over (the same both ways), the rest is copied as it is.
void CopyFrame(const OutputFormat& f, BYTE* pTo, const BYTE* pFrom, size_t cb) {
  const uint32_t stride = StrideOf(f);
  if (f.dwMediaType == PIN_MEDIA_TYPE_RGB24 && cb >= size_t{stride} * f.dwHeight) {
    for (DWORD y = 0; y < f.dwHeight; ++y)
      std::memcpy(pTo + size_t{y} * stride, pFrom + size_t{f.dwHeight - 1 - y} * stride, stride);
  } else {
    std::memcpy(pTo, pFrom, cb);
  }
}

enum class Put { kWritten, kNoBuffer, kFailed };

class PipeWireOutput final : public FrameOutput {
 public:
  explicit PipeWireOutput(std::string description)
      : description_(std::move(description)), nodeName_(NodeNameOf(description_)) {}

  ~PipeWireOutput() override {
    if (loop_ == nullptr) return;
    pw_thread_loop_stop(loop_);  // the loop thread has ended: everything is this thread's
    DropConnection();
    if (reconnect_) pw_loop_destroy_source(pw_thread_loop_get_loop(loop_), reconnect_);
    if (wake_) pw_loop_destroy_source(pw_thread_loop_get_loop(loop_), wake_);
    if (trigger_) pw_data_loop_invoke(dataLoop_, &DestroyTrigger, 0, nullptr, 0, true, this);
    if (context_) pw_context_destroy(context_);
    pw_thread_loop_destroy(loop_);
    pw_deinit();
  }

  bool Open(std::string* pError) {
    pw_init(nullptr, nullptr);
    loop_ = pw_thread_loop_new("mvfx-pw-out", nullptr);
    if (loop_ == nullptr) return Fail("cannot make its loop", pError);
    pw_loop* loop = pw_thread_loop_get_loop(loop_);
    context_ = pw_context_new(loop, nullptr, 0);
    if (context_ == nullptr) return Fail("cannot make its context", pError);
    wake_ = pw_loop_add_event(loop, &PipeWireOutput::OnWake, this);
    reconnect_ = pw_loop_add_timer(loop, &PipeWireOutput::OnReconnect, this);
    // The data loop's own sources are added on its thread.
    dataLoop_ = pw_context_get_data_loop(context_);
    if (dataLoop_) pw_data_loop_invoke(dataLoop_, &AddTrigger, 0, nullptr, 0, true, this);
    if (wake_ == nullptr || reconnect_ == nullptr || trigger_ == nullptr)
      return Fail("cannot make its events", pError);
    // The loop has not started: connecting here is safe, and a missing
    // daemon is refused at once.
    if (!Connect()) {
      return Fail(std::string("no PipeWire daemon answers (") + std::strerror(errno) + ")", pError);
    }
    if (pw_thread_loop_start(loop_) < 0) return Fail("cannot start its loop", pError);
    return true;
  }

  // The frame goes straight into a free buffer of the stream and the data
  // loop is woken to start a cycle; a frame that finds none, or comes while
  // the stream is (re)negotiated, is kept for the placeholder and counted
  // as dropped. The loop thread is woken only for a new format or a
  // starved node.
  void Write(const OutputFormat& format, const BYTE* pFrame, size_t cbFrame) override {
    if (cbFrame == 0) return;
    uint32_t f, s;
    if (!SpaFormatOf(format.dwMediaType, &f, &s)) {
      ++counters.dwFailed;
      return;
    }
    bool bWake = false;
    Put put = Put::kNoBuffer;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      wanted_ = format;
      if (!(format == offered_))
        bWake = true;
      else if (writer_ != nullptr)
        put = PutLocked(format, pFrame, cbFrame, &bWake);
      if (put != Put::kWritten) KeepLocked(format, pFrame, cbFrame);
    }
    if (put == Put::kNoBuffer) ++counters.dwDropped;
    if (put == Put::kWritten) pw_loop_signal_event(pw_data_loop_get_loop(dataLoop_), trigger_);
    if (bWake) pw_loop_signal_event(pw_thread_loop_get_loop(loop_), wake_);
  }

  bool Alive() const override { return true; }
  std::string Describe() const override { return "pipewire:" + description_; }

  // The newest frame is in the stream's buffer it was written to (which
  // stays mapped and is only read by the consumers until it is removed or
  // written again), or in the kept copy.
  bool KeepsLastFrame() const override { return true; }
  bool CopyLastFrame(std::vector<BYTE>* pFrame, OutputFormat* pFormat) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (keptCb_ == 0) return false;
    pFrame->resize(keptCb_);
    if (lastBuffer_ != nullptr)
      CopyFrame(keptFormat_, pFrame->data(), lastData_, keptCb_);
    else
      std::memcpy(pFrame->data(), kept_.data(), keptCb_);
    *pFormat = keptFormat_;
    return true;
  }

 private:
  static bool Fail(const std::string& why, std::string* pError) {
    *pError = "output pipewire: " + why;
    return false;
  }

  // ----------------------------------------------------- the frame thread

  // Under mutex_: the frame into a free buffer, queued. A node without a
  // free buffer for kStarvedTicks frames in a row asks the loop thread to
  // suspend it; one that stays starved after that is suspended again less
  // and less often (10, 20, 40, 80, then every 160 frames).
  Put PutLocked(const OutputFormat& format, const BYTE* pFrame, size_t cbFrame, bool* pWake) {
    pw_buffer* b = pw_stream_dequeue_buffer(writer_);
    if (b == nullptr) {
      if (++nStarved_ >= kStarvedTicks << std::min(nSuspendedInARow_, 4)) {
        nStarved_ = 0;
        ++nSuspendedInARow_;
        bSuspendAsked_ = true;
        *pWake = true;
      }
      return Put::kNoBuffer;
    }
    nStarved_ = 0;
    nSuspendedInARow_ = 0;
    spa_data& d = b->buffer->datas[0];
    if (d.data == nullptr || d.maxsize < cbFrame) {
      ++counters.dwFailed;
      d.chunk->size = 0;
      pw_stream_queue_buffer(writer_, b);
      return Put::kFailed;
    }
    auto* pOut = static_cast<BYTE*>(d.data);
    CopyFrame(format, pOut, pFrame, cbFrame);
    d.chunk->offset = 0;
    d.chunk->size = static_cast<uint32_t>(cbFrame);
    d.chunk->stride = static_cast<int32_t>(StrideOf(format));
    d.chunk->flags = 0;
    pw_stream_queue_buffer(writer_, b);
    lastBuffer_ = b;
    lastData_ = pOut;
    keptCb_ = cbFrame;
    keptFormat_ = format;
    ++counters.dwWritten;
    return Put::kWritten;
  }

  // Under mutex_: a frame that no buffer took, kept as the newest.
  void KeepLocked(const OutputFormat& format, const BYTE* pFrame, size_t cbFrame) {
    // The copy keeps its size: only a larger format allocates.
    if (kept_.size() < cbFrame) kept_.resize(cbFrame);
    std::memcpy(kept_.data(), pFrame, cbFrame);
    keptCb_ = cbFrame;
    keptFormat_ = format;
    lastBuffer_ = nullptr;
  }

  // ------------------------------------------------------ the data loop

  static int AddTrigger(spa_loop*, bool, uint32_t, const void*, size_t, void* data) {
    auto* self = static_cast<PipeWireOutput*>(data);
    // Named, so that a thread list tells the output's data loop apart.
    if (pw_data_loop_in_thread(self->dataLoop_)) pthread_setname_np(pthread_self(), "mvfx-pw-data");
    self->trigger_ =
        pw_loop_add_event(pw_data_loop_get_loop(self->dataLoop_), &PipeWireOutput::OnTrigger, self);
    return 0;
  }
  static int DestroyTrigger(spa_loop*, bool, uint32_t, const void*, size_t, void* data) {
    auto* self = static_cast<PipeWireOutput*>(data);
    pw_loop_destroy_source(pw_data_loop_get_loop(self->dataLoop_), self->trigger_);
    self->trigger_ = nullptr;
    return 0;
  }

  // A frame was queued: a node that drives its graph starts a cycle, here
  // on the data loop's thread, where the cycle runs anyway; a node that
  // follows another driver is taken from at that driver's pace.
  static void OnTrigger(void* data, uint64_t count) {
    auto* self = static_cast<PipeWireOutput*>(data);
    std::lock_guard<std::mutex> lock(self->mutex_);
    if (self->writer_ && pw_stream_is_driving(self->writer_))
      pw_stream_trigger_process(self->writer_);
  }

  // ------------------------------------------------------ the loop thread

  // Under mutex_: whether the frame thread may write into the stream's buffers.
  void UpdateWriterLocked() {
    const bool bReady = stream_ && !bGone_ && bStreaming_ && bBuffersValid_ && nBuffers_ > 0;
    writer_ = bReady ? stream_ : nullptr;
  }

  // Under mutex_: the newest frame out of a buffer that is about to go.
  void KeepLastBufferLocked() {
    if (lastBuffer_ == nullptr) return;
    if (kept_.size() < keptCb_) kept_.resize(keptCb_);
    CopyFrame(keptFormat_, kept_.data(), lastData_, keptCb_);
    lastBuffer_ = nullptr;
  }
  bool Connect() {
    core_ = pw_context_connect(context_, nullptr, 0);
    if (core_ == nullptr) return false;
    static const pw_core_events coreEvents = [] {
      pw_core_events e{};
      e.version = PW_VERSION_CORE_EVENTS;
      e.error = &PipeWireOutput::OnCoreError;
      return e;
    }();
    spa_zero(coreListener_);
    pw_core_add_listener(core_, &coreListener_, &coreEvents, this);
    registry_ = pw_core_get_registry(core_, PW_VERSION_REGISTRY, 0);
    if (registry_) {
      static const pw_registry_events registryEvents = [] {
        pw_registry_events e{};
        e.version = PW_VERSION_REGISTRY_EVENTS;
        e.global = &PipeWireOutput::OnGlobal;
        e.global_remove = &PipeWireOutput::OnGlobalRemove;
        return e;
      }();
      spa_zero(registryListener_);
      pw_registry_add_listener(registry_, &registryListener_, &registryEvents, this);
    }
    links_.clear();
    bGone_ = false;
    return true;
  }

  // The links from the node: a consumer joining adds one, leaving removes it.
  static void OnGlobal(void* data, uint32_t id, uint32_t permissions, const char* type,
                       uint32_t version, const spa_dict* props) {
    auto* self = static_cast<PipeWireOutput*>(data);
    if (self->stream_ == nullptr || props == nullptr || std::strcmp(type, PW_TYPE_INTERFACE_Link))
      return;
    const char* node = spa_dict_lookup(props, PW_KEY_LINK_OUTPUT_NODE);
    const uint32_t own = pw_stream_get_node_id(self->stream_);
    if (node && own != SPA_ID_INVALID && std::strtoul(node, nullptr, 10) == own)
      self->links_.push_back(id);
  }

  // The last consumer gone: the node is suspended, so that buffers a
  // consumer left with (pw-v4l2 programs do) come back before the next one
  // joins; an idle node would be suspended by the session manager anyway.
  static void OnGlobalRemove(void* data, uint32_t id) {
    auto* self = static_cast<PipeWireOutput*>(data);
    auto& links = self->links_;
    auto it = std::find(links.begin(), links.end(), id);
    if (it == links.end()) return;
    links.erase(it);
    if (links.empty() && self->stream_) self->Suspend(false);
  }

  // Ends the stream and the connection (a daemon gone, or the end).
  void DropConnection() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      KeepLastBufferLocked();
      writer_ = nullptr;
      offered_ = OutputFormat{};
      bStreaming_ = false;
      bBuffersValid_ = false;
      nBuffers_ = 0;
    }
    if (nodeProxy_) pw_proxy_destroy(nodeProxy_);
    nodeProxy_ = nullptr;
    if (registry_) {
      spa_hook_remove(&registryListener_);
      pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry_));
    }
    registry_ = nullptr;
    links_.clear();
    if (stream_) {
      spa_hook_remove(&streamListener_);
      pw_stream_destroy(stream_);
    }
    stream_ = nullptr;
    streamFormat_ = OutputFormat{};
    if (core_) {
      spa_hook_remove(&coreListener_);
      pw_core_disconnect(core_);
    }
    core_ = nullptr;
  }

  static void OnCoreError(void* data, uint32_t id, int seq, int res, const char* message) {
    auto* self = static_cast<PipeWireOutput*>(data);
    if (id != PW_ID_CORE || res != -EPIPE || self->bGone_) return;
    // The daemon is gone: said once; the frames are dropped until a daemon
    // answers again.
    {
      std::lock_guard<std::mutex> lock(self->mutex_);
      self->bGone_ = true;
      self->UpdateWriterLocked();
    }
    Report(self->Describe() +
           ": the PipeWire daemon is gone; the capture goes on, and the "
           "output connects again when a daemon answers");
    timespec next{1, 0}, interval{1, 0};
    pw_loop_update_timer(pw_thread_loop_get_loop(self->loop_), self->reconnect_, &next, &interval,
                         false);
  }

  static void OnReconnect(void* data, uint64_t expirations) {
    auto* self = static_cast<PipeWireOutput*>(data);
    self->DropConnection();
    if (!self->Connect()) return;  // the timer tries again
    pw_loop_update_timer(pw_thread_loop_get_loop(self->loop_), self->reconnect_, nullptr, nullptr,
                         false);
    Report(self->Describe() + ": connected to the PipeWire daemon again");
    self->OnWake(self, 0);
  }

  // A frame of a format the stream does not offer came (the first one, or a
  // format change), or the writer found the node starved.
  static void OnWake(void* data, uint64_t count) {
    auto* self = static_cast<PipeWireOutput*>(data);
    if (self->core_ == nullptr || self->bGone_) return;
    OutputFormat format;
    bool bSuspend;
    {
      std::lock_guard<std::mutex> lock(self->mutex_);
      format = self->wanted_;
      bSuspend = self->bSuspendAsked_;
      self->bSuspendAsked_ = false;
    }
    if (format.dwMediaType != 0 && !(format == self->streamFormat_)) self->SetFormat(format);
    if (bSuspend && self->stream_) self->Suspend(true);
  }

  // One EnumFormat of exactly the format.
  static const spa_pod* BuildFormat(spa_pod_builder* b, const OutputFormat& f) {
    uint32_t format = 0, subtype = 0;
    SpaFormatOf(f.dwMediaType, &format, &subtype);
    const spa_rectangle size = SPA_RECTANGLE(f.dwWidth, f.dwHeight);
    const spa_fraction rate = SPA_FRACTION(f.dwFps ? f.dwFps : 30, 1);
    if (subtype == SPA_MEDIA_SUBTYPE_mjpg) {
      return static_cast<const spa_pod*>(spa_pod_builder_add_object(
          b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
          SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype,
          SPA_POD_Id(SPA_MEDIA_SUBTYPE_mjpg), SPA_FORMAT_VIDEO_size, SPA_POD_Rectangle(&size),
          SPA_FORMAT_VIDEO_framerate, SPA_POD_Fraction(&rate)));
    }
    return static_cast<const spa_pod*>(spa_pod_builder_add_object(
        b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
        SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype,
        SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format, SPA_POD_Id(format),
        SPA_FORMAT_VIDEO_size, SPA_POD_Rectangle(&size), SPA_FORMAT_VIDEO_framerate,
        SPA_POD_Fraction(&rate)));
  }

  void SetFormat(const OutputFormat& format) {
    uint8_t buffer[1024];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    const spa_pod* params[1] = {BuildFormat(&b, format)};
    streamFormat_ = format;
    {
      // The buffers of the old format take no more frames; new ones come
      // with add_buffer.
      std::lock_guard<std::mutex> lock(mutex_);
      offered_ = format;
      bBuffersValid_ = false;
      UpdateWriterLocked();
    }
    if (stream_) {
      // Consumers renegotiate; the buffers come again from param_changed.
      pw_stream_update_params(stream_, params, 1);
      return;
    }
    pw_properties* props = pw_properties_new(
        PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture", PW_KEY_MEDIA_ROLE, "Camera",
        PW_KEY_MEDIA_CLASS, "Video/Source", PW_KEY_NODE_DESCRIPTION, description_.c_str(),
        PW_KEY_NODE_NAME, nodeName_.c_str(), PW_KEY_MEDIA_NAME, description_.c_str(),
        // Consumers after the first get frames only from a node that stays
        // running while it has none.
        "node.pause-on-idle", "false", nullptr);
    stream_ = pw_stream_new(core_, description_.c_str(), props);
    if (stream_ == nullptr) {
      Report(Describe() + ": cannot make the stream (" + std::strerror(errno) + ")");
      return;
    }
    // No process event: the frame thread fills and queues the buffers
    // itself, and the data loop only starts the cycles (RT_PROCESS keeps
    // the stream from handing each cycle to this loop thread).
    static const pw_stream_events streamEvents = [] {
      pw_stream_events e{};
      e.version = PW_VERSION_STREAM_EVENTS;
      e.state_changed = &PipeWireOutput::OnState;
      e.param_changed = &PipeWireOutput::OnParam;
      e.add_buffer = &PipeWireOutput::OnAddBuffer;
      e.remove_buffer = &PipeWireOutput::OnRemoveBuffer;
      return e;
    }();
    spa_zero(streamListener_);
    pw_stream_add_listener(stream_, &streamListener_, &streamEvents, this);
    int r = pw_stream_connect(
        stream_, PW_DIRECTION_OUTPUT, PW_ID_ANY,
        static_cast<pw_stream_flags>(PW_STREAM_FLAG_DRIVER | PW_STREAM_FLAG_MAP_BUFFERS |
                                     PW_STREAM_FLAG_RT_PROCESS),
        params, 1);
    if (r < 0) Report(Describe() + ": cannot publish the node (" + spa_strerror(r) + ")");
  }

  static void OnState(void* data, pw_stream_state old, pw_stream_state state, const char* error) {
    auto* self = static_cast<PipeWireOutput*>(data);
    const bool bStreaming = state == PW_STREAM_STATE_STREAMING;
    // A first trigger from this thread tells the stream that cycles are
    // started by trigger_process, before the frame thread queues a buffer
    // (a queued buffer would start one from the frame thread otherwise).
    if (bStreaming) pw_stream_trigger_process(self->stream_);
    {
      std::lock_guard<std::mutex> lock(self->mutex_);
      self->bStreaming_ = bStreaming;
      self->UpdateWriterLocked();
    }
    if (state == PW_STREAM_STATE_ERROR && !self->bGone_)
      Report(self->Describe() + ": the stream failed (" + (error ? error : "?") + ")");
  }

  static void OnParam(void* data, uint32_t id, const spa_pod* param) {
    auto* self = static_cast<PipeWireOutput*>(data);
    if (id != SPA_PARAM_Format || param == nullptr) return;
    const OutputFormat& f = self->streamFormat_;
    uint8_t buffer[1024];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    const int size = static_cast<int>(FrameBound(f));
    const int stride = static_cast<int>(StrideOf(f));
    const spa_pod* params[1] = {static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
        SPA_POD_CHOICE_RANGE_Int(4, 2, 16), SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1),
        SPA_PARAM_BUFFERS_size, SPA_POD_Int(size), SPA_PARAM_BUFFERS_stride, SPA_POD_Int(stride),
        SPA_PARAM_BUFFERS_dataType,
        SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr))))};
    pw_stream_update_params(self->stream_, params, 1);
  }

  // The buffers come and go on this thread while the frame thread may be
  // writing into one: the writer's lock keeps them apart. A buffer that goes
  // takes every buffer's use with it until new ones come (the stream clears
  // them all at once).
  static void OnAddBuffer(void* data, pw_buffer* b) {
    auto* self = static_cast<PipeWireOutput*>(data);
    std::lock_guard<std::mutex> lock(self->mutex_);
    ++self->nBuffers_;
    self->bBuffersValid_ = true;
    self->UpdateWriterLocked();
  }

  static void OnRemoveBuffer(void* data, pw_buffer* b) {
    auto* self = static_cast<PipeWireOutput*>(data);
    std::lock_guard<std::mutex> lock(self->mutex_);
    if (self->lastBuffer_ == b) self->KeepLastBufferLocked();
    if (self->nBuffers_ > 0) --self->nBuffers_;
    self->bBuffersValid_ = false;
    self->UpdateWriterLocked();
  }

  // Sends Suspend to the stream's own node: the daemon takes its buffers back
  // from every link, and the node starts again with fresh ones. A consumer
  // linked at that moment may not survive it (pipewiresrc stops), so it is
  // done while starved only, where that consumer gets nothing anyway.
  void Suspend(bool bStarved) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      nStarved_ = 0;
    }
    const uint32_t id = pw_stream_get_node_id(stream_);
    if (id == SPA_ID_INVALID) return;
    if (nodeProxy_ == nullptr || nodeId_ != id) {
      if (nodeProxy_) pw_proxy_destroy(nodeProxy_);
      nodeProxy_ = nullptr;
      if (registry_ == nullptr) return;
      nodeProxy_ = static_cast<pw_proxy*>(
          pw_registry_bind(registry_, id, PW_TYPE_INTERFACE_Node, PW_VERSION_NODE, 0));
      nodeId_ = id;
      if (nodeProxy_ == nullptr) return;
    }
    const spa_command suspend = SPA_NODE_COMMAND_INIT(SPA_NODE_COMMAND_Suspend);
    pw_node_send_command(reinterpret_cast<pw_node*>(nodeProxy_), &suspend);
    if (!bStarved) return;
    ++nSuspended_;
    if (nSuspended_ == 1)
      Report(Describe() + ": no free buffer for " + std::to_string(kStarvedTicks) +
             " frames; the node is suspended, which takes its buffers back");
  }

  const std::string description_;
  const std::string nodeName_;
  pw_thread_loop* loop_ = nullptr;
  pw_context* context_ = nullptr;
  pw_data_loop* dataLoop_ = nullptr;
  pw_core* core_ = nullptr;
  pw_stream* stream_ = nullptr;
  pw_registry* registry_ = nullptr;
  pw_proxy* nodeProxy_ = nullptr;
  uint32_t nodeId_ = SPA_ID_INVALID;
  spa_source* wake_ = nullptr;
  spa_source* reconnect_ = nullptr;
  spa_source* trigger_ = nullptr;  // on the data loop
  spa_hook coreListener_{};
  spa_hook streamListener_{};
  spa_hook registryListener_{};
  std::vector<uint32_t> links_;  // the links from the node
  // The loop thread's own.
  OutputFormat streamFormat_;  // the format the stream offers
  bool bGone_ = false;
  unsigned nSuspended_ = 0;
  // Shared by the frame thread, the loop thread and the data loop, under
  // mutex_, which none holds across a call that waits: the frame thread
  // holds it for one frame's copy, the others for a few assignments.
  mutable std::mutex mutex_;
  pw_stream* writer_ = nullptr;  // the stream while its buffers take frames, else null
  OutputFormat offered_;         // what the stream offers, as the writer sees it
  OutputFormat wanted_;          // the newest frame's format
  bool bStreaming_ = false;
  bool bBuffersValid_ = false;  // no buffer went since the last came
  int nBuffers_ = 0;
  bool bSuspendAsked_ = false;
  int nStarved_ = 0;
  int nSuspendedInARow_ = 0;
  // The newest frame: in lastBuffer_ (at lastData_) when one took it, else
  // in kept_.
  pw_buffer* lastBuffer_ = nullptr;
  const BYTE* lastData_ = nullptr;
  std::vector<BYTE> kept_;
  size_t keptCb_ = 0;
  OutputFormat keptFormat_;
};

}  // namespace

std::unique_ptr<FrameOutput> OpenPipeWireOutput(const std::string& name,
                                                const OutputOptions& options, std::string* pError) {
  std::string description = name;
  if (description.empty())
    description =
        (options.cameraName.empty() ? std::string("Camera") : options.cameraName) + " (mvfx)";
  auto output = std::make_unique<PipeWireOutput>(description);
  if (!output->Open(pError)) return nullptr;
  return output;
}

}  // namespace mvfx::output
