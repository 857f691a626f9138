// eixyuy2tobgr24: packed YUY2 to BGR24 with the full-range (JPEG) equations.
// Each Y0, U, Y1, V quadruple gives two pixels that share the chroma terms.
// The source is read as one run of quadruples, ⌊iW/2⌋ per row; output rows
// are iRgb24Wb bytes apart. The plain code below is the reference; the entry
// point hands whole frames to the widest vector worker the processor has.
#include "eixcolour.h"
#include "eixcommon.h"

namespace eix {
void Yuy2RowRef(unsigned char* pucOut, const unsigned char* pucYuy2, int nPairs) {
  for (int j = 0; j < nPairs; ++j) {
    const unsigned char* pucQuad = pucYuy2 + 4 * j;
    const int u = pucQuad[1], v = pucQuad[3];
    const int32_t nDG = kChroma.anVToG[v] + kChroma.anUToG[u];
    const int32_t nDR = kChroma.anVToR[v];
    const int32_t nDB = kChroma.anUToB[u];
    StorePixel(pucOut + 6 * j, pucQuad[0], nDB, nDG, nDR);
    StorePixel(pucOut + 6 * j + 3, pucQuad[2], nDB, nDG, nDR);
  }
}

namespace {

// An odd last column has no source bytes and is left unwritten.
void Yuy2ToBgr24Ref(unsigned char* pucRgb24, ptrdiff_t nRgb24Wb, const unsigned char* pucYuy2,
                    int iW, int iH) {
  const int nPairs = iW / 2;
  for (int r = 0; r < iH; ++r) {
    Yuy2RowRef(pucRgb24 + r * nRgb24Wb, pucYuy2 + static_cast<ptrdiff_t>(r) * 4 * nPairs, nPairs);
  }
}

}  // namespace
}  // namespace eix

extern "C" int eixyuy2tobgr24(unsigned char* pucRgb24, int iRgb24Wb, const unsigned char* pucYuy2,
                              int iW, int iH) {
  bool ok = true;
  EIX_CHECK(ok, "eixyuy2tobgr24", pucYuy2 != 0);
  EIX_CHECK(ok, "eixyuy2tobgr24", pucRgb24 != 0);
  EIX_CHECK(ok, "eixyuy2tobgr24", iRgb24Wb > 0);
  EIX_CHECK(ok, "eixyuy2tobgr24", iW > 0);
  EIX_CHECK(ok, "eixyuy2tobgr24", iH > 0);
  if (!ok) return EIX_ERR_PARAM;

  switch (eix::Level()) {
#if defined(__i386__) || defined(__x86_64__)
    case EIX_LEVEL_AVX2:
      eix::Yuy2ToBgr24Avx2(pucRgb24, iRgb24Wb, pucYuy2, iW, iH);
      break;
    case EIX_LEVEL_SSSE3:
      eix::Yuy2ToBgr24Ssse3(pucRgb24, iRgb24Wb, pucYuy2, iW, iH);
      break;
#endif
    default:
      eix::Yuy2ToBgr24Ref(pucRgb24, iRgb24Wb, pucYuy2, iW, iH);
      break;
  }
  return EIX_OK;
}
