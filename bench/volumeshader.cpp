// The volume shader's march beside OpenVDB's VolumeRayIntersector with a
// BoxSampler: the same rays through the same 256^3 smoke grid, the same
// step length, transmittance accumulated at every step; and the fast
// exponential beside expf. Ratios of one run (steps/s counts both sides'
// steps: they take the same ones).
#include <benchmark/benchmark.h>
#include <openvdb/math/Ray.h>
#include <openvdb/openvdb.h>
#include <openvdb/tools/Dense.h>
#include <openvdb/tools/Interpolation.h>
#include <openvdb/tools/RayIntersector.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "ratios.h"
#include "volumegrid/fastexp.h"
#include "volumeshader/volumeshader.h"
#include "wavefield.h"

namespace {

constexpr int kN = 256;
constexpr float kSigma = -0.02f;
constexpr float kStep = 0.8f;

constexpr WaveField density{0.05f, 0.07f, 0.03f};

const std::vector<float>& channel() {
  static const std::vector<float> v = density.dense(kN);
  return v;
}

struct Ray {
  KUtils::Vector a, b;
};

// Rays through the grid in every direction: from a random point on a
// sphere around it to the opposite side, passing within a quarter of the
// grid of its centre (a grid stored x fastest favours no axis of a render).
const std::vector<Ray>& rays() {
  static const std::vector<Ray> r = [] {
    std::mt19937 rng(5);
    std::normal_distribution<float> n(0.0f, 1.0f);
    std::uniform_real_distribution<float> u(-0.25f * kN, 0.25f * kN);
    const float c = 0.5f * kN, radius = float(kN);
    std::vector<Ray> out(64);
    for (Ray& x : out) {
      float d[3] = {n(rng), n(rng), n(rng)};
      const float l = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
      const KUtils::Vector dir(d[0] / l, d[1] / l, d[2] / l), off(u(rng), u(rng), u(rng));
      const KUtils::Vector mid(c + off.x, c + off.y, c + off.z);
      x = {mid - dir * radius, mid + dir * radius};
    }
    return out;
  }();
  return r;
}

class Light : public VolumeShader::Illuminator {
 public:
  KUtils::Color illuminate(const KUtils::Vector&, const KUtils::Color& a, KUtils::Vector*) override { return a; }
  float nextRandom() override { return 0.5f; }
};

void BM_VolumeShaderMarch(benchmark::State& state) {
  VolumeShader s;
  s.setMode(0, 1, true);
  s.setMode(0, 4, true);
  s.setMode(1, 2, false);
  s.setMode(1, 3, false);
  s.smokeExtinction = kSigma;
  s.stepFraction = s.shadowStepFraction = kStep;
  s.skipTransparency = 0.0f;  // every step counts
  s.stopTransparency = 0.0f;
  s.channels[2] = channel().data();
  const int dims[3] = {kN, kN, kN};
  s.InitVolume(dims);
  Light il;
  VolumeShader* list[1] = {&s};
  long long steps = 0;
  for (auto _ : state) {
    float sum = 0;
    for (const Ray& r : rays()) {
      SegmentList segs(&il, false, false);
      if (BuildSegments(segs, list, 1, r.a, r.b, 0) != 0) continue;
      float T = 1;
      for (bool first = true; s.march(*segs.head, il, 0, first); first = false) {
        T *= 1.0f - segs.head->opacity.r;
        steps++;
      }
      sum += T;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.counters["steps/s"] = benchmark::Counter(double(steps), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_VolumeShaderMarch)->Unit(benchmark::kMillisecond);

void BM_OpenVDBVolumeRayIntersector(benchmark::State& state) {
  openvdb::FloatGrid::Ptr grid = openvdb::FloatGrid::create(0.0f);
  {
    openvdb::tools::Dense<float, openvdb::tools::LayoutXYZ> dense(
        openvdb::CoordBBox(openvdb::Coord(0), openvdb::Coord(kN - 1)));
    for (int z = 0; z < kN; z++)
      for (int y = 0; y < kN; y++)
        for (int x = 0; x < kN; x++) dense.setValue(openvdb::Coord(x, y, z), density(x, y, z));
    openvdb::tools::copyFromDense(dense, *grid, 0.0f);
  }
  openvdb::tools::VolumeRayIntersector<openvdb::FloatGrid> intersector(*grid);
  openvdb::tools::GridSampler<openvdb::FloatGrid::ConstAccessor, openvdb::tools::BoxSampler> sampler(
      grid->getConstAccessor(), grid->transform());
  long long steps = 0;
  for (auto _ : state) {
    float sum = 0;
    for (const Ray& r : rays()) {
      // The same step along the ray as the shader's: kStep cells along the
      // largest axis. OpenVDB's index space is the shader's grid space:
      // both put a voxel's value at its integer coordinates.
      const openvdb::Vec3d a(r.a.x, r.a.y, r.a.z), b(r.b.x, r.b.y, r.b.z);
      openvdb::Vec3d d = b - a;
      const double len = d.length();
      d /= len;
      const double big = std::max({std::fabs(d.x()), std::fabs(d.y()), std::fabs(d.z())});
      const double dt = kStep / big;
      const float L = float(dt);
      openvdb::math::Ray<double> ray(a, d, 0.0, len);
      if (!intersector.setIndexRay(ray)) continue;
      float T = 1;
      double t0 = 0, t1 = 0, t = -1;
      while (intersector.march(t0, t1)) {
        if (t < t0) t = t0;
        for (; t < t1; t += dt) {
          const float v = sampler.isSample(ray(t));
          T *= std::exp(v * kSigma * L);
          steps++;
        }
      }
      sum += T;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.counters["steps/s"] = benchmark::Counter(double(steps), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_OpenVDBVolumeRayIntersector)->Unit(benchmark::kMillisecond);

const std::vector<float>& exponents() {
  static const std::vector<float> x = [] {
    std::vector<float> v(4096);
    std::mt19937 rng(9);
    std::uniform_real_distribution<float> u(-80.0f, 0.0f);
    for (float& e : v) e = u(rng);
    return v;
  }();
  return x;
}

void BM_FastExp(benchmark::State& state) {
  const auto& x = exponents();
  for (auto _ : state) {
    float sum = 0;
    for (float e : x) sum += TorvinPreview::fastExp(e);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * long(x.size()));
}
BENCHMARK(BM_FastExp);

void BM_Expf(benchmark::State& state) {
  const auto& x = exponents();
  for (auto _ : state) {
    float sum = 0;
    for (float e : x) sum += expf(e);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * long(x.size()));
}
BENCHMARK(BM_Expf);

}  // namespace

int main(int argc, char** argv) {
  return kalobench::runWithRatios(argc, argv,
                                  {{"BM_VolumeShaderMarch", "BM_OpenVDBVolumeRayIntersector",
                                    "march through 256^3, ours against OpenVDB's intersector"},
                                   {"BM_FastExp", "BM_Expf", "fastExp against expf"}});
}
