// The plug-in call's own cost: one PIN_PROCESS_FRAME message to the
// do-nothing plug-in (BenchNoop.dll) with a 640x480 frame, as the frame
// broadcast sends it to each plug-in, against the same call made straight to
// the plug-in's entry point. The difference is what the manager adds to every
// call (the count against the plug-in's lifecycle sections).
//
//   PlugInCall/<threads>      SendPlugInMessage, on 1 thread and on 2 threads
//                             calling the same plug-in (the frame thread and a
//                             query on a host thread)
//   EntryPointCall/<threads>  the entry point alone
#include <benchmark/benchmark.h>

#include <vector>

#include "mvfx/plugin.h"
#include "mvfxrt/win32.h"
#include "plugins/protocol.h"

namespace {

constexpr DWORD kFrameBytes = 640 * 480 * 3;  // a 640x480 YUY2 frame as the plug-ins get it

struct CallFixture {
  PlugInContext plugIn{};
  std::vector<BYTE> frame = std::vector<BYTE>(kFrameBytes);
  bool bReady = false;

  CallFixture() {
    HMODULE hModule = nullptr;
    PFN_MvFxPlugInEntryPoint pfn = nullptr;
    if (!LoadPlugInLibrary(u"BenchNoop.dll", "bench", &hModule, &pfn)) return;
    PinInitRecord init{};
    init.dwSize = sizeof init;
    if (pfn(0, PIN_INIT, &init) != 0) return;
    PublishPlugInModule(&plugIn, hModule, pfn, init.hInstance);
    bReady = true;
  }
  static CallFixture& Get() {
    static CallFixture fixture;
    return fixture;
  }
  PinFrameRecord Record() {
    return PinFrameRecord{sizeof(PinFrameRecord), kFrameBytes, frame.data(), 0};
  }
};

void PlugInCall(benchmark::State& state) {
  CallFixture& f = CallFixture::Get();
  if (!f.bReady) {
    state.SkipWithError("BenchNoop.dll does not load");
    return;
  }
  PinFrameRecord record = f.Record();
  for (auto _ : state) {
    DWORD dwAnswer = 0;
    PlugInSend send = SendPlugInMessage(&f.plugIn, PLUGIN_NEEDS_INITIALISED, 0, PIN_PROCESS_FRAME,
                                        &record, &dwAnswer);
    benchmark::DoNotOptimize(send);
  }
}

void EntryPointCall(benchmark::State& state) {
  CallFixture& f = CallFixture::Get();
  if (!f.bReady) {
    state.SkipWithError("BenchNoop.dll does not load");
    return;
  }
  PFN_MvFxPlugInEntryPoint pfn = nullptr;
  DWORD hInstance = 0;
  ReadPlugInModule(&f.plugIn, &pfn, &hInstance);
  PinFrameRecord record = f.Record();
  for (auto _ : state) {
    DWORD dwAnswer = pfn(hInstance, PIN_PROCESS_FRAME, &record);
    benchmark::DoNotOptimize(dwAnswer);
  }
}

BENCHMARK(PlugInCall)->Name("PlugInCall/YUY2/640x480")->Threads(1)->Threads(2)->UseRealTime();
BENCHMARK(EntryPointCall)
    ->Name("EntryPointCall/YUY2/640x480")
    ->Threads(1)
    ->Threads(2)
    ->UseRealTime();

}  // namespace
