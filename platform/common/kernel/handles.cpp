// The process-wide handle table, the namespace of named objects and the wait
// machinery shared by every waitable object: CloseHandle,
// WaitForSingleObject, WaitForMultipleObjects.
//
// Handles are (slot index + 1) * 4, so they are small multiples of 4, never 0
// and never INVALID_HANDLE_VALUE. A freed slot is reused only after
// kReuseDelay other slots were freed after it (oldest first), so a value that
// a late caller still holds (a driver that sets an event after its
// registration ended, a thread past its bound) fails with ERROR_INVALID_HANDLE
// for a long while instead of naming the next object at once; the table grows
// by at most that many slots for it.
//
// Waits: one lock (WaitLock) guards the state of every waitable object. A
// waiting thread hangs one node per object on that object's list and sleeps on
// its own condition variable; an object that may have become signalled wakes
// the threads on its list, which look again. Deadlines use the monotonic
// clock.
#include "common/kernel/handles.h"

#include <chrono>
#include <deque>
#include <new>
#include <unordered_map>
#include <vector>

#include "mvfxrt/kernel.h"

namespace mvfxrt {

namespace {
// Handles stay below 2^26, far from any pointer-sized sentinel.
constexpr size_t kMaxSlots = size_t{1} << 24;
constexpr size_t kReuseDelay = 4096;  // closed values that wait before one is reused
}  // namespace

class HandleTable {
 public:
  std::mutex lock;
  std::vector<KernelObject*> slots;  // null: free
  std::deque<uint32_t> freeSlots;
  DWORD dwLive = 0;
  std::unordered_map<std::u16string, KernelObject*> names;

  static HandleTable& Get() {
    // Never destroyed: threads may still close handles while the process ends.
    static HandleTable* p = new HandleTable;
    return *p;
  }

  static size_t SlotOf(HANDLE h) {
    uintptr_t v = reinterpret_cast<uintptr_t>(h);
    if (v == 0 || (v & 3) != 0) return SIZE_MAX;
    return v / 4 - 1;
  }

  // With the lock held. Returns null (last error set) when out of slots.
  HANDLE InsertLocked(KernelObject* p) {
    size_t i;
    try {
      if (freeSlots.size() > kReuseDelay || (!freeSlots.empty() && slots.size() >= kMaxSlots)) {
        i = freeSlots.front();
        freeSlots.pop_front();
      } else {
        if (slots.size() >= kMaxSlots) {
          SetLastError(ERROR_NO_SYSTEM_RESOURCES);
          return nullptr;
        }
        slots.push_back(nullptr);
        i = slots.size() - 1;
      }
    } catch (const std::bad_alloc&) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    slots[i] = p;
    p->AddRef();
    ++p->dwHandles_;
    ++dwLive;
    return reinterpret_cast<HANDLE>((i + 1) * 4);
  }

  // With the lock held: the object's name leaves the namespace once its last
  // handle is closed, as on Windows.
  static bool DropHandleLocked(HandleTable& t, KernelObject* p) {
    if (--p->dwHandles_ != 0) return false;
    if (!p->name_.empty()) {
      t.names.erase(p->name_);
      p->name_.clear();
    }
    return true;
  }

