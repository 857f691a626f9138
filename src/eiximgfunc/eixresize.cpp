// eixresize: the nearest-neighbour resizer for packed 3-byte pixels, single
// byte planes (and with them planar I420) and packed YUY2, behind one entry
// point with a layout mode.
//
// Columns and rows are stepped in 16.16 fixed point: the step is
// (source size - 1) * 65536 / destination size, an accumulator starts at one
// half (32768) and grows by one step per destination pixel or row, and its
// integer part is the source index. The plain versions below follow that
// stepping literally and are the reference. The vector versions replay a
// gather plan instead (eixresize_plan.cpp) and give the same bytes.
#include <cstring>

#include "eixcommon.h"
#include "eixgeometry.h"

namespace eix {
namespace {

// Sizes from 32768 on would overflow the 16.16 stepping and read outside the
// source; they are refused like any other bad size.
constexpr int kSizeLimit = 32768;

bool SizeOk(int iSize) { return iSize > 0 && iSize < kSizeLimit; }

bool ArgsOk(const unsigned char* pucDst, int iDstW, int iDstH, const unsigned char* pucSrc,
            int iSrcW, int iSrcH) {
  return pucDst != 0 && pucSrc != 0 && SizeOk(iDstW) && SizeOk(iDstH) && SizeOk(iSrcW) &&
         SizeOk(iSrcH);
}

int Step(int iSrc, int iDst) { return (iSrc * 65536 - 65536) / iDst; }

// Resizes through the vector gather of the level in force; false when the
// level is the plain one or the geometry does not suit the gather.
bool Gather(int nLayout, unsigned char* pucDst, int iDstW, int iDstH, int iDstWb,
            const unsigned char* pucSrc, int iSrcW, int iSrcH, int iSrcWb) {
  switch (Level()) {
#if defined(__i386__) || defined(__x86_64__)
    case EIX_LEVEL_AVX2:
      return ResizeGather(nLayout, pucDst, iDstW, iDstH, iDstWb, pucSrc, iSrcW, iSrcH, iSrcWb,
                          GatherRowsAvx2, 2);
    case EIX_LEVEL_SSSE3:
      return ResizeGather(nLayout, pucDst, iDstW, iDstH, iDstWb, pucSrc, iSrcW, iSrcH, iSrcWb,
                          GatherRowsSsse3, 1);
#endif
    default:
      return false;
  }
}

}  // namespace

void ResizeRgb24Ref(unsigned char* pucDst, int iDstW, int iDstH, int iDstWb,
                    const unsigned char* pucSrc, int iSrcW, int iSrcH, int iSrcWb) {
  const int xstep = Step(iSrcW, iDstW);
  const int ystep = Step(iSrcH, iDstH);
  int yacc = 32768;
  for (int r = 0; r < iDstH; ++r) {
    const unsigned char* pucRow = pucSrc + static_cast<intptr_t>(yacc >> 16) * iSrcWb;
    unsigned char* pucOut = pucDst + static_cast<intptr_t>(r) * iDstWb;
    yacc += ystep;
    int xacc = 32768;
    for (int j = 0; j < iDstW; ++j) {
      const unsigned char* pucPixel = pucRow + 3 * (xacc >> 16);
      xacc += xstep;
      pucOut[3 * j] = pucPixel[0];
      pucOut[3 * j + 1] = pucPixel[1];
      pucOut[3 * j + 2] = pucPixel[2];
    }
  }
}

void ResizePlaneRef(unsigned char* pucDst, int iDstW, int iDstH, int iDstWb,
                    const unsigned char* pucSrc, int iSrcW, int iSrcH, int iSrcWb) {
  const int xstep = Step(iSrcW, iDstW);
  const int ystep = Step(iSrcH, iDstH);
  int yacc = 32768;
  for (int r = 0; r < iDstH; ++r) {
    const unsigned char* pucRow = pucSrc + static_cast<intptr_t>(yacc >> 16) * iSrcWb;
    unsigned char* pucOut = pucDst + static_cast<intptr_t>(r) * iDstWb;
    yacc += ystep;
    int xacc = 32768;
    for (int j = 0; j < iDstW; ++j) {
      pucOut[j] = pucRow[xacc >> 16];
      xacc += xstep;
    }
  }
}

void ResizeYuy2Ref(unsigned char* pucDst, int iDstW, int iDstH, const unsigned char* pucSrc,
                   int iSrcW, int iSrcH, int iSrcWb) {
  const int xstep = Step(iSrcW, iDstW);
  const int ystep = Step(iSrcH, iDstH);
  unsigned char* pucOut = pucDst;  // output rows follow each other without gaps
  int yacc = 32768;
  for (int r = 0; r < iDstH; ++r) {
    const unsigned char* pucRow = pucSrc + static_cast<intptr_t>(yacc >> 16) * iSrcWb;
    yacc += ystep;
    int xacc = 32768;
    for (int p = 0; p < iDstW / 2; ++p) {
      const int x0 = xacc >> 16;
      xacc += xstep;
      const int x1 = xacc >> 16;
      xacc += xstep;
      pucOut[0] = pucRow[2 * x0];
      pucOut[1] = pucRow[4 * (x0 >> 1) + 1];
      pucOut[2] = pucRow[2 * x1];
      pucOut[3] = pucRow[4 * (x1 >> 1) + 3];
      pucOut += 4;
    }
  }
}

}  // namespace eix

