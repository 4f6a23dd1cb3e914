// The source mesh of a render object that grows geometry on another node's
// surface: StaticMeshInfo keeps a copy of an object's triangle mesh (faces,
// corner normals, map channels, face selection and material ids) in the
// object's own space; StaticTransformedMesh places one in world space for a
// frame and answers points, normals and velocities on its faces.
#pragma once

#include <vector>

#include "kalo/scene.h"
#include "krender/api.h"
#include "kutils/box.h"
#include "kutils/vector.h"
#include "max/core/maxtypes.h"
#include "max/scene/mesh.h"

class INode;
class Mtl;
class Object;

namespace KUtils {

class KaloCore;

class KRENDER_API StaticMeshInfo {
 public:
  StaticMeshInfo();
  ~StaticMeshInfo();
  StaticMeshInfo(const StaticMeshInfo&) = delete;
  StaticMeshInfo& operator=(const StaticMeshInfo&) = delete;

  void init();
  // Keeps the object's render mesh at t (node and core may be null);
  // false, and an empty mesh, when the object gives none.
  bool update(INode* node, Object* obj, TimeValue t, KaloCore* core, int moving);
  void freeMem();

  int numFaces() const { return mesh.getNumFaces(); }
  int numVerts() const { return mesh.getNumVerts(); }
  // Corner c of face f in the object's space.
  Vector getVertex(int face, int corner) const;
  // The mesh's normal of the face's corner (its smoothing groups), unit.
  Vector getVertexNormal(int face, int corner) const;
  // The three corners' coordinates on map channel `channel`; nonzero when
  // the mesh has the channel (and the face in it).
  int getTexCoords(Vector out[3], int channel, int face, int flags) const;
  bool faceSelected(int face) const;
  int numSelectedFaces() const;
  // The material id the host keeps in the face's flags.
  int faceMtlId(int face) const;
  const Mesh& hostMesh() const { return mesh; }

  // The same mesh taken by converting the evaluated object to a triangle
  // mesh (hidden objects too), its points placed by `tm` when one is given;
  // false, and an empty mesh, when the object does not convert.
  bool updateEx(INode* node, Object* obj, TimeValue t, const Matrix3* tm = nullptr, int flags1 = 1, int flags2 = 0);
  bool hasMesh() const { return mesh.getNumFaces() > 0 && mesh.getNumVerts() > 0; }
  // Corner c of face f (object space), the point and the interpolated corner
  // normal at weights w of the face's corners.
  Point3 vertex(int face, int corner) const;
  Point3 getPoint(int face, const float w[3]) const;
  Point3 getNormal(int face, const float w[3]) const;
  // Map channel `ch`: its vertices and, three per face, their indices;
  // false when the mesh has no such channel over all its faces.
  bool mapChannel(int ch, std::vector<Point3>& verts, std::vector<DWORD>& faceVerts) const;

 private:
  void keepCornerNormals();

  Mesh mesh;
  std::vector<Vector> cornerNormals;  // three per face
};

class KRENDER_API StaticTransformedMesh {
 public:
  // Places `info` by `tm` for a frame; `second` is where the same points
  // are a step later (velocities), `reference` the object's reference
  // placement, `time` the sample's place in the shutter interval.
  void init(const KaloTransform& tm, const StaticMeshInfo* info, const KaloTransform& second, Mtl* material,
            const KaloTransform& reference, float time);

  // Corner c of face f in world space.
  Vector corner(int face, int c) const;
  // Corner normal in world space, unit unless negligible.
  Vector cornerNormal(int face, int c) const;
  Vector getPoint(int face, const float bary[3]) const;
  Vector getNormal(int face, const float bary[3]) const;
  // How far the point moves from this placement to the second.
  Vector getVelocity(int face, const float bary[3]) const;
  // World box of the mesh's vertices.
  Box getBBox() const;
  int numFaces() const { return info ? info->numFaces() : 0; }

  const StaticMeshInfo* info = nullptr;
  KaloTransform toWorld, toObject, secondTm, referenceTm;
  Mtl* material = nullptr;
  float time = 0.0f;
};

}  // namespace KUtils
