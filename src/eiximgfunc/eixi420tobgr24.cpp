// eixi420tobgr24: planar I420 to BGR24 with the full-range (JPEG) equations.
// Every 2 × 2 block of pixels shares one U and one V byte, whose chroma terms
// come from the tables once per block. The plain code below is the reference;
// the entry point hands whole frames to the widest vector worker the
// processor has.
#include "eixcolour.h"
#include "eixcommon.h"

namespace eix {
void I420PairRowRef(unsigned char* pucOut0, unsigned char* pucOut1, const unsigned char* pucY0,
                    const unsigned char* pucY1, const unsigned char* pucU,
                    const unsigned char* pucV, int nPairs) {
  for (int j = 0; j < nPairs; ++j) {
    const int u = pucU[j], v = pucV[j];
    const int32_t nDG = kChroma.anVToG[v] + kChroma.anUToG[u];
    const int32_t nDR = kChroma.anVToR[v];
    const int32_t nDB = kChroma.anUToB[u];
    StorePixel(pucOut0 + 6 * j, pucY0[2 * j], nDB, nDG, nDR);
    StorePixel(pucOut0 + 6 * j + 3, pucY0[2 * j + 1], nDB, nDG, nDR);
    StorePixel(pucOut1 + 6 * j, pucY1[2 * j], nDB, nDG, nDR);
    StorePixel(pucOut1 + 6 * j + 3, pucY1[2 * j + 1], nDB, nDG, nDR);
  }
}

namespace {

// An odd last row or column has no chroma of its own and is left unwritten.
void I420ToBgr24Ref(unsigned char* pucRgb24, ptrdiff_t nRgb24Wb, const unsigned char* pucI420,
                    int iW, int iH) {
  const ptrdiff_t nLuma = static_cast<ptrdiff_t>(iW) * iH;
  const unsigned char* pucU = pucI420 + nLuma;
  const unsigned char* pucV = pucU + nLuma / 4;
  const int nPairs = iW / 2;
  for (int k = 0; k < iH / 2; ++k) {
    const unsigned char* pucY0 = pucI420 + static_cast<ptrdiff_t>(2 * k) * iW;
    unsigned char* pucOut0 = pucRgb24 + 2 * k * nRgb24Wb;
    I420PairRowRef(pucOut0, pucOut0 + nRgb24Wb, pucY0, pucY0 + iW, pucU, pucV, nPairs);
    pucU += nPairs;
    pucV += nPairs;
  }
}

}  // namespace
}  // namespace eix

extern "C" int eixi420tobgr24(unsigned char* pucRgb24, int iRgb24Wb, const unsigned char* pucI420,
                              int iW, int iH) {
  bool ok = true;
  EIX_CHECK(ok, "eixi420tobgr24", pucI420 != 0);
  EIX_CHECK(ok, "eixi420tobgr24", pucRgb24 != 0);
  EIX_CHECK(ok, "eixi420tobgr24", iRgb24Wb > 0);
  EIX_CHECK(ok, "eixi420tobgr24", iW > 0);
  EIX_CHECK(ok, "eixi420tobgr24", iH > 0);
  if (!ok) return EIX_ERR_PARAM;

  // The vector workers write a block of both rows of a pair at a time; rows
  // that overlap would end up with other bytes than the reference's order
  // leaves, so such strides stay with the reference.
  const int iLevel = iRgb24Wb / 3 >= iW ? eix::Level() : EIX_LEVEL_C;
  switch (iLevel) {
#if defined(__i386__) || defined(__x86_64__)
    case EIX_LEVEL_AVX2:
      eix::I420ToBgr24Avx2(pucRgb24, iRgb24Wb, pucI420, iW, iH);
      break;
    case EIX_LEVEL_SSSE3:
      eix::I420ToBgr24Ssse3(pucRgb24, iRgb24Wb, pucI420, iW, iH);
      break;
#endif
    default:
      eix::I420ToBgr24Ref(pucRgb24, iRgb24Wb, pucI420, iW, iH);
      break;
  }
  return EIX_OK;
}
