// The resizer's gather at the AVX2 level, replaying a plan on every row of a
// strip. Run units go two at a time: one byte per pixel packs the even bytes
// of 64 source bytes (and puts the 64-bit quarters back in order), YUY2 and
// three-byte pixels load their chunks two at a time into the two 128-bit
// lanes that the byte shuffle and blend work in. Gather units are two 16-byte
// blocks, one per lane, whose chunks share a 256-bit register and one
// shuffle; a segment's masks stay in registers while its units step through
// the row, and single blocks (a gap's odd block, the row end) go through one
// lane alone. Compiled with -mavx2; entered only when the processor has it.
#include <immintrin.h>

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
// The 16 bytes at pLo in the low lane, those at pHi in the high lane.
EIX_INLINE __m256i Load2(const unsigned char* pLo, const unsigned char* pHi) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(Load(pLo)), Load(pHi), 1);
}
EIX_INLINE __m256i Mask2(const unsigned char* pLo, const unsigned char* pHi) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(LoadMask(pLo)), LoadMask(pHi), 1);
}

// The run workers take two units at a time and an odd last unit alone.

EIX_INLINE void RunPlane(unsigned char* pucTo, const unsigned char* pucFrom, int nUnits) {
  const __m256i even = _mm256_set1_epi16(0x00ff);
  // End pointers rather than counters: on i386 a counter would live in memory.
  unsigned char* const pucPairsEnd = pucTo + (nUnits & ~1) * kRunUnitPlane;
  while (pucTo != pucPairsEnd) {
    const __m256i a =
        _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(pucFrom)), even);
    const __m256i b =
        _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(pucFrom + 32)), even);
    // The pack works per lane: quarters a0 b0 a1 b1 become a0 a1 b0 b1.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(pucTo),
                        _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), 0xD8));
    pucFrom += 4 * kRunUnitPlane;
    pucTo += 2 * kRunUnitPlane;
  }
  if (nUnits & 1) {
    const __m128i a = _mm_and_si128(Load(pucFrom), _mm256_castsi256_si128(even));
    const __m128i b = _mm_and_si128(Load(pucFrom + 16), _mm256_castsi256_si128(even));
    Store(pucTo, _mm_packus_epi16(a, b));
  }
}

// The run masks in 256-bit form, set up once per strip: on i386 they do not
// stay in registers, and building them again for every run costs more than
// the run.
struct Yuy2Masks {
  __m256i a[2][2];  // [nOdd][chunk]
};
struct Rgb24Masks {
  __m256i aBlend[3], aOrder[3];  // [store]
  __m256i aWiden[3];             // [store], widening runs
};

Yuy2Masks MakeYuy2Masks() {
  Yuy2Masks m;
  for (int p = 0; p < 2; ++p) {
    for (int c = 0; c < 2; ++c) m.a[p][c] = Mask2(kRunMasks.aYuy2[p][c], kRunMasks.aYuy2[p][c]);
  }
  return m;
}

// Two units are six blocks; store j holds blocks 2j and 2j + 1, block b being
// block b % 3 of unit b / 3.
Rgb24Masks MakeRgb24Masks() {
  Rgb24Masks m;
  for (int j = 0; j < 3; ++j) {
    const int lo = (2 * j) % 3, hi = (2 * j + 1) % 3;
    m.aBlend[j] = Mask2(kRunMasks.aRgb24Blend[lo], kRunMasks.aRgb24Blend[hi]);
    m.aOrder[j] = Mask2(kRunMasks.aRgb24Order[lo], kRunMasks.aRgb24Order[hi]);
    m.aWiden[j] = Mask2(kRunMasks.aRgb24Widen[lo], kRunMasks.aRgb24Widen[hi]);
  }
  return m;
}

EIX_INLINE void RunYuy2(unsigned char* pucTo, const unsigned char* pucFrom, int nUnits, int nOdd,
                        const Yuy2Masks& masks) {
  const __m256i m0 = masks.a[nOdd][0];
  const __m256i m1 = masks.a[nOdd][1];
  unsigned char* const pucPairsEnd = pucTo + (nUnits & ~1) * kRunUnitPlane;
  while (pucTo != pucPairsEnd) {
    // Lane 0 makes output bytes 0 to 15 from source bytes 0 to 31, lane 1
    // bytes 16 to 31 from 32 to 63.
    const __m256i v = _mm256_or_si256(_mm256_shuffle_epi8(Load2(pucFrom, pucFrom + 32), m0),
                                      _mm256_shuffle_epi8(Load2(pucFrom + 16, pucFrom + 48), m1));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(pucTo), v);
    pucFrom += 4 * kRunUnitPlane;
    pucTo += 2 * kRunUnitPlane;
  }
  if (nUnits & 1) {
    Store(pucTo, _mm_or_si128(_mm_shuffle_epi8(Load(pucFrom), _mm256_castsi256_si128(m0)),
                              _mm_shuffle_epi8(Load(pucFrom + 16), _mm256_castsi256_si128(m1))));
  }
}

