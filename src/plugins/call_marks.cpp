// The table of calls in progress (call_marks.h). Marks are written with
// atomic stores and read without a lock. A mark's fields change together
// (a call's start, its end restoring the outer call's mark), so each change
// is bracketed by a sequence number, odd while it lasts: a reader takes a
// mark only when the number was even and the same before and after reading
// it. Without it, a reader could pair a call's plug-in with the tick of 0
// restored at its end, and see a call of a millisecond as one running since
// the system started.
#include "plugins/call_marks.h"

#include <atomic>

#include "mvfx/host.h"
#include "plugins/guarded_call.h"

namespace {

// More threads than the manager ever calls plug-ins from at once (host
// threads, one frame thread, one watcher, the stream workers); a thread that
// finds no free slot calls without a mark.
constexpr DWORD kSlots = 64;

struct Mark {
  std::atomic<DWORD> dwThreadId{0};  // 0: free
  std::atomic<DWORD> dwSequence{0};  // odd while the fields below change
  std::atomic<const PlugInContext*> pPlugIn{nullptr};
  std::atomic<DWORD> dwMessage{0};
  std::atomic<DWORD> dwStartTick{0};
};

Mark g_aMarks[kSlots];

thread_local Mark* t_pMark = nullptr;

Mark* TakeSlot(DWORD dwThreadId) {
  for (Mark& m : g_aMarks) {
    DWORD dwFree = 0;
    if (m.dwThreadId.load(std::memory_order_relaxed) == 0 &&
        m.dwThreadId.compare_exchange_strong(dwFree, dwThreadId))
      return &m;
  }
  return nullptr;
}

// Only the slot's own thread writes its fields.
void Store(Mark* pMark, const PlugInContext* pPlugIn, DWORD dwMessage, DWORD dwStartTick) {
  pMark->dwSequence.fetch_add(1);
  pMark->dwStartTick.store(dwStartTick);
  pMark->dwMessage.store(dwMessage);
  pMark->pPlugIn.store(pPlugIn);
  pMark->dwSequence.fetch_add(1);
}

}  // namespace

DWORD CallPlugInMarked(const PlugInContext* pPlugIn, PFN_MvFxPlugInEntryPoint pfn, DWORD hInstance,
                       DWORD dwMessage, void* pRecord) {
  Mark* pMark = t_pMark;
  const bool bOuter = pMark == nullptr;
  if (bOuter) pMark = t_pMark = TakeSlot(GetCurrentThreadId());
  if (pMark == nullptr)
    return CallPlugInGuarded(pPlugIn->szLibPath, pfn, hInstance, dwMessage, pRecord);
  const PlugInContext* pOuterPlugIn = pMark->pPlugIn.load();
  DWORD dwOuterMessage = pMark->dwMessage.load();
  DWORD dwOuterTick = pMark->dwStartTick.load();
  Store(pMark, pPlugIn, dwMessage, GetTickCount());
  DWORD dwAnswer = CallPlugInGuarded(pPlugIn->szLibPath, pfn, hInstance, dwMessage, pRecord);
  Store(pMark, pOuterPlugIn, dwOuterMessage, dwOuterTick);
  if (bOuter) {
    t_pMark = nullptr;
    pMark->dwThreadId.store(0);
  }
  return dwAnswer;
}

extern "C" MVFX_EXPORT DWORD WINAPI MvFxPlugInMgrCallsInProgress(DWORD dwThreadId,
                                                                 PinMgrCallInProgress* pCalls,
                                                                 DWORD nMax) {
  DWORD n = 0;
  for (Mark& m : g_aMarks) {
    // A mark that changes meanwhile is a call starting or ending: skipped.
    const DWORD dwSequence = m.dwSequence.load();
    if (dwSequence & 1) continue;
    DWORD dwThread = m.dwThreadId.load();
    const PlugInContext* pPlugIn = m.pPlugIn.load();
    const DWORD dwMessage = m.dwMessage.load();
    const DWORD dwStartTick = m.dwStartTick.load();
    if (m.dwSequence.load() != dwSequence) continue;
    if (dwThread == 0 || pPlugIn == nullptr) continue;
    if (dwThreadId != 0 && dwThread != dwThreadId) continue;
    if (pCalls != nullptr && n < nMax) {
      PinMgrCallInProgress& c = pCalls[n];
      c.dwThreadId = dwThread;
      c.dwPlugInId = pPlugIn->dwPlugInId;
      c.dwMessage = dwMessage;
      // The tick after the mark's: a call that began after this reader started
      // has run for 0 ms, not for 49 days.
      c.dwMilliseconds = GetTickCount() - dwStartTick;
      DWORD i = 0;
      for (; i < 259 && pPlugIn->szLibPath[i] != 0; ++i) c.szLibPath[i] = pPlugIn->szLibPath[i];
      c.szLibPath[i] = 0;
    }
    ++n;
  }
  return n;
}
