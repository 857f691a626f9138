// eixbgr24toyuy2: BGR24 to packed YUY2 in 16.16 fixed point. Each pixel's Y
// is its luma accumulator rounded to nearest; the two accumulators of a pair,
// summed and rounded, give the luma term of the pair's U and V, which are
// clamped to 0 … 255. Nothing to do (a width or height that is not positive)
// is a success. The plain code below is the reference; the entry point hands
// whole frames to the widest vector worker the processor has.
#include "eixcolour.h"
#include "eixcommon.h"

namespace eix {
namespace {

int32_t LumaAcc(const unsigned char* pucBgr) {
  return kLumaWeightB * pucBgr[0] + kLumaWeightG * pucBgr[1] + kLumaWeightR * pucBgr[2];
}

}  // namespace

void Bgr24ToYuy2RowRef(unsigned char* pucYuy2, const unsigned char* pucRgb24, int nPairs) {
  for (int j = 0; j < nPairs; ++j) {
    const unsigned char* pucP0 = pucRgb24 + 6 * j;
    const unsigned char* pucP1 = pucP0 + 3;
    const int32_t nAcc0 = LumaAcc(pucP0), nAcc1 = LumaAcc(pucP1);
    const int32_t nS = (nAcc0 + nAcc1 + 32768) >> 16;
    unsigned char* pucQuad = pucYuy2 + 4 * j;
    pucQuad[0] = Clamp255((nAcc0 + 32768) >> 16);
    pucQuad[1] = Clamp255((((pucP0[0] + pucP1[0] - nS) * kYuy2WeightU) >> 16) + 128);
    pucQuad[2] = Clamp255((nAcc1 + 32768) >> 16);
    pucQuad[3] = Clamp255((((pucP0[2] + pucP1[2] - nS) * kYuy2WeightV) >> 16) + 128);
  }
}

namespace {

void Bgr24ToYuy2Ref(unsigned char* pucYuy2, ptrdiff_t nYuy2Wb, const unsigned char* pucRgb24,
                    int iW, int iH, ptrdiff_t nRgb24Wb) {
  for (int r = 0; r < iH; ++r) {
    Bgr24ToYuy2RowRef(pucYuy2 + r * nYuy2Wb, pucRgb24 + r * nRgb24Wb, iW / 2);
  }
}

}  // namespace
}  // namespace eix

extern "C" int eixbgr24toyuy2(unsigned char* pucYuy2, int iYuy2Wb, const unsigned char* pucRgb24,
                              int iW, int iH, int iRgb24Wb) {
  bool ok = true;
  EIX_CHECK(ok, "eixbgr24toyuy2", pucYuy2 != 0);
  EIX_CHECK(ok, "eixbgr24toyuy2", pucRgb24 != 0);
  EIX_CHECK(ok, "eixbgr24toyuy2", iW % 2 == 0);
  if (!ok) return EIX_ERR_PARAM;
  if (iW <= 0 || iH <= 0) return EIX_OK;

  switch (eix::Level()) {
#if defined(__i386__) || defined(__x86_64__)
    case EIX_LEVEL_AVX2:
      eix::Bgr24ToYuy2Avx2(pucYuy2, iYuy2Wb, pucRgb24, iW, iH, iRgb24Wb);
      break;
    case EIX_LEVEL_SSSE3:
      eix::Bgr24ToYuy2Ssse3(pucYuy2, iYuy2Wb, pucRgb24, iW, iH, iRgb24Wb);
      break;
#endif
    default:
      eix::Bgr24ToYuy2Ref(pucYuy2, iYuy2Wb, pucRgb24, iW, iH, iRgb24Wb);
      break;
  }
  return EIX_OK;
}
