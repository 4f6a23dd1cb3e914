// Rays per second of the renderer stand-in's tracer on a mesh of about
// 100 000 triangles, side by side with Embree called directly on the same
// acceleration structure (what a user would write instead), and the whole
// camera-ray path of the core (context, trace, fragment, region) on one
// thread; and a sphere on a floor with the tracer testing the sphere itself
// beside Embree holding it.
#include <benchmark/benchmark.h>
#include <embree3/rtcore.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "kalo/core.h"
#include "kalo/interface.h"
#include "kalo/scene.h"
#include "kalo/shade.h"
#include "krender/primitives.h"
#include "tracer/tracer.h"

namespace {

using namespace KUtils;

// 2 * 224 * 223 = 99 904 triangles.
KaloMeshDesc benchMesh() { return makeSphereMesh(Vector(0, 0, 0), 1.0f, 224, 224); }

struct Rays {
  std::vector<tracer::TraceRay> rays;
  explicit Rays(int n) {
    std::mt19937 rng(1234);
    std::uniform_real_distribution<float> U(-1.0f, 1.0f);
    for (int i = 0; i < n; i++) {
      Vector o, t;
      do o = Vector(U(rng), U(rng), U(rng));
      while (o.lengthSqr() > 1.0f || o.lengthSqr() < 0.01f);
      do t = Vector(U(rng), U(rng), U(rng));
      while (t.lengthSqr() > 1.0f);
      o = normalize(o) * 3.0f;
      t = t * 1.2f;
      Vector d = normalize(t - o);
      tracer::TraceRay r;
      r.org[0] = o.x;
      r.org[1] = o.y;
      r.org[2] = o.z;
      r.dir[0] = d.x;
      r.dir[1] = d.y;
      r.dir[2] = d.z;
      rays.push_back(r);
    }
  }
};

struct Fixture {
  tracer::TraceScene scene;
  Rays rays{1 << 16};
  Fixture() {
    KaloMeshDesc m = benchMesh();
    scene.addTriangleMesh(m.positions.data(), int(m.positions.size() / 3), m.faces.data(), int(m.faces.size() / 3));
    scene.commit();
  }
  static Fixture& get() {
    static Fixture f;
    return f;
  }
};

// A bench ray as Embree takes it when called directly: from its start to
// infinity.
void embreeRayOf(RTCRay& r, const tracer::TraceRay& t) {
  r.org_x = float(t.org[0]);
  r.org_y = float(t.org[1]);
  r.org_z = float(t.org[2]);
  r.dir_x = t.dir[0];
  r.dir_y = t.dir[1];
  r.dir_z = t.dir[2];
  r.tnear = 0.0f;
  r.tfar = std::numeric_limits<float>::infinity();
  r.time = 0.0f;
  r.mask = 0xFFFFFFFFu;
  r.id = 0;
  r.flags = 0;
}

void BM_EmbreeDirect(benchmark::State& state) {
  Fixture& f = Fixture::get();
  RTCScene scene = static_cast<RTCScene>(f.scene.embreeScene());
  RTCIntersectContext ctx;
  rtcInitIntersectContext(&ctx);
  int hits = 0;
  for (auto _ : state) {
    for (const tracer::TraceRay& t : f.rays.rays) {
      RTCRayHit rh;
      embreeRayOf(rh.ray, t);
      rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
      rh.hit.instID[0] = RTC_INVALID_GEOMETRY_ID;
      rtcIntersect1(scene, &ctx, &rh);
      hits += rh.hit.geomID != RTC_INVALID_GEOMETRY_ID;
    }
  }
  benchmark::DoNotOptimize(hits);
  state.SetItemsProcessed(state.iterations() * std::int64_t(f.rays.rays.size()));
}
BENCHMARK(BM_EmbreeDirect);

void BM_KaloTracer(benchmark::State& state) {
  Fixture& f = Fixture::get();
  int hits = 0;
  for (auto _ : state) {
    for (const tracer::TraceRay& t : f.rays.rays) {
      tracer::TraceHit h;
      hits += f.scene.intersect(t, h);
    }
  }
  benchmark::DoNotOptimize(hits);
  state.SetItemsProcessed(state.iterations() * std::int64_t(f.rays.rays.size()));
}
BENCHMARK(BM_KaloTracer);

// The bench's rays as spawned rays, each starting on a triangle to skip.
std::vector<tracer::TraceRay> skippingRays(const Fixture& f) {
  std::vector<tracer::TraceRay> rays = f.rays.rays;
  for (std::size_t i = 0; i < rays.size(); i++) {
    rays[i].skipGeom = 0;
    rays[i].skipPrim = int(i % 99904);
  }
  return rays;
}

// Spawned rays skip the triangle they start on: the filter path.
void BM_KaloTracerWithSkip(benchmark::State& state) {
  Fixture& f = Fixture::get();
  const std::vector<tracer::TraceRay> rays = skippingRays(f);
  int hits = 0;
  for (auto _ : state) {
    for (const tracer::TraceRay& t : rays) {
      tracer::TraceHit h;
      hits += f.scene.intersect(t, h);
    }
  }
  benchmark::DoNotOptimize(hits);
  state.SetItemsProcessed(state.iterations() * std::int64_t(rays.size()));
}
BENCHMARK(BM_KaloTracerWithSkip);

void BM_KaloOcclusion(benchmark::State& state) {
  Fixture& f = Fixture::get();
  int hits = 0;
  for (auto _ : state)
    for (const tracer::TraceRay& t : f.rays.rays) hits += f.scene.occluded(t);
  benchmark::DoNotOptimize(hits);
  state.SetItemsProcessed(state.iterations() * std::int64_t(f.rays.rays.size()));
}
BENCHMARK(BM_KaloOcclusion);

// Shadow rays as the core traces them: each skips a triangle it starts
// on, and the surface that stops it is judged, inside the query (a judge
// called for every surface it meets) or after it (the query names the
// first surface past the start). Beside them Embree's own occlusion query
// on the same rays, which has no start to skip and nothing to judge.
void BM_EmbreeOcclusionDirect(benchmark::State& state) {
  Fixture& f = Fixture::get();
  RTCScene scene = static_cast<RTCScene>(f.scene.embreeScene());
  RTCIntersectContext ctx;
  rtcInitIntersectContext(&ctx);
  int hits = 0;
  for (auto _ : state) {
    for (const tracer::TraceRay& t : f.rays.rays) {
      RTCRay r;
      embreeRayOf(r, t);
      rtcOccluded1(scene, &ctx, &r);
      hits += r.tfar < 0.0f;
    }
  }
  benchmark::DoNotOptimize(hits);
  state.SetItemsProcessed(state.iterations() * std::int64_t(f.rays.rays.size()));
}
BENCHMARK(BM_EmbreeOcclusionDirect);

bool stopsAtAll(void*, const tracer::TraceHit&) { return true; }

void BM_KaloOcclusionJudged(benchmark::State& state) {
  Fixture& f = Fixture::get();
  const std::vector<tracer::TraceRay> rays = skippingRays(f);
  int hits = 0;
  for (auto _ : state)
    for (const tracer::TraceRay& t : rays) hits += f.scene.occluded(t, &stopsAtAll, nullptr);
  benchmark::DoNotOptimize(hits);
  state.SetItemsProcessed(state.iterations() * std::int64_t(rays.size()));
}
BENCHMARK(BM_KaloOcclusionJudged);

void BM_KaloOcclusionFirstSurface(benchmark::State& state) {
  Fixture& f = Fixture::get();
  const std::vector<tracer::TraceRay> rays = skippingRays(f);
  int hits = 0;
  for (auto _ : state) {
    for (const tracer::TraceRay& t : rays) {
      tracer::SurfaceId first;
      hits += f.scene.occluded(t, first);
    }
  }
  benchmark::DoNotOptimize(hits);
  state.SetItemsProcessed(state.iterations() * std::int64_t(rays.size()));
}
BENCHMARK(BM_KaloOcclusionFirstSurface);

// A sphere on a floor (two triangles) as the POV-Ray comparison's scene,
// its shadow rays towards a point light (ending at the first surface) and
// its camera rays in packets of four: the scene testing its sphere itself
// (range 0), and Embree holding it as user geometry (range 1: four more
// spheres far off, too many for the scene's own test, keep it there), as
// the tracer did before it tested a few spheres itself.
struct SphereOnFloor {
  tracer::TraceScene scene;
  std::vector<tracer::TraceRay> shadows, camera;
  int floor = -1;
  explicit SphereOnFloor(bool held) {
    const float xyz[] = {-100, -100, 0, 100, -100, 0, 100, 100, 0, -100, 100, 0};
    const std::uint32_t faces[] = {0, 1, 2, 0, 2, 3};
    floor = scene.addTriangleMesh(xyz, 4, faces, 2);
    const double c[3] = {0, 0, 1};
    scene.addSphere(c, 1.0);
    if (held)
      for (int i = 0; i < 4; i++) {
        const double far[3] = {1e4 + 10.0 * i, 0, 0};
        scene.addSphere(far, 0.5);
      }
    scene.commit();
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> U(-1.0, 1.0);
    const double light[3] = {4, -4, 6};
    for (int i = 0; i < (1 << 16); i++) {
      tracer::TraceRay s;
      s.org[0] = 3.0 * U(rng), s.org[1] = 3.0 * U(rng), s.org[2] = 0.0;
      double d[3], l = 0.0;
      for (int k = 0; k < 3; k++) l += (d[k] = light[k] - s.org[k]) * d[k];
      l = std::sqrt(l);
      for (int k = 0; k < 3; k++) s.dir[k] = float(d[k] / l);
      s.tmax = l;
      s.skipGeom = floor;
      s.skipPrim = 0;
      shadows.push_back(s);
      tracer::TraceRay r;
      r.org[0] = 0.0, r.org[1] = -6.0, r.org[2] = 2.0;
      const double e[3] = {0.4 * U(rng), 1.0, -0.1 + 0.3 * U(rng)};
      l = std::sqrt(e[0] * e[0] + e[1] * e[1] + e[2] * e[2]);
      for (int k = 0; k < 3; k++) r.dir[k] = float(e[k] / l);
      camera.push_back(r);
    }
  }
  static SphereOnFloor& get(bool held) {
    static SphereOnFloor own(false), embree(true);
    return held ? embree : own;
  }
};

void BM_SphereOnFloorShadowRays(benchmark::State& state) {
  SphereOnFloor& f = SphereOnFloor::get(state.range(0) != 0);
  int blocked = 0;
  for (auto _ : state)
    for (const tracer::TraceRay& r : f.shadows) {
      tracer::SurfaceId first;
      blocked += f.scene.occludedFirst(r.org, r.dir[0], r.dir[1], r.dir[2], r.tmin, r.tmax, r.time, r.skipGeom,
                                       r.skipPrim, first);
    }
  benchmark::DoNotOptimize(blocked);
  state.SetItemsProcessed(state.iterations() * std::int64_t(f.shadows.size()));
  state.counters["own"] = f.scene.ownGeometries();
}
BENCHMARK(BM_SphereOnFloorShadowRays)->Arg(0)->Arg(1);

void BM_SphereOnFloorCameraPackets(benchmark::State& state) {
  SphereOnFloor& f = SphereOnFloor::get(state.range(0) != 0);
  int hits = 0;
  for (auto _ : state)
    for (std::size_t i = 0; i + 4 <= f.camera.size(); i += 4) {
      tracer::TraceHit h[4];
      bool met[4];
      hits += f.scene.intersectPacket(&f.camera[i], h, met, 4);
    }
  benchmark::DoNotOptimize(hits);
  state.SetItemsProcessed(state.iterations() * std::int64_t(f.camera.size()));
  state.counters["own"] = f.scene.ownGeometries();
}
BENCHMARK(BM_SphereOnFloorCameraPackets)->Arg(0)->Arg(1);

// The core's camera-ray path on one thread: a context per sample, the
// trace, a black shading, the sample's fragment into the bucket's region
// and the bucket into the image.
struct Black : Shadeable {
  void shade(KaloInterface& ctx) override { ctx.result.setOpaqueBlack(); }
};

void BM_KaloCameraRays(benchmark::State& state) {
  static Black black;
  KaloCore core;
  core.setNumThreads(1);
  core.getSettings().pixelSubdivs = 1;
  KaloScene scene;
  KaloMeshDesc m = benchMesh();
  m.shadeable = &black;
  scene.addMesh(m);
  const int W = 256;
  scene.camera.setup(Vector(0, -3, 0), Vector(0, 1, 0), Vector(0, 0, 1), 0.8f, W, W);
  for (auto _ : state) core.renderFrame(scene, W, W);
  state.SetItemsProcessed(state.iterations() * std::int64_t(W) * W);
}
BENCHMARK(BM_KaloCameraRays)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
