// The V4L2 camera driver's own work per frame against the frame path that
// the manager runs on every frame, and its MJPG decoding against
// libjpeg-turbo's own decoder:
//
//   Driver/YUY2/1280x720   a padded YUYV frame of the device copied by a pull
//                          from its streaming buffer into the caller's, rows
//                          without padding: what the driver adds to a frame
//   Memcpy/YUY2/1280x720   one memcpy of the served frame: the bound (the
//                          protocol's pull needs that copy)
//   Driver/MJPG/1920x1080  a 4:2:0 JPEG decoded to I420 and copied out
//   Path/YUY2/1280x720     the manager's conversions of the frame into BGR24
//   Path/I420/1920x1080    and back (the least the frame path costs a frame
//                          on the virtual camera of that size)
//   Tj/MJPG/1920x1080      tjDecompress2 of the same JPEG into BGR24
//   Fake/YUYV/1280x720     what the fake V4L2 device spends making a frame
//   Fake/MJPG/1920x1080    (its pixels; for MJPG their encoding): part of
//                          the process's time in bench/v4l2_run.sh's runs
//                          on the fake, not the driver's, so subtracted there
//
// After the runs the program prints the driver's share of the path and the
// decoder's ratio to tjDecompress2.
#include <benchmark/benchmark.h>
#include <linux/videodev2.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "convert.h"
#include "fake_frames.h"
#include "frames/frame_convert.h"
#include "ratio_reporter.h"

