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
  auto scan = [&](int nStart) {
    walk.Seek(nStart);
    int lo = walk.Next(), hi = lo;
    for (int i = 1; i < 16; ++i) {
      int o = walk.Next();
      if (o < lo) lo = o;
      if (o > hi) hi = o;
    }
    if (hi - lo + 1 > nMaxSpan) nMaxSpan = hi - lo + 1;
    if (hi > nLastByte) nLastByte = hi;
  };
  int nStart = 0;
  for (; nStart + 16 <= nRowBytes; nStart += 16) scan(nStart);
  if (nStart < nRowBytes) scan(nRowBytes - 16);
  *pnMaxSpan = nMaxSpan;
  *pnLastByte = nLastByte;
}

void AddBlock(GatherPlan& plan, ColumnWalk& walk, int nStart, int nBaseLimit) {
  int anOffset[16];
  walk.Seek(nStart);
  int lo = 0x7fffffff;
  for (int i = 0; i < 16; ++i) {
    anOffset[i] = walk.Next();
    if (anOffset[i] < lo) lo = anOffset[i];
  }
  // A block near the row end loads from further left, so that its last chunk
  // ends at the last byte the row reaches.
  const int nBase = lo < nBaseLimit ? lo : nBaseLimit;
  const int b = plan.nBlocks++;
  plan.aBase[b] = nBase;
  plan.aDst[b] = nStart;
  unsigned char* pucMask = plan.aMask + (b / 2) * plan.nChunks * 32 + (b % 2) * 16;
  for (int k = 0; k < plan.nChunks; ++k) {
    for (int i = 0; i < 16; ++i) {
      const int d = anOffset[i] - nBase - 16 * k;
      pucMask[32 * k + i] = (d >= 0 && d < 16) ? static_cast<unsigned char>(d) : 0x80;
    }
  }
}

}  // namespace

bool ResizeGather(int nLayout, unsigned char* pucDst, int iDstW, int iDstH, int iDstWb,
                  const unsigned char* pucSrc, int iSrcW, int iSrcH, int iSrcWb,
                  GatherRowProc pfnRow) {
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
  plan.nChunks = nChunks;
  for (int s0 = 0; s0 < nRowBytes; s0 += kPlanBlocks * 16) {
    const int s1 = s0 + kPlanBlocks * 16 < nRowBytes ? s0 + kPlanBlocks * 16 : nRowBytes;
    plan.nBlocks = 0;
    int nStart = s0;
    for (; nStart + 16 <= s1; nStart += 16) AddBlock(plan, walk, nStart, nBaseLimit);
    if (nStart < s1) AddBlock(plan, walk, s1 - 16, nBaseLimit);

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
