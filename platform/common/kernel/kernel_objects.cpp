// Events, mutexes and semaphores: the waitable objects of the runtime that
// carry no system resource of their own, built on the handle table and the
// shared wait machinery (common/handles.h).
//
// A mutex belongs to the thread that took it; each thread keeps the mutexes
// it owns on a list of its own, so that whatever way the thread ends
// (returning from a _beginthreadex routine, or a thread the runtime did not
// make ending), its mutexes are abandoned and the next wait is told so.
#include <new>

#include "common/kernel/handles.h"
#include "common/kernel/kernel_internal.h"
#include "common/kernel/tsan.h"
#include "common/text/text.h"
#include "mvfxrt/kernel.h"

namespace mvfxrt {
namespace {

class Event final : public WaitableObject {
 public:
  Event(bool bManual, bool bSet)
      : WaitableObject(ObjectKind::Event), bManual_(bManual), bSet_(bSet) {}
  bool IsSignalled(DWORD) const override { return bSet_; }
  bool Satisfy(DWORD) override {
    if (!bManual_) bSet_ = false;
    return false;
  }
  void Set() {
    std::lock_guard<std::mutex> lock(WaitLock());
    bSet_ = true;
    SignalWaiters();
  }
  void Reset() {
    std::lock_guard<std::mutex> lock(WaitLock());
    bSet_ = false;
  }

 private:
  const bool bManual_;
  bool bSet_;  // guarded by WaitLock()
};

class Semaphore final : public WaitableObject {
 public:
  Semaphore(LONG lCount, LONG lMaximum)
      : WaitableObject(ObjectKind::Semaphore), lCount_(lCount), lMaximum_(lMaximum) {}
  bool IsSignalled(DWORD) const override { return lCount_ > 0; }
  bool Satisfy(DWORD) override {
    --lCount_;
    return false;
  }
  // False (count unchanged) when the count would pass the maximum.
  bool Post(LONG lRelease, LONG* plPrevious) {
    std::lock_guard<std::mutex> lock(WaitLock());
    if (lRelease > lMaximum_ - lCount_) return false;
    *plPrevious = lCount_;
    lCount_ += lRelease;
    SignalWaiters();
    return true;
  }

 private:
  LONG lCount_;  // guarded by WaitLock()
  const LONG lMaximum_;
};

class Mutex;

// The mutexes the calling thread owns. Only that thread touches its list.
// The list head has no destructor of its own: the clean-up that abandons
// what is left runs after every thread_local destructor of the thread (see
// NoteThreadOwnsMutexes), so a mutex taken by a late destructor is abandoned
// too.
struct OwnedMutexes {
  Mutex* pFirst;
};
thread_local OwnedMutexes tOwned = {nullptr};

class Mutex final : public WaitableObject {
 public:
  Mutex() : WaitableObject(ObjectKind::Mutex) { TsanMutexCreate(this); }

  bool IsSignalled(DWORD tid) const override {
    DWORD dwOwner = dwOwner_.load(std::memory_order_relaxed);
    return dwOwner == 0 || dwOwner == tid;
  }
  bool Satisfy(DWORD tid) override {
    if (dwOwner_.load(std::memory_order_relaxed) == tid) {
      ++nRecursion_;
      return false;
    }
    dwOwner_.store(tid, std::memory_order_relaxed);
    nRecursion_ = 1;
    AddRef();  // the owner's list holds the mutex while it is owned
    if (tOwned.pFirst == nullptr) NoteThreadOwnsMutexes();
    pOwnedNext_ = tOwned.pFirst;
    pOwnedPrev_ = nullptr;
    if (pOwnedNext_) pOwnedNext_->pOwnedPrev_ = this;
    tOwned.pFirst = this;
    bool bAbandoned = bAbandoned_;
    bAbandoned_ = false;
    return bAbandoned;
  }
  void OnAcquired() override { TsanMutexLocked(this); }

  // Gives up one level of ownership; false when the caller is not the owner.
  bool ReleaseOnce() {
    // Only the owner itself can have stored its own id here.
    if (dwOwner_.load(std::memory_order_relaxed) != CurrentThreadId()) return false;
    TsanMutexUnlocking(this, false);
    bool bFreed = false;
    {
      std::lock_guard<std::mutex> lock(WaitLock());
      if (--nRecursion_ == 0) {
        Disown();
        bFreed = true;
      }
    }
    if (bFreed) KernelObject::Release();
    return true;
  }

