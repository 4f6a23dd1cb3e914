// The procedural sphere's ray test beside Embree's sphere geometry (what a
// user would pick instead) on the same rays at the same sphere: rays per
// second on one thread, about half of them missing.
#include <benchmark/benchmark.h>
#include <embree3/rtcore.h>

#include <cmath>
#include <random>
#include <vector>

#include "ratios.h"
#include "sphereprim.h"

namespace {

using KaloSpherePlugin::StaticSpherePrim;
using KUtils::Vector;

// Each benchmark iteration walks the whole set, since the item count and hit_share both multiply
// iterations by this.
constexpr int kRays = 1 << 16;

struct Rays {
  std::vector<Vector> org, dir;
  Rays() {
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    for (int i = 0; i < kRays; i++) {
      Vector o(u(rng), u(rng), u(rng));
      const float l = std::sqrt(o.x * o.x + o.y * o.y + o.z * o.z);
      // Moves the random point out to distance 10: (0.3, 0, 0.4) has length 0.5, so it is scaled
      // by 20 to (6, 0, 8). A point almost at the centre gives no usable direction and is replaced
      // by a fixed one.
      o = l > 1e-3f ? o * (10.0f / l) : Vector(10, 0, 0);
      // Aim within 1.3 radii of the centre on each axis: about half miss.
      const Vector target(u(rng) * 1.3f, u(rng) * 1.3f, u(rng) * 1.3f);
      Vector d = target - o;
      // The target lies at most 1.3 * sqrt(3), about 2.25, from the centre, so this length stays
      // above about 7.7 and the division needs no guard.
      const float dl = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
      org.push_back(o);
      dir.push_back(d * (1.0f / dl));
    }
  }
};

// Built on the first call, which the benchmarks make before their timed loops.
const Rays& rays() {
  static const Rays r;
  return r;
}

void BM_KaloSphere(benchmark::State& state) {
  const Rays& r = rays();
  StaticSpherePrim prim;
  prim.shape.centre = Vector(0, 0, 0);
  prim.shape.radius = 1.0f;
  prim.primitiveID = 1;
  long hits = 0;
  for (auto _ : state)
    for (int i = 0; i < kRays; i++) {
      KUtils::RayRecord ray;
      ray.origin[0] = r.org[size_t(i)].x;
      ray.origin[1] = r.org[size_t(i)].y;
      ray.origin[2] = r.org[size_t(i)].z;
      ray.dir = r.dir[size_t(i)];
      hits += prim.intersectRay(ray);
    }
  benchmark::DoNotOptimize(hits);
  state.SetItemsProcessed(int64_t(state.iterations()) * kRays);
  // Should agree with the Embree run's share, as both meet the same rays with a unit sphere at the
  // origin.
  state.counters["hit_share"] = double(hits) / double(state.iterations() * kRays);
}
BENCHMARK(BM_KaloSphere);

void BM_EmbreeSphere(benchmark::State& state) {
  const Rays& r = rays();
  RTCDevice dev = rtcNewDevice("threads=1");
  RTCScene scene = rtcNewScene(dev);
  RTCGeometry g = rtcNewGeometry(dev, RTC_GEOMETRY_TYPE_SPHERE_POINT);
  auto* v = static_cast<float*>(
      rtcSetNewGeometryBuffer(g, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT4, 4 * sizeof(float), 1));
  v[0] = v[1] = v[2] = 0.0f;
  // The fourth float of the vertex is the sphere's radius.
  v[3] = 1.0f;
  rtcCommitGeometry(g);
  rtcAttachGeometry(scene, g);
  // Attaching gave the scene its own reference, so dropping ours leaves the geometry alive until
  // the scene goes.
  rtcReleaseGeometry(g);
  // Builds the structure the rays are traced through, so it must follow the geometry's commit and
  // precede the first rtcIntersect1.
  rtcCommitScene(scene);
  RTCIntersectContext ctx;
  long hits = 0;
  for (auto _ : state)
    for (int i = 0; i < kRays; i++) {
      rtcInitIntersectContext(&ctx);
      RTCRayHit rh;
      rh.ray.org_x = r.org[size_t(i)].x;
      rh.ray.org_y = r.org[size_t(i)].y;
      rh.ray.org_z = r.org[size_t(i)].z;
      rh.ray.dir_x = r.dir[size_t(i)].x;
      rh.ray.dir_y = r.dir[size_t(i)].y;
      rh.ray.dir_z = r.dir[size_t(i)].z;
      rh.ray.tnear = 0.0f;
      rh.ray.tfar = 1e30f;
      rh.ray.mask = 0xFFFFFFFFu;
      rh.ray.time = 0.0f;
      rh.ray.flags = 0;
      // A miss leaves geomID as it was, while a hit overwrites it and shortens tfar; both are
      // therefore set again for each ray, or the test below would count wrongly.
      rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
      rh.hit.instID[0] = RTC_INVALID_GEOMETRY_ID;
      rtcIntersect1(scene, &ctx, &rh);
      hits += rh.hit.geomID != RTC_INVALID_GEOMETRY_ID;
    }
  benchmark::DoNotOptimize(hits);
  state.SetItemsProcessed(int64_t(state.iterations()) * kRays);
  state.counters["hit_share"] = double(hits) / double(state.iterations() * kRays);
  rtcReleaseScene(scene);
  rtcReleaseDevice(dev);
}
BENCHMARK(BM_EmbreeSphere);

}  // namespace

int main(int argc, char** argv) {
  return kalobench::runWithRatios(argc, argv,
                                  {{"BM_KaloSphere", "BM_EmbreeSphere", "sphere rays: KaloSphere / Embree"}});
}
