// The frame thread. One runs per attached camera, from attachment to the
// device teardown. It waits on three handles (its stop event, its own
// format-change event, the manager's stream event) and serves the first that
// is signalled, so a stop comes before a format change and a format change
// before a frame.
//
// Frames: a frame is pulled into pFrameBuffer, converted to BGR24 at the
// delivery size into pWorkBuffer (or, for an RGB24 camera, flipped into
// pFrameBuffer), handed to the plug-ins, converted back into the camera's
// format and size and given back to the driver. Both buffers are allocated
// once per thread; a conversion with a resize uses the thread's scratch frame,
// which is kept from frame to frame.
//
// What the plug-ins receive is always BGR24, at the size that the plug-ins
// enabled now ask for (PickDeliverySizeIndex). The format record announced
// to them describes exactly the frames that follow: it is sent again before
// the first frame whose delivered size, image size, media type or interval
// differs from the last record sent, whatever the cause (a format change of
// the camera, a plug-in enabled or disabled, an activation).
#include "frames/frame_thread.h"

#include <cstring>

#include "driver/camsvc.h"
#include "frames/frame_convert.h"
#include "frames/frame_timing.h"
#include "mgr/catalogue.h"
#include "mgr/context.h"
#include "mgr/device.h"
#include "mvfx/eiximgfunc.h"
#include "mvfx/plugin.h"
#include "plugins/dispatcher.h"

const WCHAR kFrameDropLine[] = WTEXT(" FrameProcessingThreadProc()  drop it! .\r\n");

