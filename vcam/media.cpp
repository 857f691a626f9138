// The virtual camera's frame source and sink.
#include "media.h"

#include <fcntl.h>
#include <png.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "frames.h"

namespace mvfx::vcam {
namespace {

bool WriteAll(int fd, const void* p, size_t cb) {
  const BYTE* b = static_cast<const BYTE*>(p);
  while (cb) {
    ssize_t n = ::write(fd, b, cb);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    b += n;
    cb -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

// ------------------------------------------------------------------ source

bool FrameSource::Open(const CameraParams& params, std::string* pError) {
  kind_ = params.source;
  file_ = params.sourceFile;
  if (kind_ == SourceKind::Pattern) return true;
  int fd = ::open(file_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *pError = "source: cannot open " + file_;
    return false;
  }
  fd_ = std::shared_ptr<int>(new int(fd), [](int* p) {
    ::close(*p);
    delete p;
  });
  if (kind_ == SourceKind::Raw) {
    dwFileType_ = params.dwMediaType;
    cbFileFrame_ = ImageSize(params.dwMediaType, params.dwWidth, params.dwHeight);
    off_t cb = ::lseek(fd, 0, SEEK_END);
    for (uint64_t o = 0; cbFileFrame_ && o + cbFileFrame_ <= static_cast<uint64_t>(cb);
         o += cbFileFrame_)
      offsets_.push_back(o);
  } else {
    chroma_ = params.y4m.chroma;
    DWORD w = params.y4m.dwWidth, h = params.y4m.dwHeight;
    cbFileFrame_ = chroma_ == Chroma::C422 ? w * h * 2 : w * h + 2 * ((w / 2) * (h / 2));
    // Index the frames: each is a "FRAME" line (with optional parameters)
    // followed by the samples.
    uint64_t o = params.y4m.cbHeader;
    char line[256];
    for (;;) {
      ssize_t n = ::pread(fd, line, sizeof line, static_cast<off_t>(o));
      if (n < 6 || std::memcmp(line, "FRAME", 5) != 0) break;
      ssize_t eol = 5;
      while (eol < n && line[eol] != '\n') ++eol;
      if (eol == n) break;
      uint64_t samples = o + static_cast<uint64_t>(eol) + 1;
      BYTE last = 0;
      // The frame counts only when all its samples are there.
      if (::pread(fd, &last, 1, static_cast<off_t>(samples + cbFileFrame_ - 1)) != 1) break;
      offsets_.push_back(samples);
      o = samples + cbFileFrame_;
    }
  }
  if (offsets_.empty()) {
    *pError = "source: " + file_ + " holds no whole frame";
    return false;
  }
  return true;
}

bool FrameSource::ReadAt(uint64_t offset, BYTE* p, size_t cb) {
  while (cb) {
    ssize_t n = ::pread(*fd_, p, cb, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    cb -= static_cast<size_t>(n);
    offset += static_cast<uint64_t>(n);
  }
  return true;
}

bool FrameSource::Produce(uint64_t nFrame, const Format& f, DWORD dwBlur, BYTE* pOut, DWORD cbRoom,
                          DWORD* pcbFrame) {
  DWORD cbImage = ImageSize(f.dwMediaType, f.dwWidth, f.dwHeight);
  if (kind_ == SourceKind::Pattern) {
    if (f.dwMediaType == PIN_MEDIA_TYPE_MJPG) {
      scratch_.resize(static_cast<size_t>(f.dwWidth) * f.dwHeight * 3);
      PatternRgb(f.dwWidth, f.dwHeight, nFrame, dwBlur, scratch_.data());
      if (!EncodeJpeg(scratch_.data(), f.dwWidth, f.dwHeight, 85, &jpeg_)) return false;
      *pcbFrame = static_cast<DWORD>(jpeg_.size());
      if (jpeg_.size() > cbRoom) return false;
      std::memcpy(pOut, jpeg_.data(), jpeg_.size());
      return true;
    }
    *pcbFrame = cbImage;
    if (cbImage > cbRoom) return false;
    WritePattern(f.dwMediaType, f.dwWidth, f.dwHeight, nFrame, dwBlur, pOut);
    return true;
  }
  uint64_t offset = offsets_[nFrame % offsets_.size()];
  *pcbFrame = cbImage;
  if (cbImage > cbRoom) return false;
  if (kind_ == SourceKind::Y4m && chroma_ == Chroma::C422) {
    // Planar 4:2:2 repacked into Y0 U Y1 V: every sample kept.
    scratch_.resize(cbFileFrame_);
    if (!ReadAt(offset, scratch_.data(), cbFileFrame_)) return false;
    size_t cbY = static_cast<size_t>(f.dwWidth) * f.dwHeight;
    PackYuy2(scratch_.data(), scratch_.data() + cbY, scratch_.data() + cbY + cbY / 2, f.dwWidth,
             f.dwHeight, pOut);
    return true;
  }
  if (kind_ == SourceKind::Raw && dwFileType_ == PIN_MEDIA_TYPE_RGB24) {
    // A raw RGB24 file holds its rows top-down; the camera serves bottom-up.
    size_t cbRow = static_cast<size_t>(f.dwWidth) * 3;
    for (DWORD y = 0; y < f.dwHeight; ++y)
      if (!ReadAt(offset + y * cbRow, pOut + (f.dwHeight - 1 - y) * cbRow, cbRow)) return false;
    return true;
  }
  return ReadAt(offset, pOut, cbImage);
}

// -------------------------------------------------------------------- sink

Recorder::~Recorder() {
  if (fd_ >= 0) ::close(fd_);
}

std::string Recorder::NameOf(unsigned nSegment, DWORD dwMediaType) const {
  std::string stem = base_.substr(0, base_.size() - 4);  // without ".y4m"
  if (nSegment > 1) stem += "-" + std::to_string(nSegment);
  switch (dwMediaType) {
    case PIN_MEDIA_TYPE_RGB24:
      return stem + ".rgb24";
    case PIN_MEDIA_TYPE_MJPG:
      return stem + ".mjpg";
    default:
      return stem + base_.substr(base_.size() - 4);
  }
}

bool Recorder::Start(const Format& f) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  ++nSegments_;
  format_ = f;
  current_ = NameOf(nSegments_, f.dwMediaType);
  fd_ = ::open(current_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd_ < 0) return false;
  if (f.dwMediaType == PIN_MEDIA_TYPE_YUY2 || f.dwMediaType == PIN_MEDIA_TYPE_I420) {
    // A camera at fps 0 has no rate of its own: its record says 1 frame/s.
    std::string header = "YUV4MPEG2 W" + std::to_string(f.dwWidth) + " H" +
                         std::to_string(f.dwHeight) + " F" + std::to_string(f.dwFps ? f.dwFps : 1) +
                         ":1 Ip A1:1 " + (f.dwMediaType == PIN_MEDIA_TYPE_YUY2 ? "C422" : "C420") +
                         "\n";
    return WriteAll(fd_, header.data(), header.size());
  }
  return true;
}

bool Recorder::Append(const Format& f, const BYTE* pFrame, size_t cbFrame) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (fd_ < 0 || !(f == format_)) {
    if (!Start(f)) return false;
  }
  switch (f.dwMediaType) {
    case PIN_MEDIA_TYPE_YUY2: {
      size_t cbY = static_cast<size_t>(f.dwWidth) * f.dwHeight;
      planar_.resize(cbY * 2);
      UnpackYuy2(pFrame, f.dwWidth, f.dwHeight, planar_.data(), planar_.data() + cbY,
                 planar_.data() + cbY + cbY / 2);
      return WriteAll(fd_, "FRAME\n", 6) && WriteAll(fd_, planar_.data(), planar_.size());
    }
    case PIN_MEDIA_TYPE_I420:
      return WriteAll(fd_, "FRAME\n", 6) && WriteAll(fd_, pFrame, cbFrame);
    case PIN_MEDIA_TYPE_RGB24: {
      // Top-down in the file, as a picture is read.
      size_t cbRow = static_cast<size_t>(f.dwWidth) * 3;
      for (DWORD y = f.dwHeight; y-- > 0;)
        if (!WriteAll(fd_, pFrame + y * cbRow, cbRow)) return false;
      return true;
    }
    default:  // MJPG: the images one after another
      return WriteAll(fd_, pFrame, cbFrame);
  }
}

void Recorder::Flush() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (fd_ >= 0) ::fdatasync(fd_);
}

std::string Recorder::CurrentFile() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return current_;
}

bool WriteSnapshot(const std::string& file, const Format& f, const BYTE* pFrame, size_t cbFrame) {
  std::vector<BYTE> rgb;
  if (!FrameToRgb(f.dwMediaType, f.dwWidth, f.dwHeight, pFrame, cbFrame, &rgb)) return false;
  FILE* out = std::fopen(file.c_str(), "wb");
  if (!out) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  volatile bool bOk = false;
  if (png && info && !setjmp(png_jmpbuf(png))) {
    png_init_io(png, out);
    png_set_IHDR(png, info, f.dwWidth, f.dwHeight, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (DWORD y = 0; y < f.dwHeight; ++y)
      png_write_row(png, rgb.data() + static_cast<size_t>(y) * f.dwWidth * 3);
    png_write_end(png, nullptr);
    bOk = true;
  }
  png_destroy_write_struct(&png, &info);
  return std::fclose(out) == 0 && bOk;
}

}  // namespace mvfx::vcam
