// MvHalfSize.dll: a sample effect plug-in that asks for a smaller frame: its
// catalogue entry's size index is 3 (320 x 240, half of 640 x 480 each way),
// so while it is enabled the frame thread delivers frames at that size and
// scales them back for the camera's consumers. It marks each frame visibly
// with a green border, so that the smaller, rescaled frame shows. Built with
// the plug-in helper; no value, no settings.
#include "mvfx/plugin_helper.h"

namespace {

constexpr DWORD kBorder = 4;             // pixels on each side
constexpr BYTE kGreen[3] = {0, 255, 0};  // blue, green, red

class HalfSize : public mvfx::plugin::PlugIn {
 public:
  static DWORD OnGetResource(DWORD dwResourceId, DWORD dwHostValue, std::u16string* pText) {
    if (dwResourceId == 0) *pText = u"Half size";
    if (dwResourceId == 1) *pText = u"Asks for 320 x 240 frames and draws a green border on them.";
    return dwResourceId <= 1 ? 0 : mvfx::plugin::kRefused;
  }

  DWORD OnFrame(mvfx::plugin::Bgr24Frame& frame) override {
    for (DWORD y = 0; y < frame.dwHeight; ++y) {
      bool bEdgeRow = y < kBorder || y >= frame.dwHeight - kBorder || frame.dwHeight <= 2 * kBorder;
      for (DWORD x = 0; x < frame.dwWidth; ++x) {
        if (bEdgeRow || x < kBorder || x >= frame.dwWidth - kBorder) {
          BYTE* p = frame.Pixel(x, y);
          p[0] = kGreen[0];
          p[1] = kGreen[1];
          p[2] = kGreen[2];
        } else {
          x = frame.dwWidth - kBorder - 1;  // skip the inside of the row
        }
      }
    }
    return 0;
  }
};

}  // namespace

MVFX_PLUGIN_ENTRY_POINT(HalfSize)
