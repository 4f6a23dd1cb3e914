// The camera-shaped viewport icon: a body and a lens frustum, pointing
// along -z.
#pragma once

#include <array>
#include <vector>

#include "max/scene/mesh.h"

namespace KaloStereoIcon {

struct StereoIconMesh {
  Mesh mesh;  // 16 vertices, 24 faces, edge visibility and face normals set
  // The visible edges, each a pair of vertex indices (lower first).
  std::vector<std::array<int, 2>> edges;
  // The faces' normals (unit length, pointing out), as the mesh's own.
  std::vector<Point3> faceNormals;
  // Its extent.
  Point3 boxMin, boxMax;
};

// Built on first use, once per process; the same object ever after.
const StereoIconMesh& buildStereoIconMesh();

}  // namespace KaloStereoIcon
