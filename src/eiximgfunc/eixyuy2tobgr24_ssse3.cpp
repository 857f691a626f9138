// eixyuy2tobgr24 at the SSSE3 level: the vector converter of eixcolour_simd.h over
// SSSE3 primitives. Compiled with -mssse3; entered only when the processor has
// it.
#include "eixcolour_isa_ssse3.h"
#include "eixcolour_simd.h"

namespace eix {

void Yuy2ToBgr24Ssse3(unsigned char* pucRgb24, ptrdiff_t nRgb24Wb, const unsigned char* pucYuy2,
                      int iW, int iH) {
  Yuy2ToBgr24Simd<IsaSsse3>(pucRgb24, nRgb24Wb, pucYuy2, iW, iH);
}

}  // namespace eix
