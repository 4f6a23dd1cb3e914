/*
 * Reads and writes the dense grid layout in memory. parse walks the bytes with a Cursor, whose
 * count of bytes left shrinks with each read, and records for a grid only where its values start,
 * leaving the floats in the caller's buffer. write lays down the same fields in the same order, so
 * a change to one needs the same change in the other.
 */
#include "kf3dformat.h"

#include <cstring>

namespace KaloF3D {

namespace {

struct Cursor {
  const std::uint8_t* p;
  std::size_t left;
  template <typename T>
  bool get(T& v) {
    if (sizeof v > left) return false;
    // Copied and not read through a cast pointer, because a name of any length before it can leave
    // the field unaligned.
    std::memcpy(&v, p, sizeof v);
    p += sizeof v;
    left -= sizeof v;
    return true;
  }
};

template <typename T>
void put(std::vector<std::uint8_t>& out, const T& v) {
  const auto* b = reinterpret_cast<const std::uint8_t*>(&v);
  out.insert(out.end(), b, b + sizeof v);
}

}  // namespace

bool parse(const std::uint8_t* data, std::size_t size, std::vector<Grid>& grids) {
  grids.clear();
  if (!data || size < 12 || std::memcmp(data, "KF3D", 4) != 0) return false;
  Cursor c{data + 4, size - 4};
  std::uint32_t version = 0, count = 0;
  if (!c.get(version) || version != 1 || !c.get(count) || count > 256) return false;
  for (std::uint32_t g = 0; g < count; g++) {
    Grid grid;
    std::uint32_t n = 0;
    if (!c.get(n) || n < 1 || n > 255 || n > c.left) return false;
    grid.name.assign(reinterpret_cast<const char*>(c.p), n);
    c.p += n;
    c.left -= n;
    if (!c.get(grid.kind)) return false;
    for (std::int32_t& r : grid.resolution)
      if (!c.get(r) || r < 1) return false;
    for (float& t : grid.transform)
      if (!c.get(t)) return false;
    const std::uint64_t cells = grid.cells();
    if (cells > c.left / 4) return false;
    grid.valuesAt = std::size_t(c.p - data);
    c.p += cells * 4;
    c.left -= std::size_t(cells * 4);
    grids.push_back(std::move(grid));
  }
  return true;
}

std::vector<std::uint8_t> write(const std::vector<Grid>& grids, const std::vector<std::vector<float>>& values) {
  std::vector<std::uint8_t> out = {'K', 'F', '3', 'D'};
  put(out, std::uint32_t(1));
  put(out, std::uint32_t(grids.size()));
  for (std::size_t i = 0; i < grids.size(); i++) {
    const Grid& g = grids[i];
    put(out, std::uint32_t(g.name.size()));
    out.insert(out.end(), g.name.begin(), g.name.end());
    put(out, g.kind);
    for (std::int32_t r : g.resolution) put(out, r);
    for (float t : g.transform) put(out, t);
    // Values that are missing are written as 0, so the file keeps its full size: a grid of 3 x 2 x
    // 2 given one value gets eleven zeros after it.
    for (std::uint64_t k = 0; k < g.cells(); k++)
      put(out, i < values.size() && k < values[i].size() ? values[i][k] : 0.0f);
  }
  return out;
}

}  // namespace KaloF3D