// The block at pLo in the low lane and the one at pHi in the high lane.
EIX_INLINE __m256i Rgb24Blocks(const unsigned char* pLo, const unsigned char* pHi, __m256i blend,
                               __m256i order) {
  const __m256i v = _mm256_blendv_epi8(Load2(pLo, pHi),
                                       Load2(pLo + kRunRgb24Second, pHi + kRunRgb24Second), blend);
  return _mm256_shuffle_epi8(v, order);
}

EIX_INLINE void RunRgb24(unsigned char* pucTo, const unsigned char* pucFrom, int nUnits,
                         const Rgb24Masks& masks) {
  constexpr int w0 = kRunRgb24Window[0], w1 = kRunRgb24Window[1], w2 = kRunRgb24Window[2];
  constexpr int g = 2 * kRunUnitRgb24;  // source bytes of one unit
  unsigned char* const pucPairsEnd = pucTo + (nUnits & ~1) * kRunUnitRgb24;
  while (pucTo != pucPairsEnd) {
    const unsigned char* p = pucFrom;
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(pucTo),
                        Rgb24Blocks(p + w0, p + w1, masks.aBlend[0], masks.aOrder[0]));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(pucTo + 32),
                        Rgb24Blocks(p + w2, p + g + w0, masks.aBlend[1], masks.aOrder[1]));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(pucTo + 64),
                        Rgb24Blocks(p + g + w1, p + g + w2, masks.aBlend[2], masks.aOrder[2]));
    pucFrom += 2 * g;
    pucTo += 2 * kRunUnitRgb24;
  }
  if (nUnits & 1) {
    EIX_UNROLL
    for (int k = 0; k < 3; ++k) {
      const unsigned char* p = pucFrom + kRunRgb24Window[k];
      const __m128i v =
          _mm_blendv_epi8(Load(p), Load(p + kRunRgb24Second), LoadMask(kRunMasks.aRgb24Blend[k]));
      Store(pucTo + 16 * k, _mm_shuffle_epi8(v, LoadMask(kRunMasks.aRgb24Order[k])));
    }
  }
}

// Two widening units are six blocks, two to a store like the runs above;
// block b loads at 24 * (b / 3) + kRunRgb24WidenWindow[b % 3].
EIX_INLINE void RunRgb24Widen(unsigned char* pucTo, const unsigned char* pucFrom, int nUnits,
                              const Rgb24Masks& masks) {
  constexpr int g = kRunRgb24WidenSource;
  constexpr int w0 = kRunRgb24WidenWindow[0], w1 = kRunRgb24WidenWindow[1],
                w2 = kRunRgb24WidenWindow[2];
  unsigned char* const pucPairsEnd = pucTo + (nUnits & ~1) * kRunUnitRgb24;
  while (pucTo != pucPairsEnd) {
    const unsigned char* p = pucFrom;
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(pucTo),
                        _mm256_shuffle_epi8(Load2(p + w0, p + w1), masks.aWiden[0]));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(pucTo + 32),
                        _mm256_shuffle_epi8(Load2(p + w2, p + g + w0), masks.aWiden[1]));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(pucTo + 64),
                        _mm256_shuffle_epi8(Load2(p + g + w1, p + g + w2), masks.aWiden[2]));
    pucFrom += 2 * g;
    pucTo += 2 * kRunUnitRgb24;
  }
  if (nUnits & 1) {
    EIX_UNROLL
    for (int k = 0; k < 3; ++k) {
      Store(pucTo + 16 * k, _mm_shuffle_epi8(Load(pucFrom + kRunRgb24WidenWindow[k]),
                                             LoadMask(kRunMasks.aRgb24Widen[k])));
    }
  }
}

