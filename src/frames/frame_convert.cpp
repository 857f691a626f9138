// Frame conversion and scaling: picks the kernel, and takes the resize mode
// and the row strides from the media type table. Frames are packed: rows follow each other
// without gaps (3 x width bytes for BGR24, 2 x width for YUY2, the plane
// widths for I420).
#include "frames/frame_convert.h"

#include <cstring>

#include "mvfx/driver.h"
#include "mvfx/eiximgfunc.h"
#include "mvfxrt/win32.h"

namespace {

struct FrameSize {
  DWORD dwWidth, dwHeight;
};

// Plug-in size indices 1 to 11.
constexpr FrameSize kFrameSizes[] = {{160, 120},   {176, 144},   {320, 240},  {352, 288},
                                     {640, 480},   {800, 600},   {1024, 768}, {1280, 960},
                                     {1280, 1024}, {1600, 1200}, {2048, 1536}};
constexpr DWORD kFrameSizeCount = sizeof(kFrameSizes) / sizeof(kFrameSizes[0]);

constexpr MediaTypeInfo kMediaTypes[] = {
    {PIN_MEDIA_TYPE_RGB24, 3, 3, EIX_RESIZE_RGB24},
    {PIN_MEDIA_TYPE_I420, 1, 0, EIX_RESIZE_I420},
    {PIN_MEDIA_TYPE_YUY2, 2, 2, EIX_RESIZE_YUY2},
};

// Widths and heights reach the kernels as signed 32-bit values; anything
// larger than this is refused before a byte count can overflow.
constexpr DWORD kMaxSide = 0x7fff;

bool SidesOk(DWORD dwWidth, DWORD dwHeight) { return dwWidth <= kMaxSide && dwHeight <= kMaxSide; }

// Makes pScratch hold at least cbNeeded zero-filled bytes the first time, and
// keeps a block that is large enough. A kept block holds the previous frame's
// pixels; every byte that the resize reads is written by the conversion
// first, except for odd sizes, where the block is cleared as a new one would
// be.
bool ScratchReserve(FrameScratch* pScratch, SIZE_T cbNeeded, bool bClear) {
  if (pScratch->pBlock && pScratch->cbBlock >= cbNeeded) {
    if (bClear) std::memset(pScratch->pBlock, 0, cbNeeded);
    return true;
  }
  FrameScratchRelease(pScratch);
  // At least one byte, so that an empty frame still has a block to show for
  // the allocation.
  void* p = HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, cbNeeded ? cbNeeded : 1);
  if (!p) return false;
  pScratch->pBlock = static_cast<BYTE*>(p);
  pScratch->cbBlock = cbNeeded;
  return true;
}

// The conversion chosen for a pair of media types.
enum class Conversion { kNone, kYuy2ToBgr24, kI420ToBgr24, kBgr24ToYuy2, kBgr24ToI420, kFlip };

int RunKernel(Conversion conversion, BYTE* pOut, const BYTE* pSrc, int iW, int iH) {
  switch (conversion) {
    case Conversion::kYuy2ToBgr24:
      return eixyuy2tobgr24(pOut, 3 * iW, pSrc, iW, iH);
    case Conversion::kI420ToBgr24:
      return eixi420tobgr24(pOut, 3 * iW, pSrc, iW, iH);
    case Conversion::kBgr24ToYuy2:
      return eixbgr24toyuy2(pOut, 2 * iW, pSrc, iW, iH, 3 * iW);
    case Conversion::kBgr24ToI420:
      return eixbgr24toi420(pOut, pSrc, iW, iH, 3 * iW);
    case Conversion::kFlip:
      return eixfliptopbottom(pOut, pSrc, iH, 3 * iW);
    default:
      return EIX_ERR_PARAM;
  }
}

