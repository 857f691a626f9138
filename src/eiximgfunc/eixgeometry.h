// Internals shared by the flip and the resizer units: the plain reference
// kernels, the gather plan that the vector resizers replay on every row, and
// the per-instruction-set workers. Only the units of these two kernels
// include it.
//
// The vector files are compiled with their own instruction-set flags, so this
// header holds declarations and plain data only: an inline function defined
// here would be compiled once per instruction set and the linker could keep
// any one of the copies for every caller.
#ifndef EIX_GEOMETRY_H
#define EIX_GEOMETRY_H

#include <cstdint>

// The vector workers are entered from code compiled for plain i686, whose
// callers may hand over a stack aligned to 4 bytes only; the workers realign
// their own frame before they spill a vector register.
#if defined(__i386__)
#define EIX_REALIGN __attribute__((force_align_arg_pointer))
#else
#define EIX_REALIGN
#endif

namespace eix {

// Reference kernels: the behaviour written out directly, one step at a time.
// Arguments are already checked by the entry points.
void FlipRef(unsigned char* pucDst, const unsigned char* pucSrc, int iH, int iWb);
void ResizeRgb24Ref(unsigned char* pucDst, int iDstW, int iDstH, int iDstWb,
                    const unsigned char* pucSrc, int iSrcW, int iSrcH, int iSrcWb);
void ResizePlaneRef(unsigned char* pucDst, int iDstW, int iDstH, int iDstWb,
                    const unsigned char* pucSrc, int iSrcW, int iSrcH, int iSrcWb);
void ResizeYuy2Ref(unsigned char* pucDst, int iDstW, int iDstH, const unsigned char* pucSrc,
                   int iSrcW, int iSrcH, int iSrcWb);

// The vector flip: the same bytes as FlipRef.
EIX_REALIGN void FlipSsse3(unsigned char* pucDst, const unsigned char* pucSrc, int iH, int iWb);

// A gather plan covers one strip of an output row and is replayed on every
// row: the columns are the same on all rows, so it is built once per call
// (and per strip where a row needs more than one plan).
//
// Where the source column moves by exactly two pixels per output pixel (the
// long stretches of a halving), the plan holds runs: whole units of output
// that the workers fill with fixed masks or even-byte packing. The rest of the
// row is 16-byte gather blocks. A block loads K consecutive 16-byte chunks of
// the source row from its base offset and picks each output byte with one
// byte shuffle per chunk; a mask byte with its top bit set selects nothing, so
// the chunks' results are simply or-ed. A gather unit is one block, or two
// neighbouring blocks (one per 128-bit lane) for the 256-bit shuffle.
//
// Gather units that share their masks and whose bases move by a constant step
// form one segment, whose masks stay in registers while the bases are
// stepped. A strip holds at most kPlanBlocks gather blocks and kPlanRuns runs,
// which bounds the plan at about 24 KB of stack (and its builder at 6 KB more).
constexpr int kPlanBlocks = 256;
constexpr int kPlanRuns = 64;
constexpr int kPlanMaxChunks = 4;

// Output bytes of one run unit. A unit reads only source bytes below its base
// plus twice its width, and the next unit's base is that far on. The 256-bit
// workers take two units at a time.
constexpr int kRunUnitPlane = 16;  // one byte per pixel and YUY2
constexpr int kRunUnitRgb24 = 48;  // 16 pixels of three bytes

// The fixed masks of the run workers, defined once in the plan unit.
//
// A three-byte run's 48-byte unit is three blocks. Block k needs the 31
// source bytes from kRunRgb24Window[k] on (from the unit's base), of which it
// keeps three, skips three, and so on. It loads 16 bytes there and 16 bytes
// from 15 bytes further: the kept bytes of the two loads then sit at
// complementary positions, so one byte blend (aRgb24Blend[k], top bit set
// where the second load's byte is taken) and one shuffle (aRgb24Order[k])
// make the block.
//
// A YUY2 run's 16-byte unit reads two chunks from its base with masks
// aYuy2[nOdd][0] and [1], or-ed.
//
// A three-byte widening run (the long stretches of a doubling: each source
// pixel twice) makes its 48-byte unit from the 24 source bytes at its base:
// block k loads 16 bytes at kRunRgb24WidenWindow[k] and shuffles them with
// aRgb24Widen[k]. The three loads stay inside the unit's 24 bytes.
constexpr int kRunRgb24Window[3] = {0, 31, 62};
constexpr int kRunRgb24Second = 15;
constexpr int kRunRgb24WidenWindow[3] = {0, 7, 8};
constexpr int kRunRgb24WidenSource = 24;  // source bytes of one widening unit
struct RunMasks {
  alignas(16) unsigned char aRgb24Blend[3][16];
  alignas(16) unsigned char aRgb24Order[3][16];
  alignas(16) unsigned char aYuy2[2][2][16];
  alignas(16) unsigned char aRgb24Widen[3][16];
};
extern const RunMasks kRunMasks;

struct GatherSegment {
  int32_t nUnits;    // units in the segment
  int32_t nLanes;    // blocks per unit, 1 or 2
  int32_t nDst;      // output offset of the first unit; units follow without gaps
  int32_t aBase[2];  // source offset of the first unit's blocks, from the row start
  int32_t nStep;     // source offset from one unit to the next
  int32_t nMask;     // offset in aMask: chunk k, lane l at nMask + 16 * (k * nLanes + l)
};

// Output pixel i of a run copies source pixel 2 * i from the run's base (a
// widening run: pixel i / 2). For YUY2 the run is whole output pairs; nOdd
// tells whether its first pair's Y comes from an odd source pixel (Y at
// base + 2, U at base + 1) or an even one (Y at base, U at base + 1).
struct GatherRun {
  int32_t nDst;    // output offset
  int32_t nBase;   // source offset of the first unit
  int32_t nUnits;  // units of the worker's run width
  int32_t nOdd;    // YUY2 only: 1 when the first Y is from an odd pixel
  int32_t nWiden;  // three-byte layout only: 1 for a widening run
};

struct GatherPlan {
  alignas(32) unsigned char aMask[kPlanBlocks * kPlanMaxChunks * 16];
  GatherSegment aSeg[kPlanBlocks];
  GatherRun aRun[kPlanRuns];
  int nSegments;
  int nRuns;
  int nChunks;  // K, 1 to kPlanMaxChunks
  int nLayout;  // 1 one byte per pixel, 3 three bytes per pixel, 4 YUY2 pairs
};

// The rows a plan is replayed on: destination row r (stride nDstStride)
// copies source row (32768 + r * ystep) >> 16 (stride nSrcStride) in output
// bytes [nStripStart, nStripEnd); a row whose source row is the previous
// one's is a copy of the previous output row's strip. The nSrcBytes from
// byte nSrcFirst of the next source row, those the strip reads, are fetched
// into the cache while a row is made.
struct GatherRows {
  unsigned char* pucDst;
  intptr_t nDstStride;
  const unsigned char* pucSrc;
  intptr_t nSrcStride;
  int nSrcFirst, nSrcBytes;
  int nRows;
  int ystep;
  int nStripStart, nStripEnd;
};

// Replays a plan on every row.
using GatherRowsProc = void (*)(const GatherRows* pRows, const GatherPlan* pPlan);
EIX_REALIGN void GatherRowsSsse3(const GatherRows* pRows, const GatherPlan* pPlan);
EIX_REALIGN void GatherRowsAvx2(const GatherRows* pRows, const GatherPlan* pPlan);

// Resizes with the vector gather when the geometry allows it; returns false
// when it does not and the caller must use the reference (which then writes
// every output byte again, so a partial gather leaves no trace).
// nLayout: 1 one byte per pixel, 3 three bytes per pixel, 4 YUY2 pairs.
// nLanes: blocks per gather unit that pfnRows takes, 1 (SSSE3) or 2 (AVX2).
bool ResizeGather(int nLayout, unsigned char* pucDst, int iDstW, int iDstH, int iDstWb,
                  const unsigned char* pucSrc, int iSrcW, int iSrcH, int iSrcWb,
                  GatherRowsProc pfnRows, int nLanes);

}  // namespace eix

#endif  // EIX_GEOMETRY_H
