#pragma once
// A face record for the triangle tree kept as a corner and two edges, with
// the tree the tests and the benchmark build over it.
#include "kgeom/sdtree.h"

namespace KUtils {

struct EdgeTriangle {
  Vector p0, e1, e2;
  Vector firstVertex(void*) const { return p0; }
  Vector edge1(void*) const { return e1; }
  Vector edge2(void*) const { return e2; }
  void clipToPlane(void*, int axis, float pos, Box& lo, Box& hi) const {
    clipTriangleToPlane(p0, e1, e2, axis, pos, lo, hi);
  }
};
using EdgeTriangleTree = SDTree<EdgeTriangle, 20000, 20000>;

}  // namespace KUtils
