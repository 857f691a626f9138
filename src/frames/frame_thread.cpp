// The frame thread. One runs per attached camera, from attachment to the
// device teardown. It waits on three handles (its stop event, its own
// format-change event, the manager's stream event) and serves the first that
// is signalled, so a stop comes before a format change and a format change
// before a frame.
//
// Frames: a frame is pulled into pFrameBuffer, converted to BGR24 at the
// delivery size into pWorkBuffer (an RGB24 camera's rows flipped), handed to
// the plug-ins, converted back into the camera's format and size in
// pFrameBuffer and given back to the driver. What a frame needs of the camera
// record is copied under one hold per frame (TakeFrameSnapshot). Both buffers are allocated
// once per thread; a conversion with a resize uses the thread's scratch frame,
// which is kept from frame to frame.
//
// What the plug-ins receive is always BGR24, at the size that the plug-ins
// enabled now ask for (PickDeliverySizeIndex). The format record announced
// to them describes exactly the frames that follow: it is sent again before
// the first frame whose delivered size, image size, media type or interval
// differs from the last record sent, whatever the cause (a format change of
// the camera, a plug-in enabled or disabled, an activation).
//
// The thread follows the device thread protocol of mgr/device.h: it touches
// the camera record only while it holds it (LockDeviceRecord), copies what it
// needs and lets go before any driver request or plug-in call, and ends when
// the record is no longer there for it. The manager is reached only through a
// ManagerHold (model/manager_hold.h), taken while the record is there and kept
// for the stretch that uses the manager; nothing read of the manager before a
// pull is used after it.
#include "frames/frame_thread.h"

#include <cstring>
#include <initializer_list>

#include "driver/camsvc.h"
#include "driver/served_format.h"
#include "frames/frame_convert.h"
#include "frames/frame_timing.h"
#include "model/catalogue.h"
#include "model/context.h"
#include "model/device.h"
#include "model/manager_hold.h"
#include "mvfx/plugin.h"
#include "plugins/dispatcher.h"
#include "stream/stream.h"
#include "support/shared_word.h"

const WCHAR kFrameDropLine[] = WTEXT(" FrameProcessingThreadProc()  drop it! .\r\n");

