// The resizer's gather at the SSSE3 level: each 16-byte block of an output row
// is K unaligned 16-byte loads of the source row, one byte shuffle each with
// the block's masks, or-ed together. Compiled with -mssse3; entered only when
// the processor has it.
#include <tmmintrin.h>

#include "eixgeometry.h"

namespace eix {
namespace {

template <int K>
void GatherRow(unsigned char* pucDstRow, const unsigned char* pucSrcRow, const GatherPlan* pPlan) {
  const int n = pPlan->nBlocks;
  for (int b = 0; b < n; ++b) {
    const unsigned char* pucFrom = pucSrcRow + pPlan->aBase[b];
    const __m128i* pMask =
        reinterpret_cast<const __m128i*>(pPlan->aMask + (b / 2) * K * 32 + (b % 2) * 16);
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
