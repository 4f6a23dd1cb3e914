/*
 * Keeps the scene's objects beside the ray tracer's geometries, so that the geometry id of a hit
 * leads back to a shape, its transforms and its shading data. The adding calls check their input,
 * hand the geometry to the tracer and end in addObject, which stores the object and records its
 * id; shapes meant for instancing wait in d->shapes until addInstance places them. commit() lets
 * the geometry server bring its hair tree up to date before the tracer is committed. From then on
 * surfacePoint and uvwAt turn hits into points, normals and texture coordinates. A removed object
 * keeps its slot, so the indices of the others do not shift.
 */
#include <algorithm>
#include <cmath>

#include "kalo/geometry.h"
#include "kalo/geometrysampler.h"
#include "kalo/ids.h"
#include "kalo/lights.h"
#include "kalo/meshtopology.h"
#include "kalo/objectspace.h"
#include "kalo/pathscene.h"
#include "kalo/shade.h"
#include "kalo/shadeinstance.h"
#include "kalo/units.h"
#include "lights/light_shadows.h"
#include "render/geometry_server.h"
#include "render/scene_impl.h"
#include "render/user_primitive.h"

namespace KUtils {

// ---------------------------------------------------------------- transforms

Vector KaloTransform::pointTo(const Vector& p) const {
  // Points are row vectors: rows 0 to 2 are the images of the axes and row 3 is the translation.
  // With unit axes and row 3 at (5, 0, 0), the point (1, 2, 3) goes to (6, 2, 3).
  return Vector(p.x * m[0][0] + p.y * m[1][0] + p.z * m[2][0] + m[3][0],
                p.x * m[0][1] + p.y * m[1][1] + p.z * m[2][1] + m[3][1],
                p.x * m[0][2] + p.y * m[1][2] + p.z * m[2][2] + m[3][2]);
}

// Row 3 is left out because a direction has no position. Normals do not belong here: under uneven
// scaling they need the inverse, as surfacePoint does through normalTo.
Vector KaloTransform::vectorTo(const Vector& v) const {
  return Vector(v.x * m[0][0] + v.y * m[1][0] + v.z * m[2][0], v.x * m[0][1] + v.y * m[1][1] + v.z * m[2][1],
                v.x * m[0][2] + v.y * m[1][2] + v.z * m[2][2]);
}

// out must be another object than this one, since m[3] is still read after out has been
// overwritten. On failure out holds a default transform, not its former values.
bool KaloTransform::inverse(KaloTransform& out) const {
  // The 3x3 part's inverse from its cofactors, in double.
  const double a = m[0][0], b = m[0][1], c = m[0][2], d = m[1][0], e = m[1][1], f = m[1][2], g = m[2][0], h = m[2][1],
               i = m[2][2];
  const double A = e * i - f * h, B = f * g - d * i, C = d * h - e * g;
  const double det = a * A + b * B + c * C;
  out = KaloTransform();
  // Written as a negated test so that a NaN determinant fails too. The determinant grows with the
  // cube of the scale: a uniform scale of 1e-9 gives 1e-27 and passes, 1e-11 gives 1e-33 and is
  // refused.
  if (!(std::fabs(det) > 1e-30) || !std::isfinite(det)) return false;
  const double r = 1.0 / det;
  double inv[3][3] = {{A * r, (c * h - b * i) * r, (b * f - c * e) * r},
                      {B * r, (a * i - c * g) * r, (c * d - a * f) * r},
                      {C * r, (b * g - a * h) * r, (a * e - b * d) * r}};
  // For example, a scale of 2 with a translation of 6 on one axis takes 1 to 8; the inverse gets a
  // scale of 0.5 and a translation of -3, which takes 8 back to 1.
  for (int row = 0; row < 3; row++)
    for (int col = 0; col < 3; col++) out.m[row][col] = float(inv[row][col]);
  // t' = -t * inv (rows convention: p' = p * M + t).
  for (int col = 0; col < 3; col++)
    out.m[3][col] = float(-(m[3][0] * inv[0][col] + m[3][1] * inv[1][col] + m[3][2] * inv[2][col]));
  return true;
}

// Each element is blended by itself, so a rotation is not followed along its arc: halfway between
// an axis and its opposite, that row is zero and the transform cannot be inverted.
KaloTransform KaloTransform::lerp(const KaloTransform& a, const KaloTransform& b, float t) {
  KaloTransform r;
  for (int row = 0; row < 4; row++)
    for (int col = 0; col < 3; col++) r.m[row][col] = (1.0f - t) * a.m[row][col] + t * b.m[row][col];
  return r;
}

// The comparison is exact. addInstance and setInstanceTransforms use it to tell a still instance
// from a moving one, so the smallest difference counts as motion.
bool KaloTransform::operator==(const KaloTransform& o) const {
  for (int row = 0; row < 4; row++)
    for (int col = 0; col < 3; col++)
      if (m[row][col] != o.m[row][col]) return false;
  return true;
}

std::size_t SceneShape::bytes() const {
  std::size_t n =
      sizeof(SceneShape) + sizeof(float) * (positions.size() + normals.size()) + sizeof(std::uint32_t) * faces.size();
  for (const auto& ch : uvw) n += sizeof(float) * ch.size();
  return n;
}

// ---------------------------------------------------------------- scene

KaloScene::KaloScene() : d(new Impl) {}
KaloScene::~KaloScene() = default;

namespace {

// Slots skipped while growing are filled with -1, which stands for no object: with 3 entries,
// registering id 5 makes 6 and leaves 3 and 4 at -1. geomId must not be negative, because it is
// used as an index.
void registerGeom(KaloScene::Impl& s, int geomId, int objectIndex) {
  if (geomId >= int(s.geomToObject.size())) s.geomToObject.resize(std::size_t(geomId) + 1, -1);
  s.geomToObject[std::size_t(geomId)] = objectIndex;
}

// Normals and each uvw channel may be absent, but if present they need three floats per vertex,
// since they are indexed like the positions. The limit of 0x7fffffff is there because callers cast
// the counts to int.
bool meshIsSound(const KaloMeshDesc& mesh) {
  std::size_t nv = mesh.positions.size() / 3;
  if (mesh.positions.size() % 3 || mesh.faces.size() % 3 || nv == 0 || mesh.faces.empty()) return false;
  if (nv > 0x7fffffffu || mesh.faces.size() / 3 > 0x7fffffffu) return false;
  if (!mesh.normals.empty() && mesh.normals.size() != mesh.positions.size()) return false;
  for (const auto& ch : mesh.uvw)
    if (!ch.empty() && ch.size() != mesh.positions.size()) return false;
  for (float f : mesh.positions)
    if (!std::isfinite(f)) return false;
  // A polygon of m corners is a fan of m - 2 triangles, so degrees 4 and 3 call for exactly 3
  // faces. The polygon look-ups index by triangle and rely on this match.
  if (!mesh.polygonDegrees.empty()) {
    std::uint64_t triangles = 0;
    for (std::uint32_t m : mesh.polygonDegrees) {
      if (m < 3) return false;
      triangles += m - 2;
    }
    if (triangles != mesh.faces.size() / 3) return false;
  }
  return true;
}

std::shared_ptr<SceneShape> meshShape(const KaloMeshDesc& mesh) {
  auto shape = std::make_shared<SceneShape>();
  shape->kind = SceneShape::Mesh;
  shape->positions = mesh.positions;
  shape->faces = mesh.faces;
  shape->normals = mesh.normals;
  shape->uvw = mesh.uvw;
  shape->polygonDegrees = mesh.polygonDegrees;
  // Builds the look-ups between polygons and triangles. Degrees 4 and 3 give polygonFirstTriangle
  // 0, 2 and trianglePolygon 0, 0, 1. Without degrees both tables stay empty, and readers take
  // each triangle as its own polygon.
  std::uint32_t tri = 0;
  for (std::uint32_t m : mesh.polygonDegrees) {
    shape->polygonFirstTriangle.push_back(tri);
    for (std::uint32_t k = 2; k < m; k++)
      shape->trianglePolygon.push_back(std::uint32_t(shape->polygonFirstTriangle.size() - 1));
    tri += m - 2;
  }
  return shape;
}

// The geometry sampler of a mesh or sphere object, in world space.
GeometrySampler* meshSamplerOf(const SceneObject& o) {
  // Objects that are removed or made from a primitive have no sampler and give null. Only tm[0] is
  // passed on, so a moving instance is sampled where it stands as the shutter opens.
  if (o.removed || !o.shape) return nullptr;
  if (o.shape->kind == SceneShape::Sphere)
    return newSphereGeometrySampler(o.shape->center, o.shape->radius, o.instanced ? &o.tm[0] : nullptr, o.geomId,
                                    o.desc.shadeable);
  if (o.shape->kind != SceneShape::Mesh) return nullptr;
  KaloMeshDesc mesh;
  mesh.positions = o.shape->positions;
  mesh.faces = o.shape->faces;
  mesh.normals = o.shape->normals;
  return newMeshGeometrySampler(mesh, o.instanced ? &o.tm[0] : nullptr, o.geomId, o.desc.shadeable);
}

// What a mesh or sphere without a shading instance of its own answers to
// the materials that shade it: the geometry sampler over its surface.
class MeshInstance final : public PluginBase, public GeometrySamplerInterface {
 public:
  // The four members keep a reference to this very instance, so it must not be copied or moved;
  // addObject therefore makes it in place on the heap. The scene data is held by reference too and
  // has to outlive it.
  MeshInstance(const KaloScene::Impl& s, int i)
      : scene(s), index(i), topology(*this), points(*this), space(*this), motion(*this) {}
  PluginInterface* getInterface(InterfaceID id) override {
    if (id == ids::kGeometrySampler) return static_cast<GeometrySamplerInterface*>(this);
    // Topology and object points are offered only while the object is a mesh that has not been
    // removed; for a sphere these ids fall through to the base class.
    const SceneShape* shape = meshShapeOf();
    if (id == ids::kMeshTopologyQuery && shape) return &topology;
    if (id == ids::kWorldPointToObject && shape) return &points;
    if (id == ids::kObjectShadeInstance) return &space;
    if (id == ids::kDefaultShadeInstance) return &motion;
    return PluginBase::getInterface(id);
  }
  PluginBase* getPlugin() override { return this; }
  GeometrySampler* newGeometrySampler() override {
    // The object is looked up by index at each call, because a pointer into scene.objects would
    // dangle once the vector grows.
    if (index < 0 || index >= int(scene.objects.size())) return nullptr;
    return meshSamplerOf(scene.objects[std::size_t(index)]);
  }
  void deleteGeometrySampler(GeometrySampler* s) override { delete s; }

