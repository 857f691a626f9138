// The camera's own extension unit, for a V4L2 camera that has one: found in
// the USB device's descriptors and driven with UVCIOC_CTRL_QUERY on the node.
#ifndef MVFX_V4L2CAM_XUNIT_H
#define MVFX_V4L2CAM_XUNIT_H

#include <cstdint>
#include <string>

#include "mvfxrt/win32.h"

namespace mvfx::v4l2 {

// The unit id of the camera family's extension unit of the node's USB
// device; 0 when it has none (or the descriptors cannot be read).
uint8_t CameraExtensionUnit(const std::string& node);

// One UVC request (UVC_GET_CUR, UVC_SET_CUR, UVC_GET_LEN, ...) on the unit:
// ERROR_SUCCESS, ERROR_DEVICE_NOT_CONNECTED when the camera is gone, else
// ERROR_GEN_FAILURE.
DWORD UnitQuery(int fd, uint8_t unit, uint8_t selector, uint8_t query, BYTE* pData, uint16_t cb);

}  // namespace mvfx::v4l2

#endif  // MVFX_V4L2CAM_XUNIT_H
