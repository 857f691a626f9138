// mvfx validate over POSIX: guard pages with mmap and PROT_NONE, a
// SIGSEGV/SIGBUS handler that tells an access to a frame's guard page from a
// crash, the runtime's and the kernel's counts, and the scratch folder.
#include <dirent.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <ftw.h>
#include <link.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "mvfxrt/win32.h"
#include "plugins_check.h"
#include "validate.h"

namespace mvfx::tool::validate {
namespace {

// The unit in which mprotect changes access, so guards and data in AllocGuarded are whole
// multiples of it.
size_t PageSize() { return static_cast<size_t>(sysconf(_SC_PAGESIZE)); }

// The frame being watched; read by the signal handler.
std::atomic<const BYTE*> g_pFrame{nullptr};
// Written by WatchFrame while g_pFrame is null, so the handler does not pair one frame's address
// with another's size.
std::atomic<size_t> g_cbFrame{0};
std::atomic<const BYTE*> g_pLow{nullptr}, g_pHigh{nullptr};  // the block with its guards
// A plain array, not an atomic: WatchFrame fills it only while g_pFrame is null, and OnFault reads
// it only after finding g_pFrame set.
char g_szWhat[256];
std::atomic<void (*)()> g_pfnCrashHook{nullptr};

void Line(const char* pszWord, const char* pszText) { check::Report(pszWord, pszText); }

// The stack as the system gives it: each frame as module!symbol+offset.
void ReportStack() {
  void* apFrames[32];
  int n = backtrace(apFrames, 32);
  std::string text = "stack:";
  // The first two entries are normally ReportStack and OnFault themselves, so the text starts
  // behind them.
  for (int i = 2; i < n; ++i) {
    Dl_info info{};
    char sz[300];
    if (dladdr(apFrames[i], &info) != 0 && info.dli_fname != nullptr) {
      const char* pszFile = std::strrchr(info.dli_fname, '/');
      pszFile = pszFile ? pszFile + 1 : info.dli_fname;
      if (info.dli_sname != nullptr)
        std::snprintf(sz, sizeof sz, " %s!%s+0x%lx", pszFile, info.dli_sname,
                      static_cast<unsigned long>(static_cast<const char*>(apFrames[i]) -
                                                 static_cast<const char*>(info.dli_saddr)));
      else
        std::snprintf(sz, sizeof sz, " %s+0x%lx", pszFile,
                      static_cast<unsigned long>(static_cast<const char*>(apFrames[i]) -
                                                 static_cast<const char*>(info.dli_fbase)));
    } else {
      // No module is known for the address, so the raw pointer has to do.
      std::snprintf(sz, sizeof sz, " %p", apFrames[i]);
    }
    text += sz;
  }
  Line("note", text.c_str());
}

// Sorts a fault into one of two ends. Inside the watched block it reports a failed check and
// leaves the process with status 0; elsewhere it runs the crash hook, adds notes and returns, so
// that the faulting instruction runs again.
extern "C" void OnFault(int nSignal, siginfo_t* pInfo, void* pContext) {
  const BYTE* pAddr = static_cast<const BYTE*>(pInfo->si_addr);
  const BYTE* pFrame = g_pFrame.load();
  // g_pFrame is loaded first because WatchFrame stores it last: once it is set, the bounds, size
  // and text belong to it. The range takes in both guard pages.
  if (pFrame != nullptr && (nSignal == SIGSEGV || nSignal == SIGBUS) && pAddr >= g_pLow.load() &&
      pAddr < g_pHigh.load()) {
    bool bWrite = false;
#if defined(__i386__)
    // Bit 1 of the x86 page-fault error code is set for a write. On other processors bWrite stays
    // false.
    bWrite = (static_cast<ucontext_t*>(pContext)->uc_mcontext.gregs[REG_ERR] & 2) != 0;
#elif defined(__x86_64__)
    bWrite = (static_cast<ucontext_t*>(pContext)->uc_mcontext.gregs[REG_ERR] & 2) != 0;
#endif
    // Signed, since a hit on the lower guard lies before the frame: one byte before it gives -1,
    // while the first byte after a 5000-byte frame gives 5000.
    long nOffset = static_cast<long>(pAddr - pFrame);
    size_t cb = g_cbFrame.load();
    char sz[512];
    FormatBoundsHit(sz, sizeof sz, g_szWhat, nOffset, cb, bWrite);
    Line("fail", sz);
    ReportStack();
    Line("done", "");
    // Leaves without atexit handlers or static destructors, which could touch the state the fault
    // interrupted. With status 0 the outcome is told by the lines reported above.
    _exit(0);
  }
  if (auto pfn = g_pfnCrashHook.load()) pfn();
  char sz[96];
  if (g_nFramesSent.load() != 0)
    std::snprintf(sz, sizeof sz, "fault address %p, in or after frame %u of the process",
                  pInfo->si_addr, g_nFramesSent.load());
  else
    std::snprintf(sz, sizeof sz, "fault address %p", pInfo->si_addr);
  Line("note", sz);
  ReportStack();
  // SA_RESETHAND restored the default action: the fault happens again and
  // ends the process with this signal, which the parent names.
}

}  // namespace

// Maps the data pages between two inaccessible pages. With 4096-byte pages and cb = 5000, cbData
// is 8192 and cbBase 16384; bAtEnd puts p 3192 bytes into the data, so p + 5000 is the first byte
// of the upper guard. Without bAtEnd p touches the lower guard instead, and an overrun is caught
// only past the rounded-up page end.
Guarded AllocGuarded(size_t cb, bool bAtEnd) {
  const size_t cbPage = PageSize();
  const size_t cbData = (cb + cbPage - 1) / cbPage * cbPage;
  Guarded g;
  g.cbBase = cbData + 2 * cbPage;
  void* p = mmap(nullptr, g.cbBase, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) {
    std::perror("mmap");
    std::_Exit(1);
  }
  g.pBase = p;
  BYTE* pData = static_cast<BYTE*>(p) + cbPage;
  // With cb = 0 there are no data pages: the two guards adjoin, p points at the upper one, and any
  // access through it faults.
  if (cbData != 0) mprotect(pData, cbData, PROT_READ | PROT_WRITE);
  g.p = bAtEnd ? pData + (cbData - cb) : pData;
  g.cb = cb;
  return g;
}

void FreeGuarded(Guarded* pBlock) {
  // munmap needs the whole length, guards included. Clearing the block afterwards makes a second
  // call do nothing.
  if (pBlock->pBase != nullptr) munmap(pBlock->pBase, pBlock->cbBase);
  *pBlock = Guarded{};
}

void InstallFaultReporter() {
  struct sigaction sa {};
  sa.sa_sigaction = OnFault;
  // SA_SIGINFO passes the fault address and registers to OnFault. SA_RESETHAND makes the handler
  // good for one signal, which is what lets a crash end the process once OnFault returns.
  sa.sa_flags = SA_SIGINFO | SA_RESETHAND;
  sigemptyset(&sa.sa_mask);
  for (int n : {SIGSEGV, SIGBUS, SIGILL, SIGFPE}) sigaction(n, &sa, nullptr);
}

// The hook runs inside the signal handler, before the crash notes, and not for a guard page hit.
// Null removes it.
void SetCrashHook(void (*pfnHook)()) { g_pfnCrashHook.store(pfnHook); }

void WatchFrame(const BYTE* pFrame, size_t cbFrame, const Guarded* pBlock,
                const std::string& what) {
  // Watching is switched off before any other value changes and on again last, so a fault in
  // between counts as a crash rather than a hit with mixed values. A null pFrame just ends the
  // watch, and pBlock is not read.
  g_pFrame.store(nullptr);
  if (pFrame == nullptr) return;
  std::snprintf(g_szWhat, sizeof g_szWhat, "%s", what.c_str());
  g_cbFrame.store(cbFrame);
  g_pLow.store(static_cast<const BYTE*>(pBlock->pBase));
  g_pHigh.store(static_cast<const BYTE*>(pBlock->pBase) + pBlock->cbBase);
  g_pFrame.store(pFrame);
}

Counts ReadCounts() {
  Counts c;
  c.nHandles = static_cast<long>(MvfxRtLiveHandles());
  c.nHeapBlocks = static_cast<long>(MvfxRtHeapLiveBlocks());
  c.nThreads = 0;
  // Linux keeps one entry here for each thread; the names with a dot are the folder's own. If the
  // folder cannot be opened the count stays 0.
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') ++c.nThreads;
    closedir(d);
  }
  long nModules = 0;
  // The callback runs once for each loaded object, the main program included. Returning 0
  // continues the walk; another value would stop it.
  dl_iterate_phdr(
      [](dl_phdr_info*, size_t, void* p) {
        ++*static_cast<long*>(p);
        return 0;
      },
      &nModules);
  c.nModules = nModules;
  return c;
}

