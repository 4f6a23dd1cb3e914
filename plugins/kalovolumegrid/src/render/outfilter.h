// Ray queries on the kd-trees of the grid's render meshes: a filter that
// keeps only the hits of rays leaving the surface, the walk through a tree
// answering the item hit, and the point along a ray.
#pragma once

#include "controls/kdtree.h"
#include "kutils/vector.h"

namespace KaloVolumeGridPlugin {

// Rejects the hits of side code 1 (a ray entering through a face's front),
// so that a query reports only hits of side code 2.
class OutFilter : public iKDTree::TraverseControl {
 public:
  bool onItem(int, double, double side) override { return side == 1.0; }
};

// The nearest item the ray hits in [tMin, tMax] (ray.tMax shortened to the
// hit, the side code in *side when given), -1 for none or an unbuilt tree.
int traceRayThroughKDTree(const iKDTree& tree, iKDTree::Ray& ray, iKDTree::TraverseControl* filter,
                          int* side = nullptr);
bool treeIsBuilt(const iKDTree& tree);
// origin + direction * t in double precision (the origin is double).
void rayPointAt(const iKDTree::Ray& ray, double t, double out[3]);
KUtils::Vector rayPointAt(const iKDTree::Ray& ray, double t);

}  // namespace KaloVolumeGridPlugin
