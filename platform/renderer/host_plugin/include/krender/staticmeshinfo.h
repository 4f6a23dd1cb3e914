// A render-time copy of one node's triangle mesh in the node's object
// space: its corners, their normals and map channels, answered by face and
// barycentric weights. Filled on the host's thread; read by render threads.
#pragma once

#include <vector>

#include "krender/api.h"
#include "max/core/maths.h"
#include "max/core/maxtypes.h"

class INode;
class Object;

namespace KUtils {

class KRENDER_API StaticMeshInfo {
 public:
  // Takes the mesh of `obj` (the node's evaluated object) at t; no mesh
  // for an object that does not convert to a triangle mesh.
  void updateEx(INode* node, Object* obj, TimeValue t, const Matrix3* tm = nullptr, int flags1 = 1, int flags2 = 0);
  bool hasMesh() const { return !faces.empty(); }
  int numFaces() const { return int(faces.size() / 3); }
  // The point and the normal at weights w of face f's corners.
  Point3 getPoint(int face, const float w[3]) const;
  Point3 getNormal(int face, const float w[3]) const;
  // Map channel `ch`: its vertices and, three per face, their indices;
  // false when the mesh has no such channel (channel 1 falls back to the
  // mesh's own texture coordinates).
  bool mapChannel(int ch, std::vector<Point3>& verts, std::vector<DWORD>& faceVerts) const;
  Point3 vertex(int face, int corner) const { return points[faces[std::size_t(face) * 3 + std::size_t(corner)]]; }

 private:
  struct Channel {
    int channel = -1;
    std::vector<Point3> verts;
    std::vector<DWORD> faces;
  };
  std::vector<Point3> points;
  std::vector<DWORD> faces;
  std::vector<Point3> cornerNormals;  // three per face
  std::vector<Channel> channels;
};

}  // namespace KUtils
