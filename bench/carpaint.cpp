// The car paint: the flake map's build for the default settings on one
// thread and on every processor, and camera samples shaded per second by
// the car paint beside a plain diffuse test material on the same sphere
// under the same lights (one render thread).
#include <benchmark/benchmark.h>

#include "carpaint.h"
#include "carpaint/flakemap.h"
#include "kutils/numa.h"
#include "kutils/threadmanager.h"
#include "materials_testing.h"
#include "spheresamples.h"
#include "test_materials.h"

namespace {

using namespace KUtils;

void BM_FlakeMapBuildDefault(benchmark::State& state) {
  ThreadManager* pool = newThreadManager();
  const int threads = state.range(0) == 0 ? getNumProcessors() : int(state.range(0));
  FlakePoissonTable table;
  table.fill(0.5f);
  std::int64_t bytes = 0;
  for (auto _ : state) {
    FlakesMap map;
    map.build(0.5f, table, pool, 1024, 1, 1, threads);
    bytes = map.mapsMemory() + map.buildMemory();
    benchmark::DoNotOptimize(map.map(0));
  }
  state.counters["threads"] = threads;
  state.counters["MB"] = double(bytes) / double(1 << 20);
  deleteThreadManager(pool);
}
BENCHMARK(BM_FlakeMapBuildDefault)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ShadeCarPaint(benchmark::State& state) {
  auto* paint = new KaloCarPaint::SkeletonTexmap();
  paint->GetParamBlock(0)->SetValue(KaloCarPaint::kSubdivs, 0, 2);
  paint->GetParamBlock(0)->SetValue(KaloCarPaint::kFlakeMappingType, 0, 1);
  renderSphereSamples(
      state, [&](KaloMaterialsTesting::TestRender& r) { r.addSphere(0, 0, 0, 1.0, getKRenderMtl(paint), paint); });
  paint->DeleteMe();
}
BENCHMARK(BM_ShadeCarPaint)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ShadeDiffuseTestMaterial(benchmark::State& state) {
  testing::TestLambertMtl lambert;
  lambert.color = KUtils::Color(0.3f, 0.4f, 0.5f);
  renderSphereSamples(state, [&](KaloMaterialsTesting::TestRender& r) { r.addSphere(0, 0, 0, 1.0, &lambert); });
}
BENCHMARK(BM_ShadeDiffuseTestMaterial)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
