// The console's preview pictures as JPEG through libjpeg-turbo
// (console_picture.h).
#include <csetjmp>
#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>

#include "console_picture.h"

namespace mvfx::tool {
namespace {

// Compresses BGR rows in memory with libjpeg, whose fatal errors jump back into EncodePicture, so
// that a failure gives an empty string where the library's default handler would end the process.
constexpr int kQuality = 80;

struct JpegError {
  // Must stay the first member: OnJpegError casts the library's pointer to it back to the whole
  // JpegError.
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};

extern "C" void OnJpegError(j_common_ptr pInfo) {
  std::longjmp(reinterpret_cast<JpegError*>(pInfo->err)->jump, 1);
}

}  // namespace

const char* PictureType() { return "image/jpeg"; }

std::string EncodePicture(const BYTE* pBgr, int iWidth, int iHeight) {
  jpeg_compress_struct cinfo{};
  JpegError err{};
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = OnJpegError;
  unsigned char* pOut = nullptr;
  unsigned long cbOut = 0;
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&cinfo);
    std::free(pOut);
    return {};
  }
  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, &pOut, &cbOut);
  cinfo.image_width = static_cast<JDIMENSION>(iWidth);
  cinfo.image_height = static_cast<JDIMENSION>(iHeight);
  cinfo.input_components = 3;
  // Set before jpeg_set_defaults, which derives the JPEG's own colour space from it.
  cinfo.in_color_space = JCS_EXT_BGR;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, kQuality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<BYTE*>(pBgr) + static_cast<size_t>(cinfo.next_scanline) * iWidth * 3;
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  // The copy waits for jpeg_finish_compress, which flushes the last bytes and sets the final
  // pointer and size.
  std::string jpeg(reinterpret_cast<const char*>(pOut), cbOut);
  jpeg_destroy_compress(&cinfo);
  std::free(pOut);
  return jpeg;
}

}  // namespace mvfx::tool
