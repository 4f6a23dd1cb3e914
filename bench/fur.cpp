// The fur: strands generated per second on one thread; the fur ball (a
// sphere of 1024 faces with about 60000 strands of 8 knots) set up and
// rendered on every thread through the core's hair tree and through faces
// expanded on demand, still and moving; and the fur's strands traced on
// one thread through the hair tree beside Embree's flat linear curves over
// the same strands (build and trace).
#include <benchmark/benchmark.h>
#include <embree3/rtcore.h>

#include <cmath>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "embreecurves.h"
#include "embreeray.h"
#include "furgenerate.h"
#include "furinstance.h"
#include "furobject.h"
#include "kalo/camera.h"
#include "kalo/lights.h"
#include "max/core/interface.h"
#include "max/scene/control.h"
#include "max/scene/inode.h"
#include "max/scene/triobject.h"
#include "render_setup.h"
#include "test_materials.h"
#include "threadclock.h"

using namespace KaloFur;
using KaloEmbreeTesting::EmbreeCurves;
using KUtils::RayRecord;
using KUtils::Vector;

namespace {

// A unit sphere of 32 x 16 quads, two triangles each.
INode* sphereNode() {
  TriObject* tri = CreateNewTriObject();
  Mesh& m = tri->GetMesh();
  const int nu = 32, nv = 16;
  m.setNumVerts((nu + 1) * (nv + 1));
  m.setNumFaces(2 * nu * nv);
  for (int j = 0; j <= nv; j++)
    for (int i = 0; i <= nu; i++) {
      const float th = 3.14159265f * float(j) / nv, ph = 6.2831853f * float(i) / nu;
      m.setVert(j * (nu + 1) + i, Point3(std::sin(th) * std::cos(ph), std::sin(th) * std::sin(ph), std::cos(th)));
    }
  int f = 0;
  for (int j = 0; j < nv; j++)
    for (int i = 0; i < nu; i++) {
      const int a = j * (nu + 1) + i, b = a + 1, c = a + nu + 1, d = c + 1;
      m.faces[f].setVerts(a, c, d);
      m.faces[f++].setSmGroup(1);
      m.faces[f].setVerts(a, d, b);
      m.faces[f++].setSmGroup(1);
    }
  return GetCOREInterface()->CreateObjectNode(tri);
}

struct FurBall {
  KUtils::testing::RenderSetup f;
  KUtils::testing::TestLambertMtl white;
  KUtils::KaloPointLight light;
  INode* source = sphereNode();
  KaloFur::KaloFur* fur = new KaloFur::KaloFur();
  INode* node = GetCOREInterface()->CreateObjectNode(fur);
  KaloFurInstance* inst = nullptr;
  KUtils::KaloPinholeCamera cam;

  explicit FurBall(bool onDemand) {
    IParamBlock2* p = fur->blocks[kParamsBlock];
    p->SetValue(kSourceNode, 0, source);
    p->SetValue(kLength, 0, 0.4f);
    p->SetValue(kThickness, 0, 0.006f);
    p->SetValue(kPerArea, 0, 4800.0f);
    p->SetValue(kGravity, 0, -0.5f);
    if (onDemand) node->SetUserPropString(u"Kalo_FurOnDemand", u"1");
    f.core.getSettings().giOn = 0;
    f.core.setNumThreads(int(std::thread::hardware_concurrency()));
    light.position = Vector(-3, -4, 5);
    light.intensity = 60.0f;
    f.scene.addLight(&light);
    cam.setFrame(Vector(0, -4.5f, 0.5f), KUtils::safeNormalize(Vector(0, 4.5f, -0.5f)), Vector(0, 0, 1));
    cam.fov = 0.7f;
    f.core.getSequenceData()->camera = &cam;
    fur->init(ObjectState(fur), node, &f.core);
    fur->renderBegin(0, &f.core);
    inst = static_cast<KaloFurInstance*>(fur->newRenderInstance(node, &f.core, 0));
    inst->shadeable = f.shadeable(&white);
  }
  void compile() {
    fur->frameBegin(0, &f.core);
    inst->frameBegin(0, &f.core);
    inst->compileGeometry(&f.core, f.scene);
  }
  ~FurBall() {
    f.core.getSequenceData()->camera = nullptr;
    inst->renderEnd(&f.core);
    fur->deleteRenderInstance(inst);
    fur->renderEnd(&f.core);
  }
};

void BM_FurGenerateStrands(benchmark::State& state) {
  FurParamSnapshot s;
  NoMaps maps;
  const Vector c[3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0.2f}};
  const Vector n[3] = {{0, 0, 1}, {0.1f, 0, 1}, {0, 0.1f, 1}};
  std::vector<Vector> p(8), a(8), b(8);
  int id = 0, made = 0;
  for (auto _ : state) {
    made += generateStrand(s, maps, 3, id++, c, n, p.data(), a.data(), b.data());
    benchmark::DoNotOptimize(p.data());
  }
  benchmark::DoNotOptimize(made);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FurGenerateStrands);

