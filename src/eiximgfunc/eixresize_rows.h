// The row loop of the vector resizers, written once over the workers of an
// instruction set (included by eixresize_ssse3.cpp and eixresize_avx2.cpp
// after their workers). Everything here has internal linkage, so each unit
// gets its own copy compiled for its own instruction set.
//
// A worker set W is a class constructed once per strip for a layout (it may
// set up masks there) with the members
//   Plane(to, from, units), Rgb24(to, from, units), Rgb24Widen(to, from, units),
//   Yuy2(to, from, units, odd)
//   Segments(dstRow, srcRow, plan)
// that fill the runs and the gather segments of one output row.
#ifndef EIX_RESIZE_ROWS_H
#define EIX_RESIZE_ROWS_H

#include <xmmintrin.h>

#include <cstring>

#include "eixcommon.h"
#include "eixgeometry.h"

namespace eix {
namespace {

// Every row of the strip; the layout is a template argument so that the row
// loop carries only its own run code.
template <class W, int L>
EIX_INLINE void ReplayRowsOfLayout(const GatherRows& rows, const GatherPlan* pPlan) {
  const W workers(L);
  const GatherRun* const pRuns = pPlan->aRun;
  const int nRuns = pPlan->nRuns;
  int yacc = 32768, nPrevRow = -1;
  unsigned char* pucOut = rows.pucDst;
  for (int r = 0; r < rows.nRows; ++r, pucOut += rows.nDstStride) {
    const int nSrcRow = yacc >> 16;
    yacc += rows.ystep;
    if (nSrcRow == nPrevRow) {
      std::memcpy(pucOut + rows.nStripStart, pucOut - rows.nDstStride + rows.nStripStart,
                  rows.nStripEnd - rows.nStripStart);
      continue;
    }
    nPrevRow = nSrcRow;
    const unsigned char* pucIn = rows.pucSrc + nSrcRow * rows.nSrcStride;
    // The hardware prefetchers do not foresee a jump over skipped source
    // rows; fetching the next row while this one is made saves much of the
    // wait for it.
    const int nNextRow = yacc >> 16;
    if (r + 1 < rows.nRows && nNextRow != nSrcRow) {
      const char* pcNext =
          reinterpret_cast<const char*>(rows.pucSrc + nNextRow * rows.nSrcStride + rows.nSrcFirst);
      for (int o = 0; o < rows.nSrcBytes; o += 64) _mm_prefetch(pcNext + o, _MM_HINT_T0);
    }
    for (int i = 0; i < nRuns; ++i) {
      const GatherRun& run = pRuns[i];
      if (L == 1) {
        workers.Plane(pucOut + run.nDst, pucIn + run.nBase, run.nUnits);
      } else if (L == 3) {
        if (run.nWiden) {
          workers.Rgb24Widen(pucOut + run.nDst, pucIn + run.nBase, run.nUnits);
        } else {
          workers.Rgb24(pucOut + run.nDst, pucIn + run.nBase, run.nUnits);
        }
      } else {
        workers.Yuy2(pucOut + run.nDst, pucIn + run.nBase, run.nUnits, run.nOdd);
      }
    }
    workers.Segments(pucOut, pucIn, pPlan);
  }
}

// Replays a plan on every row of its strip with the workers W.
template <class W>
EIX_INLINE void ReplayRows(const GatherRows& rows, const GatherPlan* pPlan) {
  switch (pPlan->nLayout) {
    case 1:
      ReplayRowsOfLayout<W, 1>(rows, pPlan);
      break;
    case 3:
      ReplayRowsOfLayout<W, 3>(rows, pPlan);
      break;
    default:
      ReplayRowsOfLayout<W, 4>(rows, pPlan);
      break;
  }
}

// The gather segments of one row for the chunk count of the plan, with
// Gather<K>(dstRow, srcRow, plan) of the worker set.
template <template <int> class Gather>
EIX_INLINE void GatherSegmentsOfPlan(unsigned char* pucDstRow, const unsigned char* pucSrcRow,
                                     const GatherPlan* pPlan) {
  switch (pPlan->nSegments == 0 ? 0 : pPlan->nChunks) {
    case 0:
      break;
    case 1:
      Gather<1>::Run(pucDstRow, pucSrcRow, pPlan);
      break;
    case 2:
      Gather<2>::Run(pucDstRow, pucSrcRow, pPlan);
      break;
    case 3:
      Gather<3>::Run(pucDstRow, pucSrcRow, pPlan);
      break;
    default:
      Gather<4>::Run(pucDstRow, pucSrcRow, pPlan);
      break;
  }
}

}  // namespace
}  // namespace eix

#endif  // EIX_RESIZE_ROWS_H
