// The frame buffer's correction stages and its histogram over one 4K frame,
// beside what a user would reach for instead: OpenImageIO's ImageBufAlgo
// (mul + contrast_remap for exposure, colormatrixtransform for the hue turn
// and the balance, histogram; the first three are the nearest it has, not
// the same maths, as each says below). Both sides run on one thread; each benchmark
// times both in the same iterations and reports ours_ms, oiio_ms and
// speedup (OpenImageIO's time over ours). The 3-D LUT stage (33^3 and
// 65^3) is set beside OpenColorIO's FileTransform of the same file, the
// ICC stage beside a bare cmsDoTransform loop over the same rows.
#include <OpenColorIO/OpenColorIO.h>
#include <OpenImageIO/Imath.h>
#include <OpenImageIO/imagebuf.h>
#include <OpenImageIO/imagebufalgo.h>
#include <benchmark/benchmark.h>
#include <lcms2.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "kfbcorrections/exposure.h"
#include "kfbcorrections/huesat.h"
#include "kfbcorrections/icc.h"
#include "kfbcorrections/levels.h"
#include "kfbcorrections/lut.h"

namespace {

constexpr int kW = 3840, kH = 2160;
namespace IBA = OIIO::ImageBufAlgo;

const std::vector<float>& frame() {
  static const std::vector<float> f = [] {
    std::vector<float> v(size_t(kW) * kH * 3);
    for (size_t i = 0; i < v.size(); i++) v[i] = float((i * 7919u) % 1021u) / 600.0f;
    return v;
  }();
  return f;
}

OIIO::ImageBuf& oiioFrame() {
  static OIIO::ImageBuf buf = [] {
    OIIO::ImageBuf b(OIIO::ImageSpec(kW, kH, 3, OIIO::TypeDesc::FLOAT));
    b.set_pixels(b.roi(), OIIO::TypeDesc::FLOAT, frame().data());
    return b;
  }();
  return buf;
}

double ms(const std::function<void()>& f) {
  const auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

void compare(benchmark::State& state, ColCor& stage, const std::function<void(OIIO::ImageBuf&)>& oiio) {
  std::vector<float> work(frame().size());
  OIIO::ImageBuf dst;
  double ours = 0, theirs = 0;
  for (auto _ : state) {
    std::memcpy(work.data(), frame().data(), work.size() * sizeof(float));
    ours += ms([&] {
      // Rows, as the display conversion hands them over.
      for (int y = 0; y < kH; y++) stage.apply(work.data() + size_t(y) * kW * 3, nullptr, kW, 0, y, 0);
    });
    theirs += ms([&] { oiio(dst); });
    benchmark::DoNotOptimize(work.data());
  }
  const double n = double(state.iterations());
  state.counters["ours_ms"] = ours / n;
  state.counters["oiio_ms"] = theirs / n;
  state.counters["speedup"] = theirs / ours;
  state.SetItemsProcessed(state.iterations() * int64_t(kW) * kH);
}

// OpenImageIO has neither the highlight burn nor this contrast curve: its
// side (a gain, then contrast_remap's sigmoid) is the nearest a user of it
// writes, not the same maths; the ratio is a scale, not a like-for-like.
void BM_Exposure(benchmark::State& state) {
  KFBCorrections::ExposureCorrection e;
  e.setExposure(0.7f);
  e.setHighlightBurn(0.6f);
  e.setContrast(0.3f);
  compare(state, e, [](OIIO::ImageBuf& dst) {
    OIIO::ImageBuf tmp;
    IBA::mul(tmp, oiioFrame(), std::pow(2.0f, 0.7f), {}, 1);
    IBA::contrast_remap(dst, tmp, 0.0f, 1.0f, 0.0f, 1.0f, 1.6f, 0.5f, {}, 1);
  });
}

// A hue turn as a user of ImageBufAlgo writes it: a rotation about the grey
// axis, one matrix per pixel. Ours turns the hue in HSL and scales the
// saturation and shifts the lightness there too (a pixel to HSL and back,
// branching on its hue's sixth); OpenImageIO has no HSL stage, so its side
// is the nearest a user of it writes, less work than ours: the ratio is a
// scale, not a like-for-like.
Imath::M44f hueMatrix(float degrees) {
  const float a = degrees * 3.14159265f / 180.0f, c = std::cos(a), s = std::sin(a);
  const float k = (1.0f - c) / 3.0f, r = std::sqrt(1.0f / 3.0f) * s;
  return Imath::M44f(c + k, k + r, k - r, 0, k - r, c + k, k + r, 0, k + r, k - r, c + k, 0, 0, 0, 0, 1);
}

void BM_HueSaturation(benchmark::State& state) {
  KFBCorrections::HueSatCorrection h;
  h.setHue(40.0f);
  h.setSaturation(0.2f);
  h.setLightness(0.05f);
  const Imath::M44f m = hueMatrix(40.0f);
  compare(state, h, [&](OIIO::ImageBuf& dst) { IBA::colormatrixtransform(dst, oiioFrame(), m, false, {}, 1); });
}

// Ours pushes each channel by the shadows', midtones' and highlights'
// shifts weighed by the pixel's mean, then keeps the pixel's sum; the
// nearest in ImageBufAlgo is a gain a channel, one matrix per pixel, less
// work than ours: again a scale.
void BM_ColorBalance(benchmark::State& state) {
  KFBCorrections::ColorBalanceCorrection b;
  b.selectRange(KFBCorrections::ColorBalanceCorrection::kShadows);
  b.setComponent(0, 0.4f);
  b.selectRange(KFBCorrections::ColorBalanceCorrection::kHighlights);
  b.setComponent(2, -0.3f);
  const Imath::M44f m(1.05f, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0.94f, 0, 0, 0, 0, 1);
  compare(state, b, [&](OIIO::ImageBuf& dst) { IBA::colormatrixtransform(dst, oiioFrame(), m, false, {}, 1); });
}

void BM_Histogram4K(benchmark::State& state) {
  KFBCorrections::Histogram h;
  double ours = 0, theirs = 0;
  for (auto _ : state) {
    ours += ms([&] { h.compute(kW, kH, 256, frame().data()); });
    theirs += ms([&] {
      // Our histogram counts all three channels over the data's own range:
      // OpenImageIO needs the range given and one call per channel.
      for (int c = 0; c < 3; c++) {
        auto counts = IBA::histogram(oiioFrame(), c, 256, 0.0f, 1020.0f / 600.0f, false, {}, 1);
        benchmark::DoNotOptimize(counts.data());
      }
    });
  }
  const double n = double(state.iterations());
  state.counters["ours_ms"] = ours / n;
  state.counters["oiio_ms"] = theirs / n;
  state.counters["speedup"] = theirs / ours;
  state.SetItemsProcessed(state.iterations() * int64_t(kW) * kH);
}

// A curved 3-D table of n^3 entries, written where the benchmark runs.
std::string cubeFile(int n) {
  const std::string path = "/tmp/kfb_bench_" + std::to_string(n) + "_" + std::to_string(getpid()) + ".cube";
  std::ofstream f(path);
  f << "LUT_3D_SIZE " << n << "\n";
  char line[96];
  for (int b = 0; b < n; b++)
    for (int g = 0; g < n; g++)
      for (int r = 0; r < n; r++) {
        const double R = r / double(n - 1), G = g / double(n - 1), B = b / double(n - 1);
        std::snprintf(line, sizeof line, "%.6f %.6f %.6f\n", R * R, std::sqrt(G), 0.5 * B + 0.5 * R * G);
        f << line;
      }
  return path;
}

void BM_Lut3D(benchmark::State& state) {
  const int n = int(state.range(0));
  const std::string path = cubeFile(n);
  KFBCorrections::LutCorrection lut;
  lut.loadCubeFile(path.c_str());
  lut.setLogSpace(false);
  namespace OCIO = OCIO_NAMESPACE;
  OCIO::FileTransformRcPtr ft = OCIO::FileTransform::Create();
  ft->setSrc(path.c_str());
  ft->setInterpolation(OCIO::INTERP_LINEAR);
  OCIO::ConstCPUProcessorRcPtr cpu =
      OCIO::Config::CreateRaw()->getProcessor(ft)->getOptimizedCPUProcessor(OCIO::OPTIMIZATION_DEFAULT);
  std::vector<float> work(frame().size()), theirs(frame().size());
  double ours = 0, other = 0;
  for (auto _ : state) {
    std::memcpy(work.data(), frame().data(), work.size() * sizeof(float));
    std::memcpy(theirs.data(), frame().data(), theirs.size() * sizeof(float));
    ours += ms([&] {
      for (int y = 0; y < kH; y++) lut.apply(work.data() + size_t(y) * kW * 3, nullptr, kW, 0, y, 0);
    });
    other += ms([&] {
      OCIO::PackedImageDesc img(theirs.data(), kW, kH, 3);
      cpu->apply(img);
    });
    benchmark::DoNotOptimize(work.data());
  }
  std::remove(path.c_str());
  const double its = double(state.iterations());
  state.counters["ours_ms"] = ours / its;
  state.counters["ocio_ms"] = other / its;
  state.counters["speedup"] = other / ours;
  // Ours row by row, in blocks of colours; OpenColorIO's optimised CPU
  // processor over the whole packed image; linear interpolation both.
  state.SetLabel(other / ours >= 1.0 ? "target speedup >= 1: met" : "target speedup >= 1: NOT met");
  state.SetItemsProcessed(state.iterations() * int64_t(kW) * kH);
}

void BM_Icc(benchmark::State& state) {
  const std::string path = "/tmp/kfb_bench_srgb_" + std::to_string(getpid()) + ".icc";
  cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  cmsSaveProfileToFile(srgb, path.c_str());
  KFBCorrections::IccCorrection icc;
  icc.loadProfile(path.c_str());
  // The loop a user writes: one transform from the same linear source.
  const cmsCIExyY white = {0.31271, 0.32902, 1.0};
  const cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}};
  cmsToneCurve* linear = cmsBuildGamma(nullptr, 1.0);
  cmsToneCurve* curves[3] = {linear, linear, linear};
  cmsHPROFILE source = cmsCreateRGBProfile(&white, &primaries, curves);
  cmsHTRANSFORM bare = cmsCreateTransform(source, TYPE_RGB_FLT, srgb, TYPE_RGB_FLT, INTENT_PERCEPTUAL, 0);
  std::vector<float> work(frame().size()), theirs(frame().size());
  double ours = 0, other = 0;
  for (auto _ : state) {
    std::memcpy(work.data(), frame().data(), work.size() * sizeof(float));
    std::memcpy(theirs.data(), frame().data(), theirs.size() * sizeof(float));
    ours += ms([&] {
      for (int y = 0; y < kH; y++) icc.apply(work.data() + size_t(y) * kW * 3, nullptr, kW, 0, y, 0);
    });
    other += ms([&] {
      for (int y = 0; y < kH; y++) {
        float* row = theirs.data() + size_t(y) * kW * 3;
        cmsDoTransform(bare, row, row, kW);
      }
    });
    benchmark::DoNotOptimize(work.data());
  }
  cmsDeleteTransform(bare);
  cmsCloseProfile(source);
  cmsCloseProfile(srgb);
  cmsFreeToneCurve(linear);
  std::remove(path.c_str());
  const double its = double(state.iterations());
  state.counters["ours_ms"] = ours / its;
  state.counters["lcms_ms"] = other / its;
  state.counters["speedup"] = other / ours;
  state.SetItemsProcessed(state.iterations() * int64_t(kW) * kH);
}

BENCHMARK(BM_Icc)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lut3D)->Arg(33)->Arg(65)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Exposure)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HueSaturation)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ColorBalance)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Histogram4K)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