namespace {

const WCHAR kFormatTooLargeLine[] = WTEXT(
    " FrameProcessingThreadProc()  the camera's frames do not fit the frame buffers; "
    "they are skipped.\r\n");

// The one line of a format that is not served, with the reason; and that of
// a format change that is not announced for it.
void TraceUnserved(const char* pszWhy, const char* pszWhat) {
  WCHAR szLine[200];
  DWORD n = 0;
  for (const char* p : {" FrameProcessingThreadProc()  ", pszWhat, ": ", pszWhy, ".\r\n"})
    for (; *p != 0 && n < 199; ++p) szLine[n++] = static_cast<WCHAR>(*p);
  szLine[n] = 0;
  OutputDebugStringW(szLine);
}

// A frame signalled before the watcher has opened the stream handle waits
// for the watcher's signal that the handle is there (hStreamReady). It is
// never given up: a camera that sets its stream event only after each
// returned frame (a camera pulled as fast as it goes) would otherwise stall
// for good. Only when that event could not be made does the thread look
// again every kPendingPollMs instead.
constexpr DWORD kPendingPollMs = 1;

// Everything the thread owns; released by the end sequence.
struct FrameThreadState {
  DeviceShare* pShare;
  PinMgrContext* pManager;              // copied at start; reached only through a ManagerHold
  WCHAR szDevicePath[DEVICE_TEXT_CCH];  // copied at start; fixed for the record's life
  HANDLE hControl;                      // driver handle for the format request and registrations
  HANDLE hFormatEvent;                  // registered for CAMSVC_EVENT_FORMAT_CHANGED
  BYTE* pFrameBuffer;                   // receives every frame from the driver
  BYTE* pWorkBuffer;                    // the other side of each conversion
  FrameScratch Scratch;                 // resize scratch of ConvertFrame
  PinVideoFormatRecord LastSent;        // the record last announced on the frame path
  VideoFormat LastCamera;               // the camera format at that announcement
  bool bTooLargeReported;               // the skip line for the current format went out
  bool bAnnouncePending;                // the record's dirty mark, taken and not yet served
  HANDLE hStreamReady;                  // set by the watcher when it opens the stream handle
  bool bPending;                        // a signalled frame waits for the stream handle
  FrameTiming Timing;                   // per-plug-in timing, when switched on
  PlugInBroadcast Broadcast;            // reused for every message
};

bool SameFormat(const VideoFormat& a, const VideoFormat& b) {
  return a.dwWidth == b.dwWidth && a.dwHeight == b.dwHeight && a.dwImageSize == b.dwImageSize &&
         a.dwMediaType == b.dwMediaType && a.qwFrameInterval == b.qwFrameInterval;
}

bool SameRecord(const PinVideoFormatRecord& a, const PinVideoFormatRecord& b) {
  return a.dwWidth == b.dwWidth && a.dwHeight == b.dwHeight && a.dwImageSize == b.dwImageSize &&
         a.dwMediaType == b.dwMediaType && a.qwFrameInterval == b.qwFrameInterval;
}

bool Broadcast(FrameThreadState& s, DWORD dwCode) {
  ManagerHold hold(s.pShare, s.pManager);
  PinMgrContext* pManager = hold.Get();
  if (pManager == nullptr) return false;
  s.Broadcast.dwCode = dwCode;
  s.Broadcast.dwResult = 0;
  s.Broadcast.pManager = pManager;
  TaggedListTraverse(&pManager->PlugInList, PlugInsTraverseProc,
                     reinterpret_cast<ULONG_PTR>(&s.Broadcast));
  return true;
}

bool OpenControl(FrameThreadState& s) {
  if (s.hControl != nullptr) return true;
  if (s.szDevicePath[0] == 0) return false;
  return OpenCameraDevice(s.szDevicePath, &s.hControl) != 0;
}

// Stores a format read from the driver in the camera record; false when the
// record is gone.
bool StoreFormat(FrameThreadState& s, const VideoFormat& format) {
  DeviceContext* pDevice = LockDeviceRecord(s.pShare);
  if (pDevice == nullptr) return false;
  pDevice->VideoFormat = format;
  UnlockDeviceRecord(s.pShare);
  s.bTooLargeReported = false;
  return true;
}

// The end sequence: buffers, the format subscription, the stream
// subscription (turned off whatever the number of stream users, when the
// manager is still there), the handle.
void EndSequence(FrameThreadState& s) {
  if (s.pFrameBuffer) HeapFree(GetProcessHeap(), 0, s.pFrameBuffer);
  if (s.pWorkBuffer) HeapFree(GetProcessHeap(), 0, s.pWorkBuffer);
  s.pFrameBuffer = s.pWorkBuffer = nullptr;
  FrameScratchRelease(&s.Scratch);
  // Taken out of the record first; once the record is gone, the watcher
  // cannot reach the event either.
  if (DeviceContext* pDevice = LockDeviceRecord(s.pShare)) {
    pDevice->hStreamReady = nullptr;
    UnlockDeviceRecord(s.pShare);
  }
  CloseIfSet(s.hStreamReady);
  OpenControl(s);  // a failure is tolerated; the requests below then fail
  if (s.hFormatEvent != nullptr) {
    SendEventRequest(s.hControl, s.hFormatEvent, CAMSVC_EVENT_FORMAT_CHANGED, FALSE);
    CloseIfSet(s.hFormatEvent);
  }
  {
    ManagerHold hold(s.pShare, s.pManager);
    if (PinMgrContext* pManager = hold.Get())
      UpdateStreamSubscription(pManager, s.szDevicePath, STREAM_SUBSCRIPTION_FORCE_OFF, s.hControl);
  }
  CloseIfSet(s.hControl);
}

// Served when the driver signals a format change: the driver's format goes
// to the plug-ins and the listeners at once, and the next frame announces the
// format that the plug-ins will receive. False ends the thread.
bool OnFormatChange(FrameThreadState& s) {
  if (!OpenControl(s)) return false;
  VideoFormat format{};
  bool bOk = RequestVideoFormat(s.hControl, &format) != 0;
  CloseIfSet(s.hControl);
  if (!bOk || !StoreFormat(s, format)) return false;

  // A format that is not served is not announced: its frames are skipped,
  // with the line that says why.
  if (AnnouncedCameraFormat(format, &s.Broadcast.FormatMsg)) {
    if (!Broadcast(s, PIN_VIDEO_FORMAT)) return false;
  } else {
    TraceUnserved(UnservedFormatReason(format), "the new format is not served");
    s.bTooLargeReported = true;
  }

  DeviceContext* pDevice = LockDeviceRecord(s.pShare);
  if (pDevice == nullptr) return false;
  SignalEventListeners(pDevice, PIN_EVENT_FORMAT_READY);
  MarkFormatDirty(pDevice);
  UnlockDeviceRecord(s.pShare);
  return true;
}

// The record that describes the frames handed to the plug-ins.
PinVideoFormatRecord DeliveredRecord(const VideoFormat& camera, DWORD dwWidth, DWORD dwHeight,
                                     bool bRescale) {
  PinVideoFormatRecord record{};
  record.dwSize = sizeof(PinVideoFormatRecord);
  record.dwWidth = dwWidth;
  record.dwHeight = dwHeight;
  record.dwImageSize = 3 * dwWidth * dwHeight;  // what is handed over, not the driver's word
  record.dwMediaType = PIN_MEDIA_TYPE_RGB24;
  record.qwFrameInterval = camera.qwFrameInterval;
  return record;
}

// What one frame needs of the camera record.
struct FrameSnapshot {
  VideoFormat Camera;  // the camera's format
  HANDLE hStream;      // the stream handle, or null before the watcher opened it
  DWORD dwSizeIndex;   // the delivery size that the plug-ins enabled now ask for
};

// Copies what a frame needs under one hold of the record: the format, the
// stream handle and, for a format that the path converts, the delivery size
// (kept in the record as its chosen size) and the record's dirty mark (kept
// by the thread until an announcement serves it). False when the record is
// gone.
bool TakeFrameSnapshot(FrameThreadState& s, FrameSnapshot* pSnap) {
  DeviceContext* pDevice = LockDeviceRecord(s.pShare);
  if (pDevice == nullptr) return false;
  pSnap->Camera = pDevice->VideoFormat;
  pSnap->hStream = pDevice->hStreamDevice;
  pSnap->dwSizeIndex = 0;
  if (pSnap->hStream != nullptr && FindMediaType(pSnap->Camera.dwMediaType) != nullptr &&
      UnservedFormatReason(pSnap->Camera) == nullptr && FrameRequestBytes(pSnap->Camera) != 0) {
    // The manager is there while the record is.
    pSnap->dwSizeIndex = PickDeliverySizeIndex(&s.pManager->PlugInList, pSnap->Camera.dwWidth,
                                               pSnap->Camera.dwHeight);
    pDevice->dwChosenSize = pSnap->dwSizeIndex;
    pDevice->dwChosenFormat = PIN_MEDIA_TYPE_RGB24;
    if (TakeFormatDirty(pDevice)) s.bAnnouncePending = true;
  }
  UnlockDeviceRecord(s.pShare);
  return true;
}

// The announcement of the frame path: when the camera record asked for it
// (an activation, the exclusive switch, a format change), when the camera's
// format changed since the last one, or when the record to send differs from
// the last one sent (the delivery size followed the plug-ins). False when the
// record is gone.
bool AnnounceIfNeeded(FrameThreadState& s, PinMgrContext* pManager, const VideoFormat& camera,
                      const PinVideoFormatRecord& record) {
  if (!s.bAnnouncePending && SameFormat(camera, s.LastCamera) && SameRecord(record, s.LastSent))
    return true;

  s.bAnnouncePending = false;
  s.LastCamera = camera;
  s.LastSent = record;
  s.Broadcast.FormatMsg = record;
  if (!Broadcast(s, PIN_VIDEO_FORMAT)) return false;
  StoreSharedWord(pManager->bFormatAnnounced, DWORD{1});
  return true;
}

// Hands the frame to the plug-ins, or drops it while no format has been
// announced to them.
void DeliverFrame(FrameThreadState& s, PinMgrContext* pManager, BYTE* pBuffer) {
  PinFrameRecord& msg = s.Broadcast.FrameMsg;
  msg = PinFrameRecord{};
  msg.dwSize = sizeof(PinFrameRecord);
  msg.cbBuffer = FRAME_MAX_BGR24_BYTES;
  msg.pBuffer = pBuffer;
  if (LoadSharedWord(pManager->bFormatAnnounced) != 1) {
    OutputDebugStringW(kFrameDropLine);
    return;
  }
  s.Broadcast.dwCode = PIN_PROCESS_FRAME;
  s.Broadcast.dwResult = 0;
  s.Broadcast.pManager = pManager;
  if (s.Timing.bEnabled)
    FrameTimingTraverse(&s.Timing, &pManager->PlugInList, &s.Broadcast);
  else
    TaggedListTraverse(&pManager->PlugInList, PlugInsTraverseProc,
                       reinterpret_cast<ULONG_PTR>(&s.Broadcast));
}

// One signal of the stream event: pull, convert, deliver, convert back,
// release. False ends the thread (the record is gone).
bool OnFrame(FrameThreadState& s) {
  FrameSnapshot snap;
  if (!TakeFrameSnapshot(s, &snap)) return false;
  const VideoFormat& camera = snap.Camera;
  const HANDLE hStream = snap.hStream;
  const DWORD w = camera.dwWidth, h = camera.dwHeight, T = camera.dwMediaType;

  // The driver can signal a frame before the watcher has opened the stream
  // handle (this thread starts first and subscribes at once). Such a frame
  // is pulled once the handle is there, rather than lost with a request
  // that cannot succeed.
  s.bPending = hStream == nullptr;
  if (s.bPending) return true;

  if (const char* pszWhy = UnservedFormatReason(camera);
      pszWhy != nullptr || FrameRequestBytes(camera) == 0) {
    // Refused: nothing is pulled, so nothing is dropped after a pull or
    // written past the buffer; one line per format says why.
    if (!s.bTooLargeReported) {
      if (pszWhy == nullptr || std::strcmp(pszWhy, "the frames do not fit the frame buffers") == 0)
        OutputDebugStringW(kFormatTooLargeLine);
      else
        TraceUnserved(pszWhy, "the camera's frames are skipped");
    }
    s.bTooLargeReported = true;
    return true;
  }

  FrameTimingFrameStart(&s.Timing);
  CamSvcFrameRequest request;
  if (!PullFrame(hStream, &request, &camera, s.pFrameBuffer, FRAME_MAX_BGR24_BYTES)) return true;

  // The pull can take any time: the manager is reached afresh after it, and
  // held until the frame has been with the plug-ins.
  ManagerHold hold(s.pShare, s.pManager);
  PinMgrContext* pManager = hold.Get();
  if (pManager == nullptr) {
    ReleaseFrame(hStream, &request, s.pFrameBuffer);
    return false;
  }

  DWORD W = w, H = h;
  bool bRescale = false;
  DWORD dwTableW = 0, dwTableH = 0;
  if (FrameSizeFromIndex(&dwTableW, &dwTableH, snap.dwSizeIndex) &&
      (dwTableW != w || dwTableH != h)) {
    W = dwTableW;
    H = dwTableH;
    bRescale = true;
  }

  bool bGoOn = true;
  BYTE* pGiven = s.pFrameBuffer;  // what the plug-ins get
  bool bConverted = false;
  if (FindMediaType(T) != nullptr &&
      ConvertFrame(s.pWorkBuffer, PIN_MEDIA_TYPE_RGB24, s.pFrameBuffer, w, h, T, W, H, bRescale,
                   &s.Scratch)) {
    bConverted = true;
    bGoOn = AnnounceIfNeeded(s, pManager, camera, DeliveredRecord(camera, W, H, bRescale));
    pGiven = s.pWorkBuffer;
  }
  // Other media types (and failed conversions) go to the plug-ins as the
  // driver delivered them, without an announcement of their own.

  if (bGoOn) DeliverFrame(s, pManager, pGiven);

  if (bConverted)
    ConvertFrame(s.pFrameBuffer, T, s.pWorkBuffer, W, H, PIN_MEDIA_TYPE_RGB24, w, h, bRescale,
                 &s.Scratch);

  // Every pulled frame goes back, also when the record went away meanwhile.
  ReleaseFrame(hStream, &request, s.pFrameBuffer);
  FrameTimingFrameEnd(&s.Timing);
  return bGoOn;
}

// The start-up after the record is taken: the stream handle, the format,
// the buffers and the subscription; false goes to the end sequence.
bool StartUp(FrameThreadState& s) {
  if (s.szDevicePath[0] != 0 && !OpenControl(s)) return false;
  VideoFormat format{};
  RequestVideoFormat(s.hControl, &format);  // not fatal: the reply's fields, zero when none
  if (!StoreFormat(s, format)) return false;
  s.hFormatEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (s.hFormatEvent == nullptr) return false;
  // Not fatal: without it a pending frame is looked for by timed retries.
  s.hStreamReady = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (s.hStreamReady != nullptr) {
    DeviceContext* pDevice = LockDeviceRecord(s.pShare);
    if (pDevice == nullptr) return false;
    pDevice->hStreamReady = s.hStreamReady;
    UnlockDeviceRecord(s.pShare);
  }
  SendEventRequest(s.hControl, s.hFormatEvent, CAMSVC_EVENT_FORMAT_CHANGED, TRUE);
  if (s.hControl != nullptr) {
    ManagerHold hold(s.pShare, s.pManager);
    if (hold.Get() == nullptr) return false;
    UpdateStreamSubscription(hold.Get(), s.szDevicePath, STREAM_SUBSCRIPTION_TURN_ON, s.hControl);
  }
  CloseIfSet(s.hControl);
  s.pFrameBuffer =
      static_cast<BYTE*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, FRAME_MAX_BGR24_BYTES));
  if (s.pFrameBuffer == nullptr) return false;
  s.pWorkBuffer =
      static_cast<BYTE*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, FRAME_MAX_BGR24_BYTES));
  return s.pWorkBuffer != nullptr;
}

