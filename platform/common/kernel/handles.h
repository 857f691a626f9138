// The runtime's kernel objects and the process-wide handle table: the internal
// interface through which every area of the runtime adds its own kind of
// object (events, mutexes, semaphores and threads here; device handles served
// by user-mode drivers elsewhere). Internal to the runtime (not exported).
//
// How to add a kind of object:
//
//  * Non-waitable (e.g. a device handle): derive from KernelObject, pass a
//    kind to its constructor, and override OnLastHandleClosed() to end the
//    session when CloseHandle closes the last handle. Create the object with
//    `new (std::nothrow)`, hand it to InsertHandle() (which takes its own
//    reference), then drop the creator's reference with Release(). Calls on
//    the handle use LookupHandleOf<YourType>(h, kind), which keeps the object
//    alive for as long as the returned Ref lives, even when another thread
//    closes the handle meanwhile.
//
//  * Waitable: derive from WaitableObject and implement IsSignalled() and
//    Satisfy(). All state that those two read is guarded by WaitLock(): change
//    it with the lock held and call SignalWaiters() after anything that may
//    make the object signalled. WaitForSingleObject and
//    WaitForMultipleObjects then work on it without further code. Override
//    OnAcquired() for work that has to happen after a wait took the object,
//    outside every runtime lock (the mutex uses it for ThreadSanitizer).
//
// Lock order: the handle table's lock and WaitLock() are leaves with respect
// to each other (neither is taken while holding the other); no hook is called
// with the handle table's lock held except the factory of CreateNamed().
#ifndef MVFXRT_COMMON_HANDLES_H
#define MVFXRT_COMMON_HANDLES_H

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>

#include "common/kernel/tsan.h"
#include "mvfxrt/types.h"

namespace mvfxrt {

// The kinds of object the handle table holds. A named object's kind decides
// whether a create or open of the same name may return it.
enum class ObjectKind { Event, Mutex, Semaphore, Thread, Device, Other };

// A reference-counted object that handles refer to. A new object starts with
// one reference, owned by its creator.
class KernelObject {
 public:
  explicit KernelObject(ObjectKind kind) : kind_(kind) {}
  KernelObject(const KernelObject&) = delete;
  KernelObject& operator=(const KernelObject&) = delete;

  ObjectKind Kind() const { return kind_; }
  virtual bool IsWaitable() const { return false; }

  void AddRef() { refs_.fetch_add(1, std::memory_order_relaxed); }
  // The last reference's owner deletes the object after every other owner
  // is done with it (the acquire-release count orders that; helgrind is told).
  void Release() {
    HelgrindHappensBefore(this);
    if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      HelgrindHappensAfter(this);
      delete this;
    }
  }

  // Runs once, when CloseHandle has closed the last handle to the object,
  // outside every runtime lock. References held by waiting threads or by
  // running calls may still keep the object itself alive for a while.
  virtual void OnLastHandleClosed() {}

 protected:
  virtual ~KernelObject() = default;

 private:
  friend class HandleTable;
  const ObjectKind kind_;
  std::atomic<long> refs_{1};
  // Guarded by the handle table's lock.
  DWORD dwHandles_ = 0;
  std::u16string name_;
};

