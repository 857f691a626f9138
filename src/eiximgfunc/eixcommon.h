// Internal helpers shared by the kernel units: precondition reports and the
// instruction-set level that every kernel dispatches on.
#ifndef EIX_COMMON_H
#define EIX_COMMON_H

#include "mvfx/eiximgfunc.h"

// Marks the small routines of the vector kernels (primitives, block and row
// workers) that must be inlined into their loops whatever the optimisation
// level of the build: left out of line, each block costs a call and spills
// its vector registers, which on i386 (eight of them) doubles the
// instruction count of a frame.
#define EIX_INLINE inline __attribute__((always_inline))
// Unrolls the fixed loop that follows (over the groups of a block), so that
// its vectors stay in registers instead of arrays on the stack.
#define EIX_UNROLL _Pragma("GCC unroll 8")

namespace eix {

// Reports a failed precondition of `unit`; never ends the process.
void Report(const char* unit, const char* condition);

// The level in force: detected once, capped by EIX_MAX_LEVEL, lowered by
// eixsetlevel. A relaxed atomic load, cheap enough to read once per call.
int Level();

}  // namespace eix

// Checks a precondition: reports its text when it fails and clears `ok`.
#define EIX_CHECK(ok, unit, cond) \
  do {                            \
    if (!(cond)) {                \
      ::eix::Report(unit, #cond); \
      (ok) = false;               \
    }                             \
  } while (0)

#endif  // EIX_COMMON_H
