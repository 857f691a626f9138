// MvMinimal.dll: the smallest effect plug-in, the one docs/sdk.md builds: it
// halves the brightness of every frame.
#include "mvfx/plugin_helper.h"

class Dim : public mvfx::plugin::PlugIn {
  DWORD OnFrame(mvfx::plugin::Bgr24Frame& frame) override {
    for (DWORD y = 0; y < frame.dwHeight; ++y) {
      BYTE* p = frame.Row(y);
      for (DWORD i = 0; i < frame.cbStride; ++i) p[i] = static_cast<BYTE>(p[i] / 2);
    }
    return 0;
  }
};

MVFX_PLUGIN_ENTRY_POINT(Dim)
