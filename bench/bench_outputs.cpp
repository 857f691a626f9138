// What the placeholder adds to every frame written to an output that does
// not keep its frames (a V4L2 output; the PipeWire output keeps them, and
// the placeholder copies nothing there): keeping a copy of the last frame
// (no allocation after the first) and the hand-over to the output under its
// lock, against the same write to the output alone
// and against one memcpy of the frame. The output here takes frames and does
// nothing, so only the placeholder's own work is measured; the PipeWire
// output end to end is bench/pipewire_out.sh's.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "placeholder.h"
#include "ratio_reporter.h"

namespace {

using mvfx::output::FrameOutput;
using mvfx::output::OutputFormat;

class NullOutput final : public FrameOutput {
 public:
  void Write(const OutputFormat&, const BYTE* p, size_t) override {
    benchmark::DoNotOptimize(p);
    ++counters.dwWritten;
  }
  bool Alive() const override { return true; }
  std::string Describe() const override { return "null"; }
};

const OutputFormat kFormat{PIN_MEDIA_TYPE_YUY2, 1280, 720, 30};
constexpr size_t kCb = 1280 * 720 * 2;

void Bare(benchmark::State& state) {
  std::vector<BYTE> frame(kCb, 100);
  NullOutput out;
  for (auto _ : state) out.Write(kFormat, frame.data(), frame.size());
}

void WithPlaceholder(benchmark::State& state) {
  std::vector<BYTE> frame(kCb, 100);
  mvfx::output::PlaceholderOutput out(std::make_unique<NullOutput>(), {}, kFormat);
  for (auto _ : state) {
    frame[0] = static_cast<BYTE>(frame[0] + 1);
    out.Write(kFormat, frame.data(), frame.size());
  }
}

void Memcpy(benchmark::State& state) {
  std::vector<BYTE> a(kCb, 100), b(kCb);
  for (auto _ : state) {
    std::memcpy(b.data(), a.data(), kCb);
    benchmark::DoNotOptimize(b.data());
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> args = mvfx::bench::WithDefaults(argc, argv, 5);
  int n = static_cast<int>(args.size()) - 1;
  benchmark::Initialize(&n, args.data());
  using Fn = void (*)(benchmark::State&);
  const std::pair<const char*, Fn> kCases[] = {{"Output/YUY2/1280x720", Bare},
                                               {"Placeholder/YUY2/1280x720", WithPlaceholder},
                                               {"Memcpy/YUY2/1280x720", Memcpy}};
  for (const auto& [name, fn] : kCases)
    mvfx::bench::WithMinimum(benchmark::RegisterBenchmark(name, fn))->Unit(benchmark::kMicrosecond);
  mvfx::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double bare = reporter.Time("Output/YUY2/1280x720");
  const double kept = reporter.Time("Placeholder/YUY2/1280x720");
  const double copy = reporter.Time("Memcpy/YUY2/1280x720");
  std::printf(
      "\nYUY2 1280x720: the placeholder adds %.1f us a frame (%.2fx one memcpy of %.1f us)\n",
      kept - bare, copy > 0 ? (kept - bare) / copy : 0.0, copy);
  benchmark::Shutdown();
  return 0;
}