// Set-up of a frame's fur: faces measured (every strand generated once),
// and for the hair tree the all-strands table and the tree built.
void BM_FurBallCompile(benchmark::State& state) {
  FurBall ball(state.range(0) != 0);
  for (auto _ : state) ball.compile();
  state.counters["strands"] = ball.inst->primitive ? ball.inst->primitive->strandTotal() : 0;
}
BENCHMARK(BM_FurBallCompile)->Arg(0)->Arg(1)->ArgName("onDemand")->Unit(benchmark::kMillisecond);

// A 256 x 256 frame, 1 sample a pixel, no GI, every thread of the machine.
void BM_FurBallRender(benchmark::State& state) {
  FurBall ball(state.range(0) != 0);
  ball.compile();
  for (auto _ : state) {
    std::vector<float> img = ball.f.render(256, 256);
    benchmark::DoNotOptimize(img.data());
  }
}
BENCHMARK(BM_FurBallRender)->Arg(0)->Arg(1)->ArgName("onDemand")->Unit(benchmark::kMillisecond)->UseRealTime();

// The same frame with the ball moving across it under a shutter of 160
// ticks: a moving hair tree, or moving faces expanded on demand.
void BM_FurBallRenderMoving(benchmark::State& state) {
  FurBall ball(state.range(0) != 0);
  AnimateOn();
  ball.source->SetNodeTM(0, Matrix3(1));
  ball.source->SetNodeTM(160, TransMatrix(Point3(0.3f, 0.0f, 0.1f)));
  AnimateOff();
  KUtils::KaloSequenceData* seq = ball.f.core.getSequenceData();
  seq->moblur.on = 1;
  seq->moblur.geometrySamples = 1;
  ball.f.core.getFrameData()->shutterOpen = 0;
  ball.f.core.getFrameData()->shutterClose = 160;
  ball.fur->frameBegin(80, &ball.f.core);
  ball.inst->frameBegin(80, &ball.f.core);
  ball.inst->compileGeometry(&ball.f.core, ball.f.scene);
  if (!ball.inst->moving) state.SkipWithError("the fur does not move");
  for (auto _ : state) {
    if (!ball.f.session.begin(ball.f.scene, 0)) break;
    KUtils::KaloFrameData data;
    data.time = 80.0;
    data.shutterOpen = 0.0;
    data.shutterClose = 160.0;
    data.width = data.height = 256;
    ball.f.session.frame(ball.f.scene, data);
    ball.f.session.end();
  }
  // On demand: the primitives the frames' rays expanded (kept from one
  // frame to the next, so the first frame expands them).
  if (ball.inst->server) state.counters["expansions"] = double(ball.inst->server->numExpansions());
}
BENCHMARK(BM_FurBallRenderMoving)->Arg(0)->Arg(1)->ArgName("onDemand")->Unit(benchmark::kMillisecond)->UseRealTime();

std::vector<RayRecord> cameraRays(int n) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> uni(-1.0f, 1.0f);
  std::vector<RayRecord> out(static_cast<std::size_t>(n));
  for (RayRecord& r : out) {
    r.origin[0] = 0.0;
    r.origin[1] = -4.5;
    r.origin[2] = 0.5;
    r.dir = KUtils::safeNormalize(Vector(0.35f * uni(rng), 1.0f, -0.11f + 0.35f * uni(rng)));
  }
  return out;
}

constexpr int kRays = 64 * 64;

void BM_FurTreeTrace(benchmark::State& state) {
  FurBall ball(false);
  ball.compile();
  const std::vector<RayRecord> rs = cameraRays(kRays);
  KUtils::GenericPrimitive* prim = ball.inst->scenePrimitive.get();
  int hits = 0;
  for (auto _ : state)
    for (RayRecord r : rs) hits += prim->intersectRay(r);
  benchmark::DoNotOptimize(hits);
  state.SetItemsProcessed(state.iterations() * kRays);
  state.counters["hit%"] = 100.0 * hits / double(state.iterations() * kRays);
}
BENCHMARK(BM_FurTreeTrace)->Unit(benchmark::kMillisecond);

