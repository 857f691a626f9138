// MvGrayscale.dll: a sample effect plug-in that turns every frame to shades
// of grey: each pixel takes its luma (BT.601 weights, 8-bit fixed point) in
// all three channels. Built with the plug-in helper; no value, no settings.
#include "mvfx/plugin_helper.h"

namespace {

class Grayscale : public mvfx::plugin::PlugIn {
 public:
  static DWORD OnGetResource(DWORD dwResourceId, DWORD dwHostValue, std::u16string* pText) {
    if (dwResourceId == 0) *pText = u"Grayscale";
    if (dwResourceId == 1) *pText = u"Shows every frame in shades of grey.";
    return dwResourceId <= 1 ? 0 : mvfx::plugin::kRefused;
  }

  DWORD OnFrame(mvfx::plugin::Bgr24Frame& frame) override {
    for (DWORD y = 0; y < frame.dwHeight; ++y) {
      BYTE* p = frame.Row(y);
      for (DWORD x = 0; x < frame.dwWidth; ++x, p += 3) {
        // 0.114 B + 0.587 G + 0.299 R, weights summing to 256.
        unsigned luma = (29u * p[0] + 150u * p[1] + 77u * p[2] + 128u) >> 8;
        p[0] = p[1] = p[2] = static_cast<BYTE>(luma);
      }
    }
    return 0;
  }
};

}  // namespace

MVFX_PLUGIN_ENTRY_POINT(Grayscale)
