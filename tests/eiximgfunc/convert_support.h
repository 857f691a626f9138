// Helpers of the converter tests: buffers that end at a page that faults on
// any access, random fills and the instruction-set levels to compare.
#ifndef MVFX_TESTS_CONVERT_SUPPORT_H
#define MVFX_TESTS_CONVERT_SUPPORT_H

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <random>
#include <vector>

#include "mvfx/eiximgfunc.h"

namespace convert_test {

// A buffer whose last byte is followed by a protected page, so that a read or
// write of one byte past the end faults.
class GuardedBuffer {
 public:
  explicit GuardedBuffer(size_t nBytes) : nBytes_(nBytes) {
    const size_t nPage = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    nMapped_ = (nBytes + nPage - 1) / nPage * nPage + nPage;
    void* p = mmap(nullptr, nMapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) {
      ADD_FAILURE() << "mmap of " << nMapped_ << " bytes failed";
      nMapped_ = 0;
      pucBase_ = pucData_ = nullptr;
      return;
    }
    pucBase_ = static_cast<unsigned char*>(p);
    mprotect(pucBase_ + nMapped_ - nPage, nPage, PROT_NONE);
    pucData_ = pucBase_ + nMapped_ - nPage - nBytes;
  }
  ~GuardedBuffer() {
    if (pucBase_) munmap(pucBase_, nMapped_);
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

// Every level that this processor can run, the reference first.
inline std::vector<int> AllLevels() {
  std::vector<int> v;
  const int iSaved = eixgetlevel();
  for (int l = EIX_LEVEL_C; l <= EIX_LEVEL_AVX2; ++l) {
    if (eixsetlevel(l) == l) v.push_back(l);
  }
  eixsetlevel(iSaved);
  return v;
}

// Restores the detected level when a test ends.
class LevelGuard {
 public:
  LevelGuard() : iSaved_(eixgetlevel()) {}
  ~LevelGuard() { eixsetlevel(iSaved_); }

 private:
  int iSaved_;
};

}  // namespace convert_test

#endif  // MVFX_TESTS_CONVERT_SUPPORT_H
