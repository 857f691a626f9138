// BenchNoop.dll: the do-nothing plug-in of the pipeline benchmarks. It asks
// for frames as soon as it gets its stream event, accepts every frame
// without touching it, and counts the frames it got (BenchNoopFrames). A
// benchmark blocks in BenchNoopWaitFrames until a count it names, rather
// than spinning on a core the frame path could use; only the frame that
// reaches that count wakes it, so the frame path pays no wake-up per frame.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "mvfx/plugin.h"
#include "mvfxrt/win32.h"

namespace {
std::atomic<DWORD> g_nFrames{0};
std::atomic<DWORD> g_nInstances{0};
std::atomic<DWORD> g_nTarget{0};  // the count a waiter waits for; 0: none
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
    case PIN_PROCESS_FRAME: {
      const DWORD n = g_nFrames.fetch_add(1, std::memory_order_seq_cst) + 1;
      if (n == g_nTarget.load(std::memory_order_seq_cst)) {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_frame.notify_all();
      }
      return 0;
    }
    default:
      return 0;
  }
}

MVFX_EXPORT DWORD WINAPI BenchNoopFrames(void) { return g_nFrames.load(); }

// Waits until dwCount frames were seen in all, at most dwMs; TRUE when so.
// One waiter at a time.
MVFX_EXPORT BOOL WINAPI BenchNoopWaitFrames(DWORD dwCount, DWORD dwMs) {
  g_nTarget.store(dwCount, std::memory_order_seq_cst);
  std::unique_lock<std::mutex> lock(g_mutex);
  bool bSeen = g_frame.wait_for(lock, std::chrono::milliseconds(dwMs),
                                [&] { return g_nFrames.load() >= dwCount; });
  g_nTarget.store(0, std::memory_order_seq_cst);
  return bSeen;
}

}  // extern "C"
