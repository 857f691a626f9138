// How V4L2 cameras are found and named: the video capture nodes of the device
// folder (/dev, or MVFX_V4L2_DEV_DIR), their facts from sysfs (/sys, or
// MVFX_SYSFS_DIR), and the stable device path of each (docs/v4l2.md, "How
// cameras are named and found"): from the USB identity and port, or from the
// bus information of a device that is not on USB; never from the node number.
#ifndef MVFX_V4L2CAM_SYSFS_H
#define MVFX_V4L2CAM_SYSFS_H

#include <cstdint>
#include <string>
#include <vector>

#include "camtable.h"
#include "params.h"

namespace mvfx::v4l2 {

using vcam::WString;

struct CameraInfo {
  std::string node;   // the node's file, "/dev/video0"
  WString path;       // the stable device path
  WString name;       // the card name (or sysfs name)
  std::string card;   // as VIDIOC_QUERYCAP gave it
  std::string bus;    // bus_info
  bool bUsb = false;  // found on USB: the ids below are known
  uint16_t wVendor = 0;
  uint16_t wProduct = 0;
  unsigned nInterface = 0;
  std::string port;  // the USB port path, "1-2.3"
};

// The folders in use (the environment's, else /dev and /sys).
std::string DevDir();
std::string SysfsDir();

// Every video capture camera present now, in the order of their node names.
std::vector<CameraInfo> ScanCameras();

// The camera that the path names, when it is present now.
bool FindCamera(const WString& path, CameraInfo* pInfo);

// The facts of one node; false when it is no video capture node or cannot be
// named. Opens the node briefly (VIDIOC_QUERYCAP).
bool DescribeNode(const std::string& node, CameraInfo* pInfo);

using vcam::SamePath;  // letter case ignored, as every device path

}  // namespace mvfx::v4l2

#endif  // MVFX_V4L2CAM_SYSFS_H
