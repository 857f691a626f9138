/*
** eiximgfunc: image kernels for the frame pipeline. Colour-space converters
** between YUV (I420, YUY2) and BGR24, a vertical flip and a nearest-neighbour
** resizer for packed 3-byte, planar I420 and packed YUY2 images.
**
** Every kernel works on caller-owned buffers, allocates nothing, keeps no state
** and may be called from any thread. Sizes are signed 32-bit integers; a name
** ending in "Wb" is a row stride in bytes, every other width counts pixels.
** Results: 0 done, 2 a rejected argument (converters and flip), 12 a bad
** argument and 15 an I420 stride that differs from its width (resizer).
**
** A rejected precondition is also reported, with the condition's text and the
** kernel's name, to the diagnostic procedure (eixsetdiagproc); the report never
** ends the process.
**
** Plain C linkage with the platform's default calling convention; usable from
** C and C++.
*/
#ifndef MVFX_EIXIMGFUNC_H
#define MVFX_EIXIMGFUNC_H

#ifdef __cplusplus
extern "C" {
#endif

#if defined(EIX_BUILDING) && !defined(_WIN32)
#define EIX_API __attribute__((visibility("default")))
#else
#define EIX_API
#endif

/* Layout modes of eixresize. */
#define EIX_RESIZE_RGB24 100
#define EIX_RESIZE_I420 101
#define EIX_RESIZE_YUY2 102

/* Results. */
#define EIX_OK 0
#define EIX_ERR_PARAM 2
#define EIX_ERR_RESIZE_PARAM 12
#define EIX_ERR_RESIZE_STRIDE 15

/* Flip: copies iH rows of iWb bytes with their order reversed. */
EIX_API int eixfliptopbottom(unsigned char* pucDst, const unsigned char* pucSrc, int iH, int iWb);

/* YUV to BGR24. */
EIX_API int eixi420tobgr24(unsigned char* pucRgb24, int iRgb24Wb, const unsigned char* pucI420,
                           int iW, int iH);
EIX_API int eixyuy2tobgr24(unsigned char* pucRgb24, int iRgb24Wb, const unsigned char* pucYuy2,
                           int iW, int iH);

/* BGR24 to YUV. */
EIX_API int eixbgr24toi420(unsigned char* pucI420, const unsigned char* pucRgb24, int iW, int iH,
                           int iRgb24Wb);
EIX_API int eixbgr24toyuy2(unsigned char* pucYuy2, int iYuy2Wb, const unsigned char* pucRgb24,
                           int iW, int iH, int iRgb24Wb);

/* Nearest-neighbour resizer. */
EIX_API int eixresize(unsigned char* pucDst, int iDstW, int iDstH, int iDstWb,
                      const unsigned char* pucSrc, int iSrcW, int iSrcH, int iSrcWb, int iMode);
EIX_API int eixresizergb24(unsigned char* pucDst, int iDstW, int iDstH, int iDstWb,
                           const unsigned char* pucSrc, int iSrcW, int iSrcH, int iSrcWb);
EIX_API int eixresizeplane(unsigned char* pucDst, int iDstW, int iDstH, int iDstWb,
                           const unsigned char* pucSrc, int iSrcW, int iSrcH, int iSrcWb);
EIX_API int eixresizei420(unsigned char* pucDst, int iDstW, int iDstH, const unsigned char* pucSrc,
                          int iSrcW, int iSrcH);
EIX_API int eixresizeyuy2(unsigned char* pucDst, int iDstW, int iDstH, int iDstWb,
                          const unsigned char* pucSrc, int iSrcW, int iSrcH, int iSrcWb);

/* Diagnostics: receives the kernel's unit name and the text of the failed
** condition ("iW > 0"). Null restores the default, which writes one line to
** standard error. */
typedef void (*EixDiagProc)(const char* pszUnit, const char* pszCondition);
EIX_API void eixsetdiagproc(EixDiagProc pfnProc);

/* Instruction-set levels of the kernels. The level is detected once; the
** environment variable EIX_MAX_LEVEL (0, 1 or 2) caps it, and eixsetlevel
** lets tests force a lower level at run time. */
#define EIX_LEVEL_C 0     /* plain C++ reference code */
#define EIX_LEVEL_SSSE3 1 /* SSE2 + SSSE3 */
#define EIX_LEVEL_AVX2 2  /* AVX2 */
EIX_API int eixgetlevel(void);
/* Sets the level to min(level, detected); returns the level now in force. */
EIX_API int eixsetlevel(int iLevel);

#ifdef __cplusplus
}
#endif

#endif /* MVFX_EIXIMGFUNC_H */
