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

// A gather plan covers one strip of an output row in 16-byte blocks. A block
// loads K consecutive 16-byte chunks of the source row from its base offset
// and picks each output byte with one byte shuffle per chunk; a mask byte with
// its top bit set selects nothing, so the chunks' results are simply or-ed.
// A unit is one block, or two neighbouring blocks (one per 128-bit lane) for
// the 256-bit shuffle.
//
// Units that share their masks and whose bases move by a constant step form
// one segment: a steady scale factor gives long segments, whose masks stay in
// registers while the bases are stepped. The plan depends only on the columns,
// which every row shares; it is built once per strip and replayed on every
// row. A strip is at most kPlanBlocks blocks, which bounds the plan at about
// 22 KB of stack.
constexpr int kPlanBlocks = 256;
constexpr int kPlanMaxChunks = 4;

struct GatherSegment {
  int32_t nUnits;    // units in the segment
  int32_t nLanes;    // blocks per unit, 1 or 2
  int32_t nDst;      // output offset of the first unit; units follow without gaps
  int32_t aBase[2];  // source offset of the first unit's blocks, from the row start
  int32_t nStep;     // source offset from one unit to the next
  int32_t nMask;     // offset in aMask: chunk k, lane l at nMask + 16 * (k * nLanes + l)
};

struct GatherPlan {
  alignas(32) unsigned char aMask[kPlanBlocks * kPlanMaxChunks * 16];
  GatherSegment aSeg[kPlanBlocks];
  int nSegments;
  int nChunks;  // K, 1 to kPlanMaxChunks
};

// Replays a plan on one row.
using GatherRowProc = void (*)(unsigned char* pucDstRow, const unsigned char* pucSrcRow,
                               const GatherPlan* pPlan);
EIX_REALIGN void GatherRowSsse3(unsigned char* pucDstRow, const unsigned char* pucSrcRow,
                                const GatherPlan* pPlan);
EIX_REALIGN void GatherRowAvx2(unsigned char* pucDstRow, const unsigned char* pucSrcRow,
                               const GatherPlan* pPlan);

// Resizes with the vector gather when the geometry allows it; returns false
// (writing nothing) when it does not and the caller must use the reference.
// nLayout: 1 one byte per pixel, 3 three bytes per pixel, 4 YUY2 pairs.
// nLanes: blocks per unit that pfnRow takes, 1 (SSSE3) or 2 (AVX2).
bool ResizeGather(int nLayout, unsigned char* pucDst, int iDstW, int iDstH, int iDstWb,
                  const unsigned char* pucSrc, int iSrcW, int iSrcH, int iSrcWb,
                  GatherRowProc pfnRow, int nLanes);

}  // namespace eix

#endif  // EIX_GEOMETRY_H
