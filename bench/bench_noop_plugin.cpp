// BenchNoop.dll: the do-nothing plug-in of the pipeline benchmarks. It asks
// for frames as soon as it gets its stream event, accepts every frame
// without touching it, and counts the frames it got (BenchNoopFrames).
#include <atomic>

#include "mvfx/plugin.h"
#include "mvfxrt/win32.h"

namespace {
std::atomic<DWORD> g_nFrames{0};
std::atomic<DWORD> g_nInstances{0};
}  // namespace

extern "C" {

MVFX_EXPORT DWORD WINAPI MvFxPlugInEntryPoint(DWORD, DWORD dwMessage, void* pRecord) {
  switch (dwMessage) {
    case PIN_INIT:
      static_cast<PinInitRecord*>(pRecord)->hInstance = ++g_nInstances;
      return 0;
    case PIN_SET_STREAM_EVENT: {
      auto* pEvent = static_cast<PinStreamEventRecord*>(pRecord);
      if (pEvent->dwKind == PIN_STREAM_ON) SetEvent(pEvent->hEvent);
      return 0;
    }
    case PIN_PROCESS_FRAME:
      g_nFrames.fetch_add(1, std::memory_order_relaxed);
      return 0;
    default:
      return 0;
  }
}

MVFX_EXPORT DWORD WINAPI BenchNoopFrames(void) { return g_nFrames.load(); }

}  // extern "C"
