// The manager behind `mvfx console` (console_session.h).
#include "console_session.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "frames/frame_timing.h"
#include "mvfx/autofocus.h"
#include "mvfx/catalogue.h"
#include "mvfx/plugin.h"
#include "reg_format.h"
#include "result_names.h"
#include "run_guard.h"

namespace mvfx::tool {
namespace {

// Runs the plug-in manager with one attached camera, turns a page's changes into manager requests
// and reports the whole state as JSON. Attach puts a FrameTap between the camera and the manager;
// the preview reads its pictures from that tap. After the start, manager requests hold mgrMutex_,
// and a change that cannot get it in time is answered with 503. stateMutex_ guards the running
// request, the events and the list shown, and is not held during Call; debugMutex_ guards the
// debug lines and timing samples. Start must attach before it reads and enables plug-ins, and
// Close stops the watcher and preview before it closes the manager.
constexpr double kTimingWindow = 30.0;  // seconds of timing the plot shows
constexpr double kTimingBucket = 0.25;  // seconds per point of the plot
constexpr size_t kDebugLines = 400;     // debug lines kept
constexpr size_t kEvents = 100;         // device events kept
// How long a change from the page waits for mgrMutex_ before it is answered with 503.
constexpr auto kBusy = std::chrono::seconds(3);
constexpr double kStuckSeconds = 2.0;    // a request this old is shown as not answered
constexpr unsigned long kHungMs = 2000;  // a plug-in call this old is shown as hanging
// The key of the manager's own times in timing_, whose other keys are plug-in ids; TimingJson
// writes it as "manager".
constexpr unsigned long kManagerSeries = ~0ul;
// Must stay lower case: IsTapPath folds only the path it is given, not this prefix.
const WCHAR kTapPrefix[] = WTEXT("\\\\?\\mvfx#console#tap#");

std::string Narrow(const WString& s) { return reg::Narrow(s.c_str()); }

// The size cch includes the closing null and must be at least 1, since cch - 1 would wrap at 0.
// With 256, a text of 300 characters is cut to 255.
void CopyText(WCHAR* pDst, size_t cch, const WString& s) {
  size_t n = std::min(s.size(), cch - 1);
  std::memcpy(pDst, s.data(), n * sizeof(WCHAR));
  pDst[n] = 0;
}

// Compares the start of the path without regard to ASCII case. A path shorter than the prefix ends
// the loop at its null, which differs from the prefix's character there, so nothing behind it is
// read.
bool IsTapPath(const WCHAR* psz) {
  size_t n = sizeof kTapPrefix / sizeof(WCHAR) - 1;
  for (size_t i = 0; i < n; ++i) {
    WCHAR a = psz[i], b = kTapPrefix[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<WCHAR>(a - 'A' + 'a');
    if (a != b) return false;
  }
  return true;
}

// The catalogue's key names by plug-in identifier: the names an installer
// gave the entries.
std::map<DWORD, std::string> CatalogueNames(const WString& product) {
  std::map<DWORD, std::string> names;
  WString path = WString(PIN_PLUGINS_KEY_PREFIX) + product + PIN_PLUGINS_KEY_SUFFIX;
  HKEY hKey = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &hKey) != ERROR_SUCCESS)
    return names;
  for (DWORD i = 0;; ++i) {
    WCHAR szName[256];
    // Set anew for each key, because RegEnumKeyExW overwrites it with the length of the name it
    // found.
    DWORD cch = 256;
    if (RegEnumKeyExW(hKey, i, szName, &cch, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
      break;
    PlugInRegInfo info{};
    DWORD cb = sizeof info, dwType = 0;
    HKEY hEntry = nullptr;
    if (RegOpenKeyExW(hKey, szName, 0, KEY_READ, &hEntry) != ERROR_SUCCESS) continue;
    // An entry counts only if its value fills the whole record: a shorter one fails the size test,
    // a longer one makes the query fail with ERROR_MORE_DATA.
    if (RegQueryValueExW(hEntry, PIN_REG_INFO_VALUE, nullptr, &dwType,
                         reinterpret_cast<BYTE*>(&info), &cb) == ERROR_SUCCESS &&
        cb >= sizeof info)
      names[info.dwPlugInId] = reg::Narrow(szName);
    RegCloseKey(hEntry);
  }
  RegCloseKey(hKey);
  return names;
}

std::string MediaName(DWORD dwType) {
  switch (dwType) {
    case PIN_MEDIA_TYPE_RGB24:
      return "RGB24";
    case PIN_MEDIA_TYPE_I420:
      return "I420";
    case PIN_MEDIA_TYPE_YUY2:
      return "YUY2";
    case PIN_MEDIA_TYPE_YV12:
      return "YV12";
    case PIN_MEDIA_TYPE_MJPG:
      return "MJPG";
    default:
      return dwType ? "unknown" : "none";
  }
}

}  // namespace

std::string ResultWord(DWORD r) {
  if (r == 0) return "ok";
  switch (r) {
    // A plug-in's registry service answers these; the manager may pass them on.
    case PIN_REG_ERR_BAD_OPERATION:
      return "PIN_REG_ERR_BAD_OPERATION";
    case PIN_REG_ERR_NO_MEMORY:
      return "PIN_REG_ERR_NO_MEMORY";
    case PIN_REG_ERR_FAILED:
      return "PIN_REG_ERR_FAILED";
    case PIN_REG_ERR_NO_DEVICE:
      return "PIN_REG_ERR_NO_DEVICE";
    default:
      break;
  }
  const char* pszName = ResultName(r);
  // A code without a name still tells something: it comes out as "result " and its decimal number.
  return pszName && pszName[0] ? pszName : "result " + std::to_string(r);
}

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  // The bytes are read unsigned: as signed characters, those from 0x80 up would be negative and
  // fall under the control characters. This way multi-byte UTF-8 passes through unchanged.
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == '<' || c == '>' || c == '&') {
      // Control characters, and the characters that could end a script
      // element, as escapes.
      char sz[8];
      std::snprintf(sz, sizeof sz, "\\u%04x", c);
      out += sz;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

ConsoleSession::ConsoleSession(const ConsoleOptions& o) {
  // A start that fails undoes what it did (the debug sink above all, which
  // would otherwise point at a session that is gone).
  try {
    Start(o);
  } catch (...) {
    // A constructor that throws gets no destructor call, so the cleanup must happen here. Close
    // copes with a start that stopped halfway: it tests the handles and the thread before it uses
    // them.
    Close();
    throw;
  }
}

void ConsoleSession::Start(const ConsoleOptions& o) {
  SetHostCommand("console");
  MvfxRtSetDebugSink(&ConsoleSession::Sink, this);
  // The manager's timing lines feed the plot.
  setenv(MVFX_TIMING_VARIABLE, "1", 1);
  product_ = o.product.empty() ? DefaultProduct() : reg::Widen(o.product);
  camera_.Choose(o.camera, "", o.output, 0);
  mgr_.Load();
  mgr_.Open(product_);
  std::vector<DWORD> all = ListPlugIns(mgr_);
  if (!all.empty()) {
    std::vector<BYTE> init = ListRequest(all);
    DWORD r = Call("the plug-ins' initialisation", PIN_MGR_INIT_PLUGINS, init.data());
    // A failure here is only printed and the start goes on; a failed attachment below ends it.
    if (r != 0)
      std::fprintf(stderr, "mvfx console: initialising the plug-ins: %s\n", ResultText(r).c_str());
  }
  // Auto-reset events, so one wait consumes one signal. The first four are registered with the
  // manager by Attach and must exist before it; the fifth is Close's signal to end the watcher.
  for (int i = 0; i < 5; ++i) ahEvents_[i] = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  DWORD r = Attach(camera_.Path(), camera_.Name());
  if (r == PIN_ERR_DEVICE) HostFail("the camera's driver does not answer the camera service");
  if (r != 0) HostFail("cannot attach the camera " + Narrow(camera_.Path()) + ": " + ResultText(r));
  ReadPlugIns();
  // Every plug-in starts enabled, as `mvfx run` enables them.
  std::vector<DWORD> ids;
  for (const PlugIn& p : plugIns_) ids.push_back(p.id);
  StartPlugIns(ids);
  // Started last: until now no other thread makes manager requests, which is why the start can
  // make its own without mgrMutex_.
  watcher_ = std::thread([this] { WatchEvents(); });
}

ConsoleSession::~ConsoleSession() { Close(); }

void ConsoleSession::Close() {
  // Close runs from the destructor and also after a failed start; only the first call does
  // anything.
  if (bClosed_) return;
  bClosed_ = true;
  if (ahEvents_[4]) SetEvent(ahEvents_[4]);
  // Joined before mgrMutex_ is taken below, because the watcher itself may be waiting for that
  // mutex to read a format.
  if (watcher_.joinable()) watcher_.join();
  preview_.SetTap(nullptr);
  // Stop joins the preview's thread, which uses its tap through a plain pointer, so this must come
  // before taps_ is cleared.
  preview_.Stop();
  // A manager whose request does not come back cannot be closed: it is left
  // as it is (the process ends next), with its cameras.
  std::unique_lock<std::timed_mutex> lock(mgrMutex_, std::chrono::seconds(5));
  if (!lock.owns_lock()) {
    mgr_.Abandon();
    // The taps are given up without being destroyed, since the request that still runs may be
    // using them.
    for (auto& [path, pTap] : taps_) pTap.release();
    camera_.Abandon();
  } else {
    // The manager closes before the taps are destroyed, as it is attached to one of them.
    mgr_.Close();
    lock.unlock();
    taps_.clear();
    camera_.Finish();
  }
  // Removed only after the manager has closed, so that text it writes while closing still finds
  // the session.
  MvfxRtSetDebugSink(nullptr, nullptr);
  for (HANDLE& h : ahEvents_) {
    if (h) CloseHandle(h);
    h = nullptr;
  }
}

std::string ConsoleSession::Describe() const {
  return "camera " + Narrow(camera_.Name()) + " (" + Narrow(camera_.Path()) + "), product " +
         Narrow(product_) + ", " + std::to_string(plugIns_.size()) + " plug-in(s)";
}

// Seconds since t0_ on a clock that does not follow changes of the system time. Events, timing
// samples and the "now" of StateJson share this scale, so the page can compare them.
double ConsoleSession::Now() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0_).count();
}

