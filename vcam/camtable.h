// The table of a camera driver module's cameras and the device pointer that
// the runtime holds for one of them: the same for every camera driver (the
// virtual camera, V4L2, PipeWire), over the driver's own Camera class (which
// has Path()).
#ifndef MVFX_VCAM_CAMTABLE_H
#define MVFX_VCAM_CAMTABLE_H

#include <algorithm>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "mvfxrt/devices.h"
#include "mvfxrt/drvmodule.h"
#include "mvfxrt/win32.h"
#include "params.h"  // WString

namespace mvfx::vcam {

// Letter case ignored, as every device path.
inline bool SamePath(const WString& a, const WString& b) {
  auto lower = [](WCHAR c) { return c >= u'A' && c <= u'Z' ? static_cast<WCHAR>(c + 32) : c; };
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

// The device pointer that the runtime holds (pfnCreateDevice's answer).
template <class Camera>
struct DeviceRef {
  std::shared_ptr<Camera> camera;
};

template <class Camera>
Camera& CameraOf(void* pDevice) {
  return *static_cast<DeviceRef<Camera>*>(pDevice)->camera;
}

template <class Camera>
class CameraTable {
 public:
  // A camera of the process, with how it came to be.
  struct Entry {
    std::shared_ptr<Camera> camera;
    bool bMadeByControl;  // the driver's own create call made it (else the runtime)
    bool bWithRuntime;    // the runtime has it as a device (pfnCreateDevice)
    bool bRemoved;        // the driver's remove call let it go; the runtime destroys it later
  };
  using Iterator = typename std::vector<Entry>::iterator;

  std::mutex mutex;
  std::vector<Entry> entries;

  // The process's table of this driver: built once in the module's own
  // storage and never destroyed, since the runtime may still call in while
  // the process ends. Once empty it holds nothing on the heap, so an unloaded
  // module leaves no allocation behind.
  static CameraTable& Instance() {
    alignas(CameraTable) static unsigned char storage[sizeof(CameraTable)];
    static CameraTable* table = new (storage) CameraTable;
    return *table;
  }

  // The live (not removed) camera of a path. mutex held.
  Iterator FindLocked(const WString& path) {
    return std::find_if(entries.begin(), entries.end(), [&](const Entry& e) {
      return !e.bRemoved && SamePath(e.camera->Path(), path);
    });
  }
  // The entry of a camera, removed or not. mutex held.
  Iterator EntryOfLocked(const std::shared_ptr<Camera>& camera) {
    return std::find_if(entries.begin(), entries.end(),
                        [&](const Entry& e) { return e.camera == camera; });
  }
  std::shared_ptr<Camera> Find(const WCHAR* pszPath) {
    if (!pszPath) return nullptr;
    std::lock_guard<std::mutex> lock(mutex);
    auto it = FindLocked(pszPath);
    return it == entries.end() ? nullptr : it->camera;
  }
  // Every camera of the table, removed or not.
  std::vector<std::shared_ptr<Camera>> All() {
    std::vector<std::shared_ptr<Camera>> all;
    std::lock_guard<std::mutex> lock(mutex);
    for (const Entry& e : entries) all.push_back(e.camera);
    return all;
  }
  // Takes an entry out. The storage goes with the last entry: the table
  // lives on after the module is unloaded, and storage that only the unloaded
  // module still points at reads as a leak. mutex held.
  void EraseLocked(Iterator it) {
    entries.erase(it);
    if (entries.empty()) std::vector<Entry>().swap(entries);
  }
  // Takes a camera's entry out, if it is there.
  void Erase(const std::shared_ptr<Camera>& camera) {
    std::lock_guard<std::mutex> lock(mutex);
    auto it = EntryOfLocked(camera);
    if (it != entries.end()) EraseLocked(it);
  }

  // The runtime's create call of a path that a driver's own create call made
  // and registered: the runtime takes that camera. False when the path is
  // not in the table; else *pdw is ERROR_SUCCESS with *ppDevice set, or
  // ERROR_ALREADY_EXISTS when the runtime has it already.
  bool TakeForRuntime(const WString& path, void** ppDevice, DWORD* pdw) {
    std::lock_guard<std::mutex> lock(mutex);
    auto it = FindLocked(path);
    if (it == entries.end()) return false;
    if (it->bWithRuntime) {
      *pdw = ERROR_ALREADY_EXISTS;
      return true;
    }
    *ppDevice = new DeviceRef<Camera>{it->camera};  // before the flag: new may throw
    it->bWithRuntime = true;
    *pdw = ERROR_SUCCESS;
    return true;
  }

  // The end of a real camera driver's own create call: the started camera
  // in the table, then the runtime's device of the path (with the driver's
  // table). A Win32 error; the camera is shut down when it is not added.
  DWORD AddMadeByControl(const std::shared_ptr<Camera>& camera, const WString& path,
                         const WString& name, const WString& params, const MvfxDriverOps* pOps) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (FindLocked(path) != entries.end()) {
        camera->Shutdown();
        return ERROR_ALREADY_EXISTS;
      }
      entries.push_back(Entry{camera, true, false, false});
    }
    if (!MvfxRtRegisterDevice(path.c_str(), name.c_str(), pOps, params.c_str())) {
      DWORD dwError = GetLastError();
      Erase(camera);
      camera->Shutdown();
      return dwError ? dwError : ERROR_GEN_FAILURE;
    }
    return ERROR_SUCCESS;
  }

  // A real camera driver's own remove call: the runtime's device goes; the
  // runtime destroys a camera it took (pfnDestroyDevice), one it never took
  // is shut down here.
  DWORD RemoveMadeByControl(const WCHAR* pszPath) {
    std::shared_ptr<Camera> camera;
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (!pszPath) return ERROR_INVALID_PARAMETER;
      auto it = FindLocked(pszPath);
      if (it == entries.end()) return ERROR_FILE_NOT_FOUND;
      if (!it->bMadeByControl) return ERROR_NOT_SUPPORTED;
      camera = it->camera;
    }
    MvfxRtUnregisterDevice(pszPath);
    bool bShutDownHere = false;
    {
      std::lock_guard<std::mutex> lock(mutex);
      auto it = EntryOfLocked(camera);
      if (it != entries.end()) {
        if (it->bWithRuntime) {
          it->bRemoved = true;
        } else {
          EraseLocked(it);
          bShutDownHere = true;
        }
      }
    }
    if (bShutDownHere) camera->Shutdown();
    return ERROR_SUCCESS;
  }

 private:
  CameraTable() = default;
};

}  // namespace mvfx::vcam

#endif  // MVFX_VCAM_CAMTABLE_H
