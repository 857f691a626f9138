// Per-plug-in timing of the frame path: see frame_timing.h for the switch and
// the lines it writes.
#include "frames/frame_timing.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "model/catalogue.h"
#include "model/tags.h"
#include "plugins/dispatcher.h"
#include "plugins/protocol.h"

namespace {

ULONGLONG NowNs() {
  return static_cast<ULONGLONG>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                    std::chrono::steady_clock::now().time_since_epoch())
                                    .count());
}

void WriteLine(DWORD dwFrame, const char* pszWho, ULONGLONG qwNs) {
  char szLine[96];
  int n = std::snprintf(szLine, sizeof szLine, MVFX_TIMING_PREFIX "%lu %s %llu\r\n",
                        static_cast<unsigned long>(dwFrame), pszWho,
                        static_cast<unsigned long long>(qwNs));
  if (n <= 0) return;
  WCHAR szWide[96];
  int i = 0;
  for (; i < n && i < 95; ++i) szWide[i] = static_cast<WCHAR>(szLine[i]);
  szWide[i] = 0;
  OutputDebugStringW(szWide);
}

struct TimedWalk {
  FrameTiming* pTiming;
  PlugInBroadcast* pBroadcast;
};

BOOL TimedTraverseProc(void* pBody, ULONG_PTR pUser) {
  auto* pWalk = reinterpret_cast<TimedWalk*>(pUser);
  auto* pPlugIn = static_cast<PlugInContext*>(pBody);
  // Only plug-ins that can receive the frame are measured; reading the
  // fields first keeps the record's values of before the call.
  bool bMeasured = !IsBadPointer(pPlugIn) && pPlugIn->dwTag == TAG_PLUGIN &&
                   ReadStreamWord(pPlugIn->bStreaming) == 1 &&
                   LoadSharedWord(pPlugIn->hInstance) != 0;
  DWORD dwId = bMeasured ? pPlugIn->dwPlugInId : 0;
  ULONGLONG qwStart = bMeasured ? NowNs() : 0;
  BOOL bGoOn = PlugInsTraverseProc(pBody, reinterpret_cast<ULONG_PTR>(pWalk->pBroadcast));
  if (bMeasured) {
    ULONGLONG qwTime = NowNs() - qwStart;
    pWalk->pTiming->qwPlugInTime += qwTime;
    char szWho[32];
    std::snprintf(szWho, sizeof szWho, "plugin %lu", static_cast<unsigned long>(dwId));
    WriteLine(pWalk->pTiming->dwFrame, szWho, qwTime);
  }
  return bGoOn;
}

}  // namespace

void FrameTimingBegin(FrameTiming* pTiming) {
  *pTiming = FrameTiming{};
  const char* pszSwitch = std::getenv(MVFX_TIMING_VARIABLE);
  pTiming->bEnabled = pszSwitch != nullptr && std::strcmp(pszSwitch, "1") == 0;
}

void FrameTimingFrameStart(FrameTiming* pTiming) {
  if (!pTiming->bEnabled) return;
  pTiming->bDelivered = false;
  pTiming->qwPlugInTime = 0;
  pTiming->qwFrameStart = NowNs();
}

void FrameTimingFrameEnd(FrameTiming* pTiming) {
  if (!pTiming->bEnabled || !pTiming->bDelivered) return;
  ULONGLONG qwTotal = NowNs() - pTiming->qwFrameStart;
  ULONGLONG qwOwn = qwTotal > pTiming->qwPlugInTime ? qwTotal - pTiming->qwPlugInTime : 0;
  WriteLine(pTiming->dwFrame, "manager", qwOwn);
}

void FrameTimingTraverse(FrameTiming* pTiming, TaggedList* pPlugInList,
                         PlugInBroadcast* pBroadcast) {
  ++pTiming->dwFrame;
  pTiming->bDelivered = true;
  TimedWalk walk{pTiming, pBroadcast};
  TaggedListTraverse(pPlugInList, TimedTraverseProc, reinterpret_cast<ULONG_PTR>(&walk));
}
