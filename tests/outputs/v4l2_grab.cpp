// A V4L2 capture program of the tests: it streams N frames of DEVICE (by
// mmap buffers, as most V4L2 programs do) into FILE and leaves without
// stopping the stream, as a program that is closed does. Run under pw-v4l2
// it is a PipeWire consumer that never returns its last buffers.
//
//   v4l2_grab DEVICE N FILE     exit 0 after N frames; 1 on an error or when
//                               no frame comes for 5 s
#include <fcntl.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

int Xioctl(int fd, unsigned long request, void* arg) {
  int r;
  do {
    r = ioctl(fd, request, arg);
  } while (r < 0 && errno == EINTR);
  return r;
}

int Fail(const char* what) {
  std::fprintf(stderr, "v4l2_grab: %s: %s\n", what, std::strerror(errno));
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: v4l2_grab DEVICE N FILE\n");
    return 2;
  }
  const int n = std::atoi(argv[2]);
  int fd = open(argv[1], O_RDWR | O_NONBLOCK);
  if (fd < 0) return Fail("open");
  v4l2_format fmt{};
  fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  if (Xioctl(fd, VIDIOC_G_FMT, &fmt) < 0) return Fail("VIDIOC_G_FMT");
  std::printf("format %.4s %ux%u\n", reinterpret_cast<const char*>(&fmt.fmt.pix.pixelformat),
              fmt.fmt.pix.width, fmt.fmt.pix.height);
  v4l2_requestbuffers req{};
  req.count = 4;
  req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  req.memory = V4L2_MEMORY_MMAP;
  if (Xioctl(fd, VIDIOC_REQBUFS, &req) < 0 || req.count == 0) return Fail("VIDIOC_REQBUFS");
  void* maps[16] = {};
  for (unsigned i = 0; i < req.count && i < 16; ++i) {
    v4l2_buffer b{};
    b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    b.memory = V4L2_MEMORY_MMAP;
    b.index = i;
    if (Xioctl(fd, VIDIOC_QUERYBUF, &b) < 0) return Fail("VIDIOC_QUERYBUF");
    maps[i] = mmap(nullptr, b.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, b.m.offset);
    if (maps[i] == MAP_FAILED) return Fail("mmap");
    if (Xioctl(fd, VIDIOC_QBUF, &b) < 0) return Fail("VIDIOC_QBUF");
  }
  int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  if (Xioctl(fd, VIDIOC_STREAMON, &type) < 0) return Fail("VIDIOC_STREAMON");
  std::FILE* out = std::fopen(argv[3], "wb");
  if (out == nullptr) return Fail("fopen");
  int got = 0;
  while (got < n) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 5000) <= 0) {
      std::fprintf(stderr, "v4l2_grab: no frame for 5 s after %d\n", got);
      return 1;
    }
    v4l2_buffer b{};
    b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    b.memory = V4L2_MEMORY_MMAP;
    if (Xioctl(fd, VIDIOC_DQBUF, &b) < 0) {
      if (errno == EAGAIN) continue;
      return Fail("VIDIOC_DQBUF");
    }
    std::fwrite(maps[b.index], 1, b.bytesused, out);
    ++got;
    if (got < n && Xioctl(fd, VIDIOC_QBUF, &b) < 0) return Fail("VIDIOC_QBUF");
  }
  std::fclose(out);
  std::printf("frames %d\n", got);
  std::fflush(stdout);
  _exit(0);  // no STREAMOFF, no close: as a program that is closed
}
