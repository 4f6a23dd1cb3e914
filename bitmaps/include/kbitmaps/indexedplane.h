#pragma once
// A plane of one byte a texel that in-memory mip-mapped buffers can share as
// their level 0, each reading a byte through its own table of 256 texels
// (MipMapBmpBuf<T>::setIndexedLevel0). Maps that tell only a few kinds of
// texel apart, such as masks drawn from one labelling, hold a quarter of
// the bytes of four 8-bit channels, and one plane serves all of them.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace KUtils {

struct IndexedPlane {
  int width = 0;
  int height = 0;
  // Row by row, width bytes a row.
  std::vector<std::uint8_t> index;

  const std::uint8_t* row(int y) const {
    return index.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
  }
  // Whether the bytes cover the size.
  bool complete() const {
    return width > 0 && height > 0 &&
           index.size() >= static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  }
  std::int64_t memory() const { return static_cast<std::int64_t>(index.capacity()); }
};

}  // namespace KUtils
