// CallPlugInGuarded: see guarded_call.h.
#include "plugins/guarded_call.h"

#include "mvfx/host.h"

namespace {

constexpr DWORD kLineCch = 400;

void Append(WCHAR* pszLine, DWORD& n, const char* psz) {
  for (; *psz != 0 && n < kLineCch - 1; ++psz) pszLine[n++] = static_cast<WCHAR>(*psz);
}

// " <library>: MvFxPlugInEntryPoint(<message>) let an exception out; ...".
// The library path is looked at within its field's 256 characters.
void TraceException(const WCHAR* pszLibPath, DWORD dwMessage) {
  WCHAR szLine[kLineCch];
  DWORD n = 0;
  Append(szLine, n, " ");
  for (DWORD i = 0; pszLibPath != nullptr && i < 256 && pszLibPath[i] != 0 && n < 300; ++i)
    szLine[n++] = pszLibPath[i];
  Append(szLine, n, ": MvFxPlugInEntryPoint(");
  char digits[11];
  int i = 10;
  digits[i] = 0;
  do {
    digits[--i] = static_cast<char>('0' + dwMessage % 10);
    dwMessage /= 10;
  } while (dwMessage != 0);
  Append(szLine, n, digits + i);
  Append(szLine, n, ") let an exception out; the call counts as refused.\r\n");
  szLine[n] = 0;
  OutputDebugStringW(szLine);
}

}  // namespace

DWORD CallPlugInGuarded(const WCHAR* pszLibPath, PFN_MvFxPlugInEntryPoint pfn, DWORD hInstance,
                        DWORD dwMessage, void* pRecord) {
  try {
    return pfn(hInstance, dwMessage, pRecord);
  } catch (...) {
    TraceException(pszLibPath, dwMessage);
    return PIN_ERR_FAILED;
  }
}
