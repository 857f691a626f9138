// The virtual camera's PNG snapshots (libpng).
#include <png.h>

#include "files.h"
#include "frames.h"
#include "media.h"

namespace mvfx::vcam {
namespace {

void PngWrite(png_structp png, png_bytep p, png_size_t cb) {
  auto* file = static_cast<File*>(png_get_io_ptr(png));
  if (!file->Write(p, cb)) png_error(png, "write failed");
}

void PngFlush(png_structp) {}

}  // namespace

bool WriteSnapshot(const std::string& name, const Format& f, const BYTE* pFrame, size_t cbFrame) {
  std::vector<BYTE> rgb;
  if (!FrameToRgb(f.dwMediaType, f.dwWidth, f.dwHeight, pFrame, cbFrame, &rgb)) return false;
  File file;
  if (!file.Create(name)) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  volatile bool bOk = false;
  if (png && info && !setjmp(png_jmpbuf(png))) {
    png_set_write_fn(png, &file, PngWrite, PngFlush);
    png_set_IHDR(png, info, f.dwWidth, f.dwHeight, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (DWORD y = 0; y < f.dwHeight; ++y)
      png_write_row(png, rgb.data() + static_cast<size_t>(y) * f.dwWidth * 3);
    png_write_end(png, nullptr);
    bOk = true;
  }
  png_destroy_write_struct(&png, &info);
  return bOk;
}

}  // namespace mvfx::vcam
