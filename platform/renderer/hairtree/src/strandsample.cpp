#include "hairtree/strandsample.h"

#include <cmath>

namespace KUtils {

void HairStrandTable::computeOffsets() {
  const int n = knotCounts.count();
  PtrArray<int> offsets;
  int* first = offsets.create(n);
  int sum = 0;
  for (int s = 0; s < n; s++) {
    first[s] = sum;
    sum += knotCounts[s];
  }
  firstKnots = offsets;
}

namespace {

// Unit vector times the width, or zero when the difference is too short to
// have a direction.
Vector scaledDirection(const Vector& d, float width) {
  const float len = d.length();
  const float big = maxOf3(std::fabs(d.x), std::fabs(d.y), std::fabs(d.z));
  if (!(1e18f * len > big)) return Vector(0, 0, 0);
  const float w = width > 1e-6f ? width : 1e-6f;
  return (d / len) * w;
}

}  // namespace

void StrandSample::computeTangents() {
  if (!table) return;
  const PtrArray<Vector>& pos = knotPositions();
  const int numKnots = pos.count();
  PtrArray<Vector> out;
  Vector* t = out.create(numKnots);
  for (int k = 0; k < numKnots; k++) t[k] = Vector(0, 0, 0);
  const PtrArray<float>& widths = table->widths;
  const int strands = table->knotCounts.count();
  int k0 = 0;
  for (int s = 0; s < strands; s++) {
    const int n = table->knotCounts[s];
    if (n <= 0) continue;
    // Knots past the positions or the widths are not there to be read.
    if (n > numKnots - k0 || n > widths.count() - k0) break;
    if (n >= 2) {
      for (int i = 0; i < n; i++) {
        const int lo = i == 0 ? 0 : i - 1;
        const int hi = i == n - 1 ? n - 1 : i + 1;
        t[k0 + i] = scaledDirection(pos[k0 + hi] - pos[k0 + lo], widths[k0 + i]);
      }
    }
    k0 += n;
  }
  tangents = out;
}

}  // namespace KUtils
