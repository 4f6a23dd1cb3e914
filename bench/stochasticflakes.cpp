// The stochastic flakes beside the car paint's flakes material, on the same
// sphere under the same lights (one render thread): camera samples shaded
// per second, in the discrete range (a few hundred flakes a pixel), past
// the blend maximum, and with the flakes off.
#include <benchmark/benchmark.h>

#include "carpaint.h"
#include "materials_testing.h"
#include "spheresamples.h"
#include "stochasticflakesmtl.h"

namespace {

using namespace KUtils;

void BM_ShadeCarPaintFlakes(benchmark::State& state) {
  auto* flakes = new KaloCarPaint::FlakesMtl();
  flakes->GetParamBlock(0)->SetValue(KaloCarPaint::kSubdivs, 0, 2);
  renderSphereSamples(
      state, [&](KaloMaterialsTesting::TestRender& r) { r.addSphere(0, 0, 0, 1.0, getKRenderMtl(flakes), flakes); });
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
  renderSphereSamples(state,
                      [&](KaloMaterialsTesting::TestRender& r) { r.addSphere(0, 0, 0, 1.0, getKRenderMtl(m), m); });
  m->DeleteMe();
}
BENCHMARK(BM_ShadeStochasticFlakes)->Arg(3000)->Arg(8000)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
