// Finding and driving the camera family's UVC extension unit.
#include "xunit.h"

#include <linux/usb/video.h>
#include <linux/uvcvideo.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <filesystem>

#include "sysfs.h"
#include "uvcdesc.h"

namespace mvfx::v4l2 {
namespace fs = std::filesystem;

uint8_t CameraExtensionUnit(const std::string& node) {
  // KSPROPSETID_CameraXu as a USB descriptor carries it.
  static const UsbGuid kCode = {{0x5B, 0xEF, 0x79, 0xF6, 0xDF, 0x54, 0xFC, 0x4B, 0xB8, 0xCB, 0xCA,
                                 0x7E, 0x89, 0xA5, 0x23, 0x3F}};
  std::error_code ec;
  fs::path classDir = fs::path(SysfsDir()) / "class" / "video4linux" / fs::path(node).filename();
  fs::path dev = fs::canonical(classDir / "device", ec);
  if (ec) return 0;
  uint8_t unit = 0;
  // The node's device is a USB interface; its parent is the USB device.
  if (!ReadExtensionUnit((dev.parent_path() / "descriptors").string(), kCode, &unit)) return 0;
  return unit;
}

DWORD UnitQuery(int fd, uint8_t unit, uint8_t selector, uint8_t query, BYTE* pData, uint16_t cb) {
  uvc_xu_control_query q{};
  q.unit = unit;
  q.selector = selector;
  q.query = query;
  q.size = cb;
  q.data = pData;
  int r;
  do {
    r = ioctl(fd, UVCIOC_CTRL_QUERY, &q);
  } while (r < 0 && errno == EINTR);
  if (r == 0) return ERROR_SUCCESS;
  return errno == ENODEV ? ERROR_DEVICE_NOT_CONNECTED : ERROR_GEN_FAILURE;
}

}  // namespace mvfx::v4l2