BOOL ConvertWithScratch(BYTE* pDst, DWORD dwDstType, const BYTE* pSrc, DWORD dwWidth,
                        DWORD dwHeight, DWORD dwSrcType, DWORD dwDstWidth, DWORD dwDstHeight,
                        BOOL bRescale, FrameScratch* pScratch) {
  if (!SidesOk(dwWidth, dwHeight)) return 0;
  const bool bOdd = (dwWidth | dwHeight) & 1;
  if (!ScratchReserve(pScratch, static_cast<SIZE_T>(dwWidth) * dwHeight * 3, bOdd)) return 0;

  const int iW = static_cast<int>(dwWidth), iH = static_cast<int>(dwHeight);
  Conversion conversion;
  switch (dwSrcType) {
    case PIN_MEDIA_TYPE_YUY2:
      conversion = Conversion::kYuy2ToBgr24;
      break;
    case PIN_MEDIA_TYPE_I420:
      conversion = Conversion::kI420ToBgr24;
      break;
    case PIN_MEDIA_TYPE_RGB24:
      if (dwDstType == PIN_MEDIA_TYPE_YUY2)
        conversion = Conversion::kBgr24ToYuy2;
      else if (dwDstType == PIN_MEDIA_TYPE_I420)
        conversion = Conversion::kBgr24ToI420;
      else if (dwDstType == PIN_MEDIA_TYPE_RGB24)
        conversion = Conversion::kFlip;
      else
        return 1;  // BGR24 to a type without a converter: nothing to do
      break;
    default:
      return 0;
  }
  // The resize runs on the result, in the type of the result.
  const MediaTypeInfo* pOut =
      FindMediaType(dwSrcType == PIN_MEDIA_TYPE_RGB24 ? dwDstType : PIN_MEDIA_TYPE_RGB24);
  const int iMode = pOut->iResizeMode;
  const int iSrcWb = static_cast<int>(pOut->dwRowBytesPerPixel) * iW;
  const int iDstWb = static_cast<int>(pOut->dwRowBytesPerPixel * dwDstWidth);

  if (!bRescale) return RunKernel(conversion, pDst, pSrc, iW, iH) == EIX_OK;
  if (RunKernel(conversion, pScratch->pBlock, pSrc, iW, iH) != EIX_OK) return 0;
  if (!SidesOk(dwDstWidth, dwDstHeight)) return 0;
  return eixresize(pDst, static_cast<int>(dwDstWidth), static_cast<int>(dwDstHeight), iDstWb,
                   pScratch->pBlock, iW, iH, iSrcWb, iMode) == EIX_OK;
}

}  // namespace

const MediaTypeInfo* FindMediaType(DWORD dwMediaType) {
  for (const MediaTypeInfo& info : kMediaTypes)
    if (info.dwMediaType == dwMediaType) return &info;
  return nullptr;
}

void FrameScratchRelease(FrameScratch* pScratch) {
  if (pScratch->pBlock) HeapFree(GetProcessHeap(), 0, pScratch->pBlock);
  pScratch->pBlock = nullptr;
  pScratch->cbBlock = 0;
}

BOOL FrameSizeFromIndex(DWORD* pdwWidth, DWORD* pdwHeight, DWORD dwSizeIndex) {
  if (dwSizeIndex < 1 || dwSizeIndex > kFrameSizeCount) return 0;
  *pdwWidth = kFrameSizes[dwSizeIndex - 1].dwWidth;
  *pdwHeight = kFrameSizes[dwSizeIndex - 1].dwHeight;
  return 1;
}

BOOL RescaleFrame(BYTE* pDst, DWORD dwDstWidth, DWORD dwDstHeight, const BYTE* pSrc,
                  DWORD dwSrcWidth, DWORD dwSrcHeight, DWORD dwMediaType) {
  const MediaTypeInfo* pType = FindMediaType(dwMediaType);
  if (pType == nullptr) return 0;
  const int iMode = pType->iResizeMode;
  const int iBytesPerPixel = static_cast<int>(pType->dwRowBytesPerPixel);
  if (!SidesOk(dwDstWidth, dwDstHeight) || !SidesOk(dwSrcWidth, dwSrcHeight)) return 0;
  const int iDstW = static_cast<int>(dwDstWidth), iSrcW = static_cast<int>(dwSrcWidth);
  return eixresize(pDst, iDstW, static_cast<int>(dwDstHeight), iBytesPerPixel * iDstW, pSrc, iSrcW,
                   static_cast<int>(dwSrcHeight), iBytesPerPixel * iSrcW, iMode) == EIX_OK;
}

BOOL ConvertFrame(BYTE* pDst, DWORD dwDstType, const BYTE* pSrc, DWORD dwWidth, DWORD dwHeight,
                  DWORD dwSrcType, DWORD dwDstWidth, DWORD dwDstHeight, BOOL bRescale,
                  FrameScratch* pScratch) {
  if (pScratch) {
    return ConvertWithScratch(pDst, dwDstType, pSrc, dwWidth, dwHeight, dwSrcType, dwDstWidth,
                              dwDstHeight, bRescale, pScratch);
  }
  FrameScratch once = {};
  BOOL bResult = ConvertWithScratch(pDst, dwDstType, pSrc, dwWidth, dwHeight, dwSrcType, dwDstWidth,
                                    dwDstHeight, bRescale, &once);
  FrameScratchRelease(&once);
  return bResult;
}