 private:
  // A null result covers a bad index, a removed object and a sphere alike. The topology methods
  // answer it with counts of 0, indices of -1 and positions at the origin.
  const SceneShape* meshShapeOf() const {
    if (index < 0 || index >= int(scene.objects.size())) return nullptr;
    const SceneObject& o = scene.objects[std::size_t(index)];
    return !o.removed && o.shape && o.shape->kind == SceneShape::Mesh ? o.shape.get() : nullptr;
  }

  // The mesh's polygons, triangles and vertices in the space it was given
  // in; every triangle its own polygon unless the mesh named polygons.
  class Topology final : public MeshTopologyQuery {
   public:
    explicit Topology(MeshInstance& o) : owner(o) {}
    PluginBase* getPlugin() override { return &owner; }
    int polygonCount(float t) override {
      const SceneShape* s = owner.meshShapeOf();
      if (!s) return 0;
      return s->polygonDegrees.empty() ? triangleCount(t) : int(s->polygonDegrees.size());
    }
    int polygonDegree(float t, int p) override {
      const SceneShape* s = owner.meshShapeOf();
      if (!s || p < 0 || p >= polygonCount(t)) return 0;
      return s->polygonDegrees.empty() ? 3 : int(s->polygonDegrees[std::size_t(p)]);
    }
    int polygonVertex(float t, int p, int corner) override {
      const SceneShape* s = owner.meshShapeOf();
      // The degree is 0 for an unknown polygon, so the corner test below turns down every corner
      // of it.
      const int m = polygonDegree(t, p);
      if (!s || corner < 0 || corner >= m) return -1;
      if (s->polygonDegrees.empty()) return triangleVertex(t, p, corner);
      // A fan from corner 0: triangle k holds corners 0, k + 1, k + 2.
      const int first = int(s->polygonFirstTriangle[std::size_t(p)]);
      // For a pentagon whose first triangle is 10, corners 0 to 2 come from triangle 10, corner 3
      // is the last one of triangle 11 and corner 4 the last one of triangle 12.
      if (corner < 3) return triangleVertex(t, first, corner);
      return triangleVertex(t, first + corner - 2, 2);
    }
    Vector polygonCenter(float t, int p) override {
      const int m = polygonDegree(t, p);
      Vector c(0.0f, 0.0f, 0.0f);
      if (m <= 0) return c;
      // The plain mean of the corners, not weighted by area, so corners crowded on one side pull
      // the centre towards them.
      for (int k = 0; k < m; k++) c += vertexPosition(t, polygonVertex(t, p, k));
      return c * (1.0f / float(m));
    }
    int trianglePolygon(float t, int tri) override {
      const SceneShape* s = owner.meshShapeOf();
      if (!s || tri < 0 || tri >= triangleCount(t)) return -1;
      return s->polygonDegrees.empty() ? tri : int(s->trianglePolygon[std::size_t(tri)]);
    }
    // A bad index yields the origin, which a real vertex may also have; check against vertexCount
    // where the difference matters.
    Vector vertexPosition(float t, int v) override {
      const SceneShape* s = owner.meshShapeOf();
      if (!s || v < 0 || v >= vertexCount(t)) return Vector(0.0f, 0.0f, 0.0f);
      const float* p = &s->positions[std::size_t(v) * 3];
      return Vector(p[0], p[1], p[2]);
    }
    int vertexCount(float) override {
      const SceneShape* s = owner.meshShapeOf();
      return s ? int(s->positions.size() / 3) : 0;
    }
    int triangleCount(float) override {
      const SceneShape* s = owner.meshShapeOf();
      return s ? int(s->faces.size() / 3) : 0;
    }
    int triangleVertex(float t, int tri, int corner) override {
      const SceneShape* s = owner.meshShapeOf();
      if (!s || tri < 0 || tri >= triangleCount(t) || corner < 0 || corner > 2) return -1;
      return int(s->faces[std::size_t(tri) * 3 + std::size_t(corner)]);
    }

