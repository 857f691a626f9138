// MvPipeWireCam.dll: the driver export (MvfxDriverGetOps) with the entries
// through which the runtime finds the camera nodes of the PipeWire session
// (pfnEnumDevices, pfnFindDevice), and the calls of mvfx/pwcam.h.
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "camera.h"
#include "camtable.h"
#include "mvfx/drvmodule.h"
#include "mvfx/host.h"
#include "mvfx/pwcam.h"
#include "mvfxrt/win32.h"

namespace mvfx::pw {
namespace {

using Table = vcam::CameraTable<Camera>;
using Entry = Table::Entry;
using DeviceRef = vcam::DeviceRef<Camera>;

// How long a scan of the session waits for the daemon's answer.
constexpr int kScanMs = 1000;

// The process-wide table of running cameras, shared by the runtime's driver calls and the control
// calls further down. A camera is started before it is entered here, so one that failed to start
// never shows up in a lookup.
Table& Cameras() { return Table::Instance(); }
// The shared_ptr keeps the camera object alive for the caller even if another thread removes it
// from the table meanwhile.
std::shared_ptr<Camera> Find(const WCHAR* pszPath) { return Cameras().Find(pszPath); }

// Optional string arguments arrive as null; they become an empty string so that the parsers need
// no null case.
WString TextOf(const WCHAR* psz) { return psz ? WString(psz) : WString(); }

void Debug(const std::string& text) {
  OutputDebugStringA(("MvPipeWireCam: " + text + "\n").c_str());
}

// A null or zero-sized buffer means the caller does not want this text, and counts as success. The
// size includes the terminator: 5 characters need cch of at least 6. A buffer that is too small is
// left untouched.
DWORD CopyText(const WString& text, WCHAR* psz, DWORD cch) {
  if (!psz || cch == 0) return ERROR_SUCCESS;
  if (text.size() + 1 > cch) return ERROR_INSUFFICIENT_BUFFER;
  std::memcpy(psz, text.c_str(), (text.size() + 1) * sizeof(WCHAR));
  return ERROR_SUCCESS;
}

// Why the last create of a path failed, by path (kept for pfnLastError).
struct Failures {
  std::mutex mutex;
  std::map<std::string, std::string> byPath;
};
// The object is built in static storage and never destroyed, so a call that comes late in process
// exit still finds a live mutex and map. The static pointer makes its construction happen once,
// even with several threads.
Failures& LastFailures() {
  alignas(Failures) static unsigned char storage[sizeof(Failures)];
  static Failures* f = new (storage) Failures;
  return *f;
}
// Called after each attempt to make a camera: an empty reason erases the entry, so a success
// clears an earlier failure. The key is the path in lower-case UTF-8, and PwLastError must build
// it the same way to find it.
void NoteFailure(const WString& path, const std::string& why) {
  Failures& f = LastFailures();
  std::lock_guard<std::mutex> lock(f.mutex);
  std::string key = vcam::ToUtf8(path);
  for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (why.empty())
    f.byPath.erase(key);
  else
    f.byPath[key] = why;
}

// The last scan, for the enumeration by index (index 0 scans again).
struct Scan {
  std::mutex mutex;
  std::vector<NodeInfo> nodes;
};
// Never destroyed, for the same reason as LastFailures.
Scan& LastScan() {
  alignas(Scan) static unsigned char storage[sizeof(Scan)];
  static Scan* scan = new (storage) Scan;
  return *scan;
}

// False covers a path that is not of this driver's form, a failed scan and a missing node alike;
// the scan's reason is dropped. *pInfo is written only on a match, by moving the node out of the
// local list.
bool FindNode(const WString& path, NodeInfo* pInfo) {
  std::string name;
  if (!NameOfPath(path, &name)) return false;
  std::vector<NodeInfo> nodes;
  std::string why;
  if (!ScanNodes(kScanMs, &nodes, &why)) return false;
  for (NodeInfo& n : nodes)
    if (n.name == name) {
      *pInfo = std::move(n);
      return true;
    }
  return false;
}

// The parameters are parsed before any connection is made, so a typing error costs no wait.
// *pCamera is set only once Start has succeeded; after a failure the half-started camera goes with
// the local shared_ptr.
DWORD MakeCamera(const WString& path, const WCHAR* pszParameters, std::shared_ptr<Camera>* pCamera,
                 std::string* pError) {
  PwParams params;
  if (!ParsePwParameters(vcam::ToUtf8(TextOf(pszParameters)), &params, pError))
    return ERROR_INVALID_PARAMETER;
  auto camera = std::make_shared<Camera>(path, std::move(params));
  DWORD dw = camera->Start(pError);
  if (dw != ERROR_SUCCESS) return dw;
  *pCamera = std::move(camera);
  return ERROR_SUCCESS;
}

// ---------------------------------------------------------- driver calls

DWORD WINAPI CreateDevice(const WCHAR* pszDevicePath, const WCHAR* pszParameters, void** ppDevice) {
  if (!pszDevicePath || !ppDevice) return ERROR_INVALID_PARAMETER;
  WString path = pszDevicePath;
  // A camera that the driver's own create call made and registered: the
  // runtime takes it.
  DWORD dwTaken;
  if (Cameras().TakeForRuntime(path, ppDevice, &dwTaken)) return dwTaken;
  std::shared_ptr<Camera> camera;
  std::string error;
  // Starting can wait seconds for the daemon and the format, so it runs without the table's mutex
  // and other cameras stay reachable.
  DWORD dw = MakeCamera(path, pszParameters, &camera, &error);
  NoteFailure(path, error);
  if (dw != ERROR_SUCCESS) {
    Debug(vcam::ToUtf8(path) + ": " + error);
    return dw;
  }
  Table& t = Cameras();
  std::lock_guard<std::mutex> lock(t.mutex);
  // Checked again under the lock, since another thread may have registered the path while this
  // camera was starting. The later one loses: the lock is released first, then its camera is
  // destroyed, outside the table's mutex.
  if (t.FindLocked(path) != t.entries.end()) return ERROR_ALREADY_EXISTS;
  // The runtime's void* is a heap DeviceRef holding its own reference to the camera. It is
  // released to the caller only after the table has its entry, and DestroyDevice deletes it.
  auto ref = std::make_unique<DeviceRef>(DeviceRef{camera});
  t.entries.push_back(Entry{camera, false, true, false});
  *ppDevice = ref.release();
  return ERROR_SUCCESS;
}

DWORD WINAPI IoControl(void* pDevice, DWORD dwIoControlCode, void* pIn, DWORD cbIn, void* pOut,
                       DWORD cbOut, DWORD* pcbReturned) {
  if (!pDevice) return ERROR_INVALID_HANDLE;
  return vcam::CameraOf<Camera>(pDevice).IoControl(dwIoControlCode, pIn, cbIn, pOut, cbOut,
                                                   pcbReturned);
}

void WINAPI LastHandleClosed(void* pDevice) {
  if (pDevice) vcam::CameraOf<Camera>(pDevice).LastHandleClosed();
}

// Takes back the DeviceRef that CreateDevice gave out, so pDevice is invalid afterwards. The
// camera leaves the table first, so that no new lookup finds it while Shutdown ends its loop
// thread; ref keeps it alive until then.
void WINAPI DestroyDevice(void* pDevice) {
  if (!pDevice) return;
  std::unique_ptr<DeviceRef> ref(static_cast<DeviceRef*>(pDevice));
  Cameras().Erase(ref->camera);
  ref->camera->Shutdown();
}

DWORD WINAPI GetNodeCount(void* pDevice) {
  return pDevice ? vcam::CameraOf<Camera>(pDevice).NodeCount() : 0;
}

BOOL WINAPI GetNodeType(void* pDevice, DWORD dwNode, GUID* pType) {
  return pDevice ? vcam::CameraOf<Camera>(pDevice).NodeType(dwNode, pType) : FALSE;
}

// The camera nodes of the session, but those of PipeWire's V4L2 monitor:
// the V4L2 driver serves those cameras (their paths here still open them).
DWORD WINAPI EnumDevices(DWORD dwIndex, WCHAR* pszPath, DWORD cchPath, WCHAR* pszName,
                         DWORD cchName) {
  Scan& scan = LastScan();
  NodeInfo info;
  {
    std::lock_guard<std::mutex> lock(scan.mutex);
    // A walk starts at index 0, which refreshes the list; higher indexes read the stored one, so
    // positions do not shift between calls. If three nodes are found and one is from the V4L2
    // monitor, indexes 0 and 1 answer and 2 ends the walk.
    if (dwIndex == 0) {
      std::vector<NodeInfo> nodes, listed;
      std::string why;
      if (ScanNodes(kScanMs, &nodes, &why)) {
        for (NodeInfo& n : nodes)
          if (n.deviceApi != "v4l2" && !n.name.empty()) listed.push_back(std::move(n));
      }
      // Swapped even after a failed scan: the list is then empty and index 0 reports no more
      // items, not stale nodes.
      scan.nodes.swap(listed);
    }
    if (dwIndex >= scan.nodes.size()) return ERROR_NO_MORE_ITEMS;
    // Copied under the lock, because another call with index 0 may replace the list while the
    // texts are converted.
    info = scan.nodes[dwIndex];
  }
  DWORD dw = CopyText(info.path, pszPath, cchPath);
  return dw != ERROR_SUCCESS ? dw : CopyText(vcam::ToUtf16(info.description), pszName, cchName);
}

DWORD WINAPI FindDevice(const WCHAR* pszPath, WCHAR* pszName, DWORD cchName) {
  if (!pszPath) return ERROR_INVALID_PARAMETER;
  // A camera of the process keeps its path while its node is away, so that
  // the runtime keeps its device (and its subscribers) until it is back.
  if (Find(pszPath)) return CopyText(WString(), pszName, cchName);
  // Only a path without a running camera costs a scan of the session.
  NodeInfo info;
  if (!FindNode(pszPath, &info)) return ERROR_FILE_NOT_FOUND;
  return CopyText(vcam::ToUtf16(info.description), pszName, cchName);
}

// The entries are positional and must follow the member order of MvfxDriverOps. PwCreate hands
// this same table over when it registers a camera.
const MvfxDriverOps kOps = {sizeof(MvfxDriverOps), CreateDevice,  IoControl,
                            LastHandleClosed,      DestroyDevice, GetNodeCount,
                            GetNodeType,           EnumDevices,   FindDevice};

}  // namespace
}  // namespace mvfx::pw

