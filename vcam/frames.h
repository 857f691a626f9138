// The virtual camera's picture work: the moving test pattern in every format,
// the lossless repacking between planar and packed 4:2:2, conversion to RGB
// for snapshots, and JPEG (libjpeg-turbo) for MJPG frames.
#ifndef MVFX_VCAM_FRAMES_H
#define MVFX_VCAM_FRAMES_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "mvfx/driver.h"

namespace mvfx::vcam {

// Writes frame number nFrame of the test pattern, in the format, into pOut
// (ImageSize bytes; MJPG: not served here, see PatternRgb). Colour bars scroll
// sideways and a grey band moves down, so that consecutive frames differ and
// rows are told apart. RGB24 is bottom-up, blue first, as a DIB. dwBlur > 0
// blurs the bars sideways over 2 * dwBlur + 1 pixels (a camera out of focus).
void WritePattern(DWORD dwMediaType, DWORD dwWidth, DWORD dwHeight, uint64_t nFrame, DWORD dwBlur,
                  BYTE* pOut);

// The pattern as top-down RGB (red first), for JPEG.
void PatternRgb(DWORD dwWidth, DWORD dwHeight, uint64_t nFrame, DWORD dwBlur, BYTE* pOut);

// Planar 4:2:2 (Y plane, U plane, V plane of w/2 x h each) <-> YUY2.
void PackYuy2(const BYTE* pY, const BYTE* pU, const BYTE* pV, DWORD dwWidth, DWORD dwHeight,
              BYTE* pOut);
void UnpackYuy2(const BYTE* pIn, DWORD dwWidth, DWORD dwHeight, BYTE* pY, BYTE* pU, BYTE* pV);

// Top-down RGB (red first) of a frame in the camera's format; false for a
// frame that cannot be read (MJPG that does not decode).
bool FrameToRgb(DWORD dwMediaType, DWORD dwWidth, DWORD dwHeight, const BYTE* pFrame,
                size_t cbFrame, std::vector<BYTE>* pRgb);

// JPEG of a top-down RGB picture; false when the encoder fails.
bool EncodeJpeg(const BYTE* pRgb, DWORD dwWidth, DWORD dwHeight, int nQuality,
                std::vector<BYTE>* pJpeg);

// The length of the JPEG image at the start of p (start of image up to and
// including its end-of-image marker), found by walking its markers without
// reading past cb bytes; 0 when there is no whole image within cb.
size_t JpegLength(const BYTE* p, size_t cb);

}  // namespace mvfx::vcam

#endif  // MVFX_VCAM_FRAMES_H
