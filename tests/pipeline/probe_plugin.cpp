// PipelineProbe.dll: see probe_plugin.h.
#include "probe_plugin.h"

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>

#include "mvfxrt/win32.h"

namespace {

// Answers plug-in messages, logs them and acts on frames, with all state in globals that the
// exports reach under the same g_mutex. A message enters through MvFxPlugInEntryPoint, where the
// throwing and closing checks come first, each taking the lock and letting it go; frames then go
// to OnFrame and the rest to the switch. PIN_INIT has to come first, because it picks the slot and
// hands out the instance value that later messages carry. Find and Log expect the caller to hold
// g_mutex.
constexpr DWORD kMaxInstances = 64;

// A slot is taken by PIN_INIT and given back by PIN_UNINIT, so a process can
// initialise and uninitialise the probe any number of times.
struct Instance {
  bool bInUse;
  bool bInvert, bAutoStream, bHold, bCloseSelf, bThrow;
  void* pManager;  // from PIN_SET_SETTINGS
  // Borrowed handles: the probe sets these events but never closes them.
  HANDLE hStreamOn, hStreamOff;
  PinVideoFormatRecord Format;  // last one received
  DWORD nFrames;
};

std::mutex g_mutex;
std::condition_variable g_released;
Instance g_aInstances[kMaxInstances];
// One past the highest slot used since the last reset, not the number in use.
DWORD g_nInstances = 0;
ProbeEvent g_aEvents[PROBE_MAX_EVENTS];
DWORD g_nEvents = 0;
DWORD g_nHeld = 0;
DWORD g_dwReleaseGeneration = 0;
bool g_bHoldLifted = false;
PFN_ProbeCloser g_pfnCloser = nullptr;

Instance* Find(DWORD dwInstance);

// Runs the closer for a "closeself" instance, outside the lock.
void CloseSelfIfAsked(DWORD dwInstance, DWORD dwMessage) {
  // Copied under the lock and used after it: a closer that leads back into the entry point, say
  // through PIN_UNINIT, would otherwise block on g_mutex, which is not recursive.
  void* pManager = nullptr;
  PFN_ProbeCloser pfn = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    Instance* p = Find(dwInstance);
    if (p == nullptr || !p->bCloseSelf) return;
    pManager = p->pManager;
    pfn = g_pfnCloser;
  }
  if (pfn != nullptr && pManager != nullptr) pfn(pManager, dwMessage);
}

bool ThrowsOn(DWORD dwInstance) {
  std::lock_guard<std::mutex> lock(g_mutex);
  Instance* p = Find(dwInstance);
  return p != nullptr && p->bThrow;
}

// Padding both strings with spaces matches whole words only: in "autostream hold" the word "hold"
// is found, but "stream" is not.
bool HasWord(const WCHAR* pszText, const char* pszWord) {
  std::string text;
  for (const WCHAR* p = pszText; *p; ++p) text += static_cast<char>(*p);
  text = " " + text + " ";
  return text.find(std::string(" ") + pszWord + " ") != std::string::npos;
}

// A full log keeps its first 4096 messages and drops later ones.
void Log(const ProbeEvent& e) {
  if (g_nEvents < PROBE_MAX_EVENTS) g_aEvents[g_nEvents++] = e;
}

Instance* Find(DWORD dwInstance) {
  // The range is checked before indexing: 64 maps to the last slot, while 0 and 65 are refused.
  if (dwInstance == 0 || dwInstance > kMaxInstances || !g_aInstances[dwInstance - 1].bInUse)
    return nullptr;
  return &g_aInstances[dwInstance - 1];
}

DWORD OnFrame(DWORD dwInstance, const PinFrameRecord* pFrame) {
  std::unique_lock<std::mutex> lock(g_mutex);
  Instance* p = Find(dwInstance);
  if (!p || !pFrame) return 1;
  ProbeEvent e{};
  e.dwInstance = dwInstance;
  e.dwMessage = PIN_PROCESS_FRAME;
  e.dwFrame = ++p->nFrames;
  e.cbBuffer = pFrame->cbBuffer;
  e.dwThreadId = GetCurrentThreadId();
  Log(e);
  if (p->bInvert) {
    // Three bytes a pixel: 320x240 gives 230400 bytes, cut to cbBuffer if that is smaller. Until a
    // PIN_VIDEO_FORMAT arrives the size is 0 and no byte changes.
    DWORD cb = 3 * p->Format.dwWidth * p->Format.dwHeight;
    if (cb > pFrame->cbBuffer) cb = pFrame->cbBuffer;
    auto* pb = static_cast<BYTE*>(pFrame->pBuffer);
    for (DWORD i = 0; i < cb; ++i) pb[i] = static_cast<BYTE>(255 - pb[i]);
  }
  if (p->bHold && !g_bHoldLifted) {
    ++g_nHeld;
    // The wait gives up g_mutex, so other messages and the exports still work while the frame is
    // inside. Comparing generations lets a release free the frames already waiting while later
    // ones wait for the next. p is not touched afterwards, since its slot may have been freed
    // meanwhile.
    DWORD dwGeneration = g_dwReleaseGeneration;
    g_released.wait(lock, [&] { return g_dwReleaseGeneration != dwGeneration || g_bHoldLifted; });
    --g_nHeld;
  }
  return 0;
}

}  // namespace

