// MvTint.dll: a sample effect plug-in that gives every frame a warm colour
// tint. Its strength, 0 (no tint) to 100 (the tint colour alone), is the
// plug-in's value: the host sets and reads it with the value requests, and
// the plug-in keeps it in its user settings key ("Strength", decimal text),
// so that it holds across sessions. Built with the plug-in helper.
//
// The value is read from the settings at activation; a value set before an
// activation is written when the settings arrive. Frames and value requests
// come on different threads, so the strength is atomic.
#include <atomic>

#include "mvfx/plugin_helper.h"

namespace {

constexpr DWORD kDefaultStrength = 50;
constexpr DWORD kMaxStrength = 100;
constexpr WCHAR kValueName[] = u"Strength";
// The tint colour, blue, green, red.
constexpr unsigned kTint[3] = {40, 150, 255};

class Tint : public mvfx::plugin::PlugIn {
 public:
  static DWORD OnGetResource(DWORD dwResourceId, DWORD dwHostValue, std::u16string* pText) {
    if (dwResourceId == 0) *pText = u"Tint";
    if (dwResourceId == 1)
      *pText = u"Gives every frame a warm tint; the value (0 to 100) is its strength.";
    return dwResourceId <= 1 ? 0 : mvfx::plugin::kRefused;
  }

  DWORD OnSettings(const mvfx::plugin::Settings& settings) override {
    DWORD dwStored = 0;
    if (m_bSetByHost) {
      Store();  // the host's value wins over the stored one
    } else if (settings.ReadDword(mvfx::plugin::SettingsKey::User, kValueName, &dwStored) == 0 &&
               dwStored <= kMaxStrength) {
      m_dwStrength = dwStored;
    }
    return 0;  // a missing or unreadable value leaves the default
  }

  DWORD OnSetValue(DWORD dwValue) override {
    if (dwValue > kMaxStrength) return mvfx::plugin::kRefused;
    m_dwStrength = dwValue;
    m_bSetByHost = true;
    Store();
    return 0;
  }

  DWORD OnGetValue(DWORD* pdwValue) override {
    *pdwValue = m_dwStrength;
    return 0;
  }

  DWORD OnResetDefaultValue() override {
    m_dwStrength = kDefaultStrength;
    Store();
    return 0;
  }

  DWORD OnFrame(mvfx::plugin::Bgr24Frame& frame) override {
    unsigned s = m_dwStrength;
    if (s == 0) return 0;
    for (DWORD y = 0; y < frame.dwHeight; ++y) {
      BYTE* p = frame.Row(y);
      for (DWORD x = 0; x < frame.dwWidth; ++x, p += 3) {
        for (int c = 0; c < 3; ++c) {
          p[c] = static_cast<BYTE>((p[c] * (kMaxStrength - s) + kTint[c] * s + 50) / kMaxStrength);
        }
      }
    }
    return 0;
  }

 private:
  // Writes the strength to the user key once there are settings.
  void Store() {
    const mvfx::plugin::Settings& settings = PlugInSettings();
    if (settings.IsValid()) {
      settings.WriteDword(mvfx::plugin::SettingsKey::User, kValueName, m_dwStrength);
    }
  }

  std::atomic<DWORD> m_dwStrength{kDefaultStrength};
  std::atomic<bool> m_bSetByHost{false};
};

}  // namespace

MVFX_PLUGIN_ENTRY_POINT(Tint)
