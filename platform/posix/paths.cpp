// Paths and data folders on POSIX: GetFullPathNameW over the current folder
// (getcwd) and SHGetFolderPathW over the XDG data folders (getenv).
//
// A path is one of three kinds: a Windows path with a drive ("D:\Plug"),
// kept with '\'; a POSIX path from the root ("/opt/x" or "\opt\x"), kept
// with '/'; and a relative one, taken below the current folder. Both
// separators are read in every kind.
#include <errno.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/text/text.h"
#include "mvfxrt/kernel.h"
#include "mvfxrt/shell.h"

namespace {

constexpr size_t kMaxFullPath = 32767;  // longest path of the Windows API, in characters

bool IsSeparator(WCHAR c) { return c == u'\\' || c == u'/'; }

bool IsDriveLetter(WCHAR c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); }

DWORD ErrorOfErrno(int e) {
  switch (e) {
    case EACCES:
    case EPERM:
      return ERROR_ACCESS_DENIED;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    case ENAMETOOLONG:
    case ERANGE:
      return ERROR_FILENAME_EXCED_RANGE;
    default:
      return ERROR_PATH_NOT_FOUND;
  }
}

// The current folder in UTF-16, or false with *pdwError.
bool CurrentFolder(std::u16string* pFolder, DWORD* pdwError) {
  std::vector<char> buffer(4096);
  for (;;) {
    if (getcwd(buffer.data(), buffer.size()) != nullptr) break;
    if (errno != ERANGE || buffer.size() >= 1u << 20) {
      *pdwError = ErrorOfErrno(errno);
      return false;
    }
    buffer.resize(buffer.size() * 2);
  }
  *pFolder = mvfxrt::ToUtf16(buffer.data());
  return true;
}

// Appends the components of text to parts, resolving "." and "..".
void AddComponents(std::u16string_view text, std::vector<std::u16string_view>* pParts) {
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && IsSeparator(text[i])) ++i;
    size_t j = i;
    while (j < text.size() && !IsSeparator(text[j])) ++j;
    std::u16string_view part = text.substr(i, j - i);
    if (part == u"..") {
      if (!pParts->empty()) pParts->pop_back();
    } else if (!part.empty() && part != u".") {
      pParts->push_back(part);
    }
    i = j;
  }
}

// The full form of name, or false with *pdwError.
bool FullPath(std::u16string_view name, std::u16string* pFull, DWORD* pdwError) {
  std::u16string root;
  WCHAR sep = u'/';
  std::u16string cwd;
  std::vector<std::u16string_view> parts;
  std::u16string_view rest = name;
  if (name.size() >= 2 && IsDriveLetter(name[0]) && name[1] == u':') {
    root = name.substr(0, 2);
    root += u'\\';
    sep = u'\\';
    rest = name.substr(2);
  } else if (IsSeparator(name[0])) {
    root = u"/";
  } else {
    if (!CurrentFolder(&cwd, pdwError)) return false;
    root = u"/";
    AddComponents(cwd, &parts);
  }
  AddComponents(rest, &parts);
  std::u16string full = root;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i != 0) full += sep;
    full += parts[i];
  }
  if (!parts.empty() && IsSeparator(name.back())) full += sep;
  if (full.size() > kMaxFullPath) {
    *pdwError = ERROR_FILENAME_EXCED_RANGE;
    return false;
  }
  *pFull = std::move(full);
  return true;
}

// An absolute folder named by an environment variable, without trailing
// separators; empty when unset, empty or relative.
std::string FolderFromVariable(const char* pszName) {
  const char* psz = getenv(pszName);
  if (psz == nullptr || psz[0] != '/') return std::string();
  return psz;
}

// The first absolute folder of a ':'-separated list.
std::string FirstFolderOfList(const char* pszName) {
  const char* psz = getenv(pszName);
  if (psz == nullptr) return std::string();
  std::string list = psz;
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(':', start);
    if (end == std::string::npos) end = list.size();
    if (end > start && list[start] == '/') return list.substr(start, end - start);
    start = end + 1;
  }
  return std::string();
}

std::string DataFolder(int csidl) {
  std::string folder;
  if (csidl == CSIDL_APPDATA) {
    folder = FolderFromVariable("MVFX_APPDATA");
    if (folder.empty()) folder = FolderFromVariable("XDG_DATA_HOME");
    if (folder.empty()) {
      folder = FolderFromVariable("HOME");
      if (!folder.empty()) folder += "/.local/share";
    }
  } else {
    folder = FolderFromVariable("MVFX_COMMON_APPDATA");
    if (folder.empty()) folder = FirstFolderOfList("XDG_DATA_DIRS");
    if (folder.empty()) folder = "/usr/local/share";
  }
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

}  // namespace

DWORD WINAPI GetFullPathNameW(LPCWSTR lpFileName, DWORD nBufferLength, LPWSTR lpBuffer,
                              LPWSTR* lpFilePart) {
  if (lpFileName == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (lpFileName[0] == 0) {
    SetLastError(ERROR_INVALID_NAME);
    return 0;
  }
  std::u16string full;
  DWORD dwError = ERROR_SUCCESS;
  try {
    if (!FullPath(mvfxrt::WideView(lpFileName), &full, &dwError)) {
      SetLastError(dwError);
      return 0;
    }
  } catch (const std::bad_alloc&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  if (lpBuffer == nullptr || nBufferLength <= full.size())
    return static_cast<DWORD>(full.size() + 1);
  std::memcpy(lpBuffer, full.data(), full.size() * sizeof(WCHAR));
  lpBuffer[full.size()] = 0;
  if (lpFilePart != nullptr) {
    size_t last = full.size();
    while (last > 0 && !IsSeparator(full[last - 1])) --last;
    *lpFilePart = last == full.size() ? nullptr : lpBuffer + last;
  }
  return static_cast<DWORD>(full.size());
}

HRESULT WINAPI SHGetFolderPathW(HWND hwnd, int csidl, HANDLE hToken, DWORD dwFlags,
                                LPWSTR pszPath) {
  const int iFolder = csidl & ~CSIDL_FLAG_MASK;
  if (pszPath == nullptr || (iFolder != CSIDL_APPDATA && iFolder != CSIDL_COMMON_APPDATA) ||
      (dwFlags != SHGFP_TYPE_CURRENT && dwFlags != SHGFP_TYPE_DEFAULT))
    return E_INVALIDARG;
  std::u16string folder;
  try {
    std::string utf8 = DataFolder(iFolder);
    if (utf8.empty()) return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
    folder = mvfxrt::ToUtf16(utf8);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  if (folder.size() >= MAX_PATH) return HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
  std::memcpy(pszPath, folder.data(), folder.size() * sizeof(WCHAR));
  pszPath[folder.size()] = 0;
  return S_OK;
}
