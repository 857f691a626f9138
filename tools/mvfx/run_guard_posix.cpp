// mvfx run's crash handler on POSIX: SIGSEGV, SIGBUS, SIGILL, SIGFPE and
// SIGABRT on a thread inside a plug-in print the plug-in's call; the handler
// is then reset, so the fault ends the process with its signal as before.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

#include "mvfxrt/win32.h"
#include "run_guard.h"

namespace mvfx::tool::run {
namespace {

std::atomic<PFN_MvFxPlugInMgrCallsInProgress> g_pfnCalls{nullptr};

// No allocation here: the crashing thread may hold the heap's lock.
extern "C" void OnCrash(int nSignal) {
  PFN_MvFxPlugInMgrCallsInProgress pfn = g_pfnCalls.load();
  PinMgrCallInProgress call{};
  if (pfn == nullptr || pfn(GetCurrentThreadId(), &call, 1) == 0) return;
  char szLib[260];
  size_t i = 0;
  for (; i < sizeof szLib - 1 && call.szLibPath[i] != 0; ++i)
    szLib[i] = call.szLibPath[i] < 0x80 ? static_cast<char>(call.szLibPath[i]) : '?';
  szLib[i] = 0;
  char sz[512];
  int n =
      std::snprintf(sz, sizeof sz, "mvfx run: plug-in %lu (%s) in %s crashed with signal %d (%s)\n",
                    static_cast<unsigned long>(call.dwPlugInId), szLib,
                    PlugInMessageName(call.dwMessage), nSignal, strsignal(nSignal));
  if (n > 0) {
    ssize_t w = write(STDERR_FILENO, sz, std::min<size_t>(static_cast<size_t>(n), sizeof sz - 1));
    (void)w;
  }
}

}  // namespace

void NameCrashingPlugIns(PFN_MvFxPlugInMgrCallsInProgress pfn) {
  if (pfn == nullptr) return;
  g_pfnCalls.store(pfn);
  struct sigaction sa {};
  sa.sa_handler = OnCrash;
  sa.sa_flags = SA_RESETHAND;
  sigemptyset(&sa.sa_mask);
  for (int n : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT}) sigaction(n, &sa, nullptr);
}

}  // namespace mvfx::tool::run
