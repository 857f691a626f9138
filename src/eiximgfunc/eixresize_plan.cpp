// The gather plan of the vector resizers. Every destination row takes the
// same source columns, so the byte that each output byte copies is worked out
// once per call, strip by strip, as 16-byte blocks of shuffle masks over a few
// 16-byte chunks of the source row; the vector workers then replay the plan on
// every row. A destination row whose source row is the previous one's is a
// copy of the previous output row.
//
// The plan is only used where it is exact and stays inside the bytes that the
// reference reads: every block's source bytes must fit in at most
// kPlanMaxChunks chunks (downscaling by up to about four), and a block near
// the row end loads its chunks from no further than the last byte the row's
// columns reach. Narrow rows and steeper downscaling take the reference path.
#include <cstring>

#include "eixgeometry.h"

namespace eix {
namespace {

// Walks the source byte offsets of one output row, output byte by output byte,
// with the same 16.16 accumulators as the reference kernels.
class ColumnWalk {
 public:
  ColumnWalk(int nLayout, int xstep) : nLayout_(nLayout), xstep_(static_cast<uint32_t>(xstep)) {}

  // Positions the walk at output byte nByte of the row. Runs once per strip,
  // so it may multiply and divide.
  void Seek(int nByte) {
    switch (nLayout_) {
      case 1:
        nPhase_ = 0;
        Load(nByte);
        break;
      case 3:
        nPhase_ = nByte % 3;
        Load(nByte / 3);
        break;
      default:
        nPhase_ = nByte % 4;
        Load(2 * (nByte / 4));
        break;
    }
  }

  // The source offset of the current output byte; moves to the next byte.
  int Next() {
    int nOffset;
    switch (nLayout_) {
      case 1:
        nOffset = x0_;
        Advance();
        return nOffset;
      case 3:
        nOffset = 3 * x0_ + nPhase_;
        if (++nPhase_ == 3) {
          nPhase_ = 0;
          Advance();
        }
        return nOffset;
      default:
        switch (nPhase_) {
          case 0:
            nOffset = 2 * x0_;
            break;
          case 1:
            nOffset = 4 * (x0_ >> 1) + 1;
            break;
          case 2:
            nOffset = 2 * x1_;
            break;
          default:
            nOffset = 4 * (x1_ >> 1) + 3;
            break;
        }
        if (++nPhase_ == 4) {
          nPhase_ = 0;
          Advance();
        }
        return nOffset;
    }
  }

 private:
  // Sets the accumulator for destination pixel j (the first of a pair for
  // YUY2) and reads its column(s).
  void Load(int j) {
    acc_ = static_cast<uint32_t>(32768 + static_cast<int64_t>(j) * xstep_);
    Read();
  }
  void Advance() {
    acc_ += xstep_;
    Read();
  }
  void Read() {
    x0_ = static_cast<int>(acc_ >> 16);
    if (nLayout_ == 4) {
      acc_ += xstep_;
      x1_ = static_cast<int>(acc_ >> 16);
    }
  }

  int nLayout_;
  uint32_t xstep_;
  // Unsigned: past the last pixel of a row the walk may step beyond the range
  // of int without ever using the value.
  uint32_t acc_ = 0;
  int nPhase_ = 0;
  int x0_ = 0, x1_ = 0;
};

int OutputRowBytes(int nLayout, int iDstW) {
  return nLayout == 4 ? 4 * (iDstW / 2) : nLayout * iDstW;
}

// Scans the blocks of one row: the widest block's span and the last source
// byte any column reaches.
void ScanRow(ColumnWalk& walk, int nRowBytes, int* pnMaxSpan, int* pnLastByte) {
  int nMaxSpan = 0, nLastByte = 0;
  // The blocks follow each other, so one walk serves them all; only the
  // overlapping block at the row end needs its own start.
  auto scan = [&]() {
    int lo = walk.Next(), hi = lo;
    for (int i = 1; i < 16; ++i) {
      int o = walk.Next();
      if (o < lo) lo = o;
      if (o > hi) hi = o;
    }
    if (hi - lo + 1 > nMaxSpan) nMaxSpan = hi - lo + 1;
    if (hi > nLastByte) nLastByte = hi;
  };
  walk.Seek(0);
  int nStart = 0;
  for (; nStart + 16 <= nRowBytes; nStart += 16) scan();
  if (nStart < nRowBytes) {
    walk.Seek(nRowBytes - 16);
    scan();
  }
  *pnMaxSpan = nMaxSpan;
  *pnLastByte = nLastByte;
}

// Masks and base of the next block of the walk.
void BuildBlock(ColumnWalk& walk, int nChunks, int nBaseLimit,
                unsigned char aucMask[kPlanMaxChunks][16], int* pnBase) {
  int anOffset[16];
  int lo = 0x7fffffff;
  for (int i = 0; i < 16; ++i) {
    anOffset[i] = walk.Next();
    if (anOffset[i] < lo) lo = anOffset[i];
  }
  // A block near the row end loads from further left, so that its last chunk
  // ends at the last byte the row reaches.
  const int nBase = lo < nBaseLimit ? lo : nBaseLimit;
  for (int k = 0; k < nChunks; ++k) {
    for (int i = 0; i < 16; ++i) {
      const int d = anOffset[i] - nBase - 16 * k;
      aucMask[k][i] = (d >= 0 && d < 16) ? static_cast<unsigned char>(d) : 0x80;
    }
  }
  *pnBase = nBase;
}

// Builds the plan of one strip of the output row, unit by unit.
class PlanBuilder {
 public:
  PlanBuilder(GatherPlan& plan, ColumnWalk& walk, int nChunks, int nBaseLimit)
      : plan_(plan), walk_(walk), nChunks_(nChunks), nBaseLimit_(nBaseLimit) {
    plan_.nChunks = nChunks;
    plan_.nSegments = 0;
  }

