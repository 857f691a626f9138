// Internals shared by the four colour converters: the chroma tables of the
// YUV to BGR24 direction, the fixed-point weights of the BGR24 to YUV
// direction, the plain row routines (the reference code, also used by the
// vector workers for the remainder of a row) and the vector workers.
//
// The vector units are compiled with their own instruction-set flags, so this
// header declares functions and holds plain constants only: an inline function
// defined here would be compiled once per instruction set, and the linker
// could keep any one of the copies for every caller.
#ifndef EIX_COLOUR_H
#define EIX_COLOUR_H

#include <cstddef>
#include <cstdint>

// The vector workers are entered from code compiled for plain i686, whose
// callers may hand over a stack aligned to 4 bytes only; the workers realign
// their own frame before they spill a vector register.
#ifndef EIX_REALIGN
#if defined(__i386__)
#define EIX_REALIGN __attribute__((force_align_arg_pointer))
#else
#define EIX_REALIGN
#endif
#endif

namespace eix {

// Chroma contributions of a U or V byte to the colour channels, indexed by the
// byte: the integer nearest to k × (i − 128), halves away from zero.
struct ChromaTables {
  int32_t anUToG[256];  // k = 0.344136
  int32_t anVToG[256];  // k = 0.714136
  int32_t anVToR[256];  // k = 1.402
  int32_t anUToB[256];  // k = 1.772
};
extern const ChromaTables kChroma;

// The same tables as one rounding high multiply each: entry i equals
// (((i − 128) × 2) × c + 16384) >> 15 for all 256 values of i. The vector
// workers compute the chroma this way instead of gathering from the tables;
// the tests hold the two forms to each other over every value.
constexpr int kChromaMulUToG = 5637;
constexpr int kChromaMulVToG = 11696;
constexpr int kChromaMulVToR = 22971;
constexpr int kChromaMulUToB = 29033;

// Luma accumulator weights on B, G and R (scale 65,536). They add up to
// 65,534, so the accumulator of any pixel stays below 2^24.
constexpr int kLumaWeightB = 7503;
constexpr int kLumaWeightG = 38443;
constexpr int kLumaWeightR = 19588;
// The green weight split in two halves that fit a signed 16-bit multiplier,
// so the accumulator is two pairwise multiply-adds: (B, G) and (R, G).
constexpr int kLumaWeightG1 = 19222;
constexpr int kLumaWeightG2 = kLumaWeightG - kLumaWeightG1;

// Chroma weights: I420 applies them to sums over a 2 × 2 block, YUY2 to sums
// over a pair of pixels.
constexpr int kI420WeightU = 9251;
constexpr int kI420WeightV = 11684;
constexpr int kYuy2WeightU = 18492;
constexpr int kYuy2WeightV = 23369;

// Reference rows. Each converts nPairs pairs of pixels starting at the given
// positions; the kernels call them for whole rows, the vector workers for
// the pixels after their last full block.

// Two output rows of an I420 row pair: luma rows pucY0 and pucY1, one U and
// one V byte per column pair.
void I420PairRowRef(unsigned char* pucOut0, unsigned char* pucOut1, const unsigned char* pucY0,
                    const unsigned char* pucY1, const unsigned char* pucU,
                    const unsigned char* pucV, int nPairs);
// One output row from Y0, U, Y1, V quadruples.
void Yuy2RowRef(unsigned char* pucOut, const unsigned char* pucYuy2, int nPairs);
// One row pair of BGR24 to two luma rows and one U and one V byte per column
// pair.
void Bgr24ToI420PairRowRef(unsigned char* pucY0, unsigned char* pucY1, unsigned char* pucU,
                           unsigned char* pucV, const unsigned char* pucRgb0,
                           const unsigned char* pucRgb1, int nPairs);
// One BGR24 row to Y0, U, Y1, V quadruples.
void Bgr24ToYuy2RowRef(unsigned char* pucYuy2, const unsigned char* pucRgb24, int nPairs);

// Vector workers: the same bytes as the reference kernels for checked
// arguments. The I420 to BGR24 workers expect output rows that do not overlap
// (iRgb24Wb of at least 3 × iW); the kernel keeps the reference otherwise.
EIX_REALIGN void I420ToBgr24Ssse3(unsigned char* pucRgb24, ptrdiff_t nRgb24Wb,
                                  const unsigned char* pucI420, int iW, int iH);
EIX_REALIGN void I420ToBgr24Avx2(unsigned char* pucRgb24, ptrdiff_t nRgb24Wb,
                                 const unsigned char* pucI420, int iW, int iH);
EIX_REALIGN void Yuy2ToBgr24Ssse3(unsigned char* pucRgb24, ptrdiff_t nRgb24Wb,
                                  const unsigned char* pucYuy2, int iW, int iH);
EIX_REALIGN void Yuy2ToBgr24Avx2(unsigned char* pucRgb24, ptrdiff_t nRgb24Wb,
                                 const unsigned char* pucYuy2, int iW, int iH);
EIX_REALIGN void Bgr24ToI420Ssse3(unsigned char* pucI420, const unsigned char* pucRgb24, int iW,
                                  int iH, ptrdiff_t nRgb24Wb);
EIX_REALIGN void Bgr24ToI420Avx2(unsigned char* pucI420, const unsigned char* pucRgb24, int iW,
                                 int iH, ptrdiff_t nRgb24Wb);
EIX_REALIGN void Bgr24ToYuy2Ssse3(unsigned char* pucYuy2, ptrdiff_t nYuy2Wb,
                                  const unsigned char* pucRgb24, int iW, int iH,
                                  ptrdiff_t nRgb24Wb);
EIX_REALIGN void Bgr24ToYuy2Avx2(unsigned char* pucYuy2, ptrdiff_t nYuy2Wb,
                                 const unsigned char* pucRgb24, int iW, int iH, ptrdiff_t nRgb24Wb);

// The reference code's clamp to a byte.
inline unsigned char Clamp255(int32_t n) {
  return static_cast<unsigned char>(n < 0 ? 0 : (n > 255 ? 255 : n));
}

// One BGR24 pixel of the YUV-to-BGR24 reference code from its luma and the
// chroma terms it shares with its neighbours.
inline void StorePixel(unsigned char* pucOut, int32_t nY, int32_t nDB, int32_t nDG, int32_t nDR) {
  pucOut[0] = Clamp255(nY + nDB);
  pucOut[1] = Clamp255(nY - nDG);
  pucOut[2] = Clamp255(nY + nDR);
}

}  // namespace eix

#endif  // EIX_COLOUR_H
