// The outputs: what publishes the frames handed back to a camera driver as a
// camera of their own, so that other programs (a browser, a chat program,
// OBS) open it. Every driver module uses this one component through its
// `output` parameter; the parameter's scheme chooses the kind of output:
//
//   v4l2:/dev/videoN   a V4L2 output device, such as a v4l2loopback node
//   pipewire[:NAME]    a PipeWire camera node named NAME (default: the
//                      camera's name and " (mvfx)")
//
// Every output opened here shows a placeholder while the camera sends
// nothing (placeholder.h): the last frame dimmed, or a PNG picture.
//
// Writing never waits: a frame that the output cannot take at once is
// dropped and counted, so a consumer that stops reading never stalls the
// driver's frame thread. An output that fails for good (its node removed) is
// dropped with one debug line, and the capture goes on without it.
#ifndef MVFX_OUTPUTS_OUTPUT_H
#define MVFX_OUTPUTS_OUTPUT_H

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "mvfx/driver.h"

namespace mvfx::output {

// The format of the frames written: the camera's own (the manager hands frames
// back in it).
struct OutputFormat {
  DWORD dwMediaType = 0;  // PIN_MEDIA_TYPE_*
  DWORD dwWidth = 0;
  DWORD dwHeight = 0;
  DWORD dwFps = 0;
  bool operator==(const OutputFormat&) const = default;
};

struct OutputCounters {
  std::atomic<DWORD> dwWritten{0};  // frames written whole
  std::atomic<DWORD> dwDropped{0};  // frames the output could not take at once
  std::atomic<DWORD> dwFailed{0};   // frames lost to a write error
};

class FrameOutput {
 public:
  virtual ~FrameOutput() = default;
  // Writes one frame of the format, or drops it; never blocks. A format that
  // differs from the last one's is set on the output first. Called from one
  // thread at a time.
  virtual void Write(const OutputFormat& format, const BYTE* pFrame, size_t cbFrame) = 0;
  // Whether the output still takes frames (false once it failed for good).
  virtual bool Alive() const = 0;
  // "v4l2:/dev/video9": for messages.
  virtual std::string Describe() const = 0;
  // Whether the output keeps a copy of the newest frame written, which
  // CopyLastFrame gives (the placeholder then keeps none of its own); called
  // from the writing thread, never beside a Write.
  virtual bool KeepsLastFrame() const { return false; }
  virtual bool CopyLastFrame(std::vector<BYTE>* pFrame, OutputFormat* pFormat) { return false; }

  OutputCounters counters;
};

// Checks the form of an output's text: a known scheme and a target. False
// with the reason.
bool CheckOutputText(std::string_view text, std::string* pError);

// Writes one line about an output on the debug output, starting with
// MVFX_OUTPUT_DEBUG_PREFIX so that a host can show it to its user.
void Report(const std::string& text);

// What an output knows of its camera besides the output's own text.
struct OutputOptions {
  std::string cameraName;  // the camera's friendly name (a published node's default name)
  // A PNG picture shown while there is nothing to show; empty: the last frame
  // dimmed; "none": no placeholder.
  std::string placeholderFile;
  OutputFormat format;  // the camera's format at the start (zero: unknown)
};

// Checks a placeholder's text: "none", or a PNG file that can be read. False
// with the reason.
bool CheckPlaceholderText(std::string_view text, std::string* pError);

// Opens the output that the text names. Null with the reason (a missing node,
// a node that is no output device, one that refuses to open).
std::unique_ptr<FrameOutput> OpenOutput(std::string_view text, const OutputOptions& options,
                                        std::string* pError);
inline std::unique_ptr<FrameOutput> OpenOutput(std::string_view text, std::string* pError) {
  return OpenOutput(text, OutputOptions{}, pError);
}

// The kinds of output, one implementation each (output_v4l2.cpp; a system
// without V4L2 links output_v4l2_none.cpp, which refuses with its reason),
// without the placeholder.
std::unique_ptr<FrameOutput> OpenV4l2Output(const std::string& node, std::string* pError);
// output_pipewire.cpp; output_pipewire_none.cpp where there is no PipeWire.
std::unique_ptr<FrameOutput> OpenPipeWireOutput(const std::string& name,
                                                const OutputOptions& options, std::string* pError);

}  // namespace mvfx::output

#endif  // MVFX_OUTPUTS_OUTPUT_H
