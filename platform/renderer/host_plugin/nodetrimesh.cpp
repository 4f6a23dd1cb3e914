/*
 * Builds a triangle mesh from a node's object, in world or object space, as flat vertex and face
 * arrays. Positions are worked out in doubles, unusable faces are dropped, and the vertices are
 * stored as floats relative to the centre of what remains. Each face edge then gets the number of
 * faces sharing it, from which closed() answers. The validity interval is set only on success; on
 * failure it is NEVER and the arrays are empty.
 */
#include "krender/nodetrimesh.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>

#include "krender/staticmesh.h"
#include "max/core/maths.h"
#include "max/scene/inode.h"
#include "max/scene/mesh.h"
#include "max/scene/object.h"

namespace KUtils {

bool KaloNodeTriMesh::closed() const {
  if (edgeFaces.empty()) return false;
  // A tetrahedron has 12 entries, all 2; take one face away and three of the remaining 9 are 1, so
  // it is open. Edges match by vertex index, so vertices that merely coincide do not join faces.
  return std::all_of(edgeFaces.begin(), edgeFaces.end(), [](std::int32_t n) { return n >= 2; });
}

KaloTriMeshTables KaloNodeTriMesh::tables() const {
  // The tables point into this mesh's own arrays, so they hold only until it is changed or
  // destroyed. They carry no offset: the positions in them are relative to it.
  KaloTriMeshTables t;
  t.vertices = vertices.data();
  t.numVertices = numVertices();
  t.faces = faces.data();
  t.numFaces = numFaces();
  return t;
}

void KaloNodeTriMesh::clear() {
  vertices.clear();
  faces.clear();
  edgeFaces.clear();
  offset[0] = offset[1] = offset[2] = 0.0;
}

bool createTriMeshFromNode(KaloNodeTriMesh& mesh, Interval& valid, INode* node, Object* obj, TimeValue t,
                           int worldSpace, int renderMesh, KaloCore* core, const char* name) {
  mesh.clear();
  mesh.name = name ? name : "";
  valid = NEVER;
  Interval holds = FOREVER;
  if (!obj && node) {
    const ObjectState os = node->EvalWorldState(t);
    obj = os.obj;
  }
  if (!obj) return false;
  // The interval narrows with each thing the result depends on: the object here, the transform
  // below when the mesh is placed.
  holds &= obj->ObjectValidity(t);
  Matrix3 tm;
  const bool place = node && worldSpace;
  if (place) tm = node->GetObjTMAfterWSM(t, &holds);

  StaticMeshInfo info;
  if (!(renderMesh ? info.update(node, obj, t, core, 0) : info.updateEx(node, obj, t))) return false;
  const Mesh& m = info.hostMesh();
  const int nv = m.getNumVerts();
  const int nf = m.getNumFaces();
  if (nv <= 0 || nf <= 0) return false;

  // Placed in doubles: the float transform's rows, summed without rounding
  // to float until the offset is taken off.
  std::vector<double> world(std::size_t(nv) * 3);
  Point3 rows[4] = {tm.GetRow(0), tm.GetRow(1), tm.GetRow(2), tm.GetRow(3)};
  for (int i = 0; i < nv; i++) {
    const Point3 p = m.getVert(i);
    for (int a = 0; a < 3; a++)
      world[std::size_t(i) * 3 + std::size_t(a)] =
          place ? double(p.x) * rows[0][a] + double(p.y) * rows[1][a] + double(p.z) * rows[2][a] + rows[3][a]
                : double(p[a]);
  }
  auto finite = [&](DWORD v) {
    for (int a = 0; a < 3; a++)
      if (!std::isfinite(world[std::size_t(v) * 3 + std::size_t(a)])) return false;
    return true;
  };

  double lo[3], hi[3];
  for (int a = 0; a < 3; a++) {
    lo[a] = std::numeric_limits<double>::infinity();
    hi[a] = -std::numeric_limits<double>::infinity();
  }
  mesh.faces.reserve(std::size_t(nf) * 3);
  for (int f = 0; f < nf; f++) {
    const DWORD* v = m.faces[f].v;
    // The range check must come first, since finite() indexes the positions with these numbers.
    if (v[0] >= DWORD(nv) || v[1] >= DWORD(nv) || v[2] >= DWORD(nv)) continue;
    if (v[0] == v[1] || v[1] == v[2] || v[0] == v[2]) continue;
    if (!finite(v[0]) || !finite(v[1]) || !finite(v[2])) continue;
    for (int c = 0; c < 3; c++) {
      mesh.faces.push_back(std::int32_t(v[c]));
      for (int a = 0; a < 3; a++) {
        const double x = world[std::size_t(v[c]) * 3 + std::size_t(a)];
        // Only vertices of kept faces widen the bounds, so a stray unused vertex cannot shift the
        // centre.
        lo[a] = std::min(lo[a], x);
        hi[a] = std::max(hi[a], x);
      }
    }
  }
  if (mesh.faces.empty()) {
    mesh.clear();
    return false;
  }
  // With x from 1000000 to 1000002 the offset is 1000001 and the stored values run from -1 to 1,
  // where floats are far finer.
  for (int a = 0; a < 3; a++) mesh.offset[a] = 0.5 * (lo[a] + hi[a]);
  // Every vertex keeps its slot, used or not, so the face indices stay right; a non-finite one
  // becomes 0, and no kept face refers to it.
  mesh.vertices.resize(std::size_t(nv) * 3);
  for (std::size_t i = 0; i < world.size(); i++)
    mesh.vertices[i] = std::isfinite(world[i]) ? float(world[i] - mesh.offset[i % 3]) : 0.0f;

  // Each edge by its two vertices, lower first.
  auto key = [](std::int32_t a, std::int32_t b) {
    // Neighbouring faces usually run along an edge in opposite directions; 7 to 3 and 3 to 7 both
    // give 3 in the high half and 7 in the low.
    const auto lo32 = std::uint32_t(std::min(a, b)), hi32 = std::uint32_t(std::max(a, b));
    return (std::uint64_t(lo32) << 32) | hi32;
  };
  std::unordered_map<std::uint64_t, std::int32_t> uses;
  uses.reserve(mesh.faces.size());
  for (std::size_t f = 0; f < mesh.faces.size(); f += 3)
    for (std::size_t k = 0; k < 3; k++) uses[key(mesh.faces[f + k], mesh.faces[f + (k + 1) % 3])]++;
  // A second pass, as the counts are final only once all faces are in. Entry f + k belongs to the
  // edge from corner k to the next, corner 2 wrapping to 0.
  mesh.edgeFaces.resize(mesh.faces.size());
  for (std::size_t f = 0; f < mesh.faces.size(); f += 3)
    for (std::size_t k = 0; k < 3; k++)
      mesh.edgeFaces[f + k] = uses[key(mesh.faces[f + k], mesh.faces[f + (k + 1) % 3])];
  valid = holds;
  return true;
}

}  // namespace KUtils
