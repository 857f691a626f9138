// Speed of the colour converters: every converter at every level the
// processor has, beside two copies (memcpy of a BGR24 frame, the larger side
// of every conversion; and memcpy of the converter's traffic, (source bytes +
// destination bytes) / 2, what a copy of the same amount of memory work
// costs) and, where the build has it, libyuv: its closest single routine and
// the path a libyuv user would take for the same output (its colour equations
// differ, so only its speed is compared).
// Frames of 640 × 480 and 2048 × 1536, warm (one frame, over and over) and
// cold (frames rotated through more memory than the caches hold). After the
// runs, a table gives each fast converter's time as a ratio to memcpy and to
// libyuv.
//
// libyuv's closest routines: J420ToRGB24 (full-range I420 to B, G, R bytes),
// YUY2ToARGB (it has no YUY2 to 3-byte routine; it writes 4 bytes a pixel),
// RGB24ToJ420 (full-range, from B, G, R bytes) and ARGBToYUY2 (it has no
// 3-byte to YUY2 routine; it reads 4 bytes a pixel). The paths for the same
// output: J420ToRGB24 and RGB24ToJ420 themselves, YUY2ToARGB followed by
// ARGBToRGB24, and RGB24ToARGB followed by ARGBToYUY2.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "mvfx/eiximgfunc.h"
#include "ratio_reporter.h"

#if defined(MVFX_HAVE_LIBYUV)
#include <libyuv.h>
#endif

namespace {

// Cold runs rotate through this much memory, well above the last-level cache
// of the machines we measure on (48 MB on the reference machine).
constexpr size_t kColdBytes = size_t{176} << 20;

struct Frame {
  int iW, iH;
};
const Frame kFrames[] = {{640, 480}, {2048, 1536}};

// Slots of source and destination buffers, 4 bytes a pixel each (the most
// that any routine here reads or writes), filled with random bytes once.
class Pool {
 public:
  Pool(int iW, int iH, bool bCold) {
    nSlotBytes_ = static_cast<size_t>(4) * iW * iH;
    nSlots_ = bCold ? (kColdBytes + 2 * nSlotBytes_ - 1) / (2 * nSlotBytes_) : 1;
    data_.reset(new unsigned char[2 * nSlots_ * nSlotBytes_]);
    std::mt19937 rng(1);
    for (size_t i = 0; i < 2 * nSlots_ * nSlotBytes_; i += 4) {
      const uint32_t v = rng();
      std::memcpy(&data_[i], &v, 4);
    }
  }
  size_t Slots() const { return nSlots_; }
  unsigned char* Src(size_t i) { return &data_[2 * i * nSlotBytes_]; }
  unsigned char* Dst(size_t i) { return &data_[(2 * i + 1) * nSlotBytes_]; }

