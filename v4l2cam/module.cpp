// MvV4l2Cam.dll: the driver export (MvfxDriverGetOps) with the entries through
// which the runtime finds the cameras present (pfnEnumDevices,
// pfnFindDevice), and the calls of mvfx/v4l2cam.h.
#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "camera.h"
#include "camtable.h"
#include "mvfx/drvmodule.h"
#include "mvfx/host.h"
#include "mvfx/v4l2cam.h"
#include "mvfxrt/win32.h"

namespace mvfx::v4l2 {
namespace {

// Connects the cameras to the runtime and to control callers through two tables of function
// pointers. Both the driver's create call and the control create call build a camera with
// MakeCamera and register it in one process-wide table keyed by path, so a camera made by a
// control call can later be taken over by the runtime. A handle that CreateDevice makes is a heap
// DeviceRef, which holds a share of the camera until DestroyDevice. Enumeration by index reads a
// stored scan under its own mutex.
WString TextOf(const WCHAR* psz) { return psz ? WString(psz) : WString(); }

using Table = vcam::CameraTable<Camera>;
using Entry = Table::Entry;
using DeviceRef = vcam::DeviceRef<Camera>;

Table& Cameras() { return Table::Instance(); }

// The last scan, for the enumeration by index (index 0 scans again).
struct Scan {
  // Guards cameras, because an enumeration at index 0 replaces the whole list while another thread
  // may be reading it.
  std::mutex mutex;
  std::vector<CameraInfo> cameras;
};

Scan& LastScan() {
  // Never destroyed, as the table (an empty vector holds no heap).
  alignas(Scan) static unsigned char storage[sizeof(Scan)];
  static Scan* scan = new (storage) Scan;
  return *scan;
}

std::shared_ptr<Camera> Find(const WCHAR* pszPath) { return Cameras().Find(pszPath); }

void Debug(const std::string& text) { OutputDebugStringA(("MvV4l2Cam: " + text + "\n").c_str()); }

// Sizes count WCHARs, including the terminator: a text of 9 characters needs cch of 10. A null or
// zero-sized buffer means that the caller does not want the text and counts as success. A buffer
// that is too small is left untouched, never filled in part.
DWORD CopyText(const WString& text, WCHAR* psz, DWORD cch) {
  if (!psz || cch == 0) return ERROR_SUCCESS;
  if (text.size() + 1 > cch) return ERROR_INSUFFICIENT_BUFFER;
  std::memcpy(psz, text.c_str(), (text.size() + 1) * sizeof(WCHAR));
  return ERROR_SUCCESS;
}

// Parses the parameters, then starts the camera before anyone else can see it. *pCamera is set
// only on success, so a caller never registers a camera that failed to start; on failure the local
// shared_ptr drops it.
DWORD MakeCamera(const WString& path, const WCHAR* pszParameters, std::shared_ptr<Camera>* pCamera,
                 std::string* pError) {
  V4l2Params params;
  if (!ParseV4l2Parameters(vcam::ToUtf8(TextOf(pszParameters)), &params, pError))
    return ERROR_INVALID_PARAMETER;
  auto camera = std::make_shared<Camera>(path, std::move(params));
  DWORD dw = camera->Start(pError);
  if (dw != ERROR_SUCCESS) return dw;
  *pCamera = std::move(camera);
  return ERROR_SUCCESS;
}

// Every live camera that went away looks whether it is back.
void ResumeLiveCameras() {
  for (const auto& c : Cameras().All()) c->TryResume();
}

// ---------------------------------------------------------- driver calls

DWORD WINAPI CreateDevice(const WCHAR* pszDevicePath, const WCHAR* pszParameters, void** ppDevice) {
  if (!pszDevicePath || !ppDevice) return ERROR_INVALID_PARAMETER;
  WString path = pszDevicePath;
  // A camera that the driver's own create call made and registered: the
  // runtime takes it.
  DWORD dwTaken;
  // This has to come before MakeCamera: the camera taken over already has its node open, and a
  // second one for the same path would compete for the device.
  if (Cameras().TakeForRuntime(path, ppDevice, &dwTaken)) return dwTaken;
  std::shared_ptr<Camera> camera;
  std::string error;
  DWORD dw = MakeCamera(path, pszParameters, &camera, &error);
  if (dw != ERROR_SUCCESS) {
    Debug(vcam::ToUtf8(path) + ": " + error);
    return dw;
  }
  Table& t = Cameras();
  // The camera was started without the table's lock, so another thread may have registered the
  // path meanwhile and the check belongs in the same locked section as the insertion. On a
  // duplicate the lock is released before the local camera pointer, since locals are destroyed in
  // reverse order.
  std::lock_guard<std::mutex> lock(t.mutex);
  if (t.FindLocked(path) != t.entries.end()) return ERROR_ALREADY_EXISTS;
  t.entries.push_back(Entry{camera, false, true, false});
  *ppDevice = new DeviceRef{camera};
  return ERROR_SUCCESS;
}

DWORD WINAPI IoControl(void* pDevice, DWORD dwIoControlCode, void* pIn, DWORD cbIn, void* pOut,
                       DWORD cbOut, DWORD* pcbReturned) {
  // A null device is an error only here, where a code can report it; the other device calls do
  // nothing or answer 0 or FALSE.
  if (!pDevice) return ERROR_INVALID_HANDLE;
  return static_cast<DeviceRef*>(pDevice)->camera->IoControl(dwIoControlCode, pIn, cbIn, pOut,
                                                             cbOut, pcbReturned);
}

void WINAPI LastHandleClosed(void* pDevice) {
  if (pDevice) static_cast<DeviceRef*>(pDevice)->camera->LastHandleClosed();
}

void WINAPI DestroyDevice(void* pDevice) {
  if (!pDevice) return;
  // Takes the handle back from the runtime and frees it on return, so pDevice must not be used
  // again. Its share keeps the camera alive through Shutdown, even after the table has let go.
  std::unique_ptr<DeviceRef> ref(static_cast<DeviceRef*>(pDevice));
  // Erased first, so that a lookup by path no longer finds a camera that is being shut down.
  Cameras().Erase(ref->camera);
  ref->camera->Shutdown();
}

DWORD WINAPI GetNodeCount(void* pDevice) {
  return pDevice ? static_cast<DeviceRef*>(pDevice)->camera->NodeCount() : 0;
}

BOOL WINAPI GetNodeType(void* pDevice, DWORD dwNode, GUID* pType) {
  return pDevice ? static_cast<DeviceRef*>(pDevice)->camera->NodeType(dwNode, pType) : FALSE;
}

// A caller starts at index 0, which scans, and counts up until ERROR_NO_MORE_ITEMS; higher indexes
// read the list of that scan, so they stay consistent unless some caller starts over.
DWORD WINAPI EnumDevices(DWORD dwIndex, WCHAR* pszPath, DWORD cchPath, WCHAR* pszName,
                         DWORD cchName) {
  Scan& scan = LastScan();
  CameraInfo info;
  {
    std::lock_guard<std::mutex> lock(scan.mutex);
    if (dwIndex == 0) scan.cameras = ScanCameras();
    if (dwIndex >= scan.cameras.size()) return ERROR_NO_MORE_ITEMS;
    // Copied out under the lock, since the list may be replaced as soon as the lock is released.
    info = scan.cameras[dwIndex];
  }
  // Done after the scan's lock is released, so that reopening cameras does not hold up other
  // enumerations.
  if (dwIndex == 0) ResumeLiveCameras();
  DWORD dw = CopyText(info.path, pszPath, cchPath);
  return dw != ERROR_SUCCESS ? dw : CopyText(info.name, pszName, cchName);
}

DWORD WINAPI FindDevice(const WCHAR* pszPath, WCHAR* pszName, DWORD cchName) {
  if (!pszPath) return ERROR_INVALID_PARAMETER;
  // A camera of the process keeps its path while it is unplugged, so that
  // the runtime keeps its device (and its subscribers) until it is back.
  if (Find(pszPath)) return CopyText(WString(), pszName, cchName);
  CameraInfo info;
  if (!FindCamera(pszPath, &info)) return ERROR_FILE_NOT_FOUND;
  return CopyText(info.name, pszName, cchName);
}

// The initialisers are positional: their order must match the members of MvfxDriverOps, with the
// structure's size first.
const MvfxDriverOps kOps = {sizeof(MvfxDriverOps), CreateDevice,  IoControl,
                            LastHandleClosed,      DestroyDevice, GetNodeCount,
                            GetNodeType,           EnumDevices,   FindDevice};

}  // namespace
}  // namespace mvfx::v4l2