std::string MakeScratchFolder() {
  const char* pszTmp = std::getenv("TMPDIR");
  std::string templ = std::string(pszTmp && *pszTmp ? pszTmp : "/tmp") + "/mvfx-validate-XXXXXX";
  // mkdtemp writes the chosen name over the X's in place, so templ holds the real path afterwards.
  // An empty string tells the caller of failure.
  if (mkdtemp(templ.data()) == nullptr) return std::string();
  return templ;
}

void RemoveScratchFolder(const std::string& folder) {
  // The empty path is MakeScratchFolder's sign of failure.
  if (folder.empty()) return;
  // FTW_DEPTH visits the contents before their folder, since remove() takes only empty folders.
  // FTW_PHYS keeps the walk from following symbolic links out of the scratch folder. A failed
  // remove returns nonzero and ends the walk.
  nftw(
      folder.c_str(),
      [](const char* pszPath, const struct stat*, int, FTW*) { return remove(pszPath); }, 16,
      FTW_DEPTH | FTW_PHYS);
}

std::string UseScratchRegistry(const std::string& folder, const std::string& product) {
  // The runtime opens the hives of MVFX_REGISTRY_DIR at its next registry
  // call; the children inherit the variables.
  for (const char* psz : {"/registry", "/user", "/common"}) mkdir((folder + psz).c_str(), 0700);
  setenv("MVFX_REGISTRY_DIR", (folder + "/registry").c_str(), 1);
  setenv("MVFX_APPDATA", (folder + "/user").c_str(), 1);
  setenv("MVFX_COMMON_APPDATA", (folder + "/common").c_str(), 1);
  // Comes after the setenv calls, so that the next registry call finds the new folder.
  MvfxRtRegistryReset();
  return product;
}

void EndScratchRegistry(const std::string& /*product*/) { MvfxRtRegistryReset(); }

// The children inherit MVFX_REGISTRY_DIR: nothing to do.
void EnterScratchRegistry() {}

}  // namespace mvfx::tool::validate
