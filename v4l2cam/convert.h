// A device frame made the frame the manager gets: padding of rows dropped
// (bytesperline larger than the width), NV12 made I420, RGB24 and BGR24 made
// the manager's RGB24 (bottom-up, blue first), MJPG decoded to I420.
#ifndef MVFX_V4L2CAM_CONVERT_H
#define MVFX_V4L2CAM_CONVERT_H

#include <string>

#include "mjpeg.h"
#include "node.h"

namespace mvfx::v4l2 {

// Bytes of the served frame of a device format.
DWORD ServedImageSize(const DeviceFormat& f);
// True for a format decoded on capture (MJPG); the others are served by one
// pass over the device's buffer.
bool Decoded(const DeviceFormat& f);

class FrameConverter {
 public:
  // Writes the served frame into pOut (ServedImageSize bytes); false with the
  // reason for a frame that cannot be read (a corrupt MJPG image).
  bool Convert(const DeviceFormat& f, const BYTE* pIn, size_t cbIn, BYTE* pOut, std::string* pWhy);

 private:
  vcam::MjpegDecoder jpeg_;
};

}  // namespace mvfx::v4l2

#endif  // MVFX_V4L2CAM_CONVERT_H
