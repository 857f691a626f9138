// Speed of the colour converters: every converter at every level the
// processor has, beside two copies (memcpy of a BGR24 frame, the larger side
// of every conversion; and memcpy of the converter's traffic, (source bytes +
// destination bytes) / 2, what a copy of the same amount of memory work
// costs) and, where the build has them, two references: libyuv (its closest
// single routine, and the path a libyuv user would take for the same output)
// and libswscale (sws_scale at the same size, so only the colour conversion
// is measured). Their colour equations differ, so only their speed is
// compared.
//
// Every reference is called as a program that cares about speed calls it:
// libyuv's two-step paths go through their 4-byte intermediate in strips of
// rows that stay in the first-level cache, in one buffer kept from call to
// call (called on a whole frame, libyuv merges a contiguous frame into one
// long row and allocates a temporary of the frame's size on every call);
// libswscale's contexts are made once. Each variant's repetitions are
// interleaved with every other's and the table takes the fastest
// (ratio_reporter.h).
//
//   bench_convert --count=Bgr24ToYuy2/ssse3/640x480   one warm call of a
//       variant inside CountedCall, for callgrind --toggle-collect=*CountedCall*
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

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "mvfx/eiximgfunc.h"
#include "ratio_reporter.h"

#if defined(MVFX_HAVE_LIBYUV)
#include <libyuv.h>
#endif
#if defined(MVFX_HAVE_SWSCALE)
extern "C" {
#include <libswscale/swscale.h>
}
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

// Every pool is kept once built: the runs of all variants are interleaved.
Pool& PoolFor(int iW, int iH, bool bCold) {
  static std::map<std::tuple<int, int, bool>, std::unique_ptr<Pool>> pools;
  std::unique_ptr<Pool>& pool = pools[{iW, iH, bCold}];
  if (!pool) pool.reset(new Pool(iW, iH, bCold));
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
  Routine swscale;     // sws_scale for the same output; empty without libswscale
};

#if defined(MVFX_HAVE_LIBYUV)
// The strip of libyuv's two-step paths: as many rows as keep the 4-byte
// intermediate within 16 KB, in one buffer kept from call to call.
int StripRows(int iW) { return std::max(1, 16384 / (4 * iW)); }
unsigned char* ArgbStrip(int iW) {
  static std::vector<unsigned char> v;
  const size_t cb = static_cast<size_t>(4) * iW * StripRows(iW);
  if (v.size() < cb) v.resize(cb);
  return v.data();
}
#endif

#if defined(MVFX_HAVE_SWSCALE)
// One context per conversion and frame size, made at the first call; no
// scaling (SWS_POINT), full-range BT.601 on the YUV side as ours.
SwsContext* SwsFor(AVPixelFormat src, AVPixelFormat dst, int w, int h) {
  static std::map<std::tuple<int, int, int, int>, SwsContext*> contexts;
  SwsContext*& ctx = contexts[{src, dst, w, h}];
  if (ctx == nullptr) {
    ctx = sws_getContext(w, h, src, w, h, dst, SWS_POINT, nullptr, nullptr, nullptr);
    const int* coefficients = sws_getCoefficients(SWS_CS_ITU601);
    if (ctx) sws_setColorspaceDetails(ctx, coefficients, 1, coefficients, 1, 0, 1 << 16, 1 << 16);
  }
  return ctx;
}

// Planes of a frame in one buffer: I420 (Y, U, V), or one packed plane.
void Planes(AVPixelFormat f, unsigned char* p, int w, int h, uint8_t* apPlane[4], int aiStride[4]) {
  apPlane[1] = apPlane[2] = apPlane[3] = nullptr;
  aiStride[1] = aiStride[2] = aiStride[3] = 0;
  apPlane[0] = p;
  if (f == AV_PIX_FMT_YUV420P) {
    aiStride[0] = w;
    apPlane[1] = p + w * h;
    apPlane[2] = apPlane[1] + w * h / 4;
    aiStride[1] = aiStride[2] = w / 2;
  } else {
    aiStride[0] = f == AV_PIX_FMT_BGR24 ? 3 * w : 2 * w;
  }
}

