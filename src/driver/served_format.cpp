// The formats the manager serves: see served_format.h.
#include "driver/served_format.h"

namespace {

constexpr DWORD kMaxSide = 32767;  // the image kernels' sizes are signed 32-bit, their rows too

bool IsConverted(DWORD dwMediaType) {
  return dwMediaType == PIN_MEDIA_TYPE_RGB24 || dwMediaType == PIN_MEDIA_TYPE_YUY2 ||
         dwMediaType == PIN_MEDIA_TYPE_I420;
}

ULONGLONG ImageBytes(const VideoFormat& f) {
  const ULONGLONG qwPixels = static_cast<ULONGLONG>(f.dwWidth) * f.dwHeight;
  switch (f.dwMediaType) {
    case PIN_MEDIA_TYPE_RGB24:
      return qwPixels * 3;
    case PIN_MEDIA_TYPE_YUY2:
      return qwPixels * 2;
    default:  // I420, with even sides
      return qwPixels + qwPixels / 2;
  }
}

}  // namespace

const char* UnservedFormatReason(const VideoFormat& f) {
  if (!IsConverted(f.dwMediaType)) return nullptr;
  if (f.dwWidth == 0 || f.dwHeight == 0) return "the frame has no pixels";
  if (f.dwWidth > kMaxSide || f.dwHeight > kMaxSide) return "a side is longer than 32767 pixels";
  if (f.dwMediaType == PIN_MEDIA_TYPE_YUY2 && f.dwWidth % 2 != 0)
    return "the width of a YUY2 frame is odd";
  if (f.dwMediaType == PIN_MEDIA_TYPE_I420 && (f.dwWidth % 2 != 0 || f.dwHeight % 2 != 0))
    return "a side of an I420 frame is odd";
  const ULONGLONG qwBgr24 = static_cast<ULONGLONG>(f.dwWidth) * f.dwHeight * 3;
  if (qwBgr24 > SERVED_FRAME_BYTES || ImageBytes(f) > SERVED_FRAME_BYTES)
    return "the frames do not fit the frame buffers";
  return nullptr;
}

bool AnnouncedCameraFormat(const VideoFormat& f, PinVideoFormatRecord* pRecord) {
  if (UnservedFormatReason(f) != nullptr) return false;
  PinVideoFormatRecord r{};
  r.dwSize = sizeof r;
  r.dwWidth = f.dwWidth;
  r.dwHeight = f.dwHeight;
  r.dwMediaType = f.dwMediaType;
  r.qwFrameInterval = f.qwFrameInterval;
  if (IsConverted(f.dwMediaType))
    r.dwImageSize = static_cast<DWORD>(ImageBytes(f));
  else
    r.dwImageSize = f.dwImageSize < SERVED_FRAME_BYTES ? f.dwImageSize : SERVED_FRAME_BYTES;
  *pRecord = r;
  return true;
}
