// mvfx validate over Windows: guard pages with VirtualAlloc and
// PAGE_NOACCESS, a vectored exception handler that tells an access to a
// frame's guard page from a crash, the process's own counts (handles, heap
// blocks of the process heap, threads, modules), the scratch folder, and the
// scratch registry: a key of the run's own that each process puts in the
// place of both hives (RegOverridePredefKey).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "mvfxrt/win32.h"
#include "plugins_check.h"
#include "reg_format.h"
#include "validate.h"

#include <tlhelp32.h>

namespace mvfx::tool::validate {
namespace {

// Carries the scratch key's path from the process that makes it to its children:
// UseScratchRegistry sets it, EnterScratchRegistry and EndScratchRegistry read it.
constexpr char kScratchKeyVariable[] = "MVFX_VALIDATE_SCRATCH_KEY";

// A non-null value says that the four variables below describe a watched frame. WatchFrame sets it
// last and clears it first, and OnException tests it before using them.
const BYTE* volatile g_pFrame = nullptr;
volatile size_t g_cbFrame = 0;
const BYTE* volatile g_pLow = nullptr;
const BYTE* volatile g_pHigh = nullptr;
char g_szWhat[256];
void (*volatile g_pfnCrashHook)() = nullptr;

// The page size, in which VirtualProtect works, not the coarser allocation granularity.
size_t PageSize() {
  SYSTEM_INFO si;
  GetSystemInfo(&si);
  return si.dwPageSize;
}

// Where the fault happened, as module+offset: a stack walk from a vectored
// handler would show the handler's own frames.
void ReportPlace(const void* pAddress) {
  HMODULE hModule = nullptr;
  WCHAR szName[MAX_PATH] = {};
  char sz[300];
  // FROM_ADDRESS takes any address inside a module in place of a name, and UNCHANGED_REFCOUNT
  // means there is no reference to free. The handle is the module's load address, so subtracting
  // it gives the offset.
  if (GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          static_cast<LPCWSTR>(pAddress), &hModule) &&
      GetModuleFileNameW(hModule, szName, MAX_PATH) != 0) {
    std::string name = reg::Narrow(szName);
    // If the name has no separator, find_last_of gives npos, and npos + 1 wraps to 0: the whole
    // name is kept.
    std::snprintf(sz, sizeof sz, "at %s+0x%lx", name.substr(name.find_last_of("\\/") + 1).c_str(),
                  static_cast<unsigned long>(static_cast<const char*>(pAddress) -
                                             reinterpret_cast<const char*>(hModule)));
  } else {
    std::snprintf(sz, sizeof sz, "at %p", pAddress);
  }
  check::Report("note", sz);
}

// A vectored handler also sees exceptions that are part of normal running, such as C++ throws,
// before their own handlers do. Codes not listed here pass by without a report.
bool IsFatal(DWORD dwCode) {
  return dwCode == EXCEPTION_ACCESS_VIOLATION || dwCode == EXCEPTION_ILLEGAL_INSTRUCTION ||
         dwCode == EXCEPTION_INT_DIVIDE_BY_ZERO || dwCode == EXCEPTION_STACK_OVERFLOW ||
         dwCode == EXCEPTION_PRIV_INSTRUCTION || dwCode == EXCEPTION_IN_PAGE_ERROR;
}

LONG WINAPI OnException(EXCEPTION_POINTERS* pInfo) {
  const EXCEPTION_RECORD* pRecord = pInfo->ExceptionRecord;
  if (!IsFatal(pRecord->ExceptionCode)) return EXCEPTION_CONTINUE_SEARCH;
  const BYTE* pFrame = g_pFrame;
  // An access violation carries two parameters: the kind of access, where 1 is a write, and the
  // data address. Other codes cannot be guard page hits.
  if (pRecord->ExceptionCode == EXCEPTION_ACCESS_VIOLATION && pFrame != nullptr &&
      pRecord->NumberParameters >= 2) {
    const BYTE* pAddr = reinterpret_cast<const BYTE*>(pRecord->ExceptionInformation[1]);
    if (pAddr >= g_pLow && pAddr < g_pHigh) {
      bool bWrite = pRecord->ExceptionInformation[0] == 1;
      long nOffset = static_cast<long>(pAddr - pFrame);
      char sz[512];
      FormatBoundsHit(sz, sizeof sz, g_szWhat, nOffset, g_cbFrame, bWrite);
      check::Report("fail", sz);
      ReportPlace(pRecord->ExceptionAddress);
      check::Report("done");
      // Ends the process at once with status 0, so the reported lines tell the outcome. Returning
      // instead would hand the exception on as a crash.
      TerminateProcess(GetCurrentProcess(), 0);
    }
  }
  if (g_pfnCrashHook != nullptr) g_pfnCrashHook();
  char sz[96];
  // The data address where the exception carries one; otherwise, as for a division by zero, the
  // address of the instruction.
  void* pAddr = pRecord->NumberParameters >= 2
                    ? reinterpret_cast<void*>(pRecord->ExceptionInformation[1])
                    : pRecord->ExceptionAddress;
  if (g_nFramesSent.load() != 0)
    std::snprintf(sz, sizeof sz, "fault address %p, in or after frame %u of the process", pAddr,
                  g_nFramesSent.load());
  else
    std::snprintf(sz, sizeof sz, "fault address %p", pAddr);
  check::Report("note", sz);
  ReportPlace(pRecord->ExceptionAddress);
  return EXCEPTION_CONTINUE_SEARCH;  // the process ends with the exception's status
}

std::basic_string<WCHAR> Wide(const std::string& s) { return reg::Widen(s); }

}  // namespace

