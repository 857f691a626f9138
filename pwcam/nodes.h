// The camera nodes of a PipeWire session: what a node's properties say, the
// device path made from its node.name, and a scan of the session over a
// short connection of its own (the enumeration and the lookup).
#ifndef MVFX_PWCAM_NODES_H
#define MVFX_PWCAM_NODES_H

#include <spa/utils/dict.h>

#include <cstdint>
#include <string>
#include <vector>

#include "camtable.h"

namespace mvfx::pw {

using vcam::WString;

struct NodeInfo {
  uint32_t id = 0;
  std::string name;         // node.name: the path's key
  std::string description;  // node.description (else node.nick, else the name)
  std::string deviceApi;    // device.api ("v4l2" for PipeWire's V4L2 monitor)
  std::string v4l2Path;     // api.v4l2.path ("/dev/video0")
  std::string mediaRole;    // media.role
  WString path;
};

// Starts libpipewire once for the process.
void InitPipeWire();

// Whether a global's properties are those of a camera node: media.class
// Video/Source (a node published with media.role Camera, or a V4L2 monitor's
// node, which has none).
bool IsCameraNode(const spa_dict* props);
NodeInfo NodeInfoOf(uint32_t id, const spa_dict* props);

// "\\?\pipewire#" and the name, every byte outside [A-Za-z0-9._-] as %XX.
WString PathOfName(const std::string& name);
// The node.name of a path; false for a path that is not this driver's.
bool NameOfPath(const WString& path, std::string* pName);

// Whether a daemon's socket is where a client of this environment would
// connect (PIPEWIRE_REMOTE, PIPEWIRE_RUNTIME_DIR, XDG_RUNTIME_DIR, then
// /run/pipewire). Cheap: a scan without a socket ends here, so that a
// machine without PipeWire pays nothing for it on every camera lookup.
bool DaemonSocketPresent();

// The camera nodes of the session now: a connection of its own, the
// registry read to its end, at most timeoutMs. False when no daemon answers
// (*pError says why).
bool ScanNodes(int timeoutMs, std::vector<NodeInfo>* pNodes, std::string* pError);

}  // namespace mvfx::pw

#endif  // MVFX_PWCAM_NODES_H
