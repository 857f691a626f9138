// MvVirtualCam.dll: the driver export (MvfxDriverGetOps) and the control
// calls of mvfx/vcam.h over the process's table of cameras.
#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "camera.h"
#include "camtable.h"
#include "mvfx/vcam.h"
#include "mvfxrt/drvmodule.h"
#include "mvfxrt/win32.h"
#include "params.h"

namespace mvfx::vcam {
namespace {

// Connects one table of cameras to two kinds of caller: the runtime, which works through the
// function table kOps, and the exported MvVcam calls, which look a camera up by its path. Both
// sides build cameras with MakeCamera and enter them under the table's mutex. The flags of an
// entry record who made the camera, whether the runtime holds it and whether it was removed, and
// so decide which side erases and shuts it down. The runtime's device pointer is a heap-allocated
// Ref that shares the camera and lives until DestroyDevice. Calls that may allocate do their work
// in a body function run by NoThrow.
WString TextOf(const WCHAR* psz) { return psz ? WString(psz) : WString(); }

using Table = CameraTable<Camera>;
using Entry = Table::Entry;
using Ref = DeviceRef<Camera>;

Table& Cameras() { return Table::Instance(); }

// The result shares ownership, so the caller can go on using the camera even when another thread
// erases its entry meanwhile.
std::shared_ptr<Camera> Find(const WCHAR* pszPath) { return Cameras().Find(pszPath); }

void Debug(const std::string& text) {
  OutputDebugStringA(("MvVirtualCam: " + text + "\n").c_str());
}

// Makes a started camera from a parameter text; a Win32 error when it cannot.
DWORD MakeCamera(const WString& path, const WCHAR* pszParameters, std::shared_ptr<Camera>* pCamera,
                 std::string* pError, const WString& name = WString()) {
  CameraParams params;
  // A null text counts as an empty one, which has no items and so leaves the parameters at their
  // defaults.
  if (!ParseParameters(ToUtf8(TextOf(pszParameters)), &params, pError))
    return ERROR_INVALID_PARAMETER;
  auto camera = std::make_shared<Camera>(path, std::move(params));
  // Bad text and a failed start give the same error code; only *pError tells them apart. *pCamera
  // is set after both have succeeded, and the table is not touched here: entering the camera is
  // the caller's part.
  if (!camera->Start(pError, name)) return ERROR_INVALID_PARAMETER;
  *pCamera = std::move(camera);
  return ERROR_SUCCESS;
}

// ---------------------------------------------------------- driver calls

DWORD CreateDeviceBody(const WCHAR* pszDevicePath, const WCHAR* pszParameters, void** ppDevice) {
  if (!pszDevicePath || !ppDevice) return ERROR_INVALID_PARAMETER;
  WString path = pszDevicePath;
  // A camera that MvVcamCreate made and registered: the runtime takes it.
  DWORD dwTaken;
  // dwTaken has no value until TakeForRuntime returns true, so it is read only in that case. When
  // it returns false, the path gets a new camera below.
  if (Cameras().TakeForRuntime(path, ppDevice, &dwTaken)) return dwTaken;
  std::shared_ptr<Camera> camera;
  std::string error;
  DWORD dw = MakeCamera(path, pszParameters, &camera, &error);
  if (dw != ERROR_SUCCESS) {
    Debug(ToUtf8(path) + ": " + error);
    return dw;
  }
  Table& t = Cameras();
  std::lock_guard<std::mutex> lock(t.mutex);
  // The camera was built and started without the lock, so another thread may have entered the same
  // path in the meantime. The check must therefore stand under the same lock as the insertion.
  if (t.FindLocked(path) != t.entries.end()) return ERROR_ALREADY_EXISTS;
  // The Ref is allocated before the entry goes in and released from its unique_ptr after. If
  // either allocation throws, the table is unchanged and the Ref is freed.
  auto ref = std::make_unique<Ref>(Ref{camera});
  t.entries.push_back(Entry{camera, false, true, false});
  *ppDevice = ref.release();
  return ERROR_SUCCESS;
}

DWORD IoControlBody(void* pDevice, DWORD dwIoControlCode, void* pIn, DWORD cbIn, void* pOut,
                    DWORD cbOut, DWORD* pcbReturned) {
  // This check covers only null; any other pointer is taken to be a Ref that has not yet gone
  // through DestroyDevice.
  if (!pDevice) return ERROR_INVALID_HANDLE;
  return static_cast<Ref*>(pDevice)->camera->IoControl(dwIoControlCode, pIn, cbIn, pOut, cbOut,
                                                       pcbReturned);
}

void WINAPI LastHandleClosed(void* pDevice) {
  if (pDevice) static_cast<Ref*>(pDevice)->camera->LastHandleClosed();
}

void WINAPI DestroyDevice(void* pDevice) {
  if (!pDevice) return;
  // Takes the Ref back from the runtime and frees it on return. Until then it keeps the camera
  // alive, also after the entry's own reference is erased below.
  std::unique_ptr<Ref> ref(static_cast<Ref*>(pDevice));
  {
    Table& t = Cameras();
    std::lock_guard<std::mutex> lock(t.mutex);
    // Looked up by camera and not by path, so that only this device's own entry is changed. The
    // entry is erased for a camera the driver call made, and for one that MvVcamRemove marked
    // while the runtime still held it.
    auto it = t.EntryOfLocked(ref->camera);
    // A camera that MvVcamCreate made and nobody removed stays in the table,
    // so that MvVcamRemove still finds it: the runtime also gives a device
    // back when an open fails midway, and at the process's end. It is shut
    // down all the same (no clock outlives its device).
    if (it != t.entries.end() && it->bMadeByControl && !it->bRemoved)
      it->bWithRuntime = false;
    else if (it != t.entries.end())
      t.EraseLocked(it);
  }
  // Runs after the lock's scope has ended, so other cameras' calls need not wait for this one to
  // stop.
  ref->camera->Shutdown();
}

DWORD WINAPI GetNodeCount(void* pDevice) {
  return pDevice ? static_cast<Ref*>(pDevice)->camera->NodeCount() : 0;
}

BOOL WINAPI GetNodeType(void* pDevice, DWORD dwNode, GUID* pType) {
  return pDevice ? static_cast<Ref*>(pDevice)->camera->NodeType(dwNode, pType) : FALSE;
}

// The C boundary of the module: no C++ exception leaves an export or a
// driver call. An allocation that fails inside one makes it fail with
// ERROR_NOT_ENOUGH_MEMORY, and what it had begun is undone by the objects'
// own destructors (a camera is in the table only once it is complete).
template <typename F>
DWORD NoThrow(F&& body) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return ERROR_NOT_ENOUGH_MEMORY;
  }
}

