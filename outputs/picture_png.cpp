// PNG files read with libpng's simplified interface.
#include <png.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "picture.h"

namespace mvfx::output {

bool LoadPicture(const std::string& file, Picture* pPicture, std::string* pError) {
  std::ifstream probe(file, std::ios::binary);
  if (!probe) {
    *pError = "the picture " + file + " cannot be read: " + std::strerror(errno);
    return false;
  }
  probe.close();
  png_image image;
  // libpng requires the structure zeroed, with its version set, before the read begins.
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, file.c_str())) {
    *pError = "the picture " + file + " is no PNG file it can read (" + image.message + ")";
    png_image_free(&image);
    return false;
  }
  // Checked before anything is allocated: the largest picture accepted takes 8192 * 8192 * 3
  // bytes, about 201 MB.
  if (image.width == 0 || image.height == 0 || image.width > kMaxPictureSide ||
      image.height > kMaxPictureSide) {
    *pError = "the picture " + file + " is " + std::to_string(image.width) + "x" +
              std::to_string(image.height) + "; at most " + std::to_string(kMaxPictureSide) +
              " a side";
    png_image_free(&image);
    return false;
  }
  // Set after the header is read, which fills in the file's own format, and before PNG_IMAGE_SIZE,
  // which depends on it.
  image.format = PNG_FORMAT_RGB;  // transparency is composed over black
  Picture p;
  p.width = image.width;
  p.height = image.height;
  p.rgb.resize(PNG_IMAGE_SIZE(image));
  const png_color black = {0, 0, 0};
  // A row stride of 0 means packed rows, which Fit relies on when it indexes the pixels. Decoding
  // goes into a local, so a failure leaves pPicture unchanged.
  if (!png_image_finish_read(&image, &black, p.rgb.data(), 0, nullptr)) {
    *pError = "the picture " + file + " cannot be decoded (" + image.message + ")";
    png_image_free(&image);
    return false;
  }
  *pPicture = std::move(p);
  // No free is needed here, as a successful finish releases libpng's state itself.
  return true;
}

}  // namespace mvfx::output