   private:
    MeshInstance& owner;
  };
  // World points into the mesh's own space: the core's transform of the
  // hit instance (none for a plain mesh, given in world space).
  class Points final : public WorldPointToObject {
   public:
    explicit Points(MeshInstance& o) : owner(o) {}
    PluginBase* getPlugin() override { return &owner; }
    Vector worldPointToObject(const KaloContext& rc, const Vector& p) override {
      ObjectSpaceInterface* core = coreObjectSpaceOf(rc);
      return core ? core->pointToObject(rc, p) : p;
    }

   private:
    MeshInstance& owner;
  };
  class Space final : public ObjectSpaceInterface {
   public:
    explicit Space(MeshInstance& o) : owner(o) {}
    PluginBase* getPlugin() override { return &owner; }
    // Here and in the conversions below, the value passes through unchanged when the context has
    // no core object space, which amounts to taking object space as world space.
    Vector pointToObject(const KaloContext& rc, const Vector& p) override {
      ObjectSpaceInterface* c = coreObjectSpaceOf(rc);
      return c ? c->pointToObject(rc, p) : p;
    }
    Vector vectorToObject(const KaloContext& rc, const Vector& v) override {
      ObjectSpaceInterface* c = coreObjectSpaceOf(rc);
      return c ? c->vectorToObject(rc, v) : v;
    }
    Vector vectorFromObject(const KaloContext& rc, const Vector& v) override {
      ObjectSpaceInterface* c = coreObjectSpaceOf(rc);
      return c ? c->vectorFromObject(rc, v) : v;
    }
    Vector normalToObject(const KaloContext& rc, const Vector& n) override {
      ObjectSpaceInterface* c = coreObjectSpaceOf(rc);
      return c ? c->normalToObject(rc, n) : n;
    }
    Vector pointFromObject(const KaloContext& rc, const Vector& p) override {
      ObjectSpaceInterface* c = coreObjectSpaceOf(rc);
      return c ? c->pointFromObject(rc, p) : p;
    }

