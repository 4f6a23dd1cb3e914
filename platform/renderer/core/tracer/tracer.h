// The core's ray tracer: a scene of triangle meshes, analytic spheres and
// user primitives intersected with Embree, placed directly in world space or
// as instances of objects (one geometry in a space of its own, shared by
// every instance, with one transform or two over the shutter interval).
// Embree's types stay inside tracer.cpp; nothing outside this folder sees
// them.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace KUtils {
namespace tracer {

// One ray. The origin is double precision (the core keeps hit points in
// doubles); the direction need not be normalised, distances are in units of
// its length. A hit on primitive (skipGeom, skipPrim) of a triangle mesh, or
// the hit at the ray's start on sphere skipGeom, is ignored: spawned rays
// start exactly on the surface they leave.
struct TraceRay {
  double org[3];
  float dir[3];
  double tmin = 0.0;
  double tmax = 1e18;
  // Time inside the shutter interval: 0 at its opening, 1 at its close.
  float time = 0.0f;
  std::int32_t skipGeom = -1;
  std::int32_t skipPrim = -1;
};

// The farthest an origin may lie from the world's centre on any axis: the
// renderer's "infinitely far". Beyond it (or with a number that is not
// finite, or no direction) a ray is no ray Embree can take: its arithmetic
// overflows and its checks abort the process.
constexpr double kMaxRayCoordinate = 1e18;

// Whether the ray may be handed to the tracer (see kMaxRayCoordinate).
inline bool traceable(const double org[3], const float dir[3]) {
  // (Nearly every ray passes every test: they are made without a branch
  // between them, on the numbers' magnitudes as integers, which order as
  // the magnitudes do, infinity above every finite one and a NaN above
  // infinity; the largest of three is then tested once. A direction
  // whose magnitudes are all zero, minus zero among them, has none.)
  constexpr std::uint64_t kAbs64 = ~(std::uint64_t(1) << 63);
  constexpr std::uint32_t kAbs32 = ~(std::uint32_t(1) << 31);
  const std::uint64_t o0 = std::bit_cast<std::uint64_t>(org[0]) & kAbs64,
                      o1 = std::bit_cast<std::uint64_t>(org[1]) & kAbs64,
                      o2 = std::bit_cast<std::uint64_t>(org[2]) & kAbs64;
  const std::uint32_t d0 = std::bit_cast<std::uint32_t>(dir[0]) & kAbs32,
                      d1 = std::bit_cast<std::uint32_t>(dir[1]) & kAbs32,
                      d2 = std::bit_cast<std::uint32_t>(dir[2]) & kAbs32;
  const std::uint64_t o = o0 > o1 ? (o0 > o2 ? o0 : o2) : (o1 > o2 ? o1 : o2);
  const std::uint32_t d = d0 > d1 ? (d0 > d2 ? d0 : d2) : (d1 > d2 ? d1 : d2);
  return (unsigned(o <= std::bit_cast<std::uint64_t>(kMaxRayCoordinate)) &
          unsigned(d <= std::bit_cast<std::uint32_t>(3.0e38f)) & unsigned(d != 0u)) != 0u;
}
// Whether a range (tmin, tmax] may be handed to the tracer: its ends are
// numbers and it starts at the ray's origin or past it. A range starting
// behind the origin is none the tracer can honour (Embree's checks abort
// the process on one); it is refused, not cut to start at the origin,
// so that the caller learns its ray was not traced as asked.
inline bool traceableRange(double tmin, double tmax) { return tmin >= 0.0 && tmax == tmax; }
inline bool traceable(const TraceRay& r) { return traceable(r.org, r.dir) && traceableRange(r.tmin, r.tmax); }

// A hit names the top-level geometry: for an instance the instance's id (the
// object's own geometry is implied), so that (geomId, primId) names one
// surface of the scene.
struct TraceHit {
  double t = 0.0;
  std::int32_t geomId = -1;
  std::int32_t primId = -1;
  // Triangles: barycentrics of vertices 1 and 2 (P = (1-u-v) v0 + u v1 + v v2).
  // Spheres: unused.
  float u = 0.0f, v = 0.0f;
  // Geometric normal, not normalised: for spheres the outward normal at the
  // hit; for triangles Embree's (the core orients triangles by their
  // vertices itself).
  float ng[3] = {0.0f, 0.0f, 0.0f};
};

// The surface a hit is on, without the hit itself.
struct SurfaceId {
  std::int32_t geomId;
  std::int32_t primId;
};

// Build quality of the acceleration structure: low, medium or high.
enum class BuildQuality { Low, Medium, High };

// Object to world as four rows (x, y, z axes and the translation): a point p
// goes to p.x*row0 + p.y*row1 + p.z*row2 + row3.
struct Transform {
  float m[4][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0}};
};

