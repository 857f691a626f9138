// The virtual camera's picture work.
#include "frames.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>

namespace mvfx::vcam {
namespace {

// Draws, converts and measures pictures with no state kept between calls, so a pattern frame
// depends on its arguments alone. WritePattern and PatternRgb both start from PlainRow, which
// takes its colours from BarAt, and ask InBand whether the grey band covers a row. FrameToRgb
// turns a camera frame into top-down RGB, and EncodeJpeg compresses such a picture. In both, a
// fatal libjpeg error leaves through JpegErrorExit, which jumps back to the setjmp of the running
// call. JpegLength walks marker bytes and decodes nothing.
struct Rgb {
  BYTE r, g, b;
};

// 75 % colour bars: white, yellow, cyan, green, magenta, red, blue, black.
constexpr Rgb kBars[8] = {{191, 191, 191}, {191, 191, 0}, {0, 191, 191}, {0, 191, 0},
                          {191, 0, 191},   {191, 0, 0},   {0, 0, 191},   {16, 16, 16}};
constexpr Rgb kBand = {235, 235, 235};

BYTE ClampByte(int v) { return static_cast<BYTE>(v < 0 ? 0 : v > 255 ? 255 : v); }

// Limited-range BT.601 weights scaled by 256; the 128 rounds before the shift. The white bar at
// 191 gives ((220 * 191 + 128) >> 8) + 16 = 180.
BYTE LumaOf(Rgb c) { return ClampByte(((66 * c.r + 129 * c.g + 25 * c.b + 128) >> 8) + 16); }
// The three weights add up to zero, here and in CrOf, so a grey such as kBand gives exactly 128.
BYTE CbOf(Rgb c) { return ClampByte(((-38 * c.r - 74 * c.g + 112 * c.b + 128) >> 8) + 128); }
BYTE CrOf(Rgb c) { return ClampByte(((112 * c.r - 94 * c.g - 18 * c.b + 128) >> 8) + 128); }

// The colour of pattern pixel x in a plain row of frame n.
Rgb BarAt(DWORD x, DWORD dwWidth, uint64_t nFrame) {
  // The bars move left by 4 pixels a frame and wrap at the width. At width 640, x = 0 of frame 20
  // gives shifted 80 and so bar 1. Since shifted stays below dwWidth, the index stays within 0 to
  // 7.
  uint64_t shifted = (x + nFrame * 4) % dwWidth;
  return kBars[(shifted * 8) / dwWidth];
}

// Whether row y of frame n lies in the moving band.
bool InBand(DWORD y, DWORD dwHeight, uint64_t nFrame) {
  // At least one row, so that a picture lower than 16 rows still has a band.
  DWORD dwBand = dwHeight / 16 ? dwHeight / 16 : 1;
  DWORD dwTop = static_cast<DWORD>((nFrame * 2) % dwHeight);
  // The distance of y below the band's top, wrapped at the bottom edge; adding dwHeight first
  // keeps the unsigned subtraction from going below zero. With height 480 and dwTop 470, the
  // 30-row band covers rows 470 to 479 and 0 to 19, and row 5 gives 15.
  return (y + dwHeight - dwTop) % dwHeight < dwBand;
}

// A plain row of frame n, blurred sideways over 2 * dwBlur + 1 pixels.
std::vector<Rgb> PlainRow(DWORD dwWidth, uint64_t nFrame, DWORD dwBlur) {
  std::vector<Rgb> row(dwWidth);
  for (DWORD x = 0; x < dwWidth; ++x) row[x] = BarAt(x, dwWidth, nFrame);
  if (dwBlur == 0) return row;
  std::vector<Rgb> out(dwWidth);
  int r = static_cast<int>(dwBlur), w = static_cast<int>(dwWidth);
  for (int x = 0; x < w; ++x) {
    int sum[3] = {0, 0, 0}, n = 0;
    for (int k = x - r; k <= x + r; ++k) {
      // Positions past an edge repeat the edge pixel, so n is the same for every x and the ends do
      // not darken.
      const Rgb& c = row[static_cast<size_t>(k < 0 ? 0 : k >= w ? w - 1 : k)];
      sum[0] += c.r;
      sum[1] += c.g;
      sum[2] += c.b;
      ++n;
    }
    out[static_cast<size_t>(x)] = {static_cast<BYTE>(sum[0] / n), static_cast<BYTE>(sum[1] / n),
                                   static_cast<BYTE>(sum[2] / n)};
  }
  return out;
}

void Yuv(const BYTE y, const BYTE u, const BYTE v, BYTE* pRgb) {
  // The inverse of LumaOf, CbOf and CrOf, up to rounding: y = 235 with u = v = 128 gives (298 *
  // 219 + 128) >> 8 = 255 in all three channels.
  int c = y - 16, d = u - 128, e = v - 128;
  pRgb[0] = ClampByte((298 * c + 409 * e + 128) >> 8);
  pRgb[1] = ClampByte((298 * c - 100 * d - 208 * e + 128) >> 8);
  pRgb[2] = ClampByte((298 * c + 516 * d + 128) >> 8);
}

// mgr has to stay the first member: libjpeg keeps a pointer to it, and JpegErrorExit casts that
// pointer back to the whole struct to reach jump.
struct JpegError {
  jpeg_error_mgr mgr;
  jmp_buf jump;
};

// Replaces libjpeg's default handler, which ends the process. libjpeg requires that it does not
// return, hence the jump.
void JpegErrorExit(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<JpegError*>(cinfo->err);
  std::longjmp(err->jump, 1);
}

void JpegSilence(j_common_ptr, int) {}

}  // namespace

// The width must be even for YUY2, where each step reads pixels x and x + 1. A media type without
// a case, MJPG among them, leaves pOut untouched.
void WritePattern(DWORD dwMediaType, DWORD dwWidth, DWORD dwHeight, uint64_t nFrame, DWORD dwBlur,
                  BYTE* pOut) {
  // Two kinds of row: a plain row of bars and a band row; each row of the
  // picture is a copy of one of them.
  std::vector<Rgb> plain = PlainRow(dwWidth, nFrame, dwBlur);
  switch (dwMediaType) {
    case PIN_MEDIA_TYPE_YUY2: {
      size_t cbRow = static_cast<size_t>(dwWidth) * 2;
      std::vector<BYTE> rowPlain(cbRow), rowBand(cbRow);
      for (DWORD x = 0; x < dwWidth; x += 2) {
        BYTE* p = &rowPlain[x * 2];
        p[0] = LumaOf(plain[x]);
        // The two pixels of a pair share the chroma of the left one; nothing is averaged.
        p[1] = CbOf(plain[x]);
        p[2] = LumaOf(plain[x + 1]);
        p[3] = CrOf(plain[x]);
        BYTE* q = &rowBand[x * 2];
        q[0] = q[2] = LumaOf(kBand);
        q[1] = CbOf(kBand);
        q[3] = CrOf(kBand);
      }
      for (DWORD y = 0; y < dwHeight; ++y)
        std::memcpy(pOut + y * cbRow,
                    InBand(y, dwHeight, nFrame) ? rowBand.data() : rowPlain.data(), cbRow);
      break;
    }
    case PIN_MEDIA_TYPE_I420: {
      DWORD cw = dwWidth / 2, ch = dwHeight / 2;
      std::vector<BYTE> yPlain(dwWidth), uPlain(cw), vPlain(cw);
      for (DWORD x = 0; x < dwWidth; ++x) yPlain[x] = LumaOf(plain[x]);
      for (DWORD x = 0; x < cw; ++x) {
        uPlain[x] = CbOf(plain[2 * x]);
        vPlain[x] = CrOf(plain[2 * x]);
      }
      // U follows the whole Y plane and V follows U: at 640 x 480 they start at bytes 307200 and
      // 384000.
      BYTE* pU = pOut + static_cast<size_t>(dwWidth) * dwHeight;
      BYTE* pV = pU + static_cast<size_t>(cw) * ch;
      for (DWORD y = 0; y < dwHeight; ++y) {
        if (InBand(y, dwHeight, nFrame))
          std::memset(pOut + static_cast<size_t>(y) * dwWidth, LumaOf(kBand), dwWidth);
        else
          std::memcpy(pOut + static_cast<size_t>(y) * dwWidth, yPlain.data(), dwWidth);
      }
      for (DWORD y = 0; y < ch; ++y) {
        // Chroma row y serves luma rows 2 * y and 2 * y + 1; the upper one decides whether it is
        // band or bars.
        bool bBand = InBand(2 * y, dwHeight, nFrame);
        if (bBand) {
          std::memset(pU + static_cast<size_t>(y) * cw, CbOf(kBand), cw);
          std::memset(pV + static_cast<size_t>(y) * cw, CrOf(kBand), cw);
        } else {
          std::memcpy(pU + static_cast<size_t>(y) * cw, uPlain.data(), cw);
          std::memcpy(pV + static_cast<size_t>(y) * cw, vPlain.data(), cw);
        }
      }
      break;
    }
    case PIN_MEDIA_TYPE_RGB24: {
      size_t cbRow = static_cast<size_t>(dwWidth) * 3;
      std::vector<BYTE> rowPlain(cbRow), rowBand(cbRow);
      for (DWORD x = 0; x < dwWidth; ++x) {
        rowPlain[3 * x] = plain[x].b;
        rowPlain[3 * x + 1] = plain[x].g;
        rowPlain[3 * x + 2] = plain[x].r;
        rowBand[3 * x] = kBand.b;
        rowBand[3 * x + 1] = kBand.g;
        rowBand[3 * x + 2] = kBand.r;
      }
      // Bottom-up: the first row in memory is the picture's last.
      for (DWORD y = 0; y < dwHeight; ++y)
        std::memcpy(pOut + static_cast<size_t>(dwHeight - 1 - y) * cbRow,
                    InBand(y, dwHeight, nFrame) ? rowBand.data() : rowPlain.data(), cbRow);
      break;
    }
    default:
      break;
  }
}

void PatternRgb(DWORD dwWidth, DWORD dwHeight, uint64_t nFrame, DWORD dwBlur, BYTE* pOut) {
  std::vector<Rgb> plain = PlainRow(dwWidth, nFrame, dwBlur);
  for (DWORD y = 0; y < dwHeight; ++y) {
    for (DWORD x = 0; x < dwWidth; ++x) {
      Rgb c = InBand(y, dwHeight, nFrame) ? kBand : plain[x];
      BYTE* p = pOut + (static_cast<size_t>(y) * dwWidth + x) * 3;
      p[0] = c.r;
      p[1] = c.g;
      p[2] = c.b;
    }
  }
}

// Only moves bytes, so UnpackYuy2 restores the planes exactly when the width is even. Four output
// bytes hold two pixels: x = 3 puts ys[6], us[3], ys[7] and vs[3] into o[12] to o[15].
void PackYuy2(const BYTE* pY, const BYTE* pU, const BYTE* pV, DWORD dwWidth, DWORD dwHeight,
              BYTE* pOut) {
  DWORD cw = dwWidth / 2;
  for (DWORD y = 0; y < dwHeight; ++y) {
    const BYTE* ys = pY + static_cast<size_t>(y) * dwWidth;
    const BYTE* us = pU + static_cast<size_t>(y) * cw;
    const BYTE* vs = pV + static_cast<size_t>(y) * cw;
    BYTE* o = pOut + static_cast<size_t>(y) * dwWidth * 2;
    for (DWORD x = 0; x < cw; ++x) {
      o[4 * x] = ys[2 * x];
      o[4 * x + 1] = us[x];
      o[4 * x + 2] = ys[2 * x + 1];
      o[4 * x + 3] = vs[x];
    }
  }
}

void UnpackYuy2(const BYTE* pIn, DWORD dwWidth, DWORD dwHeight, BYTE* pY, BYTE* pU, BYTE* pV) {
  DWORD cw = dwWidth / 2;
  for (DWORD y = 0; y < dwHeight; ++y) {
    const BYTE* i = pIn + static_cast<size_t>(y) * dwWidth * 2;
    BYTE* ys = pY + static_cast<size_t>(y) * dwWidth;
    BYTE* us = pU + static_cast<size_t>(y) * cw;
    BYTE* vs = pV + static_cast<size_t>(y) * cw;
    for (DWORD x = 0; x < cw; ++x) {
      ys[2 * x] = i[4 * x];
      us[x] = i[4 * x + 1];
      ys[2 * x + 1] = i[4 * x + 2];
      vs[x] = i[4 * x + 3];
    }
  }
}

bool FrameToRgb(DWORD dwMediaType, DWORD dwWidth, DWORD dwHeight, const BYTE* pFrame,
                size_t cbFrame, std::vector<BYTE>* pRgb) {
  size_t pixels = static_cast<size_t>(dwWidth) * dwHeight;
  // Sized and zeroed before the frame is looked at, so after a false return *pRgb may hold a black
  // or partly decoded picture; go by the return value.
  pRgb->assign(pixels * 3, 0);
  BYTE* out = pRgb->data();
  switch (dwMediaType) {
    case PIN_MEDIA_TYPE_YUY2:
      if (cbFrame < pixels * 2) return false;
      for (size_t i = 0; i < pixels; i += 2) {
        const BYTE* p = pFrame + i * 2;
        Yuv(p[0], p[1], p[3], out + i * 3);
        Yuv(p[2], p[1], p[3], out + i * 3 + 3);
      }
      return true;
    case PIN_MEDIA_TYPE_I420: {
      DWORD cw = dwWidth / 2;
      if (cbFrame < pixels + pixels / 2) return false;
      const BYTE* pU = pFrame + pixels;
      const BYTE* pV = pU + pixels / 4;
      // Each 2 x 2 square of pixels shares one chroma sample: the pixel at x = 5, y = 3 reads
      // index 1 * cw + 2 of both planes.
      for (DWORD y = 0; y < dwHeight; ++y)
        for (DWORD x = 0; x < dwWidth; ++x)
          Yuv(pFrame[static_cast<size_t>(y) * dwWidth + x], pU[(y / 2) * cw + x / 2],
              pV[(y / 2) * cw + x / 2], out + (static_cast<size_t>(y) * dwWidth + x) * 3);
      return true;
    }
    case PIN_MEDIA_TYPE_RGB24:
      if (cbFrame < pixels * 3) return false;
      for (DWORD y = 0; y < dwHeight; ++y) {
        const BYTE* row = pFrame + static_cast<size_t>(dwHeight - 1 - y) * dwWidth * 3;
        BYTE* o = out + static_cast<size_t>(y) * dwWidth * 3;
        for (DWORD x = 0; x < dwWidth; ++x) {
          o[3 * x] = row[3 * x + 2];
          o[3 * x + 1] = row[3 * x + 1];
          o[3 * x + 2] = row[3 * x];
        }
      }
      return true;
    case PIN_MEDIA_TYPE_MJPG: {
      jpeg_decompress_struct cinfo{};
      JpegError err{};
      cinfo.err = jpeg_std_error(&err.mgr);
      err.mgr.error_exit = JpegErrorExit;
      err.mgr.emit_message = JpegSilence;
      // Set before jpeg_create_decompress, so that an error in any libjpeg call below returns here
      // with 1. cinfo starts zeroed, which lets the destroy call work even when creation itself
      // failed.
      if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
      }
      jpeg_create_decompress(&cinfo);
      jpeg_mem_src(&cinfo, const_cast<BYTE*>(pFrame), static_cast<unsigned long>(cbFrame));
      jpeg_read_header(&cinfo, TRUE);
      cinfo.out_color_space = JCS_RGB;
      jpeg_start_decompress(&cinfo);
      // The output was sized from the caller's width and height, so an image of another size must
      // be refused before its first row is written.
      if (cinfo.output_width != dwWidth || cinfo.output_height != dwHeight ||
          cinfo.output_components != 3) {
        jpeg_destroy_decompress(&cinfo);
        return false;
      }
      while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = out + static_cast<size_t>(cinfo.output_scanline) * dwWidth * 3;
        jpeg_read_scanlines(&cinfo, &row, 1);
      }
      jpeg_finish_decompress(&cinfo);
      jpeg_destroy_decompress(&cinfo);
      return true;
    }
    default:
      return false;
  }
}

