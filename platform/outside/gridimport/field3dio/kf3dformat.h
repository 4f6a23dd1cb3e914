// The dense grid file of the Field3D stand-in (.f3d). It is not Field3D's
// format: Debian has no Field3D, so the stand-in reads a small layout of
// its own, little-endian throughout:
//
//   "KF3D"  u32 version (1)  u32 grid count G (at most 256)
//   G times: u32 name length (1..255), the name, u8 kind (0 fog, 1 level
//            set, 2 other), 3 x i32 resolution (each at least 1),
//            12 x f32 object-to-voxel transform (X, Y, Z rows, translation),
//            then resolution product f32 values, x fastest.
//
// Every size is checked against the bytes the file holds before anything
// is read or allocated.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace KaloF3D {

struct Grid {
  std::string name;
  std::uint8_t kind = 0;
  std::int32_t resolution[3] = {0, 0, 0};
  float transform[12] = {};
  // Where the grid's values start in the file's bytes.
  std::size_t valuesAt = 0;
  std::uint64_t cells() const {
    return std::uint64_t(resolution[0]) * std::uint64_t(resolution[1]) * std::uint64_t(resolution[2]);
  }
};

// The grids of a file's bytes; false (grids as far as read) when the bytes
// are not a whole file of this layout.
bool parse(const std::uint8_t* data, std::size_t size, std::vector<Grid>& grids);

// A file's bytes in the layout above, for tests and tools.
std::vector<std::uint8_t> write(const std::vector<Grid>& grids, const std::vector<std::vector<float>>& values);

}  // namespace KaloF3D
