// Nested two-sided materials: a chain of sheets, each the front material of
// the next, translucency 0.5, rendered 32 x 16 with GI (two bounces, 16
// rays) on a sphere of the chain. Each depth's frame time beside depth 1's:
// with every face reached once per call the time grows with the depth by
// the cost of one level's two sheets, where it used to grow fourfold per
// level. (Deep enough, a face's share of the light falls under the
// diffuse lobe's cut-offs: by depth 12 for its second bounce, from depth 22
// for all of it, so depth 25 casts no GI ray, as before.)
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
  KUtils::testing::TestLambertMtl leafPart;
  auto* leaf = new TestHostMtl();
  leaf->renderPart = &leafPart;
  std::vector<KaloTwoSided::Kalo2SidedMtl*> sheets;
  Mtl* below = leaf;
  for (int k = 0; k < depth; k++) {
    auto* m = new KaloTwoSided::Kalo2SidedMtl();
    m->SetSubMtl(0, below);
    m->GetParamBlock(0)->SetValue(KaloTwoSided::kBackMtlOn, 0, FALSE);
    m->GetParamBlock(0)->SetValue(KaloTwoSided::kTranslucency, 0, ::Color(0.5f, 0.5f, 0.5f));
    sheets.push_back(m);
    below = m;
  }
  std::uint64_t giRays = 0;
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
    giRays = r.core.getStats().giRays;
  }
  state.counters["depth"] = depth;
  state.counters["GI rays"] = double(giRays);
  sheets.back()->DeleteMe();
}
BENCHMARK(BM_TwoSidedChain)
    ->Arg(1)
    ->Arg(2)
    ->Arg(6)
    ->Arg(12)
    ->Arg(20)
    ->Arg(25)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
