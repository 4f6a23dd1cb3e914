// The path tracer in the renderer's light-manager slot beside the
// renderer's own brute-force GI, on the renderer's scene of a closed grey
// box lit by a rectangle under its ceiling: RMSE to a long brute-force
// reference, with each run's time, so that RMSE at equal time can be read
// off (brute force by camera samples and GI rays, the path tracer by
// passes, plain and with vertex merging). The longest brute-force run's
// RMSE is how far the two engines' answers lie apart.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "bptracer.h"
#include "kalo/lights.h"
#include "kalo/settings.h"
#include "render_setup.h"
#include "scene_builder.h"
#include "test_materials.h"

namespace {

using KUtils::Color;
using KUtils::Vector;
constexpr int kSize = 32;

struct Box {
  KUtils::testing::RenderSetup f{1};
  KUtils::testing::TestLambertMtl wall;
  KUtils::KaloAreaLight light;
  Box() {
    wall.color = Color(0.6f, 0.6f, 0.6f);
    f.addMesh(KUtils::testing::makeBox(Vector(-1, -1, -1), Vector(1, 1, 1), true), &wall);
    light.center = Vector(0, 0, 0.98f);
    light.uHalf = Vector(0.3f, 0, 0);
    light.vHalf = Vector(0, 0.3f, 0);
    light.normal = Vector(0, 0, -1);
    light.intensity = 10;
    light.addToScene(f.scene);
    f.scene.addLight(&light);
    f.scene.camera.setup(Vector(0, -0.9f, -0.2f), Vector(0, 1, 0), Vector(0, 0, 1), 1.0f, kSize, kSize);
    f.core.setNumThreads(4);
    f.core.getSettings().giDepth = 12;
    f.core.getSettings().lightSubdivs = 2;
  }
};

std::vector<float> bruteForce(int pixelSubdivs, int giRays) {
  Box b;
  b.f.core.getSettings().pixelSubdivs = pixelSubdivs;
  b.f.core.getSettings().giRays = giRays;
  return b.f.render(kSize, kSize);
}

std::vector<float> pathTracer(int passes, int merging, int firstPass) {
  Box b;
  KaloBPTracer::BPTLightManager engine;
  bpt::BPTSettings& s = engine.engine().settings;
  s.algorithm = bpt::kBidirectional;
  s.mergeMode = merging;
  s.iterationCount = passes;
  s.firstIteration = firstPass;
  s.maxPathVertices = 14;
  engine.frameBufferOn = true;
  b.f.core.getSequenceData()->lightManager = &engine;
  std::vector<float> img = b.f.render(kSize, kSize);
  b.f.core.getSequenceData()->lightManager = nullptr;
  return img;
}

// A long render whose samples none of the measured runs share: the path
// tracer's passes from 100000 on (its random numbers are those of the
// pass).
const std::vector<float>& reference() {
  static const std::vector<float> r = pathTracer(2048, 0, 100000);
  return r;
}

double rmse(const std::vector<float>& a) {
  const std::vector<float>& r = reference();
  if (a.size() != r.size() || a.empty()) return -1.0;
  double s = 0;
  for (std::size_t i = 0; i < a.size(); i += 4)
    for (int k = 0; k < 3; k++) s += (double(a[i + k]) - r[i + k]) * (double(a[i + k]) - r[i + k]);
  return std::sqrt(s / double(a.size() / 4 * 3));
}

void BM_Box_CoreBruteForce(benchmark::State& state) {
  reference();
  double e = 0;
  for (auto _ : state) e = rmse(bruteForce(int(state.range(0)), int(state.range(1))));
  state.counters["rmse"] = e;
}
BENCHMARK(BM_Box_CoreBruteForce)
    ->Args({2, 8})
    ->Args({4, 8})
    ->Args({4, 16})
    ->Args({12, 32})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

void BM_Box_PathTracerInTheSlot(benchmark::State& state) {
  reference();
  double e = 0;
  for (auto _ : state) e = rmse(pathTracer(int(state.range(0)), int(state.range(1)), 0));
  state.counters["rmse"] = e;
}
BENCHMARK(BM_Box_PathTracerInTheSlot)
    ->Args({4, 0})
    ->Args({16, 0})
    ->Args({64, 0})
    ->Args({16, 4})
    ->Args({64, 4})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
