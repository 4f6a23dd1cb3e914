/*
 * Finds the nearest item a ray hits in a built kd-tree and turns a distance along the ray into a
 * point in double precision.
 */
#include "render/outfilter.h"

namespace KaloVolumeGridPlugin {

int traceRayThroughKDTree(const iKDTree& tree, iKDTree::Ray& ray, iKDTree::TraverseControl* filter, int* side) {
  // The negated comparison also turns away a NaN bound, which a plain tMin > tMax test would let
  // through.
  if (!treeIsBuilt(tree) || !(ray.tMin <= ray.tMax)) return -1;
  int code = 0;
  const int item = tree.traverseRay(&tree.rootNode(), ray, filter, nullptr, &code);
  if (side) *side = item >= 0 ? code : 0;
  return item;
}

bool treeIsBuilt(const iKDTree& tree) { return tree.isBuilt(); }

void rayPointAt(const iKDTree::Ray& ray, double t, double out[3]) {
  for (int k = 0; k < 3; k++) out[k] = ray.origin[k] + double(ray.dir[k]) * t;
}

KUtils::Vector rayPointAt(const iKDTree::Ray& ray, double t) {
  double p[3];
  rayPointAt(ray, t, p);
  return KUtils::Vector(float(p[0]), float(p[1]), float(p[2]));
}

}  // namespace KaloVolumeGridPlugin
