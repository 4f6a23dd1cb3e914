// The particle instancer making and withdrawing one copy of a box per
// particle of a system of 10^5, on the control thread and on the worker
// pool, beside Embree's instancing (what a user would pick instead): as
// many instance geometries of one box scene, attached, committed and
// released.
#include <benchmark/benchmark.h>
#include <embree3/rtcore.h>

#include <vector>

#include "instancerfixture.h"
#include "kutils/numa.h"
#include "ratios.h"

namespace {

using namespace insttest;

constexpr int kParticles = 100000;

// Lays the particles out as a lattice of 100 x 100 x 10 with unit spacing. Particle 12345 sits at
// (45, 23, 1). The Embree benchmark computes the same positions, so keep the two formulas in step.
std::vector<Particle> grid() {
  std::vector<Particle> ps;
  for (int i = 0; i < kParticles; i++) {
    Particle p;
    p.p = Point3(float(i % 100), float((i / 100) % 100), float(i / 10000));
    ps.push_back(p);
  }
  return ps;
}

void BM_Instancer(benchmark::State& state) {
  const int parallel = int(state.range(0));
  InstancerScene s;
  const int threads = KUtils::getNumProcessors();
  s.f.core.setNumThreads(threads);
  // The thread count is the same for both arguments; only the kMultithreaded value set below
  // differs between the runs.
  s.seq().numThreads = threads;
  s.list(KaloInstancerPlugin::kSourceNodes, {boxNode()});
  s.list(KaloInstancerPlugin::kParticles, {sprayNode(grid())});
  s.pb()->SetValue(KaloInstancerPlugin::kMultithreaded, 0, parallel);
  // The source and particle lists and the parameter are set before init, and the render instance
  // is created and begun before the first frame. The teardown after the loop goes in reverse.
  s.object->init(ObjectState(s.object), s.node, &s.f.core);
  auto* inst = static_cast<KaloInstancerInstance*>(s.object->newRenderInstance(s.node, &s.f.core, 0));
  inst->renderBegin(0, &s.f.core);
  for (auto _ : state) {
    // Only the frame calls are timed. frameEnd belongs inside the loop, so that withdrawing the
    // copies is counted and they do not pile up from one iteration to the next.
    inst->frameBegin(0, &s.f.core);
    benchmark::DoNotOptimize(inst->instances.count());
    inst->frameEnd(&s.f.core);
  }
  inst->renderEnd(&s.f.core);
  s.object->deleteRenderInstance(inst);
  state.SetItemsProcessed(int64_t(state.iterations()) * kParticles);
}
BENCHMARK(BM_Instancer)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EmbreeInstances(benchmark::State& state) {
  RTCDevice dev = rtcNewDevice(nullptr);
  // The box: 12 triangles.
  RTCScene box = rtcNewScene(dev);
  RTCGeometry mesh = rtcNewGeometry(dev, RTC_GEOMETRY_TYPE_TRIANGLE);
  auto* v = static_cast<float*>(
      rtcSetNewGeometryBuffer(mesh, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, 3 * sizeof(float), 8));
  for (int i = 0; i < 8; i++) {
    // The three low bits of i are the corner's x, y and z: vertex 5, binary 101, is (1, 0, 1).
    v[3 * i] = float(i & 1);
    v[3 * i + 1] = float((i >> 1) & 1);
    v[3 * i + 2] = float((i >> 2) & 1);
  }
  // Two triangles a face; the first six indices cover z = 0 with corners 0, 1, 3 and 2.
  static const unsigned faces[36] = {0, 1, 3, 0, 3, 2, 4, 6, 7, 4, 7, 5, 0, 4, 5, 0, 5, 1,
                                     2, 3, 7, 2, 7, 6, 0, 2, 6, 0, 6, 4, 1, 5, 7, 1, 7, 3};
  auto* ix = static_cast<unsigned*>(
      rtcSetNewGeometryBuffer(mesh, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, 3 * sizeof(unsigned), 12));
  for (int i = 0; i < 36; i++) ix[i] = faces[i];
  rtcCommitGeometry(mesh);
  rtcAttachGeometry(box, mesh);
  // Attaching gave the scene its own reference, so dropping this one leaves the mesh alive for as
  // long as the box scene.
  rtcReleaseGeometry(mesh);
  // The box must be committed before a scene that instances it is committed. It is built once,
  // outside the timing.
  rtcCommitScene(box);
  for (auto _ : state) {
    RTCScene top = rtcNewScene(dev);
    for (int i = 0; i < kParticles; i++) {
      RTCGeometry g = rtcNewGeometry(dev, RTC_GEOMETRY_TYPE_INSTANCE);
      rtcSetGeometryInstancedScene(g, box);
      // Column-major: three identity columns, then the translation, so each copy is only moved.
      const float tm[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, float(i % 100), float((i / 100) % 100), float(i / 10000)};
      rtcSetGeometryTransform(g, 0, RTC_FORMAT_FLOAT3X4_COLUMN_MAJOR, tm);
      rtcCommitGeometry(g);
      rtcAttachGeometry(top, g);
      // Leaves the top scene as the only holder, so releasing that scene inside the loop also
      // frees the instances and their cost is measured.
      rtcReleaseGeometry(g);
    }
    rtcCommitScene(top);
    rtcReleaseScene(top);
  }
  rtcReleaseScene(box);
  rtcReleaseDevice(dev);
  state.SetItemsProcessed(int64_t(state.iterations()) * kParticles);
}
BENCHMARK(BM_EmbreeInstances)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// The names must match the registered ones exactly: "/0" and "/1" come from Arg, "/real_time" from
// UseRealTime. Changing either registration means changing these strings too.
int main(int argc, char** argv) {
  return kalobench::runWithRatios(argc, argv,
                                  {{"BM_Instancer/0/real_time", "BM_EmbreeInstances/real_time",
                                    "10^5 instances, one thread: instancer / Embree", true},
                                   {"BM_Instancer/1/real_time", "BM_EmbreeInstances/real_time",
                                    "10^5 instances, parallel: instancer / Embree", true}});
}
