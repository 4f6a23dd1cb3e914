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
class KaloContext;
class ObjectSpaceInterface;

// The core's own object-space transform for a context the core traced
// (its hit instance's), null for any other context.
ObjectSpaceInterface* coreObjectSpaceOf(const KaloContext& rc);
class SceneGeometryServer;

// Geometry: in world space for plain objects, in object space for the
// objects instances share (one shape, however many instances).
struct SceneShape {
  enum Kind { Mesh, Sphere, Primitive };
  Kind kind = Mesh;
  std::vector<float> positions, normals;
  std::vector<std::uint32_t> faces;
  std::vector<std::vector<float>> uvw;
  std::vector<std::uint32_t> polygonDegrees;  // empty: every triangle its own polygon
  // Built with the shape when it has polygons: each polygon's first
  // triangle, and each triangle's polygon.
  std::vector<std::uint32_t> polygonFirstTriangle, trianglePolygon;
  double center[3] = {0, 0, 0};
  double radius = 0;
  GenericPrimitive* prim = nullptr;
  int tracerObject = -1;  // the tracer's object, for shapes of instances
  std::size_t bytes() const;
};

struct SceneObject {
  KaloObjectDesc desc;
  // The shading instance the core gives a mesh whose description names
  // none: it answers the geometry sampler (ids::kGeometrySampler).
  std::shared_ptr<PluginBase> ownInstance;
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
  // A user primitive's surface properties (its slot 15 when it was added).
  const KaloSurfaceProperties* surface = nullptr;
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
// the hit's time (null for world-space objects). Always inline: the
// context's hit set-up runs it at every hit, and the point then goes
// straight into the context's fields.
[[gnu::always_inline]] inline void meshPoint(const SceneObject& obj, int prim, float u, float v,
                                             const KaloTransform* toWorld, const KaloTransform* toObject,
                                             SurfacePoint& sp) {
  const std::uint32_t* f = obj.faces + std::size_t(prim) * 3;
  const std::size_t i0 = std::size_t(f[0]) * 3, i1 = std::size_t(f[1]) * 3, i2 = std::size_t(f[2]) * 3;
  const float *c0 = obj.positions + i0, *c1 = obj.positions + i1, *c2 = obj.positions + i2;
  Vector p0(c0[0], c0[1], c0[2]), p1(c1[0], c1[1], c1[2]), p2(c2[0], c2[1], c2[2]);
  // Instances: the corners in world space, as a copy placed there holds
  // them.
  if (toWorld) {
    p0 = toWorld->pointTo(p0);
    p1 = toWorld->pointTo(p1);
    p2 = toWorld->pointTo(p2);
  }
  sp.gnormal = safeNormalize(crossd(p1 - p0, p2 - p0));
  const float b0 = 1.0f - u - v;
  sp.bary[0] = b0;
  sp.bary[1] = u;
  sp.bary[2] = v;
  // The point from the barycentrics: the triangle's own plane, free of the
  // error of the ray parameter.
  sp.point[0] = double(p0.x) * b0 + double(p1.x) * u + double(p2.x) * v;
  sp.point[1] = double(p0.y) * b0 + double(p1.y) * u + double(p2.y) * v;
  sp.point[2] = double(p0.z) * b0 + double(p1.z) * u + double(p2.z) * v;
  if (!obj.normals) {
    sp.normal = sp.gnormal;
    return;
  }
  const float *n0 = obj.normals + i0, *n1 = obj.normals + i1, *n2 = obj.normals + i2;
  Vector n(n0[0] * b0 + n1[0] * u + n2[0] * v, n0[1] * b0 + n1[1] * u + n2[1] * v, n0[2] * b0 + n1[2] * u + n2[2] * v);
  if (toObject) n = normalTo(*toObject, n);
  const float len = n.length();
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
  // Objects without geometry of their own, hit through another primitive
  // (the global hair tree's owners): their geometry ids start at
  // kPartGeomBase, above any the tracer gives; object index by id - base.
  static constexpr int kPartGeomBase = 1 << 30;
  std::vector<int> partObjects;
  // Made on first use; goes first, before the objects it names.
  std::unique_ptr<SceneGeometryServer> server;
  // Lights' own surfaces by their shading, with the tracer's key that
  // lets their lights' shadow rays pass them (tracer::RayFan::passes).
  std::vector<std::pair<const Shadeable*, std::uint32_t>> shadowKeys;
  // The key of a light's surface whose shading is s (0 for none: its
  // shadow rays meet everything).
  std::uint32_t shadowKeyOf(const Shadeable* s) const {
    for (const auto& k : shadowKeys)
      if (k.first == s) return k.second;
    return 0;
  }

  // A user primitive traced through `bridge` (owned by the scene from now
  // on); the object index, or -1.
  int addBridgedPrimitive(GenericPrimitive* prim, std::unique_ptr<tracer::UserPrimitive> bridge,
                          const KaloObjectDesc& desc);
  // An object whose hits another primitive reports (face answers its
  // normals and surface properties); the object index, or -1.
  int addPartObject(GenericPrimitive* face, const KaloObjectDesc& desc);
  ~Impl();

  // Builds the acceleration structure (again, after changes).
  void commit();
  bool committed() const { return tracer.committed(); }
  const SceneObject* objectOfGeom(int geomId) const {
    if (geomId < 0) return nullptr;
    if (geomId < int(geomToObject.size())) {
      int o = geomToObject[geomId];
      return o >= 0 ? &objects[o] : nullptr;
    }
    const std::int64_t part = std::int64_t(geomId) - kPartGeomBase;
    if (part < 0 || part >= std::int64_t(partObjects.size())) return nullptr;
    int o = partObjects[std::size_t(part)];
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
