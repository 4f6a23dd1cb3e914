// A node's object as triangles for the render's own geometry tests (a clip
// mesh, a gizmo): the two tables the core's triangle tree takes, how many
// triangles share each edge (what tells a closed mesh from an open one),
// and how long the triangles hold.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kalo/tritree.h"
#include "krender/api.h"
#include "max/core/interval.h"
#include "max/core/maxtypes.h"

class INode;
class Object;

namespace KUtils {

class KaloCore;

struct KRENDER_API KaloNodeTriMesh {
  // Three floats a vertex: its position less `offset`.
  std::vector<float> vertices;
  // Three vertex indices a triangle, in the object's face and corner order.
  std::vector<std::int32_t> faces;
  // Added to every vertex for its position: the centre of the triangles'
  // bounds, so that the floats keep their precision far from the origin.
  double offset[3] = {0.0, 0.0, 0.0};
  // Three a triangle: how many triangles use its edge from corner k to
  // corner k + 1 (either way round).
  std::vector<std::int32_t> edgeFaces;
  // What messages call the mesh.
  std::string name;

  std::int64_t numVertices() const { return std::int64_t(vertices.size() / 3); }
  std::int64_t numFaces() const { return std::int64_t(faces.size() / 3); }
  // True when there is a triangle and every edge of every triangle is used
  // by two triangles or more.
  bool closed() const;
  // The tables over this mesh's arrays (valid while the mesh is unchanged).
  KaloTriMeshTables tables() const;
  void clear();
};

// The triangles of `obj` under `node` at t (obj null: the object the node
// shows, evaluated at t). worldSpace 1 places them by the node's
// object-to-world transform, 0 keeps the object's space (so does a call
// without a node); renderMesh 1 takes the object's render mesh, 0 the
// object converted to a triangle object. Triangles with a corner index
// outside the mesh, a repeated corner or a corner that is not finite are
// left out. `valid` comes out as the interval over which the triangles
// hold: the object's validity within that of the transform. False, with an
// empty mesh and `valid` NEVER, when there is neither node nor object or no
// triangle is left. `core` may be null; `name` (may be null) is kept as the
// mesh's name.
KRENDER_API bool createTriMeshFromNode(KaloNodeTriMesh& mesh, Interval& valid, INode* node, Object* obj, TimeValue t,
                                       int worldSpace, int renderMesh, KaloCore* core, const char* name);

}  // namespace KUtils
