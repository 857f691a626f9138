// Walking USB configuration descriptors for a UVC extension unit.
#include "uvcdesc.h"

#include <cstring>
#include <fstream>
#include <vector>

namespace mvfx::v4l2 {
namespace {

constexpr uint8_t kTypeInterface = 0x04;
constexpr uint8_t kTypeClassInterface = 0x24;
constexpr uint8_t kClassVideo = 0x0E;
constexpr uint8_t kSubclassVideoControl = 0x01;
constexpr uint8_t kSubtypeExtensionUnit = 0x06;
// bLength, bDescriptorType, bDescriptorSubtype, bUnitID, guidExtensionCode,
// bNumControls, bNrInPins: the fields read or passed over before the pins.
constexpr size_t kExtensionUnitMin = 22;
constexpr size_t kInterfaceMin = 9;
// The device descriptor sysfs puts before the configurations.
constexpr size_t kDeviceDescriptor = 18;
// A configuration holds at most 64 KiB (wTotalLength); more is no camera's.
constexpr size_t kFileBound = 18 + 8 * 65536;

}  // namespace

bool FindExtensionUnit(const uint8_t* pData, size_t cbData, const UsbGuid& code, uint8_t* pUnitId) {
  if (pData == nullptr || pUnitId == nullptr) return false;
  bool bVideoControl = false;
  size_t at = 0;
  while (cbData - at >= 2) {
    size_t len = pData[at];
    // A length under two would never move on; one past the end is a lie.
    if (len < 2 || len > cbData - at) return false;
    const uint8_t* p = pData + at;
    if (p[1] == kTypeInterface) {
      bVideoControl = len >= kInterfaceMin && p[5] == kClassVideo && p[6] == kSubclassVideoControl;
    } else if (bVideoControl && p[1] == kTypeClassInterface && len >= kExtensionUnitMin &&
               p[2] == kSubtypeExtensionUnit && std::memcmp(p + 4, code.ab, 16) == 0) {
      // The pins and controls that follow must fit in the unit's own length.
      if (len < kExtensionUnitMin + p[21] + 1u) return false;
      *pUnitId = p[3];
      return *pUnitId != 0;
    }
    at += len;
  }
  return false;
}

bool ReadExtensionUnit(const std::string& file, const UsbGuid& code, uint8_t* pUnitId) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  std::vector<uint8_t> data;
  char buf[4096];
  while (in && data.size() < kFileBound) {
    in.read(buf, sizeof buf);
    data.insert(data.end(), buf, buf + in.gcount());
  }
  if (data.size() > kFileBound) data.resize(kFileBound);
  if (data.size() < kDeviceDescriptor || data[0] != kDeviceDescriptor || data[1] != 0x01)
    return false;
  return FindExtensionUnit(data.data() + kDeviceDescriptor, data.size() - kDeviceDescriptor, code,
                           pUnitId);
}

}  // namespace mvfx::v4l2