// Notes what is asked and since when, so that another thread can report a request that hangs.
// stateMutex_ is free while the manager works, which keeps StateJson answering. The caller must
// not hold stateMutex_, which is locked here twice, and there is room for one running request, so
// after the start the caller holds mgrMutex_.
DWORD ConsoleSession::Call(const std::string& what, DWORD dwRequest, void* pRecord) {
  {
    std::lock_guard<std::mutex> lock(stateMutex_);
    running_ = what;
    runningSince_ = std::chrono::steady_clock::now();
  }
  DWORD r = mgr_.Call(dwRequest, pRecord);
  std::lock_guard<std::mutex> lock(stateMutex_);
  running_.clear();
  return r;
}

// The caller holds stateMutex_. The result is empty, and pSeconds untouched, unless the running
// request is at least kStuckSeconds old.
std::string ConsoleSession::StuckLocked(double* pSeconds) const {
  if (running_.empty()) return {};
  double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - runningSince_).count();
  if (seconds < kStuckSeconds) return {};
  if (pSeconds) *pSeconds = seconds;
  return running_;
}

// Empty unless a request is stuck, even if a plug-in call hangs elsewhere. Otherwise it gives the
// request and its age in whole seconds, such as "enabling plug-in 5 (3 s)" after 3.9 seconds, with
// the hanging call added behind the seconds if there is one.
std::string ConsoleSession::Stuck() {
  std::string hung = run::HungCall(mgr_.Calls(), kHungMs);
  std::lock_guard<std::mutex> lock(stateMutex_);
  double seconds = 0;
  std::string what = StuckLocked(&seconds);
  if (what.empty()) return what;
  return what + " (" + std::to_string(static_cast<int>(seconds)) + " s" +
         (hung.empty() ? "" : ": " + hung) + ")";
}