  static void SetName(KernelObject* p, std::u16string name) { p->name_ = std::move(name); }
};

HANDLE InsertHandle(KernelObject* pObject) {
  HandleTable& t = HandleTable::Get();
  std::lock_guard<std::mutex> guard(t.lock);
  return t.InsertLocked(pObject);
}

Ref<KernelObject> LookupHandle(HANDLE h) {
  HandleTable& t = HandleTable::Get();
  size_t i = HandleTable::SlotOf(h);
  std::lock_guard<std::mutex> guard(t.lock);
  if (i >= t.slots.size() || t.slots[i] == nullptr) return Ref<KernelObject>();
  t.slots[i]->AddRef();
  return Ref<KernelObject>::Adopt(t.slots[i]);
}

bool RemoveHandle(HANDLE h) {
  HandleTable& t = HandleTable::Get();
  size_t i = HandleTable::SlotOf(h);
  KernelObject* p;
  bool bLast;
  {
    std::lock_guard<std::mutex> guard(t.lock);
    if (i >= t.slots.size() || t.slots[i] == nullptr) return false;
    p = t.slots[i];
    t.slots[i] = nullptr;
    try {
      t.freeSlots.push_back(static_cast<uint32_t>(i));
    } catch (const std::bad_alloc&) {
      // The slot stays unused; the handle is closed all the same.
    }
    --t.dwLive;
    bLast = HandleTable::DropHandleLocked(t, p);
  }
  if (bLast) p->OnLastHandleClosed();
  p->Release();
  return true;
}

DWORD LiveHandleCount() {
  HandleTable& t = HandleTable::Get();
  std::lock_guard<std::mutex> guard(t.lock);
  return t.dwLive;
}

HANDLE CreateNamedWith(std::u16string_view name, ObjectKind kind, bool bOpenOnly,
                       KernelObject* (*pfnFactory)(void*), void* pContext) {
  if (name.size() > MAX_PATH) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return nullptr;
  }
  // "Local\" names the session's namespace, which is the only one here.
  constexpr std::u16string_view kLocal = u"Local\\";
  if (name.substr(0, kLocal.size()) == kLocal) name.remove_prefix(kLocal.size());

