// PIN_MGR_OPEN: creating a manager context with its catalogue, mutexes and
// stream event, after asking the other camera applications to quit.
#include <cstddef>
#include <cstring>

#include "model/catalogue.h"
#include "model/context.h"
#include "model/live_contexts.h"
#include "model/record.h"
#include "mvfx/eiximgfunc.h"
#include "mvfx/host.h"
#include "stream/quit_broadcast.h"
#include "stream/stream.h"

namespace {

// Bounded copy of a terminated text of the request's fixed field.
void CopyProduct(WCHAR (&szDst)[PRODUCT_CCH], const WCHAR* pszSrc) {
  DWORD i = 0;
  for (; i < PRODUCT_CCH - 1 && pszSrc[i] != 0; ++i) szDst[i] = pszSrc[i];
  szDst[i] = 0;
}

// Undoes a half-built context: records, handles, block and key.
void DiscardContext(PinMgrContext* pContext, HKEY hKey) {
  TaggedListRemove(&pContext->PlugInList, nullptr);
  CloseIfSet(pContext->hPlugInListMutex);
  CloseIfSet(pContext->hDeviceListMutex);
  CloseIfSet(pContext->hStreamEvent);
  pContext->dwTag = 0;
  HeapFree(GetProcessHeap(), 0, pContext);
  LONG lResult = RegCloseKey(hKey);
  if (lResult != ERROR_SUCCESS) SetLastError(static_cast<DWORD>(lResult));
}

// The image kernels report rejected arguments through a procedure; in the
// manager they go to the runtime's debug output.
void ReportKernelDiagnostic(const char* pszUnit, const char* pszCondition) {
  WCHAR szText[256];
  int n = MultiByteToWideChar(CP_UTF8, 0, pszUnit, -1, szText, 128);
  if (n <= 0) n = 1, szText[0] = 0;
  const WCHAR kMid[] = WTEXT(": precondition failed: ");
  DWORD i = static_cast<DWORD>(n - 1);
  for (const WCHAR* p = kMid; *p && i < 160; ++p) szText[i++] = *p;
  int m = MultiByteToWideChar(CP_UTF8, 0, pszCondition, -1, szText + i, static_cast<int>(254 - i));
  if (m <= 0) szText[i] = 0;
  OutputDebugStringW(szText);
}

}  // namespace

DWORD OpenManager(void* pRecord) {
  // The record may sit at any address: it is read once into an aligned copy
  // and its out-field written through StoreField.
  if (IsBadPointer(pRecord) ||
      LoadField<DWORD>(pRecord, offsetof(PinMgrOpenRequest, dwSize)) < sizeof(PinMgrOpenRequest))
    return PIN_ERR_INVALID_PARAM;
  PinMgrOpenRequest request;
  LoadRecord(pRecord, &request);
  const PinMgrOpenRequest* pRequest = &request;
  if (pRequest->szProduct[0] == 0) return PIN_ERR_INVALID_PARAM;

  // Without the semaphore the stream bookkeeping could not be serialised; the
  // open fails and the next one tries again.
  StoreField<void*>(pRecord, offsetof(PinMgrOpenRequest, pContext), nullptr);
  if (!EnsureStreamSemaphore()) return PIN_ERR_FAILED;
  eixsetdiagproc(ReportKernelDiagnostic);

  QuitCameraApplications();

  WCHAR szKeyPath[PIN_PLUGINS_KEY_MAX_CCH + 1];
  if (!BuildPlugInsKeyPath(pRequest->szProduct, szKeyPath)) return PIN_ERR_INVALID_PARAM;

  HKEY hKey = nullptr;
  LONG lResult = RegOpenKeyExW(HKEY_LOCAL_MACHINE, szKeyPath, 0, KEY_READ, &hKey);
  if (lResult != ERROR_SUCCESS) {
    SetLastError(static_cast<DWORD>(lResult));
    return PIN_ERR_OPEN_FAILED;
  }

  auto* pContext = static_cast<PinMgrContext*>(
      HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(PinMgrContext)));
  if (pContext == nullptr) {
    RegCloseKey(hKey);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return PIN_ERR_OPEN_FAILED;
  }

  pContext->dwTag = TAG_MANAGER;
  CopyProduct(pContext->szProduct, pRequest->szProduct);
  pContext->hPlugInsKey = hKey;
  pContext->dwHostValue = pRequest->dwHostValue;
  pContext->bFormatAnnounced = 0;

  pContext->hPlugInListMutex = CreateMutexW(nullptr, FALSE, nullptr);
  if (pContext->hPlugInListMutex != nullptr)
    pContext->hDeviceListMutex = CreateMutexW(nullptr, FALSE, nullptr);
  if (pContext->hDeviceListMutex == nullptr) {
    DWORD dwError = GetLastError();
    DiscardContext(pContext, hKey);
    SetLastError(dwError);
    return PIN_ERR_FAILED;
  }

  // A catalogue read only in part still gives a usable context.
  EnumPlugInRegInfo(hKey, AddCataloguePlugIn, &pContext->PlugInList, TRUE);

  pContext->hStreamEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (pContext->hStreamEvent == nullptr) {
    DWORD dwError = GetLastError();
    DiscardContext(pContext, hKey);
    SetLastError(dwError);
    return PIN_ERR_FAILED;
  }

  pContext->nStreamUsers = 0;
  pContext->bStreamOn = 0;
  pContext->bDeviceActive = 0;
  // Live from here: requests naming this address are let in.
  if (!AddLiveContext(pContext)) {
    DiscardContext(pContext, hKey);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return PIN_ERR_FAILED;
  }
  StoreField<void*>(pRecord, offsetof(PinMgrOpenRequest, pContext), pContext);
  return 0;
}
