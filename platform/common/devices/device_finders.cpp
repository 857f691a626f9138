// Cameras found by their driver: driver modules whose table carries
// pfnEnumDevices and pfnFindDevice (the V4L2 and the PipeWire camera
// drivers) list the cameras present without a hive entry. The runtime loads the
// finding drivers once, at the first lookup, and keeps them loaded: the
// modules named by MVFX_FINDING_DRIVERS (separated by ':'; set and empty:
// none), else the system's default list. A module that does not load, or
// whose table lacks the entries, finds nothing.
//
// A found camera is an entry like a hive entry whose driver is the finding
// module and whose parameter text is empty; the hive's entry of the same path
// comes first.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "common/devices/devices.h"
#include "common/text/text.h"
#include "mvfxrt/kernel.h"

namespace mvfxrt {
namespace {

// The drivers that find cameras on this system when the environment names none.
#if defined(__linux__)
const char* const kDefaultFinders = "MvV4l2Cam.dll:MvPipeWireCam.dll";
#else
const char* const kDefaultFinders = "";
#endif

struct Finder {
  std::u16string module;
  const MvfxDriverOps* pOps;
};

bool HasFindEntries(const MvfxDriverOps* p) {
  return p != nullptr && p->dwSize >= offsetof(MvfxDriverOps, pfnFindDevice) + sizeof(void*) &&
         p->pfnEnumDevices != nullptr && p->pfnFindDevice != nullptr;
}

const std::vector<Finder>& Finders() {
  static std::vector<Finder>* finders = nullptr;  // kept for the process's life
  static std::once_flag once;
  std::call_once(once, [] {
    finders = new std::vector<Finder>;
    const char* env = std::getenv("MVFX_FINDING_DRIVERS");
    std::string list = env ? env : kDefaultFinders;
    size_t pos = 0;
    while (pos <= list.size()) {
      size_t end = list.find(':', pos);
      if (end == std::string::npos) end = list.size();
      std::string name = list.substr(pos, end - pos);
      pos = end + 1;
      if (name.empty()) continue;
      std::u16string wide = ToUtf16(name);
      HMODULE h = LoadLibraryW(wide.c_str());
      if (h == nullptr) continue;
      auto pfn = reinterpret_cast<PFN_MVFX_DRIVER_GET_OPS>(
          reinterpret_cast<uintptr_t>(GetProcAddress(h, MVFX_DRIVER_GET_OPS_NAME)));
      const MvfxDriverOps* pOps = pfn ? pfn() : nullptr;
      if (!HasFindEntries(pOps)) {
        FreeLibrary(h);
        continue;
      }
      finders->push_back(Finder{wide, pOps});
    }
  });
  return *finders;
}

}  // namespace

DWORD FindFoundDevice(std::u16string_view path, HiveDeviceEntry* pEntry) {
  if (path.empty()) return ERROR_FILE_NOT_FOUND;
  std::u16string text(path);
  for (const Finder& f : Finders()) {
    WCHAR szName[256] = {};
    if (f.pOps->pfnFindDevice(text.c_str(), szName, 256) != ERROR_SUCCESS) continue;
    pEntry->path = text;
    pEntry->name = szName;
    pEntry->driver = f.module;
    pEntry->params.clear();
    return ERROR_SUCCESS;
  }
  return ERROR_FILE_NOT_FOUND;
}

void AppendFoundDevices(std::vector<HiveDeviceEntry>* pEntries) {
  for (const Finder& f : Finders()) {
    for (DWORD i = 0;; ++i) {
      WCHAR szPath[256] = {}, szName[256] = {};
      DWORD dw = f.pOps->pfnEnumDevices(i, szPath, 256, szName, 256);
      if (dw == ERROR_INSUFFICIENT_BUFFER) continue;
      if (dw != ERROR_SUCCESS) break;
      std::u16string path = szPath;
      bool bListed = false;
      for (const HiveDeviceEntry& e : *pEntries)
        bListed = bListed || CompareNoCase(e.path, path) == 0;
      if (bListed) continue;  // the hive's entry of the path comes first
      pEntries->push_back(HiveDeviceEntry{path, szName, f.module, std::u16string()});
    }
  }
}

}  // namespace mvfxrt
