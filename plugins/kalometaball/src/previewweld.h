// The weld of the metaball preview: the spatial order of the corners the
// marching cubes made, the weld along it, and the whole weld of a triangle
// soup into a shared-vertex mesh that the preview's build runs. One pool
// or one thread give the same arrays.
#pragma once

#include <cstddef>
#include <vector>

#include "kutils/vector.h"

namespace KUtils {
class ThreadManager;
}

namespace KaloMetaballPlugin {

// The weld's order of vertex indices: ranges split at the middle of their
// box's longest axis (ties to the earlier axis) into the indices below it
// and the rest, down to two indices or a box without extent. With a pool
// and several tasks the ranges left after the first splits are ordered on
// the pool, to the same order.
void spatialOrder(const std::vector<KUtils::Vector>& v, std::vector<int>& order, KUtils::ThreadManager* manager,
                  int tasks);
// The weld along the order: a point within 0.001 on every axis of the last
// point that started a group joins that group, else it starts one; map[v] is
// v's group's first point, whose normal becomes the normalised sum of the
// group's normals (0, 0, 1 where they cancel). The same on any number of
// tasks.
void weldAlongOrder(const std::vector<KUtils::Vector>& v, std::vector<KUtils::Vector>& normals,
                    const std::vector<int>& order, std::vector<int>& map, KUtils::ThreadManager* manager, int tasks);

// The triangle soup's weld: triangle t has corners 3t, 3t + 1 and 3t + 2
// and the normal triangleNormals[t] on each, and becomes the face
// (3t, 3t + 2, 3t + 1). The corners are welded along their spatial order;
// the groups' first corners, in corner order, are the vertices, with their
// groups' normalised normal sums, and the faces are renumbered to them.
// False (and the arrays empty) when memory runs out.
bool weldSoup(const KUtils::Vector* corners, const KUtils::Vector* triangleNormals, std::size_t triangles,
              std::vector<KUtils::Vector>& vertices, std::vector<KUtils::Vector>& normals, std::vector<int>& faces,
              KUtils::ThreadManager* manager, int tasks);

// Corners known to lie on one spot to the bit, in groups: group g is at
// positions[g] and holds the corners members[first[g]] to
// members[first[g + 1] - 1], ascending; every corner is in one group. The
// order is then found over the groups (a group's corners all take the same
// side of every split), and the weld is the one of the corners themselves.
struct CornerGroups {
  const KUtils::Vector* positions = nullptr;
  const int* first = nullptr;
  const int* members = nullptr;
  std::size_t count = 0;
};
// weldSoup with the corners' groups (null: none known).
bool weldSoup(const KUtils::Vector* corners, const KUtils::Vector* triangleNormals, std::size_t triangles,
              const CornerGroups* groups, std::vector<KUtils::Vector>& vertices, std::vector<KUtils::Vector>& normals,
              std::vector<int>& faces, KUtils::ThreadManager* manager, int tasks);

}  // namespace KaloMetaballPlugin
