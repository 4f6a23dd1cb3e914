// Inside of KaloScene: the objects with their attributes and the tracer that
// intersects them.
#pragma once

#include <cstddef>
#include <cstdint>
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
  // A mesh's arrays (its shape's own), which every hit reads: held here so
  // that a hit's loads start from the object without waiting for the shape
  // first. Null for other kinds; normals also for a mesh without them.
  const std::uint32_t* faces = nullptr;
  const float* positions = nullptr;
  const float* normals = nullptr;
  // Instances: object to world at the shutter's opening and close.
  bool instanced = false;
  bool moving = false;
  KaloTransform tm[2];
  bool removed = false;

  // Object to world at time t (0..1 in the shutter interval).
  KaloTransform transformAt(float t) const { return moving ? KaloTransform::lerp(tm[0], tm[1], t) : tm[0]; }
  // An instance's object to world and back at time t.
  void transformsAt(float t, KaloTransform& toWorld, KaloTransform& toObject) const {
    toWorld = transformAt(t);
    toWorld.inverse(toObject);
  }
};

// What a trace hit means for shading: point, normals, texture coordinates.
struct SurfacePoint {
  double point[3];
  Vector gnormal;  // unit, oriented by the surface (counter-clockwise front)
  Vector normal;   // unit shading normal
  float bary[3];
};

// The world normal of an object-space normal: through the inverse's
// transpose.
inline Vector normalTo(const KaloTransform& toObject, const Vector& n) {
  return Vector(dot(Vector(toObject.m[0][0], toObject.m[0][1], toObject.m[0][2]), n),
                dot(Vector(toObject.m[1][0], toObject.m[1][1], toObject.m[1][2]), n),
                dot(Vector(toObject.m[2][0], toObject.m[2][1], toObject.m[2][2]), n));
}

// The surface point of a hit on triangle prim of a mesh object at
// barycentrics (u, v); toWorld and toObject are an instance's transforms at
// the hit's time (null for world-space objects). Inline: the context's hit
// set-up runs it at every hit.
inline void meshPoint(const SceneObject& obj, int prim, float u, float v, const KaloTransform* toWorld,
                      const KaloTransform* toObject, SurfacePoint& sp) {
  const std::uint32_t* f = obj.faces + std::size_t(prim) * 3;
  Vector p[3];
  for (int k = 0; k < 3; k++) {
    const float* c = obj.positions + std::size_t(f[k]) * 3;
    p[k] = Vector(c[0], c[1], c[2]);
    // Instances: the corners in world space, as a copy placed there holds
    // them.
    if (toWorld) p[k] = toWorld->pointTo(p[k]);
  }
  Vector e1 = p[1] - p[0], e2 = p[2] - p[0];
  sp.gnormal = safeNormalize(crossd(e1, e2));
  sp.bary[0] = 1.0f - u - v;
  sp.bary[1] = u;
  sp.bary[2] = v;
  // The point from the barycentrics: the triangle's own plane, free of the
  // error of the ray parameter.
  for (int i = 0; i < 3; i++)
    sp.point[i] = double(p[0][i]) * sp.bary[0] + double(p[1][i]) * sp.bary[1] + double(p[2][i]) * sp.bary[2];
  if (!obj.normals) {
    sp.normal = sp.gnormal;
    return;
  }
  const float* n0 = obj.normals + std::size_t(f[0]) * 3;
  const float* n1 = obj.normals + std::size_t(f[1]) * 3;
  const float* n2 = obj.normals + std::size_t(f[2]) * 3;
  Vector n(n0[0] * sp.bary[0] + n1[0] * sp.bary[1] + n2[0] * sp.bary[2],
           n0[1] * sp.bary[0] + n1[1] * sp.bary[1] + n2[1] * sp.bary[2],
           n0[2] * sp.bary[0] + n1[2] * sp.bary[1] + n2[2] * sp.bary[2]);
  if (toObject) n = normalTo(*toObject, n);
  float len = n.length();
  sp.normal = len > 1e-12f ? n / len : sp.gnormal;
}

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
  // `time` (0..1 in the shutter interval); toWorld and toObject are an
  // instance's transforms at that time (null for world-space objects).
  void surfacePoint(const SceneObject& obj, const tracer::TraceHit& hit, const double origin[3], const Vector& dir,
                    float time, const KaloTransform* toWorld, const KaloTransform* toObject, SurfacePoint& sp) const;
  // Map channel coordinates at a hit (zero when the object has none); the
  // object-space point for shapes mapped by position.
  Vector uvwAt(const SceneObject& obj, int primId, const float bary[3], const double objectPoint[3], int channel) const;
};

}  // namespace KUtils
