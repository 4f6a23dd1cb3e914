// The whole render path against Embree alone on the same rays. A scene in
// the manner of the demo (a floor, spheres and a box with diffuse
// materials, a point light with shadows, a dome light, GI of two bounces) is
// rendered by the core; the same geometry is then traced with Embree called
// directly, with as many closest-hit and occlusion rays as the render
// reported, made the way the render makes them (camera rays, shadow rays to
// the lights from the hits, cosine GI rays). Items per second are rays per
// second; the render's share of Embree's rate is the render path's overhead.
// The render runs on 1 thread and on more, for its thread scaling, and so
// do the Embree rays alone, for the scaling the machine gives them.
#include <benchmark/benchmark.h>
#include <embree3/rtcore.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <cmath>
#include <ctime>
#include <limits>
#include <random>
#include <thread>
#include <vector>

#include "bsdfhelpers/diffusebrdf.h"
#include "kalo/core.h"
#include "kalo/lights.h"
#include "krender/primitives.h"
#include "kutils/numa.h"
#include "render_setup.h"
#include "scene_builder.h"
#include "test_materials.h"
#include "threadclock.h"
#include "tracer/tracer.h"

namespace {

using kalobench::threadSeconds;

using namespace KUtils;
using namespace KUtils::testing;

// Fills the suite's diffuse lobe for a context, as its materials do:
// inline, as the bench's material fills one at every hit.
inline void fillSuiteDiffuse(MyDiffuseBRDF& b, KaloContext& ctx, const KUtils::Color& color,
                             const KUtils::Color& transparency, int doubleSided) {
  // Asked first, so that the lobe's fields are written in one run after it.
  KaloGlobalLightManager* lm = ctx.getLightManager();
  const int mis = lm ? lm->useMIS(ctx) : 0;
  b.diffuseColor = color;
  b.transparency = transparency;
  b.colorTexture = nullptr;
  b.textureAmount = 0.0f;
  b.context = &ctx;
  b.multipleImportance = mis;
  b.doubleSided = doubleSided;
  b.frameBuilt = 0;
  b.colorComplete = 0;
  b.setupSide = ctx.backSide;
  b.orenNayarA = 1.0f;
  b.orenNayarB = 0.0f;
  b.roughnessOn = 0;
  b.useIrradianceMap = 1;
  const Vector n = ctx.normalFlipped ? -ctx.normal : ctx.normal;
  b.storedNormal = n;
  b.evalNormal = n;
}

// The suite's diffuse lobe without the test materials' call recording,
// which would count every call on one shared word.
class BenchLambert : public PooledRecordingMtl<MyDiffuseBRDF> {
 public:
  KUtils::Color colour{0.7f, 0.7f, 0.7f};
  BSDFSampler* getBSDF(KaloContext& ctx, int) override {
    if (!pools.hasPools()) return nullptr;
    auto* e = take(ctx);
    fillSuiteDiffuse(*e, ctx, colour, KUtils::Color(0.0f), 1);
    return e;
  }
  void releaseBSDF(KaloContext& ctx, BSDFSampler* bsdf) override { giveBack(ctx, bsdf); }
};

// The bench materials' shadeables, declared opaque for shadows as a
// material that knows it is would be, so that shadow rays end at the first
// occluder without shading it. `declared` off shades every occluder, for
// the figure without the shortcut.
struct OpaqueShadeable : Shadeable {
  Shadeable* inner = nullptr;
  static inline int declared = 1;
  void shade(KaloInterface& ctx) override { inner->shade(ctx); }
  int isOpaqueForShadows() override { return declared; }
};

constexpr int kWidth = 96, kHeight = 45;

struct SphereSpec {
  double x, y, z, r;
};
const SphereSpec kSpheres[] = {{-3.0, 0, 1.0, 1.0}, {-0.8, 0.5, 0.8, 0.8}, {1.2, -0.3, 0.9, 0.9}, {3.2, 0.4, 1.1, 1.1}};
const Vector kBoxLo(-1.8, 2.0, 0.0), kBoxHi(1.8, 3.0, 2.2);
const Vector kLight(3.0, -6.0, 8.0);

// The scene once for the render and once as a bare tracer scene.
struct DemoScene {
  RenderSetup setup{3};
  BenchLambert floorMtl, ballMtl;
  OpaqueShadeable floorShade, ballShade;
  KaloPointLight point;
  KaloDomeLight dome;
  tracer::TraceScene bare;

