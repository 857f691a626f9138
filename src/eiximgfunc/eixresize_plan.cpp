// The gather plan of the vector resizers. Every destination row takes the
// same source columns, so the bytes that each output byte copies are worked
// out once per call and the vector workers replay the plan on every row. One
// walk over the output pixels finds the runs where the column moves by two
// pixels per output pixel (the long stretches of a halving); those become run
// units with fixed masks, and the bytes between them become 16-byte gather
// blocks with masks of their own. A destination row whose source row is the
// previous one's is a copy of the previous output row.
//
// Loads stay inside the source row: every gather block's source bytes must
// fit in at most kPlanMaxChunks chunks (downscaling by up to about four), a
// block near the row end loads its chunks from no further than the row's last
// byte, and a run unit is only planned where its whole source span lies in
// the row. Narrow rows and steeper downscaling take the reference path.
#include <cstring>

#include "eixgeometry.h"

namespace eix {

namespace {

constexpr RunMasks MakeRunMasks() {
  RunMasks m{};
  // Output byte o of a three-byte run copies source byte 6 * (o / 3) + o % 3.
  // Within block k that byte is r bytes into the window: at position r of the
  // first load, or (r from 16 on) at position r - 15 of the second.
  for (int k = 0; k < 3; ++k) {
    for (int i = 0; i < 16; ++i) {
      const int o = 16 * k + i;
      const int r = 6 * (o / 3) + o % 3 - kRunRgb24Window[k];
      const bool bSecond = r >= 16;
      const int nPos = bSecond ? r - kRunRgb24Second : r;
      m.aRgb24Order[k][i] = static_cast<unsigned char>(nPos);
      m.aRgb24Blend[k][nPos] = bSecond ? 0xff : 0;
    }
  }
  // Output pair q of a YUY2 run copies the bytes at 8 * q plus {0, 1, 4, 7}
  // (its first Y from an even source pixel) or {2, 1, 6, 7} (from an odd one).
  constexpr int kPattern[2][4] = {{0, 1, 4, 7}, {2, 1, 6, 7}};
  for (int p = 0; p < 2; ++p) {
    for (int c = 0; c < 2; ++c) {
      for (int i = 0; i < 16; ++i) {
        const int d = 8 * (i / 4) + kPattern[p][i % 4] - 16 * c;
        m.aYuy2[p][c][i] = (d >= 0 && d < 16) ? static_cast<unsigned char>(d) : 0x80;
      }
    }
  }
  // Output byte o of a widening run copies source byte 3 * (o / 6) + o % 3.
  for (int k = 0; k < 3; ++k) {
    for (int i = 0; i < 16; ++i) {
      const int o = 16 * k + i;
      m.aRgb24Widen[k][i] =
          static_cast<unsigned char>(3 * (o / 6) + o % 3 - kRunRgb24WidenWindow[k]);
    }
  }
  return m;
}

}  // namespace

extern const RunMasks kRunMasks = MakeRunMasks();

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

// A gather block before its masks: where it writes, the lowest source byte it
// reads and the offsets of its bytes from there.
struct PendingBlock {
  int32_t nDst;
  int32_t nLo;
  unsigned char aRel[16];
};

// Collects one strip's runs and gather blocks, then turns the blocks into
// segments once the strip's chunk count is known.
class PlanBuilder {
 public:
  PlanBuilder(GatherPlan& plan, int nLayout, int nLanes, int nLimit)
      : plan_(plan), nLanes_(nLanes), nLimit_(nLimit) {
    plan_.nLayout = nLayout;
    Reset();
  }

  void Reset() {
    plan_.nSegments = 0;
    plan_.nRuns = 0;
    nPending_ = 0;
    nMaxSpan_ = 1;
  }
  bool Empty() const { return nPending_ == 0 && plan_.nRuns == 0; }
  bool BlocksFull() const { return nPending_ == kPlanBlocks; }
  bool RunsFull() const { return plan_.nRuns == kPlanRuns; }

  void AddRun(const GatherRun& run) { plan_.aRun[plan_.nRuns++] = run; }

  // Takes the next 16 offsets of the walk as the block at output byte nDst;
  // false when they span more chunks than a block may load.
  bool AddBlock(ColumnWalk& walk, int nDst) {
    int anOffset[16];
    int lo = 0x7fffffff, hi = -1;
    for (int i = 0; i < 16; ++i) {
      const int o = walk.Next();
      anOffset[i] = o;
      lo = o < lo ? o : lo;
      hi = o > hi ? o : hi;
    }
    if (hi - lo >= 16 * kPlanMaxChunks) return false;
    PendingBlock& b = aPending_[nPending_++];
    b.nDst = nDst;
    b.nLo = lo;
    for (int i = 0; i < 16; ++i) b.aRel[i] = static_cast<unsigned char>(anOffset[i] - lo);
    if (hi - lo + 1 > nMaxSpan_) nMaxSpan_ = hi - lo + 1;
    return true;
  }

