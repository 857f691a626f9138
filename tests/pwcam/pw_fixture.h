// Shared by the PipeWire camera driver's tests: a private PipeWire session
// (tests/fixtures/pipewire_session.h) with real producers (gst-launch-1.0
// videotestsrc into pipewiresink, published as camera nodes), the module
// and its tables, reference frames made by GStreamer itself, and request
// helpers.
#ifndef MVFX_TESTS_PWCAM_FIXTURE_H
#define MVFX_TESTS_PWCAM_FIXTURE_H

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/pipewire_session.h"
#include "fixtures/run_command.h"
#include "mvfx/driver.h"
#include "mvfx/drvmodule.h"
#include "mvfx/pwcam.h"
#include "mvfx/vcam.h"
#include "mvfxrt/win32.h"

namespace mvfx::pwtest {

using WString = std::basic_string<WCHAR>;
namespace fs = std::filesystem;

inline WString W(const std::string& s) { return WString(s.begin(), s.end()); }
inline std::string N(const WCHAR* p) {
  std::string s;
  for (; p && *p; ++p) s += static_cast<char>(*p);
  return s;
}

struct Module {
  HMODULE hModule = nullptr;
  const MvfxDriverOps* ops = nullptr;
  const MvPipeWireApi* api = nullptr;
  static const Module& Get() {
    static Module m = [] {
      Module r;
      r.hModule = LoadLibraryW(WTEXT("MvPipeWireCam.dll"));
      if (r.hModule) {
        auto getOps = reinterpret_cast<PFN_MVFX_DRIVER_GET_OPS>(
            reinterpret_cast<void (*)()>(GetProcAddress(r.hModule, MVFX_DRIVER_GET_OPS_NAME)));
        auto getApi = reinterpret_cast<PFN_MvPipeWireGetApi>(
            reinterpret_cast<void (*)()>(GetProcAddress(r.hModule, MVPIPEWIRE_GET_API_NAME)));
        r.ops = getOps ? getOps() : nullptr;
        r.api = getApi ? getApi() : nullptr;
      }
      return r;
    }();
    return m;
  }
};

inline const MvPipeWireApi& Api() { return *Module::Get().api; }
inline WString PathOf(const std::string& nodeName) {
  return W(std::string(MVPIPEWIRE_PATH_PREFIX) + nodeName);
}

// Waits (bounded) until the condition holds.
template <class F>
bool WaitFor(F condition, int ms = 5000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return condition();
}

// The camera loop threads of the process now (each camera's PipeWire loop
// thread is named so).
inline size_t LoopThreads() {
  size_t n = 0;
  for (auto& e : fs::directory_iterator("/proc/self/task")) {
    std::ifstream comm(e.path() / "comm");
    std::string name;
    if (std::getline(comm, name) && name == "mvfx-pwcam") ++n;
  }
  return n;
}

// What a producer publishes: videotestsrc's pattern in a raw format.
struct Picture {
  std::string format = "YUY2";
  unsigned width = 640, height = 480;
  std::string pattern = "smpte75";  // a still picture: every frame the same
  bool bJpeg = false;               // published as MJPG (encoded from the raw format)
  std::string Caps() const {
    return "video/x-raw,format=" + format + ",width=" + std::to_string(width) +
           ",height=" + std::to_string(height) + ",framerate=30/1";
  }
  std::vector<std::string> Source(bool bLive) const {
    std::vector<std::string> a = {"videotestsrc", "pattern=" + pattern};
    if (bLive) a.push_back("is-live=true");
    return a;
  }
};

// A camera node published by gst-launch-1.0 for as long as it lives.
class Producer {
 public:
  // extraProps: more node properties (",key=value...").
  Producer(const std::string& nodeName, const Picture& picture, const std::string& extraProps = "")
      : Producer(nodeName, Pipeline(picture), extraProps) {}
  // A producer of any pipeline's frames (its elements up to the sink).
  Producer(const std::string& nodeName, const std::vector<std::string>& pipeline,
           const std::string& extraProps = "")
      : name_(nodeName) {
    std::vector<std::string> argv = {"/usr/bin/gst-launch-1.0", "-q"};
    for (const std::string& s : pipeline) argv.push_back(s);
    for (const std::string& s :
         {std::string("!"), std::string("pipewiresink"),
          "stream-properties=props,media.class=Video/Source,media.role=Camera,node.name=" +
              nodeName + ",node.description=Test-" + nodeName + ",node.pause-on-idle=false" +
              extraProps})
      argv.push_back(s);
    // A program of its own: a test's preloaded libraries are not for it.
    started_ = command_.Start(argv, {"LD_PRELOAD"});
  }
  ~Producer() { Stop(); }
  // Waits until the session has the node (at most 10 s), asked of the
  // driver's scan (its lookup also knows the cameras of the process).
  bool Published() const {
    WCHAR szPath[256] = {};
    WString node = W(name_);
    return started_ &&
           WaitFor(
               [&] {
                 return Api().pfnPathOfNode(node.c_str(), szPath, 256, nullptr, 0) == ERROR_SUCCESS;
               },
               10000);
  }
  static std::vector<std::string> Pipeline(const Picture& picture) {
    std::vector<std::string> a = picture.Source(true);
    a.push_back("!");
    a.push_back(picture.Caps());
    if (picture.bJpeg)
      for (const std::string& s :
           {std::string("!"), std::string("jpegenc"), std::string("!"),
            "image/jpeg,width=" + std::to_string(picture.width) +
                ",height=" + std::to_string(picture.height) + ",framerate=30/1"})
        a.push_back(s);
    return a;
  }
  void Stop() {
    command_.Kill();
    if (started_) command_.Wait();
    started_ = false;
  }

