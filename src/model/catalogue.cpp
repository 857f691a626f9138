// Reading the plug-in catalogue from the registry into PlugInContext records.
#include "model/catalogue.h"

#include <cstring>

#include "model/tags.h"

const WCHAR kPlugInRegInfoValue[] = PIN_REG_INFO_VALUE;

namespace {

// The product name's limit follows from the key path's bound and its parts.
static_assert(PIN_PRODUCT_NAME_MAX_CCH == PIN_PLUGINS_KEY_MAX_CCH -
                                              (sizeof(PIN_PLUGINS_KEY_PREFIX) / sizeof(WCHAR) - 1) -
                                              (sizeof(PIN_PLUGINS_KEY_SUFFIX) / sizeof(WCHAR) - 1));

#define MVFX_CATALOGUE_TEXT(x) #x
#define MVFX_CATALOGUE_NUMBER(x) MVFX_CATALOGUE_TEXT(x)

// Appends pszSrc to the text in szPath. False when the result would be longer
// than PIN_PLUGINS_KEY_MAX_CCH characters (szPath then holds a cut copy).
bool AppendPath(WCHAR (&szPath)[PIN_PLUGINS_KEY_MAX_CCH + 1], const WCHAR* pszSrc) {
  DWORD i = 0;
  while (szPath[i] != 0) ++i;
  for (; *pszSrc != 0; ++i, ++pszSrc) {
    if (i >= PIN_PLUGINS_KEY_MAX_CCH) {
      szPath[i] = 0;
      return false;
    }
    szPath[i] = *pszSrc;
  }
  szPath[i] = 0;
  return true;
}

constexpr DWORD kSubKeyNameCch = 256;       // name buffer, with its terminator
constexpr DWORD kSubKeyNameCapacity = 255;  // what RegEnumKeyExW may fill

DWORD ReadDword(const BYTE* p, size_t offset) {
  DWORD v;
  std::memcpy(&v, p + offset, sizeof v);
  return v;
}

// Copies a NUL-terminated path of at most cch - 1 characters; false when no
// terminator is met within cch characters (the destination then holds a cut,
// unterminated copy that the caller discards).
bool CopyBoundedPath(WCHAR* pDst, const BYTE* pSrc, DWORD cch) {
  for (DWORD i = 0; i < cch; ++i) {
    WCHAR c;
    std::memcpy(&c, pSrc + i * sizeof(WCHAR), sizeof c);
    pDst[i] = c;
    if (c == 0) return true;
  }
  return false;
}

bool PathIsTerminated(const BYTE* pRegInfo) {
  const BYTE* pPath = pRegInfo + offsetof(PlugInRegInfo, szLibPath);
  for (DWORD i = 0; i < PLUGIN_LIB_PATH_CCH; ++i) {
    WCHAR c;
    std::memcpy(&c, pPath + i * sizeof(WCHAR), sizeof c);
    if (c == 0) return true;
  }
  return false;
}

bool IndicesInRange(const BYTE* pRegInfo) {
  return ReadDword(pRegInfo, offsetof(PlugInRegInfo, dwFormatIndex)) < PLUGIN_REQUEST_SLOTS &&
         ReadDword(pRegInfo, offsetof(PlugInRegInfo, dwSizeIndex)) < PLUGIN_REQUEST_SLOTS;
}

}  // namespace

CatalogueVerdict CheckPlugInRegInfo(const BYTE* pRegInfo) {
  if (ReadDword(pRegInfo, offsetof(PlugInRegInfo, dwSize)) < PLUGIN_REG_INFO_SIZE)
    return CatalogueVerdict::SizeTooSmall;
  if (!IndicesInRange(pRegInfo)) return CatalogueVerdict::IndexOutOfRange;
  if (!PathIsTerminated(pRegInfo)) return CatalogueVerdict::PathTooLong;
  return CatalogueVerdict::Accepted;
}

const char* CatalogueVerdictText(CatalogueVerdict verdict) {
  switch (verdict) {
    case CatalogueVerdict::Accepted:
      return "accepted";
    case CatalogueVerdict::CannotOpen:
      return "the subkey cannot be opened";
    case CatalogueVerdict::NoValue:
      return "no readable \"PlugInRegInfo\" value";
    case CatalogueVerdict::TooLong:
      return "the value is longer than " MVFX_CATALOGUE_NUMBER(PLUGIN_REG_INFO_SIZE) " bytes";
    case CatalogueVerdict::SizeTooSmall:
      return "dwSize is below " MVFX_CATALOGUE_NUMBER(PLUGIN_REG_INFO_SIZE);
    case CatalogueVerdict::PathTooLong:
      return "the library path has 256 characters or more";
    case CatalogueVerdict::IndexOutOfRange:
      return "dwFormatIndex or dwSizeIndex is 4 or more";
  }
  return "unknown";
}

