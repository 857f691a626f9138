// Fuzz target: the virtual camera's parameter text, as `mvfx cameras add`
// and MvVcamCreate read it. A text that parses must give a canonical text
// that parses to the same canonical text.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "params.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t cbData) {
  using namespace mvfx::vcam;
  const std::string_view text(reinterpret_cast<const char*>(pData), cbData);
  CameraParams params;
  std::string error;
  if (!ParseParameters(text, &params, &error)) return 0;
  if (params.source != SourceKind::Pattern) return 0;  // the round trip would read files
  const std::string canonical = FormatParameters(params);
  CameraParams again;
  if (!ParseParameters(canonical, &again, &error) || FormatParameters(again) != canonical)
    std::abort();  // the canonical text does not stand for its own configuration
  return 0;
}
