// MJPG frames of a real camera decoded to I420 (TurboJPEG's planar decoding:
// no colour conversion; a 4:2:2 or 4:4:4 image has its chroma planes
// subsampled to 4:2:0, a grey one gets flat chroma). One decoder per frame
// thread: not reentrant.
#ifndef MVFX_VCAM_MJPEG_H
#define MVFX_VCAM_MJPEG_H

#include <cstddef>
#include <vector>

#include "mvfx/driver.h"

namespace mvfx::vcam {

class MjpegDecoder {
 public:
  MjpegDecoder();
  ~MjpegDecoder();
  MjpegDecoder(const MjpegDecoder&) = delete;
  MjpegDecoder& operator=(const MjpegDecoder&) = delete;
  // Decodes a JPEG image of dwWidth x dwHeight (both even) into I420 at pOut
  // (w*h*3/2 bytes); false for an image that does not decode whole, or to
  // another size.
  bool DecodeToI420(const BYTE* pJpeg, size_t cbJpeg, DWORD dwWidth, DWORD dwHeight, BYTE* pOut);

 private:
  void* handle_;
  std::vector<BYTE> scratch_;
};

}  // namespace mvfx::vcam

#endif  // MVFX_VCAM_MJPEG_H
