// eixbgr24toi420 at the AVX2 level: the vector converter of eixcolour_simd.h over
// AVX2 primitives. Compiled with -mavx2; entered only when the processor has
// it.
#include "eixcolour_isa_avx2.h"
#include "eixcolour_simd.h"

namespace eix {

void Bgr24ToI420Avx2(unsigned char* pucI420, const unsigned char* pucRgb24, int iW, int iH,
                     ptrdiff_t nRgb24Wb) {
  Bgr24ToI420Simd<IsaAvx2>(pucI420, pucRgb24, iW, iH, nRgb24Wb);
}

}  // namespace eix
