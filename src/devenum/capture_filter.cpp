// The capture-device lookup and the extension unit's node search. See
// capture_filter.h for the contract.
#include "devenum/capture_filter.h"

#include "mvfx/driver.h"

namespace {

const GUID kCameraXu = STATIC_KSPROPSETID_CameraXu;

// The string of a VT_BSTR variant, or null.
BSTR BstrOf(VARIANT* pVar) { return V_VT(pVar) == VT_BSTR ? V_BSTR(pVar) : nullptr; }

// A failed COM call: its HRESULT's low 16 bits become the last error.
void SetLastErrorFrom(HRESULT hr) { SetLastError(static_cast<DWORD>(hr) & 0xFFFF); }

template <typename T>
void ReleaseAndClear(T*& p) {
  if (p != nullptr) {
    p->Release();
    p = nullptr;
  }
}

// Reads the moniker's "DevicePath" into szPath (cut at kMonikerPathCch - 1
// characters). False when the moniker has no bag or the path cannot be read.
bool ReadMonikerPath(IMoniker* pMoniker, WCHAR (&szPath)[kMonikerPathCch]) {
  IPropertyBag* pBag = nullptr;
  HRESULT hr =
      pMoniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, reinterpret_cast<void**>(&pBag));
  if (FAILED(hr) || pBag == nullptr) {
    SetLastErrorFrom(hr);
    return false;
  }
  VARIANT var;
  VariantInit(&var);
  hr = pBag->Read(WTEXT("DevicePath"), &var, nullptr);
  BSTR bstrPath = SUCCEEDED(hr) ? BstrOf(&var) : nullptr;
  bool bRead = bstrPath != nullptr;
  if (bRead) {
    DWORD i = 0;
    for (; i < kMonikerPathCch - 1 && bstrPath[i] != 0; ++i) szPath[i] = bstrPath[i];
    szPath[i] = 0;
  } else if (FAILED(hr)) {
    SetLastErrorFrom(hr);
  }
  VariantClear(&var);  // frees the string
  pBag->Release();
  return bRead;
}

}  // namespace

// -------------------------------------------------------- FindCaptureFilter
// Result: 1 with pFilter and pKsPropertySet set; 0 otherwise (last error: the
// failing call's HRESULT, low 16 bits; ERROR_INVALID_PARAMETER for a null
// argument; ERROR_FILE_NOT_FOUND when no device has the path).

BOOL FindCaptureFilter(const WCHAR* pszDevicePath, CaptureFilterLookup* pLookup) {
  if (pszDevicePath == nullptr || pLookup == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // S_OK: this lookup's own initialisation. S_FALSE: COM was initialised on
  // the thread already, and this call counted once more, so it is undone as
  // well. RPC_E_CHANGED_MODE: the thread is in the multi-threaded apartment;
  // nothing was counted and nothing is undone.
  HRESULT hr = CoInitialize(nullptr);
  if (hr == S_OK || hr == S_FALSE) {
    pLookup->bComInitialized = 1;
  } else if (hr != RPC_E_CHANGED_MODE) {
    SetLastErrorFrom(hr);
    return 0;
  }

  ICreateDevEnum* pDevEnum = nullptr;
  hr = CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                        reinterpret_cast<void**>(&pDevEnum));
  if (FAILED(hr) || pDevEnum == nullptr) {
    SetLastErrorFrom(hr);
    return 0;
  }
  IEnumMoniker* pEnum = nullptr;
  hr = pDevEnum->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, &pEnum, 0);
  pDevEnum->Release();
  if (hr != S_OK || pEnum == nullptr) {  // S_FALSE: the category is empty
    if (pEnum != nullptr) pEnum->Release();
    SetLastError(FAILED(hr) ? static_cast<DWORD>(hr) & 0xFFFF : ERROR_FILE_NOT_FOUND);
    return 0;
  }

  pEnum->Reset();
  IMoniker* pMoniker = nullptr;
  while (pEnum->Next(1, &pMoniker, nullptr) == S_OK && pMoniker != nullptr) {
    WCHAR szPath[kMonikerPathCch];
    if (ReadMonikerPath(pMoniker, szPath) && StrCmpIW(szPath, pszDevicePath) == 0) {
      hr = pMoniker->BindToObject(nullptr, nullptr, IID_IBaseFilter,
                                  reinterpret_cast<void**>(&pLookup->pFilter));
      pMoniker->Release();
      if (FAILED(hr) || pLookup->pFilter == nullptr) {
        pLookup->pFilter = nullptr;
        pEnum->Release();
        SetLastErrorFrom(hr);
        return 0;
      }
      break;
    }
    pMoniker->Release();
    pMoniker = nullptr;
  }
  pEnum->Release();

  if (pLookup->pFilter == nullptr) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return 0;
  }
  hr = pLookup->pFilter->QueryInterface(IID_IKsPropertySet,
                                        reinterpret_cast<void**>(&pLookup->pKsPropertySet));
  if (FAILED(hr) || pLookup->pKsPropertySet == nullptr) {
    pLookup->pKsPropertySet = nullptr;
    ReleaseAndClear(pLookup->pFilter);
    SetLastErrorFrom(hr);
    return 0;
  }
  return 1;
}

