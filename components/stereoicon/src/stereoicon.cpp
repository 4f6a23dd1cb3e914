#include "stereoicon/stereoicon.h"

#include <algorithm>

namespace KaloStereoIcon {

namespace {

// The eight corners of a box from (-a, -a, z0) to (a, a, z1), then of a
// frustum from (-b, -b, z0) to (c, c, z1): bit 0 of the index is +x, bit 1
// +y, bit 2 the far end.
void corners(Mesh& m, int first, float nearHalf, float farHalf, float z0, float z1) {
  for (int i = 0; i < 8; i++) {
    const float h = (i & 4) ? farHalf : nearHalf;
    m.setVert(first + i, Point3((i & 1) ? h : -h, (i & 2) ? h : -h, (i & 4) ? z1 : z0));
  }
}

// The six sides of a block of eight corners, each counter-clockwise seen
// from outside.
constexpr int kQuads[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};

StereoIconMesh build() {
  StereoIconMesh icon;
  Mesh& m = icon.mesh;
  m.setNumVerts(16);
  m.setNumFaces(24);
  corners(m, 0, 6.4f, 6.4f, -5.0f, 5.0f);
  corners(m, 8, 3.2f, 5.12f, 5.0f, 11.4f);
  int f = 0;
  for (int part = 0; part < 2; part++)
    for (const auto& q : kQuads) {
      const int a = part * 8 + q[0], b = part * 8 + q[1], c = part * 8 + q[2], d = part * 8 + q[3];
      // Two triangles; the diagonal between them is hidden.
      m.faces[f].setVerts(DWORD(a), DWORD(b), DWORD(c));
      m.faces[f].flags = (m.faces[f].flags & ~EDGE_ALL) | EDGE_A | EDGE_B;
      m.faces[f].setSmGroup(0);
      f++;
      m.faces[f].setVerts(DWORD(c), DWORD(d), DWORD(a));
      m.faces[f].flags = (m.faces[f].flags & ~EDGE_ALL) | EDGE_A | EDGE_B;
      m.faces[f].setSmGroup(0);
      f++;
      for (const auto& e :
           {std::array<int, 2>{a, b}, std::array<int, 2>{b, c}, std::array<int, 2>{c, d}, std::array<int, 2>{d, a}}) {
        std::array<int, 2> edge{std::min(e[0], e[1]), std::max(e[0], e[1])};
        if (std::find(icon.edges.begin(), icon.edges.end(), edge) == icon.edges.end()) icon.edges.push_back(edge);
      }
    }
  // Half a turn about X: the lens looks along -z.
  for (int i = 0; i < 16; i++) {
    const Point3 p = m.getVert(i);
    m.setVert(i, Point3(p.x, -p.y, -p.z));
  }
  for (int i = 0; i < 24; i++) {
    const Face& face = m.faces[i];
    const Point3 a = m.getVert(int(face.v[0])), b = m.getVert(int(face.v[1])), c = m.getVert(int(face.v[2]));
    const Point3 n = Normalize(CrossProd(b - a, c - a));
    m.setFaceNormal(i, n);
    icon.faceNormals.push_back(n);
  }
  icon.boxMin = icon.boxMax = m.getVert(0);
  for (int i = 1; i < 16; i++) {
    const Point3 p = m.getVert(i);
    icon.boxMin = Point3(std::min(icon.boxMin.x, p.x), std::min(icon.boxMin.y, p.y), std::min(icon.boxMin.z, p.z));
    icon.boxMax = Point3(std::max(icon.boxMax.x, p.x), std::max(icon.boxMax.y, p.y), std::max(icon.boxMax.z, p.z));
  }
  return icon;
}

}  // namespace

const StereoIconMesh& buildStereoIconMesh() {
  static const StereoIconMesh icon = build();
  return icon;
}

}  // namespace KaloStereoIcon
