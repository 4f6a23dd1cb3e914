/*
 * Flattens a converted triangle object into arrays of points, face indices, corner normals and map
 * channels, which the query methods then read. updateEx has to run before any query, and an object
 * that cannot be converted leaves the arrays empty.
 */
#include "krender/staticmeshinfo.h"

#include "max/scene/inode.h"
#include "max/scene/object.h"
#include "max/scene/triobject.h"

namespace KUtils {

void StaticMeshInfo::updateEx(INode*, Object* obj, TimeValue t, const Matrix3* tm, int, int) {
  points.clear();
  faces.clear();
  cornerNormals.clear();
  channels.clear();
  if (!obj || !obj->CanConvertToType(triObjectClassID)) return;
  Object* converted = obj->ConvertToType(t, triObjectClassID);
  auto* tri = dynamic_cast<TriObject*>(converted);
  if (tri) {
    Mesh& m = tri->GetMesh();
    for (int i = 0; i < m.getNumVerts(); i++) points.push_back(tm ? tm->PointTransform(m.getVert(i)) : m.getVert(i));
    for (int f = 0; f < m.getNumFaces(); f++) {
      for (int k = 0; k < 3; k++) {
        const DWORD v = m.faces[f].getVert(k);
        // An index past the points becomes 0, so later lookups stay inside the array.
        faces.push_back(v < DWORD(points.size()) ? v : 0);
        cornerNormals.push_back(m.getFaceVertexNormal(f, k));
      }
    }
    for (int ch = 0; ch < m.getNumMaps(); ch++) {
      // A channel is kept only if its faces match the mesh's one to one.
      if (!m.mapSupport(ch) || m.getNumMapFaces(ch) != m.getNumFaces()) continue;
      Channel c;
      c.channel = ch;
      const UVVert* mv = m.mapVerts(ch);
      for (int i = 0; i < m.getNumMapVerts(ch); i++) c.verts.push_back(mv[i]);
      const TVFace* mf = m.mapFaces(ch);
      for (int f = 0; f < m.getNumFaces(); f++)
        for (int k = 0; k < 3; k++) c.faces.push_back(mf[f].t[k] < DWORD(c.verts.size()) ? mf[f].t[k] : 0);
      channels.push_back(std::move(c));
    }
    // With no points, even the substitute index 0 would refer to nothing.
    if (points.empty()) faces.clear();
  }
  if (converted && converted != obj) converted->DeleteMe();
}

Point3 StaticMeshInfo::getPoint(int face, const float w[3]) const {
  return vertex(face, 0) * w[0] + vertex(face, 1) * w[1] + vertex(face, 2) * w[2];
}

Point3 StaticMeshInfo::getNormal(int face, const float w[3]) const {
  // Face 2 uses entries 6, 7 and 8.
  const std::size_t b = std::size_t(face) * 3;
  return cornerNormals[b] * w[0] + cornerNormals[b + 1] * w[1] + cornerNormals[b + 2] * w[2];
}

bool StaticMeshInfo::mapChannel(int ch, std::vector<Point3>& verts, std::vector<DWORD>& faceVerts) const {
  // Skipped channels leave gaps, so the stored number is compared, not the position. The outputs
  // stay untouched when nothing matches.
  for (const Channel& c : channels) {
    if (c.channel != ch) continue;
    verts = c.verts;
    faceVerts = c.faces;
    return true;
  }
  return false;
}

}  // namespace KUtils