  // The last handle is closed. A mutex that its closing thread still owns
  // goes with it, as on Windows: it leaves the owner's list, which would
  // otherwise keep the object alive until the thread ends. (One owned by
  // another thread stays on that thread's list until it releases it or ends.)
  void OnLastHandleClosed() override {
    if (dwOwner_.load(std::memory_order_relaxed) != CurrentThreadId()) return;
    DisownAll();
  }

  // Gives up every level of ownership at once; in the owner thread only.
  void DisownAll() {
    TsanMutexUnlocking(this, true);
    {
      std::lock_guard<std::mutex> lock(WaitLock());
      nRecursion_ = 0;
      Disown();
    }
    KernelObject::Release();
  }

  // The owner thread ends: the mutex is free and marked abandoned.
  void Abandon() {
    TsanMutexUnlocking(this, true);
    {
      std::lock_guard<std::mutex> lock(WaitLock());
      nRecursion_ = 0;
      bAbandoned_ = true;
      Disown();
    }
    KernelObject::Release();
  }

 private:
  ~Mutex() override { TsanMutexDestroy(this); }

  // With WaitLock() held, in the owner thread.
  void Disown() {
    dwOwner_.store(0, std::memory_order_relaxed);
    if (pOwnedPrev_)
      pOwnedPrev_->pOwnedNext_ = pOwnedNext_;
    else
      tOwned.pFirst = pOwnedNext_;
    if (pOwnedNext_) pOwnedNext_->pOwnedPrev_ = pOwnedPrev_;
    pOwnedPrev_ = pOwnedNext_ = nullptr;
    SignalWaiters();
  }

  std::atomic<DWORD> dwOwner_{0};
  // The rest is guarded by WaitLock() and changed by the owner only.
  unsigned long long nRecursion_ = 0;
  bool bAbandoned_ = false;
  Mutex* pOwnedPrev_ = nullptr;
  Mutex* pOwnedNext_ = nullptr;
};

}  // namespace

void AbandonOwnedMutexes() {
  while (tOwned.pFirst) tOwned.pFirst->Abandon();
}

}  // namespace mvfxrt

using namespace mvfxrt;

/*
** CreateEventW: a manual-reset or auto-reset event. A name shares the object
** with every other create or open of that name in the process (the existing
** event's reset mode and state are kept, ERROR_ALREADY_EXISTS); a name held
** by another kind of object fails with ERROR_INVALID_HANDLE. Security
** attributes are ignored; object names reach no other process.
*/
HANDLE WINAPI CreateEventW(LPSECURITY_ATTRIBUTES lpEventAttributes, BOOL bManualReset,
                           BOOL bInitialState, LPCWSTR lpName) {
  return CreateNamed(WideView(lpName), ObjectKind::Event, false, [&]() -> KernelObject* {
    return new (std::nothrow) Event(bManualReset != FALSE, bInitialState != FALSE);
  });
}

/*
** OpenEventW: another handle to the named event; ERROR_FILE_NOT_FOUND when no
** object has the name, ERROR_INVALID_HANDLE when another kind of object has
** it, ERROR_INVALID_PARAMETER for no name. Access rights are not checked.
*/
HANDLE WINAPI OpenEventW(DWORD dwDesiredAccess, BOOL bInheritHandle, LPCWSTR lpName) {
  return CreateNamed(WideView(lpName), ObjectKind::Event, true,
                     []() -> KernelObject* { return nullptr; });
}

/* SetEvent: sets the event; an auto-reset event lets exactly one wait through
** and is reset by it. ERROR_INVALID_HANDLE for anything but an event. */
BOOL WINAPI SetEvent(HANDLE hEvent) {
  Ref<Event> e = LookupHandleOf<Event>(hEvent, ObjectKind::Event);
  if (!e) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  e->Set();
  return TRUE;
}

/* ResetEvent: clears the event. ERROR_INVALID_HANDLE for anything but an
** event. */
BOOL WINAPI ResetEvent(HANDLE hEvent) {
  Ref<Event> e = LookupHandleOf<Event>(hEvent, ObjectKind::Event);
  if (!e) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  e->Reset();
  return TRUE;
}