// ------------------------------------------------------------ debug output

void WINAPI ConsoleSession::Sink(void* pContext, const char* pszText) {
  static_cast<ConsoleSession*>(pContext)->TakeDebug(pszText);
}

void ConsoleSession::TakeDebug(const char* pszText) {
  // The reader gets each text as it came, timing lines included; CameraJson takes the manager's
  // dropped frames from it.
  reader_.Take(pszText);
  std::string line = pszText;
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  const double t = Now();
  std::lock_guard<std::mutex> lock(debugMutex_);
  if (std::strncmp(pszText, MVFX_TIMING_PREFIX, sizeof MVFX_TIMING_PREFIX - 1) == 0) {
    // Timing lines go to the plot, not to the debug pane: there are many.
    const char* p = pszText + sizeof MVFX_TIMING_PREFIX - 1;
    unsigned long frame = 0, id = 0;
    unsigned long long ns = 0;
    // The plug-in form is tried first. For "12 manager 3500000" it stops after the frame number
    // and returns 1, so the second form matches and stores 3.5 ms.
    if (std::sscanf(p, "%lu plugin %lu %llu", &frame, &id, &ns) == 3)
      timing_[id].push_back({t, ns / 1e6});
    else if (std::sscanf(p, "%lu manager %llu", &frame, &ns) == 2)
      timing_[kManagerSeries].push_back({t, ns / 1e6});
    // Every series is trimmed, not just the one that grew, so the points of a plug-in that is no
    // longer called also leave the plot.
    for (auto& [key, samples] : timing_)
      while (!samples.empty() && samples.front().t < t - kTimingWindow) samples.pop_front();
    return;
  }
  // The sequence goes on rising when old lines are dropped, so StateJson can tell which lines the
  // page has not seen.
  debug_.emplace_back(++debugSequence_, line);
  if (debug_.size() > kDebugLines) debug_.pop_front();
}

