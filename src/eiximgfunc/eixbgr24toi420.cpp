// eixbgr24toi420: BGR24 to planar I420 in 16.16 fixed point. Each pixel's
// luma accumulator gives its Y by truncation; the four accumulators of a
// 2 × 2 block, summed, give the luma term of the block's U and V. Every value
// lies in 0 … 255 by construction, so nothing is clamped. The plain code below
// is the reference; the entry point hands whole frames to the widest vector
// worker the processor has.
#include "eixcolour.h"
#include "eixcommon.h"

namespace eix {
namespace {

int32_t LumaAcc(const unsigned char* pucBgr) {
  return kLumaWeightB * pucBgr[0] + kLumaWeightG * pucBgr[1] + kLumaWeightR * pucBgr[2];
}

}  // namespace

void Bgr24ToI420PairRowRef(unsigned char* pucY0, unsigned char* pucY1, unsigned char* pucU,
                           unsigned char* pucV, const unsigned char* pucRgb0,
                           const unsigned char* pucRgb1, int nPairs) {
  for (int j = 0; j < nPairs; ++j) {
    const unsigned char* apucPixel[4] = {pucRgb0 + 6 * j, pucRgb0 + 6 * j + 3, pucRgb1 + 6 * j,
                                         pucRgb1 + 6 * j + 3};
    unsigned char* apucY[4] = {pucY0 + 2 * j, pucY0 + 2 * j + 1, pucY1 + 2 * j, pucY1 + 2 * j + 1};
    int32_t nAccSum = 0, nBSum = 0, nRSum = 0;
    for (int p = 0; p < 4; ++p) {
      const int32_t nAcc = LumaAcc(apucPixel[p]);
      *apucY[p] = static_cast<unsigned char>(nAcc >> 16);
      nAccSum += nAcc;
      nBSum += apucPixel[p][0];
      nRSum += apucPixel[p][2];
    }
    const int32_t nS = nAccSum >> 16;
    pucU[j] = static_cast<unsigned char>((((nBSum - nS) * kI420WeightU) >> 16) + 128);
    pucV[j] = static_cast<unsigned char>((((nRSum - nS) * kI420WeightV) >> 16) + 128);
  }
}

namespace {

// Source row r starts r × nRgb24Wb bytes after the first.
void Bgr24ToI420Ref(unsigned char* pucI420, const unsigned char* pucRgb24, int iW, int iH,
                    ptrdiff_t nRgb24Wb) {
  const ptrdiff_t nLuma = static_cast<ptrdiff_t>(iW) * iH;
  unsigned char* pucU = pucI420 + nLuma;
  unsigned char* pucV = pucU + nLuma / 4;
  const int nPairs = iW / 2;
  for (int k = 0; k < iH / 2; ++k) {
    unsigned char* pucY0 = pucI420 + static_cast<ptrdiff_t>(2 * k) * iW;
    const unsigned char* pucRgb0 = pucRgb24 + 2 * k * nRgb24Wb;
    Bgr24ToI420PairRowRef(pucY0, pucY0 + iW, pucU, pucV, pucRgb0, pucRgb0 + nRgb24Wb, nPairs);
    pucU += nPairs;
    pucV += nPairs;
  }
}

}  // namespace
}  // namespace eix

extern "C" int eixbgr24toi420(unsigned char* pucI420, const unsigned char* pucRgb24, int iW, int iH,
                              int iRgb24Wb) {
  bool ok = true;
  EIX_CHECK(ok, "eixbgr24toi420", pucI420 != 0);
  EIX_CHECK(ok, "eixbgr24toi420", pucRgb24 != 0);
  EIX_CHECK(ok, "eixbgr24toi420", iW > 0);
  EIX_CHECK(ok, "eixbgr24toi420", iH > 0);
  EIX_CHECK(ok, "eixbgr24toi420", iRgb24Wb > iW);
  EIX_CHECK(ok, "eixbgr24toi420", iW % 2 == 0);
  EIX_CHECK(ok, "eixbgr24toi420", iH % 2 == 0);
  if (!ok) return EIX_ERR_PARAM;

  switch (eix::Level()) {
#if defined(__i386__) || defined(__x86_64__)
    case EIX_LEVEL_AVX2:
      eix::Bgr24ToI420Avx2(pucI420, pucRgb24, iW, iH, iRgb24Wb);
      break;
    case EIX_LEVEL_SSSE3:
      eix::Bgr24ToI420Ssse3(pucI420, pucRgb24, iW, iH, iRgb24Wb);
      break;
#endif
    default:
      eix::Bgr24ToI420Ref(pucI420, pucRgb24, iW, iH, iRgb24Wb);
      break;
  }
  return EIX_OK;
}
