// The POSIX runtime's test hooks over the system; see runtime_hooks.h.
#include "runtime_hooks.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// One entry of the system's handle table (SystemHandleInformation, 16).
struct HandleEntry {
  ULONG dwOwnerPid;
  BYTE bObjectType;
  BYTE bFlags;
  USHORT wValue;
  PVOID pObject;
  ULONG dwAccess;
};

typedef LONG(WINAPI* PFN_NtQuerySystemInformation)(ULONG, PVOID, ULONG, PULONG);

// GoogleTest on Windows makes a thread's trace stack at its first use, with
// a watcher thread and blocks of the process heap: made once before the
// first case, so that no case's counts see them.
class TraceStackWarmUp : public ::testing::Environment {
 public:
  void SetUp() override { SCOPED_TRACE("warm-up"); }
};
::testing::Environment* const g_pWarmUp = ::testing::AddGlobalTestEnvironment(new TraceStackWarmUp);

}  // namespace

extern "C" {

// Turning failures off is always right; asking for one cannot be honoured.
void WINAPI MvfxRtHeapFailNth(DWORD n) {
  if (n != 0) ADD_FAILURE() << "the system's heap cannot be made to fail; leave this check out";
}

BOOL WINAPI MvfxRtHeapFailPending(void) { return FALSE; }

// The busy blocks of the process heap, walked under its lock.
DWORD WINAPI MvfxRtHeapLiveBlocks(void) {
  HANDLE hHeap = GetProcessHeap();
  DWORD dwCount = 0;
  HeapLock(hHeap);
  PROCESS_HEAP_ENTRY entry = {};
  while (HeapWalk(hHeap, &entry))
    if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) ++dwCount;
  HeapUnlock(hHeap);
  return dwCount;
}

// The process's entries in the system's handle table.
DWORD WINAPI MvfxRtLiveHandles(void) {
  static auto pfnQuery =
      reinterpret_cast<PFN_NtQuerySystemInformation>(reinterpret_cast<void (*)()>(
          GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQuerySystemInformation")));
  std::vector<BYTE> buffer(1 << 16);
  for (;;) {
    ULONG cb = 0;
    LONG status = pfnQuery(16, buffer.data(), static_cast<ULONG>(buffer.size()), &cb);
    if (status == static_cast<LONG>(0xC0000004L)) {  // the table grew: a larger buffer
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (status != 0) {
      ADD_FAILURE() << "the system's handle table cannot be read, status " << std::hex << status;
      return 0;
    }
    break;
  }
  ULONG nEntries = *reinterpret_cast<ULONG*>(buffer.data());
  const auto* pEntries = reinterpret_cast<const HandleEntry*>(buffer.data() + sizeof(ULONG_PTR));
  const DWORD dwPid = GetCurrentProcessId();
  DWORD dwCount = 0;
  for (ULONG i = 0; i < nEntries; ++i)
    if (pEntries[i].dwOwnerPid == dwPid) ++dwCount;
  return dwCount;
}

}  // extern "C"
