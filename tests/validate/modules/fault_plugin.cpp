// The faulty plug-ins that mvfx validate must catch, one source built once per
// fault (FAULT_<name>, tests/validate/CMakeLists.txt). Without a fault it is a
// plain effect plug-in: it asks for frames, inverts them, keeps one value in
// its user settings key ("Value", decimal text) and answers every message of
// the protocol; each fault changes one thing of that.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

#include "mvfx/plugin.h"
#include "mvfxrt/win32.h"

#if defined(_WIN32)
#include <process.h>
#endif

namespace {

constexpr DWORD kDefault = 7;

struct State {
  std::atomic<DWORD> dwValue{kDefault};
  std::atomic<DWORD> dwWidth{0}, dwHeight{0};
  std::atomic<unsigned> nFrames{0};
  PinSettingsRecord settings{};
  std::atomic<bool> bSettings{false};
  std::atomic<bool> bWasReset{false};  // FAULT_LOST_SETTING: a reset came
  HANDLE hOn = nullptr;
  std::thread worker;  // FAULT_WRONG_THREAD
};
State g;
std::atomic<DWORD> g_nInstances{0};

const WCHAR kValueName[] = {'V', 'a', 'l', 'u', 'e', 0};

DWORD Registry(DWORD dwOperation, void* pData, DWORD cbData) {
  if (!g.bSettings || g.settings.pfnRegService == nullptr) return 1;
  RegRequest r{};
  r.dwSize = sizeof r;
  r.pKey = g.settings.pUserKey;
  r.pszName = kValueName;
  r.cbName = sizeof kValueName;
  r.pData = pData;
  r.cbData = cbData;
  r.dwType = REG_SZ;
  return g.settings.pfnRegService(g.settings.pManager, dwOperation, &r);
}

void Store(DWORD dwValue) {
  WCHAR sz[16] = {};
  std::string digits = std::to_string(dwValue);
  for (size_t i = 0; i < digits.size(); ++i) sz[i] = static_cast<WCHAR>(digits[i]);
  Registry(PIN_REG_SET_VALUE, sz, static_cast<DWORD>((digits.size() + 1) * sizeof(WCHAR)));
}

void Load() {
  WCHAR sz[16] = {};
  if (Registry(PIN_REG_QUERY_VALUE, sz, sizeof sz - sizeof(WCHAR)) != 0) return;
  DWORD dw = 0;
  for (int i = 0; sz[i] >= '0' && sz[i] <= '9'; ++i) dw = dw * 10 + (sz[i] - '0');
  g.dwValue = dw;
}

DWORD Frame(PinFrameRecord* p) {
  unsigned n = ++g.nFrames;
  BYTE* pb = static_cast<BYTE*>(p->pBuffer);
  const DWORD cb = g.dwWidth * g.dwHeight * 3;
  if (cb == 0 || cb > p->cbBuffer) return 1;
#if defined(FAULT_CRASH)
  static volatile uintptr_t uNowhere = 0;
  if (n == 3) *reinterpret_cast<volatile int*>(uNowhere) = 1;
#elif defined(FAULT_CRASH_RESIZED)
  // Only at 160x120, the size that size index 1 asks for.
  static volatile uintptr_t uNowhere = 0;
  if (g.dwWidth == 160 && g.dwHeight == 120) *reinterpret_cast<volatile int*>(uNowhere) = 1;
#elif defined(FAULT_HANG)
  for (;;) Sleep(1000);
#elif defined(FAULT_SLOW)
  Sleep(25);
#elif defined(FAULT_WRITE_PAST)
  pb[cb] = 0x42;
#elif defined(FAULT_READ_BEFORE)
  volatile BYTE b = pb[-1];
  (void)b;
#elif defined(FAULT_WRONG_SIZE)
  p->cbBuffer = cb;
#endif
  (void)n;
  for (DWORD i = 0; i < cb; ++i) pb[i] = static_cast<BYTE>(255 - pb[i]);
  return 0;
}

DWORD Message(DWORD hInstance, DWORD dwMessage, void* pRecord) {
  switch (dwMessage) {
    case PIN_QUERY:
      return 0;
    case PIN_INIT: {
      auto* p = static_cast<PinInitRecord*>(pRecord);
      if (p == nullptr || p->dwSize < sizeof *p) return 1;
      p->hInstance = ++g_nInstances;
#if defined(FAULT_LEAK_HANDLE)
      CreateEventW(nullptr, TRUE, FALSE, nullptr);
#elif defined(FAULT_LEAK_THREAD)
      {
        // A thread that sleeps for ever in the runtime's Sleep, so that no
        // code of this library is on its stack once the library is unloaded.
        auto pfnSleep =
            reinterpret_cast<unsigned(WINAPI*)(void*)>(reinterpret_cast<void (*)()>(&Sleep));
        HANDLE h = reinterpret_cast<HANDLE>(_beginthreadex(
            nullptr, 0, pfnSleep, reinterpret_cast<void*>(uintptr_t{INFINITE}), 0, nullptr));
        if (h != nullptr) CloseHandle(h);
      }
#elif defined(FAULT_LOST_SETTING)
      if (p->dwHostValue == 0) g.bWasReset = true;
#endif
      return 0;
    }
    case PIN_UNINIT:
      if (g.worker.joinable()) g.worker.join();
      g.bSettings = false;
      return 0;
    case PIN_SET_SETTINGS: {
      auto* p = static_cast<PinSettingsRecord*>(pRecord);
      if (p == nullptr || p->dwSize < sizeof *p) return 1;
      g.settings = *p;
      g.bSettings = true;
#if defined(FAULT_LOST_SETTING)
      if (g.bWasReset.exchange(false)) Store(kDefault);
#endif
      Load();
#if defined(FAULT_WRONG_THREAD)
      // The registry service from a thread of its own, outside any message.
      if (!g.worker.joinable())
        g.worker = std::thread([] {
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
          WCHAR sz[16] = {};
          Registry(PIN_REG_QUERY_VALUE, sz, sizeof sz - sizeof(WCHAR));
        });
#endif
      return 0;
    }
    case PIN_SET_STREAM_EVENT: {
      auto* p = static_cast<PinStreamEventRecord*>(pRecord);
      if (p == nullptr) return 1;
      if (p->dwKind == PIN_STREAM_ON) SetEvent(p->hEvent);  // frames, please
      return 0;
    }
    case PIN_VIDEO_FORMAT: {
      auto* p = static_cast<PinVideoFormatRecord*>(pRecord);
      if (p == nullptr) return 1;
      g.dwWidth = p->dwWidth;
      g.dwHeight = p->dwHeight;
      return 0;
    }
    case PIN_PROCESS_FRAME:
      return pRecord ? Frame(static_cast<PinFrameRecord*>(pRecord)) : 1;
    case PIN_GET_RESOURCE: {
      auto* p = static_cast<PinResourceRecord*>(pRecord);
      if (p == nullptr) return 1;
#if defined(FAULT_THROW)
      if (p->dwResourceId == 1) throw std::runtime_error("no resource 1");
#endif
      if (p->dwResourceId != 0) return 1;
      const char kName[] = "Fault";
      for (size_t i = 0; i < sizeof kName; ++i) p->szResource[i] = static_cast<WCHAR>(kName[i]);
      return 0;
    }
    case PIN_SET_VALUE:
      if (hInstance == 0 || pRecord == nullptr) return 1;
      g.dwValue = static_cast<PinValueRecord*>(pRecord)->dwValue;
      Store(g.dwValue);
      return 0;
    case PIN_GET_VALUE:
      if (hInstance == 0 || pRecord == nullptr) return 1;
      static_cast<PinValueRecord*>(pRecord)->dwValue = g.dwValue;
      return 0;
    case PIN_RESET_DEFAULT_VALUE:
      g.dwValue = kDefault;
      return 0;
    case PIN_DEACTIVATE:
    case PIN_RELEASE_STREAM_EVENT:
    case PIN_STREAM_END:
    case PIN_DEVICE_STATE:
    case PIN_SET_TEXT:
      return 0;
    default:
      return 1;  // PIN_SET_WINDOW (no window) and every code that is no message
  }
}

}  // namespace

extern "C" MVFX_EXPORT DWORD WINAPI MvFxPlugInEntryPoint(DWORD hInstance, DWORD dwMessage,
                                                         void* pRecord) {
  return Message(hInstance, dwMessage, pRecord);
}
