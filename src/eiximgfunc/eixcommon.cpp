// Precondition reports and instruction-set detection for the kernel units.
#include "eixcommon.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace eix {
namespace {

std::atomic<EixDiagProc> g_diag{nullptr};

int Detect() {
#if defined(__i386__) || defined(__x86_64__)
  __builtin_cpu_init();
  int level = EIX_LEVEL_C;
  if (__builtin_cpu_supports("sse2") && __builtin_cpu_supports("ssse3")) level = EIX_LEVEL_SSSE3;
  if (level == EIX_LEVEL_SSSE3 && __builtin_cpu_supports("avx2")) level = EIX_LEVEL_AVX2;
#else
  int level = EIX_LEVEL_C;
#endif
  if (const char* cap = std::getenv("EIX_MAX_LEVEL")) {
    char* end = nullptr;
    long v = std::strtol(cap, &end, 10);
    if (end != cap && v >= EIX_LEVEL_C && v < level) level = static_cast<int>(v);
  }
  return level;
}

int Detected() {
  static const int detected = Detect();
  return detected;
}

std::atomic<int> g_level{-1};

}  // namespace

void Report(const char* unit, const char* condition) {
  EixDiagProc proc = g_diag.load(std::memory_order_acquire);
  if (proc) {
    proc(unit, condition);
  } else {
    std::fprintf(stderr, "%s: precondition failed: %s\n", unit, condition);
  }
}

int Level() {
  int level = g_level.load(std::memory_order_relaxed);
  if (level < 0) {
    level = Detected();
    g_level.store(level, std::memory_order_relaxed);
  }
  return level;
}

}  // namespace eix

extern "C" void eixsetdiagproc(EixDiagProc pfnProc) {
  eix::g_diag.store(pfnProc, std::memory_order_release);
}

extern "C" int eixgetlevel(void) { return eix::Level(); }

extern "C" int eixsetlevel(int iLevel) {
  int detected = eix::Detected();
  int level = iLevel < EIX_LEVEL_C ? EIX_LEVEL_C : (iLevel > detected ? detected : iLevel);
  eix::g_level.store(level, std::memory_order_relaxed);
  return level;
}