using namespace mvfx::v4l2;
namespace vcam = mvfx::vcam;

extern "C" MVFX_EXPORT const MvfxDriverOps* WINAPI MvfxDriverGetOps(void) { return &kOps; }

// ------------------------------------------------------------ control calls

namespace {

DWORD WINAPI V4l2Create(const WCHAR* pszDevicePath, const WCHAR* pszName,
                        const WCHAR* pszParameters) {
  if (!pszDevicePath || !pszDevicePath[0]) return ERROR_INVALID_PARAMETER;
  WString path = pszDevicePath;
  // An early answer that avoids opening a device this process already holds.
  if (Find(pszDevicePath)) return ERROR_ALREADY_EXISTS;
  std::shared_ptr<Camera> camera;
  std::string error;
  DWORD dw = MakeCamera(path, pszParameters, &camera, &error);
  if (dw != ERROR_SUCCESS) {
    Debug(vcam::ToUtf8(path) + ": " + error);
    return dw;
  }
  // The camera is registered along with its name, parameters and driver table; the result of the
  // registration is the result of the call.
  return Cameras().AddMadeByControl(camera, path, TextOf(pszName), TextOf(pszParameters), &kOps);
}

DWORD WINAPI V4l2Remove(const WCHAR* pszDevicePath) {
  return Cameras().RemoveMadeByControl(pszDevicePath);
}

DWORD WINAPI V4l2GetCounters(const WCHAR* pszDevicePath, MvV4l2Counters* pCounters) {
  // The caller sets dwSize beforehand. A smaller structure is refused because the counters would
  // not fit, a larger one is accepted.
  if (!pCounters || pCounters->dwSize < sizeof(MvV4l2Counters)) return ERROR_INVALID_PARAMETER;
  std::shared_ptr<Camera> camera = Find(pszDevicePath);
  // Tells the two reasons for finding nothing apart: a null path is a bad argument, any other path
  // is an unknown camera.
  if (!camera) return pszDevicePath ? ERROR_FILE_NOT_FOUND : ERROR_INVALID_PARAMETER;
  camera->Counters(pCounters);
  return ERROR_SUCCESS;
}

// Reports the format that would be chosen without setting it or streaming. A camera that cannot be
// opened, or that offers nothing suitable, still gives success, with the reason as the text.
DWORD WINAPI V4l2DescribeCamera(const WCHAR* pszDevicePath, const WCHAR* pszParameters,
                                WCHAR* pszText, DWORD cchText, WCHAR* pszNode, DWORD cchNode) {
  if (!pszDevicePath) return ERROR_INVALID_PARAMETER;
  V4l2Params params;
  std::string error;
  if (!ParseV4l2Parameters(vcam::ToUtf8(TextOf(pszParameters)), &params, &error))
    return ERROR_INVALID_PARAMETER;
  CameraInfo info;
  if (!FindCamera(pszDevicePath, &info)) return ERROR_FILE_NOT_FOUND;
  Node node;
  std::string text;
  if (!node.Open(info.node, &error)) {
    text = "(cannot open it: " + error + ")";
  } else {
    std::vector<Offer> offers = node.ListOffers();
    Offer o{};
    if (ChooseOffer(offers, params.request, &o)) {
      // The same rule as in Node::Configure: a requested rate is shown as it is, otherwise the
      // offer's maximum capped at 30, so 60 gives 30 and 15 stays 15. The device may still settle
      // on another rate when it is configured.
      DWORD fps = params.request.dwFps ? params.request.dwFps : (o.dwMaxFps < 30 ? o.dwMaxFps : 30);
      text = FourccText(o.dwFourcc) + " " + std::to_string(o.dwWidth) + "x" +
             std::to_string(o.dwHeight) + " " + std::to_string(fps) + " fps, served as " +
             vcam::MediaTypeName(ServedMediaType(o.dwFourcc));
    } else {
      text = "(no format that the driver takes)";
    }
  }
  DWORD dw = CopyText(vcam::ToUtf16(text), pszText, cchText);
  return dw != ERROR_SUCCESS ? dw : CopyText(vcam::ToUtf16(info.node), pszNode, cchNode);
}

DWORD WINAPI V4l2DescribeParameters(const WCHAR* pszParameters, WCHAR* pszMessage,
                                    DWORD cchMessage) {
  V4l2Params params;
  std::string error;
  if (ParseV4l2Parameters(vcam::ToUtf8(TextOf(pszParameters)), &params, &error))
    return ERROR_SUCCESS;
  if (pszMessage && cchMessage) {
    WString text = vcam::ToUtf16(error);
    // Unlike CopyText, this cuts a long message to fit: with cchMessage of 8, seven characters and
    // the terminator are written. On valid parameters the buffer is not touched.
    size_t n = std::min<size_t>(text.size(), cchMessage - 1);
    std::memcpy(pszMessage, text.data(), n * sizeof(WCHAR));
    pszMessage[n] = 0;
  }
  return ERROR_INVALID_PARAMETER;
}

DWORD WINAPI V4l2PathOfNode(const WCHAR* pszNode, WCHAR* pszPath, DWORD cchPath, WCHAR* pszName,
                            DWORD cchName) {
  if (!pszNode) return ERROR_INVALID_PARAMETER;
  CameraInfo info;
  if (!DescribeNode(vcam::ToUtf8(pszNode), &info)) return ERROR_FILE_NOT_FOUND;
  // The path is copied first; if it does not fit, the name is not written either.
  DWORD dw = CopyText(info.path, pszPath, cchPath);
  return dw != ERROR_SUCCESS ? dw : CopyText(info.name, pszName, cchName);
}

}  // namespace

extern "C" MVFX_EXPORT const MvV4l2Api* WINAPI MvV4l2GetApi(void) {
  static const MvV4l2Api api = {sizeof(MvV4l2Api), V4l2Create,         V4l2Remove,
                                V4l2GetCounters,   V4l2DescribeCamera, V4l2DescribeParameters,
                                V4l2PathOfNode};
  // The table is static and constant, so the pointer stays valid while the module is loaded and
  // the caller frees nothing.
  return &api;
}
