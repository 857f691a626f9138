// The AVX2 flavour of the vector primitives that eixcolour_simd.h is written
// in: two 128-bit lanes, each an independent block of 16 pixels, so every
// in-lane instruction does what its SSSE3 counterpart does, twice. Only loads
// and stores see both lanes. Included only by units compiled with -mavx2;
// everything here has internal linkage.
#ifndef EIX_COLOUR_ISA_AVX2_H
#define EIX_COLOUR_ISA_AVX2_H

#include <immintrin.h>

#include "eixcommon.h"

namespace eix {
namespace {

struct IsaAvx2 {
  using V = __m256i;
  static constexpr int kLanes = 2;

  EIX_INLINE static V Zero() { return _mm256_setzero_si256(); }
  EIX_INLINE static V Set16(short n) { return _mm256_set1_epi16(n); }
  EIX_INLINE static V Set32(int n) { return _mm256_set1_epi32(n); }
  EIX_INLINE static V Const(const unsigned char* puc32) {
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(puc32));
  }

  template <int kLaneStride>
  EIX_INLINE static V Load(const unsigned char* puc) {
    if constexpr (kLaneStride == 16) {
      return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(puc));
    } else {
      const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(puc));
      const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(puc + kLaneStride));
      return _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
    }
  }
  EIX_INLINE static V LoadWiden8(const unsigned char* puc) {
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(puc)));
  }
  template <int kLaneStride>
  EIX_INLINE static void Store(unsigned char* puc, V v) {
    if constexpr (kLaneStride == 16) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(puc), v);
    } else {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(puc), _mm256_castsi256_si128(v));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(puc + kLaneStride),
                       _mm256_extracti128_si256(v, 1));
    }
  }
  // a, b, c hold 16-byte pieces 0, 1, 2 (lane 0) and 3, 4, 5 (lane 1) of
  // 96 consecutive bytes.
  EIX_INLINE static void Store3(unsigned char* puc, V a, V b, V c) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(puc), _mm256_permute2x128_si256(a, b, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(puc + 32),
                        _mm256_permute2x128_si256(c, a, 0x30));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(puc + 64),
                        _mm256_permute2x128_si256(b, c, 0x31));
  }
  EIX_INLINE static void Store2(unsigned char* puc, V a, V b) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(puc), _mm256_permute2x128_si256(a, b, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(puc + 32),
                        _mm256_permute2x128_si256(a, b, 0x31));
  }
  EIX_INLINE static void StoreSplit8(unsigned char* pucU, unsigned char* pucV, V uv) {
    const V q = _mm256_permute4x64_epi64(uv, _MM_SHUFFLE(3, 1, 2, 0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(pucU), _mm256_castsi256_si128(q));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(pucV), _mm256_extracti128_si256(q, 1));
  }

  EIX_INLINE static V Add16(V a, V b) { return _mm256_add_epi16(a, b); }
  EIX_INLINE static V Sub16(V a, V b) { return _mm256_sub_epi16(a, b); }
  EIX_INLINE static V Add32(V a, V b) { return _mm256_add_epi32(a, b); }
  EIX_INLINE static V MulHrs16(V a, V b) { return _mm256_mulhrs_epi16(a, b); }
  EIX_INLINE static V MulHi16(V a, V b) { return _mm256_mulhi_epi16(a, b); }
  EIX_INLINE static V Madd16(V a, V b) { return _mm256_madd_epi16(a, b); }
  EIX_INLINE static V Shuffle8(V a, V m) { return _mm256_shuffle_epi8(a, m); }
  EIX_INLINE static V And(V a, V b) { return _mm256_and_si256(a, b); }
  EIX_INLINE static V Or(V a, V b) { return _mm256_or_si256(a, b); }
  EIX_INLINE static V PackUs16(V a, V b) { return _mm256_packus_epi16(a, b); }
  EIX_INLINE static V PackS32(V a, V b) { return _mm256_packs_epi32(a, b); }
  EIX_INLINE static V UnpackLo8(V a, V b) { return _mm256_unpacklo_epi8(a, b); }
  EIX_INLINE static V UnpackHi8(V a, V b) { return _mm256_unpackhi_epi8(a, b); }
  EIX_INLINE static V UnpackLo16(V a, V b) { return _mm256_unpacklo_epi16(a, b); }
  EIX_INLINE static V UnpackHi16(V a, V b) { return _mm256_unpackhi_epi16(a, b); }
  EIX_INLINE static V Srli16(V a, int n) { return _mm256_srli_epi16(a, n); }
  EIX_INLINE static V Srli32(V a, int n) { return _mm256_srli_epi32(a, n); }
  EIX_INLINE static V SrliBytes8(V a) { return _mm256_srli_si256(a, 8); }
  EIX_INLINE static V EvenDwords(V a, V b) {
    return _mm256_castps_si256(
        _mm256_shuffle_ps(_mm256_castsi256_ps(a), _mm256_castsi256_ps(b), _MM_SHUFFLE(2, 0, 2, 0)));
  }
  EIX_INLINE static V OddDwords(V a, V b) {
    return _mm256_castps_si256(
        _mm256_shuffle_ps(_mm256_castsi256_ps(a), _mm256_castsi256_ps(b), _MM_SHUFFLE(3, 1, 3, 1)));
  }
  // Sums of neighbouring dwords within each lane.
  EIX_INLINE static V PairAdd32(V a, V b) { return _mm256_hadd_epi32(a, b); }
};

}  // namespace
}  // namespace eix

#endif  // EIX_COLOUR_ISA_AVX2_H
