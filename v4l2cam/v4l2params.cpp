// The V4L2 camera's parameters over the virtual camera's parser.
#include "v4l2params.h"

#include <map>

#include "params.h"

namespace mvfx::v4l2 {

const char* const kV4l2Keys[6] = {"format", "size", "fps", "record", "output", "placeholder"};

bool ParseV4l2Parameters(std::string_view text, V4l2Params* pParams, std::string* pError) {
  std::map<std::string, bool> given;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t end = text.find(';', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view item = text.substr(pos, end - pos);
    pos = end + 1;
    if (item.empty()) continue;
    std::string key(item.substr(0, item.find('=')));
    bool bKnown = false;
    for (const char* k : kV4l2Keys) bKnown = bKnown || key == k;
    if (!bKnown) {
      *pError = "unknown key \"" + key +
                "\" (a V4L2 camera takes format, size, fps, record, output, placeholder)";
      return false;
    }
    given[key] = true;
  }
  // Every value is checked where the virtual camera checks it.
  vcam::CameraParams p;
  if (!vcam::ParseParameters(text, &p, pError)) return false;
  V4l2Params out;
  if (given.count("format")) out.request.dwMediaType = p.dwMediaType;
  if (given.count("size")) {
    out.request.dwWidth = p.dwWidth;
    out.request.dwHeight = p.dwHeight;
  }
  if (given.count("fps")) out.request.dwFps = p.dwFps;
  out.recordFile = p.recordFile;
  out.output = p.output;
  out.placeholder = p.placeholder;
  *pParams = std::move(out);
  return true;
}

}  // namespace mvfx::v4l2
