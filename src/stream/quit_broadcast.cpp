// Asking the other applications of the camera family to quit.
#include "stream/quit_broadcast.h"

#include <cstdio>
#include <string>

const WCHAR kCameraApplicationsKey[] = WTEXT("SOFTWARE\\Morvanta Tech\\Web Cameras");

namespace {

constexpr WCHAR kQuitMessageSuffix[] = WTEXT("Quit Message");
constexpr WCHAR kQuitEventSuffix[] = WTEXT(" Standalone Console Quit Event");
constexpr DWORD kClassCch = 260;
constexpr DWORD kAppNameCch = 255;      // longest subkey name read, with its terminator
constexpr DWORD kValueNameCch = 16383;  // longest value name, with its terminator

// Appends pszSrc to the terminated text in szOut as far as it fits.
void AppendBounded(WCHAR (&szOut)[QUIT_NAME_CCH], const WCHAR* pszSrc) {
  DWORD i = 0;
  while (i < QUIT_NAME_CCH - 1 && szOut[i] != 0) ++i;
  for (; i < QUIT_NAME_CCH - 1 && *pszSrc != 0; ++i, ++pszSrc) szOut[i] = *pszSrc;
  szOut[i] = 0;
}

void BuildName(const WCHAR* pszApp, const WCHAR* pszSuffix, WCHAR (&szOut)[QUIT_NAME_CCH]) {
  szOut[0] = 0;
  AppendBounded(szOut, pszApp);
  AppendBounded(szOut, pszSuffix);
}

// Standard output takes UTF-8 on this system.
std::string Narrow(const WCHAR* psz) {
  int cb = WideCharToMultiByte(CP_UTF8, 0, psz, -1, nullptr, 0, nullptr, nullptr);
  if (cb <= 1) return std::string();
  std::string out(static_cast<size_t>(cb), '\0');
  WideCharToMultiByte(CP_UTF8, 0, psz, -1, out.data(), cb, nullptr, nullptr);
  out.resize(static_cast<size_t>(cb - 1));
  return out;
}

void ListValues(HKEY hKey, DWORD cValues) {
  if (cValues == 0) return;
  std::printf("\nNumber of values: %d\n", static_cast<int>(cValues));
  std::basic_string<WCHAR> name(kValueNameCch, 0);
  for (DWORD i = 0; i < cValues; ++i) {
    DWORD cch = kValueNameCch;
    if (RegEnumValueW(hKey, i, name.data(), &cch, nullptr, nullptr, nullptr, nullptr) ==
        ERROR_SUCCESS) {
      std::printf("(%d) %s\n", static_cast<int>(i + 1), Narrow(name.c_str()).c_str());
    }
  }
  std::fflush(stdout);
}

}  // namespace

void BuildQuitMessageName(const WCHAR* pszApp, WCHAR (&szOut)[QUIT_NAME_CCH]) {
  BuildName(pszApp, kQuitMessageSuffix, szOut);
}

void BuildQuitEventName(const WCHAR* pszApp, WCHAR (&szOut)[QUIT_NAME_CCH]) {
  BuildName(pszApp, kQuitEventSuffix, szOut);
}

BOOL SetExistingEvent(const WCHAR* pszName) {
  HANDLE hEvent = CreateEventW(nullptr, FALSE, FALSE, pszName);
  if (hEvent == nullptr) return FALSE;
  BOOL bSet = FALSE;
  if (GetLastError() == ERROR_ALREADY_EXISTS) bSet = SetEvent(hEvent) ? TRUE : FALSE;
  CloseHandle(hEvent);
  return bSet;
}

void NotifyCameraApplications(HKEY hKey) {
  WCHAR szClass[kClassCch] = {};
  DWORD cchClass = kClassCch;
  DWORD cSubKeys = 0, cValues = 0;
  if (RegQueryInfoKeyW(hKey, szClass, &cchClass, nullptr, &cSubKeys, nullptr, nullptr, &cValues,
                       nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
    cSubKeys = cValues = 0;
  }

  WCHAR szApp[kAppNameCch] = {};
  for (DWORD i = 0; i < cSubKeys; ++i) {
    DWORD cchApp = kAppNameCch;
    if (RegEnumKeyExW(hKey, i, szApp, &cchApp, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
      continue;
    WCHAR szName[QUIT_NAME_CCH];
    BuildQuitMessageName(szApp, szName);
    UINT uMessage = RegisterWindowMessageW(szName);
    DWORD dwRecipients = BSM_APPLICATIONS;
    BroadcastSystemMessageW(BSF_POSTMESSAGE, &dwRecipients, uMessage, 0, 0);
    BuildQuitEventName(szApp, szName);
    SetExistingEvent(szName);
  }
  ListValues(hKey, cValues);
}

void QuitCameraApplications() {
  HKEY hKey = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kCameraApplicationsKey, 0, KEY_READ, &hKey) !=
      ERROR_SUCCESS)
    return;
  NotifyCameraApplications(hKey);
  RegCloseKey(hKey);
}
