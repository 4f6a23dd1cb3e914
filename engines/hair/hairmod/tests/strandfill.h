// Strands the framework's tests read: given knot counts along y, knot k of
// strand s at (s, k, z), its width from `width(k)`.
#pragma once

#include <cstddef>
#include <vector>

#include "hairmod/stranddata.h"

namespace HairModTesting {

template <class Width>
int fillStrands(KUtils::HairModStrandData& d, const std::vector<int>& counts, float z, Width width) {
  d.release();
  int total = 0;
  for (int c : counts) total += c;
  int* kc = d.sourceStrands.knotCounts.create(int(counts.size()));
  for (std::size_t i = 0; i < counts.size(); i++) kc[i] = counts[i];
  d.sourceStrands.computeOffsets();
  KUtils::Vector* p = d.strandSample.positions.create(total);
  float* w = d.sourceStrands.widths.create(total);
  int at = 0;
  for (std::size_t s = 0; s < counts.size(); s++)
    for (int k = 0; k < counts[s]; k++, at++) {
      p[at] = KUtils::Vector(float(s), float(k), z);
      w[at] = width(k);
    }
  return total;
}

}  // namespace HairModTesting
