// eixbgr24toyuy2 at the AVX2 level: the vector converter of eixcolour_simd.h over
// AVX2 primitives. Compiled with -mavx2; entered only when the processor has
// it.
#include "eixcolour_isa_avx2.h"
#include "eixcolour_simd.h"

namespace eix {

void Bgr24ToYuy2Avx2(unsigned char* pucYuy2, ptrdiff_t nYuy2Wb, const unsigned char* pucRgb24,
                     int iW, int iH, ptrdiff_t nRgb24Wb) {
  Bgr24ToYuy2Simd<IsaAvx2>(pucYuy2, nYuy2Wb, pucRgb24, iW, iH, nRgb24Wb);
}

}  // namespace eix
