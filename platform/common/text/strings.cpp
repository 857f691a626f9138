// UTF-16 <-> UTF-8 conversion exports of the runtime; the conversions
// themselves are the runtime's shared text helpers.
#include <cstring>

#include "common/text/text.h"
#include "mvfxrt/kernel.h"
#include "mvfxrt/strings.h"

namespace {

// Both exports pass through here before touching the source. The first failed test sets the last
// error, so a bad code page is reported ahead of bad flags. CP_ACP is accepted as another name for
// UTF-8.
bool CheckCommon(UINT uCodePage, DWORD dwFlags, const void* pSrc, INT cSrc, const void* pDst,
                 INT cDst) {
  if (uCodePage != CP_UTF8 && uCodePage != CP_ACP) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  if (dwFlags != 0) {
    SetLastError(ERROR_INVALID_FLAGS);
    return false;
  }
  // A count of -1 marks a zero-terminated source. A null destination is allowed only with capacity
  // 0, the size query.
  if (pSrc == nullptr || cSrc == 0 || cSrc < -1 || cDst < 0 || (cDst > 0 && pDst == nullptr)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  return true;
}

// Capacity and result count elements of Out, bytes or UTF-16 units. A result that doesn't fit
// leaves the destination untouched.
template <typename Out>
INT Deliver(const Out& converted, typename Out::value_type* pDst, INT cDst) {
  INT n = static_cast<INT>(converted.size());
  if (cDst == 0) return n;
  if (n > cDst) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(pDst, converted.data(), converted.size() * sizeof(typename Out::value_type));
  return n;
}

// The conversion builds its text in memory: when that runs out the call
// fails (0) with ERROR_NOT_ENOUGH_MEMORY, and no exception leaves it.
template <typename Body>
INT NoThrow(Body&& body) noexcept {
  try {
    return body();
  } catch (...) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
}

}  // namespace

MVFXRT_API INT WINAPI WideCharToMultiByte(UINT uCodePage, DWORD dwFlags, LPCWSTR lpWide,
                                          INT cchWide, LPSTR lpMulti, INT cbMulti,
                                          LPCSTR lpDefaultChar, LPBOOL lpUsedDefaultChar) {
  if (!CheckCommon(uCodePage, dwFlags, lpWide, cchWide, lpMulti, cbMulti)) return 0;
  // ToUtf8 replaces unpaired surrogates with U+FFFD, so a caller's default character could not be
  // honoured.
  if (lpDefaultChar != nullptr || lpUsedDefaultChar != nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // With -1 the terminator is converted too: "é" gives n = 2 and a result of 3 bytes. An explicit
  // count adds no terminator.
  size_t n = cchWide == -1 ? mvfxrt::WideLength(lpWide) + 1 : static_cast<size_t>(cchWide);
  return NoThrow(
      [&] { return Deliver(mvfxrt::ToUtf8(std::u16string_view(lpWide, n)), lpMulti, cbMulti); });
}

MVFXRT_API INT WINAPI MultiByteToWideChar(UINT uCodePage, DWORD dwFlags, LPCSTR lpMulti,
                                          INT cbMulti, LPWSTR lpWide, INT cchWide) {
  if (!CheckCommon(uCodePage, dwFlags, lpMulti, cbMulti, lpWide, cchWide)) return 0;
  // An explicit count that cuts a UTF-8 sequence short yields U+FFFD for the cut part.
  size_t n = cbMulti == -1 ? std::strlen(lpMulti) + 1 : static_cast<size_t>(cbMulti);
  return NoThrow(
      [&] { return Deliver(mvfxrt::ToUtf16(std::string_view(lpMulti, n)), lpWide, cchWide); });
}
