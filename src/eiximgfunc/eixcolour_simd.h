// The vector converters, written once over the primitives of an instruction
// set (eixcolour_isa_ssse3.h or eixcolour_isa_avx2.h, included first). A
// block is 16 pixels per 128-bit lane; the pixels after the last whole block
// of a row go through the reference row routines, so no load or store ever
// leaves the row. Every template here has internal linkage, so each unit that
// includes this file gets its own copy, compiled for its own instruction set.
//
// The arithmetic is the reference's, term by term:
// - YUV to BGR24: a chroma byte c becomes x = 2 (c − 128); one rounding high
//   multiply (x × k + 2^14) >> 15 per table gives exactly that table's entry
//   for all 256 values (the constants in eixcolour.h); sums and the final
//   clamp are 16-bit with saturating packs.
// - BGR24 to YUV: the luma accumulator is exact in 32 bits as two pairwise
//   multiply-adds, (B, G) · (7503, 19222) + (R, G) · (19588, 19221). The
//   accumulators are linear, so the sum over a block or pair is the same
//   multiply-add on the block's channel sums, which fit 16 bits. The chroma
//   step (d × w) >> 16 is a signed 16-bit high multiply.
#ifndef EIX_COLOUR_SIMD_H
#define EIX_COLOUR_SIMD_H

#include "eixcolour.h"
#include "eixcommon.h"

