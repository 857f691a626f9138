// The console's preview pictures (console_preview.h).
#include "console_preview.h"

#include <algorithm>
#include <cstring>

#include "console_picture.h"
#include "mvfx/eiximgfunc.h"

namespace mvfx::tool {
namespace {

// Nearest-neighbour scale to at most maxWidth wide, even sizes.
void ScaleDown(std::vector<BYTE>* pBgr, int* piWidth, int* piHeight, int maxWidth) {
  if (*piWidth <= maxWidth) return;
  // Keeps the aspect ratio and rounds the height down to even: 1366x768 at a limit of 640 gives
  // 359, then 358. If the resize fails, the picture stays at full size and is still encoded.
  int w = maxWidth, h = static_cast<int>(static_cast<long long>(*piHeight) * maxWidth / *piWidth);
  h = std::max(2, h & ~1);
  std::vector<BYTE> small(static_cast<size_t>(w) * h * 3);
  if (eixresizergb24(small.data(), w, h, w * 3, pBgr->data(), *piWidth, *piHeight, *piWidth * 3) !=
      0)
    return;
  pBgr->swap(small);
  *piWidth = w;
  *piHeight = h;
}

}  // namespace

bool FrameToBgr(const TapFrame& frame, std::vector<BYTE>* pBgr, int* piWidth, int* piHeight) {
  const VideoFormat& f = frame.format;
  const int w = static_cast<int>(f.dwWidth), h = static_cast<int>(f.dwHeight);
  // A width or height too large for int turns negative in the cast and is refused here as well.
  if (w <= 0 || h <= 0 || w > 4096 || h > 4096) return false;
  const size_t pixels = static_cast<size_t>(w) * h;
  pBgr->resize(pixels * 3);
  switch (f.dwMediaType) {
    case PIN_MEDIA_TYPE_YUY2:
      // The size checks keep the converters inside the frame's bytes: YUY2 takes 2 bytes per
      // pixel, I420 one and a half, RGB24 three.
      if (frame.bytes.size() < pixels * 2) return false;
      if (eixyuy2tobgr24(pBgr->data(), w * 3, frame.bytes.data(), w, h) != 0) return false;
      break;
    case PIN_MEDIA_TYPE_I420:
      if (frame.bytes.size() < pixels * 3 / 2) return false;
      if (eixi420tobgr24(pBgr->data(), w * 3, frame.bytes.data(), w, h) != 0) return false;
      break;
    case PIN_MEDIA_TYPE_RGB24:
      // The camera's RGB24 rows are bottom-up, as in a DIB.
      if (frame.bytes.size() < pixels * 3) return false;
      eixfliptopbottom(pBgr->data(), frame.bytes.data(), h, w * 3);
      break;
    default:
      return false;
  }
  *piWidth = w;
  *piHeight = h;
  return true;
}

Preview::Preview() {
  thread_ = std::thread([this] { Loop(); });
}

Preview::~Preview() { Stop(); }

void Preview::Stop() {
  bStop_.store(true);
  {
    std::lock_guard<std::mutex> lock(tapMutex_);
    if (pTap_) pTap_->Wake();
  }
  pictureChanged_.notify_all();
  // The joinable test lets the destructor call Stop again after an explicit Stop.
  if (thread_.joinable()) thread_.join();
}

void Preview::SetTap(FrameTap* pTap) {
  std::lock_guard<std::mutex> lock(tapMutex_);
  if (pTap_) pTap_->SetWanted(false);
  pTap_ = pTap;
  // A tap set while readers are already present must start copying at once, as AddReader has run
  // before.
  if (pTap_) pTap_->SetWanted(readers_.load() > 0);
}

void Preview::AddReader() {
  // Counted before the lock is taken, so a SetTap running at the same time either sees the reader
  // or leaves its tap for the lines below.
  readers_.fetch_add(1);
  std::lock_guard<std::mutex> lock(tapMutex_);
  if (pTap_) pTap_->SetWanted(true);
}

void Preview::RemoveReader() {
  // fetch_sub returns the count before the subtraction, so 1 means that the last reader left.
  if (readers_.fetch_sub(1) != 1) return;
  std::lock_guard<std::mutex> lock(tapMutex_);
  if (pTap_) pTap_->SetWanted(false);
}

Preview::Picture Preview::Wait(FrameTap::View view, uint64_t after, DWORD dwMs) {
  std::unique_lock<std::mutex> lock(pictureMutex_);
  pictureChanged_.wait_for(lock, std::chrono::milliseconds(dwMs),
                           [&] { return bStop_.load() || pictures_[view].sequence > after; });
  // After a timeout or a stop this may be the picture the caller already has, or one with null
  // data before the first Publish; the caller tells by the sequence.
  return pictures_[view];
}

void Preview::Publish(FrameTap::View view, std::string picture, const char* pszType) {
  if (picture.empty()) return;
  auto shared = std::make_shared<const std::string>(std::move(picture));
  {
    std::lock_guard<std::mutex> lock(pictureMutex_);
    pictures_[view].data = std::move(shared);
    pictures_[view].type = pszType;
    ++pictures_[view].sequence;
  }
  encoded_.fetch_add(1);
  pictureChanged_.notify_all();
}

void Preview::Loop() {
  uint64_t last[2] = {0, 0};
  FrameTap* pLastTap = nullptr;
  TapFrame frame;
  std::vector<BYTE> bgr;
  while (!bStop_.load()) {
    FrameTap* pTap;
    {
      std::lock_guard<std::mutex> lock(tapMutex_);
      // The pointer is used after the lock is released, so a tap must outlive this thread, not
      // just its SetTap.
      pTap = pTap_;
    }
    // Each tap counts its own frames.
    if (pTap != pLastTap) last[0] = last[1] = 0;
    pLastTap = pTap;
    if (!pTap || readers_.load() == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      continue;
    }
    // The processed view leads: it waits for the next frame; the camera's
    // own frame of the same moment is taken if it is there.
    for (FrameTap::View view : {FrameTap::kProcessed, FrameTap::kCamera}) {
      if (!pTap->Take(view, last[view], &frame, view == FrameTap::kProcessed ? 100 : 0)) continue;
      // Noted before the conversion, so a frame that cannot be converted is passed over and not
      // taken again.
      last[view] = frame.sequence;
      if (frame.format.dwMediaType == PIN_MEDIA_TYPE_MJPG) {
        // The camera's bytes are a JPEG picture already and go out as they are, neither decoded
        // nor scaled.
        Publish(view, std::string(frame.bytes.begin(), frame.bytes.end()), "image/jpeg");
        continue;
      }
      int w = 0, h = 0;
      if (!FrameToBgr(frame, &bgr, &w, &h)) continue;
      ScaleDown(&bgr, &w, &h, kMaxWidth);
      Publish(view, EncodePicture(bgr.data(), w, h), PictureType());
    }
  }
}

}  // namespace mvfx::tool
