// The console's preview: a thread of its own that takes the newest frames of
// the tap (console_tap.h), turns them into JPEG pictures (the camera's own
// frame and the processed one, each at most kMaxWidth wide) and hands the
// newest picture of each view to every reader. Readers never queue: a reader
// that is slow gets the newest picture when it asks again, the ones in
// between are gone.
#ifndef MVFX_TOOLS_CONSOLE_PREVIEW_H
#define MVFX_TOOLS_CONSOLE_PREVIEW_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "console_tap.h"

namespace mvfx::tool {

// A frame of the camera's format as 8-bit BGR, top row first; false for a
// format or size that cannot be read (MJPG is not converted here).
bool FrameToBgr(const TapFrame& frame, std::vector<BYTE>* pBgr, int* piWidth, int* piHeight);

class Preview {
 public:
  static constexpr int kMaxWidth = 640;

  struct Picture {
    std::shared_ptr<const std::string> data;
    const char* type = "";  // its media type
    uint64_t sequence = 0;
  };

  Preview();
  ~Preview();
  Preview(const Preview&) = delete;
  Preview& operator=(const Preview&) = delete;

  // The tap to read (null: none, between cameras).
  void SetTap(FrameTap* pTap);

  // A reader of the preview: while one is present the tap copies frames.
  void AddReader();
  void RemoveReader();

  // The newest picture of the view newer than `after`, waiting up to dwMs.
  Picture Wait(FrameTap::View view, uint64_t after, DWORD dwMs);
  // Pictures encoded since the start (both views).
  uint64_t Encoded() const { return encoded_.load(); }

  void Stop();

 private:
  void Loop();
  void Publish(FrameTap::View view, std::string picture, const char* pszType);

  std::mutex tapMutex_;
  FrameTap* pTap_ = nullptr;
  std::atomic<int> readers_{0};
  std::atomic<bool> bStop_{false};
  std::atomic<uint64_t> encoded_{0};

  std::mutex pictureMutex_;
  std::condition_variable pictureChanged_;
  Picture pictures_[2];
  std::thread thread_;
};

}  // namespace mvfx::tool

#endif  // MVFX_TOOLS_CONSOLE_PREVIEW_H
