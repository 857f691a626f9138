// The V4L2 node's calls.
#include "node.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <tuple>

#include "params.h"

namespace mvfx::v4l2 {
namespace {

// Drives one V4L2 capture node, from opening it to lending out its mapped frame buffers. Open
// checks what the node can do, subscribes to events and probes the focus controls; Configure picks
// an offer, sets it and stores in format_ what the device really took; StartStreaming maps and
// queues the buffers. Dequeue then checks each buffer against format_ before lending it, and
// Requeue gives it back. Stopping unmaps the buffers, so no frame pointer may be used afterwards.
// Nothing here takes a lock, so callers must keep conflicting calls apart.
constexpr uint32_t kBufferCount = 4;
constexpr DWORD kPreferredFps = 30;

// The formats the driver takes, best first at equal size and rate.
constexpr uint32_t kFourccOrder[] = {V4L2_PIX_FMT_YUYV,  V4L2_PIX_FMT_YUV420, V4L2_PIX_FMT_NV12,
                                     V4L2_PIX_FMT_BGR24, V4L2_PIX_FMT_RGB24,  V4L2_PIX_FMT_MJPEG};

// Higher is better: the first of the six formats gets 6, MJPEG as the last gets 1, and an unlisted
// format gets 0.
int Rank(uint32_t dwFourcc) {
  int n = static_cast<int>(sizeof kFourccOrder / sizeof kFourccOrder[0]);
  for (int i = 0; i < n; ++i)
    if (kFourccOrder[i] == dwFourcc) return n - i;
  return 0;
}

bool Compressed(uint32_t dwFourcc) { return dwFourcc == V4L2_PIX_FMT_MJPEG; }

// V4L2 gives the time per frame, so the rate is the inverse, rounded to nearest: 1001/30000 gives
// (30000 + 500) / 1001 = 30. A zero numerator gives 0, which callers treat as an unknown rate.
DWORD FpsOf(const v4l2_fract& interval) {
  if (interval.numerator == 0) return 0;
  return (interval.denominator + interval.numerator / 2) / interval.numerator;
}

// Media type 0 accepts every format. A request for I420 does not select MJPEG, although MJPEG is
// served as I420; it has to be requested as MJPG.
bool MatchesType(uint32_t dwFourcc, DWORD dwMediaType) {
  switch (dwMediaType) {
    case 0:
      return true;
    case PIN_MEDIA_TYPE_YUY2:
      return dwFourcc == V4L2_PIX_FMT_YUYV;
    case PIN_MEDIA_TYPE_I420:
      return dwFourcc == V4L2_PIX_FMT_YUV420 || dwFourcc == V4L2_PIX_FMT_NV12;
    case PIN_MEDIA_TYPE_RGB24:
      return dwFourcc == V4L2_PIX_FMT_RGB24 || dwFourcc == V4L2_PIX_FMT_BGR24;
    case PIN_MEDIA_TYPE_MJPG:
      return dwFourcc == V4L2_PIX_FMT_MJPEG;
    default:
      return false;
  }
}

// Odd sizes are refused because the subsampled formats share chroma between neighbouring pixels.
// The dimensions are limited before ImageSize multiplies them.
bool Fits(const Offer& o) {
  DWORD type = ServedMediaType(o.dwFourcc);
  if (type == 0 || o.dwWidth % 2 || o.dwHeight % 2 || o.dwWidth == 0 || o.dwHeight == 0 ||
      o.dwWidth > vcam::kMaxDimension || o.dwHeight > vcam::kMaxDimension)
    return false;
  // Measures the frame as served, not as captured, so an MJPEG offer counts with its decoded I420
  // size.
  return vcam::ImageSize(type, o.dwWidth, o.dwHeight) <= vcam::kMaxFrameBytes;
}

}  // namespace

// 0 marks a format that the driver does not take; ListOffers and Fits rely on it to leave such
// formats out.
DWORD ServedMediaType(uint32_t dwFourcc) {
  switch (dwFourcc) {
    case V4L2_PIX_FMT_YUYV:
      return PIN_MEDIA_TYPE_YUY2;
    case V4L2_PIX_FMT_YUV420:
    case V4L2_PIX_FMT_NV12:
    case V4L2_PIX_FMT_MJPEG:
      return PIN_MEDIA_TYPE_I420;
    case V4L2_PIX_FMT_RGB24:
    case V4L2_PIX_FMT_BGR24:
      return PIN_MEDIA_TYPE_RGB24;
    default:
      return 0;
  }
}

// The first character sits in the lowest byte. Unprintable bytes become '?', and padding spaces at
// the end are dropped, so "Y16 " gives "Y16".
std::string FourccText(uint32_t f) {
  std::string s;
  for (int i = 0; i < 4; ++i) {
    char c = static_cast<char>((f >> (8 * i)) & 0xFF);
    s += (c >= 32 && c < 127) ? c : '?';
  }
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// A requested size must match exactly, while the rate only steers the ranking. With a target of
// 30, MJPEG 1920x1080 at 30 beats YUYV 1920x1080 at 5, because reaching the rate counts first, and
// also beats YUYV 640x480 at 30, because of its area.
bool ChooseOffer(const std::vector<Offer>& offers, const FormatRequest& r, Offer* pChoice) {
  const DWORD target = r.dwFps ? r.dwFps : kPreferredFps;
  const Offer* best = nullptr;
  auto key = [&](const Offer& o) {
    // Reaching the rate first, then size, then the rate itself (up to the
    // target), then the format's rank (uncompressed first).
    bool bReaches = o.dwMaxFps >= target;
    uint64_t area = static_cast<uint64_t>(o.dwWidth) * o.dwHeight;
    // Rates above the target count as the target, so 60 gains nothing over 30 and the format's
    // rank decides.
    DWORD fps = o.dwMaxFps < target ? o.dwMaxFps : target;
    return std::make_tuple(bReaches, area, fps, Rank(o.dwFourcc));
  };
  for (const Offer& o : offers) {
    if (!Fits(o) || !MatchesType(o.dwFourcc, r.dwMediaType)) continue;
    if (r.dwWidth && (o.dwWidth != r.dwWidth || o.dwHeight != r.dwHeight)) continue;
    // Strictly greater, so that between equal offers the one the device listed first stays.
    if (!best || key(o) > key(*best)) best = &o;
  }
  if (!best) return false;
  *pChoice = *best;
  return true;
}

// Repeats a call interrupted by a signal. The other errors reach the caller through errno.
int Node::Ioctl(unsigned long request, void* arg) {
  int r;
  do {
    r = ioctl(fd_, request, arg);
  } while (r < 0 && errno == EINTR);
  return r;
}

bool Node::Open(const std::string& file, std::string* pError) {
  // Lets go of any node opened before, so the same object can be opened again.
  Close();
  // Non-blocking, so that taking a frame or an event returns at once when none is waiting.
  fd_ = open(file.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd_ < 0) {
    // Saved because building the message may change errno, which is put back for the caller.
    int e = errno;
    *pError = file + ": cannot open it: " + std::strerror(e);
    errno = e;
    return false;
  }
  v4l2_capability cap{};
  if (Ioctl(VIDIOC_QUERYCAP, &cap) < 0) {
    *pError = file + ": not a V4L2 device: " + std::strerror(errno);
    Close();
    return false;
  }
  // One device can have several nodes: device_caps describes the node just opened, capabilities
  // the whole device, so the former is used where the driver fills it in.
  uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
  if (!(caps & V4L2_CAP_VIDEO_CAPTURE) || !(caps & V4L2_CAP_STREAMING)) {
    *pError = file + ": not a video capture device with streaming";
    Close();
    // Set after Close, whose own calls can overwrite errno.
    errno = ENODEV;
    return false;
  }
  // A source change is an event of the input it happened on (vivid's HDMI
  // input is its fourth): the subscription names the input streamed.
  int input = 0;
  if (Ioctl(VIDIOC_G_INPUT, &input) < 0) input = 0;
  v4l2_event_subscription sub{};
  sub.type = V4L2_EVENT_SOURCE_CHANGE;
  sub.id = static_cast<uint32_t>(input);
  // A device without this event is no failure; the flag only records whether the subscription was
  // accepted.
  bSourceChange_ = Ioctl(VIDIOC_SUBSCRIBE_EVENT, &sub) == 0;
  ProbeControls();
  return true;
}

void Node::Close() {
  // Comes before closing, as stopping the stream and releasing the buffers need the descriptor.
  StopStreaming();
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

std::vector<Offer> Node::ListOffers() {
  std::vector<Offer> offers;
  for (uint32_t i = 0;; ++i) {
    v4l2_fmtdesc fd{};
    fd.index = i;
    fd.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (Ioctl(VIDIOC_ENUM_FMT, &fd) < 0) break;
    // Only skips this format; the enumeration goes on with the next index.
    if (ServedMediaType(fd.pixelformat) == 0) continue;
    for (uint32_t j = 0;; ++j) {
      v4l2_frmsizeenum fs{};
      fs.index = j;
      fs.pixel_format = fd.pixelformat;
      if (Ioctl(VIDIOC_ENUM_FRAMESIZES, &fs) < 0) break;
      DWORD w = 0, h = 0;
      if (fs.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
        w = fs.discrete.width;
        h = fs.discrete.height;
      } else {
        // A range: its largest size stands for it (the choice wants the largest).
        w = fs.stepwise.max_width;
        h = fs.stepwise.max_height;
      }
      DWORD maxFps = 0;
      for (uint32_t k = 0;; ++k) {
        v4l2_frmivalenum fi{};
        fi.index = k;
        fi.pixel_format = fd.pixelformat;
        fi.width = w;
        fi.height = h;
        if (Ioctl(VIDIOC_ENUM_FRAMEINTERVALS, &fi) < 0) break;
        // For a range, the shortest interval is the highest rate, hence stepwise.min.
        DWORD fps =
            fi.type == V4L2_FRMIVAL_TYPE_DISCRETE ? FpsOf(fi.discrete) : FpsOf(fi.stepwise.min);
        if (fps > maxFps) maxFps = fps;
        if (fi.type != V4L2_FRMIVAL_TYPE_DISCRETE) break;
      }
      // A device that lists no rates is taken to reach the usual one.
      offers.push_back(Offer{fd.pixelformat, w, h, maxFps ? maxFps : kPreferredFps});
      // A range is reported as a single entry, so there is no further index to ask for.
      if (fs.type != V4L2_FRMSIZE_TYPE_DISCRETE) break;
    }
  }
  return offers;
}

bool Node::Configure(const FormatRequest& r, std::string* pError) {
  Offer choice{};
  std::vector<Offer> offers = ListOffers();
  v4l2_format f{};
  f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  if (ChooseOffer(offers, r, &choice)) {
    f.fmt.pix.pixelformat = choice.dwFourcc;
    f.fmt.pix.width = choice.dwWidth;
    f.fmt.pix.height = choice.dwHeight;
  } else {
    // Nothing listed fits the request: ask for it and take what the device
    // sets.
    if (Ioctl(VIDIOC_G_FMT, &f) < 0) {
      *pError = std::string("cannot read the format: ") + std::strerror(errno);
      return false;
    }
    if (r.dwWidth) {
      f.fmt.pix.width = r.dwWidth;
      f.fmt.pix.height = r.dwHeight;
    }
    // Takes the first format in the order of preference that matches the requested type: I420
    // gives YUV420 rather than NV12. With type 0 the device's current format stays.
    for (uint32_t fourcc : kFourccOrder)
      if (r.dwMediaType && MatchesType(fourcc, r.dwMediaType)) {
        f.fmt.pix.pixelformat = fourcc;
        break;
      }
    choice.dwMaxFps = r.dwFps ? r.dwFps : kPreferredFps;
  }
  f.fmt.pix.field = V4L2_FIELD_NONE;
  // Zero leaves the line length to the driver; ReadBack picks up the value it chose.
  f.fmt.pix.bytesperline = 0;
  if (Ioctl(VIDIOC_S_FMT, &f) < 0) {
    *pError = std::string("the device refuses the format: ") + std::strerror(errno);
    return false;
  }
  v4l2_streamparm parm{};
  parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  // A requested rate is used as it is; otherwise the offer's maximum capped at 30, so 60 becomes
  // 30 and 15 stays 15.
  DWORD fps =
      r.dwFps ? r.dwFps : (choice.dwMaxFps < kPreferredFps ? choice.dwMaxFps : kPreferredFps);
  parm.parm.capture.timeperframe = v4l2_fract{1, fps ? fps : kPreferredFps};
  // The driver may change the interval, so the one it returned counts. If the call fails, the rate
  // asked for is kept.
  if (Ioctl(VIDIOC_S_PARM, &parm) == 0 && parm.parm.capture.timeperframe.numerator != 0)
    fps = FpsOf(parm.parm.capture.timeperframe);
  if (!ReadBack(pError)) return false;
  // Stored only now because ReadBack rebuilds format_ and carries the previous rate over.
  format_.dwFps = fps;
  return true;
}

// Inputs without digital-video timings return early, so this changes nothing on an ordinary
// webcam. Failures are not reported: the format is then read as it stands.
void Node::TakeNewTimings() {
  int input = 0;
  if (Ioctl(VIDIOC_G_INPUT, &input) < 0) return;
  v4l2_input in{};
  in.index = static_cast<uint32_t>(input);
  if (Ioctl(VIDIOC_ENUMINPUT, &in) < 0 || !(in.capabilities & V4L2_IN_CAP_DV_TIMINGS)) return;
  v4l2_dv_timings timings{};
  if (Ioctl(VIDIOC_QUERY_DV_TIMINGS, &timings) < 0) return;  // no signal, or unlocked
  Ioctl(VIDIOC_S_DV_TIMINGS, &timings);
}

bool Node::ReadBack(std::string* pError) {
  // On a digital-video input (HDMI) the format keeps its old size until the
  // timings that the source now sends are set.
  TakeNewTimings();
  v4l2_format f{};
  f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  if (Ioctl(VIDIOC_G_FMT, &f) < 0) {
    *pError = std::string("cannot read the format: ") + std::strerror(errno);
    return false;
  }
  Offer set{f.fmt.pix.pixelformat, f.fmt.pix.width, f.fmt.pix.height, 0};
  // The device may have adjusted the size or format, so the result is checked again, not just the
  // choice made before.
  if (!Fits(set)) {
    *pError = "the device streams " + FourccText(set.dwFourcc) + " " + std::to_string(set.dwWidth) +
              "x" + std::to_string(set.dwHeight) + ", which the driver cannot serve";
    return false;
  }
  // Reading the format gives no rate, so the old one is kept across the rebuild, as needed after a
  // source change.
  DWORD fps = format_.dwFps;
  format_ = DeviceFormat{set.dwFourcc,           set.dwWidth,        set.dwHeight, fps,
                         f.fmt.pix.bytesperline, f.fmt.pix.sizeimage};
  // The shortest line that can hold a row: 1280 bytes for YUYV at width 640, 1920 for 24-bit RGB,
  // 640 for the luma of 4:2:0. A driver that reports less, such as 0, is raised to it; compressed
  // frames have no lines.
  DWORD minLine = set.dwFourcc == V4L2_PIX_FMT_YUYV ? set.dwWidth * 2
                  : (set.dwFourcc == V4L2_PIX_FMT_RGB24 || set.dwFourcc == V4L2_PIX_FMT_BGR24)
                      ? set.dwWidth * 3
                  : Compressed(set.dwFourcc) ? 0
                                             : set.dwWidth;
  if (format_.cbLine < minLine) format_.cbLine = minLine;
  return true;
}

bool Node::StartStreaming(std::string* pError) {
  v4l2_requestbuffers req{};
  req.count = kBufferCount;
  req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  req.memory = V4L2_MEMORY_MMAP;
  if (Ioctl(VIDIOC_REQBUFS, &req) < 0 || req.count == 0) {
    *pError = std::string("cannot get streaming buffers: ") + std::strerror(errno);
    return false;
  }
  // The driver may grant another number than asked for, so the array follows the count it
  // returned.
  buffers_.assign(req.count, Buffer{});
  for (uint32_t i = 0; i < req.count; ++i) {
    v4l2_buffer b{};
    b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    b.memory = V4L2_MEMORY_MMAP;
    b.index = i;
    if (Ioctl(VIDIOC_QUERYBUF, &b) < 0) {
      *pError = std::string("cannot query a buffer: ") + std::strerror(errno);
      FreeBuffers();
      return false;
    }
    void* p = mmap(nullptr, b.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, b.m.offset);
    if (p == MAP_FAILED) {
      *pError = std::string("cannot map a buffer: ") + std::strerror(errno);
      FreeBuffers();
      return false;
    }
    buffers_[i] = Buffer{p, b.length};
    // Each buffer is queued before streaming starts, so that the device has somewhere to write
    // from its first frame.
    if (Ioctl(VIDIOC_QBUF, &b) < 0) {
      *pError = std::string("cannot queue a buffer: ") + std::strerror(errno);
      FreeBuffers();
      return false;
    }
  }
  int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  if (Ioctl(VIDIOC_STREAMON, &type) < 0) {
    *pError = std::string("cannot start streaming: ") + std::strerror(errno);
    FreeBuffers();
    return false;
  }
  // Set only after success, so StopStreaming sends STREAMOFF only for a stream that runs.
  bStreaming_ = true;
  return true;
}

void Node::StopStreaming() {
  if (fd_ < 0) return;
  if (bStreaming_) {
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    Ioctl(VIDIOC_STREAMOFF, &type);
    bStreaming_ = false;
  }
  FreeBuffers();
}

void Node::FreeBuffers() {
  bool bHad = !buffers_.empty();
  // Unmapped before the device is asked to free them, as a driver may refuse while mappings exist.
  // After a start that failed halfway, entries without a mapping are skipped.
  for (Buffer& b : buffers_)
    if (b.p) munmap(b.p, b.cb);
  buffers_.clear();
  if (bHad && fd_ >= 0) {
    v4l2_requestbuffers req{};
    req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    req.memory = V4L2_MEMORY_MMAP;
    Ioctl(VIDIOC_REQBUFS, &req);  // count 0: the device lets them go
  }
}

// Frame lends the buffer until Requeue is called with its index. Nothing means try again later,
// Gone that the device has vanished, and Bad that there is a reason in pWhy; after Bad the caller
// has nothing to requeue.
Node::Dequeued Node::Dequeue(uint32_t* pIndex, const BYTE** pData, uint32_t* pcbUsed,
                             std::string* pWhy) {
  v4l2_buffer b{};
  b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  b.memory = V4L2_MEMORY_MMAP;
  if (ioctl(fd_, VIDIOC_DQBUF, &b) < 0) {
    int e = errno;
    // An interrupted call is not repeated here but counts as no frame yet, so the caller gets
    // control back.
    if (e == EAGAIN || e == EINTR) return Dequeued::Nothing;
    if (e == ENODEV || e == ENXIO || e == EBADF) return Dequeued::Gone;
    *pWhy = std::string("the device answered ") + std::strerror(e);
    return Dequeued::Bad;
  }
  // Checked before the index is used. Such a buffer is not requeued, since its number means
  // nothing.
  if (b.index >= buffers_.size()) {
    *pWhy = "the device gave a buffer it does not have";
    return Dequeued::Bad;
  }
  const char* why = nullptr;
  if (b.flags & V4L2_BUF_FLAG_ERROR)
    why = "the buffer carries the error flag";
  else if (b.bytesused > buffers_[b.index].cb)
    why = "bytesused is larger than the buffer";
  else if (!Compressed(format_.dwFourcc)) {
    // Planar 4:2:0 carries half a plane more; the last row needs no padding.
    size_t rows = ServedMediaType(format_.dwFourcc) == PIN_MEDIA_TYPE_I420
                      ? static_cast<size_t>(format_.dwHeight) * 3 / 2
                      : format_.dwHeight;
    size_t cbWidth = format_.dwFourcc == V4L2_PIX_FMT_YUYV ? format_.dwWidth * 2
                     : ServedMediaType(format_.dwFourcc) == PIN_MEDIA_TYPE_RGB24
                         ? format_.dwWidth * 3
                         : format_.dwWidth;
    // For YUYV 640x480 with lines of 1344 bytes this is 479 * 1344 + 1280 = 645056.
    size_t cbNeeded = (rows - 1) * format_.cbLine + cbWidth;
    if (b.bytesused < cbNeeded) why = "bytesused is smaller than a frame";
  } else if (b.bytesused == 0) {
    why = "the buffer is empty";
  }
  if (why) {
    *pWhy = why;
    // A rejected buffer goes straight back, otherwise each bad frame would leave the device one
    // buffer fewer to fill.
    Requeue(b.index);
    return Dequeued::Bad;
  }
  *pIndex = b.index;
  *pData = static_cast<const BYTE*>(buffers_[b.index].p);
  *pcbUsed = b.bytesused;
  return Dequeued::Frame;
}

void Node::Requeue(uint32_t dwIndex) {
  v4l2_buffer b{};
  b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  b.memory = V4L2_MEMORY_MMAP;
  b.index = dwIndex;
  Ioctl(VIDIOC_QBUF, &b);
}

// Returns a set of flags, so several events of one kind merge into one. At most 16 are taken per
// call, which bounds the time spent here; the rest stay queued.
int Node::TakeEvents() {
  int n = 0;
  for (int i = 0; i < 16; ++i) {
    v4l2_event ev{};
    if (Ioctl(VIDIOC_DQEVENT, &ev) < 0) break;
    if (ev.type == V4L2_EVENT_SOURCE_CHANGE) n |= kSourceChanged;
    if (ev.type == V4L2_EVENT_CTRL) n |= kControlChanged;
  }
  return n;
}

void Node::ProbeControls() {
  v4l2_queryctrl q{};
  q.id = V4L2_CID_FOCUS_ABSOLUTE;
  // Requiring maximum above minimum also keeps the scaling below from dividing by zero.
  bFocusAbsolute_ = Ioctl(VIDIOC_QUERYCTRL, &q) == 0 && !(q.flags & V4L2_CTRL_FLAG_DISABLED) &&
                    q.maximum > q.minimum;
  if (bFocusAbsolute_) {
    focusMin_ = q.minimum;
    focusMax_ = q.maximum;
    v4l2_control c{V4L2_CID_FOCUS_ABSOLUTE, 0};
    if (Ioctl(VIDIOC_G_CTRL, &c) == 0)
      bFocus_ = static_cast<BYTE>((static_cast<int64_t>(c.value - focusMin_) * 255) /
                                  (focusMax_ - focusMin_));
  }
  v4l2_queryctrl a{};
  a.id = V4L2_CID_FOCUS_AUTO;
  bFocusAuto_ = Ioctl(VIDIOC_QUERYCTRL, &a) == 0 && !(a.flags & V4L2_CTRL_FLAG_DISABLED);
  // A change of a control that the camera service shows (260).
  for (uint32_t id : {static_cast<uint32_t>(V4L2_CID_FOCUS_ABSOLUTE),
                      static_cast<uint32_t>(V4L2_CID_FOCUS_AUTO)}) {
    if ((id == V4L2_CID_FOCUS_ABSOLUTE && !bFocusAbsolute_) ||
        (id == V4L2_CID_FOCUS_AUTO && !bFocusAuto_))
      continue;
    v4l2_event_subscription sub{};
    sub.type = V4L2_EVENT_CTRL;
    sub.id = id;
    Ioctl(VIDIOC_SUBSCRIBE_EVENT, &sub);
  }
}

// Maps 0 to 255 onto the device's range, rounded: for a range of 0 to 250, 128 gives (250 * 128 +
// 127) / 255 = 125.
bool Node::SetFocus(BYTE bValue) {
  if (!bFocusAbsolute_) return false;
  // Auto focus is switched off first, as it could otherwise refuse or override the manual
  // position. A failure here is ignored; the result of setting the position decides.
  if (bFocusAuto_) {
    v4l2_control off{V4L2_CID_FOCUS_AUTO, 0};
    Ioctl(VIDIOC_S_CTRL, &off);
  }
  v4l2_control c{
      V4L2_CID_FOCUS_ABSOLUTE,
      static_cast<int32_t>(focusMin_ +
                           (static_cast<int64_t>(focusMax_ - focusMin_) * bValue + 127) / 255)};
  if (Ioctl(VIDIOC_S_CTRL, &c) < 0) return false;
  // Keeps the byte as requested. Scaling the device's 125 back would give 127 instead of 128.
  bFocus_ = bValue;
  return true;
}

bool Node::StartAutoFocus() {
  if (!bFocusAuto_) return false;
  v4l2_control on{V4L2_CID_FOCUS_AUTO, 1};
  return Ioctl(VIDIOC_S_CTRL, &on) == 0;
}

}  // namespace mvfx::v4l2
