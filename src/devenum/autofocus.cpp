// The autofocus probe and its configuration values. See autofocus.h.
#include "devenum/autofocus.h"

#include <cstring>
#include <initializer_list>

#include "devenum/capture_filter.h"
#include "mvfx/driver.h"

namespace {

constexpr DWORD kRetryPauseMs = 100;  // before the second length request
constexpr DWORD kProbeBytes = CAMXU_PROBE_MIN_LENGTH;

// A DWORD value of the configuration key within 0 to 255, or false.
bool ReadByteValue(HKEY hKey, const WCHAR* pszName, BYTE* pbValue) {
  DWORD dwType = 0;
  DWORD dwValue = 0;
  DWORD cb = sizeof dwValue;
  if (RegQueryValueExW(hKey, pszName, nullptr, &dwType, reinterpret_cast<BYTE*>(&dwValue), &cb) !=
          ERROR_SUCCESS ||
      dwType != REG_DWORD || cb != sizeof dwValue || dwValue > 0xFF)
    return false;
  *pbValue = static_cast<BYTE>(dwValue);
  return true;
}

bool IsHexDigit(WCHAR c) {
  return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

bool SameLetters(const WCHAR* pszText, const char* pszUpper) {
  for (; *pszUpper; ++pszText, ++pszUpper) {
    WCHAR c = *pszText;
    if (c >= u'a' && c <= u'z') c = static_cast<WCHAR>(c - u'a' + u'A');
    if (c != static_cast<WCHAR>(*pszUpper)) return false;
  }
  return true;
}

// One exchange: write the buffer to control 4, clear it, read control 4 into
// it. False when either request fails.
bool Exchange(IKsControl* pControl, DWORD dwNodeId, BYTE* pBuffer, DWORD cbBuffer) {
  if (cbBuffer > kProbeBytes) std::memset(pBuffer + kProbeBytes, 0, cbBuffer - kProbeBytes);
  HRESULT hr = SendExtensionUnitRequest(pControl, dwNodeId, KSPROPERTY_CAMXU_PROBE_CONTROL,
                                        CAMXU_FLAGS_SET, pBuffer, cbBuffer, nullptr);
  if (FAILED(hr)) {
    SetLastError(static_cast<DWORD>(hr) & 0xFFFF);
    return false;
  }
  std::memset(pBuffer, 0, cbBuffer);
  hr = SendExtensionUnitRequest(pControl, dwNodeId, KSPROPERTY_CAMXU_PROBE_CONTROL, CAMXU_FLAGS_GET,
                                pBuffer, cbBuffer, nullptr);
  if (FAILED(hr)) {
    SetLastError(static_cast<DWORD>(hr) & 0xFFFF);
    return false;
  }
  return true;
}

void SetCommand(BYTE* pBuffer, BYTE bCommand) {
  pBuffer[0] = bCommand;
  pBuffer[1] = 0;
  pBuffer[2] = CAMXU_PROBE_MARKER;
}

// The length that control 4 reports: the byte count of a read without data.
// The count of a request that failed otherwise than by asking for room is no
// length, and counts as 0.
DWORD ControlLength(IKsControl* pControl, DWORD dwNodeId) {
  DWORD cbReturned = 0;
  HRESULT hr = SendExtensionUnitRequest(pControl, dwNodeId, KSPROPERTY_CAMXU_PROBE_CONTROL,
                                        CAMXU_FLAGS_GET, nullptr, 0, &cbReturned);
  if (SUCCEEDED(hr) || hr == HRESULT_FROM_WIN32(ERROR_MORE_DATA) ||
      hr == HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER))
    return cbReturned;
  return 0;
}

}  // namespace

// ------------------------------------------------------------ IsHardwareId

bool IsHardwareId(const WCHAR* pszText) {
  if (pszText == nullptr) return false;
  for (DWORD i = 0; i < kHardwareIdLength; ++i)
    if (pszText[i] == 0) return false;
  if (pszText[kHardwareIdLength] != 0) return false;
  if (!SameLetters(pszText, "VID_") || !SameLetters(pszText + 8, "&PID_")) return false;
  for (DWORD i : {4u, 5u, 6u, 7u, 13u, 14u, 15u, 16u})
    if (!IsHexDigit(pszText[i])) return false;
  return true;
}

// ----------------------------------------------------- LoadAutoFocusConfig

