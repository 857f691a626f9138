/* A small V4L2 client for the guest tests: it captures from a capture node
 * (memory-mapped streaming, the way browsers and chat programs read a camera),
 * writes numbered frames to an output node (a v4l2loopback writer), and checks
 * what was captured against those numbered frames or against a record.
 * It talks to the kernel through its own uapi header only, so what it sees is
 * what any V4L2 program would see. Every wait is bounded.
 *
 *   v4l2_io info DEV
 *   v4l2_io capture DEV COUNT OUT.raw [WxH FOURCC]
 *   v4l2_io write DEV WxH FOURCC COUNT FPS
 *   v4l2_io check-numbered IN.raw FRAMEBYTES MIN
 *   v4l2_io match-record IN.raw WxH FOURCC RECORD MIN   (a Y4M or raw record)
 *
 * capture prints "format W H FOURCC BYTESPERLINE SIZEIMAGE" first and "frames N"
 * last; its file holds the frames without row padding. */
#include <errno.h>
#include <fcntl.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#define NBUF 4
#define FRAME_WAIT_MS 10000

static int xioctl(int fd, unsigned long req, void* arg) {
  int r;
  do r = ioctl(fd, req, arg);
  while (r < 0 && errno == EINTR);
  return r;
}

static void die(const char* what) {
  fprintf(stderr, "v4l2_io: %s: %s\n", what, strerror(errno));
  exit(2);
}

static uint32_t fourcc(const char* s) {
  if (strlen(s) != 4) {
    fprintf(stderr, "v4l2_io: a format is four characters: %s\n", s);
    exit(2);
  }
  return v4l2_fourcc(s[0], s[1], s[2], s[3]);
}

static void size_arg(const char* s, unsigned* w, unsigned* h) {
  if (sscanf(s, "%ux%u", w, h) != 2 || *w == 0 || *h == 0) {
    fprintf(stderr, "v4l2_io: a size is WxH: %s\n", s);
    exit(2);
  }
}

/* Bytes of one row of pixels, without padding, for the formats the tests use. */
static unsigned row_bytes(uint32_t fmt, unsigned w) {
  switch (fmt) {
    case V4L2_PIX_FMT_YUYV:
    case V4L2_PIX_FMT_UYVY:
      return w * 2;
    case V4L2_PIX_FMT_RGB24:
    case V4L2_PIX_FMT_BGR24:
      return w * 3;
    default:
      return w; /* planar 4:2:0 (YU12, NV12): the luma row */
  }
}

static size_t frame_bytes(uint32_t fmt, unsigned w, unsigned h) {
  if (fmt == V4L2_PIX_FMT_YUV420 || fmt == V4L2_PIX_FMT_NV12) return (size_t)w * h * 3 / 2;
  return (size_t)row_bytes(fmt, w) * h;
}

static void fourcc_text(uint32_t f, char out[5]) {
  for (int i = 0; i < 4; ++i) out[i] = (char)((f >> (8 * i)) & 0xff);
  out[4] = 0;
}

static int cmd_info(const char* dev) {
  int fd = open(dev, O_RDWR | O_NONBLOCK);
  if (fd < 0) die(dev);
  struct v4l2_capability cap;
  memset(&cap, 0, sizeof cap);
  if (xioctl(fd, VIDIOC_QUERYCAP, &cap) < 0) die("VIDIOC_QUERYCAP");
  uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
  printf("driver %s\ncard %s\nbus %s\ncapture %d\noutput %d\n", cap.driver, cap.card, cap.bus_info,
         !!(caps & V4L2_CAP_VIDEO_CAPTURE), !!(caps & V4L2_CAP_VIDEO_OUTPUT));
  close(fd);
  return 0;
}

/* Copies the rows of a frame out of a buffer whose rows may be padded. */
static void write_frame(FILE* out, const uint8_t* p, const struct v4l2_pix_format* f) {
  unsigned rb = row_bytes(f->pixelformat, f->width);
  unsigned rows = (unsigned)(frame_bytes(f->pixelformat, f->width, f->height) / rb);
  for (unsigned r = 0; r < rows; ++r) fwrite(p + (size_t)r * f->bytesperline, 1, rb, out);
}

