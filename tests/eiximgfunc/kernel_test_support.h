// Helpers of the kernel tests: buffers that end at a page that faults on any
// access, random fills, the instruction-set levels to compare, and (on i386)
// calls made from a stack that is not 16-byte aligned.
#ifndef MVFX_TESTS_EIXIMGFUNC_KERNEL_TEST_SUPPORT_H
#define MVFX_TESTS_EIXIMGFUNC_KERNEL_TEST_SUPPORT_H

#include <gtest/gtest.h>
// Guard pages come from the system's own memory calls; the kernels under test
// use none.
#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "mvfx/eiximgfunc.h"

namespace kernel_test {

// A buffer whose last byte is followed by a protected page, so that a read or
// write of one byte past the end faults.
class GuardedBuffer {
 public:
  explicit GuardedBuffer(size_t nBytes) : nBytes_(nBytes) {
#if defined(_WIN32)
    SYSTEM_INFO si;
    GetSystemInfo(&si);
    const size_t nPage = si.dwPageSize;
    nMapped_ = (nBytes + nPage - 1) / nPage * nPage + nPage;
    void* p = VirtualAlloc(nullptr, nMapped_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    void* const pFailed = nullptr;
#else
    const size_t nPage = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    nMapped_ = (nBytes + nPage - 1) / nPage * nPage + nPage;
    void* p = mmap(nullptr, nMapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    void* const pFailed = MAP_FAILED;
#endif
    if (p == pFailed) {
      ADD_FAILURE() << "mmap of " << nMapped_ << " bytes failed";
      nMapped_ = 0;
      pucBase_ = pucData_ = nullptr;
      return;
    }
    pucBase_ = static_cast<unsigned char*>(p);
#if defined(_WIN32)
    DWORD dwOld = 0;
    VirtualProtect(pucBase_ + nMapped_ - nPage, nPage, PAGE_NOACCESS, &dwOld);
#else
    mprotect(pucBase_ + nMapped_ - nPage, nPage, PROT_NONE);
#endif
    pucData_ = pucBase_ + nMapped_ - nPage - nBytes;
  }
  ~GuardedBuffer() {
#if defined(_WIN32)
    if (pucBase_) VirtualFree(pucBase_, 0, MEM_RELEASE);
#else
    if (pucBase_) munmap(pucBase_, nMapped_);
#endif
  }
  GuardedBuffer(const GuardedBuffer&) = delete;
  GuardedBuffer& operator=(const GuardedBuffer&) = delete;

  unsigned char* data() { return pucData_; }
  size_t size() const { return nBytes_; }
  std::vector<unsigned char> Bytes() const { return {pucData_, pucData_ + nBytes_}; }

 private:
  size_t nBytes_, nMapped_;
  unsigned char* pucBase_;
  unsigned char* pucData_;
};

// Random bytes, or random choices of 0 and 255 (which reach the clamps and
// the extreme chroma values far more often).
inline void FillRandom(unsigned char* puc, size_t n, std::mt19937& rng, bool bExtremes = false) {
  for (size_t i = 0; i < n; ++i) {
    const unsigned v = rng();
    puc[i] = static_cast<unsigned char>(bExtremes ? ((v & 1) ? 255 : 0) : v);
  }
}

// The levels from iFirst up that this processor can run.
inline std::vector<int> AllLevelsOf(int iFirst) {
  std::vector<int> v;
  const int iSaved = eixgetlevel();
  for (int l = iFirst; l <= EIX_LEVEL_AVX2; ++l) {
    if (eixsetlevel(l) == l) v.push_back(l);
  }
  eixsetlevel(iSaved);
  return v;
}

// The vector levels that this processor can run (to compare with the
// reference).
inline std::vector<int> FastLevels() {
  std::vector<int> v;
  for (int l : AllLevelsOf(EIX_LEVEL_SSSE3)) v.push_back(l);
  return v;
}

// Every level that this processor can run, the reference first.
inline std::vector<int> AllLevels() { return AllLevelsOf(EIX_LEVEL_C); }

// Restores the detected level when a test ends.
class LevelGuard {
 public:
  LevelGuard() : iSaved_(eixgetlevel()) {}
  ~LevelGuard() { eixsetlevel(iSaved_); }

 private:
  int iSaved_;
};

#if defined(__i386__)
// Calls pfn (a plain C function of up to nine 32-bit arguments; the caller
// removes them, so unused ones are harmless) with the stack pointer 4 mod 16
// at the call, as a foreign caller may leave it.
inline int CallMisaligned(const void* pfn, const uint32_t (&adwArgs)[9]) {
  int nResult;
  const uint32_t* pdwArgs = adwArgs;
  asm volatile(
      "mov %%esp, %%esi\n\t"
      "and $-16, %%esp\n\t"
      "sub $8, %%esp\n\t"
      "pushl 32(%%edx)\n\t"
      "pushl 28(%%edx)\n\t"
      "pushl 24(%%edx)\n\t"
      "pushl 20(%%edx)\n\t"
      "pushl 16(%%edx)\n\t"
      "pushl 12(%%edx)\n\t"
      "pushl 8(%%edx)\n\t"
      "pushl 4(%%edx)\n\t"
      "pushl (%%edx)\n\t"
      "call *%%ecx\n\t"
      "mov %%esi, %%esp\n\t"
      : "=a"(nResult), "+c"(pfn), "+d"(pdwArgs)
      :
      : "esi", "memory", "cc");
  return nResult;
}

inline uint32_t Arg(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }
inline uint32_t Arg(int n) { return static_cast<uint32_t>(n); }
#endif

}  // namespace kernel_test

#endif  // MVFX_TESTS_EIXIMGFUNC_KERNEL_TEST_SUPPORT_H
