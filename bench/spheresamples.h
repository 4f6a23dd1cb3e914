#pragma once
// One 64 x 64 frame of a sphere filling most of it, under a point light and
// a dome, GI off, on one render thread; `setup` adds the sphere with the
// material under test. Samples/s are the camera samples shaded (with the
// rays each material traces for them), after a first frame outside the
// timing: the car paint builds its flake map there and later frames keep
// it, so shading alone is what the loop times.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "materials_testing.h"

template <class Setup>
void renderSphereSamples(benchmark::State& state, Setup setup) {
  KaloMaterialsTesting::TestRender r(1);
  r.width = r.height = 64;
  r.core.getSettings().lightSubdivs = 2;
  r.scene.addLight(&r.dome);
  setup(r);
  benchmark::DoNotOptimize(r.render().data());
  for (auto _ : state) {
    std::vector<float> img = r.render();
    benchmark::DoNotOptimize(img.data());
  }
  const auto& stats = r.core.getStats();
  state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(stats.cameraSamples));
  // The rays a camera sample costs, so that a change of speed can be told
  // from a change in what is traced.
  const double samples = stats.cameraSamples > 0 ? double(stats.cameraSamples) : 1.0;
  state.counters["rays/sample"] = double(stats.rays) / samples;
  state.counters["shadow/sample"] = double(stats.shadowRays) / samples;
}
