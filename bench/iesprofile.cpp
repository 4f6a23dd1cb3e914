// The IES light's angle search and lookups: the coarse-index bracket search
// beside std::upper_bound (what a user would write), and a lookup per
// interpolation mode on a long type C table.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "iesprofile/iesprofile.h"

namespace {

// An evenly spaced angle table from 0 to 180 with 16 coarse entries stored just before it in the
// same block. angles points into block, so block must not be resized, and count must be at least 2
// for the division by n - 1.
struct Table {
  std::vector<float> block;
  float* angles;
  int n;
  explicit Table(int count) : block(16 + size_t(count)), n(count) {
    angles = block.data() + 16;
    for (int i = 0; i < n; i++) angles[i] = 180.0f * float(i) / float(n - 1);
    block[0] = angles[n - 1];
    // Stored backwards, so that angles[-k] equals angles[k * n / 16] for k from 1 to 15, and
    // angles[-16] is the last angle. With n = 181, angles[-1] is angles[11], 11 degrees.
    for (int i = 1; i < 16; i++) block[size_t(i)] = angles[(16 - i) * n / 16];
  }
};

// The fixed seed gives each search the same 4096 angles; that power of two lets the callers wrap
// their index with & 4095.
std::vector<float> queries() {
  std::mt19937 rng(1);
  std::uniform_real_distribution<float> u(0.0f, 180.0f);
  std::vector<float> q(4096);
  for (float& x : q) x = u(rng);
  return q;
}

void BM_CoarseIndexSearch(benchmark::State& state) {
  Table t(int(state.range(0)));
  const std::vector<float> q = queries();
  size_t k = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(KaloIESLight::findAngleBracket(t.angles, t.n, 16, q[k++ & 4095]));
  }
}
BENCHMARK(BM_CoarseIndexSearch)->Arg(181)->Arg(1000);

void BM_PlainBinarySearch(benchmark::State& state) {
  Table t(int(state.range(0)));
  const std::vector<float> q = queries();
  size_t k = 0;
  for (auto _ : state) {
    // Same table and queries as above with 0 for the 16, so only that argument differs.
    benchmark::DoNotOptimize(KaloIESLight::findAngleBracket(t.angles, t.n, 0, q[k++ & 4095]));
  }
}
BENCHMARK(BM_PlainBinarySearch)->Arg(181)->Arg(1000);

void BM_StdUpperBound(benchmark::State& state) {
  Table t(int(state.range(0)));
  const std::vector<float> q = queries();
  size_t k = 0;
  for (auto _ : state) {
    const float v = q[k++ & 4095];
    const float* p = std::upper_bound(t.angles, t.angles + t.n, v);
    // Index of the last angle not above v: 42.5 among 181 angles finds angles[43] and gives 42.
    // The test keeps a v below the first angle at 0 instead of -1.
    benchmark::DoNotOptimize(p == t.angles ? 0 : int(p - t.angles) - 1);
  }
}
BENCHMARK(BM_StdUpperBound)->Arg(181)->Arg(1000);

void BM_Lookup(benchmark::State& state) {
  KaloIESLight::IESProfile p;
  std::vector<float> h(73), v(181), c(73 * 181);
  for (int i = 0; i < 73; i++) h[size_t(i)] = 5.0f * float(i);
  for (int j = 0; j < 181; j++) v[size_t(j)] = float(j);
  for (size_t i = 0; i < c.size(); i++) c[i] = 500.0f + 300.0f * std::sin(0.01f * float(i));
  p.setPhotometricType(1);
  p.horizontalCount = 73;
  p.verticalCount = 181;
  p.horizontalAngles = h.data();
  p.verticalAngles = v.data();
  p.candela = c.data();
  p.lastHorizontalAngle = 360.0f;
  std::mt19937 rng(2);
  std::normal_distribution<float> g;
  std::vector<KUtils::Vector> dirs(4096);
  // Normalizing three independent normal deviates spreads the directions evenly over the sphere.
  for (auto& d : dirs) {
    d = KUtils::Vector(g(rng), g(rng), g(rng));
    d = d * (1.0f / std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z));
  }
  const int mode = int(state.range(0));
  size_t k = 0;
  for (auto _ : state) benchmark::DoNotOptimize(p.getIntensity(dirs[k++ & 4095], mode, false));
  // The vectors own these arrays and are destroyed before p, which was declared first, so p must
  // not keep pointers to them.
  p.horizontalAngles = p.verticalAngles = p.candela = nullptr;
}
BENCHMARK(BM_Lookup)->Arg(0)->Arg(1)->Arg(2);

}  // namespace

BENCHMARK_MAIN();
