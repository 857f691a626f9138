// The resizer's gather at the SSSE3 level: each 16-byte block of an output row
// is K unaligned 16-byte loads of the source row, one byte shuffle each with
// the block's masks, or-ed together. A segment's masks stay in registers while
// its blocks step through the row. Compiled with -mssse3; entered only when
// the processor has it.
#include <tmmintrin.h>

#include "eixgeometry.h"

namespace eix {
namespace {

template <int K>
void GatherRow(unsigned char* pucDstRow, const unsigned char* pucSrcRow, const GatherPlan* pPlan) {
  for (int s = 0; s < pPlan->nSegments; ++s) {
    const GatherSegment& seg = pPlan->aSeg[s];
    const __m128i* pMask = reinterpret_cast<const __m128i*>(pPlan->aMask + seg.nMask);
    __m128i aMask[K];
    for (int k = 0; k < K; ++k) aMask[k] = _mm_loadu_si128(pMask + k);
    const unsigned char* pucFrom = pucSrcRow + seg.aBase[0];
    unsigned char* pucTo = pucDstRow + seg.nDst;
    for (int u = 0; u < seg.nUnits; ++u) {
      __m128i v =
          _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pucFrom)), aMask[0]);
      for (int k = 1; k < K; ++k) {
        __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pucFrom + 16 * k));
        v = _mm_or_si128(v, _mm_shuffle_epi8(c, aMask[k]));
      }
      _mm_storeu_si128(reinterpret_cast<__m128i*>(pucTo), v);
      pucFrom += seg.nStep;
      pucTo += 16;
    }
  }
}

}  // namespace

void GatherRowSsse3(unsigned char* pucDstRow, const unsigned char* pucSrcRow,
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
}

}  // namespace eix
