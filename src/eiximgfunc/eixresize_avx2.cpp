// The resizer's gather at the AVX2 level: two 16-byte blocks of an output row
// at a time. For each chunk the two blocks' source loads share one 256-bit
// register (one block per 128-bit lane, the lanes the byte shuffle works in)
// and one shuffle with the pair's masks picks the bytes of both. An odd last
// block goes through one lane alone. Compiled with -mavx2; entered only when
// the processor has it.
#include <immintrin.h>

#include "eixgeometry.h"

namespace eix {
namespace {

inline __m256i LoadPair(const unsigned char* pucLo, const unsigned char* pucHi) {
  __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pucLo));
  __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pucHi));
  return _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
}

template <int K>
void GatherRow(unsigned char* pucDstRow, const unsigned char* pucSrcRow, const GatherPlan* pPlan) {
  const int n = pPlan->nBlocks;
  int b = 0;
  for (; b + 2 <= n; b += 2) {
    const unsigned char* pucLo = pucSrcRow + pPlan->aBase[b];
    const unsigned char* pucHi = pucSrcRow + pPlan->aBase[b + 1];
    const __m256i* pMask = reinterpret_cast<const __m256i*>(pPlan->aMask + (b / 2) * K * 32);
    __m256i v = _mm256_shuffle_epi8(LoadPair(pucLo, pucHi), _mm256_load_si256(pMask));
    for (int k = 1; k < K; ++k) {
      __m256i c = LoadPair(pucLo + 16 * k, pucHi + 16 * k);
      v = _mm256_or_si256(v, _mm256_shuffle_epi8(c, _mm256_load_si256(pMask + k)));
    }
    unsigned char* pucLoOut = pucDstRow + pPlan->aDst[b];
    unsigned char* pucHiOut = pucDstRow + pPlan->aDst[b + 1];
    if (pucHiOut == pucLoOut + 16) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(pucLoOut), v);
    } else {  // the overlapping block at a row end
      _mm_storeu_si128(reinterpret_cast<__m128i*>(pucLoOut), _mm256_castsi256_si128(v));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(pucHiOut), _mm256_extracti128_si256(v, 1));
    }
  }
  if (b < n) {
    const unsigned char* pucFrom = pucSrcRow + pPlan->aBase[b];
    const __m128i* pMask = reinterpret_cast<const __m128i*>(pPlan->aMask + (b / 2) * K * 32);
    __m128i v = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pucFrom)),
                                 _mm_load_si128(pMask));
    for (int k = 1; k < K; ++k) {
      __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pucFrom + 16 * k));
      v = _mm_or_si128(v, _mm_shuffle_epi8(c, _mm_load_si128(pMask + 2 * k)));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(pucDstRow + pPlan->aDst[b]), v);
  }
}

}  // namespace

void GatherRowAvx2(unsigned char* pucDstRow, const unsigned char* pucSrcRow,
                   const GatherPlan* pPlan) {
  switch (pPlan->nChunks) {
    case 1:
      GatherRow<1>(pucDstRow, pucSrcRow, pPlan);
      break;
    case 2:
      GatherRow<2>(pucDstRow, pucSrcRow, pPlan);
      break;
    case 3:
      GatherRow<3>(pucDstRow, pucSrcRow, pPlan);
      break;
    default:
      GatherRow<4>(pucDstRow, pucSrcRow, pPlan);
      break;
  }
  _mm256_zeroupper();
}

}  // namespace eix
