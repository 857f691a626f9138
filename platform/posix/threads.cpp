// Threads over POSIX threads: _beginthreadex and the thread object (a waitable
// object signalled when the thread ends, with its exit code), the thread's
// last error and id, Sleep and the tick count.
//
// A thread made here runs detached; its object, not a join, tells who waits
// when it ended. Before the object is signalled the thread abandons the
// mutexes it still owns, so that a thread that waited for its end and then
// waits on such a mutex is told WAIT_ABANDONED.
#include <errno.h>
#include <limits.h>
#include <pthread.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <new>

#include "common/kernel/handles.h"
#include "common/kernel/kernel_internal.h"
#include "mvfxrt/kernel.h"
#include "posix/system_specific.h"

namespace mvfxrt {

namespace {

thread_local DWORD tLastError = 0;
thread_local DWORD tThreadId = 0;

constexpr unsigned kStackSizeIsReservation = 0x00010000;  // STACK_SIZE_PARAM_IS_A_RESERVATION

class Thread final : public WaitableObject {
 public:
  Thread(MVFXRT_THREAD_START pfnStart, void* pArgument, bool bSuspended)
      : WaitableObject(ObjectKind::Thread),
        pfnStart_(pfnStart),
        pArgument_(pArgument),
        bSuspended_(bSuspended) {}

  bool IsSignalled(DWORD) const override { return bEnded_; }
  bool Satisfy(DWORD) override { return false; }

  static void* Main(void* p) {
    Thread* t = static_cast<Thread*>(p);
    {
      std::unique_lock<std::mutex> lock(WaitLock());
      t->dwId_ = CurrentThreadId();
      t->started_.notify_all();
      t->started_.wait(lock, [t] { return !t->bSuspended_; });
    }
    unsigned uExit = t->pfnStart_(t->pArgument_);
    RunThreadEndHook();
    AbandonOwnedMutexes();
    {
      std::lock_guard<std::mutex> lock(WaitLock());
      t->dwExitCode_ = uExit;
      t->bEnded_ = true;
      t->SignalWaiters();
    }
    t->Release();  // the running thread's reference
    return nullptr;
  }

  // The new thread's id, once it has started running.
  DWORD WaitForId() {
    std::unique_lock<std::mutex> lock(WaitLock());
    started_.wait(lock, [this] { return dwId_ != 0; });
    return dwId_;
  }

  DWORD Resume() {
    std::lock_guard<std::mutex> lock(WaitLock());
    DWORD dwPrevious = bSuspended_ ? 1 : 0;
    bSuspended_ = false;
    started_.notify_all();
    return dwPrevious;
  }

  DWORD ExitCode() {
    std::lock_guard<std::mutex> lock(WaitLock());
    return bEnded_ ? dwExitCode_ : static_cast<DWORD>(STILL_ACTIVE);
  }

 private:
  const MVFXRT_THREAD_START pfnStart_;
  void* const pArgument_;
  // Guarded by WaitLock().
  bool bSuspended_;
  bool bEnded_ = false;
  DWORD dwExitCode_ = 0;
  DWORD dwId_ = 0;
  std::condition_variable started_;
};

uintptr_t FailThread(int iErrno, DWORD dwError) {
  errno = iErrno;
  SetLastError(dwError);
  return 0;
}

}  // namespace

DWORD CurrentThreadId() {
  if (tThreadId == 0) {
    // A forked child's thread has an id of its own.
    static const int iAtFork = pthread_atfork(nullptr, nullptr, [] { tThreadId = 0; });
    (void)iAtFork;
    tThreadId = SystemThreadId();
  }
  return tThreadId;
}

namespace {
std::atomic<ThreadEndHook> g_pfnThreadEndHook{nullptr};

// The key's destructor runs when a thread ends, after its thread_local
// destructors, and again if one of those left the value set anew.
pthread_key_t OwnedMutexesKey() {
  static const pthread_key_t key = [] {
    pthread_key_t k;
    pthread_key_create(&k, [](void*) { AbandonOwnedMutexes(); });
    return k;
  }();
  return key;
}
}  // namespace

void NoteThreadOwnsMutexes() {
  static char marker;
  pthread_setspecific(OwnedMutexesKey(), &marker);
}

void SetThreadEndHook(ThreadEndHook pfnHook) { g_pfnThreadEndHook.store(pfnHook); }

void RunThreadEndHook() {
  if (ThreadEndHook pfn = g_pfnThreadEndHook.load()) pfn();
}

}  // namespace mvfxrt

using namespace mvfxrt;

/* GetLastError: the calling thread's last-error value (0 in a new thread). */
DWORD WINAPI GetLastError(void) { return tLastError; }

/* SetLastError: sets the calling thread's last-error value. */
void WINAPI SetLastError(DWORD dwErrCode) { tLastError = dwErrCode; }