// ------------------------------------------------------------- the plug-ins

void ConsoleSession::ReadPlugIns() {
  // The new list is built aside, with stateMutex_ free for the many calls, and swapped in at the
  // end, so StateJson shows the old list or the new one but no half-filled one.
  std::map<DWORD, std::string> names = CatalogueNames(product_);
  std::vector<PlugIn> list;
  PinMgrTypesRequest types{};
  types.dwSize = sizeof types;
  if (Call("the list of categories", PIN_MGR_GET_PLUGIN_TYPES, &types) == 0) {
    for (DWORD t = 0; t < types.nTypes && t < 20; ++t) {
      for (DWORD mode : {PIN_LIST_CATALOGUE, PIN_LIST_DEVICE}) {
        constexpr DWORD kSlots = 64;
        std::vector<BYTE> buffer(PIN_MGR_LIST_REQUEST_SIZE(kSlots));
        auto* pList = reinterpret_cast<PinMgrListRequest*>(buffer.data());
        pList->dwSize = PIN_MGR_LIST_REQUEST_SIZE(kSlots);
        pList->dwCategory = types.adwTypes[t];
        pList->dwMode = mode;
        pList->nEntries = kSlots;
        // A list that cannot be read is left out; the other categories and modes are still asked.
        if (Call("the list of plug-ins", PIN_MGR_GET_PLUGIN_LIST, pList) != 0) continue;
        // The count goes in as the number of slots offered and is read back as the number of
        // entries; the second test keeps the loop inside the 64 slots of the buffer.
        for (DWORD i = 0; i < pList->nEntries && i < kSlots; ++i) {
          PlugIn p;
          p.id = pList->aEntries[i].dwPlugInId;
          p.category = types.adwTypes[t];
          p.bDevice = mode == PIN_LIST_DEVICE;
          list.push_back(p);
        }
      }
    }
  }
  for (PlugIn& p : list) {
    // The plug-in's own name (resource 0) where it answers one.
    PinMgrResourceRequest res{};
    res.dwSize = sizeof res;
    res.dwPlugInId = p.id;
    res.dwResourceId = 0;
    // Where this gives no name, the registry's key name is taken, then the fixed name for
    // autofocus, and last the identifier, as in "plug-in 7".
    if (Call("the name of plug-in " + std::to_string(p.id), PIN_MGR_GET_PLUGIN_RESOURCE, &res) ==
            0 &&
        res.szResource[0])
      p.name = reg::Narrow(res.szResource);
    else if (names.count(p.id))
      p.name = names[p.id];
    else
      p.name = p.id == MVAUTOFOCUS_PLUGIN_ID ? "Autofocus" : "plug-in " + std::to_string(p.id);
    if (p.id == MVAUTOFOCUS_PLUGIN_ID) p.rangeMax = MVAUTOFOCUS_MAX_FOCUS;
    // Keep what the page set for a plug-in that stays.
    for (const PlugIn& old : plugIns_)
      if (old.id == p.id) {
        p.bEnabled = old.bEnabled;
        p.last = old.last;
      }
  }
  std::lock_guard<std::mutex> lock(stateMutex_);
  // Changes to plugIns_ are made by the thread that may talk to the manager, which is why the loop
  // above could read the old list without this lock.
  plugIns_ = std::move(list);
}

void ConsoleSession::StartPlugIns(const std::vector<DWORD>& ids) {
  // The camera's own plug-ins came with the attachment: they are
  // initialised as the catalogue's were at the start.
  std::vector<DWORD> device;
  {
    // The ids are copied out, because Call locks stateMutex_ itself and would block if it were
    // still held.
    std::lock_guard<std::mutex> lock(stateMutex_);
    for (const PlugIn& p : plugIns_)
      if (p.bDevice) device.push_back(p.id);
  }
  if (!device.empty()) {
    std::vector<BYTE> init = ListRequest(device);
    Call("the camera's plug-ins' initialisation", PIN_MGR_INIT_PLUGINS, init.data());
  }
  // One request per plug-in, so that each shows its own result.
  for (DWORD id : ids) {
    std::vector<BYTE> state = StateRequest({id}, 1);
    DWORD r =
        Call("enabling plug-in " + std::to_string(id), PIN_MGR_SET_PLUGIN_STATE, state.data());
    std::lock_guard<std::mutex> lock(stateMutex_);
    for (PlugIn& p : plugIns_)
      if (p.id == id) {
        // A plug-in that refuses is marked as disabled, whatever it was before; SetEnabled, in
        // contrast, keeps the old mark on failure.
        p.bEnabled = r == 0;
        p.last = ResultWord(r);
      }
  }
  ReadValues();
}

