// The COM lookup's cameras over the runtime's own devices (common/devices.h).
#include "common/devices/com_backend.h"
#include "common/devices/devices.h"
#include "common/text/text.h"
#include "mvfxrt/kernel.h"

namespace mvfxrt::com::dev {

DWORD ListCameras(std::vector<Camera>* pCameras) {
  for (DWORD i = 0;; ++i) {
    Camera c;
    DWORD dwError = EnumDevice(i, &c.path, &c.name);
    if (dwError == ERROR_NO_MORE_ITEMS) return ERROR_SUCCESS;
    if (dwError != ERROR_SUCCESS) return dwError;
    pCameras->push_back(std::move(c));
  }
}

DWORD OpenCamera(const Text& path, HANDLE* phDevice) { return OpenDevice(path, phDevice); }

DWORD ControlCamera(HANDLE hDevice, DWORD dwCode, void* pIn, DWORD cbIn, void* pOut, DWORD cbOut,
                    DWORD* pcbReturned) {
  return ControlDevice(hDevice, dwCode, pIn, cbIn, pOut, cbOut, pcbReturned);
}

void CloseCamera(HANDLE hDevice) { CloseHandle(hDevice); }

DWORD NodeCount(HANDLE hDevice) { return DeviceNodeCount(hDevice); }

bool NodeType(HANDLE hDevice, DWORD dwNode, GUID* pType) {
  return DeviceNodeType(hDevice, dwNode, pType);
}

int CompareNoCase(TextView a, TextView b) { return mvfxrt::CompareNoCase(a, b); }

WCHAR UpperChar(WCHAR c) { return mvfxrt::UpperChar(c); }

}  // namespace mvfxrt::com::dev
