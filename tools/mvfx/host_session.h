// The host code that the commands which drive a manager share (mvfx run,
// mvfx console): the manager library and its context, the plug-in list
// requests, the installation's default product, the camera (one the runtime
// knows, or a virtual camera made in the process), the reader of the
// manager's debug output (timing and drop lines) and the progress counters.
//
// A failure prints "<command>: <message>" on standard error and throws
// CLI::RuntimeError(code), as every mvfx command fails; the command's name is
// set once with SetHostCommand.
#ifndef MVFX_TOOLS_HOST_SESSION_H
#define MVFX_TOOLS_HOST_SESSION_H

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "mvfx/host.h"
#include "mvfx/pwcam.h"
#include "mvfx/v4l2cam.h"
#include "mvfx/vcam.h"
#include "mvfxrt/win32.h"

namespace mvfx::tool {

using WString = std::basic_string<WCHAR>;

// The command group of the host ("run", "console"): failures go through
// tool::Fail with it, messages begin with HostCommand() ("mvfx run").
void SetHostCommand(const char* pszGroup);
const char* HostCommand();
[[noreturn]] void HostFail(const std::string& message, int code = 1);

// ----------------------------------------------------------- the manager

class Manager {
 public:
  Manager() = default;
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;
  ~Manager();

  void Load();
  DWORD Call(DWORD dwRequest, void* pRecord) { return pfn_(pContext_, dwRequest, pRecord); }
  // The manager's calls into plug-ins in progress (null for a manager
  // without the export); Load names a crashing plug-in through it.
  PFN_MvFxPlugInMgrCallsInProgress Calls() const { return pfnCalls_; }
  void Open(const WString& product);
  bool IsOpen() const { return pContext_ != nullptr; }
  void Close();
  // Forgets a manager that cannot be closed (a request of it never came
  // back): no close, and the library stays loaded, as a thread runs in it.
  void Abandon() {
    pContext_ = nullptr;
    hModule_ = nullptr;
  }

 private:
  HMODULE hModule_ = nullptr;
  PFN_MvFxPlugInMgrEntryPoint pfn_ = nullptr;
  PFN_MvFxPlugInMgrCallsInProgress pfnCalls_ = nullptr;
  void* pContext_ = nullptr;
};

// Every plug-in identifier of the manager, category by category.
std::vector<DWORD> ListPlugIns(Manager& mgr);
// A list or value request holding one entry per identifier.
std::vector<BYTE> ListRequest(const std::vector<DWORD>& ids);
std::vector<BYTE> StateRequest(const std::vector<DWORD>& ids, DWORD dwValue);

// ------------------------------------------------------- the installation

// The product of the local installation: the first vendor subkey that holds
// a plug-ins key.
WString DefaultProduct();

// What the machine hive says of a camera: its driver module and parameters.
struct HiveCamera {
  bool bFound = false;
  WString name, driver, parameters;
};
HiveCamera ReadHiveCamera(const WString& path);

// --------------------------------------------------------- the camera

class Camera {
 public:
  Camera() = default;
  Camera(const Camera&) = delete;
  Camera& operator=(const Camera&) = delete;
  ~Camera();

  // Chooses the camera: the one given, the first the runtime knows, or a
  // virtual camera of this process. A record file needs a virtual camera
  // made here: a camera of the machine hive is made again in the process,
  // with its own parameters and the record file (and the output). Without a
  // camera given, the first camera the V4L2 driver finds comes first. A
  // virtual camera made for the host hands out exactly `frames` frames (0:
  // no limit).
  void Choose(const std::string& given, const std::string& record, const std::string& output,
              uint64_t frames);
  // Whether the camera was the first real one found (no camera given).
  bool Real() const { return real_; }

  const WString& Path() const { return path_; }
  const WString& Name() const { return name_; }
  const MvVcamApi* Api() const { return api_; }

  bool Counters(MvVcamCounters* pCounters) const;
  void Snapshot(const std::string& file);
  void ArmSnapshot(const std::string& file);
  // Ends the camera made here, which flushes and closes its record file.
  void Finish();
  // Leaves the camera as it is, for a manager that was abandoned.
  void Abandon() {
    bOwned_ = false;
    hVcam_ = nullptr;
    hV4l2_ = nullptr;
    hPw_ = nullptr;
  }

 private:
  void LoadVcam();
  // The first camera that the V4L2 driver finds, when it loads.
  bool ChooseRealCamera(WString* pPath);
  // A V4L2 camera (a hive entry of the driver, or one it finds) is made in
  // this process with its parameters, the record and the output. False when
  // the path is no V4L2 camera.
  bool ChooseV4l2(const WString& path, const HiveCamera& hive, const std::string& record,
                  const std::string& output);
  bool LoadV4l2();
  // A PipeWire camera (a path of the PipeWire driver, or a hive entry of it)
  // is made in this process alike. False when the path is not the driver's.
  bool ChoosePipeWire(const WString& path, const HiveCamera& hive, const std::string& record,
                      const std::string& output);
  void Create(std::string parameters, const std::string& record, const std::string& output);

  HMODULE hVcam_ = nullptr;
  const MvVcamApi* api_ = nullptr;
  HMODULE hV4l2_ = nullptr;
  const MvV4l2Api* v4l2_ = nullptr;
  HMODULE hPw_ = nullptr;
  // The PipeWire driver's calls in the V4L2 table's shape (they are the same).
  MvV4l2Api pwAsV4l2_{};
  const MvV4l2Api* realApi_ = nullptr;  // the real camera's driver: V4L2 or PipeWire
  WString path_, name_;
  std::string frames_;  // the frame limit for a camera made here, or empty
  bool bOwned_ = false;
  bool real_ = false;
  bool bV4l2_ = false;  // the camera is the V4L2 driver's (its counters are)
};

// ----------------------------------------------------------- timing lines

// Collects the manager's debug output: the timing lines and the drop lines.
// The lines of the camera's frame output (one that cannot be opened, refuses
// the format or went away) are the user's to see: they go to standard error.
class DebugReader {
 public:
  static void WINAPI Sink(void* pContext, const char* pszText);
  void Take(const char* pszText);
  uint64_t Drops();
  void PrintSummary();

 private:
  static void Print(const std::string& who, std::vector<unsigned long long>& samples);

  std::mutex mutex_;
  std::map<unsigned long, std::vector<unsigned long long>> plugIns_;
  std::vector<unsigned long long> manager_;
  uint64_t drops_ = 0;
};

// ----------------------------------------------------------- progress

struct Progress {
  uint64_t frames = 0;   // frames given back to the camera
  uint64_t dropped = 0;  // stream signals without a frame pulled, plus frames not delivered
};

Progress ReadProgress(const Camera& camera, const MvVcamCounters& start, DebugReader& reader);

}  // namespace mvfx::tool

#endif  // MVFX_TOOLS_HOST_SESSION_H
