// MJPG to I420 with TurboJPEG.
#include <turbojpeg.h>

#include <cstring>

#include "mjpeg.h"

namespace mvfx::vcam {

MjpegDecoder::MjpegDecoder() : handle_(tjInitDecompress()) {}

MjpegDecoder::~MjpegDecoder() {
  if (handle_) tjDestroy(static_cast<tjhandle>(handle_));
}

bool MjpegDecoder::DecodeToI420(const BYTE* pJpeg, size_t cbJpeg, DWORD dwWidth, DWORD dwHeight,
                                BYTE* pOut) {
  auto h = static_cast<tjhandle>(handle_);
  if (!h || cbJpeg < 4 || pJpeg[0] != 0xFF || pJpeg[1] != 0xD8) return false;
  int w = 0, ht = 0, sub = 0, space = 0;
  if (tjDecompressHeader3(h, pJpeg, static_cast<unsigned long>(cbJpeg), &w, &ht, &sub, &space) != 0)
    return false;
  if (static_cast<DWORD>(w) != dwWidth || static_cast<DWORD>(ht) != dwHeight) return false;
  const size_t cbY = static_cast<size_t>(w) * ht;
  const int cw = w / 2, ch = ht / 2;
  BYTE* pU = pOut + cbY;
  BYTE* pV = pU + static_cast<size_t>(cw) * ch;
  // A truncated or damaged image: TurboJPEG fills what it could and reports
  // an error (a warning counts too), so the frame is refused whole.
  const int flags = TJFLAG_STOPONWARNING;
  if (sub == TJSAMP_420) {
    unsigned char* planes[3] = {pOut, pU, pV};
    int strides[3] = {w, cw, cw};
    return tjDecompressToYUVPlanes(h, pJpeg, static_cast<unsigned long>(cbJpeg), planes, w, strides,
                                   ht, flags) == 0;
  }
  if (sub == TJSAMP_GRAY) {
    unsigned char* planes[3] = {pOut, nullptr, nullptr};
    int strides[3] = {w, 0, 0};
    if (tjDecompressToYUVPlanes(h, pJpeg, static_cast<unsigned long>(cbJpeg), planes, w, strides,
                                ht, flags) != 0)
      return false;
    std::memset(pU, 128, static_cast<size_t>(cw) * ch * 2);
    return true;
  }
  // Other samplings: the chroma planes at their own size, then averaged down
  // to half width and half height.
  const int sw = tjPlaneWidth(1, w, sub), sh = tjPlaneHeight(1, ht, sub);
  if (sw <= 0 || sh <= 0 || sw < cw || sh < ch) return false;
  scratch_.resize(static_cast<size_t>(sw) * sh * 2);
  unsigned char* planes[3] = {pOut, scratch_.data(),
                              scratch_.data() + static_cast<size_t>(sw) * sh};
  int strides[3] = {w, sw, sw};
  if (tjDecompressToYUVPlanes(h, pJpeg, static_cast<unsigned long>(cbJpeg), planes, w, strides, ht,
                              flags) != 0)
    return false;
  // Chroma samples per I420 chroma sample, per axis (4:2:2: 1 across, 2 down).
  const int fx = sw / cw, fy = sh / ch;
  for (int c = 0; c < 2; ++c) {
    const BYTE* src = planes[1 + c];
    BYTE* dst = c == 0 ? pU : pV;
    for (int y = 0; y < ch; ++y) {
      for (int x = 0; x < cw; ++x) {
        unsigned sum = 0;
        for (int dy = 0; dy < fy; ++dy)
          for (int dx = 0; dx < fx; ++dx) sum += src[(y * fy + dy) * sw + x * fx + dx];
        dst[y * cw + x] = static_cast<BYTE>((sum + (fx * fy) / 2) / (fx * fy));
      }
    }
  }
  return true;
}

}  // namespace mvfx::vcam
