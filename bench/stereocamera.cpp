// Camera rays a second through the stereo camera (a standard pair's eye
// transform, and a stereo panorama's turning eye offset) beside the core's
// pinhole camera alone, which makes the centre rays both wrap.
#include <benchmark/benchmark.h>

#include "kalo/camera.h"
#include "ratios.h"
#include "stereocamera/stereocamera.h"

namespace {

using KUtils::Matrix;
using KUtils::Transform;
using KUtils::Vector;

constexpr int kWidth = 640, kHeight = 480;

// The transpose serves as the inverse only while right, up and forward are perpendicular unit
// vectors. The offset -(inv * position) makes the camera's position map to zero: inv * p - inv *
// p.
KaloStereo::FrameCamera frameOf(const KUtils::KaloPinholeCamera& c) {
  KaloStereo::FrameCamera f;
  f.cameraToWorld = Transform(Matrix(c.right, c.up, -c.forward), c.position);
  const Matrix inv = f.cameraToWorld.m.transposed();
  f.worldToCamera = Transform(inv, -(inv * c.position));
  return f;
}

void rays(benchmark::State& state, KUtils::KaloCamera& camera, int width) {
  KUtils::KaloScreenRay ray;
  double sum = 0;
  for (auto _ : state) {
    // Every fourth row is enough: 120 rows of 1280 columns give 153600 rays an iteration. The item
    // count below divides by 4 exactly, so kHeight must stay a multiple of 4.
    for (int y = 0; y < kHeight; y += 4)
      for (int x = 0; x < width; ++x) {
        camera.getScreenRay(x + 0.5, y + 0.5, 0.0, 0.5f, 0.5f, ray);
        // Summing a component uses each ray, so the calls can't be dropped as dead code.
        sum += ray.dir.x;
      }
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * (kHeight / 4) * width);
}

void BM_CorePinhole(benchmark::State& state) {
  KUtils::KaloPinholeCamera c;
  c.setup(Vector(1, 2, 3), Vector(0.3f, -0.2f, -1), Vector(0, 1, 0), 0.9f, kWidth, kHeight);
  // Twice the width it was set up with, to make as many calls as the stereo run.
  rays(state, c, 2 * kWidth);
}

void BM_Stereo(benchmark::State& state) {
  KUtils::KaloPinholeCamera c;
  c.setup(Vector(1, 2, 3), Vector(0.3f, -0.2f, -1), Vector(0, 1, 0), 0.9f, kWidth, kHeight);
  KaloStereo::StereoCamera stereo;
  KaloStereo::StereoSettings s;
  s.focusMethod = 1;
  stereo.setSettings(s);
  // The stereo camera is handed a pointer to c, which is declared first and so destroyed last.
  stereo.install(&c, static_cast<int>(state.range(0)));
  stereo.frameBegin(kWidth, kHeight);
  stereo.computeEyeTransforms(frameOf(c));
  rays(state, stereo, 2 * kWidth);
}

}  // namespace

BENCHMARK(BM_CorePinhole);
// The arguments become the suffixes /0 and /1 in the names main pairs up.
BENCHMARK(BM_Stereo)->Arg(0)->Arg(1);

int main(int argc, char** argv) {
  return kalobench::runWithRatios(
      argc, argv,
      {{"BM_Stereo/0", "BM_CorePinhole", "stereo pair (eye transform) against the pinhole"},
       {"BM_Stereo/1", "BM_CorePinhole", "stereo panorama (eye offset) against the pinhole"}});
}
