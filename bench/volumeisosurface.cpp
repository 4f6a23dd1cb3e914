// The volume shader's isosurface search beside OpenVDB's
// LevelSetRayIntersector: the same rays onto a sphere of radius 40 in a
// 128^3 grid, each hit with its normal. Ours marches a dense distance
// field with a step of half a cell (quadratic kernel) and refines by false
// position; OpenVDB walks its narrow-band level set. Hits/s of one run.
#include <benchmark/benchmark.h>
#include <openvdb/openvdb.h>
#include <openvdb/tools/LevelSetSphere.h>
#include <openvdb/tools/RayIntersector.h>

#include <cmath>
#include <random>
#include <vector>

#include "ratios.h"
#include "volumeshader/volumeshader.h"

namespace {

constexpr int kN = 128;
constexpr float kRadius = 40.0f, kCentre = 63.5f;

struct Ray {
  double o[3];
  float d[3];
};

// Rays from a sphere around the grid to points near the centre.
const std::vector<Ray>& rays() {
  static const std::vector<Ray> r = [] {
    std::mt19937 rng(9);
    std::normal_distribution<float> n(0.0f, 1.0f);
    std::uniform_real_distribution<float> u(-20.0f, 20.0f);
    std::vector<Ray> out(4096);
    for (Ray& x : out) {
      float d[3] = {n(rng), n(rng), n(rng)};
      const float l = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
      for (int a = 0; a < 3; a++) {
        x.d[a] = d[a] / l;
        x.o[a] = kCentre + u(rng) - x.d[a] * 120.0f;
      }
    }
    return out;
  }();
  return r;
}

void BM_VolumeShaderIntersectSurface(benchmark::State& state) {
  std::vector<float> field(size_t(kN) * kN * kN);
  for (int z = 0; z < kN; z++)
    for (int y = 0; y < kN; y++)
      for (int x = 0; x < kN; x++) {
        const float dx = x - kCentre, dy = y - kCentre, dz = z - kCentre;
        field[size_t(x) + size_t(kN) * (y + size_t(kN) * z)] = kRadius - std::sqrt(dx * dx + dy * dy + dz * dz);
      }
  VolumeShader s;
  s.channels[3] = field.data();
  const int n[3] = {kN, kN, kN};
  s.InitVolume(n);
  s.samplerKind = 2;
  s.surfaceLevel = 0.0f;
  long long hits = 0;
  for (auto _ : state) {
    for (const Ray& r : rays()) {
      SlabRay ray(r.o, r.d, 0.0, 400.0);
      KUtils::Vector normal;
      if (s.intersectSurface(ray, &normal, 2, 0.5f, -1, false, 0.0f, nullptr)) hits++;
      benchmark::DoNotOptimize(normal);
    }
  }
  state.counters["hits/s"] = benchmark::Counter(double(hits), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_VolumeShaderIntersectSurface)->Unit(benchmark::kMillisecond);

void BM_OpenVDBLevelSetRayIntersector(benchmark::State& state) {
  openvdb::initialize();
  openvdb::FloatGrid::Ptr grid = openvdb::tools::createLevelSetSphere<openvdb::FloatGrid>(
      kRadius, openvdb::Vec3f(kCentre, kCentre, kCentre), 1.0f, 3.0f);
  openvdb::tools::LevelSetRayIntersector<openvdb::FloatGrid> intersector(*grid);
  long long hits = 0;
  for (auto _ : state) {
    for (const Ray& r : rays()) {
      const openvdb::math::Ray<double> ray(openvdb::Vec3d(r.o[0], r.o[1], r.o[2]),
                                           openvdb::Vec3d(r.d[0], r.d[1], r.d[2]), 0.0, 400.0);
      openvdb::Vec3d xyz, normal;
      if (intersector.intersectsWS(ray, xyz, normal)) hits++;
      benchmark::DoNotOptimize(normal);
    }
  }
  state.counters["hits/s"] = benchmark::Counter(double(hits), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_OpenVDBLevelSetRayIntersector)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return kalobench::runWithRatios(argc, argv,
                                  {{"BM_VolumeShaderIntersectSurface", "BM_OpenVDBLevelSetRayIntersector",
                                    "4096 rays onto a sphere, ours against OpenVDB's level-set intersector"}});
}
