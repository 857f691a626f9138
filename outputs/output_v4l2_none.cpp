// Systems without V4L2: a v4l2: output is refused with the reason.
#include "output.h"

namespace mvfx::output {

std::unique_ptr<FrameOutput> OpenV4l2Output(const std::string& node, std::string* pError) {
  *pError = "output: V4L2 outputs exist on Linux only (" + node + ")";
  return nullptr;
}

}  // namespace mvfx::output
