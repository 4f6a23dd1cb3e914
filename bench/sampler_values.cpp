// What one quasi-random value costs, side by side with the generators a
// user would pick instead (a plain PCG32 and std::mt19937, each giving a
// float in [0, 1)). Ours are drawn as the shading code draws them: sample
// loops of n samples on a core context with a key of their own (a spawned
// context's), two dimensions at each index, through the exported entry a
// plug-in calls; then the sequence's values one by one without a context
// (dmc::sample), and the batch kernel alone. Items are values.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>

#include "kalo/brdf.h"
#include "kalo/flags.h"
#include "render_setup.h"
#include "sampling/dmc.h"
#include "scene_builder.h"
#include "test_materials.h"

namespace {

using namespace KUtils;
using namespace KUtils::testing;

// Runs f once on a context of the core: the camera hit of one pixel of a
// small render of a quad.
void onCoreContext(const std::function<void(KaloContext&)>& f) {
  RenderSetup setup;
  TestLambertMtl mtl;
  setup.core.getSettings().giOn = 0;
  setup.core.setNumThreads(1);
  setup.addMesh(makeQuad(Vector(-1, -1, 0), Vector(2, 0, 0), Vector(0, 2, 0)), &mtl);
  setup.scene.camera.setup(Vector(0, 0, 5), Vector(0, 0, -1), Vector(0, 1, 0), 0.17f, 3, 3);
  setup.renderAtCameraHit(mtl, 1, 1, 3, 3, f);
}

void BM_SequenceLoopValues(benchmark::State& state) {
  const int n = int(state.range(0));
  onCoreContext([&](KaloContext& ctx) {
    KaloContext* c = ctx.newSpawnContext(raykind::kShadow, KUtils::Color(1.0f), rayflags::kShadow, ctx.normal);
    std::uint64_t key = 1;
    float sum = 0.0f;
    for (auto _ : state) {
      c->dmcKey = key++;
      for (int i = 0; i < n; i++) {
        c->setSampleIndex(i, n);
        c->samplerId = 0x4c4f4f50;
        sum += BRDFSampler::getDMCParam(*c, 0);
        sum += BRDFSampler::getDMCParam(*c, 1);
      }
    }
    benchmark::DoNotOptimize(sum);
    c->releaseContext();
  });
  state.SetItemsProcessed(state.iterations() * 2 * n);
}

void BM_SequenceValuesOneByOne(benchmark::State& state) {
  std::uint64_t key = 1;
  float sum = 0.0f;
  for (auto _ : state) {
    for (std::uint32_t i = 0; i < 16; i++) {
      sum += dmc::sample(key, i, 0);
      sum += dmc::sample(key, i, 1);
    }
    key++;
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * 32);
}

void BM_SequenceBatchKernel(benchmark::State& state) {
  const dmc::PairSeeds seeds = dmc::pairSeedsOf(0x123456789ull, 0);
  float a[16], b[16];
  std::uint32_t first = 0;
  for (auto _ : state) {
    dmc::pairUnits(seeds, first, 16, a, b);
    benchmark::DoNotOptimize(a);
    benchmark::DoNotOptimize(b);
    first += 16;
  }
  state.SetItemsProcessed(state.iterations() * 32);
}

// O'Neill's PCG32 (XSH RR), the small generator a user would write in.
struct Pcg32 {
  std::uint64_t state = 0x853c49e6748fea9bull, inc = 0xda3e39cb94b95bdbull;
  std::uint32_t next() {
    const std::uint64_t old = state;
    state = old * 6364136223846793005ull + inc;
    const std::uint32_t xorshifted = std::uint32_t(((old >> 18u) ^ old) >> 27u);
    const std::uint32_t rot = std::uint32_t(old >> 59u);
    return (xorshifted >> rot) | (xorshifted << ((32u - rot) & 31u));
  }
  float unit() { return float(next() >> 8) * (1.0f / 16777216.0f); }
};

void BM_Pcg32Values(benchmark::State& state) {
  Pcg32 g;
  float sum = 0.0f;
  for (auto _ : state) {
    for (int i = 0; i < 32; i++) sum += g.unit();
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * 32);
}

void BM_Mt19937Values(benchmark::State& state) {
  std::mt19937 g(5489u);
  std::uniform_real_distribution<float> d(0.0f, 1.0f);
  float sum = 0.0f;
  for (auto _ : state) {
    for (int i = 0; i < 32; i++) sum += d(g);
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * 32);
}

}  // namespace

BENCHMARK(BM_SequenceLoopValues)->Arg(1)->Arg(12)->Arg(25)->UseRealTime();
BENCHMARK(BM_SequenceValuesOneByOne);
BENCHMARK(BM_SequenceBatchKernel);
BENCHMARK(BM_Pcg32Values);
BENCHMARK(BM_Mt19937Values);

BENCHMARK_MAIN();
