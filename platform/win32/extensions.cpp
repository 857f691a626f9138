// The runtime's extensions over the system on Windows: the registry's
// transaction brackets (the system commits every call at once), key names
// from the system, the module search of LoadLibraryW, and the debug sink in
// front of the system's debug output.
#define MVFXRT_SYSTEM_CALLS 1
#include <string>
#include <vector>

#include "common/kernel/debug_sink.h"
#include "mvfxrt/win32.h"

namespace {

// NtQueryKey's KeyNameInformation record (winternl.h leaves it out).
struct KeyNameInformation {
  ULONG NameLength;  // bytes
  WCHAR Name[1];
};
constexpr int kKeyNameInformation = 3;
using NtQueryKeyFn = NTSTATUS(NTAPI*)(HANDLE, int, PVOID, ULONG, PULONG);

// The system's name of an open key, or empty.
std::wstring SystemKeyName(HKEY hKey) {
  static NtQueryKeyFn pfn = reinterpret_cast<NtQueryKeyFn>(
      reinterpret_cast<uintptr_t>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryKey")));
  if (pfn == nullptr) return std::wstring();
  std::vector<BYTE> buf(1024);
  for (int i = 0; i < 4; ++i) {
    ULONG cb = 0;
    NTSTATUS s = pfn(hKey, kKeyNameInformation, buf.data(), static_cast<ULONG>(buf.size()), &cb);
    if (NT_SUCCESS(s)) {
      auto* p = reinterpret_cast<KeyNameInformation*>(buf.data());
      return std::wstring(p->Name, p->NameLength / sizeof(WCHAR));
    }
    if (cb <= buf.size()) break;
    buf.resize(cb);
  }
  return std::wstring();
}

// The system's name in the runtime's form: "\REGISTRY\MACHINE\..." or
// "\REGISTRY\USER\<sid>\..." with those words upper-cased, and without the
// 32-bit view's "Wow6432Node" below SOFTWARE, which a 32-bit process never
// names (its HKLM\SOFTWARE is that view).
std::wstring RuntimeKeyName(std::wstring name) {
  auto startsNoCase = [&](size_t pos, const wchar_t* pszPrefix) {
    size_t n = wcslen(pszPrefix);
    return name.size() >= pos + n &&
           CompareStringOrdinal(name.c_str() + pos, static_cast<int>(n), pszPrefix,
                                static_cast<int>(n), TRUE) == CSTR_EQUAL &&
           (name.size() == pos + n || name[pos + n] == L'\\');
  };
  if (startsNoCase(0, L"\\REGISTRY\\MACHINE")) {
    name.replace(0, 17, L"\\REGISTRY\\MACHINE");
    if (startsNoCase(18, L"SOFTWARE\\WOW6432NODE")) name.erase(26, 12);
  } else if (startsNoCase(0, L"\\REGISTRY\\USER")) {
    name.replace(0, 14, L"\\REGISTRY\\USER");
  }
  return name;
}

}  // namespace

/* MvfxRtRegBeginTransaction: nothing to bracket; see mvfxrt/win32_system.h. */
LONG WINAPI MvfxRtRegBeginTransaction(HKEY hKey) {
  return hKey == nullptr ? ERROR_INVALID_HANDLE : ERROR_SUCCESS;
}

/* MvfxRtRegEndTransaction: the calls are committed already. */
LONG WINAPI MvfxRtRegEndTransaction(HKEY hKey, BOOL bCommit) {
  (void)bCommit;
  return hKey == nullptr ? ERROR_INVALID_HANDLE : ERROR_SUCCESS;
}

/* MvfxRtRegQueryKeyName: the system's name of the key, terminated; *lpcchName
** is the size needed (with the terminator) when the buffer is short. */
LONG WINAPI MvfxRtRegQueryKeyName(HKEY hKey, LPWSTR lpName, LPDWORD lpcchName) {
  if (lpcchName == nullptr) return ERROR_INVALID_PARAMETER;
  std::wstring name = RuntimeKeyName(SystemKeyName(hKey));
  if (name.empty()) return ERROR_INVALID_HANDLE;
  DWORD cchNeed = static_cast<DWORD>(name.size() + 1);
  if (lpName == nullptr || *lpcchName < cchNeed) {
    *lpcchName = cchNeed;
    return ERROR_MORE_DATA;
  }
  name.copy(lpName, name.size());
  lpName[name.size()] = 0;
  *lpcchName = cchNeed - 1;
  return ERROR_SUCCESS;
}

/* MvfxRtRegLocateHive / MvfxRtRegQueryHiveFile: the system's hives have no
** file of the runtime's. */
LONG WINAPI MvfxRtRegLocateHive(HKEY hHive, LPSTR pszPath, LPDWORD pcbPath) {
  (void)hHive;
  (void)pszPath;
  (void)pcbPath;
  return ERROR_NOT_SUPPORTED;
}

LONG WINAPI MvfxRtRegQueryHiveFile(HKEY hKey, LPSTR pszPath, LPDWORD pcbPath) {
  (void)hKey;
  (void)pszPath;
  (void)pcbPath;
  return ERROR_NOT_SUPPORTED;
}

/* MvfxRtRegistryReset: nothing per process to reset. */
void WINAPI MvfxRtRegistryReset(void) {}

/* MvfxRtFindModule: the file LoadLibraryW would load, as UTF-8. */
DWORD WINAPI MvfxRtFindModule(LPCWSTR lpLibFileName, LPSTR pszPath, LPDWORD pcbPath) {
  if (lpLibFileName == nullptr || pcbPath == nullptr) return ERROR_INVALID_PARAMETER;
  WCHAR szFound[MAX_PATH * 4];
  DWORD cch = SearchPathW(nullptr, lpLibFileName, L".dll", MAX_PATH * 4, szFound, nullptr);
  if (cch == 0 || cch >= MAX_PATH * 4) return ERROR_MOD_NOT_FOUND;
  int cb = WideCharToMultiByte(CP_UTF8, 0, szFound, -1, nullptr, 0, nullptr, nullptr);
  if (cb <= 0) return ERROR_MOD_NOT_FOUND;
  if (pszPath == nullptr || *pcbPath < static_cast<DWORD>(cb)) {
    *pcbPath = static_cast<DWORD>(cb);
    return ERROR_MORE_DATA;
  }
  WideCharToMultiByte(CP_UTF8, 0, szFound, -1, pszPath, cb, nullptr, nullptr);
  *pcbPath = static_cast<DWORD>(cb - 1);
  return ERROR_SUCCESS;
}

/* MvfxRtOutputDebugStringW: the text as UTF-8 to the sink, else the system's
** OutputDebugStringW. */
void WINAPI MvfxRtOutputDebugStringW(LPCWSTR lpOutputString) {
  if (lpOutputString == nullptr) return;
  int cb = WideCharToMultiByte(CP_UTF8, 0, lpOutputString, -1, nullptr, 0, nullptr, nullptr);
  if (cb > 0) {
    std::string text(static_cast<size_t>(cb), '\0');
    WideCharToMultiByte(CP_UTF8, 0, lpOutputString, -1, text.data(), cb, nullptr, nullptr);
    if (mvfxrt::DeliverToDebugSink(text.c_str())) return;
  }
  OutputDebugStringW(lpOutputString);
}

/* MvfxRtOutputDebugStringA: the text as given to the sink, else the system's. */
void WINAPI MvfxRtOutputDebugStringA(LPCSTR lpOutputString) {
  if (lpOutputString == nullptr) return;
  if (!mvfxrt::DeliverToDebugSink(lpOutputString)) OutputDebugStringA(lpOutputString);
}
