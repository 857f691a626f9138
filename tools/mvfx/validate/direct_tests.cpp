// The tests that drive the plug-in directly (direct_host.h): load, query,
// lifecycle, threads, frame-bounds, frame-size, settings, leaks, timing.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>
#include <vector>

#include "direct_host.h"
#include "frames/frame_convert.h"
#include "plugins_check.h"
#include "reg_format.h"

namespace mvfx::tool::validate {
namespace {

using Clock = std::chrono::steady_clock;

void WINAPI DebugToNote(void* /*pContext*/, const char* pszText) {
  std::string text = pszText ? pszText : "";
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  Note("debug output: " + text);
}

// Loaded, queried and initialised; false (after a failure) when not.
bool Ready(DirectHost& h) { return h.Load() && h.Query() && h.Init(); }

// The size that frames reach the plug-in in: the one its catalogue entry asks
// for, or the camera's.
void AskedSize(const ChildContext& c, DWORD* pdwWidth, DWORD* pdwHeight) {
  if (!FrameSizeFromIndex(pdwWidth, pdwHeight, c.dwSizeIndex)) {
    *pdwWidth = 640;
    *pdwHeight = 480;
  }
}

std::string Size(DWORD w, DWORD h) { return std::to_string(w) + "x" + std::to_string(h); }

}  // namespace

void TestLoad(const ChildContext& c) {
  MvfxRtSetDebugSink(DebugToNote, nullptr);
  Step("load");
  std::basic_string<WCHAR> wide = reg::Widen(c.lib);
  HMODULE hModule = LoadLibraryW(wide.c_str());
  if (hModule == nullptr) {
    DWORD dw = GetLastError();
    Failure("not loaded: error " + std::to_string(dw) + ", " + check::LoadErrorText(dw));
    return;
  }
  Step("entry point");
  if (GetProcAddress(hModule, "MvFxPlugInEntryPoint") == nullptr)
    Failure("MvFxPlugInEntryPoint is not exported (error " + std::to_string(GetLastError()) + ")");
  Step("unload (FreeLibrary)");
  FreeLibrary(hModule);
}

void TestQuery(const ChildContext& c) {
  DirectHost h(c);
  if (!h.Load() || !h.Query()) return;
  for (DWORD dwId = 0; dwId < 4; ++dwId) {
    PinResourceRecord r{};
    r.dwSize = sizeof r;
    r.dwResourceId = dwId;
    r.dwHostValue = 0x1234;
    DWORD dwAnswer = h.Send(0, PIN_GET_RESOURCE, &r, sizeof r);
    if (r.dwSize != sizeof r || r.dwResourceId != dwId || r.dwHostValue != 0x1234)
      Failure("PIN_GET_RESOURCE " + std::to_string(dwId) + " changed the record's input fields");
    if (dwAnswer == 0 && r.szResource[255] != 0)
      Failure("PIN_GET_RESOURCE " + std::to_string(dwId) +
              ": the text fills all 256 characters of szResource without a terminating NUL");
    if (dwAnswer == 0 && dwId == 0 && r.szResource[0] == 0)
      Warning("PIN_GET_RESOURCE 0 accepted with an empty text (hosts show it as the name)");
  }
  if (!h.Init()) return;
  // Codes that are no message, before and after the instance exists.
  for (DWORD dwCode : {0u, 1u, 512u, 514u, 515u, 532u, 600u, 0xffffffffu}) {
    BYTE abRecord[16] = {16};
    for (DWORD hInstance : {DWORD(0), h.Instance()}) {
      if (h.Send(hInstance, dwCode, abRecord, sizeof abRecord) == 0)
        Failure("message code " + std::to_string(dwCode) + " (no message) was accepted with " +
                (hInstance ? "the instance value" : "instance 0") + "; it must be refused");
    }
  }
  PinValueRecord v{};
  v.dwSize = sizeof v;
  h.Send(h.Instance(), PIN_GET_VALUE, &v, sizeof v);
}

void TestLifecycle(const ChildContext& c) {
  DirectHost h(c);
  if (!Ready(h)) return;
  DWORD hFirst = h.Instance();
  h.Uninit();
  if (!h.Init()) return;
  Note("instance values " + std::to_string(hFirst) + ", then " + std::to_string(h.Instance()));
  // A message for the instance that was ended must be refused, not served.
  if (hFirst != h.Instance()) {
    PinValueRecord v{};
    v.dwSize = sizeof v;
    h.Send(hFirst, PIN_GET_VALUE, &v, sizeof v);
  }
  h.Uninit();
  // The reset of a plug-in that is not initialised.
  if (!h.Init(0)) return;
  DWORD r = h.Send(h.Instance(), PIN_RESET_DEFAULT_VALUE, nullptr, 0);
  if (r != 0) Note("PIN_RESET_DEFAULT_VALUE refused (" + std::to_string(r) + ")");
  h.Uninit();
  // An init with a record too short: refused or accepted, never a crash, and
  // an instance it gave is ended again.
  PinInitRecord shortInit{};
  shortInit.dwSize = 8;
  r = h.Send(0, PIN_INIT, &shortInit, sizeof shortInit);
  Note("PIN_INIT with dwSize 8: " + std::string(r ? "refused" : "accepted"));
  if (shortInit.hInstance != 0) h.Send(shortInit.hInstance, PIN_UNINIT, nullptr, 0);
  // Messages for no instance at all.
  PinValueRecord v{};
  v.dwSize = sizeof v;
  if (h.Send(0, PIN_SET_VALUE, &v, sizeof v) == 0)
    Warning("PIN_SET_VALUE with instance 0 (no instance) was accepted");
}

void TestThreads(const ChildContext& c) {
  DirectHost h(c);
  if (!Ready(h) || !h.Activate()) return;
  DWORD w, hgt;
  AskedSize(c, &w, &hgt);
  h.Format(w, hgt);
  PinDeviceStateRecord st{};
  st.dwSize = sizeof st;
  st.bActive = 1;
  h.Send(h.Instance(), PIN_DEVICE_STATE, &st, sizeof st, From::Watcher);
  // Value requests on the host thread while frames run on the frame thread.
  std::atomic<bool> bStop{false};
  std::thread values([&] {
    while (!bStop) {
      PinValueRecord v{};
      v.dwSize = sizeof v;
      h.Send(h.Instance(), PIN_GET_VALUE, &v, sizeof v);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  for (int i = 0; i < 20; ++i) h.Frame();
  bStop = true;
  values.join();
  st.bActive = 0;
  h.Send(h.Instance(), PIN_DEVICE_STATE, &st, sizeof st, From::Watcher);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  h.Release();
  h.Uninit();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  std::string problem = h.RegistryProblem();
  if (!problem.empty()) Failure(problem);
  Note(std::to_string(h.RegistryCalls()) + " registry service call(s)");
}

void TestFrameBounds(const ChildContext& c) {
  DirectHost h(c);
  if (!Ready(h) || !h.Activate()) return;
  // 640x480 fills whole pages: guard pages touch both ends of the frame.
  // The other sizes lie at the start of a whole buffer, the bytes after the
  // frame are filled and checked after each call.
  struct Case {
    DWORD w, h;
    bool bTight;
  };
  DWORD aw, ah;
  AskedSize(c, &aw, &ah);
  for (const Case& k :
       {Case{640, 480, true}, Case{3, 2, false}, Case{641, 479, false}, Case{aw, ah, false}}) {
    const DWORD cbFrame = FrameBytes(k.w, k.h);
    Guarded block = AllocGuarded(k.bTight ? cbFrame : kFrameBufferBytes, k.bTight);
    h.Format(k.w, k.h);
    for (int i = 0; i < 3; ++i) {
      const size_t cbAfter = block.cb - cbFrame;
      for (DWORD j = 0; j < cbFrame; ++j) block.p[j] = static_cast<BYTE>(j * 7 + i);
      std::memset(block.p + cbFrame, 0xA5, cbAfter);
      WatchFrame(block.p, cbFrame, &block, "PIN_PROCESS_FRAME at " + Size(k.w, k.h));
      h.Frame(block.p, kFrameBufferBytes);
      WatchFrame(nullptr, 0, nullptr, "");
      for (size_t j = 0; j < cbAfter; ++j) {
        if (block.p[cbFrame + j] != 0xA5) {
          Failure("PIN_PROCESS_FRAME at " + Size(k.w, k.h) + ": write " + std::to_string(j) +
                  " byte(s) past the end of the frame (offset " + std::to_string(cbFrame + j) +
                  " of a " + std::to_string(cbFrame) + "-byte frame)");
          FreeGuarded(&block);
          return;
        }
      }
    }
    FreeGuarded(&block);
  }
}

void TestFrameSize(const ChildContext& c) {
  DirectHost h(c);
  h.CheckRecords(true);
  if (!Ready(h) || !h.Activate()) return;
  DWORD aw, ah;
  AskedSize(c, &aw, &ah);
  for (auto [w, hgt] : {std::pair<DWORD, DWORD>{aw, ah}, {320, 240}, {1280, 720}}) {
    h.Format(w, hgt);
    for (int i = 0; i < 3; ++i) h.Frame();
  }
}

void TestSettings(const ChildContext& c) {
  DirectHost h(c);
  const std::string expected = c.scratch + "/settings-expected.txt";
  auto get = [&h](DWORD* pdw) {
    PinValueRecord v{};
    v.dwSize = sizeof v;
    DWORD r = h.Send(h.Instance(), PIN_GET_VALUE, &v, sizeof v);
    *pdw = v.dwValue;
    return r == 0;
  };
  auto set = [&h](DWORD dw) {
    PinValueRecord v{};
    v.dwSize = sizeof v;
    v.dwValue = dw;
    return h.Send(h.Instance(), PIN_SET_VALUE, &v, sizeof v) == 0;
  };
  auto session = [&](const char* pszWhen, DWORD dwWant) {
    if (!h.Init() || !h.Activate()) return;
    DWORD dw = 0;
    if (get(&dw) && dw != dwWant)
      Failure("the value " + std::to_string(dwWant) + " was lost " + pszWhen + " (read back " +
              std::to_string(dw) + ")");
    h.Release();
    h.Uninit();
  };
  if (!h.Load() || !h.Query()) return;
  if (c.nPhase == 1) {
    std::ifstream in(expected);
    DWORD dwWant = 0;
    if (!(in >> dwWant)) return;  // the first process found no value to keep
    session("in a new process", dwWant);
    return;
  }
  if (!h.Init() || !h.Activate()) return;
  DWORD dwFirst = 0, dwWant = 0;
  bool bHasValue = get(&dwFirst);
  bool bSet = false;
  for (DWORD dw : {dwFirst + 1, dwFirst - 1, DWORD(1), DWORD(0)}) {
    DWORD dwBack = 0;
    if (bHasValue && dw != dwFirst && set(dw) && get(&dwBack) && dwBack == dw) {
      dwWant = dw;
      bSet = true;
      break;
    }
  }
  h.Release();
  h.Uninit();
  if (!bSet) {
    Skip("the plug-in keeps no value that the value requests can change");
    return;
  }
  std::ofstream(expected) << dwWant << '\n';
  session("when the plug-in was initialised again", dwWant);
  // The reset of a plug-in that is not initialised: init, reset, uninit.
  if (h.Init(0)) {
    h.Send(h.Instance(), PIN_RESET_DEFAULT_VALUE, nullptr, 0);
    h.Uninit();
  }
  // The reset ends with nothing written: the value held in the settings is
  // what the plug-in finds at its next activation.
  session("after a reset of the plug-in while it was not initialised", dwWant);
  // A registry service that refuses everything: the plug-in must cope.
  h.RefuseRegistry(true);
  if (h.Init() && h.Activate()) {
    DWORD dw = 0;
    set(dwWant);
    get(&dw);
    h.Release();
    h.Uninit();
  }
  h.RefuseRegistry(false);
}

namespace {

// One session of the loaded plug-in, as the manager runs it for a camera.
void Session(DirectHost& h, DWORD w, DWORD hgt) {
  if (!h.Init()) return;
  if (h.Activate()) {
    h.Format(w, hgt);
    for (int i = 0; i < 3; ++i) h.Frame();
    h.Release();
  }
  h.Uninit();
}

std::string Grew(const char* pszWhat, long nBefore, long nAfter) {
  return std::string(pszWhat) + " " + std::to_string(nBefore) + " before, " +
         std::to_string(nAfter) + " after";
}

}  // namespace

void TestLeaks(const ChildContext& c) {
  DirectHost h(c);
  DWORD w, hgt;
  AskedSize(c, &w, &hgt);
  Counts first = ReadCounts();
  if (!h.Load() || !h.Query()) return;
  Session(h, w, hgt);  // what the first session sets up once is no leak
  Counts base = ReadCounts();
  constexpr int kSessions = 3;
  for (int i = 0; i < kSessions; ++i) Session(h, w, hgt);
  Counts after = ReadCounts();
  // Threads that a plug-in ends may take a moment to go.
  for (int i = 0; i < 20 && after.nThreads > base.nThreads; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    after = ReadCounts();
  }
  struct Row {
    const char* pszWhat;
    long nBase, nAfter;
  };
  for (const Row& r : {Row{"handles", base.nHandles, after.nHandles},
                       Row{"heap blocks", base.nHeapBlocks, after.nHeapBlocks},
                       Row{"threads", base.nThreads, after.nThreads}}) {
    if (r.nBase < 0) continue;  // not counted on this system
    long nGrowth = r.nAfter - r.nBase;
    if (nGrowth >= kSessions)
      Failure(Grew(r.pszWhat, r.nBase, r.nAfter) + " " + std::to_string(kSessions) +
              " sessions of init, activation, frames and uninit");
    else if (nGrowth > 0)
      Warning(Grew(r.pszWhat, r.nBase, r.nAfter) + " " + std::to_string(kSessions) + " sessions");
  }
  // The library once more: loaded, used and unloaded.
  h.Unload();
  Counts unloaded = ReadCounts();
  if (!h.Load() || !h.Query()) return;
  Session(h, w, hgt);
  h.Unload();
  Counts again = ReadCounts();
  if (again.nModules > unloaded.nModules)
    Failure(Grew("loaded modules", unloaded.nModules, again.nModules) +
            " the library was loaded, used and unloaded again");
  if (first.nModules >= 0 && unloaded.nModules > first.nModules)
    Note("the library stays loaded after its unload (" +
         Grew("loaded modules", first.nModules, unloaded.nModules) + " the first session)");
}

void TestTiming(const ChildContext& c) {
  DirectHost h(c);
  if (!Ready(h) || !h.Activate()) return;
  const double dBudget = 1000.0 / 30 / 3;  // milliseconds
  const int nFrames = c.nLevel >= 3 ? 600 : c.nLevel == 2 ? 200 : 60;
  std::vector<BYTE> buffer(kFrameBufferBytes);
  for (auto [w, hgt] : {std::pair<DWORD, DWORD>{640, 480}, {1920, 1080}}) {
    h.Format(w, hgt);
    for (DWORD i = 0; i < FrameBytes(w, hgt); ++i) buffer[i] = static_cast<BYTE>(i * 13);
    std::vector<double> ms;
    for (int i = 0; i < nFrames + 5; ++i) {
      auto t0 = Clock::now();
      h.Frame(buffer.data(), kFrameBufferBytes);
      if (i >= 5)
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    std::sort(ms.begin(), ms.end());
    double dMedian = ms[ms.size() / 2], dP99 = ms[ms.size() * 99 / 100], dWorst = ms.back();
    char sz[200];
    std::snprintf(sz, sizeof sz,
                  "%s: median %.3f ms, 99th percentile %.3f ms, worst %.3f ms (%d frames; "
                  "budget %.1f ms)",
                  Size(w, hgt).c_str(), dMedian, dP99, dWorst, nFrames, dBudget);
    if (dMedian > dBudget) {
      std::string text = std::string(sz) + ": the median is over the budget";
      if (c.nLevel >= 3)
        Failure(text);
      else
        Warning(text);
    } else {
      Note(sz);
    }
  }
}

}  // namespace mvfx::tool::validate
