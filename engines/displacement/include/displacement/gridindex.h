#pragma once
// Index scheme of a triangular displacement grid of level L (n = 2^L
// segments per edge). Vertex (row i, column j), i + j <= n, has the weights
// (1 - j/n - i/n, j/n, i/n) of the piece's corners and index
// j + i(2n + 3 - i)/2. Sub-face slot k < n^2 is the upright face of row k/n,
// column k%n; slot n^2 + c the inverted face of row c/n, column c%n. Sizes
// are 64-bit: a level the grid allows never overflows them.
#include <cstdint>

namespace KUtils {

// Highest grid level a grid is built at: 4096 segments per edge, 8.4 M
// vertices. Edge levels beyond it are built at this level.
constexpr int kMaxGridLevel = 12;

inline std::int64_t gridVertexIndex(std::int64_t i, std::int64_t j, std::int64_t n) {
  return j + i * (2 * n + 3 - i) / 2;
}
inline std::int64_t gridVertexCount(std::int64_t n) { return (n + 1) * (n + 2) / 2; }
inline std::int64_t gridSlotCount(std::int64_t n) { return 2 * n * n; }
// Bytes of the above-water bits of v vertices.
inline std::int64_t gridWaterBytes(std::int64_t v) { return v / 8 + 1; }

// L = 0 when the largest edge level is at most 1, else the smallest integer
// not below log2 of it (ln x / 0.6931472 in single precision, rounded up),
// at most kMaxGridLevel.
int gridLevelOf(float e01, float e12, float e20);

// The corner vertex indices of slot k; false when the slot holds no real
// sub-face.
bool gridSlotCorners(std::int64_t k, std::int64_t n, std::int64_t corners[3]);
// Row and column of a vertex index (the inverse of gridVertexIndex).
void gridVertexRowColumn(std::int64_t index, std::int64_t n, std::int64_t& i, std::int64_t& j);

// Visits the present slots in expansion order: for every row i, the upright
// slot (i, 0), then for columns j = 1 .. n - 1 - i the inverted slot
// followed by the upright one.
template <class F>
void forEachGridSlot(std::int64_t n, F&& f) {
  for (std::int64_t i = 0; i < n; i++) {
    f(i * n);
    for (std::int64_t j = 1; j <= n - 1 - i; j++) {
      f(n * n + i * n + j);
      f(i * n + j);
    }
  }
}

}  // namespace KUtils
