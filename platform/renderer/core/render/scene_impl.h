// Inside of KaloScene: the objects with their attributes and the tracer that
// intersects them.
#pragma once

#include <vector>

#include "kalo/scene.h"
#include "kutils/color.h"
#include "kutils/vector.h"
#include "tracer/tracer.h"

namespace KUtils {

struct SceneObject {
  enum Kind { Mesh, Sphere };
  Kind kind = Mesh;
  KaloObjectDesc desc;
  int geomId = -1;
  // Meshes.
  std::vector<float> positions, normals;
  std::vector<std::uint32_t> faces;
  std::vector<std::vector<float>> uvw;
  // Spheres.
  double center[3] = {0, 0, 0};
  double radius = 0;
};

// What a trace hit means for shading: point, normals, texture coordinates.
struct SurfacePoint {
  double point[3];
  Vector gnormal;  // unit, oriented by the surface (counter-clockwise front)
  Vector normal;   // unit shading normal
  float bary[3];
};

struct KaloScene::Impl {
  tracer::TraceScene tracer;
  std::vector<SceneObject> objects;
  std::vector<int> geomToObject;
  std::vector<LightInterface*> lights;
  std::vector<EnvironmentEmitter*> environment;
  Color background{0.0f, 0.0f, 0.0f};
  TextureInterface* backgroundTexture = nullptr;
  int triangles = 0;

  // Builds the acceleration structure once; later adds are refused.
  void commit();
  bool committed() const { return tracer.committed(); }
  const SceneObject* objectOfGeom(int geomId) const {
    if (geomId < 0 || geomId >= int(geomToObject.size())) return nullptr;
    int o = geomToObject[geomId];
    return o >= 0 ? &objects[o] : nullptr;
  }
  // Surface point of a hit of ray (origin, dir) at distance t.
  void surfacePoint(const SceneObject& obj, const tracer::TraceHit& hit, const double origin[3], const Vector& dir,
                    SurfacePoint& sp) const;
  // Map channel coordinates at a hit (zero when the object has none).
  Vector uvwAt(const SceneObject& obj, int primId, const float bary[3], const double point[3], int channel) const;
};

}  // namespace KUtils
