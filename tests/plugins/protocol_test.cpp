// The plug-in protocol: why a library did not load (in the debug output,
// with its path), and calls into a plug-in kept apart from its unloading.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "fixtures/plugin_manager.h"
#include "plugins/activation.h"
#include "plugins/protocol.h"

namespace {

using namespace mvfx::testing;

struct DebugLines {
  std::mutex lock;
  std::string text;
  static void WINAPI Collect(void* p, const char* psz) {
    auto* self = static_cast<DebugLines*>(p);
    std::lock_guard<std::mutex> guard(self->lock);
    self->text += psz;
    self->text += '\n';
  }
};

WString Wide(const std::string& s) { return WString(s.begin(), s.end()); }

TEST(PlugInLoadTest, AFailedLoadSaysWhyWithThePath) {
  // A 64-bit library under a plug-in's name: the loader refuses its
  // architecture.
  std::string x64 = (std::filesystem::temp_directory_path() / "mvfx-plughost-x64.dll").string();
  std::filesystem::copy_file("/bin/true", x64, std::filesystem::copy_options::overwrite_existing);
  struct Case {
    std::string path;
    DWORD dwError;
    std::string line;
  } cases[] = {
      {std::string(MVFX_TEST_MODULE_DIR) + "/NoSuchPlugIn.dll", ERROR_MOD_NOT_FOUND,
       "Test - LoadLibrary(" MVFX_TEST_MODULE_DIR "/NoSuchPlugIn.dll) failed, error 126"},
      {"PlugNoEntry.dll", ERROR_PROC_NOT_FOUND,
       "Test - GetProcAddress(PlugNoEntry.dll) failed, error 127: no MvFxPlugInEntryPoint"},
      {x64, ERROR_BAD_EXE_FORMAT, "Test - LoadLibrary(" + x64 + ") failed, error 193"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    DebugLines lines;
    MvfxRtSetDebugSink(&DebugLines::Collect, &lines);
    HMODULE hModule = reinterpret_cast<HMODULE>(1);
    PFN_MvFxPlugInEntryPoint pfn = reinterpret_cast<PFN_MvFxPlugInEntryPoint>(1);
    SetLastError(0xdeadbeef);
    EXPECT_EQ(LoadPlugInLibrary(Wide(c.path).c_str(), "Test", &hModule, &pfn), 0);
    EXPECT_EQ(GetLastError(), c.dwError);
    MvfxRtSetDebugSink(nullptr, nullptr);
    EXPECT_EQ(hModule, nullptr);
    EXPECT_EQ(pfn, nullptr);
    EXPECT_NE(lines.text.find(c.line), std::string::npos) << lines.text;
  }
  EXPECT_FALSE(IsModuleMapped("PlugNoEntry.dll"));
  std::filesystem::remove(x64);
}

class PlugInUsageTest : public PlugInManagerTest {};

TEST_F(PlugInUsageTest, AnUnloadWaitsForACallInProgressAndHoldsNewCallsBack) {
  Open({{5, 1, WTEXT("PlugRecA.dll")}});
  ASSERT_EQ(Init({5}), 0u);
  PlugInContext* pPlugIn = PlugIn(5);
  HANDLE hEntered = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE hRelease = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::atomic<int> nInSetValue{0};
  std::atomic<bool> bOverlap{false};
  PlugInScript script;
  script.onCall = [&](const RecordedCall& c, void*) {
    if (c.dwMessage == PIN_SET_VALUE) {
      ++nInSetValue;
      SetEvent(hEntered);
      WaitForSingleObject(hRelease, 30000);
      --nInSetValue;
    } else if (c.dwMessage == PIN_UNINIT && nInSetValue != 0) {
      bOverlap = true;
    }
  };
  PlugInRecorder::Get().Script("PlugRecA", script);

  std::thread caller([&] {
    std::vector<BYTE> value = ValueRecord({{5, 7}});
    EXPECT_EQ(Request(PIN_MGR_SET_PLUGIN_VALUE, value.data()), 0u);
  });
  ASSERT_EQ(WaitForSingleObject(hEntered, 30000), WAIT_OBJECT_0);
  std::thread unloader([&] { EXPECT_EQ(Uninit({5}), 0u); });
  for (int i = 0; i < 30000 && PlugInLifecycleWaiters(pPlugIn) == 0; ++i) Sleep(1);
  ASSERT_EQ(PlugInLifecycleWaiters(pPlugIn), 1u);

  // While the unload waits, other calls are not let in.
  PinValueRecord get = {sizeof get, 0};
  DWORD dwAnswer = 0xdeadbeef;
  EXPECT_EQ(SendPlugInMessage(pPlugIn, PLUGIN_NEEDS_INITIALISED, 0, PIN_GET_VALUE, &get, &dwAnswer),
            PLUGIN_NOT_READY);
  EXPECT_EQ(dwAnswer, 0xdeadbeefu);

  SetEvent(hRelease);
  caller.join();
  unloader.join();
  EXPECT_FALSE(bOverlap);
  EXPECT_EQ(PlugInRecorder::Get().Messages("PlugRecA"),
            (std::vector<DWORD>{PIN_QUERY, PIN_INIT, PIN_SET_VALUE, PIN_UNINIT}));
  EXPECT_EQ(pPlugIn->pfnEntryPoint, nullptr);
  EXPECT_FALSE(IsModuleMapped("PlugRecA.dll"));
  CloseHandle(hEntered);
  CloseHandle(hRelease);
}

TEST_F(PlugInUsageTest, APlugInThatUnloadsItselfFromItsOwnCallIsRefusedNotHung) {
  Open({{5, 1, WTEXT("PlugRecA.dll")}});
  ASSERT_EQ(Init({5}), 0u);
  PlugInContext* pPlugIn = PlugIn(5);
  DWORD dwInner = 0;
  DWORD dwError = 0;
  PlugInScript script;
  script.onCall = [&](const RecordedCall& c, void*) {
    if (c.dwMessage != PIN_SET_TEXT) return;
    SetLastError(0xdeadbeef);
    dwInner = UnloadPlugIn(ctx_, pPlugIn);
    dwError = GetLastError();
  };
  PlugInRecorder::Get().Script("PlugRecA", script);
  PinMgrTextRequest text{};
  text.dwSize = sizeof text;
  EXPECT_EQ(Request(PIN_MGR_SET_PLUGIN_TEXT, &text), 0u);
  EXPECT_EQ(dwInner, static_cast<DWORD>(PIN_ERR_FAILED));
  EXPECT_EQ(dwError, static_cast<DWORD>(ERROR_POSSIBLE_DEADLOCK));
  EXPECT_NE(pPlugIn->hInstance, 0u);
  EXPECT_TRUE(IsModuleMapped("PlugRecA.dll"));
}

}  // namespace
