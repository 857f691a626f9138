// Frames of the placeholder made from a picture or from the last frame.
#include "picture.h"

#include <algorithm>

namespace mvfx::output {
namespace {

// BT.601 studio range, the cameras' own.
inline uint8_t LumaOf(int r, int g, int b) {
  // The weights add up to 220, so white gives 16 + (56228 >> 8) = 235 and black 16; the added 128
  // rounds the shift to the nearest value.
  return uint8_t(16 + ((66 * r + 129 * g + 25 * b + 128) >> 8));
}
inline uint8_t BlueDiffOf(int r, int g, int b) {
  // The weights cancel out, so any grey gives exactly 128; full blue gives 240 and full yellow 16.
  return uint8_t(128 + ((-38 * r - 74 * g + 112 * b + 128) >> 8));
}
inline uint8_t RedDiffOf(int r, int g, int b) {
  return uint8_t(128 + ((112 * r - 94 * g - 18 * b + 128) >> 8));
}

// The picture scaled (nearest sample) into a top-down RGB canvas of the
// size, centred, black around it.
std::vector<uint8_t> Fit(const Picture& p, uint32_t w, uint32_t h) {
  std::vector<uint8_t> canvas(size_t{w} * h * 3, 0);
  // An empty picture or size yields the bare canvas, which also keeps the divisions below from
  // dividing by zero.
  if (p.width == 0 || p.height == 0 || w == 0 || h == 0) return canvas;
  // The largest size of the picture's shape that fits.
  uint64_t fw = w, fh = uint64_t{p.height} * w / p.width;
  // Too tall at full width, so the height decides instead: 400x300 into 640x360 gives 480 rows at
  // first, then 480x360 with x0 = 80.
  if (fh > h) {
    fh = h;
    fw = uint64_t{p.width} * h / p.height;
  }
  // A very flat or narrow picture can round down to nothing (8000x1 into 640x480 gives height 0);
  // one row or column is kept.
  fw = std::max<uint64_t>(fw, 1);
  fh = std::max<uint64_t>(fh, 1);
  const uint64_t x0 = (w - fw) / 2, y0 = (h - fh) / 2;
  for (uint64_t y = 0; y < fh; ++y) {
    const uint64_t sy = y * p.height / fh;
    uint8_t* row = canvas.data() + ((y0 + y) * w + x0) * 3;
    for (uint64_t x = 0; x < fw; ++x) {
      const uint8_t* s = p.rgb.data() + (sy * p.width + x * p.width / fw) * 3;
      std::copy(s, s + 3, row + x * 3);
    }
  }
  return canvas;
}

// Moves a value half way to its centre, from either side: luma 235 becomes 125 around 16, chroma
// 16 becomes 72 around 128.
inline BYTE Halve(BYTE v, int centre) { return BYTE(centre + (int(v) - centre) / 2); }

}  // namespace

size_t FrameSizeOf(const OutputFormat& f) {
  const size_t w = f.dwWidth, h = f.dwHeight;
  switch (f.dwMediaType) {
    case PIN_MEDIA_TYPE_YUY2:
      return w * h * 2;
    case PIN_MEDIA_TYPE_I420:
      // Chroma sides round up for odd sizes: 5x3 takes 15 + 2 * 3 * 2 = 27 bytes.
      return w * h + 2 * ((w + 1) / 2) * ((h + 1) / 2);
    case PIN_MEDIA_TYPE_RGB24:
      return w * h * 3;
    default:
      return 0;
  }
}

bool RenderPicture(const Picture& picture, const OutputFormat& f, std::vector<BYTE>* pFrame) {
  const size_t cb = FrameSizeOf(f);
  // A zero width or height ends here too, with pFrame untouched.
  if (cb == 0) return false;
  const uint32_t w = f.dwWidth, h = f.dwHeight;
  const std::vector<uint8_t> rgb = Fit(picture, w, h);
  pFrame->assign(cb, 0);
  BYTE* out = pFrame->data();
  auto px = [&](uint32_t x, uint32_t y) { return rgb.data() + (size_t{y} * w + x) * 3; };
  if (f.dwMediaType == PIN_MEDIA_TYPE_RGB24) {
    for (uint32_t y = 0; y < h; ++y) {
      // Rows are packed without padding to four bytes, as FrameSizeOf counts them.
      BYTE* row = out + size_t{h - 1 - y} * w * 3;
      for (uint32_t x = 0; x < w; ++x) {
        const uint8_t* s = px(x, y);
        row[x * 3] = s[2];
        row[x * 3 + 1] = s[1];
        row[x * 3 + 2] = s[0];
      }
    }
  } else if (f.dwMediaType == PIN_MEDIA_TYPE_YUY2) {
    for (uint32_t y = 0; y < h; ++y) {
      BYTE* row = out + size_t{y} * w * 2;
      for (uint32_t x = 0; x < w; x += 2) {
        const uint8_t* a = px(x, y);
        const uint8_t* b = x + 1 < w ? px(x + 1, y) : a;
        row[x * 2] = LumaOf(a[0], a[1], a[2]);
        row[x * 2 + 1] = BlueDiffOf(a[0], a[1], a[2]);
        // With an odd width the row ends after the last pixel's luma and blue difference; two more
        // bytes would run into the next row or past the buffer.
        if (x + 1 < w) row[x * 2 + 2] = LumaOf(b[0], b[1], b[2]);
        if (x + 1 < w) row[x * 2 + 3] = RedDiffOf(a[0], a[1], a[2]);
      }
    }
  } else {
    const uint32_t cw = (w + 1) / 2, ch = (h + 1) / 2;
    BYTE* u = out + size_t{w} * h;
    BYTE* v = u + size_t{cw} * ch;
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x) {
        const uint8_t* s = px(x, y);
        out[size_t{y} * w + x] = LumaOf(s[0], s[1], s[2]);
        // Only the top left pixel of each 2x2 block supplies chroma, with no averaging.
        if ((x | y) % 2 == 0) {
          u[size_t{y / 2} * cw + x / 2] = BlueDiffOf(s[0], s[1], s[2]);
          v[size_t{y / 2} * cw + x / 2] = RedDiffOf(s[0], s[1], s[2]);
        }
      }
  }
  return true;
}

void DimFrame(const OutputFormat& f, const BYTE* p, size_t cb, std::vector<BYTE>* pOut) {
  // This may reallocate, so p must not point into pOut.
  pOut->resize(cb);
  BYTE* out = pOut->data();
  switch (f.dwMediaType) {
    case PIN_MEDIA_TYPE_YUY2:
      for (size_t i = 0; i + 1 < cb; i += 2) {
        out[i] = Halve(p[i], 16);
        out[i + 1] = Halve(p[i + 1], 128);
      }
      if (cb % 2) out[cb - 1] = p[cb - 1];
      break;
    case PIN_MEDIA_TYPE_I420: {
      // A frame shorter than its luma plane is dimmed only as far as it goes.
      const size_t luma = std::min<size_t>(cb, static_cast<size_t>(f.dwWidth) * f.dwHeight);
      for (size_t i = 0; i < luma; ++i) out[i] = Halve(p[i], 16);
      for (size_t i = luma; i < cb; ++i) out[i] = Halve(p[i], 128);
      break;
    }
    case PIN_MEDIA_TYPE_RGB24:
      for (size_t i = 0; i < cb; ++i) out[i] = BYTE(p[i] / 2);
      break;
    default:
      std::copy(p, p + cb, out);
  }
}

}  // namespace mvfx::output
