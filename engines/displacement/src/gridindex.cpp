// The grid index scheme.
#include "displacement/gridindex.h"

#include <cmath>

namespace KUtils {

// Picks a grid level from edge levels and converts between slot numbers, vertex indices and row
// and column in a triangular grid with n segments per edge.
int gridLevelOf(float e01, float e12, float e20) {
  float m = e01;
  if (e12 > m) m = e12;
  if (e20 > m) m = e20;
  if (!(m > 1.0f)) return 0;
  // Rounds the base-2 logarithm up, so a largest edge level of 5 gives grid level 3.
  const float l = std::ceil(std::log(m) / 0.6931472f);
  if (!(l < float(kMaxGridLevel))) return kMaxGridLevel;
  return int(l);
}

bool gridSlotCorners(std::int64_t k, std::int64_t n, std::int64_t c[3]) {
  if (k < 0 || k >= 2 * n * n) return false;
  // The first n * n slots hold triangles pointing to the next row, the rest the inverted ones
  // between them. For n 2, slot 3 is empty and slot 5 has corners (1,1), (1,0), (0,1). An empty
  // slot leaves c untouched.
  if (k < n * n) {
    const std::int64_t i = k / n, j = k % n;
    if (i + j > n - 1) return false;
    c[0] = gridVertexIndex(i, j, n);
    c[1] = gridVertexIndex(i, j + 1, n);
    c[2] = gridVertexIndex(i + 1, j, n);
    return true;
  }
  const std::int64_t s = k - n * n, i = s / n, j = s % n;
  if (j < 1 || i + j > n - 1) return false;
  c[0] = gridVertexIndex(i + 1, j, n);
  c[1] = gridVertexIndex(i + 1, j - 1, n);
  c[2] = gridVertexIndex(i, j, n);
  return true;
}

void gridVertexRowColumn(std::int64_t index, std::int64_t n, std::int64_t& i, std::int64_t& j) {
  i = 0;
  while (i < n && gridVertexIndex(i + 1, 0, n) <= index) i++;
  j = index - gridVertexIndex(i, 0, n);
}

}  // namespace KUtils
