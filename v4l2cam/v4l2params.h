// The V4L2 camera's parameter text: "key=value" pairs separated by ';', the
// keys format, size, fps, record, output and placeholder, each checked by the virtual
// camera's parser (one place for each parameter). format names the media
// type asked of the device: YUY2 (YUYV), I420 (YU12 or NV12), RGB24 (RGB3 or
// BGR3), MJPG (decoded to I420); fps 0 or no fps leaves the rate to the
// driver's choice.
#ifndef MVFX_V4L2CAM_V4L2PARAMS_H
#define MVFX_V4L2CAM_V4L2PARAMS_H

#include <string>
#include <string_view>

#include "node.h"

namespace mvfx::v4l2 {

struct V4l2Params {
  FormatRequest request;
  std::string recordFile;
  std::string output;
  std::string placeholder;
};

bool ParseV4l2Parameters(std::string_view text, V4l2Params* pParams, std::string* pError);

// The keys the text may hold, in the order `mvfx cameras add` writes them.
extern const char* const kV4l2Keys[6];

}  // namespace mvfx::v4l2

#endif  // MVFX_V4L2CAM_V4L2PARAMS_H