  HandleTable& t = HandleTable::Get();
  std::lock_guard<std::mutex> guard(t.lock);
  if (!name.empty()) {
    try {
      auto it = t.names.find(std::u16string(name));
      if (it != t.names.end()) {
        if (it->second->Kind() != kind) {
          SetLastError(ERROR_INVALID_HANDLE);
          return nullptr;
        }
        // An open that succeeds leaves the last error alone, as on Windows.
        HANDLE h = t.InsertLocked(it->second);
        if (h && !bOpenOnly) SetLastError(ERROR_ALREADY_EXISTS);
        return h;
      }
    } catch (const std::bad_alloc&) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
  }
  if (bOpenOnly) {
    SetLastError(name.empty() ? ERROR_INVALID_PARAMETER : ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  KernelObject* p = pfnFactory(pContext);
  if (p == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  if (!name.empty()) {
    try {
      std::u16string key(name);
      t.names.emplace(key, p);
      HandleTable::SetName(p, std::move(key));
    } catch (const std::bad_alloc&) {
      p->Release();
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
  }
  HANDLE h = t.InsertLocked(p);
  if (h == nullptr && !name.empty()) {
    t.names.erase(std::u16string(name));
    HandleTable::SetName(p, std::u16string());
  }
  p->Release();  // the handle holds the object now (or nothing does)
  if (h) SetLastError(ERROR_SUCCESS);
  return h;
}

// ---------------------------------------------------------------------- waits

// Constant-initialised, so there is no first-use guard for threads to race
// on, and nothing to undo at exit (libstdc++'s mutex has no destructor work):
// threads that still wait while the process ends find it usable.
constinit std::mutex g_waitLock;

std::mutex& WaitLock() { return g_waitLock; }

struct WaitNode {
  std::condition_variable* pWake = nullptr;
  WaitNode* pPrev = nullptr;
  WaitNode* pNext = nullptr;
};

// The per-object lists of waiting threads (all under WaitLock()).
class WaitList {
 public:
  static void Add(WaitableObject* o, WaitNode* n) {
    n->pPrev = nullptr;
    n->pNext = o->pFirstWaiter_;
    if (n->pNext) n->pNext->pPrev = n;
    o->pFirstWaiter_ = n;
  }
  static void Remove(WaitableObject* o, WaitNode* n) {
    if (n->pPrev)
      n->pPrev->pNext = n->pNext;
    else
      o->pFirstWaiter_ = n->pNext;
    if (n->pNext) n->pNext->pPrev = n->pPrev;
  }
  static void WakeAll(WaitableObject* o) {
    for (WaitNode* n = o->pFirstWaiter_; n; n = n->pNext) n->pWake->notify_one();
  }
};

void WaitableObject::SignalWaiters() { WaitList::WakeAll(this); }

namespace {

// With WaitLock() held: takes what the wait asks for if it can. Sets
// *pResult and the objects taken (bit i of the mask).
bool TryTake(DWORD nCount, WaitableObject* const* pObjects, bool bWaitAll, DWORD tid,
             DWORD* pResult, uint64_t* pTaken) {
  if (!bWaitAll) {
    for (DWORD i = 0; i < nCount; ++i) {
      if (pObjects[i]->IsSignalled(tid)) {
        bool bAbandoned = pObjects[i]->Satisfy(tid);
        *pResult = (bAbandoned ? WAIT_ABANDONED_0 : WAIT_OBJECT_0) + i;
        *pTaken = uint64_t{1} << i;
        return true;
      }
    }
    return false;
  }
  for (DWORD i = 0; i < nCount; ++i) {
    if (!pObjects[i]->IsSignalled(tid)) return false;
  }
  bool bAbandoned = false;
  for (DWORD i = 0; i < nCount; ++i) bAbandoned |= pObjects[i]->Satisfy(tid);
  *pResult = bAbandoned ? WAIT_ABANDONED_0 : WAIT_OBJECT_0;
  *pTaken = nCount == 64 ? ~uint64_t{0} : (uint64_t{1} << nCount) - 1;
  return true;
}

}  // namespace

DWORD WaitForObjects(DWORD nCount, WaitableObject* const* pObjects, bool bWaitAll,
                     DWORD dwMilliseconds) {
  using Clock = std::chrono::steady_clock;
  const DWORD tid = CurrentThreadId();
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(dwMilliseconds);
  DWORD dwResult = WAIT_TIMEOUT;
  uint64_t taken = 0;
  {
    std::unique_lock<std::mutex> lock(WaitLock());
    if (!TryTake(nCount, pObjects, bWaitAll, tid, &dwResult, &taken) && dwMilliseconds != 0) {
      std::condition_variable wake;
      WaitNode nodes[MAXIMUM_WAIT_OBJECTS];
      for (DWORD i = 0; i < nCount; ++i) {
        nodes[i].pWake = &wake;
        WaitList::Add(pObjects[i], &nodes[i]);
      }
      for (;;) {
        if (dwMilliseconds == INFINITE) {
          wake.wait(lock);
        } else if (wake.wait_until(lock, deadline) == std::cv_status::timeout) {
          TryTake(nCount, pObjects, bWaitAll, tid, &dwResult, &taken);
          break;
        }
        if (TryTake(nCount, pObjects, bWaitAll, tid, &dwResult, &taken)) break;
      }
      for (DWORD i = 0; i < nCount; ++i) WaitList::Remove(pObjects[i], &nodes[i]);
    }
  }
  for (DWORD i = 0; i < nCount; ++i) {
    if (taken & (uint64_t{1} << i)) pObjects[i]->OnAcquired();
  }
  return dwResult;
}

}  // namespace mvfxrt

using namespace mvfxrt;

/*
** CloseHandle: closes one handle to a kernel object of any kind. The object
** itself ends when nothing uses it any more (threads waiting on it keep it).
** Windows also refuses to close handles marked protected; there are none here.
*/
BOOL WINAPI CloseHandle(HANDLE hObject) {
  if (!RemoveHandle(hObject)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

HANDLE WINAPI GetCurrentProcess(void) {
  return reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1));
}

/*
** DuplicateHandle: one more handle to the same object. The table's count of
** the object's handles grows with it, so a last-handle notification (a
** device's) waits for the duplicate to be closed too.
*/
BOOL WINAPI DuplicateHandle(HANDLE hSourceProcessHandle, HANDLE hSourceHandle,
                            HANDLE hTargetProcessHandle, LPHANDLE lpTargetHandle,
                            DWORD dwDesiredAccess, BOOL bInheritHandle, DWORD dwOptions) {
  (void)dwDesiredAccess;
  (void)bInheritHandle;
  const HANDLE hSelf = GetCurrentProcess();
  const bool bClose = (dwOptions & DUPLICATE_CLOSE_SOURCE) != 0;
  if (lpTargetHandle) *lpTargetHandle = nullptr;
  DWORD dwError = ERROR_SUCCESS;
  if (hSourceProcessHandle != hSelf || hTargetProcessHandle != hSelf) {
    dwError = ERROR_INVALID_HANDLE;
  } else if (lpTargetHandle == nullptr && !bClose) {
    dwError = ERROR_INVALID_PARAMETER;
  } else {
    Ref<KernelObject> r = LookupHandle(hSourceHandle);
    if (!r) {
      dwError = ERROR_INVALID_HANDLE;
    } else if (lpTargetHandle) {
      HANDLE h = InsertHandle(r.get());
      if (h == nullptr)
        dwError = GetLastError();
      else
        *lpTargetHandle = h;
    }
  }
  if (bClose && hSourceProcessHandle == hSelf && !RemoveHandle(hSourceHandle) &&
      dwError == ERROR_SUCCESS) {
    dwError = ERROR_INVALID_HANDLE;
  }
  if (dwError != ERROR_SUCCESS) {
    SetLastError(dwError);
    return FALSE;
  }
  return TRUE;
}

/*
** WaitForSingleObject: waits for one event, mutex, semaphore or thread.
** Returns WAIT_OBJECT_0, WAIT_ABANDONED_0, WAIT_TIMEOUT, or WAIT_FAILED with
** ERROR_INVALID_HANDLE for a handle that is closed, unknown or not waitable.
** Alertable waits (the Ex form) are not provided.
*/
DWORD WINAPI WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds) {
  Ref<KernelObject> r = LookupHandle(hHandle);
  if (!r || !r->IsWaitable()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  WaitableObject* p = static_cast<WaitableObject*>(r.get());
  return WaitForObjects(1, &p, false, dwMilliseconds);
}

/*
** WaitForMultipleObjects: waits for any (lowest index first) or all of 1 to
** MAXIMUM_WAIT_OBJECTS objects. A wait-all takes every object in one step
** and reports WAIT_ABANDONED_0 when one of them was an abandoned mutex. Bad
** counts, a null array and the same object twice in a wait-all fail with
** ERROR_INVALID_PARAMETER; a bad handle with ERROR_INVALID_HANDLE.
*/
DWORD WINAPI WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll,
                                    DWORD dwMilliseconds) {
  if (nCount == 0 || nCount > MAXIMUM_WAIT_OBJECTS || lpHandles == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  Ref<KernelObject> refs[MAXIMUM_WAIT_OBJECTS];
  WaitableObject* objects[MAXIMUM_WAIT_OBJECTS];
  for (DWORD i = 0; i < nCount; ++i) {
    refs[i] = LookupHandle(lpHandles[i]);
    if (!refs[i] || !refs[i]->IsWaitable()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
    }
    objects[i] = static_cast<WaitableObject*>(refs[i].get());
    if (bWaitAll) {
      for (DWORD j = 0; j < i; ++j) {
        if (objects[j] == objects[i]) {
          SetLastError(ERROR_INVALID_PARAMETER);
          return WAIT_FAILED;
        }
      }
    }
  }
  return WaitForObjects(nCount, objects, bWaitAll != FALSE, dwMilliseconds);
}

/* MvfxRtLiveHandles: open kernel-object handles of the process. */
DWORD WINAPI MvfxRtLiveHandles(void) { return LiveHandleCount(); }
