// The plug-in protocol: loading a library, sending a message, and the usage
// records that keep calls into a plug-in apart from its lifecycle sections.
#include "plugins/protocol.h"

#include "plugins/call_marks.h"

#include <condition_variable>
#include <mutex>

#include "support/shared_word.h"

const char kPlugInEntryPointName[] = "MvFxPlugInEntryPoint";

namespace {

// dwCalls of a plug-in: the count of calls running into it in the low bits,
// and this bit while a lifecycle section holds the plug-in or a thread waits
// for one. A call is counted only while the bit is clear (or by the
// section's owner), so a section that has seen the count at 0 with the bit
// set has the plug-in alone.
constexpr DWORD kSectionBit = 0x80000000u;

// Sections are rare (loading, activation, reset, unloading): they wait and
// wake under one lock of this module, which calls take only to wake a
// section that waits for them.
struct SectionLock {
  std::mutex lock;
  std::condition_variable changed;

  static SectionLock& Get() {
    static SectionLock sections;
    return sections;
  }
};

// The plug-ins whose entry point the calling thread is inside, innermost
// last; a plug-in that calls back into the manager is found here.
constexpr DWORD kCallStackDepth = 8;
struct CallStack {
  const PlugInContext* apInCall[kCallStackDepth];
  DWORD nInCall;
};
thread_local CallStack t_calls;  // one thread-local block: one lookup per call

bool ThreadIsInCall(const PlugInContext* pPlugIn) {
  const CallStack& calls = t_calls;
  DWORD n = calls.nInCall < kCallStackDepth ? calls.nInCall : kCallStackDepth;
  for (DWORD i = 0; i < n; ++i)
    if (calls.apInCall[i] == pPlugIn) return true;
  return false;
}

// Appends an ASCII or UTF-16 text to a bounded line of debug output.
constexpr DWORD kTraceCch = 600;  // room for a caller's name, a 255-character path, a code
struct TraceLine {
  WCHAR sz[kTraceCch] = {};
  DWORD n = 0;
  void Add(const char* psz) {
    for (; *psz != 0 && n < kTraceCch - 1; ++psz) sz[n++] = static_cast<WCHAR>(*psz);
  }
  void Add(const WCHAR* psz) {
    for (; *psz != 0 && n < kTraceCch - 1; ++psz) sz[n++] = *psz;
  }
  void AddNumber(DWORD v) {
    char digits[11];
    int i = 10;
    digits[i] = 0;
    do {
      digits[--i] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v != 0);
    Add(digits + i);
  }
};

void TraceLoadFailure(const char* pszCaller, const char* pszCall, const WCHAR* pszLibPath,
                      DWORD dwError) {
  TraceLine line;
  line.Add(pszCaller);
  line.Add(" - ");
  line.Add(pszCall);
  line.Add("(");
  line.Add(pszLibPath);
  line.Add(") failed, error ");
  line.AddNumber(dwError);
  if (dwError == ERROR_PROC_NOT_FOUND) {
    line.Add(": no ");
    line.Add(kPlugInEntryPointName);
  } else if (dwError == ERROR_BAD_EXE_FORMAT) {
    line.Add(": not a library of this architecture");
  } else if (dwError == ERROR_MOD_NOT_FOUND || dwError == ERROR_FILE_NOT_FOUND) {
    line.Add(": the library or one it needs was not found");
  }
  OutputDebugStringW(line.sz);
}

}  // namespace

BOOL LoadPlugInLibrary(const WCHAR* pszLibPath, const char* pszCaller, HMODULE* phModule,
                       PFN_MvFxPlugInEntryPoint* ppfnEntryPoint) {
  *phModule = nullptr;
  *ppfnEntryPoint = nullptr;
  HMODULE hModule = LoadLibraryW(pszLibPath);
  if (hModule == nullptr) {
    DWORD dwError = GetLastError();
    TraceLoadFailure(pszCaller, "LoadLibrary", pszLibPath, dwError);
    SetLastError(dwError);
    return 0;
  }
  FARPROC pfn = GetProcAddress(hModule, kPlugInEntryPointName);
  if (pfn == nullptr) {
    FreeLibrary(hModule);
    TraceLoadFailure(pszCaller, "GetProcAddress", pszLibPath, ERROR_PROC_NOT_FOUND);
    SetLastError(ERROR_PROC_NOT_FOUND);
    return 0;
  }
  *phModule = hModule;
  *ppfnEntryPoint = FunctionCast<PFN_MvFxPlugInEntryPoint>(pfn);
  return 1;
}

namespace {

// Counts a call into pPlugIn for the calling thread: one atomic addition,
// taken back when a section holds or awaits the plug-in and the caller is
// not the section's owner. A section counts the calls that run as well as
// the ones that are taking themselves back, so it waits for both.
void UncountCall(PlugInContext* pPlugIn);

bool CountCall(PlugInContext* pPlugIn) {
  DWORD dwCalls = AddSharedCount(pPlugIn->dwCalls, DWORD{1});
  if ((dwCalls & kSectionBit) == 0) return true;
  // Only the owner changes dwSectionOwner to or from its own id.
  if (LoadSharedWord(pPlugIn->dwSectionOwner) == GetCurrentThreadId()) return true;
  UncountCall(pPlugIn);
  return false;
}

// Ends a counted call; the last call out wakes a section that waits.
void UncountCall(PlugInContext* pPlugIn) {
  if (AddSharedCount(pPlugIn->dwCalls, ~DWORD{0}) != kSectionBit) return;
  SectionLock& sections = SectionLock::Get();
  std::lock_guard<std::mutex> guard(sections.lock);
  sections.changed.notify_all();
}

}  // namespace

