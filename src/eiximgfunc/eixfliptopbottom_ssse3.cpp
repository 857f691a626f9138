// eixfliptopbottom at the SSSE3 level (only SSE2 moves are needed): each row's
// whole words move in 16-byte loads and stores. A row that is not a multiple
// of 16 bytes ends with one more 16-byte move that finishes exactly at its last
// whole word and rewrites a few bytes with the values they already have.
// Compiled with -mssse3; entered only when the processor has it.
#include <emmintrin.h>

#include <cstdint>
#include <cstring>

#include "eixgeometry.h"

namespace eix {
namespace {

void CopyRowSsse3(unsigned char* pucTo, const unsigned char* pucFrom, int nBytes) {
  if (nBytes < 16) {
    for (int i = 0; i < nBytes; i += 4) std::memcpy(pucTo + i, pucFrom + i, 4);
    return;
  }
  // Stores go to 16-byte aligned addresses after the first: a store that
  // straddles two cache lines costs twice.
  __m128i head = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pucFrom));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(pucTo), head);
  int i = 16 - static_cast<int>(reinterpret_cast<uintptr_t>(pucTo) & 15);
  for (; i + 32 <= nBytes; i += 32) {
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pucFrom + i));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pucFrom + i + 16));
    _mm_store_si128(reinterpret_cast<__m128i*>(pucTo + i), a);
    _mm_store_si128(reinterpret_cast<__m128i*>(pucTo + i + 16), b);
  }
  for (; i + 16 <= nBytes; i += 16) {
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pucFrom + i));
    _mm_store_si128(reinterpret_cast<__m128i*>(pucTo + i), a);
  }
  if (i < nBytes) {
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pucFrom + nBytes - 16));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(pucTo + nBytes - 16), a);
  }
}

}  // namespace

void FlipSsse3(unsigned char* pucDst, const unsigned char* pucSrc, int iH, int iWb) {
  const int nBytes = iWb & ~3;
  for (int i = 0; i < iH; ++i) {
    CopyRowSsse3(pucDst + static_cast<intptr_t>(i) * iWb,
                 pucSrc + static_cast<intptr_t>(iH - 1 - i) * iWb, nBytes);
  }
}

}  // namespace eix