   private:
    MeshInstance& owner;
  };
  // The hit point carried with the instance to the shutter's opening or
  // close: into the object's space at the ray's time, out again at the
  // other.
  class Motion final : public DefaultKaloShadeInstance {
   public:
    explicit Motion(MeshInstance& o) : owner(o) {}
    PluginBase* getPlugin() override { return &owner; }
    Vector getWorldPoint(const KaloContext& rc, int when) override {
      const Vector hit(float(rc.hitPoint[0]), float(rc.hitPoint[1]), float(rc.hitPoint[2]));
      // The hit point itself is the answer for other moments, still objects and contexts without a
      // core object space.
      if (when != kShutterOpen && when != kShutterClose) return hit;
      if (owner.index < 0 || owner.index >= int(owner.scene.objects.size())) return hit;
      const SceneObject& o = owner.scene.objects[std::size_t(owner.index)];
      ObjectSpaceInterface* core = coreObjectSpaceOf(rc);
      if (!o.moving || !core) return hit;
      // If an instance slides from x = 0 to x = 10 and a ray at mid-shutter hits it at x = 5.25,
      // the point is 0.25 in object space, so it comes out at 0.25 for the opening and 10.25 for
      // the close.
      return o.transformAt(when == kShutterOpen ? 0.0f : 1.0f).pointTo(core->pointToObject(rc, hit));
    }

   private:
    MeshInstance& owner;
  };