  // Builds the segments of the collected blocks; false when the source row is
  // too short for the chunks a block loads.
  bool Finish() {
    const int nChunks = (nMaxSpan_ + 15) / 16;
    if (nPending_ > 0 && nLimit_ < 16 * nChunks) return false;
    plan_.nChunks = nChunks;
    nBaseLimit_ = nLimit_ - 16 * nChunks;
    nMaskUsed_ = 0;
    for (int i = 0; i < nPending_;) {
      const bool bPair =
          nLanes_ == 2 && i + 1 < nPending_ && aPending_[i + 1].nDst == aPending_[i].nDst + 16;
      AddUnit(&aPending_[i], bPair ? 2 : 1);
      i += bPair ? 2 : 1;
    }
    return true;
  }

 private:
  void AddUnit(const PendingBlock* pBlocks, int nLanes) {
    const int nChunks = plan_.nChunks;
    unsigned char aucMask[2][kPlanMaxChunks][16];
    int anBase[2] = {0, 0};
    for (int l = 0; l < nLanes; ++l) {
      const PendingBlock& b = pBlocks[l];
      // A block near the row end loads from further left, so that its last
      // chunk ends at the row's last byte.
      const int nBase = b.nLo < nBaseLimit_ ? b.nLo : nBaseLimit_;
      const int nShift = b.nLo - nBase;
      for (int k = 0; k < nChunks; ++k) {
        for (int i = 0; i < 16; ++i) {
          const int d = b.aRel[i] + nShift - 16 * k;
          aucMask[l][k][i] = (d >= 0 && d < 16) ? static_cast<unsigned char>(d) : 0x80;
        }
      }
      anBase[l] = nBase;
    }
    if (Extends(pBlocks[0].nDst, nLanes, aucMask, anBase)) return;

    GatherSegment& seg = plan_.aSeg[plan_.nSegments++];
    seg.nUnits = 1;
    seg.nLanes = nLanes;
    seg.nDst = pBlocks[0].nDst;
    seg.aBase[0] = anBase[0];
    seg.aBase[1] = anBase[1];
    seg.nStep = 0;
    seg.nMask = nMaskUsed_;
    for (int k = 0; k < nChunks; ++k) {
      for (int l = 0; l < nLanes; ++l) {
        std::memcpy(plan_.aMask + nMaskUsed_ + 16 * (k * nLanes + l), aucMask[l][k], 16);
      }
    }
    nMaskUsed_ += 16 * nChunks * nLanes;
  }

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
    for (int k = 0; k < plan_.nChunks; ++k) {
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
  int nLanes_, nLimit_;
  int nBaseLimit_ = 0;
  int nMaskUsed_ = 0;
  int nMaxSpan_ = 1;
  int nPending_ = 0;
  PendingBlock aPending_[kPlanBlocks];
};

// Plans a whole row strip by strip and replays each strip on every row.
class RowResizer {
 public:
  RowResizer(int nLayout, unsigned char* pucDst, int iDstW, int iDstH, int iDstWb,
             const unsigned char* pucSrc, int iSrcW, int iSrcH, int iSrcWb, GatherRowsProc pfnRows,
             int nLanes)
      : nLayout_(nLayout),
        pucDst_(pucDst),
        iDstH_(iDstH),
        pucSrc_(pucSrc),
        iSrcWb_(iSrcWb),
        pfnRows_(pfnRows),
        nRowBytes_(OutputRowBytes(nLayout, iDstW)),
        nLimit_(nLayout == 4 ? 2 * iSrcW : nLayout * iSrcW),
        nUnit_(nLayout == 3 ? kRunUnitRgb24 : kRunUnitPlane),
        xstep_((iSrcW * 65536 - 65536) / iDstW),
        ystep_((iSrcH * 65536 - 65536) / iDstH),
        // YUY2 output rows follow each other without gaps, whatever iDstWb says.
        nDstStride_(nLayout == 4 ? nRowBytes_ : iDstWb),
        walk_(nLayout, xstep_),
        builder_(plan_, nLayout, nLanes, nLimit_) {}

