// The POSIX runtime's test hooks over the system; see runtime_hooks.h.
#include "runtime_hooks.h"

#include <gtest/gtest.h>

#include <winternl.h>

#include <algorithm>
#include <vector>

namespace {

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

// The process's open handles. Windows counts them (GetProcessHandleCount);
// Wine answers 0 there, so under Wine the handle values of the process's own
// table are tried one by one: Wine hands out (index + 1) * 4 and reports the
// table's size as the process's handle count in SystemProcessInformation.
// The system-wide handle table (SystemHandleInformation) is not read: Wine
// 8's server walks past the end of an empty table there and crashes, and a
// process that has just been started without handles (a service) has one.
DWORD WINAPI MvfxRtLiveHandles(void) {
  HMODULE hNtdll = GetModuleHandleW(L"ntdll.dll");
  static const bool bWine = GetProcAddress(hNtdll, "wine_get_version") != nullptr;
  if (!bWine) {
    DWORD dwCount = 0;
    if (!GetProcessHandleCount(GetCurrentProcess(), &dwCount))
      ADD_FAILURE() << "the process's handle count cannot be read, error " << GetLastError();
    return dwCount;
  }
  static auto pfnQuery = reinterpret_cast<PFN_NtQuerySystemInformation>(
      reinterpret_cast<void (*)()>(GetProcAddress(hNtdll, "NtQuerySystemInformation")));
  std::vector<BYTE> buffer(1 << 16);
  for (;;) {
    ULONG cb = 0;
    LONG status =
        pfnQuery(SystemProcessInformation, buffer.data(), static_cast<ULONG>(buffer.size()), &cb);
    if (status == static_cast<LONG>(0xC0000004L)) {  // more processes: a larger buffer
      buffer.resize(std::max<size_t>(buffer.size() * 2, cb));
      continue;
    }
    if (status != 0) {
      ADD_FAILURE() << "the system's process list cannot be read, status " << std::hex << status;
      return 0;
    }
    break;
  }
  const ULONG_PTR dwPid = GetCurrentProcessId();
  ULONG nTableSize = 0;
  for (size_t offset = 0;;) {
    const auto* pProcess =
        reinterpret_cast<const SYSTEM_PROCESS_INFORMATION*>(buffer.data() + offset);
    if (reinterpret_cast<ULONG_PTR>(pProcess->UniqueProcessId) == dwPid) {
      nTableSize = pProcess->HandleCount;
      break;
    }
    if (pProcess->NextEntryOffset == 0) break;
    offset += pProcess->NextEntryOffset;
  }
  if (nTableSize == 0) {
    ADD_FAILURE() << "the process is missing from the system's process list";
    return 0;
  }
  DWORD dwCount = 0;
  for (ULONG i = 1; i <= nTableSize; ++i) {
    DWORD dwFlags = 0;
    if (GetHandleInformation(reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(i) * 4), &dwFlags))
      ++dwCount;
  }
  return dwCount;
}

}  // extern "C"