  void Reset() {
    plan_.nSegments = 0;
    nMaskUsed_ = 0;
  }

  // Adds a unit of nLanes blocks at output byte nStart, where the walk
  // stands.
  void AddUnit(int nStart, int nLanes) {
    unsigned char aucMask[2][kPlanMaxChunks][16];
    int anBase[2] = {0, 0};
    for (int l = 0; l < nLanes; ++l) {
      BuildBlock(walk_, nChunks_, nBaseLimit_, aucMask[l], &anBase[l]);
    }
    if (Extends(nStart, nLanes, aucMask, anBase)) return;

    GatherSegment& seg = plan_.aSeg[plan_.nSegments++];
    seg.nUnits = 1;
    seg.nLanes = nLanes;
    seg.nDst = nStart;
    seg.aBase[0] = anBase[0];
    seg.aBase[1] = anBase[1];
    seg.nStep = 0;
    seg.nMask = nMaskUsed_;
    for (int k = 0; k < nChunks_; ++k) {
      for (int l = 0; l < nLanes; ++l) {
        std::memcpy(plan_.aMask + nMaskUsed_ + 16 * (k * nLanes + l), aucMask[l][k], 16);
      }
    }
    nMaskUsed_ += 16 * nChunks_ * nLanes;
  }

 private:
  // Whether the unit continues the last segment; if so the segment takes it.
  bool Extends(int nStart, int nLanes, unsigned char aucMask[2][kPlanMaxChunks][16],
               const int anBase[2]) {
    if (plan_.nSegments == 0) return false;
    GatherSegment& seg = plan_.aSeg[plan_.nSegments - 1];
    if (seg.nLanes != nLanes || seg.nDst + 16 * nLanes * seg.nUnits != nStart) return false;
    const int nStep = seg.nUnits == 1 ? anBase[0] - seg.aBase[0] : seg.nStep;
    for (int l = 0; l < nLanes; ++l) {
      if (anBase[l] != seg.aBase[l] + nStep * seg.nUnits) return false;
    }
    for (int k = 0; k < nChunks_; ++k) {
      for (int l = 0; l < nLanes; ++l) {
        if (std::memcmp(plan_.aMask + seg.nMask + 16 * (k * nLanes + l), aucMask[l][k], 16)) {
          return false;
        }
      }
    }
    seg.nStep = nStep;
    ++seg.nUnits;
    return true;
  }

  GatherPlan& plan_;
  ColumnWalk& walk_;
  int nChunks_, nBaseLimit_;
  int nMaskUsed_ = 0;
};

}  // namespace

bool ResizeGather(int nLayout, unsigned char* pucDst, int iDstW, int iDstH, int iDstWb,
                  const unsigned char* pucSrc, int iSrcW, int iSrcH, int iSrcWb,
                  GatherRowProc pfnRow, int nLanes) {
  const int nRowBytes = OutputRowBytes(nLayout, iDstW);
  if (nRowBytes < 16) return false;
  const int xstep = (iSrcW * 65536 - 65536) / iDstW;
  const int ystep = (iSrcH * 65536 - 65536) / iDstH;
  // YUY2 output rows follow each other without gaps, whatever iDstWb says.
  const intptr_t nDstStride = nLayout == 4 ? nRowBytes : iDstWb;

  ColumnWalk walk(nLayout, xstep);
  int nMaxSpan, nLastByte;
  ScanRow(walk, nRowBytes, &nMaxSpan, &nLastByte);
  const int nChunks = (nMaxSpan + 15) / 16;
  if (nChunks > kPlanMaxChunks || nLastByte + 1 < 16 * nChunks) return false;
  const int nBaseLimit = nLastByte + 1 - 16 * nChunks;

  GatherPlan plan;
  PlanBuilder builder(plan, walk, nChunks, nBaseLimit);
  for (int s0 = 0; s0 < nRowBytes; s0 += kPlanBlocks * 16) {
    const int s1 = s0 + kPlanBlocks * 16 < nRowBytes ? s0 + kPlanBlocks * 16 : nRowBytes;
    builder.Reset();
    walk.Seek(s0);
    int nStart = s0;
    for (; nStart + 16 * nLanes <= s1; nStart += 16 * nLanes) builder.AddUnit(nStart, nLanes);
    for (; nStart + 16 <= s1; nStart += 16) builder.AddUnit(nStart, 1);
    // The row end: one block that ends at the last output byte, rewriting
    // bytes of the previous block with the values they already have.
    if (nStart < s1) {
      walk.Seek(s1 - 16);
      builder.AddUnit(s1 - 16, 1);
    }

    int yacc = 32768, nPrevRow = -1;
    for (int r = 0; r < iDstH; ++r) {
      const int nSrcRow = yacc >> 16;
      yacc += ystep;
      unsigned char* pucOut = pucDst + r * nDstStride;
      if (nSrcRow == nPrevRow) {
        std::memcpy(pucOut + s0, pucOut - nDstStride + s0, s1 - s0);
      } else {
        pfnRow(pucOut, pucSrc + static_cast<intptr_t>(nSrcRow) * iSrcWb, &plan);
      }
      nPrevRow = nSrcRow;
    }
  }
  return true;
}

}  // namespace eix
