// eixfliptopbottom at the AVX2 level: each row's whole words move in 32-byte
// loads and stores, the row end in one last move that finishes exactly at the
// last whole word (rewriting bytes with the values they already have). Rows
// below 32 bytes use 16-byte moves, rows below 16 bytes single words.
// Compiled with -mavx2; entered only when the processor has it.
#include <immintrin.h>

#include <cstring>

#include "eixgeometry.h"

namespace eix {
namespace {

void CopyRowAvx2(unsigned char* pucTo, const unsigned char* pucFrom, int nBytes) {
  if (nBytes < 16) {
    for (int i = 0; i < nBytes; i += 4) std::memcpy(pucTo + i, pucFrom + i, 4);
    return;
  }
  if (nBytes < 32) {
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pucFrom));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pucFrom + nBytes - 16));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(pucTo), a);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(pucTo + nBytes - 16), b);
    return;
  }
  int i = 0;
  for (; i + 64 <= nBytes; i += 64) {
    __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pucFrom + i));
    __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pucFrom + i + 32));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(pucTo + i), a);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(pucTo + i + 32), b);
  }
  for (; i + 32 <= nBytes; i += 32) {
    __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pucFrom + i));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(pucTo + i), a);
  }
  if (i < nBytes) {
    __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pucFrom + nBytes - 32));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(pucTo + nBytes - 32), a);
  }
}

}  // namespace

void FlipAvx2(unsigned char* pucDst, const unsigned char* pucSrc, int iH, int iWb) {
  const int nBytes = iWb & ~3;
  for (int i = 0; i < iH; ++i) {
    CopyRowAvx2(pucDst + static_cast<intptr_t>(i) * iWb,
                pucSrc + static_cast<intptr_t>(iH - 1 - i) * iWb, nBytes);
  }
  _mm256_zeroupper();
}

}  // namespace eix
