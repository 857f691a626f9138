// The frame thread's choices: the delivery size, which follows the plug-ins
// enabled now, and the room that a pulled frame is given.
#include "frames/frame_convert.h"
#include "frames/frame_thread.h"
#include "model/catalogue.h"
#include "model/tags.h"

DWORD PickDeliverySizeIndex(const TaggedList* pPlugInList, DWORD dwCameraWidth,
                            DWORD dwCameraHeight) {
  const ULONGLONG qwCameraArea = static_cast<ULONGLONG>(dwCameraWidth) * dwCameraHeight;
  bool bAny = false;
  DWORD dwBest = 0;
  ULONGLONG qwBestArea = 0;
  for (const TaggedListLink* pLink = pPlugInList->pFirst; !IsBadPointer(pLink);
       pLink = pLink->pNext) {
    const auto* pPlugIn = reinterpret_cast<const PlugInContext*>(pLink + 1);
    if (pPlugIn->dwTag != TAG_PLUGIN || pPlugIn->dwState != 1) continue;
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
  const ULONGLONG qwPixels = static_cast<ULONGLONG>(format.dwWidth) * format.dwHeight;
  switch (format.dwMediaType) {
    case PIN_MEDIA_TYPE_RGB24:
    case PIN_MEDIA_TYPE_I420:
    case PIN_MEDIA_TYPE_YUY2:
      // The frame must fit in BGR24 too, which it is converted to.
      if (qwPixels == 0 || qwPixels * 3 > FRAME_MAX_BGR24_BYTES) return 0;
      if (format.dwMediaType == PIN_MEDIA_TYPE_RGB24) return static_cast<DWORD>(qwPixels * 3);
      if (format.dwMediaType == PIN_MEDIA_TYPE_YUY2) return static_cast<DWORD>(qwPixels * 2);
      return FRAME_MAX_BGR24_BYTES;
    default:
      return FRAME_MAX_BGR24_BYTES;
  }
}
