// The output chosen by the scheme of its text, with its placeholder.
#include "output.h"

#include "mvfx/vcam.h"
#include "mvfxrt/win32.h"
#include "picture.h"
#include "placeholder.h"

namespace mvfx::output {
namespace {

// Opens an output in two steps: the form of its text is checked, then its scheme picks the opener,
// whose result is wrapped to show a placeholder unless that is "none". The form check touches no
// device, so a missing node is found only on opening. A bad text or a failed open gives null, but
// an unreadable picture costs only a debug line.
constexpr std::string_view kV4l2Scheme = "v4l2:";
constexpr std::string_view kPipeWireScheme = "pipewire";

bool Starts(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

bool IsPipeWire(std::string_view text) {
  // The colon is required after the scheme, so "pipewire:Desk" matches and "pipewires" does not.
  return text == kPipeWireScheme ||
         (Starts(text, kPipeWireScheme) && text.size() > kPipeWireScheme.size() &&
          text[kPipeWireScheme.size()] == ':');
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
  if (IsPipeWire(text)) {
    // IsPipeWire accepts this text too; without the refusal it would open like plain "pipewire",
    // with an empty name.
    if (text == "pipewire:") {
      *pError = "output: pipewire: needs a name after the colon, or none (pipewire)";
      return false;
    }
    return true;
  }
  *pError = "output: \"" + std::string(text) +
            "\" has no known scheme (v4l2:/dev/videoN, pipewire or pipewire:NAME)";
  return false;
}

bool CheckPlaceholderText(std::string_view text, std::string* pError) {
  if (text == "none") return true;
  Picture picture;
  // The picture is decoded only to prove it readable, then discarded; OpenOutput loads it again.
  // Empty text is refused here, though OpenOutput takes an empty placeholderFile as the dimmed
  // last frame.
  if (text.empty() || !LoadPicture(std::string(text), &picture, pError)) {
    if (text.empty())
      *pError = "placeholder: needs a PNG file or none";
    else
      *pError = "placeholder: " + *pError;
    return false;
  }
  return true;
}

void Report(const std::string& text) {
  OutputDebugStringA((MVFX_OUTPUT_DEBUG_PREFIX + text + "\n").c_str());
}

std::unique_ptr<FrameOutput> OpenOutput(std::string_view text, const OutputOptions& options,
                                        std::string* pError) {
  if (!CheckOutputText(text, pError)) return nullptr;
  std::unique_ptr<FrameOutput> output;
  if (IsPipeWire(text)) {
    // "pipewire:Desk" gives substr(9), "Desk". Plain "pipewire" has 8 characters, where substr(9)
    // would throw, hence the size test.
    std::string name(text.size() > kPipeWireScheme.size() ? text.substr(kPipeWireScheme.size() + 1)
                                                          : std::string_view());
    output = OpenPipeWireOutput(name, options, pError);
  } else {
    output = OpenV4l2Output(std::string(text.substr(kV4l2Scheme.size())), pError);
  }
  if (!output || options.placeholderFile == "none") return output;
  Picture picture;
  std::string why;
  if (!options.placeholderFile.empty() && !LoadPicture(options.placeholderFile, &picture, &why))
    Report(output->Describe() + ": " + why + "; the placeholder is the last frame dimmed");
  return std::make_unique<PlaceholderOutput>(std::move(output), std::move(picture), options.format);
}

}  // namespace mvfx::output