// Asks each plug-in for its value between two short locks, as Call needs stateMutex_ free. A
// plug-in that gives no value is shown as null, and its last known number stays in the record
// unused. A value with all 32 bits set counts as no value.
void ConsoleSession::ReadValues() {
  std::vector<std::pair<DWORD, DWORD>> values;  // id, value; value ~0: none
  std::vector<DWORD> ids;
  {
    std::lock_guard<std::mutex> lock(stateMutex_);
    for (const PlugIn& p : plugIns_) ids.push_back(p.id);
  }
  for (DWORD id : ids) {
    std::vector<BYTE> request = StateRequest({id}, 0);
    // The request also carries the answer: it is built for one identifier with 0 as a placeholder,
    // and the manager's value is read from its first entry.
    auto* pValue = reinterpret_cast<PinMgrValueRequest*>(request.data());
    DWORD r = Call("the value of plug-in " + std::to_string(id), PIN_MGR_GET_PLUGIN_VALUE, pValue);
    values.emplace_back(id, r == 0 ? pValue->aEntries[0].dwValue : ~DWORD{0});
  }
  std::lock_guard<std::mutex> lock(stateMutex_);
  for (auto& [id, value] : values)
    for (PlugIn& p : plugIns_)
      if (p.id == id) {
        p.bHasValue = value != ~DWORD{0};
        if (p.bHasValue) p.value = value;
      }
}

// The code 200 says that the manager answered, not that it agreed: a refusal comes back as 200
// with the result's name. The enabled mark moves only on success, while the last result is noted
// either way.
ConsoleSession::Outcome ConsoleSession::SetEnabled(DWORD dwId, bool bOn) {
  std::unique_lock<std::timed_mutex> lock(mgrMutex_, kBusy);
  if (!lock.owns_lock()) return {503, "busy: the manager has not answered the last request"};
  std::vector<BYTE> state = StateRequest({dwId}, bOn ? 1 : 0);
  DWORD r = Call(std::string(bOn ? "enabling" : "disabling") + " plug-in " + std::to_string(dwId),
                 PIN_MGR_SET_PLUGIN_STATE, state.data());
  std::lock_guard<std::mutex> stateLock(stateMutex_);
  for (PlugIn& p : plugIns_)
    if (p.id == dwId) {
      if (r == 0) p.bEnabled = bOn;
      p.last = ResultWord(r);
    }
  return {200, ResultWord(r)};
}

ConsoleSession::Outcome ConsoleSession::SetValue(DWORD dwId, DWORD dwValue) {
  std::unique_lock<std::timed_mutex> lock(mgrMutex_, kBusy);
  if (!lock.owns_lock()) return {503, "busy: the manager has not answered the last request"};
  std::vector<BYTE> request = StateRequest({dwId}, dwValue);
  DWORD r = Call("the new value of plug-in " + std::to_string(dwId), PIN_MGR_SET_PLUGIN_VALUE,
                 request.data());
  {
    // This lock must end before ReadValues, which takes stateMutex_ itself.
    std::lock_guard<std::mutex> stateLock(stateMutex_);
    for (PlugIn& p : plugIns_)
      if (p.id == dwId) p.last = ResultWord(r);
  }
  // All values are read again, also after a refusal, so the page shows what the plug-ins report
  // and not just the number it sent.
  ReadValues();
  return {200, ResultWord(r)};
}

ConsoleSession::Outcome ConsoleSession::SetText(const std::string& text) {
  WString wide = reg::Widen(text);
  // Counted in WCHARs after the conversion, as they fill the record: 255 and the closing null make
  // 256, so CopyText cuts nothing. It is tested before the mutex, so a text that is too long is
  // refused without waiting.
  if (wide.size() > 255) return {400, "the text has more than 255 characters"};
  std::unique_lock<std::timed_mutex> lock(mgrMutex_, kBusy);
  if (!lock.owns_lock()) return {503, "busy: the manager has not answered the last request"};
  PinMgrTextRequest request{};
  request.dwSize = sizeof request;
  CopyText(request.szText, 256, wide);
  DWORD r = Call("the text for the plug-ins", PIN_MGR_SET_PLUGIN_TEXT, &request);
  ReadValues();
  return {200, ResultWord(r)};
}