static int cmd_capture(int argc, char** argv) {
  const char* dev = argv[0];
  long count = strtol(argv[1], NULL, 10);
  FILE* out = fopen(argv[2], "wb");
  if (!out) die(argv[2]);
  int fd = open(dev, O_RDWR | O_NONBLOCK);
  if (fd < 0) die(dev);
  struct v4l2_format fmt;
  memset(&fmt, 0, sizeof fmt);
  fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  if (argc >= 5) {
    size_arg(argv[3], &fmt.fmt.pix.width, &fmt.fmt.pix.height);
    fmt.fmt.pix.pixelformat = fourcc(argv[4]);
    fmt.fmt.pix.field = V4L2_FIELD_NONE;
    if (xioctl(fd, VIDIOC_S_FMT, &fmt) < 0) die("VIDIOC_S_FMT");
  }
  if (xioctl(fd, VIDIOC_G_FMT, &fmt) < 0) die("VIDIOC_G_FMT");
  char fc[5];
  fourcc_text(fmt.fmt.pix.pixelformat, fc);
  printf("format %u %u %s %u %u\n", fmt.fmt.pix.width, fmt.fmt.pix.height, fc,
         fmt.fmt.pix.bytesperline, fmt.fmt.pix.sizeimage);
  fflush(stdout);

  struct v4l2_requestbuffers req;
  memset(&req, 0, sizeof req);
  req.count = NBUF;
  req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  req.memory = V4L2_MEMORY_MMAP;
  if (xioctl(fd, VIDIOC_REQBUFS, &req) < 0 || req.count == 0) die("VIDIOC_REQBUFS");
  void* map[NBUF];
  size_t len[NBUF];
  for (unsigned i = 0; i < req.count && i < NBUF; ++i) {
    struct v4l2_buffer b;
    memset(&b, 0, sizeof b);
    b.type = req.type;
    b.memory = V4L2_MEMORY_MMAP;
    b.index = i;
    if (xioctl(fd, VIDIOC_QUERYBUF, &b) < 0) die("VIDIOC_QUERYBUF");
    len[i] = b.length;
    map[i] = mmap(NULL, b.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, b.m.offset);
    if (map[i] == MAP_FAILED) die("mmap");
    if (xioctl(fd, VIDIOC_QBUF, &b) < 0) die("VIDIOC_QBUF");
  }
  /* A source change names its input: the subscription is for the current one.
   * A device without source changes refuses it, and the events never come. */
  struct v4l2_event_subscription sub;
  memset(&sub, 0, sizeof sub);
  sub.type = V4L2_EVENT_SOURCE_CHANGE;
  int input = 0;
  if (xioctl(fd, VIDIOC_G_INPUT, &input) == 0) sub.id = (uint32_t)input;
  xioctl(fd, VIDIOC_SUBSCRIBE_EVENT, &sub);
  int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  if (xioctl(fd, VIDIOC_STREAMON, &type) < 0) die("VIDIOC_STREAMON");
  size_t need = frame_bytes(fmt.fmt.pix.pixelformat, fmt.fmt.pix.width, fmt.fmt.pix.height);
  long got = 0;
  while (got < count) {
    struct pollfd pfd = {fd, POLLIN | POLLPRI, 0};
    int r = poll(&pfd, 1, FRAME_WAIT_MS);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      fprintf(stderr, "v4l2_io: no frame within %d ms after %ld frames\n", FRAME_WAIT_MS, got);
      break;
    }
    if (pfd.revents & POLLPRI) {
      struct v4l2_event ev;
      memset(&ev, 0, sizeof ev);
      if (xioctl(fd, VIDIOC_DQEVENT, &ev) == 0 && ev.type == V4L2_EVENT_SOURCE_CHANGE)
        printf("source change after %ld frames\n", got);
      if (!(pfd.revents & POLLIN)) continue;
    }
    struct v4l2_buffer b;
    memset(&b, 0, sizeof b);
    b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    b.memory = V4L2_MEMORY_MMAP;
    if (xioctl(fd, VIDIOC_DQBUF, &b) < 0) {
      if (errno == EAGAIN) continue;
      die("VIDIOC_DQBUF");
    }
    if (!(b.flags & V4L2_BUF_FLAG_ERROR) && b.bytesused >= need && b.index < NBUF) {
      write_frame(out, map[b.index], &fmt.fmt.pix);
      ++got;
    }
    if (xioctl(fd, VIDIOC_QBUF, &b) < 0) die("VIDIOC_QBUF");
  }
  xioctl(fd, VIDIOC_STREAMOFF, &type);
  for (unsigned i = 0; i < req.count && i < NBUF; ++i) munmap(map[i], len[i]);
  close(fd);
  if (fclose(out) != 0) die("write");
  printf("frames %ld\n", got);
  return got == count ? 0 : 1;
}