namespace {

using mvfx::v4l2::DeviceFormat;

// A picture with detail, as a camera gives (flat frames compress to nothing).
std::vector<BYTE> Picture(size_t cb) {
  std::vector<BYTE> v(cb);
  for (size_t i = 0; i < cb; ++i) v[i] = static_cast<BYTE>((i * 7) ^ (i >> 9) ^ (i >> 3));
  return v;
}

std::vector<BYTE> Jpeg(int w, int h) {
  std::vector<BYTE> yuv = Picture(static_cast<size_t>(w) * h * 3 / 2);
  tjhandle t = tjInitCompress();
  unsigned char* out = nullptr;
  unsigned long cb = 0;
  tjCompressFromYUV(t, yuv.data(), w, 1, h, TJSAMP_420, &out, &cb, 85, 0);
  std::vector<BYTE> jpeg(out, out + cb);
  tjFree(out);
  tjDestroy(t);
  return jpeg;
}

void Driver(benchmark::State& state, uint32_t fourcc, int w, int h) {
  DeviceFormat f{fourcc, static_cast<DWORD>(w), static_cast<DWORD>(h), 30, 0, 0};
  std::vector<BYTE> in;
  if (fourcc == V4L2_PIX_FMT_YUYV) {
    f.cbLine = static_cast<DWORD>(w) * 2 + 64;  // padded rows, as many drivers give
    in = Picture(static_cast<size_t>(f.cbLine) * h);
  } else {
    in = Jpeg(w, h);
  }
  std::vector<BYTE> served(mvfx::v4l2::ServedImageSize(f)), pulled(served.size());
  mvfx::v4l2::FrameConverter converter;
  std::string why;
  for (auto _ : state) {
    if (!converter.Convert(f, in.data(), in.size(), served.data(), &why)) {
      state.SkipWithError(why.c_str());
      return;
    }
    // A decoded frame is copied out by the pull; the others are written
    // straight into the caller's buffer above.
    if (fourcc == V4L2_PIX_FMT_MJPEG) std::memcpy(pulled.data(), served.data(), served.size());
    benchmark::DoNotOptimize(pulled.data());
    benchmark::DoNotOptimize(served.data());
  }
}

void Memcpy(benchmark::State& state, int w, int h) {
  std::vector<BYTE> in = Picture(static_cast<size_t>(w) * h * 2), out(in.size());
  for (auto _ : state) {
    std::memcpy(out.data(), in.data(), in.size());
    benchmark::DoNotOptimize(out.data());
  }
}

void Path(benchmark::State& state, DWORD dwType, int w, int h) {
  const size_t cb = dwType == PIN_MEDIA_TYPE_YUY2 ? size_t(w) * h * 2 : size_t(w) * h * 3 / 2;
  std::vector<BYTE> camera = Picture(cb), bgr(size_t(w) * h * 3);
  FrameScratch scratch{};
  for (auto _ : state) {
    ConvertFrame(bgr.data(), PIN_MEDIA_TYPE_RGB24, camera.data(), w, h, dwType, w, h, 0, &scratch);
    ConvertFrame(camera.data(), dwType, bgr.data(), w, h, PIN_MEDIA_TYPE_RGB24, w, h, 0, &scratch);
    benchmark::DoNotOptimize(camera.data());
  }
  FrameScratchRelease(&scratch);
}

void Tj(benchmark::State& state, int w, int h) {
  std::vector<BYTE> jpeg = Jpeg(w, h), bgr(size_t(w) * h * 3);
  tjhandle t = tjInitDecompress();
  for (auto _ : state) {
    tjDecompress2(t, jpeg.data(), jpeg.size(), bgr.data(), w, 0, h, TJPF_BGR, 0);
    benchmark::DoNotOptimize(bgr.data());
  }
  tjDestroy(t);
}

void Fake(benchmark::State& state, uint32_t fourcc, int w, int h) {
  std::vector<uint8_t> buffer(size_t(w) * h * 2);
  uint32_t n = 0;
  for (auto _ : state) {
    if (fourcc == V4L2_PIX_FMT_MJPEG) {
      std::vector<uint8_t> jpeg = fakev4l2::Jpeg(n++, w, h);
      std::memcpy(buffer.data(), jpeg.data(), std::min(jpeg.size(), buffer.size()));
    } else {
      std::vector<uint8_t> src = fakev4l2::Yuyv(n++, w, h);
      fakev4l2::PadRows(src.data(), size_t(w) * 2, h, size_t(w) * 2, buffer.data());
    }
    benchmark::DoNotOptimize(buffer.data());
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  auto us = [](benchmark::internal::Benchmark* b) { b->Unit(benchmark::kMicrosecond); };
  us(benchmark::RegisterBenchmark("Driver/YUY2/1280x720", Driver, V4L2_PIX_FMT_YUYV, 1280, 720));
  us(benchmark::RegisterBenchmark("Memcpy/YUY2/1280x720", Memcpy, 1280, 720));
  us(benchmark::RegisterBenchmark("Path/YUY2/1280x720", Path, PIN_MEDIA_TYPE_YUY2, 1280, 720));
  us(benchmark::RegisterBenchmark("Driver/MJPG/1920x1080", Driver, V4L2_PIX_FMT_MJPEG, 1920, 1080));
  us(benchmark::RegisterBenchmark("Path/I420/1920x1080", Path, PIN_MEDIA_TYPE_I420, 1920, 1080));
  us(benchmark::RegisterBenchmark("Tj/MJPG/1920x1080", Tj, 1920, 1080));
  us(benchmark::RegisterBenchmark("Fake/YUYV/1280x720", Fake, V4L2_PIX_FMT_YUYV, 1280, 720));
  us(benchmark::RegisterBenchmark("Fake/MJPG/1920x1080", Fake, V4L2_PIX_FMT_MJPEG, 1920, 1080));
  mvfx::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  double yuyv = reporter.Time("Driver/YUY2/1280x720"), path = reporter.Time("Path/YUY2/1280x720");
  double mjpg = reporter.Time("Driver/MJPG/1920x1080"), tj = reporter.Time("Tj/MJPG/1920x1080");
  double path1080 = reporter.Time("Path/I420/1920x1080");
  double copy = reporter.Time("Memcpy/YUY2/1280x720");
  std::printf(
      "\nYUY2 1280x720 (%d bytes a frame): driver %.1f us, one memcpy %.1f us (%.1f%% of the "
      "path), frame path %.1f us: %.1f%% of the path\n",
      1280 * 720 * 2, yuyv, copy, path > 0 ? 100.0 * copy / path : 0.0, path,
      path > 0 ? 100.0 * yuyv / path : 0.0);
  std::printf("MJPG 1920x1080: driver %.1f us, tjDecompress2 %.1f us: %.2fx; frame path %.1f us\n",
              mjpg, tj, tj > 0 ? mjpg / tj : 0.0, path1080);
  benchmark::Shutdown();
  return 0;
}