namespace eix {
namespace {

// A 32-byte constant: a 16-byte pattern repeated for both lanes.
struct Const32 {
  alignas(32) unsigned char a[32];
};

constexpr Const32 Repeat16(const unsigned char* puc) {
  Const32 c{};
  for (int i = 0; i < 32; ++i) c.a[i] = puc[i % 16];
  return c;
}

// The 16 pixels of a lane travel to the BGR24 interleave as three packed
// registers: P0 = B 0…7, G 0…7; P1 = R 0…7, B 8…15; P2 = G 8…15, R 8…15.
// Returns the register (0 … 2) and byte that hold channel nChannel (0 B, 1 G,
// 2 R) of pixel p.
constexpr int PackedSource(int p, int nChannel, int* pnByte) {
  const bool bHigh = p >= 8;
  switch (nChannel) {
    case 0:
      *pnByte = p;
      return bHigh ? 1 : 0;
    case 1:
      *pnByte = bHigh ? p - 8 : p + 8;
      return bHigh ? 2 : 0;
    default:
      *pnByte = p;
      return bHigh ? 2 : 1;
  }
}

// The mask that takes from packed register nSource its bytes of piece nPiece
// (0 … 2) of a 16-pixel block's 48 bytes of BGR24.
constexpr Const32 BgrPieceMask(int nPiece, int nSource) {
  unsigned char a[16] = {};
  for (int q = 0; q < 16; ++q) {
    const int nByte = 16 * nPiece + q;
    int nFrom = 0;
    const int nReg = PackedSource(nByte / 3, nByte % 3, &nFrom);
    a[q] = nReg == nSource ? static_cast<unsigned char>(nFrom) : 0x80;
  }
  return Repeat16(a);
}

// Masks that pick the words (first, second) of four BGR24 pixels that start
// at byte nOffset: channel nFirst zero-extended, then channel nSecond.
constexpr Const32 PixelWordMask(int nOffset, int nFirst, int nSecond) {
  unsigned char a[16] = {};
  for (int p = 0; p < 4; ++p) {
    a[4 * p] = static_cast<unsigned char>(nOffset + 3 * p + nFirst);
    a[4 * p + 1] = 0x80;
    a[4 * p + 2] = static_cast<unsigned char>(nOffset + 3 * p + nSecond);
    a[4 * p + 3] = 0x80;
  }
  return Repeat16(a);
}

constexpr Const32 WordMask(const int* pnWords) {
  unsigned char a[16] = {};
  for (int w = 0; w < 8; ++w) {
    a[2 * w] = static_cast<unsigned char>(2 * pnWords[w]);
    a[2 * w + 1] = static_cast<unsigned char>(2 * pnWords[w] + 1);
  }
  return Repeat16(a);
}

constexpr int kEvenWords[8] = {0, 0, 2, 2, 4, 4, 6, 6};
constexpr int kOddWords[8] = {1, 1, 3, 3, 5, 5, 7, 7};
constexpr int kSwapWords[8] = {1, 0, 3, 2, 5, 4, 7, 6};

// Piece 0 needs nothing from P2, piece 2 nothing from P0.
constexpr Const32 kBgrMask[3][3] = {
    {BgrPieceMask(0, 0), BgrPieceMask(0, 1), BgrPieceMask(0, 2)},
    {BgrPieceMask(1, 0), BgrPieceMask(1, 1), BgrPieceMask(1, 2)},
    {BgrPieceMask(2, 0), BgrPieceMask(2, 1), BgrPieceMask(2, 2)},
};
// Pixel groups 0 … 3 of a block are loaded from bytes 0, 12, 24 and 32; the
// last load starts four bytes early so that it ends with the block.
constexpr int kGroupLoad[4] = {0, 12, 24, 32};
constexpr Const32 kBgWords[4] = {PixelWordMask(0, 0, 1), PixelWordMask(0, 0, 1),
                                 PixelWordMask(0, 0, 1), PixelWordMask(4, 0, 1)};
constexpr Const32 kRgWords[4] = {PixelWordMask(0, 2, 1), PixelWordMask(0, 2, 1),
                                 PixelWordMask(0, 2, 1), PixelWordMask(4, 2, 1)};
constexpr Const32 kDupEven = WordMask(kEvenWords);
constexpr Const32 kDupOdd = WordMask(kOddWords);
constexpr Const32 kSwap = WordMask(kSwapWords);

constexpr int PairWord(int nLo, int nHi) {
  return static_cast<int>(static_cast<unsigned>(nLo) | (static_cast<unsigned>(nHi) << 16));
}

// ---- YUV to BGR24 --------------------------------------------------------

// Clamped Y + dB, Y − dG, Y + dR for 16 pixels per lane, from luma words of
// pixels 0 … 7 and 8 … 15 and chroma words duplicated to match, interleaved
// into 48 bytes of BGR24 per lane.
template <class I>
EIX_INLINE void StoreBgrFromTerms(unsigned char* pucOut, typename I::V yLo, typename I::V yHi,
                                  typename I::V dBLo, typename I::V dBHi, typename I::V dGLo,
                                  typename I::V dGHi, typename I::V dRLo, typename I::V dRHi) {
  using V = typename I::V;
  const V p0 = I::PackUs16(I::Add16(yLo, dBLo), I::Sub16(yLo, dGLo));
  const V p1 = I::PackUs16(I::Add16(yLo, dRLo), I::Add16(yHi, dBHi));
  const V p2 = I::PackUs16(I::Sub16(yHi, dGHi), I::Add16(yHi, dRHi));
  const V o0 = I::Or(I::Shuffle8(p0, I::Const(kBgrMask[0][0].a)),
                     I::Shuffle8(p1, I::Const(kBgrMask[0][1].a)));
  const V o1 = I::Or(I::Or(I::Shuffle8(p0, I::Const(kBgrMask[1][0].a)),
                           I::Shuffle8(p1, I::Const(kBgrMask[1][1].a))),
                     I::Shuffle8(p2, I::Const(kBgrMask[1][2].a)));
  const V o2 = I::Or(I::Shuffle8(p1, I::Const(kBgrMask[2][1].a)),
                     I::Shuffle8(p2, I::Const(kBgrMask[2][2].a)));
  I::Store3(pucOut, o0, o1, o2);
}

// 2 (c − 128) for chroma words c.
template <class I>
EIX_INLINE typename I::V CenterChroma(typename I::V c) {
  return I::Sub16(I::Add16(c, c), I::Set16(256));
}

template <class I>
EIX_INLINE void I420Block(unsigned char* pucOut0, unsigned char* pucOut1,
                          const unsigned char* pucY0, const unsigned char* pucY1,
                          const unsigned char* pucU, const unsigned char* pucV) {
  using V = typename I::V;
  const V u = CenterChroma<I>(I::LoadWiden8(pucU));
  const V v = CenterChroma<I>(I::LoadWiden8(pucV));
  const V dB = I::MulHrs16(u, I::Set16(kChromaMulUToB));
  const V dR = I::MulHrs16(v, I::Set16(kChromaMulVToR));
  const V dG =
      I::Add16(I::MulHrs16(v, I::Set16(kChromaMulVToG)), I::MulHrs16(u, I::Set16(kChromaMulUToG)));
  const V dBLo = I::UnpackLo16(dB, dB), dBHi = I::UnpackHi16(dB, dB);
  const V dGLo = I::UnpackLo16(dG, dG), dGHi = I::UnpackHi16(dG, dG);
  const V dRLo = I::UnpackLo16(dR, dR), dRHi = I::UnpackHi16(dR, dR);
  const V y0 = I::template Load<16>(pucY0);
  StoreBgrFromTerms<I>(pucOut0, I::UnpackLo8(y0, I::Zero()), I::UnpackHi8(y0, I::Zero()), dBLo,
                       dBHi, dGLo, dGHi, dRLo, dRHi);
  const V y1 = I::template Load<16>(pucY1);
  StoreBgrFromTerms<I>(pucOut1, I::UnpackLo8(y1, I::Zero()), I::UnpackHi8(y1, I::Zero()), dBLo,
                       dBHi, dGLo, dGHi, dRLo, dRHi);
}

template <class I>
EIX_INLINE void I420ToBgr24Simd(unsigned char* pucRgb24, ptrdiff_t nRgb24Wb,
                                const unsigned char* pucI420, int iW, int iH) {
  constexpr int kBlock = 16 * I::kLanes;
  const ptrdiff_t nLuma = static_cast<ptrdiff_t>(iW) * iH;
  const unsigned char* pucU = pucI420 + nLuma;
  const unsigned char* pucV = pucU + nLuma / 4;
  const int nPairs = iW / 2;
  const int nBlocks = (2 * nPairs) / kBlock;
  const int nDone = nBlocks * kBlock;
  // The block loop steps three pointers; the second row and the V plane are
  // fixed distances away, so that i386 keeps them all in registers.
  const ptrdiff_t nYWb = iW;
  const ptrdiff_t nUToV = pucV - pucU;
  for (int k = 0; k < iH / 2; ++k) {
    const unsigned char* pucY0 = pucI420 + static_cast<ptrdiff_t>(2 * k) * iW;
    const unsigned char* pucY1 = pucY0 + iW;
    unsigned char* pucOut0 = pucRgb24 + 2 * k * nRgb24Wb;
    unsigned char* pucOut1 = pucOut0 + nRgb24Wb;
    {
      const unsigned char* pucY = pucY0;
      const unsigned char* pucC = pucU;
      unsigned char* pucOut = pucOut0;
      unsigned char* const pucOutEnd = pucOut0 + 3 * nDone;
      while (pucOut != pucOutEnd) {
        I420Block<I>(pucOut, pucOut + nRgb24Wb, pucY, pucY + nYWb, pucC, pucC + nUToV);
        pucOut += 3 * kBlock;
        pucY += kBlock;
        pucC += kBlock / 2;
      }
    }
    I420PairRowRef(pucOut0 + 3 * nDone, pucOut1 + 3 * nDone, pucY0 + nDone, pucY1 + nDone,
                   pucU + nDone / 2, pucV + nDone / 2, nPairs - nDone / 2);
    pucU += nPairs;
    pucV += nPairs;
  }
}

// Eight pixels from 16 bytes of YUY2 into luma words and duplicated chroma
// terms.
template <class I>
EIX_INLINE void Yuy2Terms(typename I::V q, typename I::V& y, typename I::V& dB, typename I::V& dG,
                          typename I::V& dR) {
  using V = typename I::V;
  y = I::And(q, I::Set16(0x00FF));
  const V uv = CenterChroma<I>(I::Srli16(q, 8));  // U, V, U, V, ...
  const V bR = I::MulHrs16(uv, I::Set32(PairWord(kChromaMulUToB, kChromaMulVToR)));
  const V gUV = I::MulHrs16(uv, I::Set32(PairWord(kChromaMulUToG, kChromaMulVToG)));
  dG = I::Add16(gUV, I::Shuffle8(gUV, I::Const(kSwap.a)));
  dB = I::Shuffle8(bR, I::Const(kDupEven.a));
  dR = I::Shuffle8(bR, I::Const(kDupOdd.a));
}

template <class I>
EIX_INLINE void Yuy2Block(unsigned char* pucOut, const unsigned char* pucYuy2) {
  using V = typename I::V;
  V yLo, dBLo, dGLo, dRLo, yHi, dBHi, dGHi, dRHi;
  Yuy2Terms<I>(I::template Load<32>(pucYuy2), yLo, dBLo, dGLo, dRLo);
  Yuy2Terms<I>(I::template Load<32>(pucYuy2 + 16), yHi, dBHi, dGHi, dRHi);
  StoreBgrFromTerms<I>(pucOut, yLo, yHi, dBLo, dBHi, dGLo, dGHi, dRLo, dRHi);
}

template <class I>
EIX_INLINE void Yuy2ToBgr24Simd(unsigned char* pucRgb24, ptrdiff_t nRgb24Wb,
                                const unsigned char* pucYuy2, int iW, int iH) {
  constexpr int kBlock = 16 * I::kLanes;
  const int nPairs = iW / 2;
  const int nBlocks = (2 * nPairs) / kBlock;
  const int nDone = nBlocks * kBlock;
  for (int r = 0; r < iH; ++r) {
    const unsigned char* pucSrc = pucYuy2 + static_cast<ptrdiff_t>(r) * 4 * nPairs;
    unsigned char* pucOut = pucRgb24 + r * nRgb24Wb;
    for (int b = 0; b < nBlocks; ++b) {
      Yuy2Block<I>(pucOut + 3 * b * kBlock, pucSrc + 2 * b * kBlock);
    }
    Yuy2RowRef(pucOut + 3 * nDone, pucSrc + 2 * nDone, nPairs - nDone / 2);
  }
}

// ---- BGR24 to YUV --------------------------------------------------------

// The words (B, G) and (R, G) of the four pixels of group g of a block.
template <class I>
EIX_INLINE void GroupWords(const unsigned char* pucBlock, int g, typename I::V& bg,
                           typename I::V& rg) {
  const typename I::V q = I::template Load<48>(pucBlock + kGroupLoad[g]);
  bg = I::Shuffle8(q, I::Const(kBgWords[g].a));
  rg = I::Shuffle8(q, I::Const(kRgWords[g].a));
}

// Luma accumulators of pixels from their (B, G) and (R, G) words, or of
// channel sums from theirs.
template <class I>
EIX_INLINE typename I::V LumaAcc(typename I::V bg, typename I::V rg) {
  return I::Add32(I::Madd16(bg, I::Set32(PairWord(kLumaWeightB, kLumaWeightG1))),
                  I::Madd16(rg, I::Set32(PairWord(kLumaWeightR, kLumaWeightG2))));
}

// Channel sums over pixel pairs (2i, 2i + 1): dwords of words (x, G) for
// pixels 0 … 3 in a and 4 … 7 in b become those of pairs 0 … 3.
template <class I>
EIX_INLINE typename I::V PairSums(typename I::V a, typename I::V b) {
  return I::PairAdd32(a, b);
}

// The first word of each dword, as eight words: four from a, four from b.
template <class I>
EIX_INLINE typename I::V FirstWords(typename I::V a, typename I::V b) {
  const typename I::V m = I::Set32(0xFFFF);
  return I::PackS32(I::And(a, m), I::And(b, m));
}

// U and V bytes (eight of each per lane, as U0 … U7 V0 … V7) of eight blocks
// or pairs from their (B, G) and (R, G) sums; nRound is added to the luma sum
// before its shift.
template <class I>
EIX_INLINE typename I::V ChromaBytes(typename I::V bg03, typename I::V bg47, typename I::V rg03,
                                     typename I::V rg47, int nRound, int nWeightU, int nWeightV) {
  using V = typename I::V;
  const V r = I::Set32(nRound);
  const V s = I::PackS32(I::Srli32(I::Add32(LumaAcc<I>(bg03, rg03), r), 16),
                         I::Srli32(I::Add32(LumaAcc<I>(bg47, rg47), r), 16));
  const V u = I::Add16(I::MulHi16(I::Sub16(FirstWords<I>(bg03, bg47), s), I::Set16(nWeightU)),
                       I::Set16(128));
  const V v = I::Add16(I::MulHi16(I::Sub16(FirstWords<I>(rg03, rg47), s), I::Set16(nWeightV)),
                       I::Set16(128));
  return I::PackUs16(u, v);
}

// Luma bytes of the 16 pixels per lane of one row; the (B, G) and (R, G)
// words of its four groups are added to the sums.
template <class I>
EIX_INLINE void LumaRow(unsigned char* pucY, const unsigned char* pucRgb, typename I::V* pBgSum,
                        typename I::V* pRgSum, bool bFirst, int nRound) {
  using V = typename I::V;
  V y[4];
  EIX_UNROLL
  for (int g = 0; g < 4; ++g) {
    V bg, rg;
    GroupWords<I>(pucRgb, g, bg, rg);
    y[g] = I::Srli32(I::Add32(LumaAcc<I>(bg, rg), I::Set32(nRound)), 16);
    pBgSum[g] = bFirst ? bg : I::Add16(pBgSum[g], bg);
    pRgSum[g] = bFirst ? rg : I::Add16(pRgSum[g], rg);
  }
  I::template Store<16>(pucY, I::PackUs16(I::PackS32(y[0], y[1]), I::PackS32(y[2], y[3])));
}

template <class I>
EIX_INLINE void Bgr24ToI420Block(unsigned char* pucY0, unsigned char* pucY1, unsigned char* pucU,
                                 unsigned char* pucV, const unsigned char* pucRgb0,
                                 const unsigned char* pucRgb1) {
  typename I::V bgSum[4], rgSum[4];
  LumaRow<I>(pucY0, pucRgb0, bgSum, rgSum, true, 0);
  LumaRow<I>(pucY1, pucRgb1, bgSum, rgSum, false, 0);
  I::StoreSplit8(pucU, pucV,
                 ChromaBytes<I>(PairSums<I>(bgSum[0], bgSum[1]), PairSums<I>(bgSum[2], bgSum[3]),
                                PairSums<I>(rgSum[0], rgSum[1]), PairSums<I>(rgSum[2], rgSum[3]), 0,
                                kI420WeightU, kI420WeightV));
}

template <class I>
EIX_INLINE void Bgr24ToI420Simd(unsigned char* pucI420, const unsigned char* pucRgb24, int iW,
                                int iH, ptrdiff_t nRgb24Wb) {
  constexpr int kBlock = 16 * I::kLanes;
  const ptrdiff_t nLuma = static_cast<ptrdiff_t>(iW) * iH;
  unsigned char* pucU = pucI420 + nLuma;
  unsigned char* pucV = pucU + nLuma / 4;
  const int nPairs = iW / 2;
  const int nBlocks = iW / kBlock;
  const int nDone = nBlocks * kBlock;
  for (int k = 0; k < iH / 2; ++k) {
    unsigned char* pucY0 = pucI420 + static_cast<ptrdiff_t>(2 * k) * iW;
    unsigned char* pucY1 = pucY0 + iW;
    const unsigned char* pucRgb0 = pucRgb24 + 2 * k * nRgb24Wb;
    const unsigned char* pucRgb1 = pucRgb0 + nRgb24Wb;
    // From memory the kernel waits on its loads: the hardware prefetchers
    // follow a row but not the jump to the next pair of rows, so each block
    // asks for the bytes below it two pairs of rows on (one pair on was
    // still too late at 640 x 480). Past the last rows the hints name bytes
    // outside the frame, which a prefetch never faults on.
    const unsigned char* pucNext0 = pucRgb1 + 3 * nRgb24Wb;
    const unsigned char* pucNext1 = pucNext0 + nRgb24Wb;
    for (int b = 0; b < nBlocks; ++b) {
      const int x = b * kBlock;
      EIX_UNROLL
      for (int o = 0; o < 3 * kBlock; o += 64) {
        __builtin_prefetch(pucNext0 + 3 * x + o);
        __builtin_prefetch(pucNext1 + 3 * x + o);
      }
      // The output lines two pairs on are fetched too, one hint per line:
      // a store to a line that is not in the cache waits for it as a load
      // does (1.5 to 1.2 x libyuv from memory at 640 x 480; warm unchanged).
      if ((x & 63) == 0) {
        __builtin_prefetch(pucY0 + 4 * iW + x, 1);
        __builtin_prefetch(pucY1 + 4 * iW + x, 1);
      }
      if ((x & 127) == 0) {
        __builtin_prefetch(pucU + 2 * nPairs + x / 2, 1);
        __builtin_prefetch(pucV + 2 * nPairs + x / 2, 1);
      }
      Bgr24ToI420Block<I>(pucY0 + x, pucY1 + x, pucU + x / 2, pucV + x / 2, pucRgb0 + 3 * x,
                          pucRgb1 + 3 * x);
    }
    Bgr24ToI420PairRowRef(pucY0 + nDone, pucY1 + nDone, pucU + nDone / 2, pucV + nDone / 2,
                          pucRgb0 + 3 * nDone, pucRgb1 + 3 * nDone, nPairs - nDone / 2);
    pucU += nPairs;
    pucV += nPairs;
  }
}

template <class I>
EIX_INLINE void Bgr24ToYuy2Block(unsigned char* pucYuy2, const unsigned char* pucRgb24) {
  using V = typename I::V;
  V bg[4], rg[4];
  V y[4];
  EIX_UNROLL
  for (int g = 0; g < 4; ++g) {
    GroupWords<I>(pucRgb24, g, bg[g], rg[g]);
    y[g] = I::Srli32(I::Add32(LumaAcc<I>(bg[g], rg[g]), I::Set32(32768)), 16);
  }
  const V yBytes = I::PackUs16(I::PackS32(y[0], y[1]), I::PackS32(y[2], y[3]));
  const V uv = ChromaBytes<I>(PairSums<I>(bg[0], bg[1]), PairSums<I>(bg[2], bg[3]),
                              PairSums<I>(rg[0], rg[1]), PairSums<I>(rg[2], rg[3]), 32768,
                              kYuy2WeightU, kYuy2WeightV);
  const V uvPairs = I::UnpackLo8(uv, I::SrliBytes8(uv));  // U0 V0 U1 V1 ...
  I::Store2(pucYuy2, I::UnpackLo8(yBytes, uvPairs), I::UnpackHi8(yBytes, uvPairs));
}

template <class I>
EIX_INLINE void Bgr24ToYuy2Simd(unsigned char* pucYuy2, ptrdiff_t nYuy2Wb,
                                const unsigned char* pucRgb24, int iW, int iH, ptrdiff_t nRgb24Wb) {
  constexpr int kBlock = 16 * I::kLanes;
  const int nPairs = iW / 2;
  const int nBlocks = iW / kBlock;
  const int nDone = nBlocks * kBlock;
  for (int r = 0; r < iH; ++r) {
    const unsigned char* pucSrc = pucRgb24 + r * nRgb24Wb;
    unsigned char* pucDst = pucYuy2 + r * nYuy2Wb;
    for (int b = 0; b < nBlocks; ++b) {
      Bgr24ToYuy2Block<I>(pucDst + 2 * b * kBlock, pucSrc + 3 * b * kBlock);
    }
    Bgr24ToYuy2RowRef(pucDst + 2 * nDone, pucSrc + 3 * nDone, nPairs - nDone / 2);
  }
}

}  // namespace
}  // namespace eix

#endif  // EIX_COLOUR_SIMD_H
