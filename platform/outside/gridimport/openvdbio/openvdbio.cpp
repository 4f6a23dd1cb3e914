// openvdbio_kalo: the OpenVDB import library, on Debian's OpenVDB. Float
// grids are channels by their names, vector grids by "<name>.x", ".y" and
// ".z". The frame's grid lies in the index space of the first mapped grid:
// its box is the union of every mapped grid's active voxels placed there
// through the grid's own transform, stored dense; its transform maps object
// space into that box (the inverse of the first grid's linear transform,
// shifted to the box's corner). A grid with the first one's transform is
// copied voxel for voxel, any other resampled (trilinear) at the frame's
// cell centres.
#include <openvdb/openvdb.h>
#include <openvdb/tools/Interpolation.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <cmath>

#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "gridimport/gridimportabi.h"

#define GRIDIMPORT_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

void* thePool = nullptr;
// Frames of more cells than this are not stored (the caller's limit).
constexpr std::uint64_t kMaxCells = 2147483646;

std::uint8_t kindOf(const openvdb::GridBase& g) {
  switch (g.getGridClass()) {
    case openvdb::GRID_LEVEL_SET: return 1;
    case openvdb::GRID_FOG_VOLUME:
    case openvdb::GRID_UNKNOWN: return 0;
    default: return 2;
  }
}

openvdb::GridPtrVecPtr readGrids(const char* path) {
  openvdb::io::File file(path);
  file.open(false);
  openvdb::GridPtrVecPtr grids = file.getGrids();
  file.close();
  return grids;
}

// A mapping's grid: the grid and, for a vector grid, the component.
struct Source {
  openvdb::GridBase::Ptr grid;
  int component = -1;
};

Source find(const openvdb::GridPtrVec& grids, const char* name) {
  const std::string n = name ? name : "";
  for (const auto& g : grids)
    if (g->getName() == n && g->isType<openvdb::FloatGrid>()) return {g, -1};
  if (n.size() > 2 && n[n.size() - 2] == '.') {
    const char c = n.back();
    const int component = c == 'x' ? 0 : c == 'y' ? 1 : c == 'z' ? 2 : -1;
    const std::string base = n.substr(0, n.size() - 2);
    if (component >= 0)
      for (const auto& g : grids)
        if (g->getName() == base && g->isType<openvdb::Vec3SGrid>()) return {g, component};
  }
  return {};
}

// The cells of the index space of `to` that the active voxels of g cover
// (any part of a cell: a voxel spans half a voxel around its centre).
openvdb::CoordBBox placedBox(const openvdb::GridBase& g, const openvdb::math::Transform& to) {
  const openvdb::CoordBBox own = g.evalActiveVoxelBoundingBox();
  if (own.empty() || g.transform() == to) return own;
  openvdb::Vec3d lo(std::numeric_limits<double>::max()), hi(-std::numeric_limits<double>::max());
  for (int corner = 0; corner < 8; corner++) {
    const openvdb::Vec3d index((corner & 1 ? own.max().x() + 0.5 : own.min().x() - 0.5),
                               (corner & 2 ? own.max().y() + 0.5 : own.min().y() - 0.5),
                               (corner & 4 ? own.max().z() + 0.5 : own.min().z() - 0.5));
    const openvdb::Vec3d there = to.worldToIndex(g.transform().indexToWorld(index));
    lo = openvdb::math::minComponent(lo, there);
    hi = openvdb::math::maxComponent(hi, there);
  }
  // Cell i spans i - 0.5 .. i + 0.5; a box edge on a cell's edge (up to
  // rounding) does not reach into the next cell.
  constexpr double eps = 1e-6;
  openvdb::Coord a, b;
  for (int c = 0; c < 3; c++) {
    a[c] = int(std::floor(lo[c] + 0.5 + eps));
    b[c] = int(std::ceil(hi[c] - 0.5 - eps));
  }
  return openvdb::CoordBBox(a, openvdb::Coord::maxComponent(a, b));
}

