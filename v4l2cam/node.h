// One V4L2 capture node, reached through libc's open, ioctl, mmap, munmap,
// poll and close alone (no libv4l2, whose calls bypass libc), so that a test
// can stand in for the device: the format choice, memory-mapped streaming
// buffers, the source-change event and the focus controls.
#ifndef MVFX_V4L2CAM_NODE_H
#define MVFX_V4L2CAM_NODE_H

#include <cstdint>
#include <string>
#include <vector>

#include "mvfx/driver.h"

namespace mvfx::v4l2 {

// What the device streams, as it set it.
struct DeviceFormat {
  uint32_t dwFourcc = 0;
  DWORD dwWidth = 0;
  DWORD dwHeight = 0;
  DWORD dwFps = 0;
  DWORD cbLine = 0;   // bytesperline (0 for a compressed format)
  DWORD cbImage = 0;  // sizeimage
  bool operator==(const DeviceFormat&) const = default;
};

// What the camera's parameters ask for; 0 leaves the choice to the driver.
struct FormatRequest {
  DWORD dwMediaType = 0;  // PIN_MEDIA_TYPE_YUY2, _I420, _RGB24 or _MJPG
  DWORD dwWidth = 0;
  DWORD dwHeight = 0;
  DWORD dwFps = 0;
};

// The media type the manager gets for a device format (MJPG and NV12 are
// served as I420); 0 for a format the driver does not take.
DWORD ServedMediaType(uint32_t dwFourcc);
// "YUYV", "MJPG": a four-character code as text.
std::string FourccText(uint32_t dwFourcc);

// One entry of what the device offers.
struct Offer {
  uint32_t dwFourcc;
  DWORD dwWidth, dwHeight;
  DWORD dwMaxFps;  // the highest rate it lists at that size
};

// The choice among offers: the request's format, size and rate where given;
// otherwise the largest size at which 30 frames per second are reached (or
// the best rate when none reaches it), an uncompressed format preferred at
// equal size and rate. Offers whose served frame would not fit the
// library's frame buffer are left out. False when nothing fits.
bool ChooseOffer(const std::vector<Offer>& offers, const FormatRequest& request, Offer* pChoice);

class Node {
 public:
  Node() = default;
  ~Node() { Close(); }
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;

  // Opens the node; false with the reason (errno kept: EBUSY for a device
  // held by another program, ENOENT for one that is gone).
  bool Open(const std::string& file, std::string* pError);
  void Close();
  bool IsOpen() const { return fd_ >= 0; }
  int Fd() const { return fd_; }

  std::vector<Offer> ListOffers();
  // Chooses and sets the format and rate; the device's answer is kept
  // (V4L2 may adjust a request). False with the reason.
  bool Configure(const FormatRequest& request, std::string* pError);
  // The format as the device has it now (after a source change).
  bool ReadBack(std::string* pError);
  const DeviceFormat& Format() const { return format_; }

  bool StartStreaming(std::string* pError);
  void StopStreaming();

  enum class Dequeued { Frame, Nothing, Bad, Gone };
  // Takes the next filled buffer. Frame: *pIndex, *pcbUsed and *pData hold
  // it (hand it back with Requeue). Nothing: none ready (EAGAIN, EINTR).
  // Bad: the device answered wrongly (EIO, an error flag, a size out of
  // range); the buffer went back and *pWhy says why. Gone: the device is.
  Dequeued Dequeue(uint32_t* pIndex, const BYTE** pData, uint32_t* pcbUsed, std::string* pWhy);
  void Requeue(uint32_t dwIndex);

  // The source-change event: subscribed when the device has it.
  bool HasSourceChange() const { return bSourceChange_; }
  // Takes pending events: kSourceChanged and kControlChanged bits.
  static constexpr int kSourceChanged = 1;
  static constexpr int kControlChanged = 2;
  int TakeEvents();

  // Focus controls, when the device has them.
  bool HasFocus() const { return bFocusAbsolute_; }
  bool HasAutoFocus() const { return bFocusAuto_; }
  // 0..255 onto the absolute focus control's range (auto focus off first).
  bool SetFocus(BYTE bValue);
  // One automatic focus: auto focus on (the camera finds the position).
  bool StartAutoFocus();
  BYTE Focus() const { return bFocus_; }

 private:
  int Ioctl(unsigned long request, void* arg);
  void FreeBuffers();
  void ProbeControls();
  // Sets the timings the source sends now, on an input that has them.
  void TakeNewTimings();

  int fd_ = -1;
  DeviceFormat format_;
  struct Buffer {
    void* p = nullptr;
    size_t cb = 0;
  };
  std::vector<Buffer> buffers_;
  bool bStreaming_ = false;
  bool bSourceChange_ = false;
  bool bFocusAbsolute_ = false, bFocusAuto_ = false;
  int32_t focusMin_ = 0, focusMax_ = 0;
  BYTE bFocus_ = 0;
};

}  // namespace mvfx::v4l2

#endif  // MVFX_V4L2CAM_NODE_H