bool EncodeJpeg(const BYTE* pRgb, DWORD dwWidth, DWORD dwHeight, int nQuality,
                std::vector<BYTE>* pJpeg) {
  jpeg_compress_struct cinfo{};
  JpegError err{};
  unsigned char* pMem = nullptr;
  unsigned long cbMem = 0;
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = JpegErrorExit;
  err.mgr.emit_message = JpegSilence;
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&cinfo);
    std::free(pMem);
    return false;
  }
  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, &pMem, &cbMem);
  cinfo.image_width = dwWidth;
  cinfo.image_height = dwHeight;
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, nQuality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<BYTE*>(pRgb) + static_cast<size_t>(cinfo.next_scanline) * dwWidth * 3;
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  pJpeg->assign(pMem, pMem + cbMem);
  jpeg_destroy_compress(&cinfo);
  std::free(pMem);
  return true;
}

// Steps from marker to marker by segment length, and after a start-of-scan header searches the
// coded data for the next real marker. With FF D8 FF E0 00 10 at the start, the segment at i = 2
// has len 16, so the next marker is expected at 2 + 2 + 16 = 20.
size_t JpegLength(const BYTE* p, size_t cb) {
  if (cb < 4 || p[0] != 0xFF || p[1] != 0xD8) return 0;
  size_t i = 2;
  bool bScan = false;
  while (i + 1 < cb) {
    if (bScan) {
      // Entropy-coded data: a marker is 0xFF followed by neither 0 (a stuffed
      // byte) nor a restart marker nor another 0xFF (fill).
      if (p[i] != 0xFF) {
        ++i;
        continue;
      }
      BYTE m = p[i + 1];
      if (m == 0x00 || (m >= 0xD0 && m <= 0xD7)) {
        i += 2;
        continue;
      }
      if (m == 0xFF) {
        ++i;
        continue;
      }
      // i still points at the marker's 0xFF, so the checks below handle it like one between
      // segments. An image with several scans sets bScan again at its next 0xDA.
      bScan = false;
    }
    if (p[i] != 0xFF) return 0;
    BYTE m = p[i + 1];
    if (m == 0xFF) {
      ++i;
      continue;
    }
    if (m == 0xD9) return i + 2;
    // These markers stand alone, with no length field to skip.
    if (m == 0x01 || (m >= 0xD0 && m <= 0xD7)) {
      i += 2;
      continue;
    }
    if (i + 3 >= cb) return 0;
    // Big-endian, and it counts its own two bytes but not the marker, so a value below 2 is
    // malformed.
    size_t len = (static_cast<size_t>(p[i + 2]) << 8) | p[i + 3];
    if (len < 2) return 0;
    i += 2 + len;
    if (m == 0xDA) bScan = true;
  }
  return 0;
}

}  // namespace mvfx::vcam
