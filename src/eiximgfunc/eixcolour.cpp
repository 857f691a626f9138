// The chroma tables of the YUV to BGR24 converters, computed by the compiler
// in exact integer arithmetic: k is a ratio of integers, so an exact half
// (anUToB at i = 3 and i = 253) is recognised and goes away from zero.
#include "eixcolour.h"

namespace eix {
namespace {

constexpr void FillChromaTable(int32_t* pnTable, int32_t nNum, int32_t nDen) {
  for (int i = 0; i < 256; ++i) {
    const int32_t n = (i - 128) * nNum;
    const int32_t nAbs = n < 0 ? -n : n;
    const int32_t nRounded = (2 * nAbs + nDen) / (2 * nDen);
    pnTable[i] = n < 0 ? -nRounded : nRounded;
  }
}

constexpr ChromaTables MakeChromaTables() {
  ChromaTables t{};
  FillChromaTable(t.anUToG, 344136, 1000000);
  FillChromaTable(t.anVToG, 714136, 1000000);
  FillChromaTable(t.anVToR, 1402, 1000);
  FillChromaTable(t.anUToB, 1772, 1000);
  return t;
}

constexpr ChromaTables kBuilt = MakeChromaTables();
static_assert(kBuilt.anUToB[3] == -222 && kBuilt.anUToB[253] == 222,
              "exact halves go away from zero");

}  // namespace

extern const ChromaTables kChroma = kBuilt;

}  // namespace eix
