// eixfliptopbottom: copies an image with its rows in reverse order. Each row
// moves as whole 32-bit words; the last iWb mod 4 bytes of a destination row
// are left as they were. The plain version below is the reference; the entry
// point hands the copy to the widest vector version the processor has.
#include <cstring>

#include "eixcommon.h"
#include "eixgeometry.h"

namespace eix {

void FlipRef(unsigned char* pucDst, const unsigned char* pucSrc, int iH, int iWb) {
  const int nWords = iWb / 4;
  for (int i = 0; i < iH; ++i) {
    const unsigned char* pucFrom = pucSrc + static_cast<intptr_t>(iH - 1 - i) * iWb;
    unsigned char* pucTo = pucDst + static_cast<intptr_t>(i) * iWb;
    for (int w = 0; w < nWords; ++w) {
      uint32_t dwWord;  // memcpy: rows need not be 4-byte aligned
      std::memcpy(&dwWord, pucFrom + 4 * w, 4);
      std::memcpy(pucTo + 4 * w, &dwWord, 4);
    }
  }
}

}  // namespace eix

extern "C" int eixfliptopbottom(unsigned char* pucDst, const unsigned char* pucSrc, int iH,
                                int iWb) {
  bool ok = true;
  EIX_CHECK(ok, "eixfliptopbottom", pucDst != 0);
  EIX_CHECK(ok, "eixfliptopbottom", pucSrc != 0);
  EIX_CHECK(ok, "eixfliptopbottom", iH > 0);
  EIX_CHECK(ok, "eixfliptopbottom", iWb > 0);
  if (!ok) return EIX_ERR_PARAM;

  switch (eix::Level()) {
#if defined(__i386__) || defined(__x86_64__)
    // 256-bit moves measured no faster than 128-bit ones for this plain copy
    // (and slower from memory), so the AVX2 level takes the SSSE3 flip.
    case EIX_LEVEL_AVX2:
    case EIX_LEVEL_SSSE3:
      eix::FlipSsse3(pucDst, pucSrc, iH, iWb);
      break;
#endif
    default:
      eix::FlipRef(pucDst, pucSrc, iH, iWb);
      break;
  }
  return EIX_OK;
}