ConsoleSession::Outcome ConsoleSession::Reset() {
  std::unique_lock<std::timed_mutex> lock(mgrMutex_, kBusy);
  if (!lock.owns_lock()) return {503, "busy: the manager has not answered the last request"};
  DWORD r = Call("the reset of the plug-ins", PIN_MGR_RESET_DEFAULT_VALUE, nullptr);
  // The reset may change any plug-in's value, so all are read again; the enabled marks stay as
  // they were.
  ReadValues();
  return {200, ResultWord(r)};
}

// -------------------------------------------------------------- the cameras

DWORD ConsoleSession::Attach(const WString& realPath, const WString& name) {
  // The lookup creates the entry, so size() below already counts it and the first tap gets number
  // 1. Entries stay until Close, so a camera chosen again gets its old tap and no number is used
  // twice.
  auto& pTap = taps_[realPath];
  if (!pTap)
    pTap = std::make_unique<FrameTap>(
        WString(kTapPrefix) + reg::Widen(std::to_string(taps_.size())), realPath, name);
  if (!pTap->Registered()) return PIN_ERR_FAILED;
  PinMgrAttachRequest attach{};
  attach.dwSize = sizeof attach;
  CopyText(attach.szName, 256, name);
  // The manager is given the tap's path, not the camera's, so that it reads its frames through the
  // tap.
  CopyText(attach.szDevicePath, 256, pTap->Path());
  // The preview lets go of the old tap before the manager changes cameras and gets the new one
  // only after the attachment succeeded.
  preview_.SetTap(nullptr);
  DWORD r = Call("the attachment of " + Narrow(name), PIN_MGR_ATTACH_DEVICE, &attach);
  {
    // Tap, path and name change together under the lock, so CameraJson does not mix two cameras.
    // The result is noted for a failure too.
    std::lock_guard<std::mutex> lock(stateMutex_);
    attachResult_ = ResultWord(r);
    if (r == 0) {
      pTap_ = pTap.get();
      cameraPath_ = realPath;
      cameraName_ = name;
    }
  }
  if (r == 0) {
    preview_.SetTap(pTap.get());
    // Both calls lock stateMutex_ and therefore stand outside the block above.
    RegisterEvents();
    AddEvent("attached " + Narrow(name));
  }
  return r;
}

ConsoleSession::Outcome ConsoleSession::ChooseCamera(const std::string& path) {
  WString wide = reg::Widen(path);
  WString name;
  bool bKnown = false;
  WCHAR szPath[256], szName[256];
  for (DWORD i = 0; MvfxRtEnumDevices(i, szPath, 256, szName, 256); ++i)
    if (!IsTapPath(szPath) && StrCmpIW(szPath, wide.c_str()) == 0) {
      bKnown = true;
      // The comparison ignores case, so the system's own spelling replaces the page's. taps_ is
      // keyed by this path, and another spelling would otherwise make a second tap for the same
      // camera.
      wide = szPath;
      name = szName;
    }
  if (!bKnown) return {400, "no camera has the path " + path};
  std::unique_lock<std::timed_mutex> lock(mgrMutex_, kBusy);
  if (!lock.owns_lock()) return {503, "busy: the manager has not answered the last request"};
  // A camera without a name is shown by its path.
  DWORD r = Attach(wide, name.empty() ? wide : name);
  ReadPlugIns();
  // The new camera keeps the plug-ins that the page enabled; its own
  // plug-ins start enabled.
  std::vector<DWORD> on;
  {
    std::lock_guard<std::mutex> stateLock(stateMutex_);
    // Read from the new list, into which ReadPlugIns has carried the old enabled marks.
    for (const PlugIn& p : plugIns_)
      if (p.bEnabled || p.bDevice) on.push_back(p.id);
  }
  if (r == 0) StartPlugIns(on);
  return {200, ResultWord(r)};
}

// ------------------------------------------------------------------ events

void ConsoleSession::RegisterEvents() {
  // The kind is also the index of its event, and WatchEvents uses that index for its names, so the
  // three must keep the same order.
  for (DWORD kind = 0; kind < 4; ++kind) {
    PinMgrEventRequest request{};
    request.dwSize = sizeof request;
    request.hEvent = ahEvents_[kind];
    request.dwKind = kind;
    DWORD r = Call("the event registration", PIN_MGR_REGISTER_EVENT, &request);
    // A kind that cannot be registered is only logged, and the others are still tried.
    if (r != 0) AddEvent("cannot register for device events: " + ResultWord(r));
  }
}

// Locks stateMutex_, so no caller may hold it. With more than kEvents entries the oldest one goes.
void ConsoleSession::AddEvent(const std::string& what) {
  std::lock_guard<std::mutex> lock(stateMutex_);
  events_.push_back({Now(), what});
  if (events_.size() > kEvents) events_.pop_front();
}

