// The table of calls in progress (call_marks.h). Only its own thread writes
// a mark; readers take no lock. A sequence word, odd while the mark changes,
// tells a reader that the fields it read belong to more than one call (a
// call that ended while it read), and it reads them again.
#include "plugins/call_marks.h"

#include <atomic>
#include <cstdint>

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

void Set(Mark* pMark, const PlugInContext* pPlugIn, DWORD dwMessage, DWORD dwTick) {
  pMark->dwSequence.fetch_add(1);
  pMark->dwStartTick.store(dwTick);
  pMark->dwMessage.store(dwMessage);
  pMark->pPlugIn.store(pPlugIn);
  pMark->dwSequence.fetch_add(1);
}

// One mark's fields as of one moment; false when it is free or names no call.
bool Read(const Mark& m, DWORD* pdwThread, const PlugInContext** ppPlugIn, DWORD* pdwMessage,
          DWORD* pdwTick) {
  for (int nTry = 0; nTry < 8; ++nTry) {
    DWORD dwBefore = m.dwSequence.load();
    *pdwThread = m.dwThreadId.load();
    *ppPlugIn = m.pPlugIn.load();
    *pdwMessage = m.dwMessage.load();
    *pdwTick = m.dwStartTick.load();
    if ((dwBefore & 1) == 0 && m.dwSequence.load() == dwBefore)
      return *pdwThread != 0 && *ppPlugIn != nullptr;
  }
  return false;  // changing all the time: a call that is short, not one in progress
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
  Set(pMark, pPlugIn, dwMessage, GetTickCount());
  DWORD dwAnswer = CallPlugInGuarded(pPlugIn->szLibPath, pfn, hInstance, dwMessage, pRecord);
  Set(pMark, pOuterPlugIn, dwOuterMessage, dwOuterTick);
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
  for (const Mark& m : g_aMarks) {
    DWORD dwThread = 0, dwMessage = 0, dwTick = 0;
    const PlugInContext* pPlugIn = nullptr;
    if (!Read(m, &dwThread, &pPlugIn, &dwMessage, &dwTick)) continue;
    if (dwThreadId != 0 && dwThread != dwThreadId) continue;
    if (pCalls != nullptr && n < nMax) {
      PinMgrCallInProgress& c = pCalls[n];
      c.dwThreadId = dwThread;
      c.dwPlugInId = pPlugIn->dwPlugInId;
      c.dwMessage = dwMessage;
      // The clock read after the mark: a call never has a negative age.
      DWORD dwNowAfter = GetTickCount();
      c.dwMilliseconds = static_cast<int32_t>(dwNowAfter - dwTick) > 0 ? dwNowAfter - dwTick : 0;
      DWORD i = 0;
      for (; i < 259 && pPlugIn->szLibPath[i] != 0; ++i) c.szLibPath[i] = pPlugIn->szLibPath[i];
      c.szLibPath[i] = 0;
    }
    ++n;
  }
  return n;
}
