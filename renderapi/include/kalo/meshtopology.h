// What a mesh's shading instance tells a texture of the mesh it shades:
// its polygons, triangles and vertices (MeshTopologyQuery, id 2012052901;
// Ptex needs the polygon a triangle belongs to and the polygon's corners),
// and the world-to-object map of points (WorldPointToObject, 2011092901).
// The core's meshes answer both; positions are in the space the mesh was
// given in (world for a plain mesh, object for an instance's).
#pragma once

#include <vector>

#include "kalo/api.h"
#include "kalo/ids.h"
#include "kplugin/pluginbase.h"
#include "kutils/vector.h"

namespace KUtils {

class KaloContext;

class KALO_API MeshTopologyQuery : public PluginInterface {
 public:
  InterfaceID getInterfaceID() override { return ids::kMeshTopologyQuery; }
  // Whether mapTriangle maps hits itself (a mesh with a face mapping of
  // its own); the core's meshes do not.
  virtual bool hasDirectMapping() { return false; }
  // The face and its (u, v) of barycentrics (b0, b1, b2) on a triangle.
  virtual bool mapTriangle(int triangle, float b0, float b1, float b2, int& face, float& u, float& v);
  // The barycentrics of a world point on the context's triangle.
  virtual bool barycentricsOf(const KaloContext& rc, const Vector& p, float b[3]);

  // All at the ray's time t. Out-of-range arguments answer 0 (or the
  // origin, or -1 for an index).
  virtual int polygonCount(float t) = 0;
  virtual int polygonDegree(float t, int polygon) = 0;
  virtual int polygonVertex(float t, int polygon, int corner) = 0;
  virtual Vector polygonCenter(float t, int polygon) = 0;
  virtual int trianglePolygon(float t, int triangle) = 0;
  virtual Vector vertexPosition(float t, int vertex) = 0;
  virtual int vertexCount(float t) = 0;
  virtual int triangleCount(float t) = 0;
  virtual int triangleVertex(float t, int triangle, int corner) = 0;
};

class KALO_API WorldPointToObject : public PluginInterface {
 public:
  InterfaceID getInterfaceID() override { return ids::kWorldPointToObject; }
  virtual Vector worldPointToObject(const KaloContext& rc, const Vector& p) = 0;
};

// What a texture tells the renderer of the mesh its file describes
// (id 2013022201, "EXT_TEXTURE_MESH"): the vertex positions stored in the
// file. Its owner is the interface itself.
class KALO_API TextureMeshInterface : public PluginInterface, public PluginBase {
 public:
  InterfaceID getInterfaceID() override { return ids::kTextureMeshInterface; }
  PluginBase* getPlugin() override { return this; }
  const char* getInterfaceName() override { return "EXT_TEXTURE_MESH"; }
  // Empty when nothing is loaded or the file holds no positions.
  virtual const std::vector<Vector>& getVertexPositions(KaloContext* rc) = 0;
};

}  // namespace KUtils
