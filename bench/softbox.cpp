// The softbox's frame noise (three levels of the lattice gradient noise,
// fractal, blended between two whole phases) beside libnoise's Perlin
// module of three octaves, the Perlin noise a user would pick instead: the
// same points, samples a second on one thread; and a whole softbox sample
// with every part switched on.
#include <benchmark/benchmark.h>
#include <libnoise/noise.h>

#include <random>
#include <vector>

#include "framenoise.h"
#include "max/params/iparamb2.h"
#include "max/shading/testshadecontext.h"
#include "softbox.h"

namespace {

struct Points {
  std::vector<float> u, v;
  Points() {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> d(0.0f, 1.0f);
    for (int i = 0; i < 4096; ++i) {
      u.push_back(d(rng));
      v.push_back(d(rng));
    }
  }
};
const Points& points() {
  static const Points p;
  return p;
}

void BM_FrameNoise(benchmark::State& state) {
  KaloSoftbox::FrameNoise n;
  n.configure(40.0f, 3, 1);
  const Points& p = points();
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(n.value(p.u[i], p.v[i], 0.0f, 2.5f, 0.1f));
    i = (i + 1) & 4095;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FrameNoise);

void BM_LibnoisePerlinTwoPhases(benchmark::State& state) {
  noise::module::Perlin perlin;
  perlin.SetOctaveCount(3);
  perlin.SetFrequency(25.0);
  perlin.SetNoiseQuality(noise::QUALITY_BEST);  // the quintic fade, as ours
  const Points& p = points();
  std::size_t i = 0;
  for (auto _ : state) {
    // Two fields blended, as the frame noise samples two whole phases.
    const double a = perlin.GetValue(p.u[i] + 18.0, p.v[i] + 34.0, 102.0);
    const double b = perlin.GetValue(p.u[i] + 27.0, p.v[i] + 51.0, 153.0);
    benchmark::DoNotOptimize(0.5 * a + 0.5 * b);
    i = (i + 1) & 4095;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LibnoisePerlinTwoPhases);

void BM_SoftboxSampleEverythingOn(benchmark::State& state) {
  auto* tex = static_cast<KaloSoftbox::Softbox*>(static_cast<Texmap*>(KaloSoftbox::softboxClassDesc()->Create(FALSE)));
  IParamBlock2* pb = tex->GetParamBlock(0);
  for (ParamID id : {KaloSoftbox::kSpotsOn, KaloSoftbox::kVertGradOn, KaloSoftbox::kHorizGradOn,
                     KaloSoftbox::kRadGradOn, KaloSoftbox::kFrameGradOn, KaloSoftbox::kFrameNoiseFractal})
    pb->SetValue(id, 0, TRUE);
  pb->SetValue(KaloSoftbox::kFrameNoiseAmount, 0, 0.1f);
  pb->SetValue(KaloSoftbox::kBaseGamma, 0, 2.2f);
  Interval v = FOREVER;
  tex->Update(0, v);
  TestShadeContext sc;
  const Points& p = points();
  std::size_t i = 0;
  for (auto _ : state) {
    sc.uvw = Point3(p.u[i], p.v[i], 0.0f);
    benchmark::DoNotOptimize(tex->EvalColor(sc));
    i = (i + 1) & 4095;
  }
  state.SetItemsProcessed(state.iterations());
  tex->DeleteMe();
}
BENCHMARK(BM_SoftboxSampleEverythingOn);

}  // namespace

BENCHMARK_MAIN();
