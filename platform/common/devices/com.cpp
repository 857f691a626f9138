// COM's per-thread initialisation, CoCreateInstance, task memory, BSTRs and
// variants.
//
// Each thread keeps its model and its count of initialisations; the process
// keeps the number of threads in the multi-threaded apartment, which makes
// every other thread an implicit member of it (CoCreateInstance works there
// without an initialisation of its own, as on Windows). Objects are
// free-threaded: no call is marshalled between apartments.
//
// A BSTR is one heap block: a 4-byte length in bytes, the characters, and a
// terminating zero; the BSTR points at the first character.
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <new>

#include "common/devices/com_object.h"
#include "common/text/text.h"

namespace mvfxrt::com {

namespace {

struct ThreadCom {
  DWORD dwCount = 0;
  bool bMultithreaded = false;
  ~ThreadCom();
};

std::atomic<long> gMultithreadedThreads{0};

// A thread that ends while still initialised leaves the apartment.
ThreadCom::~ThreadCom() {
  if (dwCount != 0 && bMultithreaded) gMultithreadedThreads.fetch_sub(1);
}

thread_local ThreadCom tCom;

}  // namespace
}  // namespace mvfxrt::com

using namespace mvfxrt::com;

HRESULT WINAPI CoInitializeEx(LPVOID pvReserved, DWORD dwCoInit) {
  if (pvReserved != nullptr) return E_INVALIDARG;
  bool bMulti = (dwCoInit & COINIT_APARTMENTTHREADED) == 0;
  ThreadCom& t = tCom;
  if (t.dwCount == 0) {
    t.dwCount = 1;
    t.bMultithreaded = bMulti;
    if (bMulti) gMultithreadedThreads.fetch_add(1);
    return S_OK;
  }
  if (t.bMultithreaded != bMulti) return RPC_E_CHANGED_MODE;
  ++t.dwCount;
  return S_FALSE;
}

HRESULT WINAPI CoInitialize(LPVOID pvReserved) {
  return CoInitializeEx(pvReserved, COINIT_APARTMENTTHREADED);
}

void WINAPI CoUninitialize(void) {
  ThreadCom& t = tCom;
  if (t.dwCount == 0) return;
  if (--t.dwCount == 0 && t.bMultithreaded) gMultithreadedThreads.fetch_sub(1);
}

HRESULT WINAPI CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext,
                                REFIID riid, LPVOID* ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  if (tCom.dwCount == 0 && gMultithreadedThreads.load() == 0) return CO_E_NOTINITIALIZED;
  if (pUnkOuter != nullptr) return CLASS_E_NOAGGREGATION;
  if (!IsEqualGUID(rclsid, CLSID_SystemDeviceEnum) || (dwClsContext & CLSCTX_INPROC_SERVER) == 0)
    return REGDB_E_CLASSNOTREG;
  ICreateDevEnum* p = NewSystemDeviceEnum();
  if (p == nullptr) return E_OUTOFMEMORY;
  HRESULT hr = p->QueryInterface(riid, ppv);
  p->Release();
  return hr;
}

LPVOID WINAPI CoTaskMemAlloc(SIZE_T cb) { return malloc(cb ? cb : 1); }

void WINAPI CoTaskMemFree(LPVOID pv) { free(pv); }

BSTR WINAPI SysAllocStringLen(const OLECHAR* psz, UINT cch) {
  if (cch > (0x7FFFFFFFu - sizeof(DWORD) - sizeof(OLECHAR)) / sizeof(OLECHAR)) return nullptr;
  size_t cb = sizeof(DWORD) + (static_cast<size_t>(cch) + 1) * sizeof(OLECHAR);
  // The characters start 4 bytes in; a block of malloc is aligned for DWORD.
  BYTE* p = static_cast<BYTE*>(malloc(cb));
  if (p == nullptr) return nullptr;
  DWORD cbText = cch * static_cast<DWORD>(sizeof(OLECHAR));
  memcpy(p, &cbText, sizeof cbText);
  BSTR s = reinterpret_cast<BSTR>(p + sizeof(DWORD));
  if (psz)
    memcpy(s, psz, cbText);
  else
    memset(s, 0, cbText);
  s[cch] = 0;
  return s;
}

BSTR WINAPI SysAllocString(const OLECHAR* psz) {
  if (psz == nullptr) return nullptr;
  return SysAllocStringLen(psz, static_cast<UINT>(mvfxrt::WideLength(psz)));
}

void WINAPI SysFreeString(BSTR bstr) {
  if (bstr) free(reinterpret_cast<BYTE*>(bstr) - sizeof(DWORD));
}

UINT WINAPI SysStringByteLen(BSTR bstr) {
  if (bstr == nullptr) return 0;
  DWORD cb;
  memcpy(&cb, reinterpret_cast<BYTE*>(bstr) - sizeof(DWORD), sizeof cb);
  return cb;
}

UINT WINAPI SysStringLen(BSTR bstr) {
  return SysStringByteLen(bstr) / static_cast<UINT>(sizeof(OLECHAR));
}

void WINAPI VariantInit(VARIANT* pvarg) {
  if (pvarg == nullptr) return;
  pvarg->vt = VT_EMPTY;
  pvarg->wReserved1 = pvarg->wReserved2 = pvarg->wReserved3 = 0;
}

HRESULT WINAPI VariantClear(VARIANT* pvarg) {
  if (pvarg == nullptr) return E_INVALIDARG;
  switch (pvarg->vt) {
    case VT_BSTR:
      SysFreeString(pvarg->u.bstrVal);
      break;
    case VT_UNKNOWN:
    case VT_DISPATCH:
      if (pvarg->u.punkVal) pvarg->u.punkVal->Release();
      break;
    default:
      break;  // values and VT_BYREF own nothing
  }
  pvarg->vt = VT_EMPTY;
  return S_OK;
}
