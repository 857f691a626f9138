// BenchNoop.dll: the do-nothing plug-in of the pipeline benchmarks. It asks
// for frames as soon as it gets its stream event, accepts every frame
// without touching it, and counts the frames it got (BenchNoopFrames); a
// benchmark blocks in BenchNoopWaitFrame until the next one, rather than
// spinning on a core the frame path could use.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "mvfx/plugin.h"
#include "mvfxrt/win32.h"

namespace {
std::atomic<DWORD> g_nFrames{0};
std::atomic<DWORD> g_nInstances{0};
std::atomic<DWORD> g_nWaiters{0};
std::mutex g_mutex;
std::condition_variable g_frame;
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
      g_nFrames.fetch_add(1, std::memory_order_seq_cst);
      if (g_nWaiters.load(std::memory_order_seq_cst) != 0) {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_frame.notify_all();
      }
      return 0;
    default:
      return 0;
  }
}

MVFX_EXPORT DWORD WINAPI BenchNoopFrames(void) { return g_nFrames.load(); }

// Waits until more than dwAfter frames were seen, at most dwMs; TRUE when so.
MVFX_EXPORT BOOL WINAPI BenchNoopWaitFrame(DWORD dwAfter, DWORD dwMs) {
  std::unique_lock<std::mutex> lock(g_mutex);
  g_nWaiters.fetch_add(1);
  bool bSeen = g_frame.wait_for(lock, std::chrono::milliseconds(dwMs),
                                [&] { return g_nFrames.load() != dwAfter; });
  g_nWaiters.fetch_sub(1);
  return bSeen;
}

}  // extern "C"