void BM_EmbreeCurvesTrace(benchmark::State& state) {
  FurBall ball(false);
  ball.compile();
  EmbreeCurves e;
  e.build(ball.inst->primitive->strandSample());
  const std::vector<RayRecord> rs = cameraRays(kRays);
  int hits = 0;
  for (auto _ : state) hits += KaloEmbreeTesting::countSingleRayHits(e.scene, rs);
  benchmark::DoNotOptimize(hits);
  state.SetItemsProcessed(state.iterations() * kRays);
  state.counters["hit%"] = 100.0 * hits / double(state.iterations() * kRays);
}
BENCHMARK(BM_EmbreeCurvesTrace)->Unit(benchmark::kMillisecond);

// The fur's hair tree (its wide walk and its plain one) and Embree's curves
// over the same strands on the camera rays, in turns (of the argument's
// rays) timed on this thread's clock so that all three meet the same load;
// short turns leave each walk's nodes less in the cache than long ones. The
// walks must agree on every hit. The tree's bytes beside.
void BM_FurTraceSideBySide(benchmark::State& state) {
  FurBall ball(false);
  ball.compile();
  const KUtils::StrandSample& sample = ball.inst->primitive->strandSample();
  const KUtils::StaticHairTree t(sample);
  EmbreeCurves e;
  e.build(sample);
  const std::vector<RayRecord> rs = cameraRays(kRays);
  const int kTurn = int(state.range(0));
  double wide = 0.0, plain = 0.0, theirs = 0.0;
  int hits = 0;
  bool same = true;
  for (auto _ : state) {
    for (int begin = 0; begin < kRays; begin += kTurn) {
      const std::vector<RayRecord> turn(rs.begin() + begin, rs.begin() + begin + kTurn);
      std::vector<RayRecord> a = turn, b = turn;
      const double t0 = kalobench::threadSeconds();
      for (RayRecord& r : a) hits += t.treeIntersectRay(r, 0, 0);
      const double t1 = kalobench::threadSeconds();
      for (RayRecord& r : b) t.treeIntersectRayPlain(r, 0);
      const double t2 = kalobench::threadSeconds();
      hits += KaloEmbreeTesting::countSingleRayHits(e.scene, turn);
      const double t3 = kalobench::threadSeconds();
      wide += t1 - t0;
      plain += t2 - t1;
      theirs += t3 - t2;
      for (int i = 0; i < kTurn; i++)
        same = same && a[size_t(i)].hitDist == b[size_t(i)].hitDist && a[size_t(i)].hitId == b[size_t(i)].hitId &&
               a[size_t(i)].w == b[size_t(i)].w && a[size_t(i)].u == b[size_t(i)].u;
    }
  }
  if (!same) state.SkipWithError("the wide walk and the plain one found different hits");
  benchmark::DoNotOptimize(hits);
  const double n = double(state.iterations()) * kRays;
  state.counters["tree_ns/ray"] = wide / n * 1e9;
  state.counters["plain_ns/ray"] = plain / n * 1e9;
  state.counters["embree_ns/ray"] = theirs / n * 1e9;
  state.counters["tree/embree"] = theirs > 0.0 ? wide / theirs : 0.0;
  state.counters["tree_MB"] = double(t.memoryBytes()) / 1e6;
  state.counters["load"] = kalobench::loadAverage();
}
BENCHMARK(BM_FurTraceSideBySide)->Arg(256)->Arg(kRays)->ArgName("turn")->Unit(benchmark::kMillisecond);

void BM_FurTreeBuild(benchmark::State& state) {
  FurBall ball(false);
  ball.compile();
  for (auto _ : state) {
    KUtils::StaticHairTree t(ball.inst->primitive->strandSample());
    benchmark::DoNotOptimize(t.memoryBytes());
  }
}
BENCHMARK(BM_FurTreeBuild)->Unit(benchmark::kMillisecond);

void BM_EmbreeCurvesBuild(benchmark::State& state) {
  FurBall ball(false);
  ball.compile();
  EmbreeCurves e;
  for (auto _ : state) e.build(ball.inst->primitive->strandSample());
}
BENCHMARK(BM_EmbreeCurvesBuild)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