  bool Run() {
    // The columns by accumulation, as in the reference; a run is a stretch of
    // output pixels whose column moves by two from each one to the next. The
    // step differs from two pixels by e (in 1/65536 pixel); when it differs
    // by a pixel or more there are no runs.
    const int nPixels = nLayout_ == 4 ? 2 * (nRowBytes_ / 4) : nRowBytes_ / nLayout_;
    const uint32_t xstep = static_cast<uint32_t>(xstep_);
    const int e = xstep_ - 2 * 65536;
    if (nLayout_ == 3 && xstep_ >= 32768 - 4096 && xstep_ <= 32768 + 4096) return RunWidening();
    if (e <= -65536 || e >= 65536) return Gap(nRowBytes_) && Flush(nRowBytes_);
    uint32_t acc = 32768;
    int j = 0;
    while (j < nPixels) {
      // Pixel j starts a run of itself and nMore more pixels.
      const int nRunStart = j;
      const int xRunStart = static_cast<int>(acc >> 16);
      int nMore;
      if (e >= -4096 && e <= 4096) {
        // Runs of 16 pixels or more: the step is two pixels while the
        // fraction f of the accumulator stays clear of the carry (e > 0) or
        // the borrow (e < 0), and f moves by e per pixel, so the run's end
        // is worked out at once.
        const int f = static_cast<int>(acc & 0xffff);
        if (e == 0) {
          nMore = nPixels;
        } else if (e < 0) {
          nMore = f >= -e ? (f + e) / -e + 1 : 0;
        } else {
          nMore = f < 65536 - e ? (65535 - e - f) / e + 1 : 0;
        }
        if (nMore > nPixels - 1 - j) nMore = nPixels - 1 - j;
      } else {
        uint32_t a = acc + xstep;
        uint32_t xNext = static_cast<uint32_t>(xRunStart) + 2;
        for (nMore = 0; j + 1 + nMore < nPixels && (a >> 16) == xNext; ++nMore) {
          a += xstep;
          xNext += 2;
        }
      }
      j += 1 + nMore;
      acc += static_cast<uint32_t>(1 + nMore) * xstep;
      if (!AddRun(nRunStart, j, xRunStart)) return false;
    }
    return Gap(nRowBytes_) && Flush(nRowBytes_);
  }

 private:
  // Three-byte pixels near a doubling: a widening run is a stretch of output
  // pixel pairs that both take one column, the column moving by one from
  // pair to pair.
  bool RunWidening() {
    const int nPixels = nRowBytes_ / 3;
    const uint32_t xstep = static_cast<uint32_t>(xstep_);
    uint32_t acc = 32768;
    int j = 0;
    while (j + 1 < nPixels) {
      const uint32_t x = acc >> 16;
      if (((acc + xstep) >> 16) != x) {
        ++j;
        acc += xstep;
        continue;
      }
      int nPairs = 1;
      uint32_t a = acc + 2 * xstep;
      while (j + 2 * nPairs + 1 < nPixels && (a >> 16) == x + nPairs &&
             ((a + xstep) >> 16) == x + nPairs) {
        ++nPairs;
        a += 2 * xstep;
      }
      if (!AddRun(j, j + 2 * nPairs, static_cast<int>(x), true)) return false;
      j += 2 * nPairs;
      acc = a;
    }
    return Gap(nRowBytes_) && Flush(nRowBytes_);
  }

  // Plans output pixels [a, b), whose columns are xa, xa + 2, ... (widening:
  // xa, xa, xa + 1, xa + 1, ...) as run units, after gather blocks for the
  // bytes before them.
  bool AddRun(int a, int b, int xa, bool bWiden = false) {
    int nDst, nBase, nBytes, nOdd = 0;
    switch (nLayout_) {
      case 1:
        nDst = a;
        nBase = xa;
        nBytes = b - a;
        break;
      case 3:
        nDst = 3 * a;
        nBase = 3 * xa;
        nBytes = 3 * (b - a);
        break;
      default: {
        // Whole output pairs only; a pair's U comes from its first pixel's
        // source pair, its V from its second's.
        const int p0 = (a + 1) / 2, p1 = b / 2;
        if (p1 <= p0) return true;
        const int c = xa + 2 * (2 * p0 - a);
        nOdd = c & 1;
        nDst = 4 * p0;
        nBase = 4 * (c >> 1);
        nBytes = 4 * (p1 - p0);
        break;
      }
    }
    if (nBytes < nUnit_) return true;
    const int nSpan = bWiden ? kRunRgb24WidenSource : 2 * nUnit_;  // source bytes a unit reads
    int nUnits = nBytes / nUnit_;
    while (nUnits > 0 && nBase + nSpan * nUnits > nLimit_) --nUnits;
    if (nUnits == 0) return true;
    if (!Gap(nDst)) return false;
    if (builder_.RunsFull() && !Flush(nDst)) return false;
    builder_.AddRun(GatherRun{nDst, nBase, nUnits, nOdd, bWiden ? 1 : 0});
    nPos_ = nDst + nUnits * nUnit_;
    return true;
  }

