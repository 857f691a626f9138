// The console's frame tap (console_tap.h): a device of the runtime whose
// driver hands every request to the real camera and keeps copies of frames.
#include "console_tap.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>

#include "devenum/capture_filter.h"
#include "mvfx/drvmodule.h"

namespace mvfx::tool {
namespace {

// The runtime reaches a tap by its path; the table maps paths to taps.
std::mutex g_tapsMutex;
std::map<WString, FrameTap*>& Taps() {
  static std::map<WString, FrameTap*> taps;
  return taps;
}

WString Lower(const WCHAR* psz) {
  WString s = psz ? psz : WTEXT("");
  for (auto& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<WCHAR>(c - 'A' + 'a');
  return s;
}

// The table lock is let go before Open, so other lookups do not wait while the real camera opens.
// *ppDevice is written only on success; a path with no tap gives ERROR_FILE_NOT_FOUND.
DWORD WINAPI TapCreate(const WCHAR* pszPath, const WCHAR*, void** ppDevice) {
  FrameTap* pTap = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_tapsMutex);
    auto it = Taps().find(Lower(pszPath));
    if (it != Taps().end()) pTap = it->second;
  }
  if (!pTap) return ERROR_FILE_NOT_FOUND;
  DWORD r = pTap->Open();
  if (r == ERROR_SUCCESS) *ppDevice = pTap;
  return r;
}

DWORD WINAPI TapIoControl(void* pDevice, DWORD dwCode, void* pIn, DWORD cbIn, void* pOut,
                          DWORD cbOut, DWORD* pcb) {
  return static_cast<FrameTap*>(pDevice)->IoControl(dwCode, pIn, cbIn, pOut, cbOut, pcb);
}

// Nothing to do here: the handle to the real camera stays open until TapDestroy.
void WINAPI TapLastHandleClosed(void*) {}

// Closes the real camera but does not delete the tap, which belongs to whoever constructed it. The
// tap stays in the table, so a later TapCreate on the same path opens the camera again.
void WINAPI TapDestroy(void* pDevice) { static_cast<FrameTap*>(pDevice)->CloseReal(); }

DWORD WINAPI TapNodeCount(void* pDevice) { return static_cast<FrameTap*>(pDevice)->NodeCount(); }

BOOL WINAPI TapNodeType(void* pDevice, DWORD dwNode, GUID* pType) {
  return static_cast<FrameTap*>(pDevice)->NodeType(dwNode, pType) ? TRUE : FALSE;
}

// The entries are positional and must keep the order of the fields in MvfxDriverOps.
const MvfxDriverOps kTapOps = {sizeof(MvfxDriverOps), TapCreate,  TapIoControl,
                               TapLastHandleClosed,   TapDestroy, TapNodeCount,
                               TapNodeType,           nullptr,    nullptr};

// The size test comes first, so a buffer too short for a KSPROPERTY is never read. Callers still
// have to check cbIn against the full record before they cast to it.
bool IsCameraService(const void* pIn, DWORD cbIn, DWORD dwId) {
  if (!pIn || cbIn < sizeof(KSPROPERTY)) return false;
  const auto* p = static_cast<const KSPROPERTY*>(pIn);
  return p->Id == dwId && std::memcmp(&p->Set, &KSPROPSETID_CameraService, sizeof(GUID)) == 0;
}

}  // namespace

// The order matters: once the device is registered the runtime may call TapCreate or TapNodeCount,
// so the node list and the table entry are in place before that. The destructor undoes it in the
// opposite order.
FrameTap::FrameTap(const WString& tapPath, const WString& realPath, const WString& name)
    : tapPath_(tapPath), realPath_(realPath) {
  ReadTopology();
  {
    std::lock_guard<std::mutex> lock(g_tapsMutex);
    Taps()[Lower(tapPath.c_str())] = this;
  }
  bRegistered_ = MvfxRtRegisterDevice(tapPath.c_str(), name.c_str(), &kTapOps, nullptr) != FALSE;
}

FrameTap::~FrameTap() {
  if (bRegistered_) MvfxRtUnregisterDevice(tapPath_.c_str());
  {
    std::lock_guard<std::mutex> lock(g_tapsMutex);
    Taps().erase(Lower(tapPath_.c_str()));
  }
  CloseReal();
}

// Runs only from the constructor, which is why nodeTypes_ is read later without a lock. A camera
// without a topology leaves the list empty, and the tap then reports 0 nodes.
void FrameTap::ReadTopology() {
  CaptureFilterLookup lookup{};
  if (FindCaptureFilter(realPath_.c_str(), &lookup) && lookup.pFilter) {
    IKsTopologyInfo* pTopology = nullptr;
    if (SUCCEEDED(lookup.pFilter->QueryInterface(IID_IKsTopologyInfo,
                                                 reinterpret_cast<void**>(&pTopology))) &&
        pTopology) {
      DWORD n = 0;
      if (SUCCEEDED(pTopology->get_NumNodes(&n)))
        for (DWORD i = 0; i < n && i < 64; ++i) {
          GUID type{};
          // Stops instead of skipping, since position i in nodeTypes_ must stay node i of the
          // camera; a skipped node would shift all later ones.
          if (FAILED(pTopology->get_NodeType(i, &type))) break;
          nodeTypes_.push_back(type);
        }
      pTopology->Release();
    }
  }
  ReleaseCaptureFilter(&lookup);
}

bool FrameTap::NodeType(DWORD dwNode, GUID* pType) const {
  if (dwNode >= nodeTypes_.size() || !pType) return false;
  *pType = nodeTypes_[dwNode];
  return true;
}

