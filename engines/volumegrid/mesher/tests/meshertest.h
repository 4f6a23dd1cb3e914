// What the mesher's cases share: the grids they mesh, and what the thread
// cases check, that a mesh built with many jobs is the one built with one,
// to the bit and in the same order.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <vector>

#include "volumegrid/mesher/mesher.h"

namespace meshertest {

// An n x n x n grid, x fastest, of a ball of `radius` around (centre,
// centre, centre) in cells: radius less the distance, positive inside.
inline std::vector<float> sphereField(int n, float centre, float radius) {
  std::vector<float> v(std::size_t(n) * std::size_t(n) * std::size_t(n));
  for (int z = 0; z < n; z++)
    for (int y = 0; y < n; y++)
      for (int x = 0; x < n; x++)
        v[std::size_t(x) + std::size_t(n) * (std::size_t(y) + std::size_t(n) * std::size_t(z))] =
            radius - std::sqrt((x - centre) * (x - centre) + (y - centre) * (y - centre) + (z - centre) * (z - centre));
  return v;
}

// What is compared beside the vertices' positions (always compared).
enum SameMeshParts : unsigned {
  kPositions = 0,
  kTriangles = 1u << 0,  // the triangles' vertex numbers
  kNormals = 1u << 1,    // the vertices' normals
  kBase = 1u << 2,       // the positions before displacement
};

inline ::testing::AssertionResult sameMesh(const Mesher& many, const Mesher& one, unsigned parts) {
  if (many.vertices.size() != one.vertices.size())
    return ::testing::AssertionFailure() << many.vertices.size() << " vertices, not " << one.vertices.size();
  if ((parts & kTriangles) && many.triangles.size() != one.triangles.size())
    return ::testing::AssertionFailure() << many.triangles.size() << " triangles, not " << one.triangles.size();
  if ((parts & kBase) && many.basePositions.size() != one.basePositions.size())
    return ::testing::AssertionFailure() << many.basePositions.size() << " base positions, not "
                                         << one.basePositions.size();
  if (parts & kTriangles)
    for (std::size_t i = 0; i < one.triangles.size(); i++)
      for (int k = 0; k < 3; k++)
        if (many.triangles[i].v[k] != one.triangles[i].v[k])
          return ::testing::AssertionFailure() << "triangle " << i << " corner " << k << ": vertex "
                                               << many.triangles[i].v[k] << ", not " << one.triangles[i].v[k];
  for (std::size_t i = 0; i < one.vertices.size(); i++)
    for (int a = 0; a < 3; a++) {
      if (many.vertices[i].position[a] != one.vertices[i].position[a])
        return ::testing::AssertionFailure() << "vertex " << i << " axis " << a << ": position "
                                             << many.vertices[i].position[a] << ", not " << one.vertices[i].position[a];
      if ((parts & kNormals) && many.vertices[i].normal[a] != one.vertices[i].normal[a])
        return ::testing::AssertionFailure() << "vertex " << i << " axis " << a << ": normal "
                                             << many.vertices[i].normal[a] << ", not " << one.vertices[i].normal[a];
      if ((parts & kBase) && many.basePositions[i][a] != one.basePositions[i][a])
        return ::testing::AssertionFailure() << "vertex " << i << " axis " << a << ": base position "
                                             << many.basePositions[i][a] << ", not " << one.basePositions[i][a];
    }
  return ::testing::AssertionSuccess();
}

}  // namespace meshertest