CatalogueVerdict ReadCatalogueEntry(HKEY hKey, const WCHAR* pszName,
                                    BYTE (&abValue)[PLUGIN_REG_INFO_SIZE], HKEY* phSubKey,
                                    LONG* plError) {
  *phSubKey = nullptr;
  *plError = ERROR_SUCCESS;
  HKEY hSubKey = nullptr;
  LONG lResult = RegOpenKeyExW(hKey, pszName, 0, KEY_QUERY_VALUE, &hSubKey);
  if (lResult != ERROR_SUCCESS) {
    *plError = lResult;
    return CatalogueVerdict::CannotOpen;
  }
  // Cleared for every entry, so that a value shorter than the record can
  // never lend the previous entry's bytes to this one.
  std::memset(abValue, 0, sizeof abValue);
  DWORD cbValue = sizeof abValue;
  lResult = RegQueryValueExW(hSubKey, kPlugInRegInfoValue, nullptr, nullptr, abValue, &cbValue);
  if (lResult != ERROR_SUCCESS) {
    *plError = lResult;
    RegCloseKey(hSubKey);
    return lResult == ERROR_MORE_DATA ? CatalogueVerdict::TooLong : CatalogueVerdict::NoValue;
  }
  if (ReadDword(abValue, offsetof(PlugInRegInfo, dwSize)) < PLUGIN_REG_INFO_SIZE) {
    RegCloseKey(hSubKey);
    return CatalogueVerdict::SizeTooSmall;
  }
  *phSubKey = hSubKey;
  return CatalogueVerdict::Accepted;
}

BOOL EnumPlugInRegInfo(HKEY hKey, PlugInRegInfoProc pfnProc, void* pUser, BOOL bCloseKey) {
  if (hKey == nullptr || pfnProc == nullptr) return FALSE;
  WCHAR szName[kSubKeyNameCch] = {};
  alignas(4) BYTE abValue[PLUGIN_REG_INFO_SIZE] = {};

  for (DWORD dwIndex = 0;; ++dwIndex) {
    DWORD cchName = kSubKeyNameCapacity;
    LONG lResult =
        RegEnumKeyExW(hKey, dwIndex, szName, &cchName, nullptr, nullptr, nullptr, nullptr);
    if (lResult == ERROR_NO_MORE_ITEMS) return TRUE;
    if (lResult != ERROR_SUCCESS) {
      SetLastError(static_cast<DWORD>(lResult));
      return FALSE;
    }

    HKEY hSubKey = nullptr;
    LONG lError = ERROR_SUCCESS;
    CatalogueVerdict verdict = ReadCatalogueEntry(hKey, szName, abValue, &hSubKey, &lError);
    if (verdict != CatalogueVerdict::Accepted) {
      if (lError != ERROR_SUCCESS) SetLastError(static_cast<DWORD>(lError));
      continue;
    }

    BOOL bDeleted = FALSE;
    BOOL bGoOn = pfnProc(hSubKey, bCloseKey, abValue, pUser, &bDeleted);
    // A deleted subkey lets the next one move into its index.
    if (bDeleted) --dwIndex;
    if (bCloseKey) {
      lResult = RegCloseKey(hSubKey);
      if (lResult != ERROR_SUCCESS) SetLastError(static_cast<DWORD>(lResult));
    }
    if (!bGoOn) return FALSE;
  }
}

BOOL AddCataloguePlugIn(HKEY hSubKey, BOOL bCloseKey, const BYTE* pRegInfo, void* pUser,
                        BOOL* pbDeleted) {
  auto* pList = static_cast<TaggedList*>(pUser);
  if (IsBadPointer(pList) || pRegInfo == nullptr) return FALSE;

  // The device's format and size counters have four slots; an entry that
  // names a fifth can never be counted, so it is left out of the catalogue.
  if (!IndicesInRange(pRegInfo)) {
    SetLastError(ERROR_INVALID_DATA);
    return TRUE;
  }

  auto* pPlugIn =
      static_cast<PlugInContext*>(TaggedListAdd(pList, LIST_AT_END, sizeof(PlugInContext)));
  if (pPlugIn == nullptr) return FALSE;

  pPlugIn->dwTag = TAG_PLUGIN;
  pPlugIn->dwOrigin = PIN_ORIGIN_CATALOGUE;
  pPlugIn->dwCategory = ReadDword(pRegInfo, offsetof(PlugInRegInfo, dwCategory));
  pPlugIn->dwPlugInId = ReadDword(pRegInfo, offsetof(PlugInRegInfo, dwPlugInId));
  if (!CopyBoundedPath(pPlugIn->szLibPath, pRegInfo + offsetof(PlugInRegInfo, szLibPath),
                       PLUGIN_LIB_PATH_CCH)) {
    TaggedListRemove(pList, pPlugIn);
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return TRUE;
  }
  pPlugIn->dwSizeIndex = ReadDword(pRegInfo, offsetof(PlugInRegInfo, dwSizeIndex));
  pPlugIn->dwFormatIndex = ReadDword(pRegInfo, offsetof(PlugInRegInfo, dwFormatIndex));
  pPlugIn->dwOrder = ReadDword(pRegInfo, offsetof(PlugInRegInfo, dwOrder));
  return TRUE;
}

bool BuildPlugInsKeyPath(const WCHAR* pszProduct, WCHAR (&szPath)[PIN_PLUGINS_KEY_MAX_CCH + 1]) {
  szPath[0] = 0;
  if (AppendPath(szPath, PIN_PLUGINS_KEY_PREFIX) && AppendPath(szPath, pszProduct) &&
      AppendPath(szPath, PIN_PLUGINS_KEY_SUFFIX))
    return true;
  SetLastError(ERROR_INSUFFICIENT_BUFFER);
  return false;
}
