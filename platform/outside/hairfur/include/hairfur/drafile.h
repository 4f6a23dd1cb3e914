// The hair data file the host's Hair and Fur writes for the maker's
// hair-primitive library (the stand-ins' own layout): every hair system of
// the render in the order of the render's hair list, each a set of
// world-space strands with a width per knot.
//
// Layout, little-endian: "KDRA", version (u32, 1), export value (i32),
// time (i32), system count (u32); per system: strand count (u32), knot
// total (u32), the knot count of every strand (u32 each, summing to the
// total), the knot positions (three f32 each), the knot widths (f32 each).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace HairFur {

struct HairSystem {
  std::vector<int> knotCounts;   // per strand
  std::vector<float> positions;  // three per knot, world space
  std::vector<float> widths;     // one per knot
  int numStrands() const { return int(knotCounts.size()); }
  int numKnots() const { return int(widths.size()); }
};

struct DraFile {
  int exportValue = 0;
  int time = 0;
  std::vector<HairSystem> systems;
};

// Limits of what a file may hold (more is refused as damaged).
constexpr std::uint32_t kMaxSystems = 1u << 16;
constexpr std::uint64_t kMaxFileBytes = 1ull << 31;

// Writes `file` to `path` through a temporary beside it, renamed over the
// old file when complete; "" on success, else why not.
std::string writeDra(const std::string& path, const DraFile& file);
// Reads `path` into `file`; "" on success, else why not (the file is then
// empty). Only a regular file is read; every count is checked against the
// bytes the file holds.
std::string readDra(const std::string& path, DraFile& file);
// The same over bytes in memory.
std::string parseDra(const unsigned char* data, std::size_t size, DraFile& file);

}  // namespace HairFur
