// The placeholder: a FrameOutput around another that keeps the other's
// consumers fed while the camera sends nothing (unplugged, inactive, or no
// frame back for kPlaceholderAfterMs), with a still frame at the output's
// rate: the last frame dimmed, or a picture given in the options.
#ifndef MVFX_OUTPUTS_PLACEHOLDER_H
#define MVFX_OUTPUTS_PLACEHOLDER_H

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "output.h"
#include "picture.h"

namespace mvfx::output {

constexpr int kPlaceholderAfterMs = 500;

class PlaceholderOutput final : public FrameOutput {
 public:
  // `picture` empty (no width): the last frame dimmed. `initial`: the
  // camera's format at the start, for a picture shown before any frame
  // (zero: none until the first frame).
  PlaceholderOutput(std::unique_ptr<FrameOutput> inner, Picture picture, OutputFormat initial);
  ~PlaceholderOutput() override;

  // Keeps a copy of the frame (no allocation unless the frame grows; none at
  // all when the output keeps the last frame itself) and writes it through. The counters are the
  // inner output's: the stills count among the frames written.
  void Write(const OutputFormat& format, const BYTE* pFrame, size_t cbFrame) override;
  bool Alive() const override { return inner_->Alive(); }
  std::string Describe() const override { return inner_->Describe(); }

  // Still frames handed to the inner output while the camera sent nothing.
  DWORD Stills() const { return dwStills_.load(); }

 private:
  void Feed();
  void WriteThrough(const OutputFormat& format, const BYTE* pFrame, size_t cbFrame, bool bStill);
  void SyncCounters();
  bool MakeStillLocked();

  const std::unique_ptr<FrameOutput> inner_;
  const Picture picture_;
  const bool bInnerKeeps_;  // the output keeps the last frame: no copy here
  std::mutex mutex_;        // the inner output, the last frame, the still
  std::condition_variable wake_;
  bool bStop_ = false;
  std::vector<BYTE> last_;
  size_t cbLast_ = 0;
  OutputFormat format_;                           // of the last frame, or the initial one
  std::chrono::steady_clock::time_point lastAt_;  // when the last frame came
  std::vector<BYTE> still_;
  OutputFormat stillFormat_;
  bool bStillStale_ = true;
  std::atomic<DWORD> dwStills_{0};
  std::thread feeder_;
};

}  // namespace mvfx::output

#endif  // MVFX_OUTPUTS_PLACEHOLDER_H