/* Frame n of the numbered sequence: its number in the first four bytes, then
 * bytes that depend on the number and the position, so that a frame cut,
 * shifted or mixed with another does not match. */
static void numbered_frame(uint8_t* p, size_t n, uint32_t num) {
  memcpy(p, &num, 4);
  for (size_t j = 4; j < n; ++j) p[j] = (uint8_t)(j * 31 + num * 17 + (j >> 9));
}

static void sleep_ms(long ms) {
  struct timespec t = {ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&t, &t) < 0 && errno == EINTR) {
  }
}

static int cmd_write(char** argv) {
  const char* dev = argv[0];
  unsigned w, h;
  size_arg(argv[1], &w, &h);
  uint32_t f = fourcc(argv[2]);
  long count = strtol(argv[3], NULL, 10);
  long fps = strtol(argv[4], NULL, 10);
  int fd = open(dev, O_RDWR);
  if (fd < 0) die(dev);
  struct v4l2_format fmt;
  memset(&fmt, 0, sizeof fmt);
  fmt.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
  fmt.fmt.pix.width = w;
  fmt.fmt.pix.height = h;
  fmt.fmt.pix.pixelformat = f;
  fmt.fmt.pix.field = V4L2_FIELD_NONE;
  fmt.fmt.pix.bytesperline = row_bytes(f, w);
  fmt.fmt.pix.sizeimage = (uint32_t)frame_bytes(f, w, h);
  if (xioctl(fd, VIDIOC_S_FMT, &fmt) < 0) die("VIDIOC_S_FMT (output)");
  /* v4l2loopback counts an opener as its writer only once it streams: only then
   * does poll report room, and only a writer's close lets the next writer in
   * (with exclusive_caps, the node offers no output until then). */
  int type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
  if (xioctl(fd, VIDIOC_STREAMON, &type) < 0) die("VIDIOC_STREAMON (output)");
  size_t n = frame_bytes(f, w, h);
  uint8_t* p = malloc(n);
  if (!p) die("malloc");
  for (long i = 0; i < count; ++i) {
    numbered_frame(p, n, (uint32_t)i);
    if (write(fd, p, n) != (ssize_t)n) die("write (output)");
    if (fps > 0) sleep_ms(1000 / fps);
  }
  free(p);
  close(fd);
  return 0;
}

static long file_frames(FILE* in, size_t n) {
  if (fseek(in, 0, SEEK_END) != 0) die("seek");
  long size = ftell(in);
  rewind(in);
  if (size % (long)n != 0) {
    fprintf(stderr, "v4l2_io: %ld bytes is no whole number of %zu-byte frames\n", size, n);
    exit(1);
  }
  return size / (long)n;
}

/* Every captured frame is one of the numbered frames, none is repeated and the
 * numbers only grow (frames may be skipped: the reader starts late). */
static int cmd_check_numbered(char** argv) {
  FILE* in = fopen(argv[0], "rb");
  if (!in) die(argv[0]);
  size_t n = (size_t)strtoul(argv[1], NULL, 10);
  long min = strtol(argv[2], NULL, 10);
  long frames = file_frames(in, n);
  uint8_t* got = malloc(n);
  uint8_t* want = malloc(n);
  if (!got || !want) die("malloc");
  long last = -1;
  for (long i = 0; i < frames; ++i) {
    if (fread(got, 1, n, in) != n) die("read");
    uint32_t num;
    memcpy(&num, got, 4);
    numbered_frame(want, n, num);
    if (memcmp(got, want, n) != 0 || (long)num <= last) {
      fprintf(stderr, "v4l2_io: captured frame %ld is not numbered frame %u after %ld\n", i, num,
              last);
      return 1;
    }
    last = num;
  }
  printf("frames %ld, numbered up to %ld\n", frames, last);
  return frames >= min ? 0 : 1;
}

