// Shared by the virtual camera's tests: the module loaded once (its driver
// table and its control table), a device made straight through the driver
// table, request builders, and small Y4M files written by the tests.
#ifndef MVFX_TESTS_VCAM_FIXTURE_H
#define MVFX_TESTS_VCAM_FIXTURE_H

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "mvfx/driver.h"
#include "mvfx/vcam.h"
#include "mvfxrt/win32.h"
#include "platform/conformance.h"
#include "support/temp_folder.h"

#include "mvfxrt/drvmodule.h"

namespace mvfx::vcamtest {

// The module, loaded by name from the module folder.
struct Module {
  HMODULE hModule = nullptr;
  const MvfxDriverOps* ops = nullptr;
  const MvVcamApi* api = nullptr;
  static const Module& Get() {
    static Module m = [] {
      Module r;
      r.hModule = LoadLibraryW(WTEXT("MvVirtualCam.dll"));
      if (r.hModule) {
        // Through a plain function pointer type, as the loader's result is.
        auto getOps = reinterpret_cast<PFN_MVFX_DRIVER_GET_OPS>(
            reinterpret_cast<void (*)()>(GetProcAddress(r.hModule, MVFX_DRIVER_GET_OPS_NAME)));
        auto getApi = reinterpret_cast<PFN_MvVcamGetApi>(
            reinterpret_cast<void (*)()>(GetProcAddress(r.hModule, MVVCAM_GET_API_NAME)));
        r.ops = getOps ? getOps() : nullptr;
        r.api = getApi ? getApi() : nullptr;
      }
      return r;
    }();
    return m;
  }
};

inline const MvVcamApi& Api() { return *Module::Get().api; }

// A fresh folder for one test's files.
class TempFolder : public mvfx::testing::TempFolder {
 public:
  TempFolder() : mvfx::testing::TempFolder("mvfx-vcam") {}
};

inline std::string ReadFile(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void WriteFile(const std::string& file, const std::string& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The samples of frame n of a test file: every byte depends on the frame and
// its position, so that any reordering, shift or repacking error shows.
inline std::string FrameBytes(size_t cb, unsigned n) {
  std::string s(cb, '\0');
  for (size_t i = 0; i < cb; ++i) s[i] = static_cast<char>((i * 7 + n * 31 + (i >> 9)) & 0xFF);
  return s;
}

// A Y4M file of nFrames frames with the colour-space tag (e.g. "C422",
// "C420jpeg", "" for none); returns the planar samples of each frame.
inline std::vector<std::string> WriteY4m(const std::string& file, unsigned w, unsigned h,
                                         const std::string& colour, unsigned nFrames,
                                         const std::string& frameParams = "") {
  size_t cb = colour == "C422" ? size_t{w} * h * 2 : size_t{w} * h * 3 / 2;
  std::string bytes = "YUV4MPEG2 W" + std::to_string(w) + " H" + std::to_string(h) +
                      " F25:1 Ip A1:1" + (colour.empty() ? "" : " " + colour) + "\n";
  std::vector<std::string> frames;
  for (unsigned n = 0; n < nFrames; ++n) {
    frames.push_back(FrameBytes(cb, n));
    bytes += "FRAME" + frameParams + "\n" + frames.back();
  }
  WriteFile(file, bytes);
  return frames;
}

// Planar 4:2:2 -> YUY2, as the camera must serve it.
inline std::string PackedYuy2(const std::string& planar, unsigned w, unsigned h) {
  std::string out(size_t{w} * h * 2, '\0');
  const char* y = planar.data();
  const char* u = y + size_t{w} * h;
  const char* v = u + size_t{w} * h / 2;
  for (size_t i = 0; i < size_t{w} * h / 2; ++i) {
    out[4 * i] = y[2 * i];
    out[4 * i + 1] = u[i];
    out[4 * i + 2] = y[2 * i + 1];
    out[4 * i + 3] = v[i];
  }
  return out;
}

template <class T>
T Request(DWORD dwId, DWORD dwFlags) {
  T r{};
  r.Property.Set = KSPROPSETID_CameraService;
  r.Property.Id = dwId;
  r.Property.Flags = dwFlags;
  return r;
}

// A camera made through the driver table, as the runtime makes one.
class Device {
 public:
  Device(const WString& path, const WString& params) : path_(path) {
    const MvfxDriverOps* ops = Module::Get().ops;
    dwCreate_ = ops ? ops->pfnCreateDevice(path.c_str(), params.c_str(), &pDevice_)
                    : static_cast<DWORD>(ERROR_MOD_NOT_FOUND);
  }
  ~Device() {
    if (pDevice_) Module::Get().ops->pfnDestroyDevice(pDevice_);
  }
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;
  DWORD created() const { return dwCreate_; }
  const WCHAR* path() const { return path_.c_str(); }
  void* handle() const { return pDevice_; }

  // One request in place; the call's result.
  template <class T>
  DWORD Send(T* r) {
    DWORD cb = 0;
    return Module::Get().ops->pfnIoControl(pDevice_, IOCTL_KS_PROPERTY, r, sizeof *r, r, sizeof *r,
                                           &cb);
  }
  // The status of a request that the call must carry.
  template <class T>
  DWORD Status(T* r) {
    EXPECT_EQ(Send(r), static_cast<DWORD>(ERROR_SUCCESS));
    return r->dwStatus;
  }
  DWORD Event(DWORD dwId, HANDLE hEvent, DWORD dwEventId) {
    auto r = Request<CamSvcEventRequest>(dwId, KSPROPERTY_TYPE_SET);
    r.hEvent = hEvent;
    r.dwEventId = dwEventId;
    return Status(&r);
  }
  DWORD Register(HANDLE h, DWORD id) { return Event(KSPROPERTY_CAMSVC_REGISTER_EVENT, h, id); }
  DWORD Unregister(HANDLE h, DWORD id) { return Event(KSPROPERTY_CAMSVC_UNREGISTER_EVENT, h, id); }
  DWORD Pull(void* p, DWORD cb) {
    auto r = Request<CamSvcFrameRequest>(KSPROPERTY_CAMSVC_GET_FRAME, KSPROPERTY_TYPE_GET);
    r.cbFrame = cb;
    r.pFrame = p;
    return Status(&r);
  }
  DWORD Return(void* p, DWORD cb) {
    auto r = Request<CamSvcFrameRequest>(KSPROPERTY_CAMSVC_RELEASE_FRAME, KSPROPERTY_TYPE_SET);
    r.cbFrame = cb;
    r.pFrame = p;
    return Status(&r);
  }
  CamSvcVideoFormat Format() {
    auto r = Request<CamSvcVideoFormat>(KSPROPERTY_CAMSVC_VIDEO_FORMAT, KSPROPERTY_TYPE_GET);
    EXPECT_EQ(Status(&r), 0u);
    return r;
  }
  MvVcamCounters Counters() {
    MvVcamCounters c{};
    c.dwSize = sizeof c;
    EXPECT_EQ(Api().pfnGetCounters(path(), &c), static_cast<DWORD>(ERROR_SUCCESS));
    return c;
  }
  std::vector<MvVcamLogEntry> Log() {
    DWORD n = 0;
    EXPECT_EQ(Api().pfnGetLogCount(path(), &n), static_cast<DWORD>(ERROR_SUCCESS));
    std::vector<MvVcamLogEntry> entries(n);
    for (DWORD i = 0; i < n; ++i) {
      entries[i].dwSize = sizeof entries[i];
      EXPECT_EQ(Api().pfnGetLogEntry(path(), i, &entries[i]), static_cast<DWORD>(ERROR_SUCCESS));
    }
    return entries;
  }

 private:
  WString path_;
  void* pDevice_ = nullptr;
  DWORD dwCreate_ = 0;
};

inline WString U16(const std::string& s) { return WString(s.begin(), s.end()); }

}  // namespace mvfx::vcamtest

#endif  // MVFX_TESTS_VCAM_FIXTURE_H
