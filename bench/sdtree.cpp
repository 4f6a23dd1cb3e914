// The static triangle tree beside Embree (what a user would pick instead) on
// the same 1 M triangles and the same rays: build speed in triangles per
// second, on one thread and on all, and single-ray queries per second, each
// alone and both in turns.
#include <array>
#include <benchmark/benchmark.h>
#include <embree3/rtcore.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "kgeom/edgetriangle.h"
#include "kgeom/sdtree.h"
#include "kutils/numa.h"
#include "kutils/threadmanager.h"
#include "ratios.h"
#include "threadclock.h"

namespace {

using kalobench::threadSeconds;

using namespace KUtils;

constexpr int kTriangles = 1000000;
constexpr int kRays = 1 << 16;

using Tri = EdgeTriangle;
using Tree = EdgeTriangleTree;

// Small triangles scattered through the cube [-1, 1]^3, and rays from a
// sphere of radius 3 towards points inside the cube.
struct Data {
  std::vector<float> xyz;
  std::vector<unsigned> index;
  std::vector<std::array<double, 3>> org;
  std::vector<Vector> dir;
  Data() {
    std::mt19937 rng(77);
    std::uniform_real_distribution<float> p(-1.0f, 1.0f), e(-0.01f, 0.01f);
    for (int i = 0; i < kTriangles; i++) {
      const float c[3] = {p(rng), p(rng), p(rng)};
      for (int v = 0; v < 3; v++)
        for (int a = 0; a < 3; a++) xyz.push_back(c[a] + e(rng));
      for (int v = 0; v < 3; v++) index.push_back(unsigned(3 * i + v));
    }
    for (int i = 0; i < kRays; i++) {
      Vector o(p(rng), p(rng), p(rng)), t(p(rng), p(rng), p(rng));
      if (o.lengthSqr() < 1e-4f) o = Vector(1, 0, 0);
      o = normalize(o) * 3.0f;
      org.push_back({o.x, o.y, o.z});
      dir.push_back(normalize(t - o));
    }
  }
  void fill(Tree& t) const {
    for (int i = 0; i < kTriangles; i++) {
      const float* v = &xyz[std::size_t(9 * i)];
      Tri* f = t.newFace();
      f->p0 = Vector(v[0], v[1], v[2]);
      f->e1 = Vector(v[3] - v[0], v[4] - v[1], v[5] - v[2]);
      f->e2 = Vector(v[6] - v[0], v[7] - v[1], v[8] - v[2]);
    }
  }
  static const Data& get() {
    static Data d;
    return d;
  }
};

void BM_SDTreeBuild(benchmark::State& state) {
  const Data& d = Data::get();
  const bool threaded = state.range(0) != 0;
  Tree tree;
  d.fill(tree);
  tree.threadedBuild = threaded ? 1 : 0;
  ThreadManager* tm = threaded ? newThreadManager() : nullptr;
  for (auto _ : state) tree.build(nullptr, tm, 0, 0);
  deleteThreadManager(tm);
  state.SetItemsProcessed(state.iterations() * kTriangles);
  state.counters["Mtri/s"] =
      benchmark::Counter(double(kTriangles) * 1e-6, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["threads"] = threaded ? getNumProcessors() : 1;
}
// Both builds warm up first: the first build on a new thread pool starts
// its threads and touches its memory for the first time, on both sides.
BENCHMARK(BM_SDTreeBuild)
    ->Arg(0)
    ->Arg(1)
    ->MinWarmUpTime(0.5)
    ->MinTime(1.5)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

RTCScene embreeScene(RTCDevice dev, const Data& d) {
  RTCScene scene = rtcNewScene(dev);
  RTCGeometry g = rtcNewGeometry(dev, RTC_GEOMETRY_TYPE_TRIANGLE);
  rtcSetSharedGeometryBuffer(g, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, d.xyz.data(), 0, 3 * sizeof(float),
                             d.xyz.size() / 3);
  rtcSetSharedGeometryBuffer(g, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, d.index.data(), 0, 3 * sizeof(unsigned),
                             d.index.size() / 3);
  rtcCommitGeometry(g);
  rtcAttachGeometry(scene, g);
  rtcReleaseGeometry(g);
  rtcCommitScene(scene);
  return scene;
}

void BM_EmbreeBuild(benchmark::State& state) {
  const Data& d = Data::get();
  const bool threaded = state.range(0) != 0;
  RTCDevice dev = rtcNewDevice(threaded ? nullptr : "threads=1");
  for (auto _ : state) {
    RTCScene s = embreeScene(dev, d);
    rtcReleaseScene(s);
  }
  rtcReleaseDevice(dev);
  state.SetItemsProcessed(state.iterations() * kTriangles);
  state.counters["Mtri/s"] =
      benchmark::Counter(double(kTriangles) * 1e-6, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_EmbreeBuild)
    ->Arg(0)
    ->Arg(1)
    ->MinWarmUpTime(0.5)
    ->MinTime(1.5)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

const Tree& rayTree() {
  static Tree* tree = [] {
    Tree* t = new Tree;
    Data::get().fill(*t);
    ThreadManager* tm = newThreadManager();
    t->build(nullptr, tm, 0, 1);
    deleteThreadManager(tm);
    return t;
  }();
  return *tree;
}

int treeRays(const Tree& tree, const Data& d, int begin, int end) {
  int hits = 0;
  for (int i = begin; i < end; i++) {
    double t;
    float w[3];
    hits += tree.intersect(d.org[std::size_t(i)].data(), d.dir[std::size_t(i)], 0.0, 1e30, t, w) != nullptr;
  }
  return hits;
}

void BM_SDTreeRays(benchmark::State& state) {
  const Data& d = Data::get();
  const Tree& tree = rayTree();
  int hits = 0;
  for (auto _ : state) hits += treeRays(tree, d, 0, kRays);
  benchmark::DoNotOptimize(hits);
  state.SetItemsProcessed(state.iterations() * kRays);
  state.counters["Mrays/s"] = benchmark::Counter(double(kRays) * 1e-6, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["hit%"] = 100.0 * hits / double(state.iterations() * kRays);
}
BENCHMARK(BM_SDTreeRays)->Unit(benchmark::kMillisecond);

RTCScene rayScene() {
  static RTCDevice dev = rtcNewDevice(nullptr);
  static RTCScene scene = embreeScene(dev, Data::get());
  return scene;
}

int embreeRays(RTCScene scene, const Data& d, int begin, int end) {
  RTCIntersectContext ctx;
  int hits = 0;
  for (int i = begin; i < end; i++) {
    rtcInitIntersectContext(&ctx);
    RTCRayHit rh;
    rh.ray.org_x = float(d.org[std::size_t(i)][0]);
    rh.ray.org_y = float(d.org[std::size_t(i)][1]);
    rh.ray.org_z = float(d.org[std::size_t(i)][2]);
    rh.ray.dir_x = d.dir[std::size_t(i)].x;
    rh.ray.dir_y = d.dir[std::size_t(i)].y;
    rh.ray.dir_z = d.dir[std::size_t(i)].z;
    rh.ray.tnear = 0.0f;
    rh.ray.tfar = std::numeric_limits<float>::infinity();
    rh.ray.mask = 0xFFFFFFFF;
    rh.ray.flags = 0;
    rh.ray.time = 0.0f;
    rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
    rtcIntersect1(scene, &ctx, &rh);
    hits += rh.hit.geomID != RTC_INVALID_GEOMETRY_ID;
  }
  return hits;
}

void BM_EmbreeRays(benchmark::State& state) {
  const Data& d = Data::get();
  RTCScene scene = rayScene();
  int hits = 0;
  for (auto _ : state) hits += embreeRays(scene, d, 0, kRays);
  benchmark::DoNotOptimize(hits);
  state.SetItemsProcessed(state.iterations() * kRays);
  state.counters["Mrays/s"] = benchmark::Counter(double(kRays) * 1e-6, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["hit%"] = 100.0 * hits / double(state.iterations() * kRays);
}
BENCHMARK(BM_EmbreeRays)->Unit(benchmark::kMillisecond);

// Each run's ratio of the rays side by side, for the summary.
std::vector<double> sideBySideRuns;

// The median of a run's figures and their range, for the summary.
struct Spread {
  double median = 0.0, low = 0.0, high = 0.0;
  std::size_t runs = 0;
};
Spread spreadOf(std::vector<double> v) {
  Spread s;
  if (v.empty()) return s;
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  s.median = n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
  s.low = v.front();
  s.high = v.back();
  s.runs = n;
  return s;
}

// Both on the same rays in turns of a few thousand, each turn timed on its
// own thread's clock: on a shared machine both meet the same load, and the
// ratio holds where the separate figures drift with it.
void BM_RaysSideBySide(benchmark::State& state) {
  const Data& d = Data::get();
  const Tree& tree = rayTree();
  RTCScene scene = rayScene();
  constexpr int kTurn = 2048;
  double ours = 0.0, theirs = 0.0;
  int hitsOurs = 0, hitsTheirs = 0;
  for (auto _ : state) {
    for (int begin = 0; begin < kRays; begin += kTurn) {
      const int end = begin + kTurn < kRays ? begin + kTurn : kRays;
      const double t0 = threadSeconds();
      hitsOurs += treeRays(tree, d, begin, end);
      const double t1 = threadSeconds();
      hitsTheirs += embreeRays(scene, d, begin, end);
      const double t2 = threadSeconds();
      ours += t1 - t0;
      theirs += t2 - t1;
    }
  }
  if (hitsOurs != hitsTheirs) state.SkipWithError("the tree and Embree hit different numbers of rays");
  const double rays = double(state.iterations()) * kRays;
  if (theirs > 0.0) sideBySideRuns.push_back(ours / theirs);
  state.counters["tree_ns/ray"] = ours / rays * 1e9;
  state.counters["embree_ns/ray"] = theirs / rays * 1e9;
  state.counters["tree/embree"] = theirs > 0.0 ? ours / theirs : 0.0;
}
BENCHMARK(BM_RaysSideBySide)->Unit(benchmark::kMillisecond);

// Both builds on one thread in turns, on the process's processor clock
// (what a build costs without the time it waited for a processor, any
// thread Embree starts counted), in a process of their own: once a device
// of every thread exists (the ray benchmarks make one), Embree's task
// scheduler keeps its workers, and a later "threads=1" device builds on all
// of them. The child checks that its builds ran on one thread (processor
// time within a few percent of the wall clock) and says so.
struct OneThreadBuilds {
  double oursMs = 0.0, embreeMs = 0.0, embreeThreads = 0.0;
  int turns = 0;
};

OneThreadBuilds runOneThreadBuilds(int turns) {
  const Data& d = Data::get();
  RTCDevice dev = rtcNewDevice("threads=1");
  Tree tree;
  d.fill(tree);
  tree.threadedBuild = 0;
  double ours = 0.0, theirs = 0.0, theirsWall = 0.0;
  const auto now = kalobench::processSeconds;
  for (int k = 0; k < turns; k++) {
    const double t0 = now();
    tree.build(nullptr, nullptr, 0, 0);
    const double t1 = now(), w1 = kalobench::wallSeconds();
    rtcReleaseScene(embreeScene(dev, d));
    const double t2 = now(), w2 = kalobench::wallSeconds();
    ours += t1 - t0;
    theirs += t2 - t1;
    theirsWall += w2 - w1;
  }
  rtcReleaseDevice(dev);
  OneThreadBuilds r;
  r.turns = turns;
  r.oursMs = ours / turns * 1e3;
  r.embreeMs = theirs / turns * 1e3;
  // Processor time over wall time: 1 when Embree built on one thread (less
  // when this process waited for a processor).
  r.embreeThreads = theirsWall > 0.0 ? theirs / theirsWall : 0.0;
  return r;
}

// What the one-thread builds' process measured in each run, for the
// summary.
std::vector<OneThreadBuilds> oneThreadRuns;

void BM_BuildSideBySide(benchmark::State& state) {
  OneThreadBuilds r;
  for (auto _ : state) {
    // popen's shell is the process that reads /proc/self/exe: name this
    // program by its own path.
    char self[4096] = {};
    const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (n <= 0) {
      state.SkipWithError("this program's path is unknown");
      return;
    }
    const std::string command = "'" + std::string(self, std::size_t(n)) + "' --one-thread-builds 8";
    FILE* child = popen(command.c_str(), "r");
    if (!child) {
      state.SkipWithError("the one-thread builds' process did not start");
      return;
    }
    const int read = std::fscanf(child, "%lf %lf %lf %d", &r.oursMs, &r.embreeMs, &r.embreeThreads, &r.turns);
    if (pclose(child) != 0 || read != 4) {
      state.SkipWithError("the one-thread builds' process failed");
      return;
    }
  }
  if (r.embreeThreads > 1.1) state.SkipWithError("Embree's one-thread build ran on more than one thread");
  oneThreadRuns.push_back(r);
  state.counters["tree_ms"] = r.oursMs;
  state.counters["embree_ms"] = r.embreeMs;
  state.counters["tree/embree"] = r.embreeMs > 0.0 ? r.oursMs / r.embreeMs : 0.0;
  state.counters["embree_cpu/wall"] = r.embreeThreads;
  state.counters["load"] = kalobench::loadAverage();
}
BENCHMARK(BM_BuildSideBySide)->Unit(benchmark::kMillisecond)->Iterations(1);

// Both builds on every processor in turns, each on the wall clock: on a
// shared machine both meet the same load, where the separate figures above
// each meet their own.
std::vector<double> allThreadRuns;

void BM_AllThreadBuildsSideBySide(benchmark::State& state) {
  const Data& d = Data::get();
  Tree tree;
  d.fill(tree);
  ThreadManager* tm = newThreadManager();
  RTCDevice dev = rtcNewDevice(nullptr);
  // A turn of each first: thread pools started, memory touched.
  tree.build(nullptr, tm, 0, 0);
  rtcReleaseScene(embreeScene(dev, d));
  double ours = 0.0, theirs = 0.0;
  int turns = 0;
  for (auto _ : state) {
    const double t0 = kalobench::wallSeconds();
    tree.build(nullptr, tm, 0, 0);
    const double t1 = kalobench::wallSeconds();
    rtcReleaseScene(embreeScene(dev, d));
    const double t2 = kalobench::wallSeconds();
    ours += t1 - t0;
    theirs += t2 - t1;
    turns++;
  }
  rtcReleaseDevice(dev);
  deleteThreadManager(tm);
  if (theirs > 0.0) allThreadRuns.push_back(ours / theirs);
  state.counters["tree_ms"] = ours / turns * 1e3;
  state.counters["embree_ms"] = theirs / turns * 1e3;
  state.counters["tree/embree"] = theirs > 0.0 ? ours / theirs : 0.0;
  state.counters["load"] = kalobench::loadAverage();
}
BENCHMARK(BM_AllThreadBuildsSideBySide)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--one-thread-builds") == 0) {
    const OneThreadBuilds r = runOneThreadBuilds(std::max(1, std::atoi(argv[2])));
    std::printf("%.6f %.6f %.6f %d\n", r.oursMs, r.embreeMs, r.embreeThreads, r.turns);
    return 0;
  }
  // --plain-walk: the tree walks with its build for any x86-64 processor
  // rather than the processor's best.
  const bool plainWalk = kalobench::takeFlag(argc, argv, "--plain-walk");
  const bool avx2 = !plainWalk && useLeafWalk(SDLeafWalk::avx2);
  if (plainWalk) useLeafWalk(SDLeafWalk::plain);
  std::printf(
      "sdtree: 1 M small triangles and 65536 rays; the tree (double-precision face tests, double origins, float "
      "directions, its walk built for %s) against Embree 3 (float, single rays, rtcIntersect1, built for the "
      "processor's best); rays on one thread, apart and side by side in turns on each one's thread clock; builds on "
      "one thread in a process of their own, and on every processor\n",
      avx2 ? "AVX2" : "any x86-64 processor");
  const int status = kalobench::runWithRatios(
      argc, argv,
      {{"BM_SDTreeBuild/1/min_time:1.500/min_warmup_time:0.500/real_time",
        "BM_EmbreeBuild/1/min_time:1.500/min_warmup_time:0.500/real_time", "tree build against Embree, every processor",
        true, 1.5},
       {"BM_SDTreeRays", "BM_EmbreeRays", "tree rays against Embree, one thread", false, 1.5}});
  const Spread rays = spreadOf(sideBySideRuns);
  if (status == 0 && rays.runs > 0)
    std::printf(
        "%-46s %6.2fx  (in turns, on each one's thread clock; median [%.2f-%.2f] of %zu runs)  target <= "
        "1.5x: %s\n",
        "tree rays against Embree, side by side", rays.median, rays.low, rays.high, rays.runs,
        rays.median <= 1.5 ? "met" : "NOT met");
  const Spread all = spreadOf(allThreadRuns);
  if (status == 0 && all.runs > 0)
    std::printf("%-46s %6.2fx  (in turns, on the wall clock; median [%.2f-%.2f] of %zu runs)  target <= 1.5x: %s\n",
                "tree build against Embree, every processor, side by side", all.median, all.low, all.high, all.runs,
                all.median <= 1.5 ? "met" : "NOT met");
  std::vector<double> builds, oursMs, embreeMs, embreeThreads;
  for (const OneThreadBuilds& r : oneThreadRuns)
    if (r.turns > 0 && r.embreeMs > 0.0) {
      builds.push_back(r.oursMs / r.embreeMs);
      oursMs.push_back(r.oursMs);
      embreeMs.push_back(r.embreeMs);
      embreeThreads.push_back(r.embreeThreads);
    }
  const Spread b = spreadOf(builds);
  if (status == 0 && b.runs > 0)
    std::printf(
        "%-46s %6.2fx  (%.4g ms against %.4g ms of processor time a build, %d turns in a process of their own, "
        "Embree on %.2f processors; median [%.2f-%.2f] of %zu runs)  target <= 1.5x: %s\n",
        "tree build against Embree, one thread", b.median, spreadOf(oursMs).median, spreadOf(embreeMs).median,
        oneThreadRuns.front().turns, spreadOf(embreeThreads).median, b.low, b.high, b.runs,
        b.median <= 1.5 ? "met" : "NOT met");
  return status;
}