// The manager's stream event, read under a hold; null when the manager is gone.
HANDLE StreamEventOf(FrameThreadState& s) {
  ManagerHold hold(s.pShare, s.pManager);
  return hold.Get() != nullptr ? hold.Get()->hStreamEvent : nullptr;
}

void RunFrameThread(FrameThreadState& s, HANDLE hStop) {
  if (StartUp(s)) {
    const HANDLE ahWait[4] = {hStop, s.hFormatEvent, StreamEventOf(s), s.hStreamReady};
    for (;;) {
      // The fourth handle counts only while a frame waits for the stream
      // handle; a signal of it from an earlier open costs one empty look.
      const bool bReadyEvent = s.bPending && s.hStreamReady != nullptr;
      const DWORD dwTimeout = !s.bPending || bReadyEvent ? INFINITE : kPendingPollMs;
      DWORD dwWait = WaitForMultipleObjects(bReadyEvent ? 4 : 3, ahWait, FALSE, dwTimeout);
      if (dwWait == WAIT_TIMEOUT || dwWait == WAIT_OBJECT_0 + 3)
        dwWait = WAIT_OBJECT_0 + 2;  // the pending frame
      if (dwWait == WAIT_OBJECT_0) {
        Broadcast(s, PIN_STREAM_END);
        break;
      }
      bool bGoOn = false;
      if (dwWait == WAIT_OBJECT_0 + 1)
        bGoOn = OnFormatChange(s);
      else if (dwWait == WAIT_OBJECT_0 + 2)
        bGoOn = OnFrame(s);
      if (!bGoOn) break;
    }
  }
  EndSequence(s);
}

}  // namespace

unsigned WINAPI FrameProcessingThreadProc(void* pArgument) {
  HANDLE hStop = nullptr;
  DeviceShare* pShare = EnterDeviceThread(pArgument, DEVICE_THREAD_FRAME, &hStop);
  if (pShare == nullptr) return 0;

  FrameThreadState s{};
  s.pShare = pShare;
  if (ReadDeviceThreadStart(pShare, &s.pManager, s.szDevicePath)) {
    FrameTimingBegin(&s.Timing);
    RunFrameThread(s, hStop);
  }
  LeaveDeviceThread(pShare);
  return 0;
}
