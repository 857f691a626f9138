// The frame thread's choices: the delivery size, which follows the plug-ins
// enabled now, and the room that a pulled frame is given.
#include "frames/frame_convert.h"
#include "frames/frame_thread.h"
#include "model/catalogue.h"
#include "model/tags.h"
#include "support/shared_word.h"

DWORD PickDeliverySizeIndex(const TaggedList* pPlugInList, DWORD dwCameraWidth,
                            DWORD dwCameraHeight) {
  const ULONGLONG qwCameraArea = static_cast<ULONGLONG>(dwCameraWidth) * dwCameraHeight;
  bool bAny = false;
  DWORD dwBest = 0;
  ULONGLONG qwBestArea = 0;
  for (const TaggedListLink* pLink = pPlugInList->pFirst; !IsBadPointer(pLink);
       pLink = pLink->pNext) {
    const auto* pPlugIn = reinterpret_cast<const PlugInContext*>(pLink + 1);
    if (pPlugIn->dwTag != TAG_PLUGIN || LoadSharedWord(pPlugIn->dwState) != 1) continue;
    // Index 0, and any index that names no size, is the camera's own size.
    DWORD dwIndex = pPlugIn->dwSizeIndex, dwW = 0, dwH = 0;
    ULONGLONG qwArea = qwCameraArea;
    if (FrameSizeFromIndex(&dwW, &dwH, dwIndex))
      qwArea = static_cast<ULONGLONG>(dwW) * dwH;
    else
      dwIndex = 0;
    // Of equal areas the camera's own size wins: it needs no resize.
    if (!bAny || qwArea > qwBestArea || (qwArea == qwBestArea && dwIndex == 0)) {
      dwBest = dwIndex;
      qwBestArea = qwArea;
      bAny = true;
    }
  }
  return dwBest;
}

DWORD FrameRequestBytes(const VideoFormat& format) {
  const MediaTypeInfo* pType = FindMediaType(format.dwMediaType);
  if (pType == nullptr) return FRAME_MAX_BGR24_BYTES;
  // The frame must fit in BGR24 too, which it is converted to.
  const ULONGLONG qwPixels = static_cast<ULONGLONG>(format.dwWidth) * format.dwHeight;
  if (qwPixels == 0 || qwPixels * 3 > FRAME_MAX_BGR24_BYTES) return 0;
  if (pType->dwRequestBytesPerPixel == 0) return FRAME_MAX_BGR24_BYTES;
  return static_cast<DWORD>(qwPixels * pType->dwRequestBytesPerPixel);
}
