// The pictures of the console's preview: JPEG through libjpeg-turbo where the
// build has it (console_picture_jpeg.cpp), else uncompressed BMP
// (console_picture_bmp.cpp: the Windows cross build has no libjpeg).
#ifndef MVFX_TOOLS_CONSOLE_PICTURE_H
#define MVFX_TOOLS_CONSOLE_PICTURE_H

#include <string>

#include "mvfxrt/win32.h"

namespace mvfx::tool {

// The media type of EncodePicture's pictures ("image/jpeg", "image/bmp").
const char* PictureType();

// A picture of 8-bit BGR pixels, top row first; empty when it cannot be made.
std::string EncodePicture(const BYTE* pBgr, int iWidth, int iHeight);

}  // namespace mvfx::tool

#endif  // MVFX_TOOLS_CONSOLE_PICTURE_H
