// eixyuy2tobgr24 at the AVX2 level: the vector converter of eixcolour_simd.h over
// AVX2 primitives. Compiled with -mavx2; entered only when the processor has
// it.
#include "eixcolour_isa_avx2.h"
#include "eixcolour_simd.h"

namespace eix {

void Yuy2ToBgr24Avx2(unsigned char* pucRgb24, ptrdiff_t nRgb24Wb, const unsigned char* pucYuy2,
                     int iW, int iH) {
  Yuy2ToBgr24Simd<IsaAvx2>(pucRgb24, nRgb24Wb, pucYuy2, iW, iH);
}

}  // namespace eix