/* Reads the next frame of a record into p; 0 at its end. A Y4M record has a
 * FRAME line before each frame, a raw one (RGB24) none. */
static int record_frame(FILE* in, int y4m, uint8_t* p, size_t n) {
  char line[128];
  if (!y4m) return fread(p, 1, n, in) == n;
  if (!fgets(line, sizeof line, in)) return 0;
  if (strncmp(line, "FRAME", 5) != 0) {
    fprintf(stderr, "v4l2_io: a record frame does not start with FRAME\n");
    exit(1);
  }
  return fread(p, 1, n, in) == n;
}

/* A packed 4:2:2 frame (YUYV) as the planar 4:2:2 of a Y4M record. */
static void yuyv_planar(const uint8_t* src, uint8_t* dst, unsigned w, unsigned h) {
  uint8_t* y = dst;
  uint8_t* u = dst + (size_t)w * h;
  uint8_t* v = u + (size_t)w * h / 2;
  for (size_t i = 0; i < (size_t)w * h / 2; ++i) {
    y[2 * i] = src[4 * i];
    u[i] = src[4 * i + 1];
    y[2 * i + 1] = src[4 * i + 2];
    v[i] = src[4 * i + 3];
  }
}

/* Every captured frame equals a frame of the record, in the record's order.
 * The record holds every frame the camera got back; the reader of the loopback
 * node may miss some (it starts late, and a writer never waits for it). */
static int cmd_match_record(char** argv) {
  FILE* in = fopen(argv[0], "rb");
  if (!in) die(argv[0]);
  unsigned w, h;
  size_arg(argv[1], &w, &h);
  uint32_t f = fourcc(argv[2]);
  FILE* rec = fopen(argv[3], "rb");
  if (!rec) die(argv[3]);
  long min = strtol(argv[4], NULL, 10);
  size_t n = frame_bytes(f, w, h);
  long frames = file_frames(in, n);
  char header[256];
  int y4m = fgets(header, sizeof header, rec) && strncmp(header, "YUV4MPEG2", 9) == 0;
  if (!y4m) rewind(rec);
  uint8_t* got = malloc(n);
  uint8_t* planar = malloc(n);
  uint8_t* want = malloc(n);
  if (!got || !planar || !want) die("malloc");
  long recno = 0;
  for (long i = 0; i < frames; ++i) {
    if (fread(got, 1, n, in) != n) die("read");
    const uint8_t* cmp = got;
    if (f == V4L2_PIX_FMT_YUYV) {
      yuyv_planar(got, planar, w, h);
      cmp = planar;
    }
    int found = 0;
    while (!found && record_frame(rec, y4m, want, n)) {
      ++recno;
      found = memcmp(cmp, want, n) == 0;
    }
    if (!found) {
      fprintf(stderr, "v4l2_io: captured frame %ld is no later frame of the record\n", i);
      return 1;
    }
  }
  printf("frames %ld, all in the record (up to its frame %ld)\n", frames, recno);
  return frames >= min ? 0 : 1;
}

int main(int argc, char** argv) {
  setvbuf(stdout, NULL, _IOLBF, 0);
  if (argc >= 3 && strcmp(argv[1], "info") == 0) return cmd_info(argv[2]);
  if ((argc == 5 || argc == 7) && strcmp(argv[1], "capture") == 0)
    return cmd_capture(argc - 2, argv + 2);
  if (argc == 7 && strcmp(argv[1], "write") == 0) return cmd_write(argv + 2);
  if (argc == 5 && strcmp(argv[1], "check-numbered") == 0) return cmd_check_numbered(argv + 2);
  if (argc == 7 && strcmp(argv[1], "match-record") == 0) return cmd_match_record(argv + 2);
  fprintf(stderr,
          "usage: v4l2_io info DEV | capture DEV COUNT OUT [WxH FOURCC] |"
          " write DEV WxH FOURCC COUNT FPS | check-numbered IN FRAMEBYTES MIN |"
          " match-record IN WxH FOURCC RECORD MIN\n");
  return 2;
}