namespace {

const WCHAR kFormatTooLargeLine[] =
    WTEXT(" FrameProcessingThreadProc()  frame format does not fit the frame buffers; frames are "
          "skipped.\r\n");

struct SizeEntry {
  DWORD dwWidth, dwHeight;
};

bool IsYuvConvertible(DWORD dwMediaType) {
  return dwMediaType == PIN_MEDIA_TYPE_I420 || dwMediaType == PIN_MEDIA_TYPE_YUY2;
}

// Everything the thread owns; released by the end sequence.
struct FrameThreadState {
  DeviceContext* pDevice;
  PinMgrContext* pManager;
  HANDLE hControl;      // driver handle for the format request and registrations
  HANDLE hFormatEvent;  // registered for CAMSVC_EVENT_FORMAT_CHANGED
  BYTE* pFrameBuffer;   // receives every frame from the driver
  BYTE* pWorkBuffer;    // the other side of each conversion
  FrameScratch Scratch; // resize scratch of ConvertFrame
  PinVideoFormatRecord LastSent;  // the record last announced on the frame path
  VideoFormat LastCamera;         // the camera format at that announcement
  bool bFormatTooLargeReported;   // the debug line for the current format went out
  FrameTiming Timing;             // per-plug-in timing, when switched on
  PlugInBroadcast Broadcast;      // reused for every message
};

bool SameFormat(const VideoFormat& a, const VideoFormat& b) {
  return a.dwWidth == b.dwWidth && a.dwHeight == b.dwHeight && a.dwImageSize == b.dwImageSize &&
         a.dwMediaType == b.dwMediaType && a.qwFrameInterval == b.qwFrameInterval;
}

bool SameRecord(const PinVideoFormatRecord& a, const PinVideoFormatRecord& b) {
  return a.dwWidth == b.dwWidth && a.dwHeight == b.dwHeight && a.dwImageSize == b.dwImageSize &&
         a.dwMediaType == b.dwMediaType && a.qwFrameInterval == b.qwFrameInterval;
}

void Broadcast(FrameThreadState& s, DWORD dwCode) {
  s.Broadcast.dwCode = dwCode;
  s.Broadcast.dwResult = 0;
  s.Broadcast.pManager = s.pManager;
  TaggedListTraverse(&s.pManager->PlugInList, PlugInsTraverseProcAdapter,
                     reinterpret_cast<ULONG_PTR>(&s.Broadcast));
}

void NotifyFormatReady(DeviceContext* pDevice) {
  if (pDevice->hEventListMutex == nullptr) return;
  DWORD dwWait = WaitForSingleObject(pDevice->hEventListMutex, g_dwListMutexTimeoutMs);
  if (dwWait != WAIT_OBJECT_0 && dwWait != WAIT_ABANDONED) return;
  NotifyEventListeners(pDevice, PIN_EVENT_FORMAT_READY);
  ReleaseMutex(pDevice->hEventListMutex);
}

bool OpenControl(FrameThreadState& s) {
  if (s.hControl != nullptr) return true;
  if (s.pDevice->szDevicePath[0] == 0) return false;
  return OpenCameraDevice(s.pDevice->szDevicePath, &s.hControl) != 0;
}

void CloseControl(FrameThreadState& s) { CloseIfSet(s.hControl); }

// Reads the format into the camera record; false when the request failed
// (the record then holds whatever the reply carried, zero when nothing).
bool ReadFormat(FrameThreadState& s) {
  VideoFormat format{};
  BOOL bOk = QueryVideoFormat(s.hControl, &format);
  s.pDevice->VideoFormat = format;
  s.bFormatTooLargeReported = false;
  return bOk != 0;
}

// The end sequence: buffers, the format subscription, the stream
// subscription (turned off whatever the number of stream users), the handle.
void EndSequence(FrameThreadState& s) {
  if (s.pFrameBuffer) HeapFree(GetProcessHeap(), 0, s.pFrameBuffer);
  if (s.pWorkBuffer) HeapFree(GetProcessHeap(), 0, s.pWorkBuffer);
  s.pFrameBuffer = s.pWorkBuffer = nullptr;
  FrameScratchRelease(&s.Scratch);
  OpenControl(s);  // a failure is tolerated; the requests below then fail
  if (s.hFormatEvent != nullptr) {
    SendEventRegistration(s.hControl, KSPROPERTY_CAMSVC_UNREGISTER_EVENT, s.hFormatEvent,
                          CAMSVC_EVENT_FORMAT_CHANGED);
    CloseIfSet(s.hFormatEvent);
  }
  ForceStreamOff(s.pManager, s.hControl);
  CloseControl(s);
  FrameTimingEnd(&s.Timing);
}

// Served when the driver signals a format change: the driver's format goes
// to the plug-ins and the listeners at once, and the next frame announces the
// format the plug-ins will receive. False ends the thread.
bool OnFormatChange(FrameThreadState& s) {
  if (!OpenControl(s)) return false;
  bool bOk = ReadFormat(s);
  CloseControl(s);
  if (!bOk) return false;

  const VideoFormat& f = s.pDevice->VideoFormat;
  PinVideoFormatRecord& msg = s.Broadcast.FormatMsg;
  msg = PinVideoFormatRecord{};
  msg.dwSize = sizeof(PinVideoFormatRecord);
  msg.dwWidth = f.dwWidth;
  msg.dwHeight = f.dwHeight;
  msg.dwImageSize = f.dwImageSize;
  msg.dwMediaType = f.dwMediaType;
  msg.qwFrameInterval = f.qwFrameInterval;
  Broadcast(s, PIN_VIDEO_FORMAT);
  NotifyFormatReady(s.pDevice);
  s.pDevice->bFormatDirty = 1;
  return true;
}

// Announces `record` when it differs from the last one sent, when the camera
// format changed since, or when the camera record asks for it (an activation
// or the exclusive switch).
void AnnounceIfNeeded(FrameThreadState& s, const VideoFormat& camera,
                      const PinVideoFormatRecord& record) {
  bool bDirty = s.pDevice->bFormatDirty != 0;
  if (bDirty) s.pDevice->bFormatDirty = 0;
  if (!bDirty && SameFormat(camera, s.LastCamera) && SameRecord(record, s.LastSent)) return;
  s.LastCamera = camera;
  s.LastSent = record;
  s.Broadcast.FormatMsg = record;
  Broadcast(s, PIN_VIDEO_FORMAT);
  s.pManager->bFormatAnnounced = 1;
}

PinVideoFormatRecord DeliveredRecord(const VideoFormat& camera, DWORD dwWidth, DWORD dwHeight,
                                     bool bRescale) {
  PinVideoFormatRecord record{};
  record.dwSize = sizeof(PinVideoFormatRecord);
  record.dwWidth = dwWidth;
  record.dwHeight = dwHeight;
  record.dwImageSize = camera.dwMediaType == PIN_MEDIA_TYPE_RGB24 && !bRescale
                           ? camera.dwImageSize
                           : 3 * dwWidth * dwHeight;
  record.dwMediaType = PIN_MEDIA_TYPE_RGB24;
  record.qwFrameInterval = camera.qwFrameInterval;
  return record;
}

void DeliverFrame(FrameThreadState& s, BYTE* pBuffer) {
  PinFrameRecord& msg = s.Broadcast.FrameMsg;
  msg = PinFrameRecord{};
  msg.dwSize = sizeof(PinFrameRecord);
  msg.cbBuffer = FRAME_MAX_BGR24_BYTES;
  msg.pBuffer = pBuffer;
  if (s.pManager->bFormatAnnounced != 1) {
    OutputDebugStringW(kFrameDropLine);
    return;
  }
  s.Broadcast.dwCode = PIN_PROCESS_FRAME;
  s.Broadcast.dwResult = 0;
  s.Broadcast.pManager = s.pManager;
  if (s.Timing.bEnabled)
    FrameTimingTraverse(&s.Timing, &s.pManager->PlugInList, &s.Broadcast);
  else
    TaggedListTraverse(&s.pManager->PlugInList, PlugInsTraverseProcAdapter,
                       reinterpret_cast<ULONG_PTR>(&s.Broadcast));
}

// One signal of the stream event: pull, convert, deliver, convert back,
// release.
void OnFrame(FrameThreadState& s) {
  DeviceContext* pDevice = s.pDevice;
  const VideoFormat camera = pDevice->VideoFormat;
  const DWORD w = camera.dwWidth, h = camera.dwHeight, T = camera.dwMediaType;

  DWORD cbFrame = FrameRequestBytes(camera);
  if (cbFrame == 0) {
    // Refused: nothing is pulled, so nothing can be written past the buffer.
    if (!s.bFormatTooLargeReported) OutputDebugStringW(kFormatTooLargeLine);
    s.bFormatTooLargeReported = true;
    return;
  }
  FrameTimingFrameStart(&s.Timing);

  CamSvcFrameRequest request{};
  BuildFrameRequest(&request, KSPROPERTY_CAMSVC_GET_FRAME, cbFrame, s.pFrameBuffer);
  HANDLE hStream = pDevice->hStreamDevice;
  if (!SendCamSvcRequest(hStream, &request, sizeof request)) {
    BuildFrameRequest(&request, KSPROPERTY_CAMSVC_RELEASE_FRAME, cbFrame, s.pFrameBuffer);
    SendCamSvcRequest(hStream, &request, sizeof request);
    return;
  }

  // Delivery size.
  DWORD dwSizeIndex = PickDeliverySizeIndex(&s.pManager->PlugInList, w, h);
  pDevice->dwChosenSize = dwSizeIndex;
  pDevice->dwChosenFormat = PIN_MEDIA_TYPE_RGB24;
  DWORD W = w, H = h;
  bool bRescale = false;
  DWORD dwTableW = 0, dwTableH = 0;
  if (FrameSizeFromIndex(&dwTableW, &dwTableH, dwSizeIndex) && (dwTableW != w || dwTableH != h)) {
    W = dwTableW;
    H = dwTableH;
    bRescale = true;
  }

  const int iRowBytes = static_cast<int>(3 * w);
  BYTE* pGiven = s.pFrameBuffer;  // what the plug-ins get
  bool bConverted = false;
  if (T == PIN_MEDIA_TYPE_RGB24) {
    AnnounceIfNeeded(s, camera, DeliveredRecord(camera, W, H, bRescale));
    std::memcpy(s.pWorkBuffer, s.pFrameBuffer, static_cast<SIZE_T>(w) * h * 3);
    if (!bRescale) {
      eixfliptopbottom(s.pFrameBuffer, s.pWorkBuffer, static_cast<int>(h), iRowBytes);
    } else {
      eixfliptopbottom(s.pWorkBuffer, s.pFrameBuffer, static_cast<int>(h), iRowBytes);
      RescaleFrame(s.pFrameBuffer, W, H, s.pWorkBuffer, w, h, PIN_MEDIA_TYPE_RGB24);
    }
  } else if (IsYuvConvertible(T) &&
             ConvertFrame(s.pWorkBuffer, PIN_MEDIA_TYPE_RGB24, s.pFrameBuffer, w, h, T, W, H,
                          bRescale, &s.Scratch)) {
    bConverted = true;
    AnnounceIfNeeded(s, camera, DeliveredRecord(camera, W, H, bRescale));
    pGiven = s.pWorkBuffer;
  }
  // Other media types (and failed conversions) go to the plug-ins as the
  // driver delivered them, without an announcement of their own.

  DeliverFrame(s, pGiven);

  BYTE* pBack = s.pFrameBuffer;
  if (T == PIN_MEDIA_TYPE_RGB24) {
    if (!bRescale) {
      eixfliptopbottom(s.pWorkBuffer, s.pFrameBuffer, static_cast<int>(h), iRowBytes);
    } else {
      std::memcpy(s.pWorkBuffer, s.pFrameBuffer, static_cast<SIZE_T>(W) * H * 3);
      eixfliptopbottom(s.pFrameBuffer, s.pWorkBuffer, static_cast<int>(H),
                       static_cast<int>(3 * W));
      RescaleFrame(s.pWorkBuffer, w, h, s.pFrameBuffer, W, H, PIN_MEDIA_TYPE_RGB24);
    }
    pBack = s.pWorkBuffer;
  } else if (bConverted) {
    ConvertFrame(s.pFrameBuffer, T, s.pWorkBuffer, W, H, PIN_MEDIA_TYPE_RGB24, w, h, bRescale,
                 &s.Scratch);
  }

  BuildFrameRequest(&request, KSPROPERTY_CAMSVC_RELEASE_FRAME, cbFrame, pBack);
  SendCamSvcRequest(hStream, &request, sizeof request);
  FrameTimingFrameEnd(&s.Timing);
}

// Start-up steps 2 to 8; false goes to the end sequence.
bool StartUp(FrameThreadState& s) {
  if (s.pDevice->szDevicePath[0] != 0 && !OpenControl(s)) return false;
  ReadFormat(s);  // not fatal: the record then holds the reply's fields
  s.hFormatEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (s.hFormatEvent == nullptr) return false;
  SendEventRegistration(s.hControl, KSPROPERTY_CAMSVC_REGISTER_EVENT, s.hFormatEvent,
                        CAMSVC_EVENT_FORMAT_CHANGED);
  StartStreamIfWanted(s.pManager, s.hControl);
  CloseControl(s);
  s.pFrameBuffer =
      static_cast<BYTE*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, FRAME_MAX_BGR24_BYTES));
  if (s.pFrameBuffer == nullptr) return false;
  s.pWorkBuffer =
      static_cast<BYTE*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, FRAME_MAX_BGR24_BYTES));
  return s.pWorkBuffer != nullptr;
}

}  // namespace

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
    DWORD dwIndex = pPlugIn->dwSizeIndex;
    DWORD dwW = dwCameraWidth, dwH = dwCameraHeight;
    if (!FrameSizeFromIndex(&dwW, &dwH, dwIndex)) dwIndex = 0;
    ULONGLONG qwArea = dwIndex == 0 ? qwCameraArea : static_cast<ULONGLONG>(dwW) * dwH;
    if (!bAny || qwArea > qwBestArea || (qwArea == qwBestArea && dwIndex < dwBest)) {
      dwBest = dwIndex;
      qwBestArea = qwArea;
      bAny = true;
    }
    if (dwIndex == 0) return 0;
  }
  return dwBest;
}