// A primitive with its own intersection (the ray server's user primitives).
// Called from any render thread at once.
class UserPrimitive {
 public:
  virtual ~UserPrimitive() = default;
  // Bounds in the space the primitive is added in (for moving primitives
  // the box over the whole shutter interval).
  virtual void bounds(double lo[3], double hi[3]) const = 0;
  // Nearest hit in (tmin, tmax] of the ray; fills t, u, v, ng. A ray that
  // starts on one of the primitive's own surfaces carries the primitive's
  // geometry id and that surface's primId as its skip (else -1). primId and
  // geomId are the tracer's unless the primitive sets them: a primitive
  // standing for several objects names the one hit by its geometry id.
  virtual bool intersect(const TraceRay& ray, TraceHit& hit) const = 0;
  // Whether the answers depend on the ray alone, not on who traces it (the
  // renderer's record of the tracing context): such a primitive may meet
  // the rays of a packet that no one context traces.
  virtual bool answersByRayAlone() const { return false; }
};

// Rays of one packet at most.
constexpr int kMaxPacket = 64;

// The far end Embree is given for a ray of range tmax (float; the tracer's
// open range, 1e18 and beyond, is unbounded).
inline float farOf(double tmax) {
  if (tmax >= 3e38) [[unlikely]]
    return __builtin_inff();
  return float(tmax);
}

// Rays that share their start, as a light loop's shadow rays from one point:
// the start (origin, tmin, time and the primitive it lies on) in `from`,
// whose direction and tmax are not read, and ray i's direction and far end
// (farOf) at index i of the arrays; entries past the rays traced are not
// read.
struct RayFan {
  TraceRay from;
  // Shadow-passing geometry the fan's rays never meet: the or of the keys
  // setShadowPassing gave it (0: they meet everything).
  std::uint32_t passes = 0;
  alignas(64) float dirX[kMaxPacket];
  alignas(64) float dirY[kMaxPacket];
  alignas(64) float dirZ[kMaxPacket];
  alignas(64) float tfar[kMaxPacket];
};

// The lanes among the first n of a fan that the tracer cannot take, bit i
// for ray i: every lane when the fan's start (its origin, or its near end
// by traceableRange) is not traceable, else those
// whose direction is not (traceable) or whose far end is not a number.
std::uint64_t untraceableLanes(const RayFan& fan, int n);

class TraceScene;

// Closest-hit queries of rays that share their start, range, time and the
// primitive they start on, as a loop's rays from one point: the query is
// set up once (start), each ray then gives only its direction. Each answer
// is intersect's of the start ray with that direction, bit for bit. The
// start ray stays in place, unchanged but for its direction, while the
// query is used; a query belongs to one thread and to the committed scene
// it started on.
class RayQuery {
 public:
  void start(const TraceScene& scene, const TraceRay& ray);
  bool intersect(const float dir[3], TraceHit& hit);
  // intersect of directions (x[i], y[i], z[i]), i = 0 .. n - 1, in order up
  // to the first that hits: its index, its hit in hit; n when none does.
  int firstHit(const float* x, const float* y, const float* z, int n, TraceHit& hit);

 private:
  static constexpr std::size_t kBytes = 464;
  alignas(16) unsigned char state[kBytes];
};

class TraceScene {
 public:
  TraceScene();
  ~TraceScene();
  TraceScene(const TraceScene&) = delete;
  TraceScene& operator=(const TraceScene&) = delete;

  // Adds a triangle mesh. The arrays are copied. Returns the geometry id, or
  // -1 when the mesh is empty or an index is out of range.
  int addTriangleMesh(const float* xyz, int numVertices, const std::uint32_t* triangles, int numTriangles);
  // Adds an analytic sphere (intersected in double precision). Returns its
  // geometry id, or -1 for a radius that is not positive, or a centre or
  // radius that is not finite or whose box a float cannot hold.
  int addSphere(const double center[3], double radius);
  // Adds a user primitive (not owned; it must outlive the scene or be
  // removed first). Returns its geometry id, -1 for none.
  int addUserPrimitive(const UserPrimitive* prim);

  // Objects: a geometry in a space of its own that instances place in the
  // scene. newObject gives an object id; the object's one geometry is added
  // with the same calls and the object's id. An object's geometry is stored
  // once, whatever the number of its instances.
  int newObject();
  int addTriangleMesh(int object, const float* xyz, int numVertices, const std::uint32_t* triangles, int numTriangles);
  int addSphere(int object, const double center[3], double radius);
  // An instance of `object` with object-to-world `tm0`, moving linearly to
  // `tm1` over the shutter interval when tm1 is given. Returns its geometry
  // id, -1 for an object without geometry.
  int addInstance(int object, const Transform& tm0, const Transform* tm1 = nullptr);
  // New transforms of an instance (the scene must be committed again).
  bool setInstanceTransform(int geomId, const Transform& tm0, const Transform* tm1 = nullptr);
  // Takes a geometry out of the scene (its id is not given again).
  bool removeGeometry(int geomId);
  // Marks a geometry as one that some shadow rays pass (a light's own
  // surface, which its light's shadow rays end short of) and gives its
  // key, a bit of its own: queries that pass it (the key in
  // RayFan::passes) never meet it and spend nothing on it; every other
  // query meets it as before. 0 for no such geometry, or when 31 keys are
  // given already. Commit again before tracing.
  std::uint32_t setShadowPassing(int geomId);
  // The face indices (three a triangle) from which the caller sets up a hit
  // on the mesh of geometry geomId (an instance's: its object's): a nearest
  // hit query that filters its hits (a ray with a skip primitive) starts
  // loading a triangle's indices as soon as it accepts the triangle, ahead
  // of the caller. A hint only: no answer depends on it. Null forgets them.
  void setHitFaces(int geomId, const std::uint32_t* faces);

