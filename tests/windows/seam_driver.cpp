// A user-mode driver module for the device seam's tests: each device answers
// a request by writing its control code and its own path's length into the
// output buffer, and the module counts its devices' lives.
#include <atomic>
#include <cstring>

#include "mvfx/drvmodule.h"

namespace {

std::atomic<LONG> gCreated{0}, gDestroyed{0}, gLastHandle{0};

struct Device {
  DWORD cchPath;
};

DWORD WINAPI Create(const WCHAR* pszPath, const WCHAR* pszParameters, void** ppDevice) {
  if (std::wcscmp(pszParameters, L"refuse") == 0) return ERROR_GEN_FAILURE;
  *ppDevice = new Device{static_cast<DWORD>(std::wcslen(pszPath))};
  ++gCreated;
  return ERROR_SUCCESS;
}

DWORD WINAPI IoControl(void* pDevice, DWORD dwCode, void*, DWORD, void* pOut, DWORD cbOut,
                       DWORD* pcbReturned) {
  if (cbOut < 8) return ERROR_INSUFFICIENT_BUFFER;
  DWORD a[2] = {dwCode, static_cast<Device*>(pDevice)->cchPath};
  std::memcpy(pOut, a, sizeof a);
  *pcbReturned = sizeof a;
  return ERROR_SUCCESS;
}

void WINAPI LastHandleClosed(void*) { ++gLastHandle; }

void WINAPI Destroy(void* pDevice) {
  delete static_cast<Device*>(pDevice);
  ++gDestroyed;
}

const MvfxDriverOps kOps = {
    sizeof(MvfxDriverOps), Create, IoControl, LastHandleClosed, Destroy, nullptr, nullptr};

}  // namespace

extern "C" const MvfxDriverOps* WINAPI MvfxDriverGetOps(void) { return &kOps; }

// The counts so far: devices created, destroyed, last-handle notifications.
extern "C" void WINAPI SeamDriverCounts(LONG* pCreated, LONG* pDestroyed, LONG* pLastHandle) {
  *pCreated = gCreated;
  *pDestroyed = gDestroyed;
  *pLastHandle = gLastHandle;
}
