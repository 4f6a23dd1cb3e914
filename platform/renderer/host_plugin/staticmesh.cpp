/*
 * Copies an object's triangle mesh at one time into a snapshot with a unit normal per face corner,
 * then answers position, normal, map and selection queries by face index. update and updateEx both
 * empty the snapshot before filling it, so a failed call leaves no old data. The transformed mesh
 * keeps only a pointer to such a snapshot, which therefore has to outlive it, and works out
 * world-space values on demand.
 */
#include "krender/staticmesh.h"

#include <cmath>

#include "max/scene/inode.h"
#include "max/scene/object.h"
#include "max/scene/triobject.h"

namespace KUtils {

namespace {

Vector vec(const Point3& p) { return Vector(p.x, p.y, p.z); }

// Divides by the length unless the vector is too short for it to mean a
// direction (then it is kept as it is).
Vector normalised(const Vector& v) {
  // For (0, 0, 2) the length is 2 and 2e18 exceeds 2, giving (0, 0, 1). A zero vector fails the
  // test, as 0 is not above 0, so nothing is divided by zero.
  const float l = v.length();
  const float big = std::fmax(std::fabs(v.x), std::fmax(std::fabs(v.y), std::fabs(v.z)));
  return 1e18f * l > big ? v / l : v;
}

}  // namespace

StaticMeshInfo::StaticMeshInfo() = default;
StaticMeshInfo::~StaticMeshInfo() = default;

void StaticMeshInfo::init() { freeMem(); }

// The normals are indexed by the mesh's faces, so both go together.
void StaticMeshInfo::freeMem() {
  mesh.FreeAll();
  cornerNormals.clear();
}

bool StaticMeshInfo::update(INode* node, Object* obj, TimeValue t, KaloCore*, int) {
  freeMem();
  if (!obj) return false;
  View view;
  BOOL needDelete = FALSE;
  Mesh* m = obj->GetRenderMesh(t, node, view, needDelete);
  if (!m) return false;
  mesh = *m;
  // The mesh is ours to delete only when needDelete was set, and by now its contents are copied.
  if (needDelete) delete m;
  keepCornerNormals();
  return true;
}

void StaticMeshInfo::keepCornerNormals() {
  mesh.buildNormals();
  const int n = mesh.getNumFaces();
  // Corner c of face f sits at f * 3 + c, so corner 2 of face 4 is entry 14.
  cornerNormals.resize(std::size_t(n) * 3);
  for (int f = 0; f < n; f++)
    for (int c = 0; c < 3; c++) cornerNormals[std::size_t(f) * 3 + c] = normalised(vec(mesh.getFaceVertexNormal(f, c)));
}

bool StaticMeshInfo::updateEx(INode*, Object* obj, TimeValue t, const Matrix3* tm, int, int) {
  freeMem();
  if (!obj || !obj->CanConvertToType(triObjectClassID)) return false;
  Object* converted = obj->ConvertToType(t, triObjectClassID);
  if (auto* tri = dynamic_cast<TriObject*>(converted)) {
    mesh = tri->GetMesh();
    // The vertices move before keepCornerNormals runs, so the normals are built from the
    // transformed positions.
    if (tm)
      for (int i = 0; i < mesh.getNumVerts(); i++) mesh.setVert(i, tm->PointTransform(mesh.getVert(i)));
    keepCornerNormals();
  }
  // ConvertToType may hand back obj itself, which is not ours to delete; a separate object goes
  // once its mesh is copied.
  if (converted && converted != obj) converted->DeleteMe();
  if (!hasMesh()) freeMem();
  return hasMesh();
}

Point3 StaticMeshInfo::vertex(int face, int corner) const {
  const Vector v = getVertex(face, corner);
  return Point3(v.x, v.y, v.z);
}

Point3 StaticMeshInfo::getPoint(int face, const float w[3]) const {
  return vertex(face, 0) * w[0] + vertex(face, 1) * w[1] + vertex(face, 2) * w[2];
}

// The blend is not renormalised: two perpendicular unit normals weighted 0.5 each give a length of
// about 0.71.
Point3 StaticMeshInfo::getNormal(int face, const float w[3]) const {
  const Vector n = getVertexNormal(face, 0) * w[0] + getVertexNormal(face, 1) * w[1] + getVertexNormal(face, 2) * w[2];
  return Point3(n.x, n.y, n.z);
}

bool StaticMeshInfo::mapChannel(int ch, std::vector<Point3>& verts, std::vector<DWORD>& faceVerts) const {
  Mesh& m = const_cast<Mesh&>(mesh);
  // The face counts have to agree because callers use one face index for both geometry and map.
  if (ch < 0 || ch >= m.getNumMaps() || !m.mapSupport(ch) || m.getNumMapFaces(ch) != m.getNumFaces()) return false;
  const UVVert* mv = m.mapVerts(ch);
  const int nv = m.getNumMapVerts(ch);
  verts.assign(mv, mv + nv);
  const TVFace* mf = m.mapFaces(ch);
  faceVerts.clear();
  // An index past the map vertices becomes 0, so faceVerts keeps three entries per face.
  for (int f = 0; f < m.getNumFaces(); f++)
    for (int k = 0; k < 3; k++) faceVerts.push_back(mf[f].t[k] < DWORD(nv) ? mf[f].t[k] : 0);
  return true;
}

Vector StaticMeshInfo::getVertex(int face, int corner) const {
  if (face < 0 || face >= mesh.getNumFaces() || corner < 0 || corner > 2) return Vector(0, 0, 0);
  const DWORD v = mesh.faces[face].v[corner];
  if (int(v) >= mesh.getNumVerts()) return Vector(0, 0, 0);
  return vec(mesh.getVert(int(v)));
}

// Without a stored normal the answer is +z, so blending still has a direction to work with.
Vector StaticMeshInfo::getVertexNormal(int face, int corner) const {
  const std::size_t i = std::size_t(face) * 3 + std::size_t(corner);
  if (face < 0 || corner < 0 || corner > 2 || i >= cornerNormals.size()) return Vector(0, 0, 1);
  return cornerNormals[i];
}

// Answers 1 only when all three corners were read. On 0 the first entries of out may already be
// written, for instance when just the last corner's index is too large.
int StaticMeshInfo::getTexCoords(Vector out[3], int channel, int face, int) const {
  if (channel < 0 || channel >= mesh.getNumMaps() || !mesh.mapSupport(channel)) return 0;
  const MeshMap& map = mesh.Map(channel);
  if (face < 0 || face >= map.getNumFaces() || !map.tf || !map.tv) return 0;
  for (int c = 0; c < 3; c++) {
    const DWORD t = map.tf[face].t[c];
    if (int(t) >= map.getNumVerts()) return 0;
    out[c] = vec(map.tv[t]);
  }
  return 1;
}

bool StaticMeshInfo::faceSelected(int face) const {
  return face >= 0 && face < mesh.faceSel.GetSize() && mesh.faceSel[face];
}

int StaticMeshInfo::numSelectedFaces() const {
  int n = 0;
  for (int f = 0; f < mesh.getNumFaces(); f++)
    if (faceSelected(f)) n++;
  return n;
}

int StaticMeshInfo::faceMtlId(int face) const {
  return face >= 0 && face < mesh.getNumFaces() ? int(mesh.getFaceMtlIndex(face)) : 0;
}

void StaticTransformedMesh::init(const KaloTransform& tm, const StaticMeshInfo* meshInfo, const KaloTransform& second,
                                 Mtl* mtl, const KaloTransform& reference, float t) {
  toWorld = tm;
  // A matrix without an inverse leaves toObject as a default KaloTransform.
  if (!tm.inverse(toObject)) toObject = KaloTransform();
  info = meshInfo;
  secondTm = second;
  material = mtl;
  referenceTm = reference;
  time = t;
}

Vector StaticTransformedMesh::corner(int face, int c) const {
  return info ? toWorld.pointTo(info->getVertex(face, c)) : Vector(0, 0, 0);
}

Vector StaticTransformedMesh::cornerNormal(int face, int c) const {
  if (!info) return Vector(0, 0, 1);
  // Normals go through the inverse's transpose.
  const Vector n = info->getVertexNormal(face, c);
  // With a scale of 2 along x the inverse holds 0.5 there, so (1, 1, 0) becomes (0.5, 1, 0), still
  // perpendicular to the stretched edge (2, -1, 0).
  const Vector w(dot(Vector(toObject.m[0][0], toObject.m[0][1], toObject.m[0][2]), n),
                 dot(Vector(toObject.m[1][0], toObject.m[1][1], toObject.m[1][2]), n),
                 dot(Vector(toObject.m[2][0], toObject.m[2][1], toObject.m[2][2]), n));
  return normalised(w);
}

Vector StaticTransformedMesh::getPoint(int face, const float b[3]) const {
  return corner(face, 0) * b[0] + corner(face, 1) * b[1] + corner(face, 2) * b[2];
}

Vector StaticTransformedMesh::getNormal(int face, const float b[3]) const {
  return normalised(cornerNormal(face, 0) * b[0] + cornerNormal(face, 1) * b[1] + cornerNormal(face, 2) * b[2]);
}

// The displacement of one surface point from toWorld to secondTm, not divided by any time.
Vector StaticTransformedMesh::getVelocity(int face, const float b[3]) const {
  if (!info) return Vector(0, 0, 0);
  Vector p(0, 0, 0), q(0, 0, 0);
  for (int c = 0; c < 3; c++) {
    const Vector v = info->getVertex(face, c);
    p += toWorld.pointTo(v) * b[c];
    q += secondTm.pointTo(v) * b[c];
  }
  return q - p;
}

// Each vertex is transformed, so the box fits the placed mesh; without a mesh it stays empty.
Box StaticTransformedMesh::getBBox() const {
  Box b = Box::empty();
  if (!info) return b;
  const Mesh& m = info->hostMesh();
  for (int v = 0; v < m.getNumVerts(); v++) b.addPoint(toWorld.pointTo(vec(m.getVert(v))));
  return b;
}

}  // namespace KUtils
