// Shading points lit by a grid's emitted lights (1k and 10k lights in a
// ball, points on a floor below it): the packs' gathering with the
// adaptive estimate (16 samples) beside the brute-force exact sum over
// every light, as a ratio of one run. Shadows off: the lighting alone.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "lightsfixture.h"
#include "ratios.h"

namespace {

struct Lights {
  TorvinEmLights e;
  explicit Lights(int n) {
    std::mt19937 rng(3);
    std::normal_distribution<float> N(0.0f, 2.0f);
    std::uniform_real_distribution<float> U(0.0f, 1.0f);
    e.lights.setCount(n);
    for (int i = 0; i < n; i++) {
      ALight& l = e.lights[i];
      l.position = KUtils::Vector(N(rng), N(rng), N(rng));
      const float heat = U(rng);
      l.color = KUtils::Color(heat * 2.0f, heat * heat, heat * heat * heat * 0.3f) * (1000.0f / float(n));
      l.radius = 0.2f + 0.3f * U(rng);
    }
    e.cutoff = 0.01f;
    e.subdivs = 4;
    e.buildLightPacks();
    e.buildLightProbs();
    e.prepareThreads(1);
  }
};

Lights& lights(int n) {
  static Lights k1(1000), k10(10000);
  return n == 1000 ? k1 : k10;
}

void run(benchmark::State& state, int mode) {
  Lights& L = lights(int(state.range(0)));
  L.e.samplingMode = mode;
  lightstest::Point pt;
  pt.settings.globalShadows = 0;
  lightstest::PassBRDF brdf;
  long long n = 0;
  for (auto _ : state) {
    float sum = 0;
    for (int y = 0; y < 16; y++)
      for (int x = 0; x < 16; x++) {
        pt.ctx.children.clear();
        pt.ctx.hitPoint[0] = -20.0 + 2.5 * x;
        pt.ctx.hitPoint[1] = -20.0 + 2.5 * y;
        pt.ctx.hitPoint[2] = -8.0;
        pt.ctx.dmcKey = std::uint64_t(n);
        sum += L.e.illuminate(pt.ctx, brdf, nullptr, 0).r;
        n++;
      }
    benchmark::DoNotOptimize(sum);
  }
  state.counters["points/s"] = benchmark::Counter(double(n), benchmark::Counter::kIsRate);
}

void BM_PacksAdaptive(benchmark::State& state) { run(state, 1); }
void BM_BruteForceSum(benchmark::State& state) { run(state, 0); }
BENCHMARK(BM_PacksAdaptive)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BruteForceSum)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  return kalobench::runWithRatios(
      argc, argv,
      {{"BM_PacksAdaptive/1000", "BM_BruteForceSum/1000", "1k emitted lights, packs against every light"},
       {"BM_PacksAdaptive/10000", "BM_BruteForceSum/10000", "10k emitted lights, packs against every light"}});
}