DWORD FrameRequestBytes(const VideoFormat& format) {
  const ULONGLONG qwPixels = static_cast<ULONGLONG>(format.dwWidth) * format.dwHeight;
  switch (format.dwMediaType) {
    case PIN_MEDIA_TYPE_RGB24:
    case PIN_MEDIA_TYPE_I420:
    case PIN_MEDIA_TYPE_YUY2:
      // The frame must fit in BGR24 too, where it is converted to.
      if (qwPixels == 0 || qwPixels * 3 > FRAME_MAX_BGR24_BYTES) return 0;
      if (format.dwMediaType == PIN_MEDIA_TYPE_RGB24) return static_cast<DWORD>(qwPixels * 3);
      if (format.dwMediaType == PIN_MEDIA_TYPE_YUY2) return static_cast<DWORD>(qwPixels * 2);
      return FRAME_MAX_BGR24_BYTES;
    default:
      return FRAME_MAX_BGR24_BYTES;
  }
}

unsigned WINAPI FrameProcessingThreadProc(void* pArgument) {
  auto* pDevice = static_cast<DeviceContext*>(pArgument);
  if (IsBadPointer(pDevice) || pDevice->dwTag != TAG_DEVICE) return 0;
  PinMgrContext* pManager = pDevice->pManager;
  if (!IsManagerContext(pManager)) return 0;

  FrameThreadState s{};
  s.pDevice = pDevice;
  s.pManager = pManager;
  FrameTimingBegin(&s.Timing);

  if (StartUp(s)) {
    const HANDLE ahWait[3] = {pDevice->hFrameThreadStop, s.hFormatEvent, pManager->hStreamEvent};
    for (;;) {
      DWORD dwWait = WaitForMultipleObjects(3, ahWait, FALSE, INFINITE);
      if (dwWait == WAIT_OBJECT_0) {
        if (!TaggedListIsEmpty(&pManager->PlugInList)) Broadcast(s, PIN_STREAM_END);
        break;
      }
      if (dwWait == WAIT_OBJECT_0 + 1) {
        if (!OnFormatChange(s)) break;
      } else if (dwWait == WAIT_OBJECT_0 + 2) {
        OnFrame(s);
      } else {
        break;
      }
    }
  }
  EndSequence(s);
  return 0;
}