// ----------------------------------------------------- ReleaseCaptureFilter
// Result: 1; 0 for a null record.

BOOL ReleaseCaptureFilter(CaptureFilterLookup* pLookup) {
  if (pLookup == nullptr) return 0;
  ReleaseAndClear(pLookup->pKsPropertySet);
  ReleaseAndClear(pLookup->pFilter);
  if (pLookup->bComInitialized == 1) {
    CoUninitialize();
    pLookup->bComInitialized = 0;
  }
  return 1;
}

// ------------------------------------------------- SendExtensionUnitRequest

HRESULT SendExtensionUnitRequest(IKsControl* pControl, DWORD dwNodeId, DWORD dwPropertyId,
                                 DWORD dwFlags, void* pData, DWORD cbData, DWORD* pcbReturned) {
  KSP_NODE node = {};
  node.Property.Set = kCameraXu;
  node.Property.Id = dwPropertyId;
  node.Property.Flags = dwFlags;
  node.NodeId = dwNodeId;
  node.Reserved = 0;
  ULONG cbReturned = 0;
  HRESULT hr = pControl->KsProperty(&node.Property, sizeof node, pData, cbData, &cbReturned);
  if (pcbReturned != nullptr) *pcbReturned = cbReturned;
  return hr;
}

// --------------------------------------------------- FindExtensionUnitNode
// Result: 1 with *pNodeId; 0 (last error: the failing call's HRESULT, low 16
// bits, or ERROR_NOT_FOUND when no node carries the set).

BOOL FindExtensionUnitNode(IBaseFilter* pFilter, DWORD* pNodeId) {
  if (pFilter == nullptr || pNodeId == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  IKsTopologyInfo* pTopology = nullptr;
  HRESULT hr = pFilter->QueryInterface(IID_IKsTopologyInfo, reinterpret_cast<void**>(&pTopology));
  if (FAILED(hr) || pTopology == nullptr) {
    SetLastErrorFrom(hr);
    return 0;
  }
  DWORD nNodes = 0;
  hr = pTopology->get_NumNodes(&nNodes);
  if (FAILED(hr)) {
    pTopology->Release();
    SetLastErrorFrom(hr);
    return 0;
  }
  IKsControl* pControl = nullptr;
  hr = pFilter->QueryInterface(IID_IKsControl, reinterpret_cast<void**>(&pControl));
  if (FAILED(hr) || pControl == nullptr) {
    pTopology->Release();
    SetLastErrorFrom(hr);
    return 0;
  }

  BOOL bFound = 0;
  for (DWORD dwNode = 0; dwNode < nNodes; ++dwNode) {
    hr = SendExtensionUnitRequest(pControl, dwNode, KSPROPERTY_CAMXU_NODE_SEARCH, CAMXU_FLAGS_GET,
                                  nullptr, 0, nullptr);
    DWORD dwCode = static_cast<DWORD>(hr) & 0xFFFF;
    if (FAILED(hr) && (dwCode == ERROR_NOT_FOUND || dwCode == ERROR_SET_NOT_FOUND)) continue;
    // Any other answer, success or failure, means that the node carries the set.
    *pNodeId = dwNode;
    bFound = 1;
    break;
  }
  pControl->Release();
  pTopology->Release();
  if (!bFound) SetLastError(ERROR_NOT_FOUND);
  return bFound;
}