// An owning reference to a kernel object (AddRef on copy, Release on end).
template <class T>
class Ref {
 public:
  Ref() = default;
  // Adopts one reference that the caller already holds.
  static Ref Adopt(T* p) {
    Ref r;
    r.p_ = p;
    return r;
  }
  Ref(const Ref& o) : p_(o.p_) {
    if (p_) p_->AddRef();
  }
  Ref(Ref&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
  Ref& operator=(Ref o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~Ref() {
    if (p_) p_->Release();
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

// One thread's registration on one object during a wait.
struct WaitNode;

// An object that WaitForSingleObject / WaitForMultipleObjects can wait on.
class WaitableObject : public KernelObject {
 public:
  using KernelObject::KernelObject;
  bool IsWaitable() const final { return true; }

  // Whether a wait by thread dwThreadId could take the object now. Called
  // with WaitLock() held; must not block.
  virtual bool IsSignalled(DWORD dwThreadId) const = 0;

  // Takes the object for a satisfied wait of thread dwThreadId (an auto-reset
  // event resets, a semaphore counts down, a mutex becomes owned). Returns
  // true when the wait is to report the object as abandoned. Called with
  // WaitLock() held, only right after IsSignalled() returned true.
  virtual bool Satisfy(DWORD dwThreadId) = 0;

  // Runs in the waiting thread after a wait took the object, with no runtime
  // lock held.
  virtual void OnAcquired() {}

 protected:
  // Wakes every thread waiting on this object so that it looks again. Call
  // with WaitLock() held.
  void SignalWaiters();

 private:
  friend class WaitList;
  WaitNode* pFirstWaiter_ = nullptr;  // guarded by WaitLock()
};

// The lock that guards the state of every waitable object.
std::mutex& WaitLock();

// The calling thread's system id (never 0).
DWORD CurrentThreadId();

// Waits for objects[0..nCount) (1..MAXIMUM_WAIT_OBJECTS, checked by the
// caller): the core of both wait calls, returning WAIT_OBJECT_0 + i,
// WAIT_ABANDONED_0 + i or WAIT_TIMEOUT.
DWORD WaitForObjects(DWORD nCount, WaitableObject* const* pObjects, bool bWaitAll,
                     DWORD dwMilliseconds);

// Inserts a handle to pObject (the table takes a reference of its own).
// Returns the handle, or null with the last error set (ERROR_NOT_ENOUGH_MEMORY
// or ERROR_NO_SYSTEM_RESOURCES when the table is full).
HANDLE InsertHandle(KernelObject* pObject);

// The object behind a handle, or an empty Ref for a null, closed or unknown
// handle (the last error is not touched).
Ref<KernelObject> LookupHandle(HANDLE h);

// As LookupHandle, only for objects of one kind; a handle to anything else is
// refused as well. T must be the class that objects of that kind have.
template <class T>
Ref<T> LookupHandleOf(HANDLE h, ObjectKind kind) {
  Ref<KernelObject> r = LookupHandle(h);
  if (!r || r->Kind() != kind) return Ref<T>();
  r->AddRef();
  return Ref<T>::Adopt(static_cast<T*>(r.get()));
}

// Closes one handle; false for a null, closed or unknown handle.
bool RemoveHandle(HANDLE h);

// Number of open handles.
DWORD LiveHandleCount();

// Creates or opens a named object of one kind in the process's namespace.
// With an empty name, the object is simply made and not named. The factory
// runs with the handle table's lock held and returns a new object (one
// reference, which this call consumes) or null when out of memory. Results:
// a handle with last error 0 (created) or ERROR_ALREADY_EXISTS (opened), or
// null with ERROR_INVALID_HANDLE (the name belongs to another kind),
// ERROR_FILENAME_EXCED_RANGE (a name longer than MAX_PATH) or
// ERROR_NOT_ENOUGH_MEMORY. bOpenOnly makes it an open: a missing name then
// fails with ERROR_FILE_NOT_FOUND.
template <class F>
HANDLE CreateNamed(std::u16string_view name, ObjectKind kind, bool bOpenOnly, F factory);

// The non-template part of CreateNamed.
HANDLE CreateNamedWith(std::u16string_view name, ObjectKind kind, bool bOpenOnly,
                       KernelObject* (*pfnFactory)(void*), void* pContext);

template <class F>
HANDLE CreateNamed(std::u16string_view name, ObjectKind kind, bool bOpenOnly, F factory) {
  return CreateNamedWith(
      name, kind, bOpenOnly, [](void* p) -> KernelObject* { return (*static_cast<F*>(p))(); },
      &factory);
}

}  // namespace mvfxrt

#endif  // MVFXRT_COMMON_HANDLES_H
