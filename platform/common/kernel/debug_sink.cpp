// The debug sink: one receiver for the process's debug texts, installed by
// MvfxRtSetDebugSink, called under one lock so that texts of different
// threads never interleave.
#include "common/kernel/debug_sink.h"

#include <mutex>

#include "mvfxrt/win32.h"

namespace mvfxrt {
namespace {

struct DebugSink {
  std::mutex lock;
  MVFXRT_DEBUG_SINK pfnSink = nullptr;
  void* pContext = nullptr;

  static DebugSink& Get() {
    static DebugSink* p = new DebugSink;  // lives as long as the process
    return *p;
  }
};

}  // namespace

bool DeliverToDebugSink(const char* pszText) {
  DebugSink& s = DebugSink::Get();
  std::lock_guard<std::mutex> guard(s.lock);
  if (s.pfnSink == nullptr) return false;
  s.pfnSink(s.pContext, pszText);
  return true;
}

}  // namespace mvfxrt

/* MvfxRtSetDebugSink: every later debug text goes to pfnSink (with
** pContext); null gives the texts back to the system's own way. */
void WINAPI MvfxRtSetDebugSink(MVFXRT_DEBUG_SINK pfnSink, void* pContext) {
  mvfxrt::DebugSink& s = mvfxrt::DebugSink::Get();
  std::lock_guard<std::mutex> guard(s.lock);
  s.pfnSink = pfnSink;
  s.pContext = pContext;
}
