// Builds without PipeWire (Windows, or no libpipewire): the pipewire output
// is refused with the reason.
#include "output.h"

namespace mvfx::output {

std::unique_ptr<FrameOutput> OpenPipeWireOutput(const std::string& name, const OutputOptions&,
                                                std::string* pError) {
  *pError = "output pipewire" + (name.empty() ? std::string() : ":" + name) +
            ": this build has no PipeWire output (Linux with libpipewire-0.3 only)";
  return nullptr;
}

}  // namespace mvfx::output
