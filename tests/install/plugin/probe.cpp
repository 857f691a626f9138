// MvInstallProbe.dll: an effect plug-in that inverts every frame, built only
// against an installed SDK.
#include "mvfx/plugin_helper.h"

class Invert : public mvfx::plugin::PlugIn {
  DWORD OnFrame(mvfx::plugin::Bgr24Frame& frame) override {
    for (DWORD y = 0; y < frame.dwHeight; ++y) {
      BYTE* p = frame.Row(y);
      for (DWORD i = 0; i < frame.cbStride; ++i) p[i] = static_cast<BYTE>(255 - p[i]);
    }
    return 0;
  }
};

MVFX_PLUGIN_ENTRY_POINT(Invert)
