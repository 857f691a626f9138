// Shared by the V4L2 camera driver's tests: a device folder and a sysfs tree
// of the fake device (tests/fixtures/fake_v4l2, loaded with LD_PRELOAD by
// CTest), the module and its tables, and request helpers.
#ifndef MVFX_TESTS_V4L2CAM_FIXTURE_H
#define MVFX_TESTS_V4L2CAM_FIXTURE_H

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "fake_frames.h"
#include "mvfx/driver.h"
#include "mvfx/drvmodule.h"
#include "mvfx/v4l2cam.h"
#include "mvfx/vcam.h"
#include "mvfxrt/win32.h"
#include "support/temp_folder.h"

namespace mvfx::v4l2test {

using WString = std::basic_string<WCHAR>;
namespace fs = std::filesystem;

// Widens char by char with no decoding, so it suits ASCII text only.
inline WString W(const std::string& s) { return WString(s.begin(), s.end()); }
// A null pointer gives an empty string, and characters above 0xFF lose their high bits.
inline std::string N(const WCHAR* p) {
  std::string s;
  for (; p && *p; ++p) s += static_cast<char>(*p);
  return s;
}

struct Module {
  HMODULE hModule = nullptr;
  const MvfxDriverOps* ops = nullptr;
  const MvV4l2Api* api = nullptr;
  static const Module& Get() {
    // Initialised once, on the first call, even with several threads; the library is not freed
    // here, so the tables stay usable between tests.
    static Module m = [] {
      Module r;
      r.hModule = LoadLibraryW(WTEXT("MvV4l2Cam.dll"));
      if (r.hModule) {
        // Going through void (*)() keeps compilers from warning about a cast between unlike
        // function types.
        auto getOps = reinterpret_cast<PFN_MVFX_DRIVER_GET_OPS>(
            reinterpret_cast<void (*)()>(GetProcAddress(r.hModule, MVFX_DRIVER_GET_OPS_NAME)));
        auto getApi = reinterpret_cast<PFN_MvV4l2GetApi>(
            reinterpret_cast<void (*)()>(GetProcAddress(r.hModule, MVV4L2_GET_API_NAME)));
        // A missing library or export leaves its pointer null instead of failing here.
        r.ops = getOps ? getOps() : nullptr;
        r.api = getApi ? getApi() : nullptr;
      }
      return r;
    }();
    return m;
  }
};

// Needs a loaded module with its api table, since the pointer is not checked.
inline const MvV4l2Api& Api() { return *Module::Get().api; }

// Where a node sits: on USB (ids, interface, port) or elsewhere.
struct Usb {
  unsigned vid = 0, pid = 0, iface = 0;
  // Used as a folder name: port "1-2" with iface 0 gives usb1/1-2/1-2:1.0.
  std::string port;
};

// A device folder and a sysfs tree, named to the driver through the
// environment for the test's life.
class FakeDevices {
 public:
  // The variables belong to the whole process, so only one FakeDevices should live at a time: a
  // second would redirect the first, and its end would unset both.
  FakeDevices() : folder_("mvfx-v4l2") {
    fs::create_directories(Dev());
    fs::create_directories(Sys() + "/class/video4linux");
    setenv("MVFX_V4L2_DEV_DIR", Dev().c_str(), 1);
    setenv("MVFX_SYSFS_DIR", Sys().c_str(), 1);
  }
  ~FakeDevices() {
    // Runs before folder_ is destroyed, so the variables are gone before the folder they name.
    unsetenv("MVFX_V4L2_DEV_DIR");
    unsetenv("MVFX_SYSFS_DIR");
  }
  std::string Dev() const { return folder_ / "dev"; }
  std::string Sys() const { return folder_ / "sys"; }
  std::string File(const std::string& name) const { return folder_ / name; }