void ConsoleSession::WatchEvents() {
  static const char* const kNames[] = {"camera active", "camera inactive", "device changed",
                                       "format ready"};
  for (;;) {
    DWORD w = WaitForMultipleObjects(5, ahEvents_, FALSE, INFINITE);
    // Index 4 is Close's event. A failed wait returns a larger number and ends the thread too,
    // where it would otherwise index past kNames.
    if (w >= WAIT_OBJECT_0 + 4) return;
    std::string what = kNames[w - WAIT_OBJECT_0];
    if (w == WAIT_OBJECT_0 + 3) {
      // The manager's own record of the format.
      std::unique_lock<std::timed_mutex> lock(mgrMutex_, std::chrono::milliseconds(500));
      PinMgrVideoFormatRequest format{};
      format.dwSize = sizeof format;
      if (lock.owns_lock() && mgr_.Call(PIN_MGR_GET_VIDEO_FORMAT, &format) == 0)
        what += ": " + MediaName(format.dwMediaType) + " " + std::to_string(format.dwWidth) + "x" +
                std::to_string(format.dwHeight);
    }
    AddEvent(what);
  }
}

// ------------------------------------------------------------------- state

std::string ConsoleSession::CamerasJson() {
  // The caller holds stateMutex_, which guards cameraPath_. The taps are registered as devices
  // themselves and are skipped, so the page offers only the cameras behind them.
  std::string out = "[";
  WCHAR szPath[256], szName[256];
  bool bFirst = true;
  for (DWORD i = 0; MvfxRtEnumDevices(i, szPath, 256, szName, 256); ++i) {
    if (IsTapPath(szPath)) continue;
    out += std::string(bFirst ? "" : ",") + "{\"path\":" + JsonString(reg::Narrow(szPath)) +
           ",\"name\":" + JsonString(reg::Narrow(szName)) +
           ",\"current\":" + (StrCmpIW(szPath, cameraPath_.c_str()) == 0 ? "true" : "false") + "}";
    bFirst = false;
  }
  return out + "]";
}

std::string ConsoleSession::CameraJson() {
  // The format as the manager last read it; while a request runs, the one
  // read before.
  {
    // Only tried, never waited for: StateJson holds stateMutex_ here, and the thread that owns
    // mgrMutex_ may need that one to finish its request.
    std::unique_lock<std::timed_mutex> lock(mgrMutex_, std::try_to_lock);
    PinMgrVideoFormatRequest read{};
    read.dwSize = sizeof read;
    // Asks the manager directly, because ConsoleSession::Call would lock stateMutex_, which
    // StateJson already holds.
    if (lock.owns_lock() && mgr_.IsOpen() && mgr_.Call(PIN_MGR_GET_VIDEO_FORMAT, &read) == 0)
      format_ = read;
  }
  const PinMgrVideoFormatRequest& format = format_;
  // The interval is in units of 100 ns: 333333 gives 30.00 frames per second and 400000 gives
  // 25.00. Without an interval the rate is 0.
  double fps = format.qwFrameInterval ? 1e7 / static_cast<double>(format.qwFrameInterval) : 0;
  // Frames as the tap counts them (every driver); dropped frames as the
  // manager reports them, and for a virtual camera also the frames it
  // signalled that nobody pulled.
  uint64_t frames = pTap_ ? pTap_->FramesReturned() : 0, dropped = reader_.Drops();
  MvVcamCounters counters{};
  counters.dwSize = sizeof counters;
  if (camera_.Api() && camera_.Api()->pfnGetCounters(cameraPath_.c_str(), &counters) == 0) {
    uint64_t signals = counters.adwSet[CAMSVC_EVENT_STREAM - 256];
    // One signalled frame may still be waiting to be pulled and does not count: 100 signals and 95
    // pulls make 4 dropped frames. The comparison first keeps the unsigned subtraction from
    // wrapping.
    dropped += signals > counters.dwFramesPulled + 1 ? signals - counters.dwFramesPulled - 1 : 0;
  }
  char sz[128];
  std::snprintf(sz, sizeof sz, "%.2f", fps);
  return "{\"name\":" + JsonString(Narrow(cameraName_)) +
         ",\"path\":" + JsonString(Narrow(cameraPath_)) +
         ",\"format\":" + JsonString(MediaName(format.dwMediaType)) +
         ",\"width\":" + std::to_string(format.dwWidth) +
         ",\"height\":" + std::to_string(format.dwHeight) + ",\"fps\":" + sz +
         ",\"frames\":" + std::to_string(frames) + ",\"dropped\":" + std::to_string(dropped) +
         ",\"attach\":" + JsonString(attachResult_) + "}";
}

