// Camera rays per second: the physical camera's pixel ray (five rays for its
// derivatives, with and without distortion and a bladed aperture) and its
// 64-ray bunch, side by side with the core's thin-lens camera, the plain
// depth-of-field camera a user would pick instead; and the inverse of the
// measured distortion (16 Newton steps) beside its forward model; and a
// 10-frame render's camera set-ups with a 15 MB measured lens file (641,601
// points, under the 16 MiB cap), which the camera fits once.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "kalo/camera.h"
#include "kalo/render.h"
#include "physcamera/bmptree.h"
#include "physcamera/physicalcamera.h"

using namespace KUtils;

namespace {

constexpr int kBatch = 1024;

class Camera : public PhysicalCameraSampler {
 public:
  PhysicalCameraParams base;
  Camera() {
    base.filmWidth = 0.036f;
    base.focalLength = 0.035f;
    base.fNumber = 2.0f;
    base.focusDistance = 5.0f;
    base.apertureDiameter = base.focalLength / base.fNumber;
    base.imageDistance = base.focalLength * base.focusDistance / (base.focusDistance - base.focalLength);
    setFrame(Vector(0, -5, 1), Vector(0, 1, 0), Vector(0, 0, 1));
  }
  void computeParams(double, PhysicalCameraParams& r, KaloRenderer*, float) override { r = base; }
  int shutterPlacement(const KaloSequenceData&) override { return 1; }
  int clipMode() override { return 0; }
  float clipNearAt(double) override { return 0.0f; }
  float clipFarAt(double) override { return 1e18f; }
  double timeUnitsPerFrame() override { return 160.0; }
  double metresPerSceneUnit() override { return 1.0; }
  double secondsPerTimeUnit() override { return 1.0 / 4800.0; }
  void setUp(int w, int h) {
    KaloSequenceData seq;
    KaloFrameData frame;
    frame.width = w;
    frame.height = h;
    frameSetup(nullptr, seq, frame);
  }
};

struct Inputs {
  std::vector<float> x, y, u, v;
  Inputs() {
    std::mt19937 g(1);
    std::uniform_real_distribution<float> px(0.0f, 1920.0f), py(0.0f, 1080.0f), lens(0.0f, 1.0f);
    for (int k = 0; k < kBatch; k++) {
      x.push_back(px(g));
      y.push_back(py(g));
      u.push_back(lens(g));
      v.push_back(lens(g));
    }
  }
};

const Inputs& inputs() {
  static const Inputs in;
  return in;
}

// Inputs k to k + 63 as one bunch.
void fillBunch(KaloRayBunch& bunch, const Inputs& in, int k) {
  bunch.count = 64;
  for (int i = 0; i < 64; i++) {
    bunch.x[i] = in.x[std::size_t(k + i)];
    bunch.y[i] = in.y[std::size_t(k + i)];
    bunch.lensU[i] = in.u[std::size_t(k + i)];
    bunch.lensV[i] = in.v[std::size_t(k + i)];
    bunch.time[i] = 0.0f;
  }
}

void physicalRays(benchmark::State& state, int distortion, int blades) {
  Camera c;
  c.base.distortionType = distortion;
  c.base.distortion = 0.05f;
  c.base.bladeCount = blades;
  c.base.vignetting = 0.5f;
  c.setUp(1920, 1080);
  const Inputs& in = inputs();
  for (auto _ : state) {
    for (int k = 0; k < kBatch; k++) {
      KaloScreenRay r;
      benchmark::DoNotOptimize(c.getScreenRay(in.x[k], in.y[k], 0.0, in.u[k], in.v[k], r));
      benchmark::DoNotOptimize(r);
    }
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

void BM_PhysicalCameraRay(benchmark::State& state) { physicalRays(state, -1, 0); }
void BM_PhysicalCameraRayCubicSixBlades(benchmark::State& state) { physicalRays(state, 1, 6); }

void BM_PhysicalCameraBunch(benchmark::State& state) {
  Camera c;
  c.setUp(1920, 1080);
  const Inputs& in = inputs();
  KaloRayBunch bunch;
  for (auto _ : state) {
    for (int k = 0; k < kBatch; k += 64) {
      fillBunch(bunch, in, k);
      benchmark::DoNotOptimize(c.getScreenRayBunch(bunch));
      benchmark::DoNotOptimize(bunch);
    }
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

void BM_CoreThinLensRay(benchmark::State& state) {
  KaloThinLensCamera c;
  c.setup(Vector(0, -5, 1), Vector(0, 1, 0), Vector(0, 0, 1), 0.95f, 1920, 1080);
  c.aperture = 0.0175f;
  c.focusDistance = 5.0f;
  const Inputs& in = inputs();
  for (auto _ : state) {
    for (int k = 0; k < kBatch; k++) {
      KaloScreenRay r;
      benchmark::DoNotOptimize(c.getScreenRay(double(in.x[k]), double(in.y[k]), 0.0, in.u[k], in.v[k], r));
      benchmark::DoNotOptimize(r);
    }
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

// The core's pinhole over the same positions (its own frame, the same view).
KaloPinholeCamera& pinhole() {
  static KaloPinholeCamera c = [] {
    KaloPinholeCamera p;
    p.setup(Vector(0, -5, 1), Vector(0, 1, 0), Vector(0, 0, 1), 0.95f, 1920, 1080);
    return p;
  }();
  return c;
}

double seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// One run of each side by side, per iteration: the physical camera's pixel
// ray (five lens rays for its derivatives) and its 64-ray bunches against
// the pinhole's single rays over the same positions; the counters give the
// cost of a physical ray as a multiple of a pinhole ray.
void BM_PhysicalAgainstPinhole(benchmark::State& state) {
  Camera c;
  c.base.bladeCount = 6;
  c.base.vignetting = 0.5f;
  c.setUp(1920, 1080);
  KaloPinholeCamera& p = pinhole();
  const Inputs& in = inputs();
  KaloRayBunch bunch;
  double tRay = 0.0, tBunch = 0.0, tPin = 0.0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    for (int k = 0; k < kBatch; k++) {
      KaloScreenRay r;
      benchmark::DoNotOptimize(c.getScreenRay(in.x[k], in.y[k], 0.0, in.u[k], in.v[k], r));
      benchmark::DoNotOptimize(r);
    }
    const auto t1 = std::chrono::steady_clock::now();
    for (int k = 0; k < kBatch; k += 64) {
      fillBunch(bunch, in, k);
      benchmark::DoNotOptimize(c.getScreenRayBunch(bunch));
      benchmark::DoNotOptimize(bunch);
    }
    const auto t2 = std::chrono::steady_clock::now();
    for (int k = 0; k < kBatch; k++) {
      KaloScreenRay r;
      benchmark::DoNotOptimize(p.getScreenRay(double(in.x[k]), double(in.y[k]), 0.0, in.u[k], in.v[k], r));
      benchmark::DoNotOptimize(r);
    }
    const auto t3 = std::chrono::steady_clock::now();
    tRay += seconds(t0, t1);
    tBunch += seconds(t1, t2);
    tPin += seconds(t2, t3);
  }
  state.counters["ray_over_pinhole"] = tPin > 0.0 ? tRay / tPin : 0.0;
  state.counters["bunch_over_pinhole"] = tPin > 0.0 ? tBunch / tPin : 0.0;
  state.SetItemsProcessed(state.iterations() * kBatch * 3);
}

// The bitmap aperture's table: a 512 x 512 build (single-threaded here),
// and its sampling.
class Rings final : public BmpSampler {
 public:
  AColor sampleColor(float u, float v, float, float, int) override {
    const float r = std::sqrt((u - 0.5f) * (u - 0.5f) + (v - 0.5f) * (v - 0.5f));
    const float l = r < 0.5f ? 0.5f + 0.5f * std::cos(40.0f * r) : 0.0f;
    return AColor(l, l * 0.9f, l * 0.8f, 1.0f);
  }
};

void BM_BmpTreeBuild512(benchmark::State& state) {
  Rings image;
  for (auto _ : state) {
    BmpTree t;
    benchmark::DoNotOptimize(t.build(image, 512, 512, 1.0f, nullptr, 0, nullptr));
  }
  state.SetItemsProcessed(state.iterations() * 512 * 512);
}

void BM_BmpTreeSample(benchmark::State& state) {
  Rings image;
  BmpTree t;
  t.build(image, 512, 512, 1.0f, nullptr, 0, nullptr);
  const Inputs& in = inputs();
  for (auto _ : state) {
    for (int k = 0; k < kBatch; k++) {
      float x, y, s;
      Color c;
      t.sample(in.u[k], in.v[k], x, y, s, c);
      benchmark::DoNotOptimize(x);
      benchmark::DoNotOptimize(s);
    }
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

void BM_DistortionForward(benchmark::State& state) {
  const DistortionParams p{1.01, 0.06, -0.02, 1.02, 0.03, -0.02};
  const Inputs& in = inputs();
  for (auto _ : state) {
    for (int k = 0; k < kBatch; k++) {
      double x, y;
      undistortNormalized(p, in.u[k] - 0.5, in.v[k] - 0.5, x, y);
      benchmark::DoNotOptimize(x);
      benchmark::DoNotOptimize(y);
    }
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

void BM_DistortionInverse(benchmark::State& state) {
  const DistortionParams p{1.01, 0.06, -0.02, 1.02, 0.03, -0.02};
  const Inputs& in = inputs();
  for (auto _ : state) {
    for (int k = 0; k < kBatch; k++) {
      double x, y;
      distortNormalized(p, in.u[k] - 0.5, in.v[k] - 0.5, x, y);
      benchmark::DoNotOptimize(x);
      benchmark::DoNotOptimize(y);
    }
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

// The measured grid of a lens: 801 x 801 points, expected positions on a
// regular grid and the measured ones through a mild barrel distortion.
std::string bigLensFile() {
  const DistortionParams truth{0.98, 0.06, -0.02, 1.0, 0.0, 0.0};
  const int half = 400;
  // Whole pixels of an 800 x 600 screen keep the lines short enough for
  // 641,601 of them under the cap.
  const double W = 800, H = 600, cx = W / 2, cy = H / 2, h = std::hypot(cx, cy);
  std::string s = "LensProfile v1\nFormat: 0 0 800 600\nData: X Y dstPosX dstPosY scrPosX scrPosY\n";
  s.reserve(16u << 20);
  char line[160];
  for (int j = -half; j <= half; j++)
    for (int i = -half; i <= half; i++) {
      const double ex = i * 0.55 / half, ey = j * 0.55 / half;
      double mx, my;
      distortNormalized(truth, ex, ey, mx, my);
      std::snprintf(line, sizeof(line), "%d %d %.0f %.0f %.0f %.0f\n", i, j, cx + ex * h, cy + ey * h, cx + mx * h,
                    cy + my * h);
      s += line;
    }
  return s;
}

void BM_LensFileTenFrames(benchmark::State& state) {
  char dir[] = "/tmp/kalo_lensbench_XXXXXX";
  if (!::mkdtemp(dir)) {
    state.SkipWithError("no temporary folder");
    return;
  }
  const std::string path = std::string(dir) + "/grid.lens";
  {
    const std::string text = bigLensFile();
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f || std::fwrite(text.data(), 1, text.size(), f) != text.size()) state.SkipWithError("cannot write");
    if (f) std::fclose(f);
    state.counters["bytes"] = double(text.size());
  }
  for (auto _ : state) {
    Camera c;
    c.base.distortionType = kDistortionLensFile;
    c.base.lensFile = path.c_str();
    for (int frame = 0; frame < 10; frame++) {
      c.setUp(800, 600);
      if (!c.lensFileLoaded()) state.SkipWithError("the lens file did not load");
    }
  }
  std::remove(path.c_str());
  ::rmdir(dir);
}

}  // namespace

BENCHMARK(BM_LensFileTenFrames)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_PhysicalCameraRay);
BENCHMARK(BM_PhysicalCameraRayCubicSixBlades);
BENCHMARK(BM_PhysicalCameraBunch);
BENCHMARK(BM_CoreThinLensRay);
BENCHMARK(BM_PhysicalAgainstPinhole);
BENCHMARK(BM_BmpTreeBuild512);
BENCHMARK(BM_BmpTreeSample);
BENCHMARK(BM_DistortionForward);
BENCHMARK(BM_DistortionInverse);
BENCHMARK_MAIN();
