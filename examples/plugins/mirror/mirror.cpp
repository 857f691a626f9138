// MvMirror.dll: a sample effect plug-in that mirrors every frame left to
// right, as a mirror shows the person in front of the camera. Built with the
// plug-in helper; it has no value and no settings.
#include <utility>

#include "mvfx/plugin_helper.h"

namespace {

class Mirror : public mvfx::plugin::PlugIn {
 public:
  // Resource 0 is the plug-in's name, 1 its description.
  static DWORD OnGetResource(DWORD dwResourceId, DWORD dwHostValue, std::u16string* pText) {
    if (dwResourceId == 0) *pText = u"Mirror";
    if (dwResourceId == 1) *pText = u"Shows every frame mirrored left to right.";
    return dwResourceId <= 1 ? 0 : mvfx::plugin::kRefused;
  }

  DWORD OnFrame(mvfx::plugin::Bgr24Frame& frame) override {
    for (DWORD y = 0; y < frame.dwHeight; ++y) {
      BYTE* pLeft = frame.Pixel(0, y);
      BYTE* pRight = frame.Pixel(frame.dwWidth - 1, y);
      for (; pLeft < pRight; pLeft += 3, pRight -= 3) {
        std::swap(pLeft[0], pRight[0]);
        std::swap(pLeft[1], pRight[1]);
        std::swap(pLeft[2], pRight[2]);
      }
    }
    return 0;
  }
};

}  // namespace

MVFX_PLUGIN_ENTRY_POINT(Mirror)