// Places the block between two inaccessible pages, at the end or the start of its data pages. With
// 4096-byte pages, cb = 100 gives a data offset of 3996 at the end and 0 at the start; cb = 4096
// gives 0 for both, and the block then touches both guards.
Guarded AllocGuarded(size_t cb, bool bAtEnd) {
  const size_t cbPage = PageSize();
  const size_t cbData = (cb + cbPage - 1) / cbPage * cbPage;
  Guarded g;
  g.cbBase = cbData + 2 * cbPage;
  // The whole range starts without access and only the middle is opened below, so the guards need
  // no call of their own.
  g.pBase = VirtualAlloc(nullptr, g.cbBase, MEM_RESERVE | MEM_COMMIT, PAGE_NOACCESS);
  if (g.pBase == nullptr) {
    std::fprintf(stderr, "VirtualAlloc failed\n");
    std::_Exit(1);
  }
  BYTE* pData = static_cast<BYTE*>(g.pBase) + cbPage;
  DWORD dwOld = 0;
  // VirtualProtect fails without a place for the old protection, hence dwOld. With cb = 0 there is
  // nothing to open, and p points at the upper guard.
  if (cbData != 0) VirtualProtect(pData, cbData, PAGE_READWRITE, &dwOld);
  g.p = bAtEnd ? pData + (cbData - cb) : pData;
  g.cb = cb;
  return g;
}

void FreeGuarded(Guarded* pBlock) {
  // MEM_RELEASE demands the base address and a size of 0, and gives back the whole reservation.
  if (pBlock->pBase != nullptr) VirtualFree(pBlock->pBase, 0, MEM_RELEASE);
  *pBlock = Guarded{};
}

// The 1 puts the handler at the front of the list, ahead of vectored handlers registered before
// it.
void InstallFaultReporter() { AddVectoredExceptionHandler(1, OnException); }

void SetCrashHook(void (*pfnHook)()) { g_pfnCrashHook = pfnHook; }

void WatchFrame(const BYTE* pFrame, size_t cbFrame, const Guarded* pBlock,
                const std::string& what) {
  // Cleared first and set last, so that a fault during the change is taken for a crash and not
  // reported with half-changed values. Null ends the watch without reading pBlock.
  g_pFrame = nullptr;
  if (pFrame == nullptr) return;
  std::snprintf(g_szWhat, sizeof g_szWhat, "%s", what.c_str());
  g_cbFrame = cbFrame;
  g_pLow = static_cast<const BYTE*>(pBlock->pBase);
  g_pHigh = static_cast<const BYTE*>(pBlock->pBase) + pBlock->cbBase;
  g_pFrame = pFrame;
}

// Takes each count on its own: where a query fails, that field keeps the value Counts starts with
// and the others are still read.
Counts ReadCounts() {
  Counts c;
  DWORD dwHandles = 0;
  if (GetProcessHandleCount(GetCurrentProcess(), &dwHandles) && dwHandles != 0) {
    c.nHandles = dwHandles;
  } else {
    // Wine answers 0: the handles are counted by their values, which it hands
    // out as multiples of 4 from 4 on.
    long n = 0;
    // Tries the 4096 values 4, 8 and so on up to 16384; a handle above that is not counted.
    for (ULONG_PTR u = 4; u <= 4 * 4096; u += 4) {
      DWORD dwFlags = 0;
      if (GetHandleInformation(reinterpret_cast<HANDLE>(u), &dwFlags)) ++n;
    }
    c.nHandles = n;
  }
  HANDLE hHeap = GetProcessHeap();
  // The lock keeps other threads from changing the heap during the walk. The zeroed entry makes
  // HeapWalk start at the beginning, and only busy entries are allocated blocks; the rest are free
  // ranges and bookkeeping.
  if (HeapLock(hHeap)) {
    PROCESS_HEAP_ENTRY e{};
    long n = 0;
    while (HeapWalk(hHeap, &e))
      if (e.wFlags & PROCESS_HEAP_ENTRY_BUSY) ++n;
    HeapUnlock(hHeap);
    c.nHeapBlocks = n;
  }
  const DWORD dwPid = GetCurrentProcessId();
  // A thread snapshot covers the whole system whatever process is named, so the loop filters by
  // owner. dwSize must be set or Thread32First fails.
  HANDLE hSnap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (hSnap != INVALID_HANDLE_VALUE) {
    THREADENTRY32 t{};
    t.dwSize = sizeof t;
    long n = 0;
    for (BOOL b = Thread32First(hSnap, &t); b; b = Thread32Next(hSnap, &t))
      if (t.th32OwnerProcessID == dwPid) ++n;
    CloseHandle(hSnap);
    c.nThreads = n;
  }
  // Unlike the thread snapshot, this one is limited to the process given, so every entry counts.
  hSnap = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, dwPid);
  if (hSnap != INVALID_HANDLE_VALUE) {
    MODULEENTRY32W m{};
    m.dwSize = sizeof m;
    long n = 0;
    for (BOOL b = Module32FirstW(hSnap, &m); b; b = Module32NextW(hSnap, &m)) ++n;
    CloseHandle(hSnap);
    c.nModules = n;
  }
  return c;
}

