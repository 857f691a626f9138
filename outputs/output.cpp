// The output chosen by the scheme of its text.
#include "output.h"

#include "mvfx/vcam.h"
#include "mvfxrt/win32.h"

namespace mvfx::output {
namespace {

constexpr std::string_view kV4l2Scheme = "v4l2:";

bool Starts(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

}  // namespace

bool CheckOutputText(std::string_view text, std::string* pError) {
  if (Starts(text, kV4l2Scheme)) {
    std::string_view node = text.substr(kV4l2Scheme.size());
    if (node.empty() || node[0] != '/') {
      *pError = "output: v4l2: needs the absolute path of a device node (v4l2:/dev/videoN)";
      return false;
    }
    return true;
  }
  *pError = "output: \"" + std::string(text) + "\" has no known scheme (v4l2:/dev/videoN)";
  return false;
}

void Report(const std::string& text) {
  OutputDebugStringA((MVFX_OUTPUT_DEBUG_PREFIX + text + "\n").c_str());
}

std::unique_ptr<FrameOutput> OpenOutput(std::string_view text, const OutputOptions& options,
                                        std::string* pError) {
  (void)options;
  if (!CheckOutputText(text, pError)) return nullptr;
  return OpenV4l2Output(std::string(text.substr(kV4l2Scheme.size())), pError);
}

}  // namespace mvfx::output