DWORD WINAPI CreateDevice(const WCHAR* pszDevicePath, const WCHAR* pszParameters, void** ppDevice) {
  return NoThrow([&] { return CreateDeviceBody(pszDevicePath, pszParameters, ppDevice); });
}

DWORD WINAPI IoControl(void* pDevice, DWORD dwIoControlCode, void* pIn, DWORD cbIn, void* pOut,
                       DWORD cbOut, DWORD* pcbReturned) {
  return NoThrow(
      [&] { return IoControlBody(pDevice, dwIoControlCode, pIn, cbIn, pOut, cbOut, pcbReturned); });
}

// The initialisers are positional and must keep the order of the members of MvfxDriverOps.
// CreateDevice and IoControl are the NoThrow wrappers, not the bodies. Cameras made by
// MvVcamCreate are registered with this same table, so both kinds are served by the same driver
// calls.
const MvfxDriverOps kOps = {sizeof(MvfxDriverOps), CreateDevice,  IoControl,
                            LastHandleClosed,      DestroyDevice, GetNodeCount,
                            GetNodeType,           nullptr,       nullptr};

}  // namespace
}  // namespace mvfx::vcam

using namespace mvfx::vcam;

extern "C" MVFX_EXPORT const MvfxDriverOps* WINAPI MvfxDriverGetOps(void) { return &kOps; }

// ------------------------------------------------------------ control calls

