// openvdbio_kalo: the OpenVDB import library, on Debian's OpenVDB. Float
// grids are channels by their names, vector grids by "<name>.x", ".y" and
// ".z". The frame's grid is the union of the mapped grids' active voxel
// boxes in the index space of the first mapped grid, stored dense; its
// transform maps object space into that box (the inverse of the grid's
// linear transform, shifted to the box's corner).
#include <openvdb/openvdb.h>
#include <openvdb/tools/Dense.h>

#include <cstring>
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
      box.expand(s.grid->evalActiveVoxelBoundingBox());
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
      if (s.component < 0) {
        // x fastest: OpenVDB's LayoutXYZ.
        openvdb::tools::Dense<float, openvdb::tools::LayoutXYZ> dense(box, out);
        openvdb::tools::copyToDense(*openvdb::gridPtrCast<openvdb::FloatGrid>(s.grid), dense);
        if (scale != 1.0f)
          for (std::uint64_t k = 0; k < cells; k++) out[k] *= scale;
      } else {
        auto grid = openvdb::gridPtrCast<openvdb::Vec3SGrid>(s.grid);
        auto acc = grid->getConstAccessor();
        std::uint64_t k = 0;
        for (int z = box.min().z(); z <= box.max().z(); z++)
          for (int y = box.min().y(); y <= box.max().y(); y++)
            for (int x = box.min().x(); x <= box.max().x(); x++, k++)
              out[k] = acc.getValue(openvdb::Coord(x, y, z))[s.component] * scale;
      }
    }
    return 0;
  } catch (const std::bad_alloc&) {
    return 8;
  } catch (...) {
    return 5;
  }
}
