// Fuzz target: the replies of a camera driver to each request the manager's
// driver protocol sends. A driver registered in the process answers every
// request from the input: one byte chooses a failed call, a non-zero status
// word or a completed call, and the bytes that follow become the reply's
// fields (whatever the request's layout promises). The requests are those of
// attachment and the frame thread: status, device information, video format,
// event registration, a frame pulled in the announced format and given back.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "driver/camsvc.h"
#include "frames/frame_thread.h"
#include "mvfx/drvmodule.h"
#include "mvfxrt/win32.h"

namespace {

constexpr char16_t kPath[] = u"\\\\?\\usb#vid_0000&pid_00f2#fuzz#{hostile}";

// The input being answered from, and how far the driver has read it.
const uint8_t* g_pInput = nullptr;
size_t g_cbInput = 0;
size_t g_nRead = 0;

uint8_t NextByte() { return g_nRead < g_cbInput ? g_pInput[g_nRead++] : 0; }

DWORD WINAPI CreateDevice(const WCHAR*, const WCHAR*, void** ppDevice) {
  *ppDevice = &g_nRead;
  return ERROR_SUCCESS;
}

DWORD WINAPI IoControl(void*, DWORD, void*, DWORD, void* pOut, DWORD cbOut, DWORD* pcbReturned) {
  const uint8_t mode = NextByte();
  if (mode % 8 == 0) return ERROR_GEN_FAILURE;
  if (pOut == nullptr || cbOut < 28) return ERROR_INVALID_PARAMETER;
  auto* pReply = static_cast<BYTE*>(pOut);
  DWORD dwStatus = mode % 8 == 1 ? 0x1300u + NextByte() : 0;
  std::memcpy(pReply + 24, &dwStatus, 4);
  // The fields: as many bytes as the input has left, at most up to the end of
  // the reply, written from offset 28 (a frame's buffer is never touched).
  size_t cbFields = NextByte();
  if (cbFields > cbOut - 28) cbFields = cbOut - 28;
  for (size_t i = 0; i < cbFields; ++i) pReply[28 + i] = NextByte();
  if (pcbReturned != nullptr) *pcbReturned = cbOut;
  return ERROR_SUCCESS;
}

void WINAPI LastHandleClosed(void*) {}
void WINAPI DestroyDevice(void*) {}

constexpr MvfxDriverOps kOps = {sizeof(MvfxDriverOps),
                                CreateDevice,
                                IoControl,
                                LastHandleClosed,
                                DestroyDevice,
                                nullptr,
                                nullptr,
                                nullptr,
                                nullptr};

BYTE* FrameBuffer() {
  static BYTE* p = static_cast<BYTE*>(HeapAlloc(GetProcessHeap(), 0, CAMSVC_FRAME_BUFFER_SIZE));
  return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t cbData) {
  static const bool bRegistered =
      MvfxRtRegisterDevice(kPath, u"Hostile camera", &kOps, u"") != FALSE;
  if (!bRegistered) std::abort();
  g_pInput = pData;
  g_cbInput = cbData;
  g_nRead = 0;

  RequestDeviceStatus(kPath);
  CamSvcDeviceInfo info;
  DeviceInfoResult(RequestDeviceInfo(kPath, &info) == 0, &info);

  HANDLE h = nullptr;
  if (!OpenCameraDevice(kPath, &h)) return 0;
  HANDLE hEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  SendEventRequest(h, hEvent, CAMSVC_EVENT_STREAM, TRUE);
  VideoFormat format{};
  RequestVideoFormat(h, &format);
  // The frame thread pulls only what fits its buffers.
  if (FrameRequestBytes(format) != 0) {
    CamSvcFrameRequest request;
    if (PullFrame(h, &request, &format, FrameBuffer(), CAMSVC_FRAME_BUFFER_SIZE))
      ReleaseFrame(h, &request, FrameBuffer());
  }
  SendEventRequest(h, hEvent, CAMSVC_EVENT_STREAM, FALSE);
  CloseHandle(hEvent);
  CloseHandle(h);
  return 0;
}
