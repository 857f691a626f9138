// The plug-in protocol: loading a library, sending a message, and the usage
// records that keep calls into a plug-in apart from its lifecycle sections.
#include "plugins/protocol.h"

#include "plugins/call_marks.h"

#include <condition_variable>
#include <mutex>
#include <new>
#include <unordered_map>

const char kPlugInEntryPointName[] = "MvFxPlugInEntryPoint";

namespace {

// One plug-in's usage while a call or a section is under way.
struct Usage {
  DWORD nCalls = 0;    // counted calls running into the plug-in, all threads
  DWORD dwOwner = 0;   // thread id of the section's owner, 0 when none
  DWORD nDepth = 0;    // nesting of the owner's sections
  DWORD nWaiters = 0;  // threads waiting to start a section
  bool Idle() const { return nCalls == 0 && dwOwner == 0 && nWaiters == 0; }
};

// The usage table and the lock under which a plug-in's module, entry point
// and instance value are read and changed.
struct UsageTable {
  std::mutex lock;
  std::condition_variable changed;
  std::unordered_map<const PlugInContext*, Usage> usage;

  static UsageTable& Get() {
    static UsageTable table;
    return table;
  }

  void ForgetIfIdle(const PlugInContext* pPlugIn, const Usage& u) {
    if (u.Idle()) usage.erase(pPlugIn);
  }
};

// The plug-ins whose entry point the calling thread is inside, innermost
// last; a plug-in that calls back into the manager is found here.
constexpr DWORD kCallStackDepth = 8;
thread_local const PlugInContext* t_apInCall[kCallStackDepth];
thread_local DWORD t_nInCall = 0;

bool ThreadIsInCall(const PlugInContext* pPlugIn) {
  DWORD n = t_nInCall < kCallStackDepth ? t_nInCall : kCallStackDepth;
  for (DWORD i = 0; i < n; ++i)
    if (t_apInCall[i] == pPlugIn) return true;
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

PlugInSend SendPlugInMessage(PlugInContext* pPlugIn, DWORD dwNeed, BOOL bInstanceZero,
                             DWORD dwMessage, void* pRecord, DWORD* pdwAnswer) {
  UsageTable& t = UsageTable::Get();
  const DWORD dwSelf = GetCurrentThreadId();
  PFN_MvFxPlugInEntryPoint pfn = nullptr;
  DWORD hInstance = 0;
  {
    std::lock_guard<std::mutex> guard(t.lock);
    auto it = t.usage.find(pPlugIn);
    if (it != t.usage.end()) {
      // Another thread's section holds the plug-in, or is about to.
      if ((it->second.dwOwner != 0 && it->second.dwOwner != dwSelf) ||
          (it->second.dwOwner == 0 && it->second.nWaiters != 0))
        return PLUGIN_NOT_READY;
    }
    pfn = FunctionCast<PFN_MvFxPlugInEntryPoint>(pPlugIn->pfnEntryPoint);
    hInstance = pPlugIn->hInstance;
    if (pfn == nullptr || (dwNeed == PLUGIN_NEEDS_INITIALISED && hInstance == 0))
      return PLUGIN_NOT_READY;
    try {
      ++t.usage[pPlugIn].nCalls;
    } catch (const std::bad_alloc&) {
      return PLUGIN_NOT_READY;
    }
  }

  if (t_nInCall < kCallStackDepth) t_apInCall[t_nInCall] = pPlugIn;
  ++t_nInCall;
  DWORD dwAnswer =
      CallPlugInMarked(pPlugIn, pfn, bInstanceZero ? 0 : hInstance, dwMessage, pRecord);
  --t_nInCall;

  {
    std::lock_guard<std::mutex> guard(t.lock);
    Usage& u = t.usage[pPlugIn];  // present: counted above
    --u.nCalls;
    if (u.nCalls == 0 && u.nWaiters != 0) t.changed.notify_all();
    t.ForgetIfIdle(pPlugIn, u);
  }
  *pdwAnswer = dwAnswer;
  return PLUGIN_SENT;
}

BOOL BeginPlugInLifecycle(PlugInContext* pPlugIn) {
  if (ThreadIsInCall(pPlugIn)) {
    SetLastError(ERROR_POSSIBLE_DEADLOCK);
    return 0;
  }
  UsageTable& t = UsageTable::Get();
  const DWORD dwSelf = GetCurrentThreadId();
  std::unique_lock<std::mutex> guard(t.lock);
  Usage* pUsage;
  try {
    pUsage = &t.usage[pPlugIn];
  } catch (const std::bad_alloc&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  if (pUsage->dwOwner == dwSelf) {
    ++pUsage->nDepth;
    return 1;
  }
  ++pUsage->nWaiters;
  t.changed.wait(guard, [pUsage] { return pUsage->dwOwner == 0 && pUsage->nCalls == 0; });
  --pUsage->nWaiters;
  pUsage->dwOwner = dwSelf;
  pUsage->nDepth = 1;
  return 1;
}

void EndPlugInLifecycle(PlugInContext* pPlugIn) {
  UsageTable& t = UsageTable::Get();
  std::lock_guard<std::mutex> guard(t.lock);
  auto it = t.usage.find(pPlugIn);
  if (it == t.usage.end() || it->second.dwOwner != GetCurrentThreadId()) return;
  if (--it->second.nDepth != 0) return;
  it->second.dwOwner = 0;
  if (it->second.nWaiters != 0) t.changed.notify_all();
  t.ForgetIfIdle(pPlugIn, it->second);
}

DWORD PlugInLifecycleWaiters(const PlugInContext* pPlugIn) {
  UsageTable& t = UsageTable::Get();
  std::lock_guard<std::mutex> guard(t.lock);
  auto it = t.usage.find(pPlugIn);
  return it == t.usage.end() ? 0 : it->second.nWaiters;
}

void PublishPlugInModule(PlugInContext* pPlugIn, HMODULE hModule,
                         PFN_MvFxPlugInEntryPoint pfnEntryPoint, DWORD hInstance) {
  UsageTable& t = UsageTable::Get();
  std::lock_guard<std::mutex> guard(t.lock);
  pPlugIn->hModule = hModule;
  pPlugIn->pfnEntryPoint = FunctionCast<FARPROC>(pfnEntryPoint);
  pPlugIn->hInstance = hInstance;
}

void PublishPlugInInstance(PlugInContext* pPlugIn, DWORD hInstance) {
  UsageTable& t = UsageTable::Get();
  std::lock_guard<std::mutex> guard(t.lock);
  pPlugIn->hInstance = hInstance;
}

void ReadPlugInModule(const PlugInContext* pPlugIn, PFN_MvFxPlugInEntryPoint* ppfnEntryPoint,
                      DWORD* phInstance) {
  UsageTable& t = UsageTable::Get();
  std::lock_guard<std::mutex> guard(t.lock);
  *ppfnEntryPoint = FunctionCast<PFN_MvFxPlugInEntryPoint>(pPlugIn->pfnEntryPoint);
  *phInstance = pPlugIn->hInstance;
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
