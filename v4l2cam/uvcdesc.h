// The UVC extension unit of a USB camera, from the configuration descriptors
// that sysfs shows in the USB device's "descriptors" file. The file is outside
// input: every length is checked and nothing is read past its end.
#ifndef MVFX_V4L2CAM_UVCDESC_H
#define MVFX_V4L2CAM_UVCDESC_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace mvfx::v4l2 {

// The 16 bytes of a GUID as a USB descriptor carries it (the first three
// fields little-endian, then the eight bytes in order).
struct UsbGuid {
  uint8_t ab[16];
};

// The unit id of the first extension unit of a VideoControl interface whose
// extension code is `code`; false when there is none, or when the descriptors
// end early or name a length that does not fit (the search stops there).
bool FindExtensionUnit(const uint8_t* pData, size_t cbData, const UsbGuid& code, uint8_t* pUnitId);

// The same, from a descriptors file (read up to a bound); false when it
// cannot be read.
bool ReadExtensionUnit(const std::string& file, const UsbGuid& code, uint8_t* pUnitId);

}  // namespace mvfx::v4l2

#endif  // MVFX_V4L2CAM_UVCDESC_H
