// The metaball's viewport preview rebuilt from 10^5 particles at resolution
// 128 (splat, marching cubes and weld on the shared pool, all threads)
// beside OpenVDB on the same particles and threads: its sphere
// rasterisation into a level set of the same voxel size, then
// volumeToMesh (which welds as it meshes). Ratio and target after the
// table.
#include <benchmark/benchmark.h>
#include <openvdb/openvdb.h>
#include <openvdb/tools/ParticlesToLevelSet.h>
#include <openvdb/tools/VolumeToMesh.h>

#include <random>
#include <vector>

#include "metaballpreview.h"
#include "ratios.h"

namespace {

using KUtils::Vector;

struct Cloud {
  std::vector<Vector> pos;
  std::vector<float> rad;
  Cloud() {
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> u(-50.0f, 50.0f), r(0.8f, 1.6f);
    for (int i = 0; i < 100000; i++) {
      pos.emplace_back(u(rng), u(rng), u(rng));
      rad.push_back(r(rng));
    }
  }
};

const Cloud& cloud() {
  static const Cloud c;
  return c;
}

KaloMetaballPlugin::PreviewSettings settings() {
  KaloMetaballPlugin::PreviewSettings s;
  s.use = 1;
  s.resolution = 128;
  s.threshold = 0.5f;
  s.maxParticles = 1000000;
  s.maxFaces = 8000000;
  return s;
}

void BM_PreviewRebuild(benchmark::State& state) {
  KaloMetaballPlugin::MetaballPreview preview;
  for (auto _ : state) {
    preview.build(cloud().pos, cloud().rad, settings());
    benchmark::DoNotOptimize(preview.faceCount);
  }
  state.counters["faces"] = preview.faceCount;
}
BENCHMARK(BM_PreviewRebuild)->Unit(benchmark::kMillisecond)->UseRealTime();

struct ParticleList {
  using PosType = openvdb::Vec3R;
  size_t size() const { return cloud().pos.size(); }
  void getPos(size_t n, openvdb::Vec3R& xyz) const {
    const Vector& p = cloud().pos[n];
    xyz = openvdb::Vec3R(p.x, p.y, p.z);
  }
  void getPosRad(size_t n, openvdb::Vec3R& xyz, openvdb::Real& rad) const {
    getPos(n, xyz);
    rad = cloud().rad[n];
  }
};

void BM_OpenVDBVolumeToMesh(benchmark::State& state) {
  openvdb::initialize();
  // The preview's cell: the particles' box over 127 cells.
  const double voxel = (100.0 + 2 * 1.6) / 127.0;
  ParticleList list;
  size_t faces = 0;
  for (auto _ : state) {
    auto grid = openvdb::createLevelSet<openvdb::FloatGrid>(voxel, 3.0);
    openvdb::tools::ParticlesToLevelSet<openvdb::FloatGrid> raster(*grid);
    raster.setRmin(0.0);
    raster.rasterizeSpheres(list);
    raster.finalize();
    std::vector<openvdb::Vec3s> points;
    std::vector<openvdb::Vec3I> triangles;
    std::vector<openvdb::Vec4I> quads;
    openvdb::tools::volumeToMesh(*grid, points, triangles, quads, 0.0, 0.0);
    faces = triangles.size() + 2 * quads.size();
    benchmark::DoNotOptimize(points.data());
  }
  state.counters["faces"] = double(faces);
}
BENCHMARK(BM_OpenVDBVolumeToMesh)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return kalobench::runWithRatios(argc, argv,
                                  {{"BM_PreviewRebuild/real_time", "BM_OpenVDBVolumeToMesh/real_time",
                                    "1e5 particles, preview at 128 vs OpenVDB mesh", true, 1.5}});
}
