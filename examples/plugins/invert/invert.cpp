// MvInvert.dll: an example effect plug-in that inverts the colours of every
// frame (each byte b of a BGR24 frame becomes 255 - b).
//
// What a plug-in of the manager does, in the order the messages come:
//   PIN_QUERY, PIN_INIT      accept; PIN_INIT returns the instance value
//   PIN_SET_STREAM_EVENT     keep the events; setting the "on" event asks for
//                            frames, which this plug-in does at once
//   PIN_VIDEO_FORMAT         the format of the frames that follow
//   PIN_PROCESS_FRAME        change the frame in place
//   PIN_RELEASE_STREAM_EVENT the events are the manager's again
//   PIN_UNINIT               the instance ends
// Messages come from several threads of the manager without being
// serialised, so the instance's state is guarded.
#include <cstring>
#include <mutex>

#include "mvfx/plugin.h"
#include "mvfxrt/win32.h"

namespace {

constexpr DWORD kMaxInstances = 16;

struct Instance {
  bool bInUse;
  DWORD dwWidth, dwHeight;  // of the frames that follow; 0 until announced
  bool bBgr24;              // they are BGR24
};

std::mutex g_mutex;
Instance g_aInstances[kMaxInstances];

Instance* Find(DWORD hInstance) {
  if (hInstance == 0 || hInstance > kMaxInstances || !g_aInstances[hInstance - 1].bInUse)
    return nullptr;
  return &g_aInstances[hInstance - 1];
}

void Invert(const Instance& format, const PinFrameRecord* pFrame) {
  if (!format.bBgr24 || pFrame->pBuffer == nullptr) return;
  unsigned long long cb = 3ull * format.dwWidth * format.dwHeight;
  if (cb > pFrame->cbBuffer) cb = pFrame->cbBuffer;
  auto* p = static_cast<BYTE*>(pFrame->pBuffer);
  for (unsigned long long i = 0; i < cb; ++i) p[i] = static_cast<BYTE>(255 - p[i]);
}

}  // namespace

extern "C" MVFX_EXPORT DWORD WINAPI MvFxPlugInEntryPoint(DWORD hInstance, DWORD dwMessage,
                                                         void* pRecord) {
  switch (dwMessage) {
    case PIN_QUERY:
      return 0;
    case PIN_INIT: {
      std::lock_guard<std::mutex> lock(g_mutex);
      for (DWORD i = 0; i < kMaxInstances; ++i) {
        if (g_aInstances[i].bInUse) continue;
        g_aInstances[i] = Instance{true, 0, 0, false};
        static_cast<PinInitRecord*>(pRecord)->hInstance = i + 1;
        return 0;
      }
      return 1;  // no room for another instance
    }
    case PIN_UNINIT: {
      std::lock_guard<std::mutex> lock(g_mutex);
      if (Instance* p = Find(hInstance)) p->bInUse = false;
      return 0;
    }
    case PIN_SET_STREAM_EVENT: {
      auto* pEvent = static_cast<PinStreamEventRecord*>(pRecord);
      if (pEvent->dwKind == PIN_STREAM_ON) SetEvent(pEvent->hEvent);
      return 0;
    }
    case PIN_VIDEO_FORMAT: {
      auto* pFormat = static_cast<PinVideoFormatRecord*>(pRecord);
      std::lock_guard<std::mutex> lock(g_mutex);
      if (Instance* p = Find(hInstance)) {
        p->dwWidth = pFormat->dwWidth;
        p->dwHeight = pFormat->dwHeight;
        p->bBgr24 = pFormat->dwMediaType == PIN_MEDIA_TYPE_RGB24;
      }
      return 0;
    }
    case PIN_PROCESS_FRAME: {
      Instance format{};
      {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (Instance* p = Find(hInstance)) format = *p;
      }
      Invert(format, static_cast<PinFrameRecord*>(pRecord));
      return 0;
    }
    default:
      return 0;  // every other message is accepted and needs nothing
  }
}
