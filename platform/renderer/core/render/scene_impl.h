// Inside of KaloScene: the objects with their attributes and the tracer that
// intersects them.
#pragma once

#include <memory>
#include <vector>

#include "kalo/scene.h"
#include "kutils/color.h"
#include "kutils/vector.h"
#include "tracer/tracer.h"

namespace KUtils {

class GenericPrimitive;

// Geometry: in world space for plain objects, in object space for the
// objects instances share (one shape, however many instances).
struct SceneShape {
  enum Kind { Mesh, Sphere, Primitive };
  Kind kind = Mesh;
  std::vector<float> positions, normals;
  std::vector<std::uint32_t> faces;
  std::vector<std::vector<float>> uvw;
  double center[3] = {0, 0, 0};
  double radius = 0;
  GenericPrimitive* prim = nullptr;
  int tracerObject = -1;  // the tracer's object, for shapes of instances
  std::size_t bytes() const;
};

struct SceneObject {
  KaloObjectDesc desc;
  int geomId = -1;
  std::shared_ptr<const SceneShape> shape;
  // Instances: object to world at the shutter's opening and close.
  bool instanced = false;
  bool moving = false;
  KaloTransform tm[2];
  bool removed = false;

  // Object to world at time t (0..1 in the shutter interval).
  KaloTransform transformAt(float t) const { return moving ? KaloTransform::lerp(tm[0], tm[1], t) : tm[0]; }
};

// What a trace hit means for shading: point, normals, texture coordinates.
struct SurfacePoint {
  double point[3];
  Vector gnormal;  // unit, oriented by the surface (counter-clockwise front)
  Vector normal;   // unit shading normal
  float bary[3];
  // Object to world and back at the hit's time: filled for instances only
  // (world-space objects leave them as they are).
  KaloTransform toWorld, toObject;
};

struct KaloScene::Impl {
  tracer::TraceScene tracer;
  std::vector<SceneObject> objects;
  std::vector<int> geomToObject;
  // Shapes of instances by object id.
  std::vector<std::shared_ptr<SceneShape>> shapes;
  // The tracer's face of user primitives (owned here).
  std::vector<std::unique_ptr<tracer::UserPrimitive>> userPrims;
  std::vector<LightInterface*> lights;
  std::vector<EnvironmentEmitter*> environment;
  Color background{0.0f, 0.0f, 0.0f};
  TextureInterface* backgroundTexture = nullptr;
  int triangles = 0;
  int nextId = 0;

  // Builds the acceleration structure (again, after changes).
  void commit();
  bool committed() const { return tracer.committed(); }
  const SceneObject* objectOfGeom(int geomId) const {
    if (geomId < 0 || geomId >= int(geomToObject.size())) return nullptr;
    int o = geomToObject[geomId];
    return o >= 0 ? &objects[o] : nullptr;
  }
  // Surface point of a hit of ray (origin, dir) at distance t and time
  // `time` (0..1 in the shutter interval).
  void surfacePoint(const SceneObject& obj, const tracer::TraceHit& hit, const double origin[3], const Vector& dir,
                    float time, SurfacePoint& sp) const;
  // Map channel coordinates at a hit (zero when the object has none); the
  // object-space point for shapes mapped by position.
  Vector uvwAt(const SceneObject& obj, int primId, const float bary[3], const double objectPoint[3], int channel) const;
};

}  // namespace KUtils