/*
** _beginthreadex: the C runtime's thread start. Returns the thread's handle
** or 0 with errno and the last error set (EINVAL / ERROR_INVALID_PARAMETER
** for a null routine or an unknown flag; EAGAIN / ERROR_NOT_ENOUGH_MEMORY
** when the system makes no thread). The handle is signalled when the routine
** returns, with its result as the exit code. CREATE_SUSPENDED holds the
** thread until ResumeThread. Left out: security attributes, _endthreadex.
*/
uintptr_t _beginthreadex(void* security, unsigned stack_size, MVFXRT_THREAD_START start_address,
                         void* arglist, unsigned initflag, unsigned* thrdaddr) {
  if (start_address == nullptr ||
      (initflag & ~(static_cast<unsigned>(CREATE_SUSPENDED) | kStackSizeIsReservation))) {
    return FailThread(EINVAL, ERROR_INVALID_PARAMETER);
  }
  Thread* t = new (std::nothrow) Thread(start_address, arglist, (initflag & CREATE_SUSPENDED) != 0);
  if (t == nullptr) return FailThread(ENOMEM, ERROR_NOT_ENOUGH_MEMORY);
  Ref<Thread> creator = Ref<Thread>::Adopt(t);
  HANDLE h = InsertHandle(t);
  if (h == nullptr) return FailThread(EAGAIN, GetLastError());

  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  if (stack_size != 0) {
    const size_t cbMin = PTHREAD_STACK_MIN;
    size_t cb = stack_size < cbMin ? cbMin : stack_size;
    size_t cbPage = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    // A size that cannot be rounded up to whole pages, or that the system
    // refuses, fails the call rather than starting on another stack.
    if (cb > SIZE_MAX - (cbPage - 1) ||
        pthread_attr_setstacksize(&attr, (cb + cbPage - 1) / cbPage * cbPage) != 0) {
      pthread_attr_destroy(&attr);
      CloseHandle(h);
      return FailThread(EINVAL, ERROR_NOT_ENOUGH_MEMORY);
    }
  }
  t->AddRef();  // for the thread itself
  pthread_t thread;
  int iError = pthread_create(&thread, &attr, &Thread::Main, t);
  pthread_attr_destroy(&attr);
  if (iError != 0) {
    t->Release();
    CloseHandle(h);
    return FailThread(EAGAIN, ERROR_NOT_ENOUGH_MEMORY);
  }
  if (thrdaddr) *thrdaddr = t->WaitForId();
  return reinterpret_cast<uintptr_t>(h);
}

/* ResumeThread: starts a thread made with CREATE_SUSPENDED. Returns the
** suspend count before the call (1, or 0 for a running thread), or (DWORD)-1
** with ERROR_INVALID_HANDLE. SuspendThread is not provided. */
DWORD WINAPI ResumeThread(HANDLE hThread) {
  Ref<Thread> t = LookupHandleOf<Thread>(hThread, ObjectKind::Thread);
  if (!t) {
    SetLastError(ERROR_INVALID_HANDLE);
    return static_cast<DWORD>(-1);
  }
  return t->Resume();
}

/* GetExitCodeThread: the thread routine's result, or STILL_ACTIVE (259)
** while it runs. ERROR_INVALID_HANDLE for anything but a thread,
** ERROR_INVALID_PARAMETER for a null result pointer. */
BOOL WINAPI GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode) {
  Ref<Thread> t = LookupHandleOf<Thread>(hThread, ObjectKind::Thread);
  if (!t) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (lpExitCode == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *lpExitCode = t->ExitCode();
  return TRUE;
}

/* GetCurrentThreadId: the system's id of the calling thread (never 0), the
** same for threads the runtime did not make. */
DWORD WINAPI GetCurrentThreadId(void) { return CurrentThreadId(); }

/* Sleep: waits at least dwMilliseconds on the monotonic clock; 0 gives the
** processor to another ready thread; INFINITE never returns. */
void WINAPI Sleep(DWORD dwMilliseconds) {
  if (dwMilliseconds == 0) {
    sched_yield();
    return;
  }
  if (dwMilliseconds == INFINITE) {
    for (;;) pause();
  }
  timespec until;
  clock_gettime(CLOCK_MONOTONIC, &until);
  until.tv_sec += dwMilliseconds / 1000;
  until.tv_nsec += static_cast<long>(dwMilliseconds % 1000) * 1000000L;
  if (until.tv_nsec >= 1000000000L) {
    until.tv_sec += 1;
    until.tv_nsec -= 1000000000L;
  }
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
  }
}

/* GetTickCount64: milliseconds of the monotonic clock (since the system
** started). */
ULONGLONG WINAPI GetTickCount64(void) {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<ULONGLONG>(now.tv_sec) * 1000u +
         static_cast<ULONGLONG>(now.tv_nsec) / 1000000u;
}

/* GetTickCount: the low 32 bits of GetTickCount64 (wraps after 49.7 days). */
DWORD WINAPI GetTickCount(void) { return static_cast<DWORD>(GetTickCount64()); }