std::string ConsoleSession::PlugInsJson() {
  std::string out = "[";
  for (size_t i = 0; i < plugIns_.size(); ++i) {
    const PlugIn& p = plugIns_[i];
    // A plug-in without a value, or with a negative rangeMax, gets null in that field, so the page
    // can tell it from 0.
    out += std::string(i ? "," : "") + "{\"id\":" + std::to_string(p.id) +
           ",\"name\":" + JsonString(p.name) + ",\"category\":" + std::to_string(p.category) +
           ",\"device\":" + (p.bDevice ? "true" : "false") +
           ",\"enabled\":" + (p.bEnabled ? "true" : "false") +
           ",\"value\":" + (p.bHasValue ? std::to_string(p.value) : "null") +
           ",\"max\":" + (p.rangeMax >= 0 ? std::to_string(p.rangeMax) : "null") +
           ",\"last\":" + JsonString(p.last) + "}";
  }
  return out + "]";
}

std::string ConsoleSession::TimingJson() {
  // One point per bucket: the mean time per frame in it.
  std::string out = "{";
  bool bFirst = true;
  char sz[64];
  // The caller holds debugMutex_, as TakeDebug adds and removes samples from other threads. A
  // series whose samples have all expired is still written, as an empty list.
  for (auto& [id, samples] : timing_) {
    out += std::string(bFirst ? "" : ",") + "\"" +
           (id == kManagerSeries ? std::string("manager") : std::to_string(id)) + "\":[";
    bFirst = false;
    // No sample falls into a negative bucket, so the first one opens a new bucket, and flush
    // writes nothing for the empty start.
    double bucket = -1, sum = 0;
    int n = 0;
    bool bFirstPoint = true;
    auto flush = [&] {
      if (n == 0) return;
      std::snprintf(sz, sizeof sz, "%s[%.2f,%.4f]", bFirstPoint ? "" : ",", bucket, sum / n);
      out += sz;
      bFirstPoint = false;
    };
    for (const Sample& s : samples) {
      // Rounds down to the bucket's start: 12.60 / 0.25 is 50.4, cut to 50, which gives 12.50.
      // Samples of 2 ms and 4 ms there become the point [12.50,3.0000].
      double b = static_cast<long long>(s.t / kTimingBucket) * kTimingBucket;
      if (b != bucket) {
        flush();
        bucket = b, sum = 0, n = 0;
      }
      sum += s.ms;
      ++n;
    }
    // The last bucket has no successor to write it out, so the newest point would be missing
    // without this call.
    flush();
    out += "]";
  }
  return out + "}";
}

std::string ConsoleSession::StateJson(uint64_t debugAfter) {
  // A plug-in that has not returned for a while, on any thread (a request
  // of the page's, or the frame thread), as mvfx run names it.
  std::string hung = run::HungCall(mgr_.Calls(), kHungMs);
  std::string out;
  {
    // The helpers called in this block rely on this lock and do not take it themselves.
    std::lock_guard<std::mutex> lock(stateMutex_);
    double seconds = 0;
    std::string stuck = StuckLocked(&seconds);
    out = "{\"now\":" + std::to_string(Now()) + ",\"product\":" + JsonString(Narrow(product_)) +
          ",\"hung\":" + (hung.empty() ? std::string("null") : JsonString(hung)) + ",\"stuck\":" +
          (stuck.empty() ? std::string("null")
                         : "{\"what\":" + JsonString(stuck) +
                               ",\"seconds\":" + std::to_string(static_cast<int>(seconds)) + "}") +
          ",\"camera\":" + CameraJson() + ",\"cameras\":" + CamerasJson() +
          ",\"plugins\":" + PlugInsJson() + ",\"events\":[";
    for (size_t i = 0; i < events_.size(); ++i)
      out += std::string(i ? "," : "") + "{\"t\":" + std::to_string(events_[i].t) +
             ",\"what\":" + JsonString(events_[i].what) + "}";
    out += "]";
  }
  // Taken after stateMutex_ is released, so the two are not held together and debug output waits
  // only while the timing and lines are written.
  std::lock_guard<std::mutex> lock(debugMutex_);
  out += ",\"timing\":" + TimingJson() + ",\"debug\":[";
  bool bFirst = true;
  for (const auto& [seq, line] : debug_) {
    if (seq <= debugAfter) continue;
    out +=
        std::string(bFirst ? "" : ",") + "[" + std::to_string(seq) + "," + JsonString(line) + "]";
    bFirst = false;
  }
  return out + "]}";
}

}  // namespace mvfx::tool
