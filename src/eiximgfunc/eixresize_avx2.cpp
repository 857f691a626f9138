// The resizer's gather at the AVX2 level: units of two 16-byte blocks of an
// output row. For each chunk the two blocks' source loads share one 256-bit
// register (one block per 128-bit lane, the lanes the byte shuffle works in)
// and one shuffle picks the bytes of both. A segment's masks stay in
// registers while its units step through the row; single blocks (a strip's
// odd block, the row end) go through one lane alone. Compiled with -mavx2;
// entered only when the processor has it.
#include <immintrin.h>

#include "eixgeometry.h"

namespace eix {
namespace {

template <int K>
void GatherPairs(unsigned char* pucTo, const unsigned char* pucLo, const unsigned char* pucHi,
                 const GatherSegment& seg, const __m256i* pMask) {
  __m256i aMask[K];
  for (int k = 0; k < K; ++k) aMask[k] = _mm256_loadu_si256(pMask + k);
  for (int u = 0; u < seg.nUnits; ++u) {
    __m256i v = _mm256_shuffle_epi8(
        _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pucLo))),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(pucHi)), 1),
        aMask[0]);
    for (int k = 1; k < K; ++k) {
      __m256i c = _mm256_inserti128_si256(
          _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pucLo + 16 * k))),
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(pucHi + 16 * k)), 1);
      v = _mm256_or_si256(v, _mm256_shuffle_epi8(c, aMask[k]));
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(pucTo), v);
    pucLo += seg.nStep;
    pucHi += seg.nStep;
    pucTo += 32;
  }
}

template <int K>
void GatherSingles(unsigned char* pucTo, const unsigned char* pucFrom, const GatherSegment& seg,
                   const __m128i* pMask) {
  for (int u = 0; u < seg.nUnits; ++u) {
    __m128i v = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pucFrom)),
                                 _mm_loadu_si128(pMask));
    for (int k = 1; k < K; ++k) {
      __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pucFrom + 16 * k));
      v = _mm_or_si128(v, _mm_shuffle_epi8(c, _mm_loadu_si128(pMask + k)));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(pucTo), v);
    pucFrom += seg.nStep;
    pucTo += 16;
  }
}

template <int K>
void GatherRow(unsigned char* pucDstRow, const unsigned char* pucSrcRow, const GatherPlan* pPlan) {
  for (int s = 0; s < pPlan->nSegments; ++s) {
    const GatherSegment& seg = pPlan->aSeg[s];
    const unsigned char* pucMask = pPlan->aMask + seg.nMask;
    if (seg.nLanes == 2) {
      GatherPairs<K>(pucDstRow + seg.nDst, pucSrcRow + seg.aBase[0], pucSrcRow + seg.aBase[1], seg,
                     reinterpret_cast<const __m256i*>(pucMask));
    } else {
      GatherSingles<K>(pucDstRow + seg.nDst, pucSrcRow + seg.aBase[0], seg,
                       reinterpret_cast<const __m128i*>(pucMask));
    }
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