  const KaloScene::Impl& scene;
  int index;
  Topology topology;
  Points points;
  Space space;
  Motion motion;
};

int addObject(KaloScene::Impl& s, SceneObject obj) {
  const SceneShape& shape = *obj.shape;
  // A shading instance given by the caller wins; only without one does the object get its own. The
  // index passed on is the slot the object takes below, so nothing may be added to s.objects in
  // between.
  if ((shape.kind == SceneShape::Mesh || shape.kind == SceneShape::Sphere) && !obj.desc.shadeInstance) {
    obj.ownInstance = std::make_shared<MeshInstance>(s, int(s.objects.size()));
    obj.desc.shadeInstance = obj.ownInstance.get();
  }
  if (shape.kind == SceneShape::Mesh) {
    // These pointers reach into the vectors of the shared shape, which stays put on the heap when
    // the object is moved. Resizing those vectors later would leave the pointers, and the tracer's
    // copy of faces, dangling.
    obj.faces = shape.faces.data();
    obj.positions = shape.positions.data();
    obj.normals = shape.normals.empty() ? nullptr : shape.normals.data();
    s.tracer.setHitFaces(obj.geomId, obj.faces);
  }
  s.objects.push_back(std::move(obj));
  int index = int(s.objects.size()) - 1;
  // The id is read from the stored object, as obj has been moved from by now.
  registerGeom(s, s.objects.back().geomId, index);
  return index;
}

// The tracer's face of a ray-server primitive.
struct PrimitiveBridge : tracer::UserPrimitive {
  // Not owned: the primitive has to live as long as the tracer may call the bridge.
  GenericPrimitive* prim;
  explicit PrimitiveBridge(GenericPrimitive* p) : prim(p) {}
  void bounds(double lo[3], double hi[3]) const override {
    KaloBBox b;
    prim->getBounds(b);
    toTracerBounds(b, lo, hi);
  }
  bool intersect(const tracer::TraceRay& r, tracer::TraceHit& h) const override {
    RayRecord rr = rayRecordOf(r);
    // A hit counts beyond tmin and up to tmax inclusive. The negated comparisons also throw out a
    // NaN distance, which would pass plain "less than" tests.
    if (!prim->intersectRay(rr) || !(rr.hitDist > r.tmin) || !(rr.hitDist <= r.tmax)) return false;
    h.t = rr.hitDist;
    h.u = rr.u;
    h.v = rr.v;
    h.primId = rr.hitId;
    // Passed on at whatever length the primitive gives it; surfacePoint asks for the normal again
    // and normalizes it for shading.
    Vector n = prim->geometricNormal(rr);
    h.ng[0] = n.x;
    h.ng[1] = n.y;
    h.ng[2] = n.z;
    return true;
  }
};

bool finite(const KaloTransform& t) {
  for (auto& row : t.m)
    for (float f : row)
      if (!std::isfinite(f)) return false;
  return true;
}

tracer::Transform toTracer(const KaloTransform& t) {
  tracer::Transform r;
  for (int row = 0; row < 4; row++)
    for (int col = 0; col < 3; col++) r.m[row][col] = t.m[row][col];
  return r;
}

}  // namespace

// Returns the object's index, or -1 if refused. The tracer is asked before anything is recorded,
// so a refusal leaves the object list and the triangle count as they were.
int KaloScene::addMesh(const KaloMeshDesc& mesh) {
  if (d->committed() || !meshIsSound(mesh)) return -1;
  int geom = d->tracer.addTriangleMesh(mesh.positions.data(), int(mesh.positions.size() / 3), mesh.faces.data(),
                                       int(mesh.faces.size() / 3));
  if (geom < 0) return -1;
  SceneObject obj;
  obj.desc = mesh;
  obj.geomId = geom;
  obj.shape = meshShape(mesh);
  d->triangles += int(mesh.faces.size() / 3);
  return addObject(*d, std::move(obj));
}

int KaloScene::addSphere(const double center[3], double radius, const KaloObjectDesc& desc) {
  if (d->committed()) return -1;
  int geom = d->tracer.addSphere(center, radius);
  if (geom < 0) return -1;
  auto shape = std::make_shared<SceneShape>();
  shape->kind = SceneShape::Sphere;
  for (int i = 0; i < 3; i++) shape->center[i] = center[i];
  shape->radius = radius;
  SceneObject obj;
  obj.desc = desc;
  obj.geomId = geom;
  obj.shape = shape;
  return addObject(*d, std::move(obj));
}

// The number returned names a shape for addInstance and is not an index into the scene's objects.
// Nothing becomes visible and no triangles are counted until an instance is placed.
int KaloScene::addMeshObject(const KaloMeshDesc& mesh) {
  if (!meshIsSound(mesh)) return -1;
  int object = d->tracer.newObject();
  if (object < 0) return -1;
  // If the tracer turns the mesh down, its new object number stays used but gets no shape, so
  // addInstance refuses that number.
  if (d->tracer.addTriangleMesh(object, mesh.positions.data(), int(mesh.positions.size() / 3), mesh.faces.data(),
                                int(mesh.faces.size() / 3)) < 0)
    return -1;
  auto shape = meshShape(mesh);
  shape->tracerObject = object;
  // The table is indexed by the tracer's object number; numbers skipped on the way hold null
  // shapes.
  if (object >= int(d->shapes.size())) d->shapes.resize(std::size_t(object) + 1);
  d->shapes[std::size_t(object)] = shape;
  return object;
}

int KaloScene::addSphereObject(const double center[3], double radius) {
  int object = d->tracer.newObject();
  if (object < 0) return -1;
  if (d->tracer.addSphere(object, center, radius) < 0) return -1;
  auto shape = std::make_shared<SceneShape>();
  shape->kind = SceneShape::Sphere;
  for (int i = 0; i < 3; i++) shape->center[i] = center[i];
  shape->radius = radius;
  shape->tracerObject = object;
  if (object >= int(d->shapes.size())) d->shapes.resize(std::size_t(object) + 1);
  d->shapes[std::size_t(object)] = shape;
  return object;
}

int KaloScene::addInstance(int object, const KaloTransform& tm0, const KaloTransform* tm1, const KaloObjectDesc& desc) {
  if (d->committed() || object < 0 || object >= int(d->shapes.size()) || !d->shapes[std::size_t(object)]) return -1;
  if (!finite(tm0) || (tm1 && !finite(*tm1))) return -1;
  KaloTransform inv;
  // Only the verdict matters here and inv is thrown away. A flattening transform is refused
  // because hits have to be taken back into object space later.
  if (!tm0.inverse(inv) || (tm1 && !tm1->inverse(inv))) return -1;
  // An end transform equal to the start makes a still instance, which spares the tracer a motion
  // it would not show.
  const bool moving = tm1 && !(*tm1 == tm0);
  tracer::Transform a = toTracer(tm0), b = toTracer(moving ? *tm1 : tm0);
  int geom = d->tracer.addInstance(object, a, moving ? &b : nullptr);
  if (geom < 0) return -1;
  SceneObject obj;
  obj.desc = desc;
  obj.geomId = geom;
  obj.shape = d->shapes[std::size_t(object)];
  obj.instanced = true;
  obj.moving = moving;
  obj.tm[0] = tm0;
  // tm[1] is filled for still instances too, so both entries can be read without testing moving
  // first.
  obj.tm[1] = moving ? *tm1 : tm0;
  // Triangles count once per placement: a shape of 12 triangles placed three times adds 36.
  // removeObject takes the same amount off again.
  if (obj.shape->kind == SceneShape::Mesh) d->triangles += int(obj.shape->faces.size() / 3);
  return addObject(*d, std::move(obj));
}

// Unlike addInstance, this does not ask whether the scene is committed. Plain meshes and spheres
// have no transform to set and give false.
bool KaloScene::setInstanceTransforms(int index, const KaloTransform& tm0, const KaloTransform* tm1) {
  if (index < 0 || index >= int(d->objects.size())) return false;
  SceneObject& obj = d->objects[std::size_t(index)];
  if (!obj.instanced || obj.removed || !finite(tm0) || (tm1 && !finite(*tm1))) return false;
  KaloTransform inv;
  if (!tm0.inverse(inv) || (tm1 && !tm1->inverse(inv))) return false;
  const bool moving = tm1 && !(*tm1 == tm0);
  tracer::Transform a = toTracer(tm0), b = toTracer(moving ? *tm1 : tm0);
  // The tracer goes first: if it refuses, the stored transforms still match what it traces.
  if (!d->tracer.setInstanceTransform(obj.geomId, a, moving ? &b : nullptr)) return false;
  obj.moving = moving;
  obj.tm[0] = tm0;
  obj.tm[1] = moving ? *tm1 : tm0;
  return true;
}

// A null prim may reach the bridge, which merely stores it; addBridgedPrimitive then refuses it
// before any call is made through it.
int KaloScene::addPrimitive(GenericPrimitive* prim, const KaloObjectDesc& desc) {
  return d->addBridgedPrimitive(prim, std::make_unique<PrimitiveBridge>(prim), desc);
}

bool KaloScene::removeObject(int index) {
  if (index < 0 || index >= int(d->objects.size())) return false;
  SceneObject& obj = d->objects[std::size_t(index)];
  if (obj.removed) return false;
  // Part objects have ids from kPartGeomBase up that the tracer does not know, so only their table
  // entry is cleared. The entry itself stays, since new part ids are taken from the table's size.
  if (obj.geomId >= Impl::kPartGeomBase) {
    d->partObjects[std::size_t(obj.geomId - Impl::kPartGeomBase)] = -1;
  } else {
    if (!d->tracer.removeGeometry(obj.geomId)) return false;
    d->geomToObject[std::size_t(obj.geomId)] = -1;
  }
  obj.removed = true;
  if (obj.shape->kind == SceneShape::Mesh) d->triangles -= int(obj.shape->faces.size() / 3);
  // A global hair tree owner takes its strands out of the tree.
  if (d->server) d->server->objectRemoved(index);
  return true;
}

// Made on first request. A scene that never asks for it has a null server, which is why commit and
// removeObject test for one.
GeometryServer& KaloScene::geometryServer() {
  if (!d->server) d->server.reset(new SceneGeometryServer(*this));
  return *d->server;
}

KaloScene::Impl::~Impl() {
  // The server's primitives go before the objects and the tracer naming
  // them.
  server.reset();
}

int KaloScene::Impl::addBridgedPrimitive(GenericPrimitive* prim, std::unique_ptr<tracer::UserPrimitive> bridge,
                                         const KaloObjectDesc& desc) {
  if (!prim || !bridge || committed()) return -1;
  // The tracer gets a bare pointer to the bridge. Keeping the bridge in userPrims below holds it
  // alive; moving the unique_ptr does not change its address.
  int geom = tracer.addUserPrimitive(bridge.get());
  if (geom < 0) return -1;
  // A light's own surface, which its light's shadow rays end short of:
  // they need not be tested against it at all.
  if (dynamic_cast<const LightSurfaceShadeable*>(desc.shadeable))
    if (const std::uint32_t key = tracer.setShadowPassing(geom)) shadowKeys.push_back({desc.shadeable, key});
  userPrims.push_back(std::move(bridge));
  auto shape = std::make_shared<SceneShape>();
  shape->kind = SceneShape::Primitive;
  shape->prim = prim;
  SceneObject obj;
  obj.desc = desc;
  obj.geomId = geom;
  obj.shape = shape;
  obj.surface = prim->getSurfaceProperties();
  return addObject(*this, std::move(obj));
}

// Adds an object that the tracer has no geometry for, so it is not refused after the commit. It
// goes round addObject because registerGeom would stretch geomToObject all the way to
// kPartGeomBase.
int KaloScene::Impl::addPartObject(GenericPrimitive* face, const KaloObjectDesc& desc) {
  // Keeps the sum of kPartGeomBase and the table's size within an int.
  if (!face || partObjects.size() >= std::size_t(0x7fffffff - kPartGeomBase)) return -1;
  auto shape = std::make_shared<SceneShape>();
  shape->kind = SceneShape::Primitive;
  shape->prim = face;
  SceneObject obj;
  obj.desc = desc;
  obj.geomId = kPartGeomBase + int(partObjects.size());
  obj.shape = shape;
  obj.surface = face->getSurfaceProperties();
  const int index = int(objects.size());
  objects.push_back(std::move(obj));
  partObjects.push_back(index);
  return index;
}

int KaloScene::reserveIds(int count) {
  // The limit is tested by subtraction, as adding first could overflow. With nextId at 10, a count
  // of 3 returns 10 and leaves 13; a count of 0 returns 10 and reserves nothing.
  if (count < 0 || d->nextId > 0x7fffffff - count) return -1;
  int first = d->nextId;
  d->nextId += count;
  return first;
}

GeometrySampler* KaloScene::newGeometrySampler(int index) const {
  if (index < 0 || index >= int(d->objects.size())) return nullptr;
  return meshSamplerOf(d->objects[std::size_t(index)]);
}

std::size_t KaloScene::geometryBytes() const {
  // Each shape once, however many objects share it.
  std::vector<const SceneShape*> seen;
  std::size_t n = 0;
  for (const SceneObject& o : d->objects) {
    if (o.removed) continue;
    n += sizeof(SceneObject);
    // A shape with a single holder cannot turn up twice, so only shared ones are searched for.
    // Instanced shapes are also held by d->shapes and so have at least two holders.
    if (o.shape.use_count() > 1) {
      bool again = false;
      for (const SceneShape* s : seen) again = again || s == o.shape.get();
      if (again) continue;
      seen.push_back(o.shape.get());
    }
    n += o.shape->bytes();
  }
  return n + d->tracer.geometryBytes();
}

// Either pointer may be null, so a source can be listed as a light, as an environment or as both.
void KaloScene::addLight(LightInterface* light, EnvironmentEmitter* env) {
  if (light) d->lights.push_back(light);
  if (env) d->environment.push_back(env);
}

void KaloScene::setBackground(const Color& c) { d->background = c; }
void KaloScene::setBackgroundTexture(TextureInterface* tex) { d->backgroundTexture = tex; }
int KaloScene::numObjects() const { return int(d->objects.size()); }
int KaloScene::renderIdOfGeom(int geomId) const {
  const SceneObject* o = d->objectOfGeom(geomId);
  return o ? o->desc.renderId : -1;
}
int KaloScene::numLights() const { return int(d->lights.size()); }
LightInterface* KaloScene::getLight(int i) const {
  return i >= 0 && i < int(d->lights.size()) ? d->lights[std::size_t(i)] : nullptr;
}
int KaloScene::numEnvironments() const { return int(d->environment.size()); }
EnvironmentEmitter* KaloScene::getEnvironment(int i) const {
  return i >= 0 && i < int(d->environment.size()) ? d->environment[std::size_t(i)] : nullptr;
}
Color KaloScene::getBackground() const { return d->background; }
TextureInterface* KaloScene::getBackgroundTexture() const { return d->backgroundTexture; }

bool KaloScene::getSurface(int index, KaloSceneSurface& out) const {
  if (index < 0 || index >= int(d->objects.size())) return false;
  const SceneObject& o = d->objects[std::size_t(index)];
  if (o.removed) return false;
  // Cleared only after the checks, so a false return leaves out untouched, while a true one
  // carries nothing over from an earlier surface.
  out = KaloSceneSurface();
  out.shadeable = o.desc.shadeable;
  out.renderId = o.desc.renderId;
  out.geomId = o.geomId;
  out.instance = o.desc.instance;
  out.shadeInstance = o.desc.shadeInstance;
  out.shadeData = o.desc.shadeData;
  out.node = o.desc.node;
  out.gbufferId = o.desc.gbufferId;
  if (!o.shape) return true;
  const SceneShape& s = *o.shape;
  if (s.kind == SceneShape::Mesh) {
    out.kind = KaloSceneSurface::kMesh;
    out.faces = s.faces;
    out.positions = s.positions;
    if (o.instanced && o.moving) {
      out.moving = 1;
      // The copy has to be taken while out.positions is still in object space; the loop further
      // down moves those to the shutter's opening in place.
      out.positionsAtClose = out.positions;
      for (std::size_t v = 0; v + 2 < out.positionsAtClose.size(); v += 3) {
        const Vector w =
            o.tm[1].pointTo(Vector(out.positionsAtClose[v], out.positionsAtClose[v + 1], out.positionsAtClose[v + 2]));
        out.positionsAtClose[v] = w.x;
        out.positionsAtClose[v + 1] = w.y;
        out.positionsAtClose[v + 2] = w.z;
      }
    }
    if (o.instanced)
      for (std::size_t v = 0; v + 2 < out.positions.size(); v += 3) {
        const Vector w = o.tm[0].pointTo(Vector(out.positions[v], out.positions[v + 1], out.positions[v + 2]));
        out.positions[v] = w.x;
        out.positions[v + 1] = w.y;
        out.positions[v + 2] = w.z;
      }
  } else if (s.kind == SceneShape::Sphere) {
    out.kind = KaloSceneSurface::kSphere;
    Vector c(float(s.center[0]), float(s.center[1]), float(s.center[2]));
    double r = s.radius;
    // This comes before the opening transform for the same reason: c is overwritten with its world
    // position below.
    if (o.instanced && o.moving) {
      const Vector e = o.tm[1].pointTo(c);
      out.moving = 1;
      out.centerAtClose[0] = e.x;
      out.centerAtClose[1] = e.y;
      out.centerAtClose[2] = e.z;
    }
    if (o.instanced) {
      // A sphere under a transform that does not scale alike along every
      // axis is an ellipsoid: its largest axis is taken.
      c = o.tm[0].pointTo(c);
      // Each row's length is the scale along that axis: scales of 1, 2 and 3 turn a radius of 2
      // into 6. The radius follows the opening transform alone, even for a moving sphere.
      double scale = 0.0;
      for (int a = 0; a < 3; a++)
        scale = std::max(scale, double(Vector(o.tm[0].m[a][0], o.tm[0].m[a][1], o.tm[0].m[a][2]).length()));
      r *= scale;
    }
    out.center[0] = c.x;
    out.center[1] = c.y;
    out.center[2] = c.z;
    out.radius = r;
  }
  return true;
}

// Returns 0, with out untouched, for a null shadeable or one that does not offer the path material
// interface.
int describePathMaterial(Shadeable* shadeable, KaloPathMaterial& out) {
  if (!shadeable) return 0;
  auto* face = static_cast<PathMaterialInterface*>(shadeable->getInterface(ids::kPathMaterial));
  return face ? face->describe(out) : 0;
}
int KaloScene::numTriangles() const { return d->triangles; }

// The server comes first because it may add the tree as a primitive, and addBridgedPrimitive
// refuses that once the scene is committed. Calling this again does not commit a committed tracer
// twice.
void KaloScene::Impl::commit() {
  // The global hair tree over the owners registered now.
  if (server) server->prepareFrame();
  if (!tracer.committed()) tracer.commit(tracer::BuildQuality::Medium);
}

namespace {

inline Vector vecOf(const double p[3]) { return Vector(float(p[0]), float(p[1]), float(p[2])); }

}  // namespace

void KaloScene::Impl::surfacePoint(const SceneObject& obj, const tracer::TraceHit& hit, const double origin[3],
                                   const Vector& dir, float time, const KaloTransform* toWorld,
                                   const KaloTransform* toObject, SurfacePoint& sp) const {
  // faces is set for meshes alone, so this test also picks the shape's kind.
  if (obj.faces) {
    meshPoint(obj, hit.primId, hit.u, hit.v, toWorld, toObject, sp);
    return;
  }
  const SceneShape& shape = *obj.shape;
  for (int i = 0; i < 3; i++) sp.point[i] = origin[i] + hit.t * double(dir[i]);
  if (shape.kind == SceneShape::Primitive) {
    // The primitive gets the hit back as a ray record, with the same distance, id, u and v that
    // PrimitiveBridge took from it, so that it can find the normals again without tracing.
    RayRecord rr;
    for (int i = 0; i < 3; i++) rr.origin[i] = origin[i];
    rr.dir = dir;
    rr.hitDist = hit.t;
    rr.hitId = hit.primId;
    rr.u = hit.u;
    rr.v = hit.v;
    rr.time = time;
    sp.gnormal = safeNormalize(shape.prim->geometricNormal(rr));
    Vector n = shape.prim->shadingNormal(rr);
    // A shading normal shorter than about 1e-12 has no usable direction, so the geometric one
    // stands in.
    sp.normal = n.lengthSqr() > 1e-24f ? safeNormalize(n) : sp.gnormal;
    sp.bary[0] = 1.0f - hit.u - hit.v;
    sp.bary[1] = hit.u;
    sp.bary[2] = hit.v;
    return;
  }
  // A sphere: the point put back onto the surface, so that rays leaving it
  // start exactly there (in the object's space for instances).
  double q[3];
  // toWorld and toObject go together: both null for a sphere in world space, both set for an
  // instance, as the normal's way back reads toObject too.
  if (toObject) {
    Vector o = toObject->pointTo(vecOf(sp.point));
    q[0] = o.x;
    q[1] = o.y;
    q[2] = o.z;
  } else {
    for (int i = 0; i < 3; i++) q[i] = sp.point[i];
  }
  double dx = q[0] - shape.center[0], dy = q[1] - shape.center[1], dz = q[2] - shape.center[2];
  double len = std::sqrt(dx * dx + dy * dy + dz * dz);
  // The offset from the centre is scaled to the radius: a hit 2.001 from the centre of a sphere of
  // radius 2 is multiplied by about 0.9995. A point at the very centre has no direction and is
  // left alone.
  if (len > 0.0) {
    double k = shape.radius / len;
    q[0] = shape.center[0] + dx * k;
    q[1] = shape.center[1] + dy * k;
    q[2] = shape.center[2] + dz * k;
  }
  Vector n(float((q[0] - shape.center[0]) / shape.radius), float((q[1] - shape.center[1]) / shape.radius),
           float((q[2] - shape.center[2]) / shape.radius));
  n = safeNormalize(n);
  if (toWorld) {
    Vector w = toWorld->pointTo(vecOf(q));
    sp.point[0] = w.x;
    sp.point[1] = w.y;
    sp.point[2] = w.z;
    // normalTo is given the inverse, because a normal moved like a direction would tilt off the
    // surface under uneven scaling.
    n = safeNormalize(normalTo(*toObject, n));
  } else {
    for (int i = 0; i < 3; i++) sp.point[i] = q[i];
  }
  sp.gnormal = n;
  sp.normal = n;
  sp.bary[0] = 1.0f;
  sp.bary[1] = sp.bary[2] = 0.0f;
}

Vector KaloScene::Impl::uvwAt(const SceneObject& obj, int primId, const float bary[3], const double point[3],
                              int channel) const {
  const SceneShape& shape = *obj.shape;
  if (shape.kind == SceneShape::Sphere) {
    // Spherical coordinates about the centre (z up): u around, v from the
    // south pole.
    double x = point[0] - shape.center[0], y = point[1] - shape.center[1], z = point[2] - shape.center[2];
    // atan2 runs from -pi to pi, so u runs from 0 to 1: the +x side has 0.5 and the seam lies
    // along -x. The point must be in the space of the shape's centre, which for an instance is
    // object space.
    double u = std::atan2(y, x) / (2.0 * 3.14159265358979) + 0.5;
    // Rounding can push z / radius slightly past 1, where acos gives NaN, hence the clamp. The top
    // has an angle of 0 and so a v of 1, the bottom a v of 0.
    double v = std::acos(std::fmax(-1.0, std::fmin(1.0, z / shape.radius))) / 3.14159265358979;
    return Vector(float(u), float(1.0 - v), 0.0f);
  }
  if (shape.kind != SceneShape::Mesh || channel < 0 || channel >= int(shape.uvw.size()) ||
      shape.uvw[std::size_t(channel)].empty() || primId < 0)
    return Vector(0, 0, 0);
  const std::vector<float>& t = shape.uvw[std::size_t(channel)];
  // Corner k of the face goes with bary[k], so weights of 1, 0, 0 return the first corner's
  // coordinates exactly.
  const std::uint32_t* f = &shape.faces[std::size_t(primId) * 3];
  Vector r(0, 0, 0);
  for (int k = 0; k < 3; k++)
    for (int i = 0; i < 3; i++) r[i] += t[std::size_t(f[k]) * 3 + std::size_t(i)] * bary[k];
  return r;
}

}  // namespace KUtils
