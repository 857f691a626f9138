// MvAutoFocus.dll: the device-specific plug-in of the cameras that have
// autofocus. It drives the focus of the attached camera through the camera's
// vendor extension unit (mvfx/autofocus.h):
//   - value (388/389): the focus position, 0 to 255, set on and read from the
//     camera;
//   - text (390) "autofocus": one autofocus run of the camera;
//   - reset (391): the position MVAUTOFOCUS_DEFAULT_FOCUS.
// Every request finds the camera's capture filter by the device path of the
// activation's settings, sends its commands and lets go of the filter again,
// so that nothing is held between requests. Before the plug-in is enabled for
// a camera (no settings yet) it refuses them. It wants no frames.
#include <cstring>

#include "devenum/capture_filter.h"
#include "mvfx/autofocus.h"
#include "mvfx/driver.h"
#include "mvfx/plugin_helper.h"

namespace {

constexpr DWORD kCommandBytes = CAMXU_PROBE_MIN_LENGTH;
constexpr DWORD kMaxControlBytes = 64;  // longer controls are not this camera family's

// The extension unit of the camera at one device path, for one request.
class FocusControl {
 public:
  explicit FocusControl(const mvfx::plugin::Text& devicePath) {
    if (devicePath.empty() || !FindCaptureFilter(devicePath.c_str(), &m_lookup)) return;
    if (!FindExtensionUnitNode(m_lookup.pFilter, &m_dwNodeId)) return;
    if (m_lookup.pFilter->QueryInterface(IID_IKsControl, reinterpret_cast<void**>(&m_pControl)) !=
        S_OK) {
      m_pControl = nullptr;
      return;
    }
    // The control's length: a read without data answers it (0: four bytes).
    DWORD cbReturned = 0;
    SendExtensionUnitRequest(m_pControl, m_dwNodeId, KSPROPERTY_CAMXU_PROBE_CONTROL,
                             CAMXU_FLAGS_GET, nullptr, 0, &cbReturned);
    m_cbControl = cbReturned == 0 ? kCommandBytes : cbReturned;
  }
  ~FocusControl() {
    if (m_pControl != nullptr) m_pControl->Release();
    ReleaseCaptureFilter(&m_lookup);
  }
  FocusControl(const FocusControl&) = delete;
  FocusControl& operator=(const FocusControl&) = delete;

  // Sends {command, 0, 0, value} and reads the answer: the camera's focus
  // position. False when the camera cannot be reached or refuses.
  bool Command(BYTE bCommand, BYTE bValue, BYTE* pbPosition) {
    if (m_pControl == nullptr || m_cbControl < kCommandBytes || m_cbControl > kMaxControlBytes)
      return false;
    BYTE buffer[kMaxControlBytes] = {};
    buffer[0] = bCommand;
    buffer[3] = bValue;
    if (FAILED(SendExtensionUnitRequest(m_pControl, m_dwNodeId, KSPROPERTY_CAMXU_PROBE_CONTROL,
                                        CAMXU_FLAGS_SET, buffer, m_cbControl, nullptr)))
      return false;
    std::memset(buffer, 0, sizeof buffer);
    if (FAILED(SendExtensionUnitRequest(m_pControl, m_dwNodeId, KSPROPERTY_CAMXU_PROBE_CONTROL,
                                        CAMXU_FLAGS_GET, buffer, m_cbControl, nullptr)))
      return false;
    *pbPosition = buffer[3];
    return true;
  }

 private:
  CaptureFilterLookup m_lookup = {};
  IKsControl* m_pControl = nullptr;
  DWORD m_dwNodeId = 0;
  DWORD m_cbControl = 0;
};

bool IsOneShotText(const mvfx::plugin::Text& text) {
  const char* pszWord = MVAUTOFOCUS_TEXT_ONE_SHOT;
  size_t n = std::strlen(pszWord);
  if (text.size() != n) return false;
  for (size_t i = 0; i < n; ++i) {
    WCHAR c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<WCHAR>(c - 'A' + 'a');
    if (c != static_cast<WCHAR>(pszWord[i])) return false;
  }
  return true;
}

class AutoFocus : public mvfx::plugin::PlugIn {
 public:
  static DWORD OnGetResource(DWORD dwResourceId, DWORD dwHostValue, mvfx::plugin::Text* pText) {
    if (dwResourceId == 0) *pText = WTEXT("Autofocus");
    if (dwResourceId == 1)
      *pText = WTEXT("The camera's focus: the value (0 to 255) is its position; the text ")
          WTEXT("\"autofocus\" focuses once.");
    return dwResourceId <= 1 ? 0 : mvfx::plugin::kRefused;
  }

  bool WantsFramesAtActivation() const override { return false; }

  DWORD OnSetValue(DWORD dwValue) override {
    if (dwValue > MVAUTOFOCUS_MAX_FOCUS) return mvfx::plugin::kRefused;
    return Send(CAMXU_FOCUS_CMD_SET, static_cast<BYTE>(dwValue), nullptr);
  }

  DWORD OnGetValue(DWORD* pdwValue) override {
    BYTE bPosition = 0;
    DWORD dw = Send(CAMXU_FOCUS_CMD_GET, 0, &bPosition);
    if (dw == 0) *pdwValue = bPosition;
    return dw;
  }

  // The text goes to every initialised plug-in: text for another one is
  // not refused, only left alone.
  DWORD OnSetText(const mvfx::plugin::Text& text) override {
    if (!IsOneShotText(text)) return 0;
    return Send(CAMXU_FOCUS_CMD_ONE_SHOT, 0, nullptr);
  }

  DWORD OnResetDefaultValue() override {
    // Before an activation there is no camera to reset; that is no failure.
    if (!PlugInSettings().IsValid()) return 0;
    return Send(CAMXU_FOCUS_CMD_SET, MVAUTOFOCUS_DEFAULT_FOCUS, nullptr);
  }

 private:
  DWORD Send(BYTE bCommand, BYTE bValue, BYTE* pbPosition) {
    const mvfx::plugin::Settings& settings = PlugInSettings();
    if (!settings.IsValid()) return mvfx::plugin::kRefused;
    FocusControl control(settings.DevicePath());
    BYTE bPosition = 0;
    if (!control.Command(bCommand, bValue, &bPosition)) return mvfx::plugin::kRefused;
    if (pbPosition != nullptr) *pbPosition = bPosition;
    return 0;
  }
};

}  // namespace

MVFX_PLUGIN_ENTRY_POINT(AutoFocus)
