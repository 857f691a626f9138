// eixbgr24toi420 at the SSSE3 level: the vector converter of eixcolour_simd.h over
// SSSE3 primitives. Compiled with -mssse3; entered only when the processor has
// it.
#include "eixcolour_isa_ssse3.h"
#include "eixcolour_simd.h"

namespace eix {

void Bgr24ToI420Ssse3(unsigned char* pucI420, const unsigned char* pucRgb24, int iW, int iH,
                      ptrdiff_t nRgb24Wb) {
  Bgr24ToI420Simd<IsaSsse3>(pucI420, pucRgb24, iW, iH, nRgb24Wb);
}

}  // namespace eix