Routine Sws(AVPixelFormat src, AVPixelFormat dst) {
  return [src, dst](unsigned char* d, const unsigned char* s, int w, int h) {
    uint8_t* apSrc[4];
    uint8_t* apDst[4];
    int aiSrc[4], aiDst[4];
    Planes(src, const_cast<unsigned char*>(s), w, h, apSrc, aiSrc);
    Planes(dst, d, w, h, apDst, aiDst);
    sws_scale(SwsFor(src, dst, w, h), apSrc, aiSrc, 0, h, apDst, aiDst);
  };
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
       {},
       {}},
      {"Yuy2ToBgr24",
       [](unsigned char* d, const unsigned char* s, int w, int h) {
         eixyuy2tobgr24(d, 3 * w, s, w, h);
       },
       2.5,
       "YUY2ToARGB",
       {},
       "YUY2ToARGB+ARGBToRGB24",
       {},
       {}},
      {"Bgr24ToI420",
       [](unsigned char* d, const unsigned char* s, int w, int h) {
         eixbgr24toi420(d, s, w, h, 3 * w);
       },
       2.25,
       "RGB24ToJ420",
       {},
       "RGB24ToJ420",
       {},
       {}},
      {"Bgr24ToYuy2",
       [](unsigned char* d, const unsigned char* s, int w, int h) {
         eixbgr24toyuy2(d, 2 * w, s, w, h, 3 * w);
       },
       2.5,
       "ARGBToYUY2",
       {},
       "RGB24ToARGB+ARGBToYUY2",
       {},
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
    unsigned char* argb = ArgbStrip(w);
    const int nStrip = StripRows(w);
    for (int y = 0; y < h; y += nStrip) {
      const int n = std::min(nStrip, h - y);
      libyuv::YUY2ToARGB(s + static_cast<size_t>(2) * w * y, 2 * w, argb, 4 * w, w, n);
      libyuv::ARGBToRGB24(argb, 4 * w, d + static_cast<size_t>(3) * w * y, 3 * w, w, n);
    }
  };
  v[2].libyuvPath = v[2].libyuv;
  v[3].libyuvPath = [](unsigned char* d, const unsigned char* s, int w, int h) {
    unsigned char* argb = ArgbStrip(w);
    const int nStrip = StripRows(w);
    for (int y = 0; y < h; y += nStrip) {
      const int n = std::min(nStrip, h - y);
      libyuv::RGB24ToARGB(s + static_cast<size_t>(3) * w * y, 3 * w, argb, 4 * w, w, n);
      libyuv::ARGBToYUY2(argb, 4 * w, d + static_cast<size_t>(2) * w * y, 2 * w, w, n);
    }
  };
#endif
#if defined(MVFX_HAVE_SWSCALE)
  v[0].swscale = Sws(AV_PIX_FMT_YUV420P, AV_PIX_FMT_BGR24);
  v[1].swscale = Sws(AV_PIX_FMT_YUYV422, AV_PIX_FMT_BGR24);
  v[2].swscale = Sws(AV_PIX_FMT_BGR24, AV_PIX_FMT_YUV420P);
  v[3].swscale = Sws(AV_PIX_FMT_BGR24, AV_PIX_FMT_YUYV422);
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

// Every variant of a kernel with its name ("ssse3", "libyuv-path", ...) and
// the level it runs at (-1: none of ours).
struct Variant {
  std::string name;
  Routine routine;
  int iLevel;
};

std::vector<Variant> VariantsOf(const Kernel& k, int iDetected) {
  std::vector<Variant> v;
  const double dTraffic = k.dTraffic;
  v.push_back({"memcpy-traffic",
               [dTraffic](unsigned char* d, const unsigned char* s, int w, int h) {
                 std::memcpy(d, s, static_cast<size_t>(dTraffic * w * h));
               },
               -1});
  for (int l = EIX_LEVEL_C; l <= iDetected; ++l) v.push_back({kLevelNames[l], k.fast, l});
  if (k.libyuv) v.push_back({"libyuv", k.libyuv, -1});
  if (k.libyuvPath && std::strcmp(k.pszLibyuvPath, k.pszLibyuv) != 0)
    v.push_back({"libyuv-path", k.libyuvPath, -1});
  if (k.swscale) v.push_back({"swscale", k.swscale, -1});
  return v;
}

// Out of line and named, so that callgrind can count exactly one call.
__attribute__((noinline)) void CountedCall(const Routine& r, unsigned char* d,
                                           const unsigned char* s, int w, int h) {
  r(d, s, w, h);
}

// --count=<kernel>/<variant>/<w>x<h>: one warm-up call, then one counted.
int Count(const std::vector<Kernel>& kernels, const std::string& which, int iDetected) {
  for (const Kernel& k : kernels) {
    for (const Variant& v : VariantsOf(k, iDetected)) {
      for (const Frame& f : kFrames) {
        char sz[160];
        std::snprintf(sz, sizeof sz, "%s/%s/%dx%d", k.pszName, v.name.c_str(), f.iW, f.iH);
        if (which != sz) continue;
        if (v.iLevel >= 0) eixsetlevel(v.iLevel);
        Pool& pool = PoolFor(f.iW, f.iH, false);
        v.routine(pool.Dst(0), pool.Src(0), f.iW, f.iH);
        CountedCall(v.routine, pool.Dst(0), pool.Src(0), f.iW, f.iH);
        return 0;
      }
    }
  }
  std::fprintf(stderr, "bench_convert: no variant %s\n", which.c_str());
  return 1;
}

