// Speed of the flip and the resizer against memcpy. Each case runs the plain
// reference and every vector level the processor has, next to a memcpy of
// the bytes the kernel writes (its floor). "warm" reuses one source and one
// destination, which stay in the caches; "cold" walks through enough frames
// (at least 192 MB) that every frame comes from memory. The repetitions of
// all cases are interleaved and the table takes each one's fastest
// (ratio_reporter.h).
//
//   bench_geometry --benchmark_filter=640x480
//   EIX_MAX_LEVEL=1 bench_geometry     (caps the levels it can reach)
#include <benchmark/benchmark.h>

#include <cstdio>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "mvfx/eiximgfunc.h"
#include "ratio_reporter.h"

namespace {

constexpr size_t kColdBytes = size_t{192} << 20;

struct Frames {
  std::vector<unsigned char> src, dst;
  size_t nSrc, nDst, nCount;
  Frames(size_t nSrcBytes, size_t nDstBytes, bool bCold) : nSrc(nSrcBytes), nDst(nDstBytes) {
    nCount = bCold ? kColdBytes / (nSrc + nDst) + 1 : 1;
    src.resize(nSrc * nCount);
    dst.resize(nDst * nCount);
    for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<unsigned char>(i * 31 + (i >> 9));
    std::memset(dst.data(), 0, dst.size());
  }
  const unsigned char* Src(size_t i) const { return src.data() + (i % nCount) * nSrc; }
  unsigned char* Dst(size_t i) { return dst.data() + (i % nCount) * nDst; }
};

// kMemcpy copies the kernel's output bytes; kMemcpyTraffic copies (source +
// destination bytes) / 2, what a copy of the same memory work costs.
enum class Kind { kFlip, kRgb24, kI420, kYuy2, kMemcpy, kMemcpyTraffic };

struct Case {
  Kind kind;
  int iSrcW, iSrcH, iDstW, iDstH;  // pixels; the flip uses the source size
};

size_t Bytes(Kind kind, int w, int h) {
  switch (kind) {
    case Kind::kI420:
      return static_cast<size_t>(w) * h * 3 / 2;
    case Kind::kYuy2:
      return static_cast<size_t>(w) * h * 2;
    default:
      return static_cast<size_t>(w) * h * 3;
  }
}

int Run(Kind kind, const Case& c, unsigned char* d, const unsigned char* s) {
  switch (kind) {
    case Kind::kFlip:
      return eixfliptopbottom(d, s, c.iSrcH, 3 * c.iSrcW);
    case Kind::kRgb24:
      return eixresize(d, c.iDstW, c.iDstH, 3 * c.iDstW, s, c.iSrcW, c.iSrcH, 3 * c.iSrcW,
                       EIX_RESIZE_RGB24);
    case Kind::kI420:
      return eixresize(d, c.iDstW, c.iDstH, c.iDstW, s, c.iSrcW, c.iSrcH, c.iSrcW, EIX_RESIZE_I420);
    case Kind::kYuy2:
      return eixresize(d, c.iDstW, c.iDstH, 2 * c.iDstW, s, c.iSrcW, c.iSrcH, 2 * c.iSrcW,
                       EIX_RESIZE_YUY2);
    default:
      return 0;
  }
}

// memcpyKind: the layout whose destination size the memcpy copies.
void BenchCase(benchmark::State& state, Case c, Kind memcpyKind, int iLevel, bool bCold) {
  const bool bFlip = c.kind == Kind::kFlip;
  const bool bCopy = c.kind == Kind::kMemcpy || c.kind == Kind::kMemcpyTraffic;
  const Kind layout = bCopy ? memcpyKind : c.kind;
  const size_t nSrc =
      bFlip ? Bytes(Kind::kRgb24, c.iSrcW, c.iSrcH) : Bytes(layout, c.iSrcW, c.iSrcH);
  const size_t nOut = bFlip ? nSrc : Bytes(layout, c.iDstW, c.iDstH);
  const size_t nDst = c.kind == Kind::kMemcpyTraffic ? (nSrc + nOut) / 2 : nOut;
  if (!bCopy && eixsetlevel(iLevel) != iLevel) {
    state.SkipWithError("level not available");
    return;
  }
  Frames frames(bCopy ? nDst : nSrc, nDst, bCold);
  size_t i = 0;
  for (auto _ : state) {
    if (bCopy) {
      std::memcpy(frames.Dst(i), frames.Src(i), nDst);
    } else if (Run(c.kind, c, frames.Dst(i), frames.Src(i)) != 0) {
      state.SkipWithError("kernel refused the arguments");
      break;
    }
    benchmark::ClobberMemory();
    ++i;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(nDst));
  eixsetlevel(EIX_LEVEL_AVX2);
}

std::string SizeName(int w, int h) { return std::to_string(w) + "x" + std::to_string(h); }

void RegisterAll() {
  static const char* const kLevels[] = {"C", "SSSE3", "AVX2"};
  const struct { int w, h; } kFrames[] = {{640, 480}, {2048, 1536}};
  const struct {
    Kind kind;
    const char* name;
  } kLayouts[] = {{Kind::kRgb24, "rgb24"}, {Kind::kI420, "i420"}, {Kind::kYuy2, "yuy2"}};

  for (bool bCold : {false, true}) {
    const char* pszHeat = bCold ? "cold" : "warm";
    for (const auto& f : kFrames) {
      // The flip of a BGR24 frame.
      {
        const std::string base = "flip/" + SizeName(f.w, f.h) + "/";
        const Case c{Kind::kFlip, f.w, f.h, f.w, f.h};
        for (int l = 0; l <= EIX_LEVEL_AVX2; ++l) {
          mvfx::bench::WithMinimum(benchmark::RegisterBenchmark(
              (base + kLevels[l] + "/" + pszHeat).c_str(), BenchCase, c, Kind::kRgb24, l, bCold));
        }
        mvfx::bench::WithMinimum(benchmark::RegisterBenchmark(
            (base + "memcpy/" + pszHeat).c_str(), BenchCase,
            Case{Kind::kMemcpy, f.w, f.h, f.w, f.h}, Kind::kRgb24, 0, bCold));
      }
      // Halving into and doubling up to this frame size, in every layout.
      for (const auto& lay : kLayouts) {
        const struct {
          const char* name;
          Case c;
        } kScales[] = {{"halve", {lay.kind, f.w, f.h, f.w / 2, f.h / 2}},
                       {"double", {lay.kind, f.w / 2, f.h / 2, f.w, f.h}}};
        for (const auto& s : kScales) {
          const std::string base =
              std::string("resize_") + lay.name + "/" + s.name + "/" + SizeName(f.w, f.h) + "/";
          for (int l = 0; l <= EIX_LEVEL_AVX2; ++l) {
            mvfx::bench::WithMinimum(benchmark::RegisterBenchmark(
                (base + kLevels[l] + "/" + pszHeat).c_str(), BenchCase, s.c, lay.kind, l, bCold));
          }
          Case m = s.c;
          m.kind = Kind::kMemcpy;
          mvfx::bench::WithMinimum(benchmark::RegisterBenchmark(
              (base + "memcpy/" + pszHeat).c_str(), BenchCase, m, lay.kind, 0, bCold));
          m.kind = Kind::kMemcpyTraffic;
          mvfx::bench::WithMinimum(benchmark::RegisterBenchmark(
              (base + "memcpy-traffic/" + pszHeat).c_str(), BenchCase, m, lay.kind, 0, bCold));
        }
      }
    }
  }
}

// After the runs: each benchmark's fastest level available here against
// memcpy of the same output bytes and memcpy of its traffic (the flip's
// traffic is its output).
void PrintRatios(const mvfx::bench::RatioReporter& reporter) {
  static const char* const kLevels[] = {"C", "SSSE3", "AVX2"};
  const std::string fast = kLevels[eixgetlevel()];
  std::printf("\n%-36s %10s %10s %10s %8s %9s\n", "kernel/frame/cache", fast.c_str(), "memcpy",
              "traffic", "/memcpy", "/traffic");
  for (const auto& [name, t] : reporter.Times()) {
    // Names are <case>/<level>/<warm|cold>; pick the fast level's rows.
    size_t heat = name.rfind('/');
    size_t level = name.rfind('/', heat - 1);
    if (heat == std::string::npos || level == std::string::npos) continue;
    if (name.compare(level + 1, heat - level - 1, fast) != 0) continue;
    std::string base = name.substr(0, level), cache = name.substr(heat + 1);
    double mem = reporter.Time(base + "/memcpy/" + cache);
    if (mem <= 0) continue;
    double traffic = reporter.Time(base + "/memcpy-traffic/" + cache);
    if (traffic <= 0) traffic = mem;
    std::printf("%-36s %10.1f %10.1f %10.1f %8.2f %9.2f\n", (base + "/" + cache).c_str(), t, mem,
                traffic, t / mem, t / traffic);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> args = mvfx::bench::WithDefaults(argc, argv, 3);
  int nArgs = static_cast<int>(args.size()) - 1;
  benchmark::Initialize(&nArgs, args.data());
  RegisterAll();
  mvfx::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  PrintRatios(reporter);
  benchmark::Shutdown();
  return 0;
}