static DWORD CreateBody(const WCHAR* pszDevicePath, const WCHAR* pszFriendlyName,
                        const WCHAR* pszParameters) {
  if (!pszDevicePath || !pszDevicePath[0]) return ERROR_INVALID_PARAMETER;
  WString path = pszDevicePath;
  std::shared_ptr<Camera> camera;
  std::string error;
  WString name = TextOf(pszFriendlyName);
  // The friendly name goes to the camera's start here and to the registration below; a camera made
  // by the driver call starts with an empty one.
  DWORD dw = MakeCamera(path, pszParameters, &camera, &error, name);
  if (dw != ERROR_SUCCESS) {
    Debug(ToUtf8(path) + ": " + error);
    return dw;
  }
  // Copied before the entry is inserted: if this allocation fails, there is nothing in the table
  // to take back.
  WString params = TextOf(pszParameters);
  Table& t = Cameras();
  {
    std::lock_guard<std::mutex> lock(t.mutex);
    if (t.FindLocked(path) != t.entries.end()) return ERROR_ALREADY_EXISTS;
    // The entry goes in before the registration, so that a CreateDevice call for this path finds
    // this camera and does not make a second one. The lock is given up first, because that call
    // takes the same non-recursive mutex.
    t.entries.push_back(Entry{camera, true, false, false});
  }
  if (!MvfxRtRegisterDevice(path.c_str(), name.c_str(), &kOps, params.c_str())) {
    // Read at once, since the clean-up below may change the thread's last error.
    DWORD dwError = GetLastError();
    {
      std::lock_guard<std::mutex> lock(t.mutex);
      // Searched for again, because the table was unlocked during the registration and the entry
      // may have moved or gone.
      auto it = t.EntryOfLocked(camera);
      if (it != t.entries.end()) t.EraseLocked(it);
    }
    camera->Shutdown();
    // A failure that left no error code must not come back as 0, which is ERROR_SUCCESS.
    return dwError ? dwError : ERROR_GEN_FAILURE;
  }
  return ERROR_SUCCESS;
}

// Works in three steps: find the camera under the lock, unregister it without the lock, then lock
// again and settle who shuts it down. The lock cannot be held throughout, because DestroyDevice
// takes it too.
static DWORD RemoveBody(const WCHAR* pszDevicePath) {
  std::shared_ptr<Camera> camera;
  {
    Table& t = Cameras();
    std::lock_guard<std::mutex> lock(t.mutex);
    if (!pszDevicePath) return ERROR_INVALID_PARAMETER;
    auto it = t.FindLocked(pszDevicePath);
    if (it == t.entries.end()) return ERROR_FILE_NOT_FOUND;
    if (!it->bMadeByControl) return ERROR_NOT_SUPPORTED;  // the hive's entry decides
    // This reference keeps the camera valid through the unlocked step, even if DestroyDevice
    // erases its entry.
    camera = it->camera;
  }
  // The runtime destroys the device it took (DestroyDevice), once no handle
  // is open; a camera it never opened is destroyed here.
  if (!MvfxRtUnregisterDevice(pszDevicePath) && GetLastError() == ERROR_NOT_ENOUGH_MEMORY)
    return ERROR_NOT_ENOUGH_MEMORY;  // still registered: the camera stays whole
  bool bDestroyHere = false;
  {
    Table& t = Cameras();
    std::lock_guard<std::mutex> lock(t.mutex);
    // The entry's state is read afresh, as DestroyDevice may have run since the first look. If the
    // entry is gone, nothing is left to do and the call succeeds.
    auto it = t.EntryOfLocked(camera);
    if (it != t.entries.end()) {
      if (it->bWithRuntime) {
        // The runtime still holds the device, for instance through an open handle. The mark makes
        // DestroyDevice erase the entry later instead of keeping it.
        it->bRemoved = true;
      } else {
        t.EraseLocked(it);
        bDestroyHere = true;
      }
    }
  }
  // Only the branch that erased the entry sets the flag, so the camera is not shut down here while
  // the runtime has it.
  if (bDestroyHere) camera->Shutdown();
  return ERROR_SUCCESS;
}

// Declares a local named camera and returns from the enclosing function when there is none, so it
// must stand as a statement of its own in a function returning DWORD. An unknown path gives
// ERROR_FILE_NOT_FOUND, a null one ERROR_INVALID_PARAMETER.
#define MVVCAM_WITH_CAMERA(path)               \
  std::shared_ptr<Camera> camera = Find(path); \
  if (!camera) return path ? ERROR_FILE_NOT_FOUND : ERROR_INVALID_PARAMETER

static DWORD SetActiveBody(const WCHAR* pszDevicePath, BOOL bActive) {
  MVVCAM_WITH_CAMERA(pszDevicePath);
  // BOOL is an integer type, so any value other than 0 counts as on.
  camera->SetActive(bActive != FALSE);
  return ERROR_SUCCESS;
}

static DWORD SignalChangedBody(const WCHAR* pszDevicePath) {
  MVVCAM_WITH_CAMERA(pszDevicePath);
  camera->SignalChanged();
  return ERROR_SUCCESS;
}