// Opening twice is harmless: the tap holds a single handle to the real camera, and a second call
// finds it and succeeds.
DWORD FrameTap::Open() {
  std::lock_guard<std::mutex> lock(realMutex_);
  if (hReal_) return ERROR_SUCCESS;
  HANDLE h = CreateFileW(realPath_.c_str(), GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  // An error code of 0 would read as ERROR_SUCCESS in TapCreate, so it is replaced by
  // ERROR_FILE_NOT_FOUND.
  if (h == INVALID_HANDLE_VALUE) return GetLastError() ? GetLastError() : ERROR_FILE_NOT_FOUND;
  hReal_ = h;
  return ERROR_SUCCESS;
}

// Reached from both TapDestroy and the destructor; clearing hReal_ makes the second call do
// nothing and lets Open start afresh.
void FrameTap::CloseReal() {
  std::lock_guard<std::mutex> lock(realMutex_);
  if (hReal_) CloseHandle(hReal_);
  hReal_ = nullptr;
}

// Forwards the request as it came and looks at camera service records on either side of the call:
// a returned frame before it, a format or a new frame after it, when the camera has filled in the
// record. The records are read from pIn, not pOut.
DWORD FrameTap::IoControl(DWORD dwCode, void* pIn, DWORD cbIn, void* pOut, DWORD cbOut,
                          DWORD* pcb) {
  const bool bProperty = dwCode == IOCTL_KS_PROPERTY;
  // The frame the manager gives back is the processed one: kept before the
  // camera takes it back.
  if (bProperty && IsCameraService(pIn, cbIn, KSPROPERTY_CAMSVC_RELEASE_FRAME) &&
      cbIn >= sizeof(CamSvcFrameRequest)) {
    const auto* pRequest = static_cast<const CamSvcFrameRequest*>(pIn);
    // Counted before the camera answers, so a release that the camera then refuses is included.
    returned_.fetch_add(1);
    Keep(kProcessed, pRequest->pFrame, pRequest->cbFrame);
  }
  DWORD cb = 0;
  BOOL bOk = DeviceIoControl(hReal_, dwCode, pIn, cbIn, pOut, cbOut, &cb, nullptr);
  DWORD r = bOk ? ERROR_SUCCESS : GetLastError();
  if (pcb) *pcb = cb;
  if (!bOk || !bProperty) return r;
  if (IsCameraService(pIn, cbIn, KSPROPERTY_CAMSVC_VIDEO_FORMAT) &&
      cbIn >= sizeof(CamSvcVideoFormat)) {
    const auto* p = static_cast<const CamSvcVideoFormat*>(pIn);
    // The record carries its own status besides the result of the call; the format is taken over
    // only when both report success.
    if (p->dwStatus == 0) {
      std::lock_guard<std::mutex> lock(formatMutex_);
      format_ =
          VideoFormat{p->dwWidth, p->dwHeight, p->dwImageSize, p->dwMediaType, p->qwFrameInterval};
    }
  } else if (IsCameraService(pIn, cbIn, KSPROPERTY_CAMSVC_GET_FRAME) &&
             cbIn >= sizeof(CamSvcFrameRequest)) {
    const auto* pRequest = static_cast<const CamSvcFrameRequest*>(pIn);
    if (pRequest->dwStatus == 0) Keep(kCamera, pRequest->pFrame, pRequest->cbFrame);
  }
  return r;
}

// Runs on the thread that carries the request. Both views share slotMutex_, so a Take on one view
// can also cost the other a frame.
void FrameTap::Keep(View view, const void* pFrame, DWORD cbFrame) {
  if (!bWanted_.load() || !pFrame || cbFrame == 0) return;
  VideoFormat format;
  {
    std::lock_guard<std::mutex> lock(formatMutex_);
    format = format_;
  }
  // The buffer may be larger than the image. With an image size of 614400 and a buffer of 700000
  // bytes, 614400 are copied; MJPG frames vary in size, so cbFrame stands for them, as it does
  // while no format is known.
  DWORD cb = format.dwMediaType == PIN_MEDIA_TYPE_MJPG || format.dwImageSize == 0
                 ? cbFrame
                 : std::min(cbFrame, format.dwImageSize);
  // Never wait for the preview: a frame that finds the slot taken is dropped.
  std::unique_lock<std::mutex> lock(slotMutex_, std::try_to_lock);
  if (!lock.owns_lock()) return;
  TapFrame& slot = slots_[view];
  // Nor copy over a frame the preview has not taken yet: at a high frame
  // rate the frame thread copies only as many frames as the preview shows.
  if (!taken_[view]) return;
  taken_[view] = false;
  slot.bytes.resize(cb);
  std::memcpy(slot.bytes.data(), pFrame, cb);
  slot.format = format;
  // One counter serves both views, so the numbers within a view rise but may have gaps: camera 1,
  // processed 2, camera 3.
  slot.sequence = ++sequence_;
  lock.unlock();
  slotChanged_.notify_all();
}

bool FrameTap::Take(View view, uint64_t after, TapFrame* pFrame, DWORD dwMs) {
  std::unique_lock<std::mutex> lock(slotMutex_);
  TapFrame& slot = slots_[view];
  if (!slotChanged_.wait_for(lock, std::chrono::milliseconds(dwMs),
                             [&] { return slot.sequence > after; }))
    return false;
  // Swapping avoids a copy under the lock and hands the caller's old buffer to the slot, where the
  // next resize in Keep can reuse its memory.
  std::swap(*pFrame, slot);
  taken_[view] = true;
  // The slot keeps the newest sequence so that a later Take waits for a new
  // frame.
  slot.sequence = pFrame->sequence;
  return true;
}

void FrameTap::Wake() { slotChanged_.notify_all(); }

}  // namespace mvfx::tool
