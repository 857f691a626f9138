// The base of the runtime's COM objects: an atomic reference count, the
// process's count of live objects, and QueryInterface over a table of the
// interfaces an object offers. Internal to the runtime (not exported).
#ifndef MVFXRT_COMMON_COM_OBJECT_H
#define MVFXRT_COMMON_COM_OBJECT_H

#include <atomic>

#include "mvfxrt/com.h"

namespace mvfxrt::com {

// Objects alive in the process (MvfxRtComLiveObjects).
std::atomic<long>& LiveObjects();

// Counts the object alive for as long as it exists.
class LiveCount {
 public:
  LiveCount() { LiveObjects().fetch_add(1, std::memory_order_relaxed); }
  ~LiveCount() { LiveObjects().fetch_sub(1, std::memory_order_relaxed); }
  LiveCount(const LiveCount&) = delete;
  LiveCount& operator=(const LiveCount&) = delete;
};

// The reference count of an object that starts with one reference (its
// creator's) and deletes itself at the last Release.
class RefCount {
 public:
  ULONG Add() { return static_cast<ULONG>(refs_.fetch_add(1, std::memory_order_relaxed) + 1); }
  // The count left; 0 means the caller deletes the object.
  ULONG Drop() { return static_cast<ULONG>(refs_.fetch_sub(1, std::memory_order_acq_rel) - 1); }

 private:
  std::atomic<long> refs_{1};
};

// The base of every COM class of the runtime: it implements the interfaces'
// AddRef and Release once, over RefCount, and deletes the object at its last
// Release (through the virtual destructor, so that a class keeps its own
// destructor private).
template <typename... Interfaces>
class ComObject : public Interfaces... {
 public:
  ULONG STDMETHODCALLTYPE AddRef() override { return refs_.Add(); }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG n = refs_.Drop();
    if (n == 0) delete this;
    return n;
  }

 protected:
  ComObject() = default;
  virtual ~ComObject() = default;
  ComObject(const ComObject&) = delete;
  ComObject& operator=(const ComObject&) = delete;

 private:
  RefCount refs_;
};

// One interface an object answers: its IID and the pointer to hand out.
struct InterfaceEntry {
  const IID* pIid;
  IUnknown* pInterface;
};

// QueryInterface over a table: hands out (with AddRef) the entry whose IID is
// riid, else E_NOINTERFACE; E_POINTER for a null ppv.
template <size_t N>
HRESULT QueryTable(const InterfaceEntry (&table)[N], REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  for (const InterfaceEntry& e : table) {
    if (IsEqualGUID(*e.pIid, riid)) {
      e.pInterface->AddRef();
      *ppv = e.pInterface;
      return S_OK;
    }
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

// The system device enumerator, new (one reference), or null when out of
// memory. pSystem, when not null, is the system's own device enumerator,
// whose monikers follow the runtime's cameras (the enumerator holds a
// reference of its own to it).
ICreateDevEnum* NewSystemDeviceEnum(ICreateDevEnum* pSystem = nullptr);

}  // namespace mvfxrt::com

#endif  // MVFXRT_COMMON_COM_OBJECT_H