PlugInSend SendPlugInMessage(PlugInContext* pPlugIn, DWORD dwNeed, BOOL bInstanceZero,
                             DWORD dwMessage, void* pRecord, DWORD* pdwAnswer) {
  if (!CountCall(pPlugIn)) return PLUGIN_NOT_READY;
  // Counted: no other thread's section can change the module until the call ends.
  // The instance value's load orders what the plug-in's initialisation wrote
  // before this call; the entry point was published before it.
  PFN_MvFxPlugInEntryPoint pfn =
      FunctionCast<PFN_MvFxPlugInEntryPoint>(LoadSharedCount(pPlugIn->pfnEntryPoint));
  DWORD hInstance = LoadSharedWord(pPlugIn->hInstance);
  if (pfn == nullptr || (dwNeed == PLUGIN_NEEDS_INITIALISED && hInstance == 0)) {
    UncountCall(pPlugIn);
    return PLUGIN_NOT_READY;
  }

  CallStack& calls = t_calls;
  if (calls.nInCall < kCallStackDepth) calls.apInCall[calls.nInCall] = pPlugIn;
  ++calls.nInCall;
  DWORD dwAnswer =
      CallPlugInMarked(pPlugIn, pfn, bInstanceZero ? 0 : hInstance, dwMessage, pRecord);
  --calls.nInCall;

  UncountCall(pPlugIn);
  *pdwAnswer = dwAnswer;
  return PLUGIN_SENT;
}

BOOL BeginPlugInLifecycle(PlugInContext* pPlugIn) {
  if (ThreadIsInCall(pPlugIn)) {
    SetLastError(ERROR_POSSIBLE_DEADLOCK);
    return 0;
  }
  SectionLock& sections = SectionLock::Get();
  const DWORD dwSelf = GetCurrentThreadId();
  std::unique_lock<std::mutex> guard(sections.lock);
  if (pPlugIn->dwSectionOwner == dwSelf) {
    ++pPlugIn->nSectionDepth;
    return 1;
  }
  // From here on no other thread's call starts; the ones running end.
  ++pPlugIn->nSectionWaiters;
  OrSharedWord(pPlugIn->dwCalls, kSectionBit);
  sections.changed.wait(guard, [pPlugIn] {
    return pPlugIn->dwSectionOwner == 0 && LoadSharedCount(pPlugIn->dwCalls) == kSectionBit;
  });
  --pPlugIn->nSectionWaiters;
  StoreSharedWord(pPlugIn->dwSectionOwner, dwSelf);
  pPlugIn->nSectionDepth = 1;
  return 1;
}

void EndPlugInLifecycle(PlugInContext* pPlugIn) {
  SectionLock& sections = SectionLock::Get();
  std::lock_guard<std::mutex> guard(sections.lock);
  if (LoadSharedWord(pPlugIn->dwSectionOwner) != GetCurrentThreadId()) return;
  if (--pPlugIn->nSectionDepth != 0) return;
  StoreSharedWord(pPlugIn->dwSectionOwner, DWORD{0});
  if (pPlugIn->nSectionWaiters != 0) {
    sections.changed.notify_all();
  } else {
    AndSharedWord(pPlugIn->dwCalls, ~kSectionBit);
  }
}

DWORD PlugInLifecycleWaiters(const PlugInContext* pPlugIn) {
  SectionLock& sections = SectionLock::Get();
  std::lock_guard<std::mutex> guard(sections.lock);
  return pPlugIn->nSectionWaiters;
}

// The section's owner changes the module while no call of another thread
// runs; the entry point and the instance value are shared words all the
// same, since the frame broadcast looks at the instance value uncounted.
void PublishPlugInModule(PlugInContext* pPlugIn, HMODULE hModule,
                         PFN_MvFxPlugInEntryPoint pfnEntryPoint, DWORD hInstance) {
  pPlugIn->hModule = hModule;
  StoreSharedWord(pPlugIn->pfnEntryPoint, FunctionCast<FARPROC>(pfnEntryPoint));
  StoreSharedWord(pPlugIn->hInstance, hInstance);
}

void PublishPlugInInstance(PlugInContext* pPlugIn, DWORD hInstance) {
  StoreSharedWord(pPlugIn->hInstance, hInstance);
}

void ReadPlugInModule(const PlugInContext* pPlugIn, PFN_MvFxPlugInEntryPoint* ppfnEntryPoint,
                      DWORD* phInstance) {
  *ppfnEntryPoint = FunctionCast<PFN_MvFxPlugInEntryPoint>(LoadSharedWord(pPlugIn->pfnEntryPoint));
  *phInstance = LoadSharedWord(pPlugIn->hInstance);
}

void FreePlugInModule(PlugInContext* pPlugIn) {
  HMODULE hModule = pPlugIn->hModule;
  PublishPlugInModule(pPlugIn, nullptr, nullptr, 0);
  if (hModule != nullptr) FreeLibrary(hModule);
}

BOOL CopyBoundedText(WCHAR* pszDst, DWORD cchDst, const WCHAR* pszSrc, DWORD cchSrc) {
  DWORD i = 0;
  for (; i < cchDst - 1; ++i) {
    if (i >= cchSrc) break;
    WCHAR c = pszSrc[i];
    pszDst[i] = c;
    if (c == 0) return 1;
  }
  pszDst[i] = 0;
  // The whole source was looked at and ended exactly at the destination's end.
  if (i < cchSrc && pszSrc[i] == 0) return 1;
  SetLastError(ERROR_INSUFFICIENT_BUFFER);
  return 0;
}