 private:
  std::string name_;
  mvfx::testing::StartedCommand command_;
  bool started_ = false;
};

// One frame of the picture as GStreamer makes it, in its raw format.
inline std::vector<uint8_t> ReferenceFrame(const Picture& picture, const std::string& dir) {
  const std::string file = dir + "/ref-" + picture.format + ".raw";
  std::vector<std::string> argv = {"/usr/bin/gst-launch-1.0", "-q"};
  for (const std::string& s : picture.Source(false)) argv.push_back(s);
  for (const std::string& s : {std::string("num-buffers=1"), std::string("!"), picture.Caps()})
    argv.push_back(s);
  if (picture.bJpeg)  // GStreamer's own decoding of its encoding
    for (const char* s : {"!", "jpegenc", "!", "jpegdec", "!", "video/x-raw,format=I420"})
      argv.push_back(s);
  for (const std::string& s : {std::string("!"), std::string("filesink"), "location=" + file})
    argv.push_back(s);
  mvfx::testing::RunCommand(argv);
  std::ifstream f(file, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

// ------------------------------------------------------------- requests

inline KSPROPERTY Header(DWORD dwId, DWORD dwFlags) {
  KSPROPERTY p{};
  p.Set = STATIC_KSPROPSETID_CameraService;
  p.Id = dwId;
  p.Flags = dwFlags;
  return p;
}

template <class R>
bool Send(HANDLE h, R* r) {
  DWORD cb = 0;
  return DeviceIoControl(h, IOCTL_KS_PROPERTY, r, sizeof *r, r, sizeof *r, &cb, nullptr) != FALSE;
}

inline CamSvcVideoFormat QueryFormat(HANDLE h) {
  CamSvcVideoFormat f{};
  f.Property = Header(KSPROPERTY_CAMSVC_VIDEO_FORMAT, KSPROPERTY_TYPE_GET);
  EXPECT_TRUE(Send(h, &f));
  return f;
}

inline DWORD Register(HANDLE h, HANDLE hEvent, DWORD dwEventId, bool bRegister = true) {
  CamSvcEventRequest r{};
  r.Property =
      Header(bRegister ? KSPROPERTY_CAMSVC_REGISTER_EVENT : KSPROPERTY_CAMSVC_UNREGISTER_EVENT,
             KSPROPERTY_TYPE_SET);
  r.hEvent = hEvent;
  r.dwEventId = dwEventId;
  EXPECT_TRUE(Send(h, &r));
  return r.dwStatus;
}

inline DWORD Pull(HANDLE h, std::vector<BYTE>* pBuffer) {
  CamSvcFrameRequest r{};
  r.Property = Header(KSPROPERTY_CAMSVC_GET_FRAME, KSPROPERTY_TYPE_GET);
  r.cbFrame = static_cast<DWORD>(pBuffer->size());
  r.pFrame = pBuffer->data();
  EXPECT_TRUE(Send(h, &r));
  return r.dwStatus;
}

inline DWORD Return(HANDLE h, std::vector<BYTE>* pBuffer) {
  CamSvcFrameRequest r{};
  r.Property = Header(KSPROPERTY_CAMSVC_RELEASE_FRAME, KSPROPERTY_TYPE_SET);
  r.cbFrame = static_cast<DWORD>(pBuffer->size());
  r.pFrame = pBuffer->data();
  EXPECT_TRUE(Send(h, &r));
  return r.dwStatus;
}

inline MvPipeWireCounters Counters(const WString& path) {
  MvPipeWireCounters c{};
  c.dwSize = sizeof c;
  EXPECT_EQ(Api().pfnGetCounters(path.c_str(), &c), static_cast<DWORD>(ERROR_SUCCESS));
  return c;
}

// A camera made in the process, opened, with events registered.
struct Session {
  WString path;
  HANDLE h = INVALID_HANDLE_VALUE;
  HANDLE hStream = nullptr, hActive = nullptr, hInactive = nullptr;
  std::vector<BYTE> buffer = std::vector<BYTE>(CAMSVC_FRAME_BUFFER_SIZE);
  DWORD dwCreate = ERROR_GEN_FAILURE;

  explicit Session(const std::string& nodeName, const std::string& params = "") {
    path = PathOf(nodeName);
    dwCreate = Api().pfnCreate(path.c_str(), WTEXT("cam"), W(params).c_str());
    if (dwCreate != ERROR_SUCCESS) return;
    h = CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(h, INVALID_HANDLE_VALUE);
    hStream = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    hActive = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    hInactive = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    EXPECT_EQ(Register(h, hStream, CAMSVC_EVENT_STREAM), 0u);
    EXPECT_EQ(Register(h, hActive, CAMSVC_EVENT_DEVICE_ACTIVE), 0u);
    EXPECT_EQ(Register(h, hInactive, CAMSVC_EVENT_DEVICE_INACTIVE), 0u);
    // Registering hears the state at once: an active camera sets 258.
    WaitForSingleObject(hActive, 0);
  }
  ~Session() { Close(); }
  void Close() {
    if (h == INVALID_HANDLE_VALUE) return;
    for (HANDLE e : {hStream, hActive, hInactive}) CloseHandle(e);
    CloseHandle(h);
    Api().pfnRemove(path.c_str());
    h = INVALID_HANDLE_VALUE;
  }
  // Waits for a frame and pulls it (kept in buffer) and hands it back; the
  // pull's status, or -1 when no frame came in 6 s.
  int Next() {
    for (int i = 0; i < 50; ++i) {
      if (WaitForSingleObject(hStream, 6000) != WAIT_OBJECT_0) return -1;
      DWORD dw = Pull(h, &buffer);
      if (dw == MVVCAM_STATUS_FAILED) continue;  // no new frame after all
      if (dw == 0) Return(h, &buffer);
      return static_cast<int>(dw);
    }
    return -1;
  }
};

}  // namespace mvfx::pwtest

#endif  // MVFX_TESTS_PWCAM_FIXTURE_H