void RegisterAll(const std::vector<Kernel>& kernels, int iDetected) {
  const Routine memcpyBgr = [](unsigned char* d, const unsigned char* s, int w, int h) {
    std::memcpy(d, s, static_cast<size_t>(3) * w * h);
  };
  for (bool bCold : {false, true}) {
    for (const Frame& f : kFrames) {
      mvfx::bench::WithMinimum(benchmark::RegisterBenchmark(
                                   Name("memcpy", "bgr24", f, bCold).c_str(),
                                   [=](benchmark::State& s) { Run(s, memcpyBgr, -1, f, bCold); })
                                   ->Unit(benchmark::kMicrosecond));
      for (const Kernel& k : kernels) {
        for (const Variant& v : VariantsOf(k, iDetected)) {
          const Routine r = v.routine;
          const int l = v.iLevel;
          mvfx::bench::WithMinimum(
              benchmark::RegisterBenchmark(Name(k.pszName, v.name.c_str(), f, bCold).c_str(),
                                           [=](benchmark::State& s) { Run(s, r, l, f, bCold); })
                  ->Unit(benchmark::kMicrosecond));
        }
      }
    }
  }
}

// The ratio table: the fastest level against the two copies, libyuv's path
// for the same output, its closest single routine and libswscale.
void PrintRatios(const RatioReporter& reporter, const std::vector<Kernel>& kernels, int iDetected) {
  auto ratio = [](double a, double b, char* sz, size_t n) {
    if (a > 0 && b > 0) {
      std::snprintf(sz, n, "%.2f", a / b);
    } else {
      std::snprintf(sz, n, "-");
    }
    return sz;
  };
  std::printf("\n%-12s %-10s %-5s %9s %9s %9s %9s %9s %8s %8s %8s %8s %8s  %s\n", "kernel", "frame",
              "cache", "fast us", "frame us", "traff us", "path us", "sws us", "/frame", "/traffic",
              "/path", "/routine", "/sws", "libyuv path");
  for (bool bCold : {false, true}) {
    for (const Frame& f : kFrames) {
      for (const Kernel& k : kernels) {
        const double fast = reporter.Time(Name(k.pszName, kLevelNames[iDetected], f, bCold));
        const double mem = reporter.Time(Name("memcpy", "bgr24", f, bCold));
        const double traffic = reporter.Time(Name(k.pszName, "memcpy-traffic", f, bCold));
        const double routine = reporter.Time(Name(k.pszName, "libyuv", f, bCold));
        const double twoStep = reporter.Time(Name(k.pszName, "libyuv-path", f, bCold));
        const double sws = reporter.Time(Name(k.pszName, "swscale", f, bCold));
        const double path = twoStep > 0 ? twoStep : routine;
        if (fast <= 0 || mem <= 0) continue;
        char szFrame[32], a[16], b[16], c[16], d[16], e[16], szPath[16], szSws[16];
        std::snprintf(szFrame, sizeof szFrame, "%dx%d", f.iW, f.iH);
        std::snprintf(szPath, sizeof szPath, path > 0 ? "%.1f" : "-", path);
        std::snprintf(szSws, sizeof szSws, sws > 0 ? "%.1f" : "-", sws);
        std::printf("%-12s %-10s %-5s %9.1f %9.1f %9.1f %9s %9s %8s %8s %8s %8s %8s  %s\n",
                    k.pszName, szFrame, bCold ? "cold" : "warm", fast, mem, traffic, szPath, szSws,
                    ratio(fast, mem, a, sizeof a), ratio(fast, traffic, b, sizeof b),
                    ratio(fast, path, c, sizeof c), ratio(fast, routine, d, sizeof d),
                    ratio(fast, sws, e, sizeof e), path > 0 ? k.pszLibyuvPath : "-");
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> args = mvfx::bench::WithDefaults(argc, argv, 5);
  int nArgs = static_cast<int>(args.size()) - 1;
  benchmark::Initialize(&nArgs, args.data());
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
  for (int i = 1; i < nArgs; ++i) {
    if (std::strncmp(args[i], "--count=", 8) == 0) return Count(kernels, args[i] + 8, iDetected);
  }
  RegisterAll(kernels, iDetected);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  PrintRatios(reporter, kernels, iDetected);
  benchmark::Shutdown();
  return 0;
}
