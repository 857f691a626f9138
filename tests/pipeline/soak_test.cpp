// The soak: six host threads, each with a manager of its own, open, attach a
// virtual camera of their own, enable a plug-in, stream until frames come
// back and close, over and over, for MVFX_SOAK_SECONDS (default 60). Run by
// hand (label soak), under AddressSanitizer or helgrind as well; the figures
// of the runs are in docs/performance.md. Afterwards the process's handles
// and heap blocks are back where they were.
#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "pipeline_fixture.h"

namespace mvfx::pipetest {
namespace {

constexpr int kThreads = 6;

DWORD SoakSeconds() {
  const char* psz = std::getenv("MVFX_SOAK_SECONDS");
  return psz && *psz ? static_cast<DWORD>(std::strtoul(psz, nullptr, 10)) : 60;
}

std::u16string SoakCameraPath(int i) {
  return std::u16string(u"\\\\?\\usb#vid_0000&pid_01") + static_cast<char16_t>(u'a' + i) +
         u"#soak#{cam}";
}

class PipelineSoak : public PipelineTest {
 protected:
  // One session on its own manager; false with the failing step's name.
  bool Session(const std::u16string& path, const char** ppszStep) {
    PinMgrOpenRequest open{};
    open.dwSize = sizeof open;
    std::memcpy(open.szProduct, kProduct, sizeof kProduct);
    *ppszStep = "open";
    if (RouteManagerRequest(nullptr, PIN_MGR_OPEN, &open) != 0) return false;
    void* pManager = open.pContext;
    bool bOk = Steps(pManager, path, ppszStep);
    if (RouteManagerRequest(pManager, PIN_MGR_CLOSE, nullptr) != 0 && bOk) {
      *ppszStep = "close";
      bOk = false;
    }
    return bOk;
  }

  bool Steps(void* pManager, const std::u16string& path, const char** ppszStep) {
    std::vector<BYTE> b(PIN_MGR_LIST_REQUEST_SIZE(1));
    auto* init = reinterpret_cast<PinMgrListRequest*>(b.data());
    init->dwSize = static_cast<DWORD>(b.size());
    init->nEntries = 1;
    init->aEntries[0].dwPlugInId = 100;
    std::memcpy(init->aEntries[0].szText, u"autostream", sizeof u"autostream");
    *ppszStep = "init";
    if (RouteManagerRequest(pManager, PIN_MGR_INIT_PLUGINS, init) != 0) return false;

    PinMgrAttachRequest attach{};
    attach.dwSize = sizeof attach;
    std::memcpy(attach.szName, u"Soak camera", sizeof u"Soak camera");
    std::memcpy(attach.szDevicePath, path.c_str(), (path.size() + 1) * sizeof(WCHAR));
    *ppszStep = "attach";
    if (RouteManagerRequest(pManager, PIN_MGR_ATTACH_DEVICE, &attach) != 0) return false;

    std::vector<BYTE> v(PIN_MGR_VALUE_REQUEST_SIZE(1));
    auto* state = reinterpret_cast<PinMgrValueRequest*>(v.data());
    state->dwSize = static_cast<DWORD>(v.size());
    state->nEntries = 1;
    state->aEntries[0].dwPlugInId = 100;
    state->aEntries[0].dwValue = 1;
    *ppszStep = "enable";
    if (RouteManagerRequest(pManager, PIN_MGR_SET_PLUGIN_STATE, state) != 0) return false;

    // Frames come back to the camera: two more than before the session.
    *ppszStep = "frames";
    const DWORD nBefore = Counters(path).dwFramesReturned;
    return WaitUntil([&] { return Counters(path).dwFramesReturned >= nBefore + 2; });
  }
};

TEST_F(PipelineSoak, SixManagersCycleWithoutFaultsOrLeaks) {
  Catalogue({{100, 0, u"autostream"}});
  for (int i = 0; i < kThreads; ++i)
    Camera(SoakCameraPath(i), "source=pattern;format=YUY2;size=320x240;fps=0;active=on");
  const char* pszStep = nullptr;
  ASSERT_TRUE(Session(SoakCameraPath(0), &pszStep)) << pszStep;  // what a first session keeps
  const DWORD dwHandles = MvfxRtLiveHandles(), dwBlocks = MvfxRtHeapLiveBlocks();

  const DWORD dwEnd = GetTickCount() + SoakSeconds() * 1000;
  std::atomic<DWORD> nSessions{0}, nFailed{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      const std::u16string path = SoakCameraPath(i);
      while (static_cast<LONG>(dwEnd - GetTickCount()) > 0 && nFailed.load() == 0) {
        const char* psz = nullptr;
        if (Session(path, &psz)) {
          ++nSessions;
        } else {
          ++nFailed;
          ADD_FAILURE() << "thread " << i << ": " << psz;
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  std::printf("soak: %u sessions in %u s on %d threads, %u failed\n", nSessions.load(),
              SoakSeconds(), kThreads, nFailed.load());
  EXPECT_EQ(nFailed.load(), 0u);
  EXPECT_GT(nSessions.load(), 0u);
  EXPECT_EQ(MvfxRtLiveHandles(), dwHandles);
  EXPECT_EQ(MvfxRtHeapLiveBlocks(), dwBlocks);
}

}  // namespace
}  // namespace mvfx::pipetest
