// A V4L2 output device (a v4l2loopback node): frames written with write(2)
// after VIDIOC_S_FMT and VIDIOC_STREAMON on the output queue. The node is opened non-blocking and
// every write is preceded by a poll without timeout, so a consumer that
// stopped reading costs a dropped frame, never a wait.
#include <fcntl.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "mvfxrt/win32.h"
#include "output.h"

namespace mvfx::output {
namespace {

int Ioctl(int fd, unsigned long request, void* arg) {
  int r;
  do {
    r = ioctl(fd, request, arg);
  } while (r < 0 && errno == EINTR);
  return r;
}

// The V4L2 pixel format of a frame handed back, and its bytes per row (0 for
// a compressed format).
bool PixelFormatOf(DWORD dwMediaType, DWORD dwWidth, uint32_t* pFourcc, uint32_t* pcbLine) {
  switch (dwMediaType) {
    case PIN_MEDIA_TYPE_YUY2:
      *pFourcc = V4L2_PIX_FMT_YUYV;
      *pcbLine = dwWidth * 2;
      return true;
    case PIN_MEDIA_TYPE_I420:
      *pFourcc = V4L2_PIX_FMT_YUV420;
      *pcbLine = dwWidth;
      return true;
    case PIN_MEDIA_TYPE_RGB24:
      // The camera's RGB24 is a DIB: bottom-up, blue first; V4L2's BGR24 is
      // top-down, blue first. Rows are turned over when written.
      *pFourcc = V4L2_PIX_FMT_BGR24;
      *pcbLine = dwWidth * 3;
      return true;
    case PIN_MEDIA_TYPE_MJPG:
      *pFourcc = V4L2_PIX_FMT_MJPEG;
      *pcbLine = 0;
      return true;
    default:
      return false;
  }
}

class V4l2Output final : public FrameOutput {
 public:
  V4l2Output(std::string node, int fd) : node_(std::move(node)), fd_(fd) {}
  ~V4l2Output() override {
    if (fd_ < 0) return;
    StopStream();
    close(fd_);
  }

  void Write(const OutputFormat& format, const BYTE* pFrame, size_t cbFrame) override {
    if (fd_ < 0) return;
    if (!(format == format_) && !SetFormat(format, cbFrame)) return;
    pollfd p{fd_, POLLOUT, 0};
    int n = poll(&p, 1, 0);
    if (n < 0 || (p.revents & (POLLERR | POLLHUP | POLLNVAL))) {
      Lose(n < 0 ? errno : ENODEV);
      return;
    }
    if (n == 0 || !(p.revents & POLLOUT)) {
      ++counters.dwDropped;
      return;
    }
    const BYTE* pOut = pFrame;
    if (format.dwMediaType == PIN_MEDIA_TYPE_RGB24) {
      // Turned top-down into the buffer made when the format was set.
      size_t cbLine = static_cast<size_t>(format.dwWidth) * 3;
      if (cbFrame < cbLine * format.dwHeight) {
        ++counters.dwFailed;
        return;
      }
      for (DWORD y = 0; y < format.dwHeight; ++y)
        std::memcpy(flip_.data() + y * cbLine, pFrame + (format.dwHeight - 1 - y) * cbLine, cbLine);
      pOut = flip_.data();
      cbFrame = cbLine * format.dwHeight;
    }
    ssize_t w = write(fd_, pOut, cbFrame);
    if (w == static_cast<ssize_t>(cbFrame)) {
      ++counters.dwWritten;
    } else if (w < 0 && (errno == EAGAIN || errno == EINTR)) {
      ++counters.dwDropped;
    } else if (w < 0 && (errno == ENODEV || errno == EBADF || errno == EIO)) {
      Lose(errno);
    } else {
      ++counters.dwFailed;
    }
  }

  bool Alive() const override { return fd_ >= 0; }
  std::string Describe() const override { return "v4l2:" + node_; }

