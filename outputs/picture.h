// The still pictures of the placeholder: a PNG file read once, and frames
// made from it or from the last frame, in an output's format.
#ifndef MVFX_OUTPUTS_PICTURE_H
#define MVFX_OUTPUTS_PICTURE_H

#include <cstdint>
#include <string>
#include <vector>

#include "output.h"

namespace mvfx::output {

// A picture as rows of red, green, blue, top row first.
struct Picture {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> rgb;
};

// Reads a PNG file (any colour type; transparency over black). False with
// the reason: missing, unreadable, not a PNG, larger than kMaxPictureSide.
constexpr uint32_t kMaxPictureSide = 8192;
bool LoadPicture(const std::string& file, Picture* pPicture, std::string* pError);

// The bytes of an uncompressed frame of the format; 0 for MJPG.
size_t FrameSizeOf(const OutputFormat& format);

// The picture scaled to fit the format's size, centred on black, in the
// format (RGB24 as a bottom-up DIB). False for MJPG, which the placeholder
// cannot encode.
bool RenderPicture(const Picture& picture, const OutputFormat& format, std::vector<BYTE>* pFrame);

// The frame dimmed to half its brightness, its colour halved towards grey;
// an MJPG frame is kept as it is. pOut keeps its capacity.
void DimFrame(const OutputFormat& format, const BYTE* pFrame, size_t cbFrame,
              std::vector<BYTE>* pOut);

}  // namespace mvfx::output

#endif  // MVFX_OUTPUTS_PICTURE_H
