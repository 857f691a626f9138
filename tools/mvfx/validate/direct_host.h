// The validator as the plug-in's manager: it loads the library, sends the
// messages itself, each record in a block of its own that ends at a guard
// page, and serves a registry service over an in-memory store that the
// scratch folder keeps between processes. The messages go out on the thread
// the plug-in API names for them: the calling thread plays the host, a
// frame thread and a watcher thread of this host take the others.
#ifndef MVFX_TOOLS_VALIDATE_DIRECT_HOST_H
#define MVFX_TOOLS_VALIDATE_DIRECT_HOST_H

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "mvfx/plugin.h"
#include "validate.h"

namespace mvfx::tool::validate {

// A thread that runs one job at a time for the host (the frame thread, the
// watcher), so that messages reach the plug-in from threads that live as
// long as the host's would.
class Worker {
 public:
  Worker();
  ~Worker();
  void Run(const std::function<void()>& job);  // waits for the job's end
  DWORD ThreadId() const { return dwThreadId_; }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::function<void()> job_;
  bool bStop_ = false, bBusy_ = false;
  std::atomic<DWORD> dwThreadId_{0};
  std::thread thread_;
};

// Where a message should come from.
enum class From { Host, Frame, Watcher };

class DirectHost {
 public:
  explicit DirectHost(const ChildContext& c);
  ~DirectHost();

  // Loads the library and finds the entry point; false after a failure report.
  bool Load();
  void Unload();
  bool Loaded() const { return pfn_ != nullptr; }

  // Sends one message from the given thread, the record copied into a guarded
  // block for the call and copied back after it.
  DWORD Send(DWORD hInstance, DWORD dwMessage, void* pRecord, size_t cbRecord,
             From from = From::Host);

  // The lifecycle steps as the manager takes them; each reports a failure
  // and returns false when the plug-in refuses what it must accept.
  bool Query();
  bool Init(DWORD dwHostValue = 0x1234);  // PIN_INIT; instance() after
  void Uninit();
  bool Activate();  // stream events, settings, the format if one is set
  void Release();   // stream end when streaming, releases of the events
  bool Format(DWORD dwWidth, DWORD dwHeight);
  // One frame of the last format in the given buffer (a guarded one unless
  // null); false when the plug-in refused it.
  bool Frame(BYTE* pBuffer = nullptr, DWORD cbBuffer = 0);
  DWORD Instance() const { return hInstance_; }
  // Whether a change of the format or frame record's fixed fields fails.
  void CheckRecords(bool bCheck) { bCheckRecords_ = bCheck; }
  bool WantsFrames();  // whether the plug-in has set its stream-on event

  // The registry service: every call is checked against the thread it came
  // from (within a message of this host) and against the two keys.
  void RefuseRegistry(bool bRefuse) { bRefuseRegistry_ = bRefuse; }
  std::string RegistryProblem();  // the first misuse seen, or empty
  DWORD RegistryCalls() const { return nRegistryCalls_; }

  const ChildContext& Context() const { return c_; }
  DWORD Width() const { return dwWidth_; }
  DWORD Height() const { return dwHeight_; }

 private:
  static DWORD WINAPI Service(void* pManager, DWORD dwOperation, RegRequest* pRequest);
  DWORD Serve(DWORD dwOperation, RegRequest* pRequest);
  void StreamEvents(DWORD dwMessage);  // both events, on then off
  void LoadStore();
  void SaveStore();

  const ChildContext& c_;
  HMODULE hModule_ = nullptr;
  PFN_MvFxPlugInEntryPoint pfn_ = nullptr;
  DWORD hInstance_ = 0;
  HANDLE hOn_ = nullptr, hOff_ = nullptr;
  bool bActive_ = false, bWants_ = false, bCheckRecords_ = false;
  std::vector<BYTE> frame_buffer_;  // frames sent without a buffer of their own
  DWORD dwWidth_ = 0, dwHeight_ = 0;
  Worker frame_, watcher_;

  std::mutex regLock_;
  std::map<std::basic_string<WCHAR>, std::basic_string<WCHAR>> store_;  // "key\value" -> text
  std::map<const void*, std::basic_string<WCHAR>> keys_;                // open keys and their paths
  std::string registryProblem_;
  std::atomic<DWORD> nRegistryCalls_{0};
  std::atomic<bool> bRefuseRegistry_{false};
  BYTE machineKey_[4] = {}, userKey_[4] = {};  // the two keys' handles: their addresses
};

// Frame bytes of BGR24 at a size.
inline DWORD FrameBytes(DWORD dwWidth, DWORD dwHeight) { return dwWidth * dwHeight * 3; }

// The capacity the manager gives every frame buffer.
constexpr DWORD kFrameBufferBytes = 0x900000;

}  // namespace mvfx::tool::validate

#endif  // MVFX_TOOLS_VALIDATE_DIRECT_HOST_H
