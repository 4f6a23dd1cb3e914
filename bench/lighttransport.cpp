// The grid previews' CPU light transport at 128^3 (two lights, scattering):
// slices over the worker pool's jobs beside the same slices under TBB's
// parallel_for; the ratio of clock time in one run.
#include <benchmark/benchmark.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <random>
#include <vector>

#include "controls/mtjobs.h"
#include "kutils/threadmanager.h"
#include "ratios.h"
#include "volumegrid/previewbase.h"

namespace {

using TorvinPreview::PrvLightProps;
using TorvinPreview::TorvinPreviewRendererBase;

constexpr int kN = 128;

// Both benchmarks read one instance, and the fixed seed gives the same density on every run, so
// the two timings cover equal work.
struct Scene {
  std::vector<float> density, table;
  PrvLightProps lights[2];
  Scene() : density(size_t(kN) * kN * kN), table(TorvinPreview::kOpticalTableSize) {
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    // The first draw decides whether a cell is empty, about 40% of them; otherwise a second draw
    // gives its density.
    for (float& v : density) v = u(rng) < 0.4f ? 0.0f : u(rng);
    // Entries are all negative and fall linearly: entry 0 is -0.02, entry 800 is -0.17.
    for (int i = 0; i < TorvinPreview::kOpticalTableSize; i++) table[i] = -0.02f - 1.5f * float(i) / 8000.0f;
    lights[0].color[0] = lights[0].color[1] = lights[0].color[2] = 1;
    lights[0].dir[0] = 0.4f;
    lights[0].dir[1] = -0.7f;
    lights[0].dir[2] = 0.3f;
    lights[1].color[2] = 1;
    lights[1].dir[2] = -1;
  }
  void setUp(TorvinPreviewRendererBase& b) const {
    const float d[3] = {0.7f, 0.6f, 0.5f}, amb[3] = {0.05f, 0.05f, 0.05f};
    b.SetDiffuse(d, nullptr);
    b.SetLighting(true, amb, 1.0f, true, lights, 2);
    b.reduction = 1;
  }
};

// Built on the first call, which transport makes before its timed loop.
const Scene& scene() {
  static Scene s;
  return s;
}

KUtils::ThreadManager* pool() {
  static KUtils::ThreadManager* m = KUtils::newThreadManager();
  return m;
}

// Has the signature CalcLightMap takes for a row runner. Rows run concurrently in no fixed order,
// each index once.
void tbbRows(void*, int rows, void* context, TorvinPreviewRendererBase::RowFunction row) {
  tbb::parallel_for(tbb::blocked_range<int>(0, rows), [&](const tbb::blocked_range<int>& r) {
    for (int i = r.begin(); i != r.end(); ++i) row(context, i);
  });
}

template <bool Tbb>
void transport(benchmark::State& state) {
  const Scene& s = scene();
  TorvinPreviewRendererBase base(pool());
  s.setUp(base);
  const int res[3] = {kN, kN, kN};
  // Three floats a cell, 6291456 in all.
  std::vector<float> out(s.density.size() * 3);
  for (auto _ : state) {
    // Cleared inside the timed loop, so both variants pay the same cost.
    std::fill(out.begin(), out.end(), 0.0f);
    if (Tbb)
      base.CalcLightMap(res, s.density.data(), s.table.data(), out.data(), tbbRows, nullptr);
    else
      base.CalcLightMap(res, s.density.data(), s.table.data(), out.data());
    benchmark::DoNotOptimize(out.data());
  }
  // An item is one cell for one light: 2097152 cells times 2 is 4194304 an iteration.
  state.SetItemsProcessed(state.iterations() * int64_t(s.density.size()) * 2);
}

void BM_LightTransportPool(benchmark::State& state) { transport<false>(state); }
void BM_LightTransportTbb(benchmark::State& state) { transport<true>(state); }
// Wall time is needed because workers' CPU time is not charged to the calling thread. UseRealTime
// also adds the "/real_time" suffix that the names in main must match.
BENCHMARK(BM_LightTransportPool)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LightTransportTbb)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return kalobench::runWithRatios(argc, argv,
                                  {{"BM_LightTransportPool/real_time", "BM_LightTransportTbb/real_time",
                                    "light transport 128^3, worker pool's jobs against TBB parallel_for", true}});
}
