// Fuzz target: a Y4M file as a camera's frame source, header and frames. The
// bytes become a file; the header is read as `mvfx cameras add` reads it, then
// a virtual camera is made over the file and two frames are pulled and given
// back, as the frame thread does.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "driver/camsvc.h"
#include "mvfx/vcam.h"
#include "params.h"

namespace {

constexpr char16_t kPath[] = u"\\\\?\\usb#vid_0000&pid_00f1#fuzz#{cam}";

const MvVcamApi* Vcam() {
  static const MvVcamApi* pApi = [] {
    HMODULE h = LoadLibraryW(u"MvVirtualCam.dll");
    if (h == nullptr) {
      std::fprintf(stderr, "fuzz: MvVirtualCam.dll not found (MVFX_MODULE_PATH)\n");
      std::abort();
    }
    auto pfn = reinterpret_cast<PFN_MvVcamGetApi>(
        reinterpret_cast<void*>(GetProcAddress(h, MVVCAM_GET_API_NAME)));
    return pfn();
  }();
  return pApi;
}

const std::string& FileName() {
  static const std::string name = [] {
    const char* pszDir = std::getenv("TMPDIR");
    return std::string(pszDir != nullptr ? pszDir : "/tmp") + "/mvfx-fuzz-y4m-" +
           std::to_string(getpid()) + ".y4m";
  }();
  return name;
}

BYTE* FrameBuffer() {
  static BYTE* p = static_cast<BYTE*>(HeapAlloc(GetProcessHeap(), 0, CAMSVC_FRAME_BUFFER_SIZE));
  return p;
}

void PullTwoFrames() {
  HANDLE h = nullptr;
  if (!OpenCameraDevice(kPath, &h)) return;
  VideoFormat format{};
  if (RequestVideoFormat(h, &format)) {
    for (int i = 0; i < 2; ++i) {
      CamSvcFrameRequest request;
      if (PullFrame(h, &request, &format, FrameBuffer(), CAMSVC_FRAME_BUFFER_SIZE))
        ReleaseFrame(h, &request, FrameBuffer());
    }
  }
  CloseHandle(h);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t cbData) {
  const std::string& file = FileName();
  std::FILE* f = std::fopen(file.c_str(), "wb");
  if (f == nullptr) return 0;
  std::fwrite(pData, 1, cbData, f);
  std::fclose(f);

  mvfx::vcam::Y4mHeader header;
  std::string error;
  mvfx::vcam::ReadY4mHeader(file, &header, &error);

  const std::u16string parameters = u"source=" + mvfx::vcam::ToUtf16(file) + u";fps=0";
  if (Vcam()->pfnCreate(kPath, u"Fuzz camera", parameters.c_str()) == ERROR_SUCCESS) {
    PullTwoFrames();
    Vcam()->pfnRemove(kPath);
  }
  std::remove(file.c_str());
  return 0;
}