static DWORD SetFormatBody(const WCHAR* pszDevicePath, DWORD dwMediaType, DWORD dwWidth,
                           DWORD dwHeight, DWORD dwFps) {
  MVVCAM_WITH_CAMERA(pszDevicePath);
  return camera->SetFormat(dwMediaType, dwWidth, dwHeight, dwFps);
}

static DWORD FailRequestBody(const WCHAR* pszDevicePath, DWORD dwPropertyId, DWORD dwMode,
                             DWORD dwError, DWORD dwStatus) {
  MVVCAM_WITH_CAMERA(pszDevicePath);
  // Relies on MVVCAM_FAIL_ALWAYS being the highest mode.
  if (dwMode > MVVCAM_FAIL_ALWAYS) return ERROR_INVALID_PARAMETER;
  // A mode that makes requests fail needs something to fail with: an error or a status. Switching
  // off needs neither.
  if (dwMode != MVVCAM_FAIL_OFF && dwError == 0 && dwStatus == 0) return ERROR_INVALID_PARAMETER;
  camera->FailRequest(dwPropertyId, dwMode, dwError, dwStatus);
  return ERROR_SUCCESS;
}

static DWORD SetDelayBody(const WCHAR* pszDevicePath, DWORD dwPropertyId, DWORD dwMilliseconds) {
  MVVCAM_WITH_CAMERA(pszDevicePath);
  camera->SetDelay(dwPropertyId, dwMilliseconds);
  return ERROR_SUCCESS;
}

static DWORD GetLogCountBody(const WCHAR* pszDevicePath, DWORD* pdwCount) {
  MVVCAM_WITH_CAMERA(pszDevicePath);
  if (!pdwCount) return ERROR_INVALID_PARAMETER;
  *pdwCount = camera->LogCount();
  return ERROR_SUCCESS;
}

static DWORD GetLogEntryBody(const WCHAR* pszDevicePath, DWORD dwIndex, MvVcamLogEntry* pEntry) {
  MVVCAM_WITH_CAMERA(pszDevicePath);
  // The caller fills in dwSize beforehand. A structure smaller than this module's is refused
  // before anything is written to it; a larger one is accepted.
  if (!pEntry || pEntry->dwSize < sizeof(MvVcamLogEntry)) return ERROR_INVALID_PARAMETER;
  // The distinct error lets a caller count dwIndex up until the entries run out, without asking
  // for the count first.
  return camera->LogEntry(dwIndex, pEntry) ? ERROR_SUCCESS : ERROR_NO_MORE_ITEMS;
}

static DWORD ClearLogBody(const WCHAR* pszDevicePath) {
  MVVCAM_WITH_CAMERA(pszDevicePath);
  camera->ClearLog();
  return ERROR_SUCCESS;
}

static DWORD GetCountersBody(const WCHAR* pszDevicePath, MvVcamCounters* pCounters) {
  MVVCAM_WITH_CAMERA(pszDevicePath);
  if (!pCounters || pCounters->dwSize < sizeof(MvVcamCounters)) return ERROR_INVALID_PARAMETER;
  camera->Counters(pCounters);
  return ERROR_SUCCESS;
}

static DWORD SnapshotBody(const WCHAR* pszDevicePath, const WCHAR* pszFile) {
  MVVCAM_WITH_CAMERA(pszDevicePath);
  WString file = TextOf(pszFile);
  // A null name is passed on as null and stays distinct from an empty string.
  return camera->Snapshot(pszFile ? &file : nullptr);
}

static DWORD FlushBody(const WCHAR* pszDevicePath) {
  MVVCAM_WITH_CAMERA(pszDevicePath);
  camera->Flush();
  return ERROR_SUCCESS;
}

static DWORD DescribeParametersBody(const WCHAR* pszParameters, WCHAR* pszMessage,
                                    DWORD cchMessage) {
  CameraParams params;
  std::string error;
  // Parses into a local that is thrown away and makes no camera. Files and folders named in the
  // text are still looked at, so the answer depends on the file system at the time of the call.
  if (ParseParameters(ToUtf8(TextOf(pszParameters)), &params, &error)) return ERROR_SUCCESS;
  if (pszMessage && cchMessage) {
    WString text = ToUtf16(error);
    // One place is kept for the terminating zero: a buffer of 10 takes at most 9 characters of a
    // longer message. The test above keeps cchMessage - 1 from wrapping at 0.
    size_t n = std::min<size_t>(text.size(), cchMessage - 1);
    std::memcpy(pszMessage, text.data(), n * sizeof(WCHAR));
    pszMessage[n] = 0;
  }
  return ERROR_INVALID_PARAMETER;
}

