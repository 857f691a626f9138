// Why a frame at 30 frames per second costs more CPU than the same frame in
// a back-to-back benchmark: the two conversions of a frame's path (the
// camera's format to BGR24 and back, at the fastest level) timed alone in
// thread CPU time, in four rhythms:
//
//   back-to-back  one frame after the other, as the per-frame benchmarks run
//   asleep        after 33 ms asleep, as the frame thread of `mvfx run` waits
//                 for the camera's next frame at 30 frames per second
//   asleep-rewarm the same, but the frame's buffers are read once (not timed)
//                 after the sleep: what is left is the core itself (its clock
//                 and idle state, code caches, translations), not the data
//   spinning      after 33 ms of busy waiting on the same thread: the same
//                 pause with the core kept running
//
// Each paced iteration waits 33 ms outside the timing, so a repetition of 60
// frames takes two seconds; repetitions are interleaved (ratio_reporter.h).
//
// Woken/... runs the pattern of `mvfx run` itself: a thread asleep until the
// next frame is due (the camera's) wakes a second one (the frame thread),
// which converts the frame (or, for "none", does nothing) and waits again.
// Its counter cpu_us is the CPU time of the whole process per frame
// (getrusage), so what a frame costs beyond its conversions is what the two
// wake-ups cost on this machine.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <time.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "mvfx/eiximgfunc.h"
#include "ratio_reporter.h"

namespace {

constexpr auto kPause = std::chrono::milliseconds(33);
constexpr int kPacedFrames = 60;  // also in the reported names below

enum class Rhythm { kBackToBack, kAsleep, kAsleepRewarm, kSpinning };
const char* const kRhythmNames[] = {"back-to-back", "asleep", "asleep-rewarm", "spinning"};

// One camera format's path: the conversion to BGR24 and the one back.
struct Path {
  const char* pszName;
  int iW, iH;
  size_t cbCamera;  // bytes of one frame in the camera's format
  void (*pfnConvert)(unsigned char* pucCamera, unsigned char* pucBgr, int iW, int iH);
};

void Yuy2Path(unsigned char* pucCamera, unsigned char* pucBgr, int iW, int iH) {
  eixyuy2tobgr24(pucBgr, 3 * iW, pucCamera, iW, iH);
  eixbgr24toyuy2(pucCamera, 2 * iW, pucBgr, iW, iH, 3 * iW);
}

void I420Path(unsigned char* pucCamera, unsigned char* pucBgr, int iW, int iH) {
  eixi420tobgr24(pucBgr, 3 * iW, pucCamera, iW, iH);
  eixbgr24toi420(pucCamera, pucBgr, iW, iH, 3 * iW);
}

const Path kPaths[] = {{"YUY2", 640, 480, size_t{2} * 640 * 480, Yuy2Path},
                       {"I420", 2048, 1536, size_t{3} * 2048 * 1536 / 2, I420Path}};

double ThreadSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
}

// Reads every cache line of a buffer, so that it is back in the caches.
unsigned ReadAll(const std::vector<unsigned char>& v) {
  unsigned sum = 0;
  for (size_t i = 0; i < v.size(); i += 64) sum += v[i];
  return sum;
}

void Pause(Rhythm rhythm) {
  if (rhythm == Rhythm::kAsleep || rhythm == Rhythm::kAsleepRewarm) {
    std::this_thread::sleep_for(kPause);
  } else if (rhythm == Rhythm::kSpinning) {
    const auto end = std::chrono::steady_clock::now() + kPause;
    while (std::chrono::steady_clock::now() < end) {
    }
  }
}

void RunPath(benchmark::State& state, const Path& path, Rhythm rhythm) {
  std::vector<unsigned char> camera(path.cbCamera, 0x80), bgr(size_t{3} * path.iW * path.iH, 0);
  for (size_t i = 0; i < camera.size(); ++i) camera[i] = static_cast<unsigned char>(i * 7);
  path.pfnConvert(camera.data(), bgr.data(), path.iW, path.iH);  // warm-up
  for (auto _ : state) {
    Pause(rhythm);
    if (rhythm == Rhythm::kAsleepRewarm) benchmark::DoNotOptimize(ReadAll(camera) + ReadAll(bgr));
    const double dStart = ThreadSeconds();
    path.pfnConvert(camera.data(), bgr.data(), path.iW, path.iH);
    benchmark::ClobberMemory();
    state.SetIterationTime(ThreadSeconds() - dStart);
  }
}

