// Finding V4L2 capture cameras and naming them.
#include "sysfs.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace mvfx::v4l2 {
namespace fs = std::filesystem;
namespace {

std::string EnvOr(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v && v[0] ? std::string(v) : std::string(fallback);
}

// The first line of a sysfs attribute, without its line feed; empty when
// there is none.
std::string ReadAttribute(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  if (!in || !std::getline(in, line)) return std::string();
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' '))
    line.pop_back();
  return line;
}

bool ParseHex(const std::string& text, unsigned* pValue) {
  if (text.empty() || text.size() > 4) return false;
  char* end = nullptr;
  unsigned long v = std::strtoul(text.c_str(), &end, 16);
  if (*end) return false;
  *pValue = static_cast<unsigned>(v);
  return true;
}

// "video12" -> true; the node names a V4L2 video node.
bool IsVideoName(const std::string& name) {
  if (name.size() <= 5 || name.compare(0, 5, "video") != 0) return false;
  return std::all_of(name.begin() + 5, name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string Sanitise(const std::string& text) {
  std::string out;
  for (char c : text) {
    bool bKeep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 c == '-' || c == '.' || c == '_';
    out += bKeep ? c : '-';
  }
  return out.empty() ? std::string("unknown") : out;
}

// The USB facts of a node: its sysfs device is a USB interface, whose parent
// (the USB device) holds the ids; the parent's folder name is the port path.
bool ReadUsbIdentity(const fs::path& classDir, CameraInfo* pInfo) {
  std::error_code ec;
  fs::path dev = fs::canonical(classDir / "device", ec);
  if (ec) return false;
  unsigned nInterface = 0, vid = 0, pid = 0;
  if (!ParseHex(ReadAttribute(dev / "bInterfaceNumber"), &nInterface)) return false;
  fs::path usb = dev.parent_path();
  if (!ParseHex(ReadAttribute(usb / "idVendor"), &vid) ||
      !ParseHex(ReadAttribute(usb / "idProduct"), &pid))
    return false;
  pInfo->bUsb = true;
  pInfo->nInterface = nInterface;
  pInfo->wVendor = static_cast<uint16_t>(vid);
  pInfo->wProduct = static_cast<uint16_t>(pid);
  pInfo->port = Sanitise(usb.filename().string());
  return true;
}

WString Widen(const std::string& s) { return vcam::ToUtf16(s); }

}  // namespace

std::string DevDir() { return EnvOr("MVFX_V4L2_DEV_DIR", "/dev"); }
std::string SysfsDir() { return EnvOr("MVFX_SYSFS_DIR", "/sys"); }

bool DescribeNode(const std::string& node, CameraInfo* pInfo) {
  CameraInfo info;
  info.node = node;
  fs::path classDir = fs::path(SysfsDir()) / "class" / "video4linux" / fs::path(node).filename();
  std::string index = ReadAttribute(classDir / "index");
  if (index.empty() || !std::all_of(index.begin(), index.end(), ::isdigit)) index = "0";
  ReadUsbIdentity(classDir, &info);

  int fd = open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  v4l2_capability cap{};
  bool bQueried = false;
  if (fd >= 0) {
    bQueried = ioctl(fd, VIDIOC_QUERYCAP, &cap) == 0;
    close(fd);
  }
  if (bQueried) {
    uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
    if (!(caps & V4L2_CAP_VIDEO_CAPTURE) || !(caps & V4L2_CAP_STREAMING)) return false;
    info.card.assign(reinterpret_cast<const char*>(cap.card),
                     strnlen(reinterpret_cast<const char*>(cap.card), sizeof cap.card));
    info.bus.assign(reinterpret_cast<const char*>(cap.bus_info),
                    strnlen(reinterpret_cast<const char*>(cap.bus_info), sizeof cap.bus_info));
  } else if (!info.bUsb) {
    return false;  // neither its capabilities nor a USB identity: nothing to name it by
  }
  std::string name = info.card.empty() ? ReadAttribute(classDir / "name") : info.card;
  if (name.empty()) name = fs::path(node).filename().string();
  info.name = Widen(name);
  char text[160];
  if (info.bUsb) {
    std::snprintf(text, sizeof text, "\\\\?\\usb#vid_%04x&pid_%04x&mi_%02x#%s#v4l2_%s",
                  info.wVendor, info.wProduct, info.nInterface, info.port.c_str(), index.c_str());
  } else {
    std::snprintf(text, sizeof text, "\\\\?\\v4l2#%s#v4l2_%s", Sanitise(info.bus).c_str(),
                  index.c_str());
  }
  info.path = Widen(text);
  *pInfo = std::move(info);
  return true;
}

std::vector<CameraInfo> ScanCameras() {
  std::vector<std::string> nodes;
  std::error_code ec;
  for (fs::directory_iterator it(DevDir(), ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (IsVideoName(name)) nodes.push_back(it->path().string());
  }
  // video2 before video10.
  std::sort(nodes.begin(), nodes.end(), [](const std::string& a, const std::string& b) {
    return a.size() != b.size() ? a.size() < b.size() : a < b;
  });
  std::vector<CameraInfo> cameras;
  for (const std::string& node : nodes) {
    CameraInfo info;
    if (!DescribeNode(node, &info)) continue;
    // Two nodes that come out with one path (two capture nodes of one bus
    // without an index): the first keeps it.
    bool bDup = std::any_of(cameras.begin(), cameras.end(),
                            [&](const CameraInfo& c) { return SamePath(c.path, info.path); });
    if (!bDup) cameras.push_back(std::move(info));
  }
  return cameras;
}

bool FindCamera(const WString& path, CameraInfo* pInfo) {
  for (CameraInfo& c : ScanCameras()) {
    if (SamePath(c.path, path)) {
      *pInfo = std::move(c);
      return true;
    }
  }
  return false;
}

}  // namespace mvfx::v4l2
