// eixbgr24toyuy2 at the SSSE3 level: the vector converter of eixcolour_simd.h over
// SSSE3 primitives. Compiled with -mssse3; entered only when the processor has
// it.
#include "eixcolour_isa_ssse3.h"
#include "eixcolour_simd.h"

namespace eix {

void Bgr24ToYuy2Ssse3(unsigned char* pucYuy2, ptrdiff_t nYuy2Wb, const unsigned char* pucRgb24,
                      int iW, int iH, ptrdiff_t nRgb24Wb) {
  Bgr24ToYuy2Simd<IsaSsse3>(pucYuy2, nYuy2Wb, pucRgb24, iW, iH, nRgb24Wb);
}

}  // namespace eix
