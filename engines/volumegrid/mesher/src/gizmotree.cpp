/*
 * Holds the gizmo's triangles in a kd-tree whose items are face numbers, and answers the two
 * questions the cutter asks: which face a ray meets first, and what the smooth normal is there.
 * setMesh checks the mesh, sums corner normals and builds the tree; the tree then reads points and
 * faces back through the item callbacks. A face number from nearestHit goes to normalAt, so the
 * mesh must not change between the two.
 */
#include "volumegrid/mesher/gizmotree.h"

#include <exception>
#include <utility>

#include "meshmath.h"

using KUtils::Vector;
using MesherMath::vcross;
using MesherMath::vdot;

bool GizmoTriangleTree::setMesh(std::vector<Vector> p, std::vector<std::array<std::int32_t, 3>> f) {
  clear();
  points = std::move(p);
  faces = std::move(f);
  normals.clear();
  const std::int64_t n = std::int64_t(points.size());
  bool sound = faces.size() <= std::size_t(INT32_MAX);
  // Checked once here because the later lookups index points without a test.
  for (const auto& face : faces)
    for (std::int32_t i : face)
      if (i < 0 || i >= n) sound = false;
  try {
    if (sound) normals.assign(points.size(), Vector(0, 0, 0));
  } catch (const std::exception&) {
    sound = false;
  }
  if (!sound) {
    points.clear();
    faces.clear();
    normals.clear();
    return false;
  }
  // Area-weighted: each face adds its cross product to its corners.
  for (const auto& face : faces) {
    // The cross product is twice the triangle's area long: legs of 2 and 2 add a vector of length
    // 4, legs of 1 and 1 one of length 1. The sums are not normalised.
    const Vector& a = points[std::size_t(face[0])];
    const Vector c = vcross(points[std::size_t(face[1])] - a, points[std::size_t(face[2])] - a);
    for (std::int32_t i : face) normals[std::size_t(i)] = normals[std::size_t(i)] + c;
  }
  if (!build(int(faces.size()), false, false, false)) {
    points.clear();
    faces.clear();
    normals.clear();
    return false;
  }
  return true;
}

void GizmoTriangleTree::getItemBox(int item, KUtils::Box& box) const {
  box.init();
  for (std::int32_t i : faces[std::size_t(item)]) box.addPoint(points[std::size_t(i)]);
}

int GizmoTriangleTree::intersectItem(int item, Ray& ray, void*) const {
  const auto& f = faces[std::size_t(item)];
  const Triangle t{points[std::size_t(f[0])], points[std::size_t(f[1])], points[std::size_t(f[2])]};
  return t.intersectRay(ray);
}

int GizmoTriangleTree::nearestHit(iKDTree::Ray& ray, int& side) const {
  // An empty mesh is a miss, and side keeps the caller's value.
  if (faces.empty()) return -1;
  int code = 0;
  const int face = traverseRay(&root, ray, nullptr, nullptr, &code);
  side = code;
  return face;
}

Vector GizmoTriangleTree::normalAt(const Vector& p, int face) const {
  if (face < 0 || std::size_t(face) >= faces.size()) return Vector(1, 0, 0);
  const auto& f = faces[std::size_t(face)];
  const Vector& a = points[std::size_t(f[0])];
  const Vector& b = points[std::size_t(f[1])];
  const Vector& c = points[std::size_t(f[2])];
  // Barycentric weights from the sub-triangles' areas along the normal.
  const Vector n = vcross(b - a, c - a);
  const double nn = double(vdot(n, n));
  // A triangle without area would divide by zero below; the test also catches a NaN.
  if (!(nn > 0.0)) return n;
  // At corner a this gives wa = 1, wb = 0 and wc = 0, so the result is that corner's normal.
  const double wa = double(vdot(vcross(c - b, p - b), n)) / nn;
  const double wb = double(vdot(vcross(a - c, p - c), n)) / nn;
  const double wc = 1.0 - wa - wb;
  const Vector& na = normals[std::size_t(f[0])];
  const Vector& nb = normals[std::size_t(f[1])];
  const Vector& nc = normals[std::size_t(f[2])];
  return Vector(float(wa * na.x + wb * nb.x + wc * nc.x), float(wa * na.y + wb * nb.y + wc * nc.y),
                float(wa * na.z + wb * nb.z + wc * nc.z));
}