 private:
  bool SetFormat(const OutputFormat& format, size_t cbFrame) {
    uint32_t fourcc = 0, cbLine = 0;
    if (!PixelFormatOf(format.dwMediaType, format.dwWidth, &fourcc, &cbLine)) {
      ++counters.dwFailed;
      return false;
    }
    // A device takes no new format while its queue streams.
    StopStream();
    v4l2_format f{};
    f.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
    f.fmt.pix.width = format.dwWidth;
    f.fmt.pix.height = format.dwHeight;
    f.fmt.pix.pixelformat = fourcc;
    f.fmt.pix.field = V4L2_FIELD_NONE;
    f.fmt.pix.bytesperline = cbLine;
    f.fmt.pix.sizeimage = static_cast<uint32_t>(
        format.dwMediaType == PIN_MEDIA_TYPE_MJPG ? ImageBound(format) : cbFrame);
    f.fmt.pix.colorspace = format.dwMediaType == PIN_MEDIA_TYPE_RGB24 ? V4L2_COLORSPACE_SRGB
                                                                      : V4L2_COLORSPACE_SMPTE170M;
    if (Ioctl(fd_, VIDIOC_S_FMT, &f) < 0) {
      // A loopback node whose consumer holds it in another format refuses.
      Refused(format, std::string("the output refuses the format (") + std::strerror(errno) + ")");
      return false;
    }
    if (f.fmt.pix.width != format.dwWidth || f.fmt.pix.height != format.dwHeight ||
        f.fmt.pix.pixelformat != fourcc) {
      Refused(format, "the output set another format than the camera's");
      return false;
    }
    // v4l2loopback counts an opener as the node's writer only once its output
    // queue streams: before that, poll never reports POLLOUT (every frame would
    // be dropped), and a node only written to has no format left for its
    // readers when the writer closes.
    int type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
    if (Ioctl(fd_, VIDIOC_STREAMON, &type) < 0) {
      Refused(format,
              std::string("the output does not start streaming (") + std::strerror(errno) + ")");
      return false;
    }
    bStreaming_ = true;
    if (format.dwMediaType == PIN_MEDIA_TYPE_RGB24)
      flip_.assign(static_cast<size_t>(cbLine) * format.dwHeight, 0);
    format_ = format;
    refused_ = OutputFormat{};
    return true;
  }

  // Drops the frame; said once for each format refused, not for every frame.
  void Refused(const OutputFormat& format, const std::string& why) {
    ++counters.dwDropped;
    if (format == refused_) return;
    refused_ = format;
    Report(node_ + ": " + why + "; its frames are dropped");
  }

  void StopStream() {
    if (!bStreaming_) return;
    int type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
    Ioctl(fd_, VIDIOC_STREAMOFF, &type);
    bStreaming_ = false;
    format_ = OutputFormat{};
  }

  static size_t ImageBound(const OutputFormat& f) {
    return static_cast<size_t>(f.dwWidth) * f.dwHeight * 3;
  }

  void Lose(int error) {
    Report(node_ + ": the output is gone (" + std::strerror(error) +
           "); the capture goes on without it");
    close(fd_);
    fd_ = -1;
    bStreaming_ = false;
    ++counters.dwFailed;
  }

  const std::string node_;
  int fd_;
  OutputFormat format_;   // the format set and streaming, or none
  OutputFormat refused_;  // the last format the output refused, said once
  bool bStreaming_ = false;
  std::vector<BYTE> flip_;
};

}  // namespace

std::unique_ptr<FrameOutput> OpenV4l2Output(const std::string& node, std::string* pError) {
  int fd = open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    *pError = "output " + node + ": cannot open it: " + std::strerror(errno);
    return nullptr;
  }
  v4l2_capability cap{};
  if (Ioctl(fd, VIDIOC_QUERYCAP, &cap) < 0) {
    *pError = "output " + node + ": not a V4L2 device: " + std::strerror(errno);
    close(fd);
    return nullptr;
  }
  uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
  if (!(caps & V4L2_CAP_VIDEO_OUTPUT) || !(caps & V4L2_CAP_READWRITE)) {
    *pError = "output " + node + ": not a V4L2 output device that takes written frames";
    close(fd);
    return nullptr;
  }
  return std::make_unique<V4l2Output>(node, fd);
}

}  // namespace mvfx::output
