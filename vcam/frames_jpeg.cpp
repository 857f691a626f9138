// The virtual camera's JPEG work (libjpeg-turbo): MJPG frames and their
// decoding for snapshots.
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "frames.h"

// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>

namespace mvfx::vcam {
namespace {

// Decodes and encodes JPEG images in memory, with a separate libjpeg object for each call. Both
// functions install JpegErrorExit and JpegSilence and then set their jump point, so that a fatal
// libjpeg error becomes a false return instead of the end of the process. mgr stays the first
// member because JpegErrorExit casts libjpeg's pointer to it back to the whole struct.
struct JpegError {
  jpeg_error_mgr mgr;
  jmp_buf jump;
};

void JpegErrorExit(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<JpegError*>(cinfo->err);
  std::longjmp(err->jump, 1);
}

void JpegSilence(j_common_ptr, int) {}

}  // namespace

// out must have room for dwWidth * dwHeight * 3 bytes, and after a false return it may be partly
// written.
bool DecodeJpeg(const BYTE* pFrame, size_t cbFrame, DWORD dwWidth, DWORD dwHeight, BYTE* out) {
  jpeg_decompress_struct cinfo{};
  JpegError err{};
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = JpegErrorExit;
  err.mgr.emit_message = JpegSilence;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, const_cast<BYTE*>(pFrame), static_cast<unsigned long>(cbFrame));
  jpeg_read_header(&cinfo, TRUE);
  cinfo.out_color_space = JCS_RGB;
  jpeg_start_decompress(&cinfo);
  // Row addresses are computed from dwWidth, so another size or channel count has to be refused
  // before the first row is written.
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
  // Only after jpeg_finish_compress do pMem and cbMem describe the whole image. libjpeg allocated
  // that buffer with malloc and leaves freeing it to the caller, hence the copy and the free.
  pJpeg->assign(pMem, pMem + cbMem);
  jpeg_destroy_compress(&cinfo);
  std::free(pMem);
  return true;
}

}  // namespace mvfx::vcam