// The exported control calls: each body behind the C boundary (NoThrow).

DWORD WINAPI MvVcamCreate(const WCHAR* pszDevicePath, const WCHAR* pszFriendlyName,
                          const WCHAR* pszParameters) {
  return NoThrow([&] { return CreateBody(pszDevicePath, pszFriendlyName, pszParameters); });
}

DWORD WINAPI MvVcamRemove(const WCHAR* pszDevicePath) {
  return NoThrow([&] { return RemoveBody(pszDevicePath); });
}

DWORD WINAPI MvVcamSetActive(const WCHAR* pszDevicePath, BOOL bActive) {
  return NoThrow([&] { return SetActiveBody(pszDevicePath, bActive); });
}

DWORD WINAPI MvVcamSignalChanged(const WCHAR* pszDevicePath) {
  return NoThrow([&] { return SignalChangedBody(pszDevicePath); });
}

DWORD WINAPI MvVcamSetFormat(const WCHAR* pszDevicePath, DWORD dwMediaType, DWORD dwWidth,
                             DWORD dwHeight, DWORD dwFps) {
  return NoThrow(
      [&] { return SetFormatBody(pszDevicePath, dwMediaType, dwWidth, dwHeight, dwFps); });
}

DWORD WINAPI MvVcamFailRequest(const WCHAR* pszDevicePath, DWORD dwPropertyId, DWORD dwMode,
                               DWORD dwError, DWORD dwStatus) {
  return NoThrow(
      [&] { return FailRequestBody(pszDevicePath, dwPropertyId, dwMode, dwError, dwStatus); });
}

DWORD WINAPI MvVcamSetDelay(const WCHAR* pszDevicePath, DWORD dwPropertyId, DWORD dwMilliseconds) {
  return NoThrow([&] { return SetDelayBody(pszDevicePath, dwPropertyId, dwMilliseconds); });
}

DWORD WINAPI MvVcamGetLogCount(const WCHAR* pszDevicePath, DWORD* pdwCount) {
  return NoThrow([&] { return GetLogCountBody(pszDevicePath, pdwCount); });
}

DWORD WINAPI MvVcamGetLogEntry(const WCHAR* pszDevicePath, DWORD dwIndex, MvVcamLogEntry* pEntry) {
  return NoThrow([&] { return GetLogEntryBody(pszDevicePath, dwIndex, pEntry); });
}

DWORD WINAPI MvVcamClearLog(const WCHAR* pszDevicePath) {
  return NoThrow([&] { return ClearLogBody(pszDevicePath); });
}

DWORD WINAPI MvVcamGetCounters(const WCHAR* pszDevicePath, MvVcamCounters* pCounters) {
  return NoThrow([&] { return GetCountersBody(pszDevicePath, pCounters); });
}

DWORD WINAPI MvVcamSnapshot(const WCHAR* pszDevicePath, const WCHAR* pszFile) {
  return NoThrow([&] { return SnapshotBody(pszDevicePath, pszFile); });
}

DWORD WINAPI MvVcamFlush(const WCHAR* pszDevicePath) {
  return NoThrow([&] { return FlushBody(pszDevicePath); });
}

DWORD WINAPI MvVcamDescribeParameters(const WCHAR* pszParameters, WCHAR* pszMessage,
                                      DWORD cchMessage) {
  return NoThrow([&] { return DescribeParametersBody(pszParameters, pszMessage, cchMessage); });
}
const MvVcamApi* WINAPI MvVcamGetApi(void) {
  // Positional, like kOps: a new call must take the same place here as in MvVcamApi. The table is
  // static, so the pointer handed out stays valid while the module is loaded.
  static const MvVcamApi api = {sizeof(MvVcamApi), MvVcamCreate,        MvVcamRemove,
                                MvVcamSetActive,   MvVcamSignalChanged, MvVcamSetFormat,
                                MvVcamFailRequest, MvVcamSetDelay,      MvVcamGetLogCount,
                                MvVcamGetLogEntry, MvVcamClearLog,      MvVcamGetCounters,
                                MvVcamSnapshot,    MvVcamFlush,         MvVcamDescribeParameters};
  return &api;
}
