// The PipeWire camera's parameter text: the V4L2 camera's keys (format,
// size, fps, record, output, placeholder; the same checks) and pipewire-fd=N, a
// descriptor of a connection to the daemon that the program was given (the
// camera portal's OpenPipeWireRemote answer), used in place of the
// environment's daemon.
#ifndef MVFX_PWCAM_PWPARAMS_H
#define MVFX_PWCAM_PWPARAMS_H

#include <string>
#include <string_view>

#include "node.h"

namespace mvfx::pw {

struct PwParams {
  v4l2::FormatRequest request;
  std::string recordFile;
  std::string output;
  std::string placeholder;
  int portalFd = -1;
};

bool ParsePwParameters(std::string_view text, PwParams* pParams, std::string* pError);

}  // namespace mvfx::pw

#endif  // MVFX_PWCAM_PWPARAMS_H
