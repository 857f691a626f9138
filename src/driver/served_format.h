// Which camera formats the manager serves to its plug-ins, and the format
// record it announces for one. A driver's format is outside input: its sides
// and image size are not trusted. A served format is one whose frames the
// frame thread can convert to BGR24 and back again within its buffers:
//   RGB24  any size with sides of 1 to 32767
//   YUY2   an even width (a row is whole macropixels) and any height
//   I420   an even width and an even height (the chroma planes halve both)
// with the frame fitting the frame buffers in its own type and in BGR24.
// Other media types (MJPG, YV12, ...) are handed on as the driver delivers
// them, with at most the whole frame buffer as their size.
#ifndef MVFX_DRIVER_SERVED_FORMAT_H
#define MVFX_DRIVER_SERVED_FORMAT_H

#include "mvfx/driver.h"
#include "mvfx/plugin.h"

// Bytes of the frame buffers that every frame must fit (9,437,184).
constexpr DWORD SERVED_FRAME_BYTES = CAMSVC_FRAME_BUFFER_SIZE;

// Null when the format is served; otherwise the reason, as a phrase for a
// debug line ("the width of a YUY2 frame is odd").
const char* UnservedFormatReason(const VideoFormat& format);

// The record announced for a camera format: its fields, with the image size
// that the type and sides give (the driver's own for a type without a
// converter, cut to the frame buffers). False, leaving *pRecord alone, for a
// format that is not served.
bool AnnouncedCameraFormat(const VideoFormat& format, PinVideoFormatRecord* pRecord);

#endif  // MVFX_DRIVER_SERVED_FORMAT_H