using namespace mvfx::pw;
namespace vcam = mvfx::vcam;

extern "C" MVFX_EXPORT const MvfxDriverOps* WINAPI MvfxDriverGetOps(void) { return &kOps; }

// ------------------------------------------------------------ control calls

namespace {

DWORD WINAPI PwCreate(const WCHAR* pszDevicePath, const WCHAR* pszName,
                      const WCHAR* pszParameters) {
  if (!pszDevicePath || !pszDevicePath[0]) return ERROR_INVALID_PARAMETER;
  WString path = pszDevicePath;
  // An early answer that spares a second connection to the node; the path is registered only at
  // the end, by AddMadeByControl.
  if (Find(pszDevicePath)) return ERROR_ALREADY_EXISTS;
  std::shared_ptr<Camera> camera;
  std::string error;
  DWORD dw = MakeCamera(path, pszParameters, &camera, &error);
  NoteFailure(path, error);
  if (dw != ERROR_SUCCESS) {
    Debug(vcam::ToUtf8(path) + ": " + error);
    return dw;
  }
  return Cameras().AddMadeByControl(camera, path, TextOf(pszName), TextOf(pszParameters), &kOps);
}

DWORD WINAPI PwRemove(const WCHAR* pszDevicePath) {
  return Cameras().RemoveMadeByControl(pszDevicePath);
}

DWORD WINAPI PwGetCounters(const WCHAR* pszDevicePath, MvPipeWireCounters* pCounters) {
  // The caller sets dwSize before the call; a larger structure is accepted, a smaller one would be
  // written past its end.
  if (!pCounters || pCounters->dwSize < sizeof(MvPipeWireCounters)) return ERROR_INVALID_PARAMETER;
  std::shared_ptr<Camera> camera = Find(pszDevicePath);
  if (!camera) return pszDevicePath ? ERROR_FILE_NOT_FOUND : ERROR_INVALID_PARAMETER;
  camera->Counters(pCounters);
  return ERROR_SUCCESS;
}

// Answers from a scan without opening the camera. The parameters are only checked for syntax and
// do not affect the text. Node 42 of the V4L2 monitor reads "PipeWire node 42 (v4l2 /dev/video0)".
DWORD WINAPI PwDescribeCamera(const WCHAR* pszDevicePath, const WCHAR* pszParameters,
                              WCHAR* pszText, DWORD cchText, WCHAR* pszNode, DWORD cchNode) {
  if (!pszDevicePath) return ERROR_INVALID_PARAMETER;
  PwParams params;
  std::string error;
  if (!ParsePwParameters(vcam::ToUtf8(TextOf(pszParameters)), &params, &error))
    return ERROR_INVALID_PARAMETER;
  NodeInfo info;
  if (!FindNode(pszDevicePath, &info)) return ERROR_FILE_NOT_FOUND;
  std::string text = "PipeWire node " + std::to_string(info.id);
  if (!info.deviceApi.empty()) text += " (" + info.deviceApi + " " + info.v4l2Path + ")";
  DWORD dw = CopyText(vcam::ToUtf16(text), pszText, cchText);
  return dw != ERROR_SUCCESS ? dw : CopyText(vcam::ToUtf16(info.name), pszNode, cchNode);
}

DWORD WINAPI PwDescribeParameters(const WCHAR* pszParameters, WCHAR* pszMessage, DWORD cchMessage) {
  PwParams params;
  std::string error;
  if (ParsePwParameters(vcam::ToUtf8(TextOf(pszParameters)), &params, &error)) return ERROR_SUCCESS;
  if (pszMessage && cchMessage) {
    WString text = vcam::ToUtf16(error);
    // The message is cut to fit, not refused: 20 characters into a buffer of 8 leave 7 and the
    // terminator. The zero check above keeps cchMessage - 1 from wrapping around.
    size_t n = std::min<size_t>(text.size(), cchMessage - 1);
    std::memcpy(pszMessage, text.data(), n * sizeof(WCHAR));
    pszMessage[n] = 0;
  }
  return ERROR_INVALID_PARAMETER;
}

DWORD WINAPI PwPathOfNode(const WCHAR* pszNode, WCHAR* pszPath, DWORD cchPath, WCHAR* pszName,
                          DWORD cchName) {
  if (!pszNode) return ERROR_INVALID_PARAMETER;
  // A node's node.name, or the V4L2 device behind a node of PipeWire's V4L2
  // monitor ("/dev/video0").
  std::string node = vcam::ToUtf8(pszNode);
  std::vector<NodeInfo> nodes;
  std::string why;
  if (!ScanNodes(kScanMs, &nodes, &why)) return ERROR_FILE_NOT_FOUND;
  // Points into nodes, which must stay unchanged until the texts are copied. The test for an empty
  // v4l2Path keeps an empty argument from matching nodes that have no V4L2 device.
  const NodeInfo* found = nullptr;
  for (const NodeInfo& n : nodes)
    if (!n.name.empty() && (n.name == node || (!n.v4l2Path.empty() && n.v4l2Path == node)))
      found = &n;
  if (!found) return ERROR_FILE_NOT_FOUND;
  const NodeInfo& info = *found;
  DWORD dw = CopyText(info.path, pszPath, cchPath);
  return dw != ERROR_SUCCESS ? dw : CopyText(vcam::ToUtf16(info.description), pszName, cchName);
}

DWORD WINAPI PwLastError(const WCHAR* pszDevicePath, WCHAR* pszText, DWORD cchText) {
  if (!pszDevicePath) return ERROR_INVALID_PARAMETER;
  std::string key = vcam::ToUtf8(pszDevicePath), text;
  for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  {
    Failures& f = LastFailures();
    std::lock_guard<std::mutex> lock(f.mutex);
    auto it = f.byPath.find(key);
    // A path without a recorded failure gives an empty text and success. The text is copied so
    // that the lock is not held during the conversion.
    if (it != f.byPath.end()) text = it->second;
  }
  WString wide = vcam::ToUtf16(text);
  // Cut before CopyText, which would refuse a text that is too long: 40 characters into a buffer
  // of 16 keep the first 15.
  if (pszText && cchText && wide.size() + 1 > cchText) wide.resize(cchText - 1);
  return CopyText(wide, pszText, cchText);
}

}  // namespace

// The table is static, so the pointer stays valid while the module is loaded and the caller frees
// nothing. Its entries are positional, like those of kOps.
extern "C" MVFX_EXPORT const MvPipeWireApi* WINAPI MvPipeWireGetApi(void) {
  static const MvPipeWireApi api = {sizeof(MvPipeWireApi), PwCreate,         PwRemove,
                                    PwGetCounters,         PwDescribeCamera, PwDescribeParameters,
                                    PwPathOfNode,          PwLastError};
  return &api;
}