extern "C" int eixresizergb24(unsigned char* pucDst, int iDstW, int iDstH, int iDstWb,
                              const unsigned char* pucSrc, int iSrcW, int iSrcH, int iSrcWb) {
  if (!eix::ArgsOk(pucDst, iDstW, iDstH, pucSrc, iSrcW, iSrcH)) return EIX_ERR_RESIZE_PARAM;
  if (!eix::Gather(3, pucDst, iDstW, iDstH, iDstWb, pucSrc, iSrcW, iSrcH, iSrcWb)) {
    eix::ResizeRgb24Ref(pucDst, iDstW, iDstH, iDstWb, pucSrc, iSrcW, iSrcH, iSrcWb);
  }
  return EIX_OK;
}

extern "C" int eixresizeplane(unsigned char* pucDst, int iDstW, int iDstH, int iDstWb,
                              const unsigned char* pucSrc, int iSrcW, int iSrcH, int iSrcWb) {
  if (!eix::ArgsOk(pucDst, iDstW, iDstH, pucSrc, iSrcW, iSrcH)) return EIX_ERR_RESIZE_PARAM;
  if (!eix::Gather(1, pucDst, iDstW, iDstH, iDstWb, pucSrc, iSrcW, iSrcH, iSrcWb)) {
    eix::ResizePlaneRef(pucDst, iDstW, iDstH, iDstWb, pucSrc, iSrcW, iSrcH, iSrcWb);
  }
  return EIX_OK;
}

extern "C" int eixresizeyuy2(unsigned char* pucDst, int iDstW, int iDstH, int iDstWb,
                             const unsigned char* pucSrc, int iSrcW, int iSrcH, int iSrcWb) {
  if (!eix::ArgsOk(pucDst, iDstW, iDstH, pucSrc, iSrcW, iSrcH)) return EIX_ERR_RESIZE_PARAM;
  // An odd source width would take the V byte of its last pixel from past the
  // end of the row.
  if (iSrcW % 2 != 0) return EIX_ERR_RESIZE_PARAM;
  if (!eix::Gather(4, pucDst, iDstW, iDstH, iDstWb, pucSrc, iSrcW, iSrcH, iSrcWb)) {
    eix::ResizeYuy2Ref(pucDst, iDstW, iDstH, pucSrc, iSrcW, iSrcH, iSrcWb);
  }
  return EIX_OK;
}

extern "C" int eixresizei420(unsigned char* pucDst, int iDstW, int iDstH,
                             const unsigned char* pucSrc, int iSrcW, int iSrcH) {
  if (!eix::ArgsOk(pucDst, iDstW, iDstH, pucSrc, iSrcW, iSrcH)) return EIX_ERR_RESIZE_PARAM;
  int iResult = eixresizeplane(pucDst, iDstW, iDstH, iDstW, pucSrc, iSrcW, iSrcH, iSrcW);
  if (iResult != EIX_OK) return iResult;

  const int iSrcCw = iSrcW / 2, iSrcCh = iSrcH / 2;
  const int iDstCw = iDstW / 2, iDstCh = iDstH / 2;
  const unsigned char* pucSrcU = pucSrc + static_cast<intptr_t>(iSrcW) * iSrcH;
  unsigned char* pucDstU = pucDst + static_cast<intptr_t>(iDstW) * iDstH;
  iResult = eixresizeplane(pucDstU, iDstCw, iDstCh, iDstCw, pucSrcU, iSrcCw, iSrcCh, iSrcCw);
  if (iResult != EIX_OK) return iResult;

  const unsigned char* pucSrcV = pucSrc + 5 * (static_cast<intptr_t>(iSrcW) * iSrcH / 4);
  unsigned char* pucDstV = pucDst + 5 * (static_cast<intptr_t>(iDstW) * iDstH / 4);
  return eixresizeplane(pucDstV, iDstCw, iDstCh, iDstCw, pucSrcV, iSrcCw, iSrcCh, iSrcCw);
}

extern "C" int eixresize(unsigned char* pucDst, int iDstW, int iDstH, int iDstWb,
                         const unsigned char* pucSrc, int iSrcW, int iSrcH, int iSrcWb, int iMode) {
  if (pucDst == 0 || pucSrc == 0 || iDstWb < iDstW || iSrcWb < iSrcW || iDstW <= 0 || iDstH <= 0 ||
      iSrcW <= 0 || iSrcH <= 0) {
    return EIX_ERR_RESIZE_PARAM;
  }
  switch (iMode) {
    case EIX_RESIZE_RGB24:
      return eixresizergb24(pucDst, iDstW, iDstH, iDstWb, pucSrc, iSrcW, iSrcH, iSrcWb);
    case EIX_RESIZE_I420:
      if (iDstWb != iDstW || iSrcWb != iSrcW) return EIX_ERR_RESIZE_STRIDE;
      return eixresizei420(pucDst, iDstW, iDstH, pucSrc, iSrcW, iSrcH);
    case EIX_RESIZE_YUY2:
      return eixresizeyuy2(pucDst, iDstW, iDstH, iDstWb, pucSrc, iSrcW, iSrcH, iSrcWb);
    default:
      return EIX_OK;  // an unknown layout is no error: nothing to do
  }
}