  DemoScene() {
    floorMtl.colour = KUtils::Color(0.6f, 0.6f, 0.55f);
    ballMtl.colour = KUtils::Color(0.5f, 0.6f, 0.7f);
    KaloRenderSettings& s = setup.core.getSettings();
    s.pixelSubdivs = 3;
    s.lightSubdivs = 5;
    s.giOn = 1;
    s.giDepth = 2;
    s.giRays = 12;
    KaloMeshDesc floor = makeQuad(Vector(-20, -20, 0), Vector(40, 0, 0), Vector(0, 40, 0));
    KaloMeshDesc box = makeBox(kBoxLo, kBoxHi, false);
    floorShade.inner = setup.shadeable(&floorMtl);
    ballShade.inner = setup.shadeable(&ballMtl);
    addBare(floor);
    addBare(box);
    addMesh(floor, floorShade);
    addMesh(box, ballShade);
    // Spheres as meshes, so that Embree alone traces exactly the render's
    // geometry without the core's own sphere code.
    for (const SphereSpec& b : kSpheres) {
      KaloMeshDesc ball = makeSphereMesh(Vector(float(b.x), float(b.y), float(b.z)), float(b.r), 48, 48);
      addBare(ball);
      addMesh(ball, ballShade);
    }
    point.position = kLight;
    point.color = KUtils::Color(1.0f);
    point.intensity = 60.0f;
    point.castShadows = true;
    setup.scene.addLight(&point);
    dome.color = KUtils::Color(0.6f, 0.7f, 0.9f);
    dome.intensity = 0.3f;
    dome.castShadows = true;
    dome.subdivs = 5;
    setup.scene.addLight(&dome, &dome);
    setup.scene.camera.setup(Vector(0.2f, -13.0f, 3.4f), Vector(0.0f, 13.0f, -2.5f), Vector(0, 0, 1),
                             46.0f * 3.14159265f / 180.0f, kWidth, kHeight);
    bare.commit();
  }
  void addMesh(KaloMeshDesc m, OpaqueShadeable& shade) {
    m.shadeable = &shade;
    setup.scene.addMesh(m);
  }
  void addBare(const KaloMeshDesc& m) {
    bare.addTriangleMesh(m.positions.data(), int(m.positions.size() / 3), m.faces.data(), int(m.faces.size() / 3));
  }
  static DemoScene& get() {
    static DemoScene d;
    return d;
  }
};

// The rays of the render's kinds, made with Embree alone: camera rays
// through the pixels, at each hit one shadow ray to the point light and
// dome-light shadow rays, and cosine GI rays whose hits get shadow rays of
// their own.
struct RayMix {
  std::vector<tracer::TraceRay> closest, occlusion;
  std::uint64_t renderRays = 0, renderShadow = 0;

