// The virtual camera's frame source and sink.
#include "media.h"

#include <cstring>

#include "files.h"
#include "frames.h"

namespace mvfx::vcam {

// ------------------------------------------------------------------ source

bool FrameSource::Open(const CameraParams& params, std::string* pError) {
  kind_ = params.source;
  file_ = params.sourceFile;
  if (kind_ == SourceKind::Pattern) return true;
  auto file = std::make_shared<File>();
  if (!file->OpenRead(file_)) {
    *pError = "source: cannot open " + file_;
    return false;
  }
  input_ = file;
  if (kind_ == SourceKind::Raw) {
    dwFileType_ = params.dwMediaType;
    cbFileFrame_ = ImageSize(params.dwMediaType, params.dwWidth, params.dwHeight);
    int64_t cb = file->Size();
    // Indexes whole frames only: with frames of 460800 bytes, a file of 1000000 bytes gives
    // offsets 0 and 460800, and the last 78400 bytes are ignored. The test of cb keeps a failed
    // Size (-1) out of the unsigned comparison, and a frame size of 0 would never advance o.
    for (uint64_t o = 0; cb > 0 && cbFileFrame_ && o + cbFileFrame_ <= static_cast<uint64_t>(cb);
         o += cbFileFrame_)
      offsets_.push_back(o);
  } else {
    chroma_ = params.y4m.chroma;
    cbFileFrame_ = static_cast<DWORD>(Y4mFrameBytes(params.y4m));
    // The parser indexed the frames (IndexY4mFrames): what it accepted is
    // what is served.
    offsets_ = params.y4m.frameOffsets;
  }
  // Produce divides by offsets_.size(), so an empty list must not get past this point.
  if (offsets_.empty()) {
    *pError = "source: " + file_ + " holds no whole frame";
    return false;
  }
  return true;
}

// Stricter than File::ReadAt: a short read fails here, so a file that shrank after Open does not
// yield a partly filled frame as a good one.
bool FrameSource::ReadAt(uint64_t offset, BYTE* p, size_t cb) {
  size_t cbRead = 0;
  return input_->ReadAt(offset, p, cb, &cbRead) && cbRead == cb;
}

// *pcbFrame is set before the room is checked, so when a frame does not fit in cbRoom the caller
// still learns its size. scratch_ and jpeg_ are reused from call to call, so calls on one source
// must not overlap.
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
  // A file source loops: with 3 frames, nFrame 7 serves frame 1.
  uint64_t offset = offsets_[nFrame % offsets_.size()];
  *pcbFrame = cbImage;
  if (cbImage > cbRoom) return false;
  if (kind_ == SourceKind::Y4m && chroma_ == Chroma::C422) {
    // Planar 4:2:2 repacked into Y0 U Y1 V: every sample kept.
    scratch_.resize(cbFileFrame_);
    if (!ReadAt(offset, scratch_.data(), cbFileFrame_)) return false;
    // The planes lie in the order Y, U, V, each chroma plane half the size of Y: at 640 x 480, U
    // starts at 307200 and V at 460800.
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
  // What is left needs no reordering, so it is read straight into pOut.
  return ReadAt(offset, pOut, cbImage);
}

// -------------------------------------------------------------------- sink

Recorder::Recorder(std::string recordFile)
    : base_(std::move(recordFile)), out_(std::make_unique<File>()) {}

Recorder::~Recorder() = default;

// The first segment keeps the plain name and later ones get a number: with base_ "cam.y4m",
// segment 2 is "cam-2.y4m", or "cam-2.rgb24" for RGB24. The ending is cut by length alone, so
// base_ must end in a four-character extension.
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

// Append calls this with mutex_ held. The segment number goes up even when Create fails, so the
// next attempt uses a new name.
bool Recorder::Start(const Format& f) {
  out_->Close();
  ++nSegments_;
  format_ = f;
  current_ = NameOf(nSegments_, f.dwMediaType);
  if (!out_->Create(current_)) return false;
  if (f.dwMediaType == PIN_MEDIA_TYPE_YUY2 || f.dwMediaType == PIN_MEDIA_TYPE_I420) {
    // A camera at fps 0 has no rate of its own: its record says 1 frame/s.
    std::string header = "YUV4MPEG2 W" + std::to_string(f.dwWidth) + " H" +
                         std::to_string(f.dwHeight) + " F" + std::to_string(f.dwFps ? f.dwFps : 1) +
                         ":1 Ip A1:1 " + (f.dwMediaType == PIN_MEDIA_TYPE_YUY2 ? "C422" : "C420") +
                         "\n";
    return out_->Write(header.data(), header.size());
  }
  return true;
}

bool Recorder::Append(const Format& f, const BYTE* pFrame, size_t cbFrame) {
  std::lock_guard<std::mutex> lock(mutex_);
  // One file holds one format, since a Y4M header describes all frames after it; a different
  // format therefore begins a new segment.
  if (!out_->IsOpen() || !(f == format_)) {
    if (!Start(f)) return false;
  }
  switch (f.dwMediaType) {
    case PIN_MEDIA_TYPE_YUY2: {
      // Y4M stores 4:2:2 as separate planes. This is the reverse of the packing in
      // FrameSource::Produce, so a recorded YUY2 frame plays back with the same bytes.
      size_t cbY = static_cast<size_t>(f.dwWidth) * f.dwHeight;
      planar_.resize(cbY * 2);
      UnpackYuy2(pFrame, f.dwWidth, f.dwHeight, planar_.data(), planar_.data() + cbY,
                 planar_.data() + cbY + cbY / 2);
      return out_->Write("FRAME\n", 6) && out_->Write(planar_.data(), planar_.size());
    }
    case PIN_MEDIA_TYPE_I420:
      return out_->Write("FRAME\n", 6) && out_->Write(pFrame, cbFrame);
    case PIN_MEDIA_TYPE_RGB24: {
      // Top-down in the file, as a picture is read.
      size_t cbRow = static_cast<size_t>(f.dwWidth) * 3;
      // The test comes before the decrement, so the unsigned y runs from dwHeight - 1 down to 0
      // and the loop ends without using a wrapped value.
      for (DWORD y = f.dwHeight; y-- > 0;)
        if (!out_->Write(pFrame + y * cbRow, cbRow)) return false;
      return true;
    }
    default:  // MJPG: the images one after another
      return out_->Write(pFrame, cbFrame);
  }
}

// The lock keeps Append from closing the file or switching to another segment during the sync.
void Recorder::Flush() {
  std::lock_guard<std::mutex> lock(mutex_);
  out_->Sync();
}

std::string Recorder::CurrentFile() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return current_;
}

}  // namespace mvfx::vcam