void LoadAutoFocusConfig(AutoFocusConfig* pConfig) {
  pConfig->bSignature1 = kAutoFocusSignature1;
  pConfig->bSignature2 = kAutoFocusSignature2;
  std::memcpy(pConfig->szHardwareId, kAutoFocusHardwareId, sizeof kAutoFocusHardwareId);
  static_assert(sizeof kAutoFocusHardwareId == sizeof pConfig->szHardwareId,
                "the built-in hardware identifier fills its field");

  DWORD dwLastError = GetLastError();  // a missing key is no failure of anything
  HKEY hKey = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kAutoFocusConfigKey, 0, KEY_QUERY_VALUE, &hKey) !=
      ERROR_SUCCESS) {
    SetLastError(dwLastError);
    return;
  }
  ReadByteValue(hKey, WTEXT("Signature1"), &pConfig->bSignature1);
  ReadByteValue(hKey, WTEXT("Signature2"), &pConfig->bSignature2);
  WCHAR szText[kHardwareIdLength + 2] = {};
  DWORD dwType = 0;
  DWORD cb = sizeof szText - sizeof(WCHAR);  // room for a terminator of our own
  if (RegQueryValueExW(hKey, WTEXT("HardwareId"), nullptr, &dwType, reinterpret_cast<BYTE*>(szText),
                       &cb) == ERROR_SUCCESS &&
      dwType == REG_SZ) {
    szText[cb / sizeof(WCHAR)] = 0;
    if (szText[0] == 0)
      pConfig->szHardwareId[0] = 0;
    else if (IsHardwareId(szText))
      std::memcpy(pConfig->szHardwareId, szText, sizeof pConfig->szHardwareId);
  }
  RegCloseKey(hKey);
  SetLastError(dwLastError);
}

// ---------------------------------------------------------- ProbeAutoFocus
// Result: 1 with *pNodeId when the camera confirms autofocus; 0 otherwise
// (last error: the failing call's cause where there was one).

BOOL ProbeAutoFocus(IBaseFilter* pFilter, DWORD* pNodeId, const AutoFocusConfig* pConfig) {
  if (pFilter == nullptr || pNodeId == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  AutoFocusConfig config;
  if (pConfig == nullptr) {
    LoadAutoFocusConfig(&config);
    pConfig = &config;
  }
  DWORD dwNodeId = 0;
  if (!FindExtensionUnitNode(pFilter, &dwNodeId)) return 0;
  IKsControl* pControl = nullptr;
  HRESULT hr = pFilter->QueryInterface(IID_IKsControl, reinterpret_cast<void**>(&pControl));
  if (hr != S_OK || pControl == nullptr) {
    if (pControl != nullptr) pControl->Release();
    SetLastError(static_cast<DWORD>(hr) & 0xFFFF);
    return 0;
  }

  DWORD cbControl = ControlLength(pControl, dwNodeId);
  if (cbControl == 0) {
    Sleep(kRetryPauseMs);
    cbControl = ControlLength(pControl, dwNodeId);
    if (cbControl == 0) cbControl = kProbeBytes;
  }
  if (cbControl < kProbeBytes || cbControl > kMaxControlLength) {
    pControl->Release();
    SetLastError(ERROR_INVALID_DATA);
    return 0;
  }
  BYTE* pBuffer = static_cast<BYTE*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, cbControl));
  if (pBuffer == nullptr) {
    pControl->Release();
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }

  BOOL bAutoFocus = 0;
  // Exchange 1: the first signature byte.
  SetCommand(pBuffer, CAMXU_PROBE_CMD_SIGNATURE1);
  if (Exchange(pControl, dwNodeId, pBuffer, cbControl) && pBuffer[3] == pConfig->bSignature1) {
    // Exchange 2: byte 3 still holds the first signature byte of the reply.
    SetCommand(pBuffer, CAMXU_PROBE_CMD_SIGNATURE2);
    if (Exchange(pControl, dwNodeId, pBuffer, cbControl) && pBuffer[3] == pConfig->bSignature2) {
      // Exchange 3: the capability bits.
      SetCommand(pBuffer, CAMXU_PROBE_CMD_CAPABILITIES);
      pBuffer[3] = 0;
      if (Exchange(pControl, dwNodeId, pBuffer, cbControl) &&
          (pBuffer[3] & CAMXU_CAPABILITY_AUTOFOCUS) != 0) {
        *pNodeId = dwNodeId;
        bAutoFocus = 1;
      }
    }
  }
  HeapFree(GetProcessHeap(), 0, pBuffer);
  pControl->Release();
  return bAutoFocus;
}
