// Frame conversion and scaling for the frame thread: the table of the camera
// media types that the frame path converts, the plug-in size table, resizing
// a frame of a camera media type, and converting between a camera media type
// and the plug-ins' BGR24 with an optional resize in the same call.
//
// The routines keep no state of their own and run on the frame thread only.
// ConvertFrame needs a scratch frame when it resizes; the caller owns that
// block through a FrameScratch record, which ConvertFrame grows as needed and
// reuses from call to call, so a frame of an unchanged size costs no
// allocation. The owner releases it with FrameScratchRelease when its frames
// end.
#ifndef MVFX_FRAMES_FRAME_CONVERT_H
#define MVFX_FRAMES_FRAME_CONVERT_H

#include "mvfxrt/types.h"

// Largest delivery size of the size table in BGR24 (2048 x 1536 x 3): the size
// of the frame thread's buffers.
#define FRAME_MAX_BGR24_BYTES 9437184u

// The scratch frame of ConvertFrame, owned by its caller. Zero-filled means
// empty.
struct FrameScratch {
  BYTE* pBlock;    // process heap block, or null
  SIZE_T cbBlock;  // bytes in pBlock
};

// What the frame path knows of a camera media type that it converts to and
// from BGR24. Frames are packed: rows follow each other without gaps.
struct MediaTypeInfo {
  DWORD dwMediaType;             // PIN_MEDIA_TYPE_*
  DWORD dwRowBytesPerPixel;      // row stride per pixel: 3 RGB24, 2 YUY2, 1 I420 (the plane widths)
  DWORD dwRequestBytesPerPixel;  // bytes a frame request promises per pixel; 0: the whole buffer
  int iResizeMode;               // EIX_RESIZE_* of its frames
};

// The entry of dwMediaType (RGB24, I420 or YUY2), or null for a media type
// that the frame path hands on as the driver delivered it.
const MediaTypeInfo* FindMediaType(DWORD dwMediaType);

// Frees the scratch block (if any) and empties the record.
void FrameScratchRelease(FrameScratch* pScratch);

// Width and height of plug-in size index 1 to 11; 0 for any other index, with
// the outputs left as they were.
BOOL FrameSizeFromIndex(DWORD* pdwWidth, DWORD* pdwHeight, DWORD dwSizeIndex);

// Resizes a packed frame of media type RGB24, I420 or YUY2 (nearest
// neighbour); 1 when done, 0 for another media type or a rejected size.
BOOL RescaleFrame(BYTE* pDst, DWORD dwDstWidth, DWORD dwDstHeight, const BYTE* pSrc,
                  DWORD dwSrcWidth, DWORD dwSrcHeight, DWORD dwMediaType);

// Converts the dwWidth x dwHeight frame pSrc of type dwSrcType into pDst:
// YUY2 or I420 into BGR24, BGR24 into the YUV type dwDstType, or between an
// RGB24 camera's bottom-up rows and the plug-ins' top-down BGR24 (RGB24 to
// RGB24: the rows flipped); with bRescale the result is resized to
// dwDstWidth x dwDstHeight on the way. 1 when done, also for a BGR24 source
// with a destination type that has no converter (nothing written); 0 for a
// source type without a converter, a kernel failure or a scratch frame that
// cannot be allocated (nothing written).
// pScratch may be null: the scratch frame is then allocated for this call
// alone.
BOOL ConvertFrame(BYTE* pDst, DWORD dwDstType, const BYTE* pSrc, DWORD dwWidth, DWORD dwHeight,
                  DWORD dwSrcType, DWORD dwDstWidth, DWORD dwDstHeight, BOOL bRescale,
                  FrameScratch* pScratch);

#endif  // MVFX_FRAMES_FRAME_CONVERT_H