template <int K>
EIX_INLINE void GatherPairs(unsigned char* pucTo, const unsigned char* pucLo,
                            const unsigned char* pucHi, const GatherSegment& seg,
                            const __m256i* pMask) {
  __m256i aMask[K];
  EIX_UNROLL
  for (int k = 0; k < K; ++k) aMask[k] = _mm256_loadu_si256(pMask + k);
  const intptr_t nStep = seg.nStep;
  unsigned char* const pucEnd = pucTo + 32 * seg.nUnits;
  while (pucTo != pucEnd) {
    __m256i v = _mm256_shuffle_epi8(Load2(pucLo, pucHi), aMask[0]);
    EIX_UNROLL
    for (int k = 1; k < K; ++k) {
      v = _mm256_or_si256(v, _mm256_shuffle_epi8(Load2(pucLo + 16 * k, pucHi + 16 * k), aMask[k]));
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(pucTo), v);
    pucLo += nStep;
    pucHi += nStep;
    pucTo += 32;
  }
}

template <int K>
EIX_INLINE void GatherSingles(unsigned char* pucTo, const unsigned char* pucFrom,
                              const GatherSegment& seg, const __m128i* pMask) {
  const intptr_t nStep = seg.nStep;
  unsigned char* const pucEnd = pucTo + 16 * seg.nUnits;
  while (pucTo != pucEnd) {
    __m128i v = _mm_shuffle_epi8(Load(pucFrom), _mm_loadu_si128(pMask));
    EIX_UNROLL
    for (int k = 1; k < K; ++k) {
      v = _mm_or_si128(v, _mm_shuffle_epi8(Load(pucFrom + 16 * k), _mm_loadu_si128(pMask + k)));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(pucTo), v);
    pucFrom += nStep;
    pucTo += 16;
  }
}

template <int K>
struct GatherSegments {
  EIX_INLINE static void Run(unsigned char* pucDstRow, const unsigned char* pucSrcRow,
                             const GatherPlan* pPlan) {
    for (int s = 0; s < pPlan->nSegments; ++s) {
      const GatherSegment& seg = pPlan->aSeg[s];
      const unsigned char* pucMask = pPlan->aMask + seg.nMask;
      if (seg.nLanes == 2) {
        GatherPairs<K>(pucDstRow + seg.nDst, pucSrcRow + seg.aBase[0], pucSrcRow + seg.aBase[1],
                       seg, reinterpret_cast<const __m256i*>(pucMask));
      } else {
        GatherSingles<K>(pucDstRow + seg.nDst, pucSrcRow + seg.aBase[0], seg,
                         reinterpret_cast<const __m128i*>(pucMask));
      }
    }
  }
};

// The AVX2 workers build their 256-bit run masks once per strip: on i386
// they do not stay in registers, and building them again for every run costs
// more than the run.
struct Avx2Workers {
  explicit Avx2Workers(int nLayout) {
    if (nLayout == 4) yuy2 = MakeYuy2Masks();
    if (nLayout == 3) rgb24 = MakeRgb24Masks();
  }
  EIX_INLINE void Plane(unsigned char* pucTo, const unsigned char* pucFrom, int nUnits) const {
    RunPlane(pucTo, pucFrom, nUnits);
  }
  EIX_INLINE void Rgb24(unsigned char* pucTo, const unsigned char* pucFrom, int nUnits) const {
    RunRgb24(pucTo, pucFrom, nUnits, rgb24);
  }
  EIX_INLINE void Rgb24Widen(unsigned char* pucTo, const unsigned char* pucFrom, int nUnits) const {
    RunRgb24Widen(pucTo, pucFrom, nUnits, rgb24);
  }
  EIX_INLINE void Yuy2(unsigned char* pucTo, const unsigned char* pucFrom, int nUnits,
                       int nOdd) const {
    RunYuy2(pucTo, pucFrom, nUnits, nOdd, yuy2);
  }
  EIX_INLINE void Segments(unsigned char* pucDstRow, const unsigned char* pucSrcRow,
                           const GatherPlan* pPlan) const {
    GatherSegmentsOfPlan<GatherSegments>(pucDstRow, pucSrcRow, pPlan);
  }
  Yuy2Masks yuy2;
  Rgb24Masks rgb24;
};

}  // namespace

void GatherRowsAvx2(const GatherRows* pRows, const GatherPlan* pPlan) {
  ReplayRows<Avx2Workers>(*pRows, pPlan);
  _mm256_zeroupper();
}

}  // namespace eix