std::string MakeScratchFolder() {
  WCHAR szTemp[MAX_PATH] = {};
  if (GetTempPathW(MAX_PATH, szTemp) == 0) return std::string();
  // GetTempPathW ends its path with a backslash, so none is added. CreateDirectoryW refuses a name
  // that exists, so a folder left by another run is not taken over.
  std::string folder = reg::Narrow(szTemp) + "mvfx-validate-" +
                       std::to_string(GetCurrentProcessId()) + "-" + std::to_string(GetTickCount());
  if (!CreateDirectoryW(Wide(folder).c_str(), nullptr)) return std::string();
  return folder;
}

void RemoveScratchFolder(const std::string& folder) {
  if (folder.empty()) return;
  WIN32_FIND_DATAW data;
  HANDLE hFind = FindFirstFileW(Wide(folder + "\\*").c_str(), &data);
  if (hFind != INVALID_HANDLE_VALUE) {
    do {
      // Deletes only the files directly in the folder; subfolders are passed over.
      if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        DeleteFileW(Wide(folder + "\\" + reg::Narrow(data.cFileName)).c_str());
    } while (FindNextFileW(hFind, &data));
    // The search handle is closed first, because an open one would keep RemoveDirectoryW from
    // removing the folder.
    FindClose(hFind);
  }
  RemoveDirectoryW(Wide(folder).c_str());
}

void EnterScratchRegistry() {
  const char* pszKey = std::getenv(kScratchKeyVariable);
  // Without the variable the process keeps the real hives.
  if (pszKey == nullptr || *pszKey == 0) return;
  HKEY hMachine = nullptr, hUser = nullptr;
  std::string key = pszKey;
  // Both keys are opened under the real HKEY_CURRENT_USER, so this must come before the overrides:
  // after them the same path would be looked up inside the scratch key.
  RegCreateKeyExW(HKEY_CURRENT_USER, Wide(key + "\\Machine").c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                  nullptr, &hMachine, nullptr);
  RegCreateKeyExW(HKEY_CURRENT_USER, Wide(key + "\\User").c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                  nullptr, &hUser, nullptr);
  RegOverridePredefKey(HKEY_LOCAL_MACHINE, hMachine);
  RegOverridePredefKey(HKEY_CURRENT_USER, hUser);
  // The overrides hold their own references; these handles are not needed.
  RegCloseKey(hMachine);
  RegCloseKey(hUser);
}

std::string UseScratchRegistry(const std::string& /*folder*/, const std::string& product) {
  std::string key = "Software\\mvfx-validate-" + std::to_string(GetCurrentProcessId()) + "-" +
                    std::to_string(GetTickCount());
  // Set in the process environment, which children inherit, and below in the C runtime's copy,
  // which getenv in EnterScratchRegistry reads.
  SetEnvironmentVariableA(kScratchKeyVariable, key.c_str());
  _putenv_s(kScratchKeyVariable, key.c_str());
  EnterScratchRegistry();
  return product;
}

void EndScratchRegistry(const std::string& /*product*/) {
  const char* pszKey = std::getenv(kScratchKeyVariable);
  // The overrides go first: the key's path is relative to the real HKEY_CURRENT_USER, and with the
  // override in place the deletion would search inside the scratch key.
  RegOverridePredefKey(HKEY_LOCAL_MACHINE, nullptr);
  RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
  if (pszKey == nullptr || *pszKey == 0) return;
  std::basic_string<WCHAR> key = Wide(pszKey);
  RegDeleteTreeW(HKEY_CURRENT_USER, key.c_str());
  RegDeleteKeyW(HKEY_CURRENT_USER, key.c_str());
}

}  // namespace mvfx::tool::validate
