// Device frames to served frames.
#include "convert.h"

#include <linux/videodev2.h>

#include <cstring>

#include "params.h"

namespace mvfx::v4l2 {
namespace {

// Turns one captured device frame into the tightly packed layout that is served. ServedImageSize
// gives the bytes the output buffer must hold, and FrameConverter::Convert fills it according to
// the device's fourcc. Raw formats are copied row by row out of the device's stride, with chroma
// split or rows flipped where the layouts differ, while MJPG goes through the decoder kept in the
// converter. Rows without padding are copied as one block.
void CopyRows(const BYTE* pIn, size_t cbStride, size_t cbRow, DWORD rows, BYTE* pOut) {
  if (cbStride == cbRow) {
    std::memcpy(pOut, pIn, cbRow * rows);
    return;
  }
  for (DWORD y = 0; y < rows; ++y) std::memcpy(pOut + y * cbRow, pIn + y * cbStride, cbRow);
}

}  // namespace

DWORD ServedImageSize(const DeviceFormat& f) {
  return vcam::ImageSize(ServedMediaType(f.dwFourcc), f.dwWidth, f.dwHeight);
}

bool Decoded(const DeviceFormat& f) { return f.dwFourcc == V4L2_PIX_FMT_MJPEG; }

// Among the formats handled here only MJPG can fail, and pWhy is written only when false is
// returned.
bool FrameConverter::Convert(const DeviceFormat& f, const BYTE* pIn, size_t cbIn, BYTE* pOut,
                             std::string* pWhy) {
  const DWORD w = f.dwWidth, h = f.dwHeight;
  const size_t stride = f.cbLine;
  switch (f.dwFourcc) {
    case V4L2_PIX_FMT_YUYV:
      CopyRows(pIn, stride, static_cast<size_t>(w) * 2, h, pOut);
      return true;
    case V4L2_PIX_FMT_YUV420: {
      // The chroma planes follow the luma plane, each with half the stride.
      CopyRows(pIn, stride, w, h, pOut);
      const BYTE* pU = pIn + stride * h;
      // With 640x480 and a stride of 704, U starts at 704 * 480 = 337920 and V at 337920 + 352 *
      // 240 = 422400.
      const BYTE* pV = pU + (stride / 2) * (h / 2);
      BYTE* pOutU = pOut + static_cast<size_t>(w) * h;
      CopyRows(pU, stride / 2, w / 2, h / 2, pOutU);
      CopyRows(pV, stride / 2, w / 2, h / 2, pOutU + static_cast<size_t>(w / 2) * (h / 2));
      return true;
    }
    case V4L2_PIX_FMT_NV12: {
      CopyRows(pIn, stride, w, h, pOut);
      const BYTE* pUv = pIn + stride * h;
      BYTE* pU = pOut + static_cast<size_t>(w) * h;
      BYTE* pV = pU + static_cast<size_t>(w / 2) * (h / 2);
      // One interleaved row holds w / 2 pairs, U first, and keeps the full luma stride, unlike the
      // half stride of planar chroma.
      for (DWORD y = 0; y < h / 2; ++y) {
        const BYTE* row = pUv + y * stride;
        BYTE* u = pU + static_cast<size_t>(y) * (w / 2);
        BYTE* v = pV + static_cast<size_t>(y) * (w / 2);
        for (DWORD x = 0; x < w / 2; ++x) {
          u[x] = row[2 * x];
          v[x] = row[2 * x + 1];
        }
      }
      return true;
    }
    case V4L2_PIX_FMT_BGR24:
    case V4L2_PIX_FMT_RGB24: {
      // Top-down rows from the device; the manager's RGB24 is bottom-up,
      // blue first.
      const size_t cbRow = static_cast<size_t>(w) * 3;
      const bool bSwap = f.dwFourcc == V4L2_PIX_FMT_RGB24;
      for (DWORD y = 0; y < h; ++y) {
        const BYTE* src = pIn + y * stride;
        // Input row 0 lands in the last output row: for 640x480 that is offset 479 * 1920 =
        // 919680.
        BYTE* dst = pOut + (h - 1 - y) * cbRow;
        if (!bSwap) {
          std::memcpy(dst, src, cbRow);
          continue;
        }
        for (DWORD x = 0; x < w; ++x) {
          dst[3 * x] = src[3 * x + 2];
          dst[3 * x + 1] = src[3 * x + 1];
          dst[3 * x + 2] = src[3 * x];
        }
      }
      return true;
    }
    case V4L2_PIX_FMT_MJPEG:
      if (!jpeg_.DecodeToI420(pIn, cbIn, w, h, pOut)) {
        *pWhy = "the MJPG frame does not decode";
        return false;
      }
      return true;
    default:
      *pWhy = "the device streams a format the driver does not take";
      return false;
  }
}

}  // namespace mvfx::v4l2
