// The placeholder's feeder thread: it wakes at the output's rate and, once
// the camera has sent nothing for a while, writes the still frame.
#include "placeholder.h"

#include <cstring>

namespace mvfx::output {

using Clock = std::chrono::steady_clock;

PlaceholderOutput::PlaceholderOutput(std::unique_ptr<FrameOutput> inner, Picture picture,
                                     OutputFormat initial)
    : inner_(std::move(inner)),
      picture_(std::move(picture)),
      bInnerKeeps_(inner_->KeepsLastFrame()),
      format_(initial),
      lastAt_(Clock::now()) {
  feeder_ = std::thread([this] { Feed(); });
}

PlaceholderOutput::~PlaceholderOutput() {
  {
    // Notified under the lock: the feeder cannot miss it between its test
    // of bStop_ and its wait, and helgrind sees the order.
    std::lock_guard<std::mutex> lock(mutex_);
    bStop_ = true;
    wake_.notify_all();
  }
  feeder_.join();
}

void PlaceholderOutput::Write(const OutputFormat& format, const BYTE* pFrame, size_t cbFrame) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!bInnerKeeps_) {
    if (last_.size() < cbFrame) last_.resize(cbFrame);
    std::memcpy(last_.data(), pFrame, cbFrame);
    cbLast_ = cbFrame;
  }
  format_ = format;
  lastAt_ = Clock::now();
  bStillStale_ = true;
  WriteThrough(format, pFrame, cbFrame, false);
}

// Under mutex_.
void PlaceholderOutput::WriteThrough(const OutputFormat& format, const BYTE* pFrame, size_t cbFrame,
                                     bool bStill) {
  inner_->Write(format, pFrame, cbFrame);
  if (bStill) ++dwStills_;
  SyncCounters();
}

// The inner output's counters, copied at every write and whenever the
// feeder wakes, so that the wrapper's show the stills and the frames alike.
void PlaceholderOutput::SyncCounters() {
  counters.dwWritten = inner_->counters.dwWritten.load();
  counters.dwDropped = inner_->counters.dwDropped.load();
  counters.dwFailed = inner_->counters.dwFailed.load();
}

// The still for the current format: the picture, else the last frame
// dimmed. False when there is none to show.
bool PlaceholderOutput::MakeStillLocked() {
  if (!bStillStale_ && stillFormat_ == format_) return !still_.empty();
  bStillStale_ = false;
  stillFormat_ = format_;
  still_.clear();
  if (picture_.width && RenderPicture(picture_, format_, &still_)) return true;
  if (bInnerKeeps_) {
    // Taken from the output once the camera went quiet, not every frame.
    OutputFormat kept;
    cbLast_ = inner_->CopyLastFrame(&last_, &kept) && kept == format_ ? last_.size() : 0;
  }
  if (cbLast_ == 0) return false;
  DimFrame(format_, last_.data(), cbLast_, &still_);
  return true;
}

void PlaceholderOutput::Feed() {
  const auto after = std::chrono::milliseconds(kPlaceholderAfterMs);
  std::unique_lock<std::mutex> lock(mutex_);
  Clock::time_point next = Clock::now();
  while (!bStop_) {
    const DWORD fps = format_.dwFps ? format_.dwFps : 30;
    next += std::chrono::microseconds(1000000 / fps);
    const Clock::time_point now = Clock::now();
    if (next < now) next = now;  // after a long write: no burst to catch up
    // While frames come, the feeder sleeps until the last one is stale, not
    // a tick at a time.
    if (lastAt_ + after > next) next = lastAt_ + after;
    wake_.wait_until(lock, next, [this] { return bStop_; });
    if (bStop_) break;
    SyncCounters();
    if (Clock::now() - lastAt_ < after) continue;
    if (format_.dwWidth == 0 || !inner_->Alive() || !MakeStillLocked()) continue;
    WriteThrough(stillFormat_, still_.data(), still_.size(), true);
  }
}

}  // namespace mvfx::output
