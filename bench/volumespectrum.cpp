// The volume shader's cosine spectrum beside FFTW's REDFT10: the forward
// transform of one 128^3 grid, both on one thread. The spectrum (one job)
// copies the grid in, transforms each XY plane (X lines 32 at a time, then
// Y lines 32 at a time) while the plane is in the cache, then the Z lines
// 32 at a time; a batch of lines goes through a buffer in even-then-odd-
// reversed order, FFTW's real FFT (an estimated plan: the same bits in
// every run) and back with its axis's twiddle and scale. The peer copies
// the grid and runs one 3-D REDFT10 plan that FFTW measured (fastest it
// found, unscaled).
#include <fftw3.h>

#include <random>
#include <vector>

#include "kutils/threadmanager.h"
#include "ratios.h"
#include "volumeshader/spectrum.h"

namespace {

constexpr int kN = 128;

const std::vector<float>& grid() {
  static const std::vector<float> g = [] {
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::vector<float> v(size_t(kN) * kN * kN);
    for (float& x : v) x = u(rng);
    return v;
  }();
  return g;
}

void BM_CosSpectrumForward(benchmark::State& state) {
  const int n[3] = {kN, kN, kN};
  CosSpectrum<3> s;
  s.threads = 1;
  for (auto _ : state) {
    s.load(grid().data(), n, 1);
    benchmark::DoNotOptimize(s.values[1]);
  }
}
BENCHMARK(BM_CosSpectrumForward)->Unit(benchmark::kMillisecond);

void BM_FftwRedft10(benchmark::State& state) {
  std::vector<float> data(grid().size());
  fftwf_plan plan =
      fftwf_plan_r2r_3d(kN, kN, kN, data.data(), data.data(), FFTW_REDFT10, FFTW_REDFT10, FFTW_REDFT10, FFTW_MEASURE);
  for (auto _ : state) {
    // The copy in stands for the spectrum's load of the grid.
    data = grid();
    fftwf_execute(plan);
    benchmark::DoNotOptimize(data[1]);
  }
  fftwf_destroy_plan(plan);
}
BENCHMARK(BM_FftwRedft10)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return kalobench::runWithRatios(
      argc, argv, {{"BM_CosSpectrumForward", "BM_FftwRedft10", "128^3 DCT, ours against FFTW REDFT10", false, 1.2}});
}
