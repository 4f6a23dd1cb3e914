// A k-d tree over the positions of an irradiance map's samples: the k
// nearest to a point, in order of distance (ties by index, so the answer
// does not depend on the search's path).
#pragma once

#include <cstdint>
#include <vector>

#include "kalo/irradiancemap.h"
#include "kutils/vector.h"

namespace KUtils {

class SampleTree {
 public:
  struct Found {
    double distance2;
    std::uint32_t index;
  };

  void clear() {
    nodes.clear();
    points.clear();
  }
  void build(const std::vector<IrradianceMapSample>& samples);
  // The k nearest samples to p, nearest first.
  void nearest(const Vector& p, int k, std::vector<Found>& out) const;

 private:
  struct Node {
    std::uint32_t index;  // sample index
    std::int32_t axis;    // split axis, -1 for a leaf
  };
  void buildRange(std::uint32_t lo, std::uint32_t hi);
  void search(std::uint32_t lo, std::uint32_t hi, const double p[3], std::size_t k, std::vector<Found>& heap) const;

  // The tree is implicit: the node of range [lo, hi) is at its middle.
  std::vector<Node> nodes;
  std::vector<float> points;  // x, y, z per sample
};

}  // namespace KUtils