  void build(const DemoScene& d, std::uint64_t rays, std::uint64_t shadowRays) {
    renderRays = rays;
    renderShadow = shadowRays;
    const std::uint64_t wantClosest = rays - shadowRays, wantOcclusion = shadowRays;
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> U(0.0f, 1.0f);
    const Vector eye(0.2f, -13.0f, 3.4f), fwd = normalize(Vector(0.0f, 13.0f, -2.5f));
    const Vector right = normalize(cross(fwd, Vector(0, 0, 1))), up = cross(right, fwd);
    const float half = std::tan(23.0f * 3.14159265f / 180.0f);
    auto ray = [](const Vector& o, const Vector& dir, double tmax) {
      tracer::TraceRay r;
      r.org[0] = o.x, r.org[1] = o.y, r.org[2] = o.z;
      r.dir[0] = dir.x, r.dir[1] = dir.y, r.dir[2] = dir.z;
      r.tmin = 1e-4;
      r.tmax = tmax;
      return r;
    };
    auto shadowsAt = [&](const Vector& p, const Vector& n) {
      Vector toLight = kLight - p;
      float dist = std::sqrt(toLight.lengthSqr());
      occlusion.push_back(ray(p, toLight / dist, dist));
      for (int k = 0; k < 2 && occlusion.size() < wantOcclusion; k++) {
        Vector dir = normalize(n + Vector(U(rng) - 0.5f, U(rng) - 0.5f, U(rng) - 0.5f) * 1.6f);
        occlusion.push_back(ray(p, dir, 1e18));
      }
    };
    auto bounce = [&](const Vector& n) {
      float a = 6.2831853f * U(rng), r2 = U(rng), r = std::sqrt(r2);
      Vector t = std::fabs(n.z) < 0.9f ? normalize(cross(n, Vector(0, 0, 1))) : normalize(cross(n, Vector(1, 0, 0)));
      Vector b = cross(n, t);
      return normalize(t * (r * std::cos(a)) + b * (r * std::sin(a)) + n * std::sqrt(1.0f - r2));
    };
    while (closest.size() < wantClosest || occlusion.size() < wantOcclusion) {
      float px = (U(rng) * 2.0f - 1.0f) * half, py = (U(rng) * 2.0f - 1.0f) * half * kHeight / kWidth;
      tracer::TraceRay cam = ray(eye, normalize(fwd + right * px + up * py), 1e18);
      cam.tmin = 0.0;
      closest.push_back(cam);
      tracer::TraceHit h;
      if (!d.bare.intersect(cam, h)) continue;
      Vector p = Vector(float(cam.org[0]), float(cam.org[1]), float(cam.org[2])) +
                 Vector(cam.dir[0], cam.dir[1], cam.dir[2]) * float(h.t);
      Vector n = normalize(Vector(h.ng[0], h.ng[1], h.ng[2]));
      if (dot(n, Vector(cam.dir[0], cam.dir[1], cam.dir[2])) > 0) n = n * -1.0f;
      shadowsAt(p, n);
      for (int g = 0; g < 12 && closest.size() < wantClosest; g++) {
        tracer::TraceRay gi = ray(p, bounce(n), 1e18);
        closest.push_back(gi);
        tracer::TraceHit gh;
        if (d.bare.intersect(gi, gh) && occlusion.size() < wantOcclusion) {
          Vector q = p + Vector(gi.dir[0], gi.dir[1], gi.dir[2]) * float(gh.t);
          Vector m = normalize(Vector(gh.ng[0], gh.ng[1], gh.ng[2]));
          if (dot(m, Vector(gi.dir[0], gi.dir[1], gi.dir[2])) > 0) m = m * -1.0f;
          shadowsAt(q, m);
        }
      }
    }
    closest.resize(wantClosest);
    occlusion.resize(wantOcclusion);
  }
};

RayMix& mix() {
  static RayMix m;
  return m;
}

void renderOnce(DemoScene& d, int threads) {
  d.setup.core.setNumThreads(threads);
  d.setup.core.bucketSize = 8;
  // Through the host plug-in's session: it gives the materials their
  // render begin and end (their per-thread pools).
  d.setup.session.render(d.setup.scene, kWidth, kHeight);
}

void BM_RenderDemo(benchmark::State& state) {
  DemoScene& d = DemoScene::get();
  const int threads = int(state.range(0));
  std::uint64_t rays = 0;
  const double cpu0 = kalobench::processSeconds();
  for (auto _ : state) {
    renderOnce(d, threads);
    rays += d.setup.core.getStats().rays;
  }
  // The threads' CPU time per frame: against the 1-thread figure it tells
  // the work the threads add (contention) from the time the machine's other
  // load takes from them, which only the wall time shows.
  state.counters["cpu ms/frame"] = 1e3 * (kalobench::processSeconds() - cpu0) / double(state.iterations());
  const KaloRenderStats& s = d.setup.core.getStats();
  if (mix().closest.empty()) mix().build(d, s.rays, s.shadowRays);
  state.SetItemsProcessed(std::int64_t(rays));
  state.counters["threads"] = threads;
  state.counters["rays/frame"] = double(s.rays);
  state.counters["shadow share"] = double(s.shadowRays) / double(s.rays);
  state.counters["GI share"] = double(s.giRays) / double(s.rays);
}

// The same with every shadow occluder set up and shaded for its
// transparency (the materials not declared opaque).
void BM_RenderDemoShadedOccluders(benchmark::State& state) {
  DemoScene& d = DemoScene::get();
  OpaqueShadeable::declared = 0;
  std::uint64_t rays = 0;
  for (auto _ : state) {
    renderOnce(d, 1);
    rays += d.setup.core.getStats().rays;
  }
  OpaqueShadeable::declared = 1;
  state.SetItemsProcessed(std::int64_t(rays));
}

// Traces share k of n of the ray mix (a contiguous part of each kind)
// with Embree alone; answers the hits.
std::uint64_t traceMixShare(RTCScene scene, const RayMix& m, int k, int n) {
  RTCIntersectContext ctx;
  rtcInitIntersectContext(&ctx);
  auto fill = [](RTCRay& r, const tracer::TraceRay& t) {
    r.org_x = float(t.org[0]), r.org_y = float(t.org[1]), r.org_z = float(t.org[2]);
    r.dir_x = t.dir[0], r.dir_y = t.dir[1], r.dir_z = t.dir[2];
    r.tnear = float(t.tmin);
    r.tfar = tracer::farOf(t.tmax);
    r.time = 0.0f;
    r.mask = 0xFFFFFFFFu;
    r.id = 0;
    r.flags = 0;
  };
  auto part = [&](std::size_t size, std::size_t& b, std::size_t& e) {
    b = size * std::size_t(k) / std::size_t(n);
    e = size * std::size_t(k + 1) / std::size_t(n);
  };
  std::uint64_t hits = 0;
  std::size_t b, e;
  part(m.closest.size(), b, e);
  for (std::size_t i = b; i < e; i++) {
    RTCRayHit rh;
    fill(rh.ray, m.closest[i]);
    rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
    rh.hit.instID[0] = RTC_INVALID_GEOMETRY_ID;
    rtcIntersect1(scene, &ctx, &rh);
    hits += rh.hit.geomID != RTC_INVALID_GEOMETRY_ID;
  }
  part(m.occlusion.size(), b, e);
  for (std::size_t i = b; i < e; i++) {
    RTCRay r;
    fill(r, m.occlusion[i]);
    rtcOccluded1(scene, &ctx, &r);
    hits += r.tfar < 0.0f;
  }
  return hits;
}

const RayMix& builtMix(DemoScene& d) {
  if (mix().closest.empty()) {
    renderOnce(d, 1);
    mix().build(d, d.setup.core.getStats().rays, d.setup.core.getStats().shadowRays);
  }
  return mix();
}

// Embree alone on the render's ray mix, one thread.
void BM_EmbreeRayMix(benchmark::State& state) {
  DemoScene& d = DemoScene::get();
  const RayMix& m = builtMix(d);
  RTCScene scene = static_cast<RTCScene>(d.bare.embreeScene());
  std::uint64_t hits = 0;
  for (auto _ : state) hits += traceMixShare(scene, m, 0, 1);
  benchmark::DoNotOptimize(hits);
  state.SetItemsProcessed(state.iterations() * std::int64_t(m.closest.size() + m.occlusion.size()));
  state.counters["rays/frame"] = double(m.closest.size() + m.occlusion.size());
}

// The same rays shared out to n threads that live for the whole run and
// meet at a barrier per frame: how this machine scales these rays with no
// code of ours, the measure of what the render's thread scaling can reach
// (its CPU time per frame against the 1-thread figure shows what running
// side by side costs every thread: caches, memory, the host's other load).
void BM_EmbreeRayMixThreads(benchmark::State& state) {
  DemoScene& d = DemoScene::get();
  const RayMix& m = builtMix(d);
  RTCScene scene = static_cast<RTCScene>(d.bare.embreeScene());
  const int n = int(state.range(0));
  std::atomic<bool> stop{false};
  std::atomic<std::uint64_t> hits{0};
  std::barrier start(n), end(n);
  std::vector<std::thread> helpers;
  auto share = [&](int k) { hits += traceMixShare(scene, m, k, n); };
  for (int k = 1; k < n; k++)
    helpers.emplace_back([&, k] {
      for (;;) {
        start.arrive_and_wait();
        if (stop.load()) return;
        share(k);
        end.arrive_and_wait();
      }
    });
  const double cpu0 = kalobench::processSeconds();
  for (auto _ : state) {
    start.arrive_and_wait();
    share(0);
    end.arrive_and_wait();
  }
  const double cpu = kalobench::processSeconds() - cpu0;
  stop.store(true);
  start.arrive_and_wait();
  for (std::thread& t : helpers) t.join();
  benchmark::DoNotOptimize(hits.load());
  state.counters["cpu ms/frame"] = 1e3 * cpu / double(state.iterations());
  state.counters["threads"] = n;
  state.SetItemsProcessed(state.iterations() * std::int64_t(m.closest.size() + m.occlusion.size()));
}

// A loop of the render's per-thread working set with no code of ours and
// nothing shared: each of n threads chases pointers through a buffer of its
// own, one 64-byte line per step in a random cycle, the same steps a frame
// at any n. A cache simulation of the render's frames puts its hot code and
// data at about 0.5-1 MB a thread (per frame it misses a 512 KB cache 0.49 M
// times, a 1 MB one 0.13 M times, Embree's nodes and the meshes' faces the
// most), just inside a core's 1 MB L2; the loop's 768 KB is that size, its
// 256 KB well inside. Its CPU time per frame at n threads against 1 thread
// is what this machine takes from such a working set when its cores are
// busy, the measure for the render's own rise.
struct ChaseLine {
  ChaseLine* next;
  char pad[56];
};

std::vector<ChaseLine> chaseCycle(std::size_t bytes, unsigned seed) {
  std::vector<ChaseLine> lines(bytes / sizeof(ChaseLine));
  std::vector<std::size_t> order(lines.size());
  for (std::size_t i = 0; i < order.size(); i++) order[i] = i;
  std::shuffle(order.begin(), order.end(), std::mt19937(seed));
  for (std::size_t i = 0; i < order.size(); i++) lines[order[i]].next = &lines[order[(i + 1) % order.size()]];
  return lines;
}

// Runs work(k) on n threads, k = 0 .. n - 1, once a benchmark frame, the
// threads living for the whole run and meeting at a barrier per frame as
// in BM_EmbreeRayMixThreads. Sets "cpu ms/frame" (every thread, barrier
// included) and answers the threads' CPU seconds inside work alone.
template <class Work>
double framesOnThreads(benchmark::State& state, int n, const Work& work) {
  // Each thread's CPU time in work, written once when it stops.
  std::vector<double> seconds(std::size_t(n), 0.0);
  std::atomic<bool> stop{false};
  std::barrier start(n), end(n);
  auto timed = [&](int k) {
    const double t0 = threadSeconds();
    work(k);
    return threadSeconds() - t0;
  };
  std::vector<std::thread> helpers;
  for (int k = 1; k < n; k++)
    helpers.emplace_back([&, k] {
      double mine = 0.0;
      for (;;) {
        start.arrive_and_wait();
        if (stop.load()) break;
        mine += timed(k);
        end.arrive_and_wait();
      }
      seconds[std::size_t(k)] = mine;
    });
  double mine = 0.0;
  const double cpu0 = kalobench::processSeconds();
  for (auto _ : state) {
    start.arrive_and_wait();
    mine += timed(0);
    end.arrive_and_wait();
  }
  const double cpu = kalobench::processSeconds() - cpu0;
  stop.store(true);
  start.arrive_and_wait();
  for (std::thread& t : helpers) t.join();
  seconds[0] = mine;
  state.counters["cpu ms/frame"] = 1e3 * cpu / double(state.iterations());
  state.counters["threads"] = n;
  double sum = 0.0;
  for (double t : seconds) sum += t;
  return sum;
}

void BM_WorkingSetThreads(benchmark::State& state) {
  const int n = int(state.range(0));
  const std::size_t bytes = std::size_t(state.range(1)) * 1024;
  constexpr long kSteps = 1 << 20;
  std::vector<std::vector<ChaseLine>> buffers;
  for (int k = 0; k < n; k++) buffers.push_back(chaseCycle(bytes, unsigned(k + 1)));
  std::atomic<std::uintptr_t> sink{0};
  const double seconds = framesOnThreads(state, n, [&](int k) {
    const ChaseLine* p = buffers[std::size_t(k)].data();
    for (long i = 0; i < kSteps; i++) p = p->next;
    sink.fetch_add(reinterpret_cast<std::uintptr_t>(p), std::memory_order_relaxed);
  });
  benchmark::DoNotOptimize(sink.load());
  state.counters["ns/step"] = 1e9 * seconds / (double(state.iterations()) * double(n) * double(kSteps));
}

// A loop that touches no memory, bound by the core's integer ports (eight
// independent add chains), on n threads: its adds per ns of a thread's CPU
// time drop only where a thread shares its physical core's ports with
// another running one (SMT siblings, which the guest does not see as such).
// A chain of dependent adds would not show it: one chain leaves the ports
// free for a sibling.
void BM_AluPortsThreads(benchmark::State& state) {
  const int n = int(state.range(0));
  constexpr long kAdds = 1 << 26;
  const double seconds = framesOnThreads(state, n, [&](int k) {
    std::uint64_t a = std::uint64_t(k), b = a + 1, c = a + 2, d = a + 3, e = a + 4, f = a + 5, g = a + 6, h = a + 7;
    for (long i = 0; i < kAdds; i += 8)
      asm volatile(
          "add %8, %0\n\tadd %8, %1\n\tadd %8, %2\n\tadd %8, %3\n\t"
          "add %8, %4\n\tadd %8, %5\n\tadd %8, %6\n\tadd %8, %7"
          : "+r"(a), "+r"(b), "+r"(c), "+r"(d), "+r"(e), "+r"(f), "+r"(g), "+r"(h)
          : "r"(i));
    benchmark::DoNotOptimize(a + b + c + d + e + f + g + h);
  });
  state.counters["adds/ns"] = double(state.iterations()) * double(n) * double(kAdds) / (1e9 * seconds);
}

void threadCounts(benchmark::internal::Benchmark* b) {
  const int most = KUtils::getNumProcessors();
  for (int n : {1, 2, 4, 8})
    if (n < most) b->Arg(n);
  b->Arg(most);
}

// Thread counts as threadCounts, at each of the working-set sizes.
void workingSetArgs(benchmark::internal::Benchmark* b) {
  b->ArgNames({"threads", "KB"});
  const int most = KUtils::getNumProcessors();
  for (int kb : {256, 768}) {
    for (int n : {1, 2, 4, 8})
      if (n < most) b->Args({n, kb});
    b->Args({most, kb});
  }
}

}  // namespace

BENCHMARK(BM_RenderDemo)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RenderDemoShadedOccluders)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EmbreeRayMix)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RenderDemo)->Apply(threadCounts)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EmbreeRayMixThreads)->Apply(threadCounts)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WorkingSetThreads)->Apply(workingSetArgs)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AluPortsThreads)->Apply(threadCounts)->UseRealTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