  // Builds the acceleration structure. After adding, removing or moving,
  // commit again before tracing; not while rays are traced.
  void commit(BuildQuality quality = BuildQuality::Medium);
  bool committed() const;

  // Nearest hit in (tmin, tmax]; false when nothing is hit. Thread-safe on a
  // committed scene.
  bool intersect(const TraceRay& ray, TraceHit& hit) const;
  // Any hit in (tmin, tmax].
  bool occluded(const TraceRay& ray) const;
  // Called for each surface an occlusion query meets, in no particular
  // order (not sorted by distance), each surface once; returns true when
  // the surface stops the ray, false to let it pass and go on.
  using OccluderFn = bool (*)(void* user, const TraceHit& hit);
  // Any hit in (tmin, tmax] that `stops` accepts; surfaces it lets pass do
  // not block. Thread-safe on a committed scene; `stops` may trace rays.
  bool occluded(const TraceRay& ray, OccluderFn stops, void* user) const;
  // Any hit in (tmin, tmax] but the surface the ray starts on (user
  // primitives' included); when there is one, `first` names the surface the
  // query stopped at: the one a judged query of the ray is asked about
  // first when it skips only that start. Thread-safe on a committed scene.
  bool occluded(const TraceRay& ray, SurfaceId& first) const;
  // occluded(ray, first) of the ray from org along (dx, dy, dz) over (tmin,
  // tmax] at time, starting on primitive skipPrim of geometry skipGeom,
  // given field by field.
  bool occludedFirst(const double org[3], float dx, float dy, float dz, double tmin, double tmax, float time,
                     std::int32_t skipGeom, std::int32_t skipPrim, SurfaceId& first) const;
  // The judged occlusion of up to kMaxPacket rays at once, traced in Embree
  // packets: blocked[i] is what occluded(rays[i], ...) answers, each ray's
  // surfaces judged as there, with the ray's index beside the hit. The
  // order in which different rays' surfaces are judged is not theirs one
  // by one. Returns the number of blocked rays. Without a judge and with
  // `met`, met[i] of each blocked ray is the surface occluded(rays[i],
  // met[i]) names.
  using LaneOccluderFn = bool (*)(void* user, int lane, const TraceHit& hit);
  int occludedPacket(const TraceRay* rays, int n, LaneOccluderFn stops, void* user, bool* blocked,
                     SurfaceId* met = nullptr) const;
  // occludedPacket of the first n rays of a fan: bit i of the answer is
  // set when ray i is blocked (met, where given, as there).
  std::uint64_t occludedFan(const RayFan& fan, int n, LaneOccluderFn stops, void* user, SurfaceId* met = nullptr) const;
  // Nearest hits of up to kMaxPacket rays; hit[i] tells whether ray i hit.
  // The same answers as intersect, ray by ray. Returns the number of hits.
  int intersectPacket(const TraceRay* rays, TraceHit* hits, bool* hit, int n) const;

  int numGeometries() const;
  // How many spheres and user primitives the committed scene tests itself
  // after Embree's query, Embree holding its triangles alone: all of them
  // where a few sit beside the meshes and no instance, else 0 (Embree
  // holds them). The answers are the same either way; for the tests.
  int ownGeometries() const;
  // How many triangles the committed scene tests itself, Embree not asked
  // at all: all of them where there are few (see ownGeometries, which it
  // needs to hold every sphere and primitive), else -1 (Embree walks
  // them). The answers agree with Embree's to the last bits of t, u and
  // v; for the tests.
  int ownTriangles() const;
  // Bytes Embree was asked to hold for vertices and indices (every object
  // once), for the memory a scene's geometry takes.
  std::size_t geometryBytes() const;
  // Scene bounds (min xyz, max xyz) of everything added; an empty scene gives
  // an empty box (min 1e20, max -1e20).
  void bounds(double lo[3], double hi[3]) const;

  // The raw Embree scene handle, for the benchmark that compares the tracer
  // with Embree called directly (it lacks the scene's own geometry, see
  // ownGeometries). Not for the core's own use.
  void* embreeScene() const;

  struct Impl;  // the Embree side, tracer.cpp's own

 private:
  friend class RayQuery;
  std::unique_ptr<Impl> impl;
};

}  // namespace tracer
}  // namespace KUtils
