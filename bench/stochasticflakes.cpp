// The stochastic flakes beside the car paint's flakes material, on the same
// sphere under the same lights (one render thread): camera samples shaded
// per second, in the discrete range (a few hundred flakes a pixel), past
// the blend maximum, and with the flakes off.
#include <benchmark/benchmark.h>

#include "carpaint.h"
#include "materials_testing.h"
#include "stochasticflakesmtl.h"

namespace {

using namespace KUtils;

// One 64 x 64 frame of a sphere filling most of it, under a point light and
// a dome, GI off, after a first frame outside the timing (the car paint
// builds its flake map there).
template <class Setup>
void renderSamples(benchmark::State& state, Setup setup) {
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
  state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(r.core.getStats().cameraSamples));
}

void BM_ShadeCarPaintFlakes(benchmark::State& state) {
  auto* flakes = new KaloCarPaint::FlakesMtl();
  flakes->GetParamBlock(0)->SetValue(KaloCarPaint::kSubdivs, 0, 2);
  renderSamples(state,
                [&](KaloMaterialsTesting::TestRender& r) { r.addSphere(0, 0, 0, 1.0, getKRenderMtl(flakes), flakes); });
  flakes->DeleteMe();
}
BENCHMARK(BM_ShadeCarPaintFlakes)->Unit(benchmark::kMillisecond)->UseRealTime();

// Arg: flakes a cell side (3000, the default: some hundreds a pixel here,
// the discrete range; 8000: past the blend maximum, the footprint worked
// out and then the smooth lobe), 0 with the flakes off.
void BM_ShadeStochasticFlakes(benchmark::State& state) {
  auto* m =
      static_cast<KaloStochasticFlakes::StochasticFlakesMtl*>(KaloStochasticFlakes::flakesClassDesc().Create(FALSE));
  IParamBlock2* pb = m->GetParamBlock(0);
  pb->SetValue(KaloStochasticFlakes::kSubdivs, 0, 2);
  if (state.range(0) == 0)
    pb->SetValue(KaloStochasticFlakes::kEnableFlakes, 0, FALSE);
  else
    pb->SetValue(KaloStochasticFlakes::kNumFlakes, 0, int(state.range(0)));
  renderSamples(state, [&](KaloMaterialsTesting::TestRender& r) { r.addSphere(0, 0, 0, 1.0, getKRenderMtl(m), m); });
  m->DeleteMe();
}
BENCHMARK(BM_ShadeStochasticFlakes)->Arg(3000)->Arg(8000)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
