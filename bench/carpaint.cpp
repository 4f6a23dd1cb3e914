// The car paint: the flake map's build for the default settings on one
// thread and on every processor, and camera samples shaded per second by
// the car paint beside a plain diffuse test material on the same sphere
// under the same lights (one render thread).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "carpaint.h"
#include "carpaint/flakemap.h"
#include "kbitmaps/bmpfloatbuf.h"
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

// The filtered flake maps of the default build read along rows of nearby
// points: all maps together, or each map by its own lookup.
template <bool together>
void runFlakeLookups(benchmark::State& state) {
  static FlakesMap* map = [] {
    auto* m = new FlakesMap();
    FlakePoissonTable table;
    table.fill(0.5f);
    m->build(0.5f, table, nullptr, 1024, 1, 1, 0);
    return m;
  }();
  std::uint32_t s = 12345u;
  auto next = [&s] {
    s = s * 1664525u + 1013904223u;
    return float(s >> 8) * (1.0f / 16777216.0f);
  };
  std::vector<TexUV> uvs(4096), duvs(4096);
  // Neighbouring samples fall on neighbouring texels, as a camera's do:
  // rows of a few texels' steps, a footprint of 4 to 12 texels.
  for (std::size_t i = 0; i < uvs.size(); ++i) {
    const float x = float(i % 64), y = float(i / 64);
    uvs[i] = {0.2f + (x + next()) * (3.0f / 1024.0f), 0.3f + (y + next()) * (3.0f / 1024.0f)};
    const float d = (4.0f + 8.0f * next()) / 1024.0f;
    duvs[i] = {d, d};
  }
  KUtils::AColor out[FlakesMap::kOrientations / 4 + 1];
  std::size_t i = 0;
  for (auto _ : state) {
    const TexUV& uv = uvs[i & 4095];
    const TexUV& duv = duvs[i & 4095];
    ++i;
    if (together) {
      map->lookupFiltered(out, uv, duv);
    } else {
      for (int k = 0; k < 9; ++k) map->map(k)->getIsotropicColor(out[k], uv, duv, 1);
      map->map(map->orientationChannels())->getIsotropicColor(out[9], uv, duv, 1);
    }
    benchmark::DoNotOptimize(out[0]);
  }
}
void BM_FlakeLookupTogether(benchmark::State& state) { runFlakeLookups<true>(state); }
void BM_FlakeLookupMapByMap(benchmark::State& state) { runFlakeLookups<false>(state); }
BENCHMARK(BM_FlakeLookupTogether);
BENCHMARK(BM_FlakeLookupMapByMap);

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
