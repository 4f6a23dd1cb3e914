// Nested two-sided materials: a chain of sheets, each the front material of
// the next, rendered 32 x 16 with GI (two bounces, 16 rays) on a sphere of
// the chain, with translucency 0.5 (both parents give a face the same
// share) and 0.3 (unequal shares). Each depth's frame time beside depth
// 1's: with every face reached once per call the time grows with the depth
// by the cost of one level's two sheets, where it used to grow fourfold per
// level. A face is traced with the weight of all its parents, so no depth
// falls under the diffuse lobe's cut-offs: depth 25 casts the GI rays of
// depth 2, three times those of depth 1, and depth 2's frame is the floor
// of every deeper one.
#include <benchmark/benchmark.h>

#include <vector>

#include "kalo/core.h"
#include "materials_testing.h"
#include "test_materials.h"
#include "twosidedmtl.h"

namespace {

using KaloMaterialsTesting::TestHostMtl;
using KaloMaterialsTesting::TestRender;

void BM_TwoSidedChain(benchmark::State& state) {
  const int depth = int(state.range(0));
  const float translucency = float(state.range(1)) * 0.01f;
  KUtils::testing::TestLambertMtl leafPart;
  auto* leaf = new TestHostMtl();
  leaf->renderPart = &leafPart;
  std::vector<KaloTwoSided::Kalo2SidedMtl*> sheets;
  Mtl* below = leaf;
  for (int k = 0; k < depth; k++) {
    auto* m = new KaloTwoSided::Kalo2SidedMtl();
    m->SetSubMtl(0, below);
    m->GetParamBlock(0)->SetValue(KaloTwoSided::kBackMtlOn, 0, FALSE);
    m->GetParamBlock(0)->SetValue(KaloTwoSided::kTranslucency, 0, ::Color(translucency, translucency, translucency));
    sheets.push_back(m);
    below = m;
  }
  KUtils::KaloRenderStats stats;
  for (auto _ : state) {
    TestRender r;
    r.width = 32;
    r.height = 16;
    r.camera(KUtils::Vector(0, -4, 0), KUtils::Vector(0, 0, 0), 40.0f);
    r.core.getSettings().giOn = 1;
    r.scene.setBackground(KUtils::Color(0.2f, 0.3f, 0.4f));
    r.add(leaf);
    for (auto* m : sheets) r.add(m);
    r.addSphere(0, 0, 0, 1.0, KUtils::getKRenderMtl(below), below);
    benchmark::DoNotOptimize(r.render());
    stats = r.core.getStats();
  }
  state.counters["depth"] = depth;
  state.counters["translucency"] = translucency;
  // The rays each depth casts, and the frame time per ray: from depth 2 on
  // the rays are those of depth 2, so that a deeper chain's time per ray
  // is its cost of shading through the sheets.
  state.counters["GI rays"] = double(stats.giRays);
  state.counters["shadow rays"] = double(stats.shadowRays);
  state.counters["rays"] = double(stats.rays);
  state.counters["time per ray"] = benchmark::Counter(double(stats.rays) * double(state.iterations()),
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  sheets.back()->DeleteMe();
}
BENCHMARK(BM_TwoSidedChain)
    ->ArgsProduct({{1, 2, 6, 12, 20, 25}, {50, 30}})
    ->ArgNames({"depth", "translucency%"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
