// The SSSE3 flavour of the vector primitives that eixcolour_simd.h is written
// in: one 128-bit lane, 16 pixels per block. Included only by units compiled
// with -mssse3; everything here has internal linkage.
#ifndef EIX_COLOUR_ISA_SSSE3_H
#define EIX_COLOUR_ISA_SSSE3_H

#include <tmmintrin.h>

#include "eixcommon.h"

namespace eix {
namespace {

struct IsaSsse3 {
  using V = __m128i;
  static constexpr int kLanes = 1;

  EIX_INLINE static V Zero() { return _mm_setzero_si128(); }
  EIX_INLINE static V Set16(short n) { return _mm_set1_epi16(n); }
  EIX_INLINE static V Set32(int n) { return _mm_set1_epi32(n); }
  // A shuffle mask or other constant kept as 32 bytes whose halves are equal.
  EIX_INLINE static V Const(const unsigned char* puc32) {
    return _mm_load_si128(reinterpret_cast<const __m128i*>(puc32));
  }

  // kLaneStride: distance between the memory of successive lanes; one lane
  // here, so only the first one is used.
  template <int kLaneStride>
  EIX_INLINE static V Load(const unsigned char* puc) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(puc));
  }
  // Eight bytes per lane (consecutive lanes take consecutive eight bytes),
  // widened to 16-bit words.
  EIX_INLINE static V LoadWiden8(const unsigned char* puc) {
    return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(puc)), Zero());
  }
  template <int kLaneStride>
  EIX_INLINE static void Store(unsigned char* puc, V v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(puc), v);
  }
  // Lane l of a, b and c at puc + 48 l + 0, 16 and 32.
  EIX_INLINE static void Store3(unsigned char* puc, V a, V b, V c) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(puc), a);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(puc + 16), b);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(puc + 32), c);
  }
  // Lane l of a and b at puc + 32 l + 0 and 16.
  EIX_INLINE static void Store2(unsigned char* puc, V a, V b) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(puc), a);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(puc + 16), b);
  }
  // Each lane holds eight U bytes then eight V bytes; lane l's go to
  // pucU + 8 l and pucV + 8 l.
  EIX_INLINE static void StoreSplit8(unsigned char* pucU, unsigned char* pucV, V uv) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(pucU), uv);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(pucV), _mm_srli_si128(uv, 8));
  }

  EIX_INLINE static V Add16(V a, V b) { return _mm_add_epi16(a, b); }
  EIX_INLINE static V Sub16(V a, V b) { return _mm_sub_epi16(a, b); }
  EIX_INLINE static V Add32(V a, V b) { return _mm_add_epi32(a, b); }
  EIX_INLINE static V MulHrs16(V a, V b) { return _mm_mulhrs_epi16(a, b); }
  EIX_INLINE static V MulHi16(V a, V b) { return _mm_mulhi_epi16(a, b); }
  EIX_INLINE static V Madd16(V a, V b) { return _mm_madd_epi16(a, b); }
  EIX_INLINE static V Shuffle8(V a, V m) { return _mm_shuffle_epi8(a, m); }
  EIX_INLINE static V And(V a, V b) { return _mm_and_si128(a, b); }
  EIX_INLINE static V Or(V a, V b) { return _mm_or_si128(a, b); }
  EIX_INLINE static V PackUs16(V a, V b) { return _mm_packus_epi16(a, b); }
  EIX_INLINE static V PackS32(V a, V b) { return _mm_packs_epi32(a, b); }
  EIX_INLINE static V UnpackLo8(V a, V b) { return _mm_unpacklo_epi8(a, b); }
  EIX_INLINE static V UnpackHi8(V a, V b) { return _mm_unpackhi_epi8(a, b); }
  EIX_INLINE static V UnpackLo16(V a, V b) { return _mm_unpacklo_epi16(a, b); }
  EIX_INLINE static V UnpackHi16(V a, V b) { return _mm_unpackhi_epi16(a, b); }
  EIX_INLINE static V Srli16(V a, int n) { return _mm_srli_epi16(a, n); }
  EIX_INLINE static V Srli32(V a, int n) { return _mm_srli_epi32(a, n); }
  EIX_INLINE static V SrliBytes8(V a) { return _mm_srli_si128(a, 8); }
  // Per lane: the even (0, 2) or odd (1, 3) dwords of a, then those of b.
  EIX_INLINE static V EvenDwords(V a, V b) {
    return _mm_castps_si128(
        _mm_shuffle_ps(_mm_castsi128_ps(a), _mm_castsi128_ps(b), _MM_SHUFFLE(2, 0, 2, 0)));
  }
  EIX_INLINE static V OddDwords(V a, V b) {
    return _mm_castps_si128(
        _mm_shuffle_ps(_mm_castsi128_ps(a), _mm_castsi128_ps(b), _MM_SHUFFLE(3, 1, 3, 1)));
  }
  // Sums of neighbouring dwords: a0 + a1, a2 + a3, b0 + b1, b2 + b3.
  EIX_INLINE static V PairAdd32(V a, V b) { return _mm_hadd_epi32(a, b); }
};

}  // namespace
}  // namespace eix

#endif  // EIX_COLOUR_ISA_SSSE3_H
