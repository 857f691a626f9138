// The process heap over the C library's allocator, with the accounting and
// the failure hook that tests use to prove that every out-of-memory path
// leaves nothing behind.
//
// Each block carries a 16-byte header before the caller's bytes: its size
// (for HeapSize and HeapReAlloc) and a mark that tells a block of this heap
// from any other pointer, cleared when the block is freed.
#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "mvfxrt/kernel.h"

namespace {

constexpr uint32_t kLiveMark = 0x50414548;  // "HEAP"

struct alignas(16) BlockHeader {
  SIZE_T cbSize;
  uint32_t dwMark;
};
static_assert(sizeof(BlockHeader) == 16, "the header keeps the caller's bytes 16-byte aligned");

// The process heap's handle: the address of this object, as a heap handle on
// Windows is the heap's own address (it is no kernel-object handle).
struct ProcessHeap {
  int iUnused;
} gProcessHeap;

std::atomic<DWORD> gFailCountdown{0};
std::atomic<DWORD> gLiveBlocks{0};
std::atomic<DWORD> gAllocations{0};

// Counts one allocation against the failure hook: true when this one fails.
bool FailThisAllocation() {
  DWORD n = gFailCountdown.load(std::memory_order_relaxed);
  while (n != 0) {
    if (gFailCountdown.compare_exchange_weak(n, n - 1, std::memory_order_relaxed)) return n == 1;
  }
  return false;
}

BlockHeader* HeaderOf(LPCVOID p) {
  return reinterpret_cast<BlockHeader*>(const_cast<char*>(static_cast<const char*>(p))) - 1;
}

bool IsProcessHeap(HANDLE h) { return h == static_cast<HANDLE>(&gProcessHeap); }

bool IsOurBlock(LPCVOID p) { return p != nullptr && HeaderOf(p)->dwMark == kLiveMark; }

}  // namespace

/* GetProcessHeap: the handle of the process heap (the only heap here). */
HANDLE WINAPI GetProcessHeap(void) { return &gProcessHeap; }

/*
** HeapAlloc: dwBytes from the process heap, zero-filled with
** HEAP_ZERO_MEMORY, aligned to 16 bytes. Fails (null) with
** ERROR_NOT_ENOUGH_MEMORY when no memory is left or the failure hook says so,
** with ERROR_INVALID_HANDLE for another heap handle. Exceptions
** (HEAP_GENERATE_EXCEPTIONS) are not raised; HEAP_NO_SERIALIZE changes
** nothing.
*/
LPVOID WINAPI HeapAlloc(HANDLE hHeap, DWORD dwFlags, SIZE_T dwBytes) {
  if (!IsProcessHeap(hHeap)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (FailThisAllocation() || dwBytes > SIZE_MAX - sizeof(BlockHeader)) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  size_t cb = sizeof(BlockHeader) + dwBytes;
  void* p = (dwFlags & HEAP_ZERO_MEMORY) ? calloc(1, cb) : malloc(cb);
  if (p == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  BlockHeader* h = static_cast<BlockHeader*>(p);
  h->cbSize = dwBytes;
  h->dwMark = kLiveMark;
  gLiveBlocks.fetch_add(1, std::memory_order_relaxed);
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  return h + 1;
}

/*
** HeapReAlloc: resizes a block, moving it unless HEAP_REALLOC_IN_PLACE_ONLY
** is given (then only shrinking succeeds); with HEAP_ZERO_MEMORY the bytes
** added are zero. On failure (null; ERROR_NOT_ENOUGH_MEMORY, or
** ERROR_INVALID_PARAMETER for a pointer that is no block of this heap) the
** old block stays as it was. The failure hook counts it as an allocation.
*/
LPVOID WINAPI HeapReAlloc(HANDLE hHeap, DWORD dwFlags, LPVOID lpMem, SIZE_T dwBytes) {
  if (!IsProcessHeap(hHeap)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (!IsOurBlock(lpMem)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  BlockHeader* h = HeaderOf(lpMem);
  SIZE_T cbOld = h->cbSize;
  if (FailThisAllocation() || dwBytes > SIZE_MAX - sizeof(BlockHeader) ||
      ((dwFlags & HEAP_REALLOC_IN_PLACE_ONLY) && dwBytes > cbOld)) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  if (dwFlags & HEAP_REALLOC_IN_PLACE_ONLY) {
    h->cbSize = dwBytes;
    return lpMem;
  }
  BlockHeader* n = static_cast<BlockHeader*>(realloc(h, sizeof(BlockHeader) + dwBytes));
  if (n == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  n->cbSize = dwBytes;
  if ((dwFlags & HEAP_ZERO_MEMORY) && dwBytes > cbOld) {
    memset(reinterpret_cast<char*>(n + 1) + cbOld, 0, dwBytes - cbOld);
  }
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  return n + 1;
}

/*
** HeapFree: returns a block to the heap. Null succeeds and does nothing; a
** pointer that is no live block of this heap fails with
** ERROR_INVALID_PARAMETER (a block freed twice is caught while its memory
** has not been reused).
*/
BOOL WINAPI HeapFree(HANDLE hHeap, DWORD dwFlags, LPVOID lpMem) {
  if (!IsProcessHeap(hHeap)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (lpMem == nullptr) return TRUE;
  if (!IsOurBlock(lpMem)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  BlockHeader* h = HeaderOf(lpMem);
  h->dwMark = 0;
  free(h);
  gLiveBlocks.fetch_sub(1, std::memory_order_relaxed);
  return TRUE;
}

/* HeapSize: the size asked for when the block was allocated, or (SIZE_T)-1
** with ERROR_INVALID_PARAMETER for a pointer that is no block of this heap. */
SIZE_T WINAPI HeapSize(HANDLE hHeap, DWORD dwFlags, LPCVOID lpMem) {
  if (!IsProcessHeap(hHeap)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return static_cast<SIZE_T>(-1);
  }
  if (!IsOurBlock(lpMem)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return static_cast<SIZE_T>(-1);
  }
  return HeaderOf(lpMem)->cbSize;
}

/* MvfxRtHeapFailNth: the n-th HeapAlloc or HeapReAlloc from now fails, once
** (1: the next one); 0 turns the hook off. Counted across all threads. */
void WINAPI MvfxRtHeapFailNth(DWORD n) { gFailCountdown.store(n, std::memory_order_relaxed); }

BOOL WINAPI MvfxRtHeapFailPending(void) {
  return gFailCountdown.load(std::memory_order_relaxed) != 0 ? TRUE : FALSE;
}

/* MvfxRtHeapLiveBlocks: blocks allocated from the process heap and not yet
** freed. */
DWORD WINAPI MvfxRtHeapLiveBlocks(void) { return gLiveBlocks.load(std::memory_order_relaxed); }

DWORD WINAPI MvfxRtHeapAllocations(void) { return gAllocations.load(std::memory_order_relaxed); }
