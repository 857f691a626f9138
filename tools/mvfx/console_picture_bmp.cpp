// The console's preview pictures as uncompressed 24-bit BMP (console_picture.h).
#include <cstdint>
#include <cstring>

#include "console_picture.h"

namespace mvfx::tool {
namespace {

// Builds a whole BMP file in one zero-filled string: headers through the two little-endian
// writers, then one padded row after another, so header fields not written stay 0.
void Put16(std::string& s, size_t at, uint16_t v) {
  s[at] = static_cast<char>(v & 0xff);
  s[at + 1] = static_cast<char>(v >> 8);
}

void Put32(std::string& s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
}

}  // namespace

const char* PictureType() { return "image/bmp"; }

std::string EncodePicture(const BYTE* pBgr, int iWidth, int iHeight) {
  if (iWidth <= 0 || iHeight <= 0) return {};
  // BMP rows are padded to a multiple of four bytes: a width of 5 gives 15 + 3 = 18, rounded down
  // to 16. The padding keeps the string's zeros, because only the pixels are copied.
  const size_t row = (static_cast<size_t>(iWidth) * 3 + 3) & ~size_t{3};
  const size_t header = 14 + 40, size = header + row * iHeight;
  std::string bmp(size, '\0');
  bmp[0] = 'B';
  bmp[1] = 'M';
  Put32(bmp, 2, static_cast<uint32_t>(size));
  Put32(bmp, 10, static_cast<uint32_t>(header));
  Put32(bmp, 14, 40);
  Put32(bmp, 18, static_cast<uint32_t>(iWidth));
  // A negative height: the rows top row first, as the preview holds them.
  Put32(bmp, 22, static_cast<uint32_t>(-iHeight));
  Put16(bmp, 26, 1);
  Put16(bmp, 28, 24);
  Put32(bmp, 34, static_cast<uint32_t>(row * iHeight));
  for (int y = 0; y < iHeight; ++y)
    std::memcpy(&bmp[header + row * y], pBgr + static_cast<size_t>(y) * iWidth * 3,
                static_cast<size_t>(iWidth) * 3);
  return bmp;
}

}  // namespace mvfx::tool