double ProcessSeconds() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
         1e-6 * static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec);
}

// One frame every 33 ms handed from the pacing thread to a frame thread,
// which converts it (pPath null: does nothing).
void RunWoken(benchmark::State& state, const Path* pPath) {
  std::vector<unsigned char> camera, bgr;
  if (pPath != nullptr) {
    camera.assign(pPath->cbCamera, 0x80);
    bgr.assign(size_t{3} * pPath->iW * pPath->iH, 0);
  }
  std::mutex mutex;
  std::condition_variable cv;
  unsigned nDue = 0, nDone = 0;
  bool bStop = false;
  std::thread frameThread([&] {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      cv.wait(lock, [&] { return bStop || nDone != nDue; });
      if (nDone == nDue) return;
      lock.unlock();
      if (pPath != nullptr) pPath->pfnConvert(camera.data(), bgr.data(), pPath->iW, pPath->iH);
      lock.lock();
      ++nDone;
    }
  });
  const double dStart = ProcessSeconds();
  auto next = std::chrono::steady_clock::now();
  for (auto _ : state) {
    next += kPause;
    std::this_thread::sleep_until(next);
    {
      std::lock_guard<std::mutex> lock(mutex);
      ++nDue;
    }
    cv.notify_one();
  }
  {
    std::lock_guard<std::mutex> lock(mutex);
    bStop = true;
  }
  cv.notify_one();
  frameThread.join();
  state.counters["cpu_us"] =
      1e6 * (ProcessSeconds() - dStart) / static_cast<double>(state.iterations());
}

std::string Name(const Path& path, Rhythm rhythm) {
  char sz[96];
  std::snprintf(sz, sizeof sz, "Path/%s/%dx%d/%s", path.pszName, path.iW, path.iH,
                kRhythmNames[static_cast<int>(rhythm)]);
  return sz;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> args = mvfx::bench::WithDefaults(argc, argv, 5);
  int nArgs = static_cast<int>(args.size()) - 1;
  benchmark::Initialize(&nArgs, args.data());
  for (const Path& path : kPaths) {
    for (Rhythm rhythm :
         {Rhythm::kBackToBack, Rhythm::kAsleep, Rhythm::kAsleepRewarm, Rhythm::kSpinning}) {
      benchmark::internal::Benchmark* b =
          benchmark::RegisterBenchmark(
              Name(path, rhythm).c_str(),
              [&path, rhythm](benchmark::State& s) { RunPath(s, path, rhythm); })
              ->UseManualTime()
              ->Unit(benchmark::kMicrosecond);
      if (rhythm != Rhythm::kBackToBack) b->Iterations(kPacedFrames);
      mvfx::bench::WithMinimum(b);
    }
  }
  for (const Path* pPath : {static_cast<const Path*>(nullptr), &kPaths[0], &kPaths[1]}) {
    char sz[64];
    std::snprintf(sz, sizeof sz, "Woken/%s", pPath != nullptr ? pPath->pszName : "none");
    mvfx::bench::WithMinimum(
        benchmark::RegisterBenchmark(sz, [pPath](benchmark::State& s) { RunWoken(s, pPath); })
            ->Iterations(kPacedFrames)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond));
  }
  mvfx::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\n%-30s %12s %14s\n", "path", "thread CPU us", "/ back-to-back");
  // The names as reported: the options of a benchmark follow its own name.
  auto reported = [&reporter](const Path& path, Rhythm rhythm) {
    const char* pszOptions =
        rhythm == Rhythm::kBackToBack ? "/manual_time" : "/iterations:60/manual_time";
    return reporter.Time(Name(path, rhythm) + pszOptions);
  };
  for (const Path& path : kPaths) {
    const double dBase = reported(path, Rhythm::kBackToBack);
    for (Rhythm rhythm :
         {Rhythm::kBackToBack, Rhythm::kAsleep, Rhythm::kAsleepRewarm, Rhythm::kSpinning}) {
      const double t = reported(path, rhythm);
      if (t > 0 && dBase > 0)
        std::printf("%-30s %12.1f %14.2f\n", Name(path, rhythm).c_str(), t, t / dBase);
    }
  }
  benchmark::Shutdown();
  return 0;
}
