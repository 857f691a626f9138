// The shlwapi string functions that compare and search without regard to
// letter case: StrCmpIW, StrCmpNIW, StrStrIW, StrRStrIW. Pure text work; no
// system interface.
//
// Letters fold to their upper-case form in ASCII, Latin-1, Latin Extended-A,
// Greek and Cyrillic, the scripts of the names that products and libraries
// carry. Comparison is by folded code unit, so surrogate pairs compare as
// their units and letters of other scripts compare as they stand.
#include "mvfxrt/shell.h"

namespace {

// Upper-case form of one code unit, for comparisons only.
WCHAR FoldCase(WCHAR c) {
  const unsigned u = c;
  if (u < 0x80) return (u >= 'a' && u <= 'z') ? static_cast<WCHAR>(u - 0x20) : c;
  if (u < 0x100) {
    if (u >= 0xE0 && u <= 0xFE && u != 0xF7) return static_cast<WCHAR>(u - 0x20);
    if (u == 0xFF) return u'\u0178';
    return c;
  }
  if (u < 0x180) {
    // Pairs of upper and lower letter; the dotless and dotted i belong to
    // the Turkish rule and are left as they are, as are the letters alone.
    if (u == 0x130 || u == 0x131 || u == 0x138 || u == 0x149 || u == 0x17F) return c;
    const bool bEvenUpper = (u < 0x138) || (u >= 0x14A && u < 0x178);
    if (bEvenUpper) return static_cast<WCHAR>(u & ~1u);
    if (u == 0x178) return c;
    return (u & 1u) ? c : static_cast<WCHAR>(u - 1);
  }
  if (u >= 0x370 && u < 0x400) {
    if (u == 0x3C2) return u'\u03A3';  // final sigma
    if (u >= 0x3B1 && u <= 0x3CB) return static_cast<WCHAR>(u - 0x20);
    if (u == 0x3AC) return u'\u0386';
    if (u >= 0x3AD && u <= 0x3AF) return static_cast<WCHAR>(u - 0x25);
    if (u == 0x3CC) return u'\u038C';
    if (u == 0x3CD || u == 0x3CE) return static_cast<WCHAR>(u - 0x3F);
    return c;
  }
  if (u >= 0x400 && u < 0x530) {
    if (u >= 0x430 && u <= 0x44F) return static_cast<WCHAR>(u - 0x20);
    if (u >= 0x450 && u <= 0x45F) return static_cast<WCHAR>(u - 0x50);
    if (u == 0x4CF) return u'\u04C0';
    if ((u >= 0x460 && u <= 0x481) || (u >= 0x48A && u <= 0x4BF) || (u >= 0x4D0))
      return static_cast<WCHAR>(u & ~1u);
    if (u >= 0x4C1 && u <= 0x4CE) return (u & 1u) ? c : static_cast<WCHAR>(u - 1);
    return c;
  }
  return c;
}

// Compares at most n units of two strings, folded; stops at a terminator.
int CompareFolded(const WCHAR* a, const WCHAR* b, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    const WCHAR ca = FoldCase(a[i]);
    const WCHAR cb = FoldCase(b[i]);
    if (ca != cb) return ca < cb ? -1 : 1;
    if (ca == 0) return 0;
  }
  return 0;
}

size_t Length(const WCHAR* s) {
  size_t n = 0;
  while (s[n] != 0) ++n;
  return n;
}

// Null strings sort first; the result of two non-null ones is left to the caller.
bool CompareNulls(const WCHAR* a, const WCHAR* b, int* pResult) {
  if (a != nullptr && b != nullptr) return false;
  *pResult = (a == b) ? 0 : (a == nullptr ? -1 : 1);
  return true;
}

}  // namespace

int WINAPI StrCmpIW(LPCWSTR psz1, LPCWSTR psz2) {
  int iResult;
  if (CompareNulls(psz1, psz2, &iResult)) return iResult;
  return CompareFolded(psz1, psz2, static_cast<size_t>(-1));
}

int WINAPI StrCmpNIW(LPCWSTR psz1, LPCWSTR psz2, int nChar) {
  if (nChar <= 0) return 0;
  int iResult;
  if (CompareNulls(psz1, psz2, &iResult)) return iResult;
  return CompareFolded(psz1, psz2, static_cast<size_t>(nChar));
}

LPWSTR WINAPI StrStrIW(LPCWSTR pszFirst, LPCWSTR pszSrch) {
  if (pszFirst == nullptr || pszSrch == nullptr || pszSrch[0] == 0) return nullptr;
  const size_t cchSrch = Length(pszSrch);
  for (const WCHAR* p = pszFirst; *p != 0; ++p) {
    if (CompareFolded(p, pszSrch, cchSrch) == 0) return const_cast<LPWSTR>(p);
  }
  return nullptr;
}

LPWSTR WINAPI StrRStrIW(LPCWSTR pszSource, LPCWSTR pszLast, LPCWSTR pszSrch) {
  if (pszSource == nullptr || pszSrch == nullptr || pszSrch[0] == 0) return nullptr;
  const size_t cchSource = Length(pszSource);
  const WCHAR* pEnd = pszLast != nullptr ? pszLast : pszSource + cchSource;
  // A pszLast past the source's terminator is held to it: no start beyond
  // the text is tried.
  if (pEnd > pszSource + cchSource || pEnd < pszSource) pEnd = pszSource + cchSource;
  const size_t cchSrch = Length(pszSrch);
  for (const WCHAR* p = pEnd; p > pszSource;) {
    --p;
    if (CompareFolded(p, pszSrch, cchSrch) == 0) return const_cast<LPWSTR>(p);
  }
  return nullptr;
}
