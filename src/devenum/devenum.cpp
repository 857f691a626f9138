// The device-specific plug-ins of an attached camera: the autofocus plug-in
// for a camera that confirms autofocus through its extension unit, or whose
// device path holds the hardware identifier of the autofocus model.
#include "devenum/devenum.h"

#include "devenum/autofocus.h"
#include "devenum/capture_filter.h"
#include "model/catalogue.h"
#include "model/device.h"
#include "model/tags.h"
#include "mvfx/autofocus.h"

namespace {

// The device-specific autofocus record.
constexpr DWORD kAutoFocusPlugInId = MVAUTOFOCUS_PLUGIN_ID;
constexpr DWORD kAutoFocusCategory = 1;
constexpr DWORD kAutoFocusSizeIndex = 3;
constexpr DWORD kAutoFocusFormatIndex = 3;
constexpr DWORD kAutoFocusOrder = 2;
constexpr char kAutoFocusLibrary[] = MVAUTOFOCUS_LIBRARY;  // found by the library search

// Whether the camera has autofocus: its own answer through the extension
// unit, or else the hardware identifier in its device path.
bool HasAutoFocus(const DeviceContext* pDevice, const AutoFocusConfig& config) {
  CaptureFilterLookup lookup = {};
  BOOL bProbe = 0;
  if (FindCaptureFilter(pDevice->szDevicePath, &lookup) && lookup.pFilter != nullptr) {
    DWORD dwNodeId = 0;
    bProbe = ProbeAutoFocus(lookup.pFilter, &dwNodeId, &config);
  }
  ReleaseCaptureFilter(&lookup);
  if (bProbe) return true;
  return config.szHardwareId[0] != 0 &&
         StrStrIW(pDevice->szDevicePath, config.szHardwareId) != nullptr;
}

}  // namespace

// -------------------------------------------------------- AddDevicePlugIns
// Result: 1 when the decision ran (a record added or not); 0 for a bad device
// record or list (ERROR_INVALID_PARAMETER), or when the record could not be
// added (the list's or the conversion's cause).

BOOL AddDevicePlugIns(DeviceContext* pDevice, TaggedList* pPlugInList) {
  if (!IsDeviceContext(pDevice) || IsBadPointer(pPlugInList)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  AutoFocusConfig config;
  LoadAutoFocusConfig(&config);
  if (!HasAutoFocus(pDevice, config)) return 1;

  auto* pPlugIn =
      static_cast<PlugInContext*>(TaggedListAdd(pPlugInList, LIST_AT_END, sizeof(PlugInContext)));
  if (pPlugIn == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  pPlugIn->dwTag = TAG_PLUGIN;
  pPlugIn->dwPlugInId = kAutoFocusPlugInId;
  pPlugIn->dwOrigin = PIN_ORIGIN_DEVICE;
  pPlugIn->dwCategory = kAutoFocusCategory;
  pPlugIn->dwSizeIndex = kAutoFocusSizeIndex;
  pPlugIn->dwFormatIndex = kAutoFocusFormatIndex;
  pPlugIn->dwOrder = kAutoFocusOrder;
  if (MultiByteToWideChar(CP_ACP, 0, kAutoFocusLibrary, -1, pPlugIn->szLibPath,
                          PLUGIN_LIB_PATH_CCH) == 0) {
    DWORD dwError = GetLastError();
    pPlugIn->dwTag = 0;
    TaggedListRemove(pPlugInList, pPlugIn);
    SetLastError(dwError);
    return 0;
  }
  return 1;
}
