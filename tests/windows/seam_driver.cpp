// A user-mode driver module for the device seam's and the capture-device
// lookup's tests: each device answers a request by writing its control code
// and its own path's length into the output buffer, and the module counts its
// devices' lives.
//
// Parameters: "refuse" fails the device's creation; "nodes=N" gives its
// topology N nodes, node i of type {0x4B540000 + i, ...}. A property request
// (IOCTL_KS_PROPERTY with a KSPROPERTY record in) is answered with one DWORD:
// the property's Id plus 1, plus 100 times the node of a topology request
// (KSP_NODE); without an output it reports that size with ERROR_MORE_DATA.
#include <atomic>
#include <cstring>
#include <cwchar>

#include "mvfxrt/drvmodule.h"
#include "mvfxrt/ks.h"

namespace {

std::atomic<LONG> gCreated{0}, gDestroyed{0}, gLastHandle{0};

struct Device {
  DWORD cchPath;
  DWORD nNodes;
};

DWORD WINAPI Create(const WCHAR* pszPath, const WCHAR* pszParameters, void** ppDevice) {
  if (std::wcscmp(pszParameters, L"refuse") == 0) return ERROR_GEN_FAILURE;
  DWORD nNodes = 0;
  if (std::wcsncmp(pszParameters, L"nodes=", 6) == 0)
    nNodes = static_cast<DWORD>(std::wcstoul(pszParameters + 6, nullptr, 10));
  *ppDevice = new Device{static_cast<DWORD>(std::wcslen(pszPath)), nNodes};
  ++gCreated;
  return ERROR_SUCCESS;
}

DWORD WINAPI IoControl(void* pDevice, DWORD dwCode, void* pIn, DWORD cbIn, void* pOut, DWORD cbOut,
                       DWORD* pcbReturned) {
  if (dwCode == IOCTL_KS_PROPERTY && cbIn >= sizeof(KSPROPERTY)) {
    KSP_NODE node = {};
    std::memcpy(&node, pIn, cbIn < sizeof node ? cbIn : sizeof node);
    DWORD dwAnswer = node.Property.Id + 1;
    if ((node.Property.Flags & KSPROPERTY_TYPE_TOPOLOGY) != 0 && cbIn >= sizeof node)
      dwAnswer += 100 * node.NodeId;
    *pcbReturned = sizeof dwAnswer;
    if (cbOut == 0) return ERROR_MORE_DATA;
    if (cbOut < sizeof dwAnswer) return ERROR_INSUFFICIENT_BUFFER;
    std::memcpy(pOut, &dwAnswer, sizeof dwAnswer);
    return ERROR_SUCCESS;
  }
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

DWORD WINAPI NodeCount(void* pDevice) { return static_cast<Device*>(pDevice)->nNodes; }

BOOL WINAPI NodeType(void* pDevice, DWORD dwNode, GUID* pType) {
  if (dwNode >= static_cast<Device*>(pDevice)->nNodes) return FALSE;
  *pType = GUID{0x4B540000u + dwNode, 0x1111, 0x2222, {1, 2, 3, 4, 5, 6, 7, 8}};
  return TRUE;
}

const MvfxDriverOps kOps = {sizeof(MvfxDriverOps),
                            Create,
                            IoControl,
                            LastHandleClosed,
                            Destroy,
                            NodeCount,
                            NodeType,
                            nullptr,
                            nullptr};

}  // namespace

extern "C" const MvfxDriverOps* WINAPI MvfxDriverGetOps(void) { return &kOps; }

// The counts so far: devices created, destroyed, last-handle notifications.
extern "C" void WINAPI SeamDriverCounts(LONG* pCreated, LONG* pDestroyed, LONG* pLastHandle) {
  *pCreated = gCreated;
  *pDestroyed = gDestroyed;
  *pLastHandle = gLastHandle;
}