 private:
  size_t nSlotBytes_, nSlots_;
  std::unique_ptr<unsigned char[]> data_;
};

// One pool at a time: the benchmarks are registered grouped by frame and
// temperature, so each pool is built once.
Pool& PoolFor(int iW, int iH, bool bCold) {
  static std::unique_ptr<Pool> pool;
  static int iPoolW = 0, iPoolH = 0;
  static bool bPoolCold = false;
  if (!pool || iPoolW != iW || iPoolH != iH || bPoolCold != bCold) {
    pool.reset();
    pool.reset(new Pool(iW, iH, bCold));
    iPoolW = iW;
    iPoolH = iH;
    bPoolCold = bCold;
  }
  return *pool;
}

using Routine =
    std::function<void(unsigned char* pucDst, const unsigned char* pucSrc, int iW, int iH)>;

struct Kernel {
  const char* pszName;
  Routine fast;     // the converter at the level in force
  double dTraffic;  // (source + destination bytes) / 2, per pixel
  const char* pszLibyuv;
  Routine libyuv;  // empty where the build has no libyuv
  const char* pszLibyuvPath;
  Routine libyuvPath;  // the same output as ours; empty where libyuv's routine gives it
};

#if defined(MVFX_HAVE_LIBYUV)
// The intermediate 4-byte frame of libyuv's two-step paths.
unsigned char* ArgbScratch(int iW, int iH) {
  static std::vector<unsigned char> v;
  v.resize(static_cast<size_t>(4) * iW * iH);
  return v.data();
}
#endif

std::vector<Kernel> Kernels() {
  std::vector<Kernel> v = {
      {"I420ToBgr24",
       [](unsigned char* d, const unsigned char* s, int w, int h) {
         eixi420tobgr24(d, 3 * w, s, w, h);
       },
       2.25,
       "J420ToRGB24",
       {},
       "J420ToRGB24",
       {}},
      {"Yuy2ToBgr24",
       [](unsigned char* d, const unsigned char* s, int w, int h) {
         eixyuy2tobgr24(d, 3 * w, s, w, h);
       },
       2.5,
       "YUY2ToARGB",
       {},
       "YUY2ToARGB+ARGBToRGB24",
       {}},
      {"Bgr24ToI420",
       [](unsigned char* d, const unsigned char* s, int w, int h) {
         eixbgr24toi420(d, s, w, h, 3 * w);
       },
       2.25,
       "RGB24ToJ420",
       {},
       "RGB24ToJ420",
       {}},
      {"Bgr24ToYuy2",
       [](unsigned char* d, const unsigned char* s, int w, int h) {
         eixbgr24toyuy2(d, 2 * w, s, w, h, 3 * w);
       },
       2.5,
       "ARGBToYUY2",
       {},
       "RGB24ToARGB+ARGBToYUY2",
       {}},
  };
#if defined(MVFX_HAVE_LIBYUV)
  v[0].libyuv = [](unsigned char* d, const unsigned char* s, int w, int h) {
    const int n = w * h;
    libyuv::J420ToRGB24(s, w, s + n, w / 2, s + n + n / 4, w / 2, d, 3 * w, w, h);
  };
  v[1].libyuv = [](unsigned char* d, const unsigned char* s, int w, int h) {
    libyuv::YUY2ToARGB(s, 2 * w, d, 4 * w, w, h);
  };
  v[2].libyuv = [](unsigned char* d, const unsigned char* s, int w, int h) {
    const int n = w * h;
    libyuv::RGB24ToJ420(s, 3 * w, d, w, d + n, w / 2, d + n + n / 4, w / 2, w, h);
  };
  v[3].libyuv = [](unsigned char* d, const unsigned char* s, int w, int h) {
    libyuv::ARGBToYUY2(s, 4 * w, d, 2 * w, w, h);
  };
  v[0].libyuvPath = v[0].libyuv;
  v[1].libyuvPath = [](unsigned char* d, const unsigned char* s, int w, int h) {
    unsigned char* argb = ArgbScratch(w, h);
    libyuv::YUY2ToARGB(s, 2 * w, argb, 4 * w, w, h);
    libyuv::ARGBToRGB24(argb, 4 * w, d, 3 * w, w, h);
  };
  v[2].libyuvPath = v[2].libyuv;
  v[3].libyuvPath = [](unsigned char* d, const unsigned char* s, int w, int h) {
    unsigned char* argb = ArgbScratch(w, h);
    libyuv::RGB24ToARGB(s, 3 * w, argb, 4 * w, w, h);
    libyuv::ARGBToYUY2(argb, 4 * w, d, 2 * w, w, h);
  };
#endif
  return v;
}

void Run(benchmark::State& state, const Routine& routine, int iLevel, Frame f, bool bCold) {
  const int iSaved = eixgetlevel();
  if (iLevel >= 0) eixsetlevel(iLevel);
  Pool& pool = PoolFor(f.iW, f.iH, bCold);
  size_t i = 0;
  for (auto _ : state) {
    routine(pool.Dst(i), pool.Src(i), f.iW, f.iH);
    benchmark::ClobberMemory();
    if (++i == pool.Slots()) i = 0;
  }
  eixsetlevel(iSaved);
  state.SetItemsProcessed(state.iterations() * f.iW * f.iH);
}

const char* const kLevelNames[] = {"c", "ssse3", "avx2"};

using mvfx::bench::RatioReporter;

std::string Name(const char* pszKernel, const char* pszVariant, Frame f, bool bCold) {
  char sz[160];
  std::snprintf(sz, sizeof sz, "%s/%s/%dx%d/%s", pszKernel, pszVariant, f.iW, f.iH,
                bCold ? "cold" : "warm");
  return sz;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  const int iDetected = eixgetlevel();
#if defined(MVFX_HAVE_LIBYUV)
  // A capped level (EIX_MAX_LEVEL=1) caps libyuv too, so both sides use the
  // same instructions: no AVX rows below the AVX2 level.
  if (iDetected < EIX_LEVEL_AVX2) {
    libyuv::MaskCpuFlags(~(libyuv::kCpuHasAVX | libyuv::kCpuHasAVX2 | libyuv::kCpuHasFMA3 |
                           libyuv::kCpuHasF16C | libyuv::kCpuHasAVX512BW | libyuv::kCpuHasAVX512VL |
                           libyuv::kCpuHasAVX512VNNI | libyuv::kCpuHasAVX512VBMI |
                           libyuv::kCpuHasAVX512VBMI2 | libyuv::kCpuHasAVX512VBITALG |
                           libyuv::kCpuHasAVX512VPOPCNTDQ));
  }
#endif
  const std::vector<Kernel> kernels = Kernels();
  const Routine memcpyBgr = [](unsigned char* d, const unsigned char* s, int w, int h) {
    std::memcpy(d, s, static_cast<size_t>(3) * w * h);
  };
  for (bool bCold : {false, true}) {
    for (const Frame& f : kFrames) {
      benchmark::RegisterBenchmark(Name("memcpy", "bgr24", f, bCold).c_str(),
                                   [=](benchmark::State& s) { Run(s, memcpyBgr, -1, f, bCold); })
          ->Unit(benchmark::kMicrosecond);
      for (const Kernel& k : kernels) {
        const double dTraffic = k.dTraffic;
        const Routine memcpyTraffic = [dTraffic](unsigned char* d, const unsigned char* s, int w,
                                                 int h) {
          std::memcpy(d, s, static_cast<size_t>(dTraffic * w * h));
        };
        benchmark::RegisterBenchmark(
            Name(k.pszName, "memcpy-traffic", f, bCold).c_str(),
            [=](benchmark::State& s) { Run(s, memcpyTraffic, -1, f, bCold); })
            ->Unit(benchmark::kMicrosecond);
        for (int l = EIX_LEVEL_C; l <= iDetected; ++l) {
          const Routine r = k.fast;
          benchmark::RegisterBenchmark(Name(k.pszName, kLevelNames[l], f, bCold).c_str(),
                                       [=](benchmark::State& s) { Run(s, r, l, f, bCold); })
              ->Unit(benchmark::kMicrosecond);
        }
        if (k.libyuv) {
          const Routine r = k.libyuv;
          benchmark::RegisterBenchmark(Name(k.pszName, "libyuv", f, bCold).c_str(),
                                       [=](benchmark::State& s) { Run(s, r, -1, f, bCold); })
              ->Unit(benchmark::kMicrosecond);
        }
        if (k.libyuvPath && std::strcmp(k.pszLibyuvPath, k.pszLibyuv) != 0) {
          const Routine r = k.libyuvPath;
          benchmark::RegisterBenchmark(Name(k.pszName, "libyuv-path", f, bCold).c_str(),
                                       [=](benchmark::State& s) { Run(s, r, -1, f, bCold); })
              ->Unit(benchmark::kMicrosecond);
        }
      }
    }
  }
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  // The ratio table: the fastest level against the two copies, libyuv's
  // path for the same output and its closest single routine.
  const std::map<std::string, double>& t = reporter.Times();
  auto time = [&](const std::string& name) {
    const auto it = t.find(name);
    return it == t.end() ? -1.0 : it->second;
  };
  auto ratio = [](double a, double b, char* sz, size_t n) {
    if (a > 0 && b > 0) {
      std::snprintf(sz, n, "%.2f", a / b);
    } else {
      std::snprintf(sz, n, "-");
    }
    return sz;
  };
  std::printf("\n%-12s %-10s %-5s %9s %9s %9s %9s %8s %8s %8s %8s  %s\n", "kernel", "frame",
              "cache", "fast us", "frame us", "traff us", "path us", "/frame", "/traffic", "/path",
              "/routine", "libyuv path");
  for (bool bCold : {false, true}) {
    for (const Frame& f : kFrames) {
      for (const Kernel& k : kernels) {
        const double fast = time(Name(k.pszName, kLevelNames[iDetected], f, bCold));
        const double mem = time(Name("memcpy", "bgr24", f, bCold));
        const double traffic = time(Name(k.pszName, "memcpy-traffic", f, bCold));
        const double routine = time(Name(k.pszName, "libyuv", f, bCold));
        const double twoStep = time(Name(k.pszName, "libyuv-path", f, bCold));
        const double path = twoStep > 0 ? twoStep : routine;
        if (fast <= 0 || mem <= 0) continue;
        char szFrame[32], a[16], b[16], c[16], d[16], szPath[16];
        std::snprintf(szFrame, sizeof szFrame, "%dx%d", f.iW, f.iH);
        if (path > 0) {
          std::snprintf(szPath, sizeof szPath, "%.1f", path);
        } else {
          std::snprintf(szPath, sizeof szPath, "-");
        }
        std::printf("%-12s %-10s %-5s %9.1f %9.1f %9.1f %9s %8s %8s %8s %8s  %s\n", k.pszName,
                    szFrame, bCold ? "cold" : "warm", fast, mem, traffic, szPath,
                    ratio(fast, mem, a, sizeof a), ratio(fast, traffic, b, sizeof b),
                    ratio(fast, path, c, sizeof c), ratio(fast, routine, d, sizeof d),
                    path > 0 ? k.pszLibyuvPath : "-");
      }
    }
  }
  benchmark::Shutdown();
  return 0;
}
