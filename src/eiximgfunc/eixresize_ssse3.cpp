// The resizer's gather at the SSSE3 level, replaying a plan on every row of a
// strip. Run units take their bytes with fixed patterns: one byte per pixel
// packs the even bytes of 32 source bytes, YUY2 shuffles two chunks into four
// output pairs, three-byte pixels fill three blocks from two chunks each.
// Gather blocks are K unaligned 16-byte loads of the source row, one byte
// shuffle each with the block's masks, or-ed together; a segment's masks stay
// in registers while its blocks step through the row. A three-byte widening
// unit is three loads and three shuffles. Compiled with -mssse3;
// entered only when the processor has it.
#include <tmmintrin.h>

#include "eixgeometry.h"
#include "eixresize_rows.h"

namespace eix {
namespace {

EIX_INLINE __m128i Load(const unsigned char* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
EIX_INLINE __m128i LoadMask(const unsigned char* p) {
  return _mm_load_si128(reinterpret_cast<const __m128i*>(p));
}
EIX_INLINE void Store(unsigned char* p, __m128i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

EIX_INLINE void RunPlane(unsigned char* pucTo, const unsigned char* pucFrom, int nUnits) {
  const __m128i even = _mm_set1_epi16(0x00ff);
  // End pointers rather than counters: on i386 a counter would live in memory.
  unsigned char* const pucEnd = pucTo + nUnits * kRunUnitPlane;
  while (pucTo != pucEnd) {
    const __m128i a = _mm_and_si128(Load(pucFrom), even);
    const __m128i b = _mm_and_si128(Load(pucFrom + 16), even);
    Store(pucTo, _mm_packus_epi16(a, b));
    pucFrom += 2 * kRunUnitPlane;
    pucTo += kRunUnitPlane;
  }
}

EIX_INLINE void RunYuy2(unsigned char* pucTo, const unsigned char* pucFrom, int nUnits, int nOdd) {
  const __m128i m0 = LoadMask(kRunMasks.aYuy2[nOdd][0]);
  const __m128i m1 = LoadMask(kRunMasks.aYuy2[nOdd][1]);
  unsigned char* const pucEnd = pucTo + nUnits * kRunUnitPlane;
  while (pucTo != pucEnd) {
    Store(pucTo, _mm_or_si128(_mm_shuffle_epi8(Load(pucFrom), m0),
                              _mm_shuffle_epi8(Load(pucFrom + 16), m1)));
    pucFrom += 2 * kRunUnitPlane;
    pucTo += kRunUnitPlane;
  }
}

EIX_INLINE void RunRgb24(unsigned char* pucTo, const unsigned char* pucFrom, int nUnits) {
  // With eight vector registers on i386 the six masks cannot all stay in
  // registers; the operations then take them from memory, which costs a load
  // and no extra shuffle.
  unsigned char* const pucEnd = pucTo + nUnits * kRunUnitRgb24;
  while (pucTo != pucEnd) {
    EIX_UNROLL
    for (int k = 0; k < 3; ++k) {
      const unsigned char* p = pucFrom + kRunRgb24Window[k];
      const __m128i blend = LoadMask(kRunMasks.aRgb24Blend[k]);
      const __m128i v = _mm_or_si128(_mm_andnot_si128(blend, Load(p)),
                                     _mm_and_si128(blend, Load(p + kRunRgb24Second)));
      Store(pucTo + 16 * k, _mm_shuffle_epi8(v, LoadMask(kRunMasks.aRgb24Order[k])));
    }
    pucFrom += 2 * kRunUnitRgb24;
    pucTo += kRunUnitRgb24;
  }
}

EIX_INLINE void RunRgb24Widen(unsigned char* pucTo, const unsigned char* pucFrom, int nUnits) {
  const __m128i m0 = LoadMask(kRunMasks.aRgb24Widen[0]);
  const __m128i m1 = LoadMask(kRunMasks.aRgb24Widen[1]);
  const __m128i m2 = LoadMask(kRunMasks.aRgb24Widen[2]);
  unsigned char* const pucEnd = pucTo + nUnits * kRunUnitRgb24;
  while (pucTo != pucEnd) {
    Store(pucTo, _mm_shuffle_epi8(Load(pucFrom + kRunRgb24WidenWindow[0]), m0));
    Store(pucTo + 16, _mm_shuffle_epi8(Load(pucFrom + kRunRgb24WidenWindow[1]), m1));
    Store(pucTo + 32, _mm_shuffle_epi8(Load(pucFrom + kRunRgb24WidenWindow[2]), m2));
    pucFrom += kRunRgb24WidenSource;
    pucTo += kRunUnitRgb24;
  }
}

template <int K>
struct GatherSegments {
  EIX_INLINE static void Run(unsigned char* pucDstRow, const unsigned char* pucSrcRow,
                             const GatherPlan* pPlan) {
    for (int s = 0; s < pPlan->nSegments; ++s) {
      const GatherSegment& seg = pPlan->aSeg[s];
      const __m128i* pMask = reinterpret_cast<const __m128i*>(pPlan->aMask + seg.nMask);
      __m128i aMask[K];
      EIX_UNROLL
      for (int k = 0; k < K; ++k) aMask[k] = _mm_loadu_si128(pMask + k);
      const unsigned char* pucFrom = pucSrcRow + seg.aBase[0];
      unsigned char* pucTo = pucDstRow + seg.nDst;
      const intptr_t nStep = seg.nStep;
      unsigned char* const pucEnd = pucTo + 16 * seg.nUnits;
      while (pucTo != pucEnd) {
        __m128i v = _mm_shuffle_epi8(Load(pucFrom), aMask[0]);
        EIX_UNROLL
        for (int k = 1; k < K; ++k) {
          v = _mm_or_si128(v, _mm_shuffle_epi8(Load(pucFrom + 16 * k), aMask[k]));
        }
        Store(pucTo, v);
        pucFrom += nStep;
        pucTo += 16;
      }
    }
  }
};

// The SSSE3 workers keep no state: their masks are loaded where they are used.
struct Ssse3Workers {
  explicit Ssse3Workers(int) {}
  EIX_INLINE void Plane(unsigned char* pucTo, const unsigned char* pucFrom, int nUnits) const {
    RunPlane(pucTo, pucFrom, nUnits);
  }
  EIX_INLINE void Rgb24(unsigned char* pucTo, const unsigned char* pucFrom, int nUnits) const {
    RunRgb24(pucTo, pucFrom, nUnits);
  }
  EIX_INLINE void Rgb24Widen(unsigned char* pucTo, const unsigned char* pucFrom, int nUnits) const {
    RunRgb24Widen(pucTo, pucFrom, nUnits);
  }
  EIX_INLINE void Yuy2(unsigned char* pucTo, const unsigned char* pucFrom, int nUnits,
                       int nOdd) const {
    RunYuy2(pucTo, pucFrom, nUnits, nOdd);
  }
  EIX_INLINE void Segments(unsigned char* pucDstRow, const unsigned char* pucSrcRow,
                           const GatherPlan* pPlan) const {
    GatherSegmentsOfPlan<GatherSegments>(pucDstRow, pucSrcRow, pPlan);
  }
};

}  // namespace

void GatherRowsSsse3(const GatherRows* pRows, const GatherPlan* pPlan) {
  ReplayRows<Ssse3Workers>(*pRows, pPlan);
}

}  // namespace eix