// out (x fastest over box, in the index space of `to`) from grid g at every
// cell centre: voxel for voxel when g shares the transform, else trilinear.
template <typename GridT, typename Get>
void fill(const GridT& g, const openvdb::math::Transform& to, const openvdb::CoordBBox& box, float* out, float scale,
          Get get) {
  const openvdb::Coord dim = box.dim();
  const bool same = g.transform() == to;
  tbb::parallel_for(tbb::blocked_range<int>(box.min().z(), box.max().z() + 1), [&](const tbb::blocked_range<int>& r) {
    auto acc = g.getConstAccessor();
    openvdb::tools::GridSampler<typename GridT::ConstAccessor, openvdb::tools::BoxSampler> sampler(acc, g.transform());
    for (int z = r.begin(); z != r.end(); z++)
      for (int y = box.min().y(); y <= box.max().y(); y++) {
        float* row = out + (std::size_t(z - box.min().z()) * std::size_t(dim.y()) + std::size_t(y - box.min().y())) *
                               std::size_t(dim.x());
        for (int x = box.min().x(); x <= box.max().x(); x++) {
          const openvdb::Coord ijk(x, y, z);
          const auto v = same ? acc.getValue(ijk) : sampler.wsSample(to.indexToWorld(ijk));
          row[x - box.min().x()] = get(v) * scale;
        }
      }
  });
}

}  // namespace

GRIDIMPORT_EXPORT int Initialize(int) {
  try {
    openvdb::initialize();
    return 0;
  } catch (...) {
    return 1;
  }
}
GRIDIMPORT_EXPORT int SetThreadManager(void* pool) {
  thePool = pool;
  return 0;
}
GRIDIMPORT_EXPORT void ReleaseThreadManager() { thePool = nullptr; }

GRIDIMPORT_EXPORT void GetAvailableChannels(const char* path, KaloChannelSink* sink) {
  try {
    openvdb::io::File file(path);
    file.open(false);
    openvdb::GridPtrVecPtr grids = file.readAllGridMetadata();
    file.close();
    if (!sink || !sink->add) return;
    for (const auto& g : *grids) {
      if (g->isType<openvdb::FloatGrid>()) {
        sink->add(sink->context, g->getName().c_str(), kindOf(*g));
      } else if (g->isType<openvdb::Vec3SGrid>()) {
        for (const char* axis : {".x", ".y", ".z"}) sink->add(sink->context, (g->getName() + axis).c_str(), 2);
      }
    }
  } catch (...) {
  }
}

GRIDIMPORT_EXPORT int ImportFrameVDB(const char* path, KaloGridFrame* frame, std::uint8_t headerOnly,
                                     const KaloGridMapping* mappings, int count) {
  try {
    if (!frame || !path || (count > 0 && !mappings)) return 5;
    openvdb::GridPtrVecPtr grids = readGrids(path);
    std::vector<Source> sources(std::size_t(count > 0 ? count : 0));
    openvdb::CoordBBox box;
    openvdb::GridBase::Ptr first;
    for (int m = 0; m < count; m++) {
      sources[std::size_t(m)] = find(*grids, mappings[m].name);
      const Source& s = sources[std::size_t(m)];
      if (!s.grid) continue;
      if (!first) first = s.grid;
      box.expand(placedBox(*s.grid, first->transform()));
    }
    if (!first) return 5;
    if (box.empty()) box = openvdb::CoordBBox(openvdb::Coord(0), openvdb::Coord(0));
    const openvdb::Coord dim = box.dim();
    const std::uint64_t cells = std::uint64_t(dim.x()) * std::uint64_t(dim.y()) * std::uint64_t(dim.z());
    if (cells > kMaxCells) return 8;
    // Index = world * inverse (row vectors); then the box's corner is 0.
    const openvdb::Mat4d inverse = first->transform().baseMap()->getAffineMap()->getMat4().inverse();
    float transform[12];
    for (int r = 0; r < 3; r++)
      for (int c = 0; c < 3; c++) transform[r * 3 + c] = float(inverse(r, c));
    for (int c = 0; c < 3; c++) transform[9 + c] = float(inverse(3, c) - double(box.min()[c]));
    const std::int32_t res[3] = {dim.x(), dim.y(), dim.z()};
    if (!frame->setGrid(frame->context, res, transform)) return 8;
    for (int m = 0; m < count; m++) {
      const Source& s = sources[std::size_t(m)];
      const int channel = mappings[m].channel;
      if (!s.grid || channel < 0 || channel > 31) continue;
      if (headerOnly) {
        frame->markChannel(frame->context, channel);
        continue;
      }
      float* out = frame->channel(frame->context, channel);
      if (!out) return 8;
      const float scale = mappings[m].scale;
      const openvdb::math::Transform& to = first->transform();
      if (s.component < 0) {
        fill(*openvdb::gridPtrCast<openvdb::FloatGrid>(s.grid), to, box, out, scale, [](float v) { return v; });
      } else {
        const int k = s.component;
        fill(*openvdb::gridPtrCast<openvdb::Vec3SGrid>(s.grid), to, box, out, scale,
             [k](const openvdb::Vec3s& v) { return v[k]; });
      }
    }
    return 0;
  } catch (const std::bad_alloc&) {
    return 8;
  } catch (...) {
    return 5;
  }
}
