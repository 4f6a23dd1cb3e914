// The grid mesh's motion blur beside Embree (what a user would pick for the
// ray queries): the vertices of a meshed sphere moved along the cache's
// velocity towards a still wall of the same mesh for one sub-frame time,
// each stopped where its ray meets the mesh. Ours casts the rays on the
// mesh cache's kd-tree (the cache's vertex pass); the peer does the same
// per-vertex work with Embree's ray queries on the same triangles. Vertices
// per second on one thread.
#include <benchmark/benchmark.h>
#include <embree3/rtcore.h>

#include <cmath>
#include <vector>

#include "component.h"
#include "max/scene/mesh.h"
#include "ratios.h"
#include "render/meshcache.h"
#include "volumegrid/framedata.h"
#include "volumegrid/mesher/mesher.h"

namespace {

using KaloVolumeGridPlugin::RendComponentMax;
using KUtils::Vector;

constexpr int kN = 96;
constexpr float kSeconds = 0.5f;

// A sphere of radius 30 cells meshed in a 96-cell grid, with the cache's
// velocity towards +x (the far half of the sphere stands still, so the
// near half runs into it) and the cache over the mesh.
struct Scene {
  TorvinFrame::TorvinFrameData frame;
  Mesh mesh;
  RendComponentMax component{nullptr};
  Scene() {
    frame.setResolution(kN, kN, kN);
    const std::size_t n = std::size_t(kN) * kN * kN;
    std::vector<float> field(n), vx(n), zero(n, 0.0f);
    for (int z = 0; z < kN; z++)
      for (int y = 0; y < kN; y++)
        for (int x = 0; x < kN; x++) {
          const float dx = float(x) - 48, dy = float(y) - 48, dz = float(z) - 48;
          const std::size_t i = std::size_t(x) + std::size_t(kN) * (std::size_t(y) + std::size_t(kN) * z);
          field[i] = 30.0f - std::sqrt(dx * dx + dy * dy + dz * dz);
          vx[i] = x < 48 ? 40.0f : 0.0f;
        }
    frame.storeChannel(4, vx);
    frame.storeChannel(5, zero);
    frame.storeChannel(6, zero);
    Mesher mesher;
    mesher.threads = 1;
    Mesher::MesherParams params;
    params.setup(IntVector3(kN, kN, kN), MesherTransform::identity(), MesherTransform::identity(), 4, false, true,
                 0.0f);
    params.displaceOn = false;
    mesher.build(field.data(), IntVector3(kN, kN, kN), 0.0f, params, 1, 0, false, nullptr, nullptr);
    const int nv = int(mesher.vertices.size()), nf = int(mesher.triangles.size());
    mesh.setNumVerts(nv);
    mesh.setNumFaces(nf);
    for (int f = 0; f < nf; f++) mesh.faces[f].setVerts(mesher.triangles[std::size_t(f)].v);
    component.mesh = &mesh;
    component.frame = &frame;
    RendComponentMax::MeshCache& cache = *component.meshCache;
    cache.velocityScale = 1.0f;
    cache.threads = 1;
    for (const Mesher::Vertex& v : mesher.vertices) cache.baseVertices.push_back(v.position);
    cache.buildTree();
  }
  ~Scene() {
    component.meshCache->clear();
    component.frame = nullptr;
    component.mesh = nullptr;
  }
};

Scene& scene() {
  static Scene s;
  return s;
}

void BM_MeshCacheSelfCollision(benchmark::State& state) {
  Scene& s = scene();
  RendComponentMax::MeshCache& cache = *s.component.meshCache;
  int t = 0;
  for (auto _ : state) {
    cache.times.clear();
    cache.entries.clear();
    cache.mbTime = kSeconds;
    cache.baseTime = -1;
    cache.update(++t, false);
    benchmark::DoNotOptimize(s.mesh.verts[0]);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(cache.baseVertices.size()));
  state.counters["vertices"] = double(cache.baseVertices.size());
}
BENCHMARK(BM_MeshCacheSelfCollision)->Unit(benchmark::kMillisecond);

void BM_EmbreeSelfCollision(benchmark::State& state) {
  Scene& s = scene();
  RendComponentMax::MeshCache& cache = *s.component.meshCache;
  const std::vector<Vector>& base = cache.baseVertices;
  RTCDevice dev = rtcNewDevice("threads=1");
  RTCScene rs = rtcNewScene(dev);
  RTCGeometry g = rtcNewGeometry(dev, RTC_GEOMETRY_TYPE_TRIANGLE);
  auto* vb = static_cast<float*>(
      rtcSetNewGeometryBuffer(g, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, 3 * sizeof(float), base.size()));
  for (std::size_t i = 0; i < base.size(); i++) {
    vb[3 * i] = base[i].x;
    vb[3 * i + 1] = base[i].y;
    vb[3 * i + 2] = base[i].z;
  }
  const int nf = s.mesh.getNumFaces();
  auto* ib = static_cast<unsigned*>(
      rtcSetNewGeometryBuffer(g, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, 3 * sizeof(unsigned), std::size_t(nf)));
  for (int f = 0; f < nf; f++)
    for (int k = 0; k < 3; k++) ib[3 * f + k] = unsigned(s.mesh.faces[f].v[k]);
  rtcCommitGeometry(g);
  rtcAttachGeometry(rs, g);
  rtcReleaseGeometry(g);
  rtcCommitScene(rs);
  long stopped = 0;
  for (auto _ : state) {
    for (std::size_t i = 0; i < base.size(); i++) {
      const Vector& b = base[i];
      const Vector v = cache.velocityAt(b);
      float step = kSeconds;
      const float v2 = v.lengthSqr();
      if (v2 >= 0.001f) {
        RTCIntersectContext ctx;
        rtcInitIntersectContext(&ctx);
        RTCRayHit rh;
        rh.ray.org_x = b.x;
        rh.ray.org_y = b.y;
        rh.ray.org_z = b.z;
        rh.ray.dir_x = v.x;
        rh.ray.dir_y = v.y;
        rh.ray.dir_z = v.z;
        rh.ray.tnear = 0.1f / std::sqrt(v2);
        rh.ray.tfar = step;
        rh.ray.time = 0.0f;
        rh.ray.mask = 0xffffffffu;
        rh.ray.id = 0;
        rh.ray.flags = 0;
        rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
        rh.hit.instID[0] = RTC_INVALID_GEOMETRY_ID;
        rtcIntersect1(rs, &ctx, &rh);
        if (rh.hit.geomID != RTC_INVALID_GEOMETRY_ID) {
          const float sh = rh.ray.tfar;
          const Vector u = cache.velocityAt(b + v * sh);
          const float gap = sh + KUtils::dot(u, v) * step / v2;
          if (step > gap) {
            step = gap < 0.0f ? 0.0f : gap;
            stopped++;
          }
        }
      }
      const Vector w = b + v * step;
      s.mesh.verts[i] = Point3(w.x, w.y, w.z);
    }
    benchmark::DoNotOptimize(s.mesh.verts[0]);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(base.size()));
  state.counters["stopped_share"] = double(stopped) / double(state.iterations() * base.size());
  rtcReleaseScene(rs);
  rtcReleaseDevice(dev);
}
BENCHMARK(BM_EmbreeSelfCollision)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return kalobench::runWithRatios(
      argc, argv, {{"BM_MeshCacheSelfCollision", "BM_EmbreeSelfCollision", "mesh-cache vertices: kd-tree / Embree"}});
}
