// The volume shader's isosurface search beside OpenVDB, the same rays onto
// a sphere of radius 40 in a 128^3 grid, each hit with its normal. Ours
// marches the dense grid it is given (the renderer's grids are dense, and
// the search is prescribed as a fixed-step march over them) with a step of
// half a cell through the quadratic kernel, refines by false position and
// takes the normal from the gradient. The like-for-like peer does the same
// with OpenVDB on a dense grid of the same values: the same stops, its
// QuadraticSampler (27 taps, as ours), the same refinement and a central-
// difference gradient. For reference only (no target), OpenVDB's
// LevelSetRayIntersector on a narrow-band level set of the sphere, which
// skips the empty space a dense grid does not know is empty.
#include <benchmark/benchmark.h>
#include <openvdb/openvdb.h>
#include <openvdb/tools/Dense.h>
#include <openvdb/tools/Interpolation.h>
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

const std::vector<float>& field() {
  static const std::vector<float> f = [] {
    std::vector<float> v(size_t(kN) * kN * kN);
    for (int z = 0; z < kN; z++)
      for (int y = 0; y < kN; y++)
        for (int x = 0; x < kN; x++) {
          const float dx = x - kCentre, dy = y - kCentre, dz = z - kCentre;
          v[size_t(x) + size_t(kN) * (y + size_t(kN) * z)] = kRadius - std::sqrt(dx * dx + dy * dy + dz * dz);
        }
    return v;
  }();
  return f;
}

void BM_VolumeShaderIntersectSurface(benchmark::State& state) {
  std::vector<float> field = ::field();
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

// The same march as ours over a dense OpenVDB grid of the same values: box
// clip, stops every half cell, false position between the stops that
// bracket the level (at most 20 evaluations), normal against the gradient.
void BM_OpenVDBDenseMarch(benchmark::State& state) {
  openvdb::initialize();
  openvdb::tools::Dense<float, openvdb::tools::LayoutXYZ> dense(openvdb::CoordBBox(0, 0, 0, kN - 1, kN - 1, kN - 1));
  for (int z = 0; z < kN; z++)
    for (int y = 0; y < kN; y++)
      for (int x = 0; x < kN; x++)
        dense.setValue(openvdb::Coord(x, y, z), field()[size_t(x) + size_t(kN) * (y + size_t(kN) * z)]);
  openvdb::FloatGrid::Ptr grid = openvdb::FloatGrid::create(-1e30f);
  openvdb::tools::copyFromDense(dense, *grid, 0.0f);
  const openvdb::FloatGrid::ConstAccessor acc = grid->getConstAccessor();
  auto value = [&](const openvdb::Vec3d& p) {
    float v = 0.0f;
    openvdb::tools::QuadraticSampler::sample(acc, p, v);
    return v;
  };
  long long hits = 0;
  for (auto _ : state) {
    for (const Ray& r : rays()) {
      const openvdb::Vec3d o(r.o[0], r.o[1], r.o[2]), d(r.d[0], r.d[1], r.d[2]);
      double start = 0.0, end = 400.0;
      bool miss = false;
      for (int a = 0; a < 3 && !miss; a++) {
        double t0 = (0.0 - o[a]) / d[a], t1 = (double(kN) - o[a]) / d[a];
        if (t0 > t1) std::swap(t0, t1);
        start = std::max(start, t0);
        end = std::min(end, t1);
        miss = !(start < end);
      }
      if (miss) continue;
      float previous = value(o + d * start);
      const bool inside = previous > 0.0f;
      double a = start;
      for (double s = start + 0.5; s <= end; a = s, s += 0.5) {
        const float v = value(o + d * s);
        if ((v > 0.0f) == inside) {
          previous = v;
          continue;
        }
        double lo = a, hi = s, result = s;
        float h = previous, l = v, t = (0.0f - h) / (l - h);
        const float tolerance = std::fabs(v - previous) * 1e-6f;
        for (int e = 1;; e++) {
          const double c = lo + (hi - lo) * double(t);
          const float g = value(o + d * c);
          result = c;
          if (std::fabs(g) < tolerance) break;
          const float deviation = std::fabs((g - h) / (l - h) - t);
          if ((g > 0.0f) == (v > previous)) {
            hi = c;
            l = g;
          } else {
            lo = c;
            h = g;
          }
          if (e >= 20 || h == l) break;
          t = deviation < 0.3f * std::min(t, 1.0f - t) ? (0.0f - h) / (l - h) : 0.5f;
        }
        const openvdb::Vec3d p = o + d * result;
        openvdb::Vec3d normal;
        for (int k = 0; k < 3; k++) {
          openvdb::Vec3d up = p, down = p;
          up[k] += 0.0005;
          down[k] -= 0.0005;
          normal[k] = -(value(up) - value(down)) / 0.001;
        }
        normal.normalize();
        benchmark::DoNotOptimize(normal);
        hits++;
        break;
      }
    }
  }
  state.counters["hits/s"] = benchmark::Counter(double(hits), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_OpenVDBDenseMarch)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return kalobench::runWithRatios(
      argc, argv,
      {{"BM_VolumeShaderIntersectSurface", "BM_OpenVDBDenseMarch",
        "4096 rays onto a sphere, both marching the dense grid (half-cell stops, quadratic kernel)", false, 2.0},
       {"BM_VolumeShaderIntersectSurface", "BM_OpenVDBLevelSetRayIntersector",
        "the same rays, ours on the dense grid against OpenVDB's narrow-band level set (reference, no target)"}});
}