  // Plans gather blocks over output bytes [nPos_, nEnd). The last block ends
  // at nEnd and may rewrite bytes before it with the values they already have.
  bool Gap(int nEnd) {
    if (nPos_ >= nEnd) return true;
    // A gap shorter than a block takes the block that ends at it (or the
    // row's first block, which reaches past it).
    int g = nPos_;
    if (nEnd - g < 16) g = nEnd >= 16 ? nEnd - 16 : 0;
    walk_.Seek(g);
    do {
      if (!Block(g, g > nPos_ ? g : nPos_)) return false;
      g += 16;
    } while (g + 16 <= nEnd);
    if (g < nEnd) {
      walk_.Seek(nEnd - 16);
      if (!Block(nEnd - 16, g)) return false;
    }
    nPos_ = nEnd;
    return true;
  }

  // Adds the block at output byte nDst; the bytes before nPlanned are planned
  // already, so a full strip ends there.
  bool Block(int nDst, int nPlanned) {
    if (builder_.BlocksFull() && !Flush(nPlanned)) return false;
    return builder_.AddBlock(walk_, nDst);
  }

  // Replays the strip planned so far, output bytes [nStripStart_, nEnd), on
  // every row, and starts the next strip at nEnd.
  bool Flush(int nEnd) {
    if (builder_.Empty()) return true;
    if (!builder_.Finish()) return false;
    // The source bytes the strip reads, for the workers to prefetch.
    int nSrcLo = nLimit_, nSrcHi = 0;
    auto span = [&](int lo, int hi) {
      nSrcLo = lo < nSrcLo ? lo : nSrcLo;
      nSrcHi = hi > nSrcHi ? hi : nSrcHi;
    };
    for (int i = 0; i < plan_.nRuns; ++i) {
      const GatherRun& run = plan_.aRun[i];
      span(run.nBase, run.nBase + (run.nWiden ? kRunRgb24WidenSource : 2 * nUnit_) * run.nUnits);
    }
    for (int i = 0; i < plan_.nSegments; ++i) {
      const GatherSegment& seg = plan_.aSeg[i];
      for (int l = 0; l < seg.nLanes; ++l) {
        const int nFirst = seg.aBase[l], nLast = seg.aBase[l] + seg.nStep * (seg.nUnits - 1);
        span(nFirst < nLast ? nFirst : nLast,
             (nFirst > nLast ? nFirst : nLast) + 16 * plan_.nChunks);
      }
    }
    GatherRows rows;
    rows.pucDst = pucDst_;
    rows.nDstStride = nDstStride_;
    rows.pucSrc = pucSrc_;
    rows.nSrcStride = iSrcWb_;
    rows.nSrcFirst = nSrcLo;
    rows.nSrcBytes = nSrcHi - nSrcLo;
    rows.nRows = iDstH_;
    rows.ystep = ystep_;
    rows.nStripStart = nStripStart_;
    rows.nStripEnd = nEnd;
    pfnRows_(&rows, &plan_);
    builder_.Reset();
    nStripStart_ = nEnd;
    return true;
  }

  const int nLayout_;
  unsigned char* const pucDst_;
  const int iDstH_;
  const unsigned char* const pucSrc_;
  const int iSrcWb_;
  const GatherRowsProc pfnRows_;
  const int nRowBytes_, nLimit_, nUnit_;
  const int xstep_, ystep_;
  const intptr_t nDstStride_;
  int nPos_ = 0;         // output bytes before this one are planned
  int nStripStart_ = 0;  // first output byte of the strip being planned
  ColumnWalk walk_;
  GatherPlan plan_;
  PlanBuilder builder_;
};

}  // namespace

bool ResizeGather(int nLayout, unsigned char* pucDst, int iDstW, int iDstH, int iDstWb,
                  const unsigned char* pucSrc, int iSrcW, int iSrcH, int iSrcWb,
                  GatherRowsProc pfnRows, int nLanes) {
  if (OutputRowBytes(nLayout, iDstW) < 16) return false;
  RowResizer resizer(nLayout, pucDst, iDstW, iDstH, iDstWb, pucSrc, iSrcW, iSrcH, iSrcWb, pfnRows,
                     nLanes);
  return resizer.Run();
}

}  // namespace eix
