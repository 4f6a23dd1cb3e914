/*
 * Builds triangle meshes for quads, boxes and spheres as flat arrays of positions, normals and
 * vertex indices. A box is six quads joined together, so it inherits their winding and flat
 * normals; the sphere is a latitude and longitude grid of its own. In all three, the triangles
 * wind counter-clockwise about the normal.
 */
#include "krender/primitives.h"

#include <cmath>

namespace KUtils {

// Swapping e1 and e2 turns both the normal and the winding around, which is how makeBoxMesh gets
// its inward faces.
KaloMeshDesc makeQuadMesh(const Vector& c, const Vector& e1, const Vector& e2) {
  KaloMeshDesc m;
  Vector p[4] = {c, c + e1, c + e1 + e2, c + e2};
  Vector n = safeNormalize(cross(e1, e2));
  float uv[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  m.uvw.resize(2);
  for (int i = 0; i < 4; i++) {
    m.positions.insert(m.positions.end(), {p[i].x, p[i].y, p[i].z});
    m.normals.insert(m.normals.end(), {n.x, n.y, n.z});
    m.uvw[1].insert(m.uvw[1].end(), {uv[i][0], uv[i][1], 0.0f});
  }
  m.faces = {0, 1, 2, 0, 2, 3};
  return m;
}

KaloMeshDesc makeBoxMesh(const Vector& lo, const Vector& hi, bool inward) {
  KaloMeshDesc box;
  Vector d = hi - lo;
  struct Face {
    Vector c, e1, e2;
  };
  // Outward-facing faces.
  Face faces[6] = {
      {lo, Vector(0, d.y, 0), Vector(d.x, 0, 0)},                        // z = lo
      {Vector(lo.x, lo.y, hi.z), Vector(d.x, 0, 0), Vector(0, d.y, 0)},  // z = hi
      {lo, Vector(0, 0, d.z), Vector(0, d.y, 0)},                        // x = lo
      {Vector(hi.x, lo.y, lo.z), Vector(0, d.y, 0), Vector(0, 0, d.z)},  // x = hi
      {lo, Vector(d.x, 0, 0), Vector(0, 0, d.z)},                        // y = lo
      {Vector(lo.x, hi.y, lo.z), Vector(0, 0, d.z), Vector(d.x, 0, 0)},  // y = hi
  };
  for (Face& f : faces) {
    KaloMeshDesc q = inward ? makeQuadMesh(f.c, f.e2, f.e1) : makeQuadMesh(f.c, f.e1, f.e2);
    // Must be read before this face's points are appended: the second face starts at 4, so its
    // indices become 4, 5, 6, 4, 6, 7.
    std::uint32_t base = std::uint32_t(box.positions.size() / 3);
    box.positions.insert(box.positions.end(), q.positions.begin(), q.positions.end());
    box.normals.insert(box.normals.end(), q.normals.begin(), q.normals.end());
    for (std::uint32_t i : q.faces) box.faces.push_back(base + i);
  }
  return box;
}

KaloMeshDesc makeSphereMesh(const Vector& center, float radius, int rings, int segments) {
  KaloMeshDesc m;
  if (rings < 2) rings = 2;
  if (segments < 3) segments = 3;
  for (int r = 0; r <= rings; r++) {
    float theta = 3.14159265f * float(r) / float(rings);
    // The last column repeats the first, at phi = 2 pi, so each row has segments + 1 points.
    for (int s = 0; s <= segments; s++) {
      float phi = 2.0f * 3.14159265f * float(s) / float(segments);
      Vector n(std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi), std::cos(theta));
      Vector p = center + n * radius;
      m.positions.insert(m.positions.end(), {p.x, p.y, p.z});
      m.normals.insert(m.normals.end(), {n.x, n.y, n.z});
    }
  }
  std::uint32_t row = std::uint32_t(segments + 1);
  for (int r = 0; r < rings; r++)
    for (int s = 0; s < segments; s++) {
      std::uint32_t a = std::uint32_t(r) * row + std::uint32_t(s), b = a + row;
      // At the poles a whole row falls on one point, so one triangle of each cell there would have
      // no area and is left out.
      if (r > 0) m.faces.insert(m.faces.end(), {a, b, a + 1});
      if (r < rings - 1) m.faces.insert(m.faces.end(), {a + 1, b, b + 1});
    }
  return m;
}

}  // namespace KUtils
