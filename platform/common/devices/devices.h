// Devices served by user-mode driver modules: the registrations of the
// process, the device created once per path, its handles, and the machine
// hive's entries as a source that the registry area plugs in. Internal to the
// runtime (not exported).
//
// The exported calls live in one file per system (posix/device_calls.cpp):
// that is where a Windows build would try the registered drivers first and
// hand every other path to the system's own CreateFileW and DeviceIoControl.
#ifndef MVFXRT_COMMON_DEVICES_H
#define MVFXRT_COMMON_DEVICES_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "mvfxrt/drvmodule.h"
#include "mvfxrt/types.h"

namespace mvfxrt {

// The machine hive's key under which every device has its entry.
constexpr std::u16string_view kDeviceHiveKey = u"SOFTWARE\\Morvanta Tech\\Devices";

// One device entry of the machine hive.
struct HiveDeviceEntry {
  std::u16string path;    // "DevicePath", as written
  std::u16string name;    // "FriendlyName" (empty when missing)
  std::u16string driver;  // "Driver": the module that serves the device
  std::u16string params;  // "Parameters" (empty when missing)
};

// The machine hive as a source of device entries. An entry counts only when
// its DevicePath value maps back to its key name and it names a driver.
struct HiveDeviceSource {
  // The entry of one device path: ERROR_SUCCESS, or ERROR_FILE_NOT_FOUND.
  DWORD (*pfnFind)(std::u16string_view path, HiveDeviceEntry* pEntry);
  // Every entry, in the order of the key names.
  void (*pfnList)(std::vector<HiveDeviceEntry>* pEntries);
  // The hive's change stamp, for an open or an enumeration: it first takes
  // in every change reported so far, of this process and of others. An entry
  // read at a stamp that has not moved since is unchanged; 0: changes are not
  // reported, and every use reads the hive.
  uint64_t (*pfnStamp)();
  // Whether changes are being reported, for a request: no system call. While
  // they are, the source calls OnHiveChanged on a thread of its own after
  // each change, so requests need not look at the hive.
  bool (*pfnReported)();
};

// Set once at start-up by the registry area; without it only registered
// devices exist (the runtime core built alone).
void SetHiveDeviceSource(const HiveDeviceSource* pSource);

// Cameras found by their driver (device_finders.cpp): the entry of a path
// that a finding driver serves now, and every camera they list that the
// entries given do not hold already, appended.
DWORD FindFoundDevice(std::u16string_view path, HiveDeviceEntry* pEntry);
void AppendFoundDevices(std::vector<HiveDeviceEntry>* pEntries);

// The hive changed: every device made from an entry is checked against the
// hive, and those whose entry went or changed are gone.
void OnHiveChanged();

// How often device entries were read from the hive (MvfxRtDeviceHiveReads).
DWORD HiveReadCount();

// The key name of a device's hive entry: the path with every '\' made '#'.
std::u16string HiveEntryName(std::u16string_view path);

// The calls behind the exported ones. Each returns ERROR_SUCCESS or a Win32
// error, and leaves the thread's last error alone.
DWORD OpenDevice(std::u16string_view path, HANDLE* phDevice);
DWORD ControlDevice(HANDLE hDevice, DWORD dwCode, void* pIn, DWORD cbIn, void* pOut, DWORD cbOut,
                    DWORD* pcbReturned);
// Whether the handle is a device handle (a foreign handle on Windows is not).
bool IsDeviceHandle(HANDLE h);
DWORD RegisterDevice(std::u16string_view path, std::u16string_view name, const MvfxDriverOps* pOps,
                     std::u16string_view params);
DWORD UnregisterDevice(std::u16string_view path);
DWORD EnumDevice(DWORD dwIndex, std::u16string* pPath, std::u16string* pName);
DWORD LiveDeviceCount();

// The topology of an open device's capture filter, for the COM lookup: the
// driver's optional entries, under the same rules as a request (a removed
// device answers 0 nodes and no type).
DWORD DeviceNodeCount(HANDLE hDevice);
bool DeviceNodeType(HANDLE hDevice, DWORD dwNode, GUID* pType);

}  // namespace mvfxrt

#endif  // MVFXRT_COMMON_DEVICES_H
