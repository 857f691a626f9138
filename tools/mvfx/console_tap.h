// The console's view of the frames: a camera device of the process that
// stands in front of a real camera of any driver. The manager attaches the
// tap's path; every request goes on to the real camera unchanged, and the tap
// keeps a copy of the frame the camera handed out (772) and of the frame the
// manager gives back (773), for the preview. The frame thread never waits for
// the preview: a frame arriving while the preview holds the slot, or while
// the slot still has a frame the preview has not taken, is not kept.
#ifndef MVFX_TOOLS_CONSOLE_TAP_H
#define MVFX_TOOLS_CONSOLE_TAP_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "mvfx/driver.h"
#include "mvfxrt/win32.h"

namespace mvfx::tool {

using WString = std::basic_string<WCHAR>;

// One copied frame: its bytes in the camera's format.
struct TapFrame {
  std::vector<BYTE> bytes;
  VideoFormat format{};
  uint64_t sequence = 0;  // 0: no frame yet
};

class FrameTap {
 public:
  enum View { kCamera = 0, kProcessed = 1 };

  // Registers the tap under tapPath in front of the camera at realPath.
  FrameTap(const WString& tapPath, const WString& realPath, const WString& name);
  ~FrameTap();
  FrameTap(const FrameTap&) = delete;
  FrameTap& operator=(const FrameTap&) = delete;

  bool Registered() const { return bRegistered_; }
  const WString& Path() const { return tapPath_; }
  const WString& RealPath() const { return realPath_; }

  // Frames the manager gave back to the camera through the tap.
  uint64_t FramesReturned() const { return returned_.load(); }

  // Whether anyone wants frames; without a reader no frame is copied.
  void SetWanted(bool bWanted) { bWanted_.store(bWanted); }

  // Waits up to dwMs for a frame of the view newer than `after` and swaps it
  // into *pFrame. False on timeout.
  bool Take(View view, uint64_t after, TapFrame* pFrame, DWORD dwMs);
  // Wakes every Take.
  void Wake();

  // The driver's side (called through the runtime's device table).
  DWORD Open();
  DWORD IoControl(DWORD dwCode, void* pIn, DWORD cbIn, void* pOut, DWORD cbOut, DWORD* pcb);
  void CloseReal();
  // The real camera's capture filter topology, read when the tap was made,
  // so that the capture-device lookup (and the autofocus probe) sees the
  // camera's nodes on the tap's path as well.
  DWORD NodeCount() const { return static_cast<DWORD>(nodeTypes_.size()); }
  bool NodeType(DWORD dwNode, GUID* pType) const;

 private:
  void ReadTopology();

  void Keep(View view, const void* pFrame, DWORD cbFrame);

  WString tapPath_, realPath_;
  bool bRegistered_ = false;
  std::mutex realMutex_;
  HANDLE hReal_ = nullptr;
  std::atomic<bool> bWanted_{false};
  std::atomic<uint64_t> returned_{0};
  std::mutex formatMutex_;
  VideoFormat format_{};
  std::vector<GUID> nodeTypes_;

  std::mutex slotMutex_;
  std::condition_variable slotChanged_;
  TapFrame slots_[2];
  bool taken_[2] = {true, true};  // the preview took the slot's frame
  uint64_t sequence_ = 0;
};

}  // namespace mvfx::tool

#endif  // MVFX_TOOLS_CONSOLE_TAP_H