  // A node with its configuration text (tests/fixtures/fake_v4l2) and its
  // sysfs facts; usb null: a device that is not on USB.
  std::string AddNode(const std::string& name, const std::string& config, const Usb* usb = nullptr,
                      unsigned index = 0) {
    std::string node = Dev() + "/" + name;
    // Kept so that Replug can write the same text again.
    configs_[name] = config;
    Write(node, config);
    fs::path cls = fs::path(Sys()) / "class/video4linux" / name;
    fs::create_directories(cls);
    Write((cls / "name").string(), "fake " + name + "\n");
    Write((cls / "index").string(), std::to_string(index) + "\n");
    fs::path dev;
    if (usb) {
      fs::path usbDev = fs::path(Sys()) / "devices/pci0000:00/usb1" / usb->port;
      dev = usbDev / (usb->port + ":1." + std::to_string(usb->iface));
      fs::create_directories(dev);
      // Room for four digits, the newline and the terminator: 0x1a becomes "001a\n".
      char hex[8];
      std::snprintf(hex, sizeof hex, "%04x\n", usb->vid);
      Write((usbDev / "idVendor").string(), hex);
      std::snprintf(hex, sizeof hex, "%04x\n", usb->pid);
      Write((usbDev / "idProduct").string(), hex);
      std::snprintf(hex, sizeof hex, "%02x\n", usb->iface);
      Write((dev / "bInterfaceNumber").string(), hex);
    } else {
      dev = fs::path(Sys()) / "devices/platform" / name;
      fs::create_directories(dev);
    }
    std::error_code ec;
    // Adding a name again would otherwise throw, as the link already exists. Only the link goes,
    // not its target, and the error code keeps a first call without a link from throwing.
    fs::remove(cls / "device", ec);
    // The target is relative to the folder that holds the link, as in
    // "../../../devices/platform/video0".
    fs::create_directory_symlink(fs::relative(dev, cls), cls / "device");
    return node;
  }
  // Unplugs a node (its file goes) and plugs it in again.
  void Unplug(const std::string& name) { fs::remove(Dev() + "/" + name); }
  // Unplug leaves the sysfs entries alone, so the node returns with the same facts. A name that
  // was not added gets an empty file.
  void Replug(const std::string& name) { Write(Dev() + "/" + name, configs_[name]); }

  static void Write(const std::string& file, const std::string& text) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
  }
  static std::vector<uint8_t> Read(const std::string& file) {
    // A file that cannot be opened reads as an empty vector.
    std::ifstream in(file, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
  }

 private:
  mvfx::testing::TempFolder folder_;
  std::map<std::string, std::string> configs_;
};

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
  // One struct is both input and output, so the reply overwrites the request in place. The byte
  // count is discarded, but Win32 requires the pointer when there is no OVERLAPPED.
  DWORD cb = 0;
  return DeviceIoControl(h, IOCTL_KS_PROPERTY, r, sizeof *r, r, sizeof *r, &cb, nullptr) != FALSE;
}

inline CamSvcVideoFormat QueryFormat(HANDLE h) {
  CamSvcVideoFormat f{};
  f.Property = Header(KSPROPERTY_CAMSVC_VIDEO_FORMAT, KSPROPERTY_TYPE_GET);
  // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value.
  // After a failed request the caller still gets the struct.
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
  // Two results are kept apart: a failed DeviceIoControl fails the test, while the status word
  // goes to the caller, who may expect a refusal.
  return r.dwStatus;
}

// 772 into the buffer; the status word.
inline DWORD Pull(HANDLE h, std::vector<BYTE>* pBuffer) {
  CamSvcFrameRequest r{};
  r.Property = Header(KSPROPERTY_CAMSVC_GET_FRAME, KSPROPERTY_TYPE_GET);
  // The vector's size, not its capacity, is the room offered, so size it before the call; it is
  // not resized to fit the frame.
  r.cbFrame = static_cast<DWORD>(pBuffer->size());
  r.pFrame = pBuffer->data();
  EXPECT_TRUE(Send(h, &r));
  return r.dwStatus;
}

inline DWORD Return(HANDLE h, std::vector<BYTE>* pBuffer) {
  CamSvcFrameRequest r{};
  r.Property = Header(KSPROPERTY_CAMSVC_RELEASE_FRAME, KSPROPERTY_TYPE_SET);
  // Address and size match those given to Pull only if the vector was not resized in between.
  r.cbFrame = static_cast<DWORD>(pBuffer->size());
  r.pFrame = pBuffer->data();
  EXPECT_TRUE(Send(h, &r));
  return r.dwStatus;
}

inline MvV4l2Counters Counters(const WString& path) {
  MvV4l2Counters c{};
  // Set before the call, so that the callee can tell which size of struct it was given.
  c.dwSize = sizeof c;
  EXPECT_EQ(Api().pfnGetCounters(path.c_str(), &c), static_cast<DWORD>(ERROR_SUCCESS));
  return c;
}

// Waits (bounded) until the condition holds.
template <class F>
bool WaitFor(F condition, int ms = 3000) {
  // The steady clock keeps the limit right when the system time is changed.
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // One last check, so a condition that came true during the final sleep still counts; with ms 0
  // it is the only check.
  return condition();
}

// The threads of the process now.
inline size_t ThreadCount() {
  size_t n = 0;
  // Linux keeps one folder here per thread, the calling thread included.
  for ([[maybe_unused]] auto& e : fs::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// The stable path of a node, as the driver names it.
inline WString PathOf(const std::string& node) {
  // The sizes passed are in characters, not bytes. An empty result means that the lookup failed,
  // and the name is dropped.
  WCHAR szPath[256] = {}, szName[256] = {};
  if (Api().pfnPathOfNode(W(node).c_str(), szPath, 256, szName, 256) != ERROR_SUCCESS)
    return WString();
  return szPath;
}

}  // namespace mvfx::v4l2test

#endif  // MVFX_TESTS_V4L2CAM_FIXTURE_H