/*
** CreateMutexW: a mutex, owned at once by the calling thread when
** bInitialOwner is set (not when an existing named mutex is opened).
** Ownership is recursive and ends with as many ReleaseMutex calls; a mutex
** still owned when its thread ends is abandoned. Names as CreateEventW.
*/
HANDLE WINAPI CreateMutexW(LPSECURITY_ATTRIBUTES lpMutexAttributes, BOOL bInitialOwner,
                           LPCWSTR lpName) {
  Mutex* pCreated = nullptr;
  HANDLE h = CreateNamed(WideView(lpName), ObjectKind::Mutex, false, [&]() -> KernelObject* {
    pCreated = new (std::nothrow) Mutex;
    // Nobody else can see the mutex yet, so it is taken without a wait.
    if (pCreated && bInitialOwner) pCreated->Satisfy(CurrentThreadId());
    return pCreated;
  });
  if (pCreated && bInitialOwner) {
    pCreated->OnAcquired();
    // No handle could be made: the ownership taken for it goes too, or the
    // object would stay on this thread's list, owned and unreachable.
    if (h == nullptr) pCreated->DisownAll();
  }
  return h;
}

/* OpenMutexW: another handle to the named mutex (errors as OpenEventW). */
HANDLE WINAPI OpenMutexW(DWORD dwDesiredAccess, BOOL bInheritHandle, LPCWSTR lpName) {
  return CreateNamed(WideView(lpName), ObjectKind::Mutex, true,
                     []() -> KernelObject* { return nullptr; });
}

/* ReleaseMutex: gives up one level of ownership. ERROR_NOT_OWNER when the
** calling thread does not own the mutex, ERROR_INVALID_HANDLE for anything
** but a mutex. */
BOOL WINAPI ReleaseMutex(HANDLE hMutex) {
  Ref<Mutex> m = LookupHandleOf<Mutex>(hMutex, ObjectKind::Mutex);
  if (!m) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!m->ReleaseOnce()) {
    SetLastError(ERROR_NOT_OWNER);
    return FALSE;
  }
  return TRUE;
}

/*
** CreateSemaphoreW: a counting semaphore. lMaximumCount must be positive and
** lInitialCount between 0 and it, else ERROR_INVALID_PARAMETER. Names as
** CreateEventW (an existing semaphore keeps its counts).
*/
HANDLE WINAPI CreateSemaphoreW(LPSECURITY_ATTRIBUTES lpSemaphoreAttributes, LONG lInitialCount,
                               LONG lMaximumCount, LPCWSTR lpName) {
  if (lMaximumCount <= 0 || lInitialCount < 0 || lInitialCount > lMaximumCount) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return CreateNamed(WideView(lpName), ObjectKind::Semaphore, false, [&]() -> KernelObject* {
    return new (std::nothrow) Semaphore(lInitialCount, lMaximumCount);
  });
}

/* OpenSemaphoreW: another handle to the named semaphore (errors as
** OpenEventW). */
HANDLE WINAPI OpenSemaphoreW(DWORD dwDesiredAccess, BOOL bInheritHandle, LPCWSTR lpName) {
  return CreateNamed(WideView(lpName), ObjectKind::Semaphore, true,
                     []() -> KernelObject* { return nullptr; });
}

/*
** ReleaseSemaphore: adds lReleaseCount (positive, else
** ERROR_INVALID_PARAMETER) to the count. A count that would pass the maximum
** fails with ERROR_TOO_MANY_POSTS and stays as it was. The count before the
** call goes to lpPreviousCount when it is not null.
*/
BOOL WINAPI ReleaseSemaphore(HANDLE hSemaphore, LONG lReleaseCount, LPLONG lpPreviousCount) {
  Ref<Semaphore> s = LookupHandleOf<Semaphore>(hSemaphore, ObjectKind::Semaphore);
  if (!s) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (lReleaseCount <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  LONG lPrevious;
  if (!s->Post(lReleaseCount, &lPrevious)) {
    SetLastError(ERROR_TOO_MANY_POSTS);
    return FALSE;
  }
  if (lpPreviousCount) *lpPreviousCount = lPrevious;
  return TRUE;
}
