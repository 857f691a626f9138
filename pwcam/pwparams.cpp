// The PipeWire camera's parameters: pipewire-fd here, the rest by the V4L2
// camera's parser.
#include "pwparams.h"

#include <sys/stat.h>

#include <charconv>

#include "v4l2params.h"

namespace mvfx::pw {

bool ParsePwParameters(std::string_view text, PwParams* pParams, std::string* pError) {
  std::string rest;
  int fd = -1;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t end = text.find(';', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view item = text.substr(pos, end - pos);
    pos = end + 1;
    if (item.rfind("pipewire-fd=", 0) != 0) {
      if (!item.empty()) rest += std::string(rest.empty() ? "" : ";") + std::string(item);
      continue;
    }
    std::string_view value = item.substr(12);
    auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), fd);
    // A socket only: the driver speaks PipeWire's protocol over it, which a
    // file or pipe of the host must never receive.
    struct stat st {};
    if (ec != std::errc() || p != value.data() + value.size() || fd < 0 || fstat(fd, &st) != 0 ||
        !S_ISSOCK(st.st_mode)) {
      *pError = "pipewire-fd must name an open socket of this process (a portal's connection)";
      return false;
    }
  }
  v4l2::V4l2Params v;
  if (!v4l2::ParseV4l2Parameters(rest, &v, pError)) {
    const std::string v4l2Keys =
        "a V4L2 camera takes format, size, fps, record, output, placeholder";
    size_t at = pError->find(v4l2Keys);
    if (at != std::string::npos)
      pError->replace(
          at, v4l2Keys.size(),
          "a PipeWire camera takes format, size, fps, record, output, placeholder, pipewire-fd");
    return false;
  }
  pParams->request = v.request;
  pParams->recordFile = std::move(v.recordFile);
  pParams->output = std::move(v.output);
  pParams->placeholder = std::move(v.placeholder);
  pParams->portalFd = fd;
  return true;
}

}  // namespace mvfx::pw
