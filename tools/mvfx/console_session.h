// The manager behind `mvfx console`: the host code of `mvfx run`
// (host_session.h) kept running, with what the page shows and changes: the
// cameras of every driver, the plug-ins of the product with their switches and
// values, the timing of the last 30 seconds, the device events and the
// manager's debug output.
//
// Every manager request runs under one lock, as the manager wants its host's
// requests one at a time. The page's reads come from a copy of the state that
// each request brings up to date, so a plug-in that does not answer keeps
// the page readable; a change that cannot get the lock in time is refused as
// busy.
#ifndef MVFX_TOOLS_CONSOLE_SESSION_H
#define MVFX_TOOLS_CONSOLE_SESSION_H

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "console_preview.h"
#include "console_tap.h"
#include "host_session.h"

namespace mvfx::tool {

struct ConsoleOptions {
  std::string product;
  std::string camera;
  std::string output;  // the output of the first camera (as mvfx run --output)
};

// A request's result as a word for the page ("ok", "PIN_ERR_PLUGIN_CALL",
// "result 77" for a code without a name).
std::string ResultWord(DWORD dwResult);

// Text as a JSON string, quotes included.
std::string JsonString(const std::string& text);

class ConsoleSession {
 public:
  // The outcome of a change from the page.
  struct Outcome {
    int status = 200;    // HTTP status: 200, 400 (bad argument), 503 (busy)
    std::string result;  // the manager's result by name, or why it was refused
  };

  explicit ConsoleSession(const ConsoleOptions& options);
  ~ConsoleSession();
  ConsoleSession(const ConsoleSession&) = delete;
  ConsoleSession& operator=(const ConsoleSession&) = delete;

  // The first line of the console: what runs.
  std::string Describe() const;

  Outcome SetEnabled(DWORD dwId, bool bOn);
  Outcome SetValue(DWORD dwId, DWORD dwValue);
  Outcome SetText(const std::string& text);
  Outcome Reset();
  Outcome ChooseCamera(const std::string& path);

  // The page's state as JSON; debug lines after `debugAfter` only.
  std::string StateJson(uint64_t debugAfter);

  Preview& preview() { return preview_; }

  // The manager request that has not come back for a while ("the new value
  // of plug-in 103 (12 s)"), or empty.
  std::string Stuck();

  // Closes the manager and ends the cameras made here; a manager whose
  // request has not come back is left as it is (the process ends next).
  void Close();

 private:
  struct PlugIn {
    DWORD id = 0;
    DWORD category = 0;
    std::string name;
    bool bDevice = false;
    bool bEnabled = false;
    bool bHasValue = false;
    DWORD value = 0;
    int rangeMax = -1;  // -1: no range known
    std::string last;   // result of the last request addressed to it
  };
  struct Sample {
    double t;  // seconds since the start
    double ms;
  };
  struct Event {
    double t;
    std::string what;
  };

  void Start(const ConsoleOptions& options);
  // A manager request, recorded while it runs.
  DWORD Call(const std::string& what, DWORD dwRequest, void* pRecord);
  std::string StuckLocked(double* pSeconds) const;
  static void WINAPI Sink(void* pContext, const char* pszText);
  void TakeDebug(const char* pszText);
  void ReadPlugIns();
  // Initialises the camera's own plug-ins and enables the plug-ins given.
  void StartPlugIns(const std::vector<DWORD>& ids);
  void ReadValues();
  DWORD Attach(const WString& realPath, const WString& name);
  void RegisterEvents();
  void WatchEvents();
  void AddEvent(const std::string& what);
  double Now() const;
  std::string CamerasJson();
  std::string CameraJson();
  std::string PlugInsJson();
  std::string TimingJson();

  Camera camera_;  // the first camera (a virtual one made here when there is none)
  Manager mgr_;
  DebugReader reader_;
  Preview preview_;
  WString product_;
  const std::chrono::steady_clock::time_point t0_ = std::chrono::steady_clock::now();

  std::timed_mutex mgrMutex_;  // one manager request at a time
  std::mutex stateMutex_;      // the state below
  std::vector<PlugIn> plugIns_;
  std::map<WString, std::unique_ptr<FrameTap>> taps_;  // by the real camera's path
  FrameTap* pTap_ = nullptr;
  WString cameraPath_, cameraName_;
  std::string attachResult_;
  PinMgrVideoFormatRequest format_{};
  std::string running_;  // the manager request running now, empty for none
  std::chrono::steady_clock::time_point runningSince_;
  std::deque<Event> events_;

  std::mutex debugMutex_;
  std::deque<std::pair<uint64_t, std::string>> debug_;
  uint64_t debugSequence_ = 0;
  std::map<unsigned long, std::deque<Sample>> timing_;  // 0: the manager's own

  HANDLE ahEvents_[5] = {};  // kinds 0 to 3, then the stop of the watcher
  std::thread watcher_;
  bool bClosed_ = false;
};

}  // namespace mvfx::tool

#endif  // MVFX_TOOLS_CONSOLE_SESSION_H