extern "C" {

MVFX_EXPORT DWORD WINAPI MvFxPlugInEntryPoint(DWORD hInstance, DWORD dwMessage, void* pRecord) {
  // Thrown before any logging, so these messages leave no event.
  if ((dwMessage == PIN_PROCESS_FRAME || dwMessage == PIN_SET_VALUE) && ThrowsOn(hInstance))
    throw std::runtime_error("probe: thrown on purpose");
  if (dwMessage == PIN_PROCESS_FRAME || dwMessage == PIN_DEVICE_STATE)
    CloseSelfIfAsked(hInstance, dwMessage);
  if (dwMessage == PIN_PROCESS_FRAME)
    return OnFrame(hInstance, static_cast<PinFrameRecord*>(pRecord));

  std::lock_guard<std::mutex> lock(g_mutex);
  ProbeEvent e{};
  e.dwInstance = hInstance;
  e.dwMessage = dwMessage;
  e.dwThreadId = GetCurrentThreadId();
  switch (dwMessage) {
    case PIN_INIT: {
      auto* pInit = static_cast<PinInitRecord*>(pRecord);
      DWORD i = 0;
      while (i < kMaxInstances && g_aInstances[i].bInUse) ++i;
      if (i == kMaxInstances) return 1;
      Instance& inst = g_aInstances[i];
      inst = Instance{};
      inst.bInUse = true;
      inst.bInvert = HasWord(pInit->szText, "invert");
      inst.bAutoStream = HasWord(pInit->szText, "autostream");
      inst.bHold = HasWord(pInit->szText, "hold");
      inst.bCloseSelf = HasWord(pInit->szText, "closeself");
      inst.bThrow = HasWord(pInit->szText, "throw");
      // Slot 0 becomes instance 1, which keeps 0 free as an invalid value.
      pInit->hInstance = i + 1;
      e.dwInstance = i + 1;
      if (i + 1 > g_nInstances) g_nInstances = i + 1;
      break;
    }
    case PIN_UNINIT:
      if (Instance* p = Find(hInstance)) p->bInUse = false;
      break;
    case PIN_SET_STREAM_EVENT: {
      auto* pEvent = static_cast<PinStreamEventRecord*>(pRecord);
      if (Instance* p = Find(hInstance)) {
        if (pEvent->dwKind == PIN_STREAM_ON) p->hStreamOn = pEvent->hEvent;
        if (pEvent->dwKind == PIN_STREAM_OFF) p->hStreamOff = pEvent->hEvent;
        if (pEvent->dwKind == PIN_STREAM_ON && p->bAutoStream) SetEvent(p->hStreamOn);
      }
      break;
    }
    case PIN_RELEASE_STREAM_EVENT: {
      auto* pEvent = static_cast<PinStreamEventRecord*>(pRecord);
      if (Instance* p = Find(hInstance)) {
        // Drops the handle so that a later PIN_SET_TEXT cannot signal it.
        if (pEvent->dwKind == PIN_STREAM_ON) p->hStreamOn = nullptr;
        if (pEvent->dwKind == PIN_STREAM_OFF) p->hStreamOff = nullptr;
      }
      break;
    }
    case PIN_SET_SETTINGS:
      if (Instance* p = Find(hInstance))
        p->pManager = static_cast<PinSettingsRecord*>(pRecord)->pManager;
      break;
    case PIN_VIDEO_FORMAT:
      e.Format = *static_cast<PinVideoFormatRecord*>(pRecord);
      if (Instance* p = Find(hInstance)) p->Format = e.Format;
      break;
    case PIN_DEVICE_STATE:
      e.bActive = static_cast<PinDeviceStateRecord*>(pRecord)->bActive;
      break;
    case PIN_SET_TEXT: {
      auto* pText = static_cast<PinTextRecord*>(pRecord);
      bool bOn = HasWord(pText->szText, "on"), bOff = HasWord(pText->szText, "off");
      for (DWORD i = 0; i < g_nInstances; ++i) {
        if (!g_aInstances[i].bInUse) continue;
        if (bOn && g_aInstances[i].hStreamOn) SetEvent(g_aInstances[i].hStreamOn);
        if (bOff && g_aInstances[i].hStreamOff) SetEvent(g_aInstances[i].hStreamOff);
      }
      break;
    }
    default:
      break;
  }
  Log(e);
  return 0;
}

MVFX_EXPORT DWORD WINAPI ProbeEventCount(void) {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_nEvents;
}

MVFX_EXPORT BOOL WINAPI ProbeGetEvent(DWORD dwIndex, ProbeEvent* pEvent) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (dwIndex >= g_nEvents || !pEvent) return FALSE;
  *pEvent = g_aEvents[dwIndex];
  return TRUE;
}

MVFX_EXPORT void WINAPI ProbeReset(void) {
  std::lock_guard<std::mutex> lock(g_mutex);
  // g_nHeld and the generation are left alone: a frame still waiting decrements g_nHeld when it
  // wakes, and from 0 that would wrap.
  g_nEvents = 0;
  g_nInstances = 0;
  for (Instance& inst : g_aInstances) inst = Instance{};
  g_bHoldLifted = false;
}

MVFX_EXPORT void WINAPI ProbeSetCloser(PFN_ProbeCloser pfnCloser) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_pfnCloser = pfnCloser;
}

MVFX_EXPORT DWORD WINAPI ProbeFramesHeld(void) {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_nHeld;
}

MVFX_EXPORT void WINAPI ProbeReleaseFrames(BOOL bHold) {
  std::lock_guard<std::mutex> lock(g_mutex);
  // The new generation frees the frames waiting now even when bHold is TRUE; the flag decides
  // whether later ones wait.
  ++g_dwReleaseGeneration;
  g_bHoldLifted = !bHold;
  g_released.notify_all();
}

}  // extern "C"
