// The render object of a host object that renders as its render mesh: the
// default mesh object, which also begins and ends its object for the
// render, and under motion blur takes the mesh at the shutter's opening and
// closing and lets the rays see its vertices in between (deformation
// blur), as a production renderer does for a mesh that changes shape.
#pragma once

#include <memory>
#include <vector>

#include "kalo/geometry.h"
#include "krender/krenderobject.h"

namespace KUtils {

// The host mesh's vertex, face and corner a converted vertex came from.
struct MeshCorner {
  int vertex = 0, face = 0, corner = 0;
};
// convertMesh, telling for each vertex of the result where it came from.
KaloMeshDesc convertMeshCorners(Mesh& mesh, std::vector<MeshCorner>* corners);

// A triangle mesh whose vertices move linearly from `start` to `end`
// positions over the shutter (a ray's time 0 to 1), in world space.
// Normals are interpolated the same way. Thread-safe once made.
class DeformingMeshPrimitive final : public GenericPrimitive {
 public:
  // Null when the arrays do not match (sizes, indices) or are empty.
  static std::unique_ptr<DeformingMeshPrimitive> make(const std::vector<float>& start, const std::vector<float>& end,
                                                      const std::vector<std::uint32_t>& faces,
                                                      const std::vector<float>& normalsStart,
                                                      const std::vector<float>& normalsEnd);
  ~DeformingMeshPrimitive() override;
  int intersectRay(RayRecord& ray) override;
  void getBounds(KaloBBox& box) override;
  Vector geometricNormal(const RayRecord& hit) override;
  Vector shadingNormal(const RayRecord& hit) override;
  int canSplit() override { return 0; }
  // The position of vertex i at shutter time s (for tests).
  Vector vertexAt(int i, float s) const;

 private:
  DeformingMeshPrimitive() = default;
  struct Embree;
  std::unique_ptr<Embree> embree;
  std::vector<float> p0, p1, n0, n1;
  std::vector<std::uint32_t> tris;
  KaloBBox box;
};

// The default mesh object as the renderer makes it for host objects.
class KaloHostMeshObject : public KaloDefaultMeshObject {
 public:
  ~KaloHostMeshObject() override;
  void renderBegin(TimeValue t, KaloCore* core) override;
  void renderEnd(KaloCore* core) override;
  void frameBegin(TimeValue t, KaloCore* core) override;
  int addWorldCopy(KaloScene& scene, const KaloTransform& tm, const KaloObjectDesc& desc) override;
  // Whether the last frame found the mesh changing over the shutter.
  bool deforms() const { return !endPositions.empty(); }

 private:
  bool begun = false;
  TimeValue beginTime = 0;
  // The mesh at the shutter's close, vertex for vertex with the start mesh
  // (empty when it does not deform, or its topology changed).
  std::vector<float> endPositions, endNormals;
  // The primitive placed in the scene, and the one it replaced (kept until
  // the scene has let go of it).
  std::unique_ptr<DeformingMeshPrimitive> placed, retired;
};

}  // namespace KUtils
