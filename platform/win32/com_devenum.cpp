// The capture-device lookup on Windows: CoCreateInstance as the core calls it
// (mvfxrt/win32_system.h maps the name here). The system device enumerator
// is the runtime's (common/com_devenum.cpp) over the seam's cameras, with the
// system's own device enumerator behind it: the video input category lists
// the runtime's cameras, then the system's video inputs; every other category
// is the system's. Every other class goes to the system unchanged.
#define MVFXRT_SYSTEM_CALLS 1
#include "common/devices/com_backend.h"
#include "common/devices/com_object.h"
#include "mvfxrt/win32.h"
#include "win32/devices.h"

namespace mvfxrt::com::dev {

DWORD ListCameras(std::vector<Camera>* pCameras) {
  std::vector<std::pair<std::wstring, std::wstring>> devices;
  MvfxRtWinListDevices(&devices);
  for (auto& d : devices) pCameras->push_back(Camera{std::move(d.first), std::move(d.second)});
  return ERROR_SUCCESS;
}

DWORD OpenCamera(const Text& path, HANDLE* phDevice) { return MvfxRtWinOpenDevice(path, phDevice); }

DWORD ControlCamera(HANDLE hDevice, DWORD dwCode, void* pIn, DWORD cbIn, void* pOut, DWORD cbOut,
                    DWORD* pcbReturned) {
  return MvfxRtWinControlDevice(hDevice, dwCode, pIn, cbIn, pOut, cbOut, pcbReturned);
}

void CloseCamera(HANDLE hDevice) {
  DWORD dwError = GetLastError();
  MvfxRtCloseHandle(hDevice);
  SetLastError(dwError);
}

DWORD NodeCount(HANDLE hDevice) { return MvfxRtWinDeviceNodeCount(hDevice); }

bool NodeType(HANDLE hDevice, DWORD dwNode, GUID* pType) {
  return MvfxRtWinDeviceNodeType(hDevice, dwNode, pType);
}

// Ordinal comparison without letter case, as the seam compares device paths.
int CompareNoCase(TextView a, TextView b) {
  int n = CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                               static_cast<int>(b.size()), TRUE);
  return n == CSTR_LESS_THAN ? -1 : n == CSTR_GREATER_THAN ? 1 : 0;
}

WCHAR UpperChar(WCHAR c) {
  WCHAR s[2] = {c, 0};
  CharUpperBuffW(s, 1);
  return s[0];
}

}  // namespace mvfxrt::com::dev

/* MvfxRtCoCreateInstance: see mvfxrt/win32_system.h. The system decides
** every error of the call itself (COM not initialised on the thread,
** aggregation, context): the system's device enumerator is made first, with
** the caller's arguments. A system without a device enumerator of its own
** (REGDB_E_CLASSNOTREG for an in-process request) still gets the runtime's
** cameras. */
HRESULT WINAPI MvfxRtCoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext,
                                      REFIID riid, LPVOID* ppv) {
  if (!IsEqualGUID(rclsid, CLSID_SystemDeviceEnum))
    return CoCreateInstance(rclsid, pUnkOuter, dwClsContext, riid, ppv);
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  ICreateDevEnum* pSystem = nullptr;
  HRESULT hr = CoCreateInstance(rclsid, pUnkOuter, dwClsContext, IID_ICreateDevEnum,
                                reinterpret_cast<void**>(&pSystem));
  if (FAILED(hr)) {
    pSystem = nullptr;
    bool bNoSystemEnumerator = hr == REGDB_E_CLASSNOTREG && pUnkOuter == nullptr &&
                               (dwClsContext & CLSCTX_INPROC_SERVER) != 0;
    if (!bNoSystemEnumerator) return hr;
  }
  ICreateDevEnum* p = mvfxrt::com::NewSystemDeviceEnum(pSystem);
  if (pSystem) pSystem->Release();
  if (p == nullptr) return E_OUTOFMEMORY;
  hr = p->QueryInterface(riid, ppv);
  p->Release();
  return hr;
}
