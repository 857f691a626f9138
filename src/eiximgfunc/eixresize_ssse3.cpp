// The resizer's gather at the SSSE3 level. Run units take their bytes with
// fixed patterns: one byte per pixel packs the even bytes of 32 source bytes,
// YUY2 shuffles two chunks into four output pairs, three-byte pixels fill
// three blocks from two chunks each. Gather blocks are K unaligned 16-byte
// loads of the source row, one byte shuffle each with the block's masks,
// or-ed together; a segment's masks stay in registers while its blocks step
// through the row. Compiled with -mssse3; entered only when the processor has
// it.
#include <tmmintrin.h>

#include "eixgeometry.h"

namespace eix {
namespace {

__m128i Load(const unsigned char* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
__m128i LoadMask(const unsigned char* p) {
  return _mm_load_si128(reinterpret_cast<const __m128i*>(p));
}
void Store(unsigned char* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

void RunPlane(unsigned char* pucTo, const unsigned char* pucFrom, int nUnits) {
  const __m128i even = _mm_set1_epi16(0x00ff);
  for (; nUnits > 0; --nUnits) {
    const __m128i a = _mm_and_si128(Load(pucFrom), even);
    const __m128i b = _mm_and_si128(Load(pucFrom + 16), even);
    Store(pucTo, _mm_packus_epi16(a, b));
    pucFrom += 2 * kRunUnitPlane;
    pucTo += kRunUnitPlane;
  }
}

void RunYuy2(unsigned char* pucTo, const unsigned char* pucFrom, int nUnits, int nOdd) {
  const __m128i m0 = LoadMask(kRunMasks.aYuy2[nOdd][0]);
  const __m128i m1 = LoadMask(kRunMasks.aYuy2[nOdd][1]);
  for (; nUnits > 0; --nUnits) {
    Store(pucTo, _mm_or_si128(_mm_shuffle_epi8(Load(pucFrom), m0),
                              _mm_shuffle_epi8(Load(pucFrom + 16), m1)));
    pucFrom += 2 * kRunUnitPlane;
    pucTo += kRunUnitPlane;
  }
}

void RunRgb24(unsigned char* pucTo, const unsigned char* pucFrom, int nUnits) {
  // With eight vector registers on i386 the six masks cannot all stay in
  // registers; the shuffles then take them from memory, which costs a load
  // and no extra shuffle.
  const unsigned char(*pMask)[16] = kRunMasks.aRgb24;
  for (; nUnits > 0; --nUnits) {
    for (int k = 0; k < 3; ++k) {
      const unsigned char* p = pucFrom + kRunRgb24Window[k];
      Store(pucTo + 16 * k,
            _mm_or_si128(_mm_shuffle_epi8(Load(p), LoadMask(pMask[2 * k])),
                         _mm_shuffle_epi8(Load(p + 16), LoadMask(pMask[2 * k + 1]))));
    }
    pucFrom += 2 * kRunUnitRgb24;
    pucTo += kRunUnitRgb24;
  }
}

template <int K>
void GatherSegments(unsigned char* pucDstRow, const unsigned char* pucSrcRow,
                    const GatherPlan* pPlan) {
  for (int s = 0; s < pPlan->nSegments; ++s) {
    const GatherSegment& seg = pPlan->aSeg[s];
    const __m128i* pMask = reinterpret_cast<const __m128i*>(pPlan->aMask + seg.nMask);
    __m128i aMask[K];
    for (int k = 0; k < K; ++k) aMask[k] = _mm_loadu_si128(pMask + k);
    const unsigned char* pucFrom = pucSrcRow + seg.aBase[0];
    unsigned char* pucTo = pucDstRow + seg.nDst;
    const intptr_t nStep = seg.nStep;
    for (int u = seg.nUnits; u > 0; --u) {
      __m128i v = _mm_shuffle_epi8(Load(pucFrom), aMask[0]);
      for (int k = 1; k < K; ++k)
        v = _mm_or_si128(v, _mm_shuffle_epi8(Load(pucFrom + 16 * k), aMask[k]));
      Store(pucTo, v);
      pucFrom += nStep;
      pucTo += 16;
    }
  }
}

}  // namespace

void GatherRowSsse3(unsigned char* pucDstRow, const unsigned char* pucSrcRow,
                    const GatherPlan* pPlan) {
  const GatherRun* pRun = pPlan->aRun;
  const GatherRun* const pEnd = pRun + pPlan->nRuns;
  // The layout is chosen outside the loop, so that only its own masks are
  // set up.
  switch (pPlan->nLayout) {
    case 1:
      for (; pRun != pEnd; ++pRun) {
        RunPlane(pucDstRow + pRun->nDst, pucSrcRow + pRun->nBase, pRun->nUnits);
      }
      break;
    case 3:
      for (; pRun != pEnd; ++pRun) {
        RunRgb24(pucDstRow + pRun->nDst, pucSrcRow + pRun->nBase, pRun->nUnits);
      }
      break;
    default:
      for (; pRun != pEnd; ++pRun) {
        RunYuy2(pucDstRow + pRun->nDst, pucSrcRow + pRun->nBase, pRun->nUnits, pRun->nOdd);
      }
      break;
  }
  if (pPlan->nSegments == 0) return;
  switch (pPlan->nChunks) {
    case 1:
      GatherSegments<1>(pucDstRow, pucSrcRow, pPlan);
      break;
    case 2:
      GatherSegments<2>(pucDstRow, pucSrcRow, pPlan);
      break;
    case 3:
      GatherSegments<3>(pucDstRow, pucSrcRow, pPlan);
      break;
    default:
      GatherSegments<4>(pucDstRow, pucSrcRow, pPlan);
      break;
  }
}

}  // namespace eix
