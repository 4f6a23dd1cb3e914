// Embree bridge of the core's tracer: triangle meshes as Embree triangle
// geometry, spheres as user geometry intersected in double precision, user
// primitives through their own intersection, objects as scenes of their own
// placed by (moving) Embree instances.
#include "tracer/tracer.h"

#include <embree3/rtcore.h>
#include <immintrin.h>
#include "tracer/float_steps.h"
#include "tracer/own_triangles.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <type_traits>
#include <vector>

namespace KUtils {
namespace tracer {

namespace {

void embreeError(void*, RTCError code, const char* str) {
  std::fprintf(stderr, "[kalo tracer] Embree error %d: %s\n", int(code), str ? str : "");
}

// Embree picks its kernels by the processor's features, and they round
// differently: AVX-512's triangle test gives other last bits of t, u and v
// than AVX2's, and so other pixels. Capped at AVX2, every processor that
// has AVX2 meets each triangle with the same bits, and a scene renders to
// the same picture on all of them.
constexpr const char* kEmbreeDeviceConfig = "max_isa=avx2";

// One device for the process: Embree devices are heavy and thread-safe.
RTCDevice sharedDevice() {
  static std::once_flag once;
  static RTCDevice device = nullptr;
  std::call_once(once, [] {
    device = rtcNewDevice(kEmbreeDeviceConfig);
    if (device) rtcSetDeviceErrorFunction(device, embreeError, nullptr);
  });
  return device;
}

struct Sphere {
  double c[3];
  double r;
};

// A sphere or a user primitive that the scene tests itself after Embree's
// query (see TraceScene::Impl::chooseDirect): its geometry id and mask,
// and a sphere's centre and radius or a user primitive and the box Embree
// would keep for it.
struct DirectGeometry {
  Sphere s;
  const UserPrimitive* prim;
  float lo[3], hi[3];
  unsigned geomID;
  unsigned mask;
};

// The geometry a query tests after Embree's (none where Embree holds all).
struct DirectGeometries {
  const DirectGeometry* at = nullptr;
  unsigned count = 0;
};

// Embree's masks: a shadow-passing geometry's is its key, one bit above
// the first (every other geometry's has every bit); a query that passes
// it leaves that bit out of its rays' masks.
inline unsigned rayMaskPassing(std::uint32_t passes) { return ~passes | 1u; }

// The scene-level id of a hit: the instance's for geometry of an object.
inline unsigned effectiveGeom(unsigned geomID, unsigned instID) {
  return instID != RTC_INVALID_GEOMETRY_ID ? instID : geomID;
}

// The intersect context carries the ray's double origin and the primitive to
// skip, so that filters and user geometry see them.
struct TraceContext {
  // A closest-hit query's context: its filter and its geometry read the
  // ray, its skip and whether it is a packet, never what only occlusion
  // queries read, which is left unset (every query on one ray pays for it).
  struct ClosestHit {};
  TraceContext() : stops(nullptr), user(nullptr), laneStops(nullptr), laneSeen(nullptr), first(nullptr) {}
  explicit TraceContext(ClosestHit) {}

  RTCIntersectContext base;
  // A single ray's double origin (null for packets).
  const double* org;
  unsigned skipGeom;
  unsigned skipPrim;
  // Occlusion queries with a judge of each occluder.
  TraceScene::OccluderFn stops;
  void* user;
  // Surfaces already judged: a primitive that several leaves reference is
  // reported once per leaf, and must count once.
  struct Seen {
    static constexpr int kMax = 16;
    int count = 0;
    unsigned geom[kMax];
    unsigned prim[kMax];
    float t[kMax];
  };
  Seen seen;
  // Packets: the lanes' rays (a lane's Embree ray id is its index), their
  // judge and seen lists. Null for a single ray.
  const TraceRay* lanes = nullptr;
  TraceScene::LaneOccluderFn laneStops;
  Seen* laneSeen;
  // A fan: every lane's start is lanes[0] (read only where lanes is set).
  bool fanned = false;
  // Queries that name the surface they stop at, by the ray's Embree id
  // (0 for a single ray).
  SurfaceId* first;
  // Nearest-hit queries: the scene's hit faces by geometry (setHitFaces).
  const std::uint32_t* const* hitFaces = nullptr;
  unsigned hitFaceCount = 0;

  // The tracer's ray of lane i of a packet's Embree ray record of width N.
  const TraceRay* laneOf(const RTCRayN* r, unsigned N, unsigned i) const {
    return fanned ? lanes : &lanes[RTCRayN_id(const_cast<RTCRayN*>(r), N, i)];
  }
  // The double origin of lane i's ray (null where there is none).
  const double* orgOf(const RTCRayN* r, unsigned N, unsigned i) const {
    if (lanes) return laneOf(r, N, i)->org;
    return N == 1 ? org : nullptr;
  }
};

// The tracer's ranges are open at their near end, (tmin, tmax]; Embree's
// watertight test keeps a hit at its ray's near end. Embree is given the
// next float above the near end, so that a ray starting on a surface does
// not meet it (or the triangle beside it) at its start, and what Embree's
// ray holds is turned back into the tracer's near end wherever our own
// geometry reads it.
inline float embreeNear(double tmin) { return floatAbove(float(tmin)); }
inline float tracerNear(float embreeTnear) { return floatBelow(embreeTnear); }

inline unsigned skipIdOf(std::int32_t id) { return id >= 0 ? unsigned(id) : RTC_INVALID_GEOMETRY_ID; }

// The geometry and primitive that lane i's ray starts on.
inline void skipOf(const TraceContext* ctx, const RTCRayN* r, unsigned N, unsigned i, unsigned& g, unsigned& p) {
  if (ctx->lanes) {
    const TraceRay* t = ctx->laneOf(r, N, i);
    g = skipIdOf(t->skipGeom);
    p = skipIdOf(t->skipPrim);
    return;
  }
  g = ctx->skipGeom;
  p = ctx->skipPrim;
}

// The ray's Embree id: its index among the packet's rays, 0 for a single
// ray. (The filters' common call is a single ray's.)
inline unsigned rayIdOf(const TraceContext* ctx, const RTCRayN* r, unsigned N, unsigned i) {
  if (ctx->lanes) [[unlikely]]
    return RTCRayN_id(const_cast<RTCRayN*>(r), N, i);
  return 0u;
}

// Whether the ray with Embree id `id` starts on surface (g, p).
inline bool startsOn(const TraceContext* ctx, unsigned id, unsigned g, unsigned p) {
  if (ctx->lanes) [[unlikely]] {
    const TraceRay& t = ctx->lanes[ctx->fanned ? 0u : id];
    return g == skipIdOf(t.skipGeom) && p == skipIdOf(t.skipPrim);
  }
  return g == ctx->skipGeom && p == ctx->skipPrim;
}

// The mesh (scene-level geometry) the ray with Embree id `id` starts on.
inline unsigned startGeomOf(const TraceContext* ctx, unsigned id) {
  if (ctx->lanes) [[unlikely]]
    return skipIdOf(ctx->lanes[ctx->fanned ? 0u : id].skipGeom);
  return ctx->skipGeom;
}

// How far along a ray that leaves a mesh another triangle of that mesh is
// still the surface it leaves, relative to the start's largest coordinate:
// the rounding of the start point. Watertight tests meet the triangle
// beside an edge or a corner the ray starts on, and a mesh that overlaps
// itself in a plane (a seam's folded fan) would shadow its own points.
constexpr float kSelfReach = 1e-5f;

// Whether a triangle (g, p) met at t by the ray with Embree id `id`, from
// Embree's origin o along d, which starts on surface (g, p) or on another
// triangle of g's mesh, is the surface the ray leaves.
inline bool leavesHere(const TraceContext* ctx, unsigned id, unsigned g, unsigned p, float t, const float o[3],
                       const float d[3]) {
  if (startsOn(ctx, id, g, p)) return true;
  if (g != startGeomOf(ctx, id)) [[likely]]
    return false;
  const float om = std::max({std::fabs(o[0]), std::fabs(o[1]), std::fabs(o[2])});
  const float dm = std::max({std::fabs(d[0]), std::fabs(d[1]), std::fabs(d[2])});
  return t * dm <= kSelfReach * om;
}

// leavesHere of lane i of a filter's call.
inline bool leavesHere(const TraceContext* ctx, const RTCFilterFunctionNArguments* args, unsigned i, unsigned id,
                       unsigned g, unsigned p, float t) {
  if (startsOn(ctx, id, g, p)) return true;
  if (g != startGeomOf(ctx, id)) [[likely]]
    return false;
  const unsigned N = args->N;
  const float o[3] = {RTCRayN_org_x(args->ray, N, i), RTCRayN_org_y(args->ray, N, i), RTCRayN_org_z(args->ray, N, i)};
  const float d[3] = {RTCRayN_dir_x(args->ray, N, i), RTCRayN_dir_y(args->ray, N, i), RTCRayN_dir_z(args->ray, N, i)};
  return leavesHere(ctx, id, g, p, t, o, d);
}

inline TraceContext::Seen& seenOf(TraceContext* ctx, unsigned id) { return ctx->lanes ? ctx->laneSeen[id] : ctx->seen; }

// A surface the judge has let pass already (a primitive that several
// leaves reference is met once per leaf).
inline bool seenBefore(const TraceContext::Seen& seen, unsigned g, unsigned p) {
  for (int k = 0; k < seen.count; k++)
    if (seen.geom[k] == g && seen.prim[k] == p) return true;
  return false;
}

// Whether a triangle of mesh g met at distance t is a crossing judged
// already: a ray through an edge or a corner that triangles of one mesh
// share meets each of them there (the test is watertight), and crosses
// the surface once.
inline bool crossedBefore(const TraceContext::Seen& seen, unsigned g, float t) {
  for (int k = 0; k < seen.count; k++)
    if (seen.geom[k] == g && std::fabs(seen.t[k] - t) <= 1e-5f * std::fabs(t) + 1e-30f) return true;
  return false;
}

// The judge's answer on hit h of the ray with Embree id `id`: true when it
// stops the ray; a surface it lets pass is remembered.
inline bool asks(TraceContext* ctx, TraceContext::Seen& seen, unsigned id, const TraceHit& h) {
  if (ctx->lanes ? ctx->laneStops(ctx->user, int(id), h) : ctx->stops(ctx->user, h)) return true;
  if (seen.count < TraceContext::Seen::kMax) {
    seen.geom[seen.count] = unsigned(h.geomId);
    seen.prim[seen.count] = unsigned(h.primId);
    seen.t[seen.count] = float(h.t);
    seen.count++;
  }
  return false;
}

// The judge's answer on surface (g, p) met at h by the ray of lane i: true
// when it stops the ray. The surface the ray starts on and one judged
// already pass without asking, unless `own`: a sphere reports each of its
// sides itself, once, after its own test dealt with a ray that starts on it.
bool judges(TraceContext* ctx, const RTCRayN* r, unsigned N, unsigned i, const TraceHit& h, bool own) {
  const unsigned g = unsigned(h.geomId), p = unsigned(h.primId);
  const unsigned id = rayIdOf(ctx, r, N, i);
  TraceContext::Seen& seen = seenOf(ctx, id);
  if (!own && (startsOn(ctx, id, g, p) || seenBefore(seen, g, p))) return false;
  return asks(ctx, seen, id, h);
}

inline bool judged(const TraceContext* ctx) { return ctx && (ctx->stops || ctx->laneStops); }

// f(i) for each valid lane i (valid[i] == -1) of a filter call, in order:
// a packet's call has many lanes and few of them valid, so the lanes are
// tested at once.
template <typename F>
inline void forValidLanes(const int* valid, unsigned N, F&& f) {
  if (N == 1) {
    if (valid[0] == -1) f(0u);
    return;
  }
#if defined(__SSE2__)
  if (N == 4 || N == 8 || N == 16) {
    const __m128i* v = reinterpret_cast<const __m128i*>(valid);
    // Saturating packs keep -1 as -1 and nothing else becomes -1.
    const __m128i lo = _mm_packs_epi32(_mm_loadu_si128(v), N > 4 ? _mm_loadu_si128(v + 1) : _mm_setzero_si128());
    const __m128i hi = N > 8 ? _mm_packs_epi32(_mm_loadu_si128(v + 2), _mm_loadu_si128(v + 3)) : _mm_setzero_si128();
    unsigned m = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_packs_epi16(lo, hi), _mm_set1_epi8(-1))));
    for (; m; m &= m - 1) f(unsigned(__builtin_ctz(m)));
    return;
  }
#endif
  for (unsigned i = 0; i < N; i++)
    if (valid[i] == -1) f(i);
}

// The scene-level surface of lane i's hit.
inline unsigned hitGeom(const RTCFilterFunctionNArguments* args, unsigned i) {
  return effectiveGeom(RTCHitN_geomID(args->hit, args->N, i), RTCHitN_instID(args->hit, args->N, i, 0));
}

// firstFilter's work on a call of N lanes (N known as the code is built,
// or not).
template <class Width>
inline void firstLanes(const RTCFilterFunctionNArguments* args, Width width) {
  const TraceContext* ctx = reinterpret_cast<const TraceContext*>(args->context);
  const unsigned N = width;
  forValidLanes(args->valid, N, [&](unsigned i) {
    const unsigned g = effectiveGeom(RTCHitN_geomID(args->hit, N, i), RTCHitN_instID(args->hit, N, i, 0));
    const unsigned p = RTCHitN_primID(args->hit, N, i);
    const unsigned id = rayIdOf(ctx, args->ray, N, i);
    if (leavesHere(ctx, args, i, id, g, p, RTCRayN_tfar(args->ray, N, i))) {
      args->valid[i] = 0;
      return;
    }
    ctx->first[id] = {std::int32_t(g), std::int32_t(p)};
  });
}

// Stops an occlusion query at the first surface that is not the ray's start
// and names it: the caller judges that one surface after the query. (A
// single ray's call, the light samples' usual one, in a few lines of its
// own ahead of the rest.)
void firstFilter(const RTCFilterFunctionNArguments* args) {
  if (args->N == 1) [[likely]]
    firstLanes(args, std::integral_constant<unsigned, 1>());
  else
    firstLanes(args, args->N);
}

// fanFirstFilter's work on a call of N lanes: where N is known as the code
// is built, every lane's fields are at places fixed then.
template <class Width>
inline void fanFirstLanes(const RTCFilterFunctionNArguments* args, Width width) {
  const TraceContext* ctx = reinterpret_cast<const TraceContext*>(args->context);
  const unsigned N = width;
  forValidLanes(args->valid, N, [&](unsigned i) {
    const unsigned g = effectiveGeom(RTCHitN_geomID(args->hit, N, i), RTCHitN_instID(args->hit, N, i, 0));
    const unsigned p = RTCHitN_primID(args->hit, N, i);
    if (leavesHere(ctx, args, i, RTCRayN_id(args->ray, N, i), g, p, RTCRayN_tfar(args->ray, N, i))) {
      args->valid[i] = 0;
      return;
    }
    ctx->first[RTCRayN_id(args->ray, N, i)] = {std::int32_t(g), std::int32_t(p)};
  });
}

// firstFilter for the packets of a fan, whose rays share the start the
// context names. (Embree calls it with as many lanes as its own packets
// have, eight or sixteen as the processor goes, one or a few of them
// valid.)
void fanFirstFilter(const RTCFilterFunctionNArguments* args) {
  if (args->N == 8)
    fanFirstLanes(args, std::integral_constant<unsigned, 8>());
  else if (args->N == 16)
    fanFirstLanes(args, std::integral_constant<unsigned, 16>());
  else
    fanFirstLanes(args, args->N);
}

// Lets the context's judge decide each occluder of an occlusion query. The
// hit is read only for a surface the judge is asked about.
void occluderFilter(const RTCFilterFunctionNArguments* args) {
  TraceContext* ctx = reinterpret_cast<TraceContext*>(args->context);
  forValidLanes(args->valid, args->N, [&](unsigned i) {
    const unsigned g = hitGeom(args, i), p = RTCHitN_primID(args->hit, args->N, i);
    const unsigned id = rayIdOf(ctx, args->ray, args->N, i);
    TraceContext::Seen& seen = seenOf(ctx, id);
    const float t = RTCRayN_tfar(args->ray, args->N, i);
    if (leavesHere(ctx, args, i, id, g, p, t) || seenBefore(seen, g, p) || crossedBefore(seen, g, t)) {
      args->valid[i] = 0;
      return;
    }
    TraceHit h;
    h.geomId = int(g);
    h.primId = int(p);
    h.t = t;
    h.u = RTCHitN_u(args->hit, args->N, i);
    h.v = RTCHitN_v(args->hit, args->N, i);
    h.ng[0] = RTCHitN_Ng_x(args->hit, args->N, i);
    h.ng[1] = RTCHitN_Ng_y(args->hit, args->N, i);
    h.ng[2] = RTCHitN_Ng_z(args->hit, args->N, i);
    if (!asks(ctx, seen, id, h)) args->valid[i] = 0;
  });
}

// Skips the triangle a spawned ray starts on. Installed only on rays that
// carry a skip primitive, so other rays pay nothing for it.
void skipFilter(const RTCFilterFunctionNArguments* args) {
  const TraceContext* ctx = reinterpret_cast<const TraceContext*>(args->context);
  auto lane = [&](unsigned i) {
    const unsigned g = hitGeom(args, i), p = RTCHitN_primID(args->hit, args->N, i);
    if (leavesHere(ctx, args, i, rayIdOf(ctx, args->ray, args->N, i), g, p, RTCRayN_tfar(args->ray, args->N, i))) {
      args->valid[i] = 0;
    } else if (g < ctx->hitFaceCount) {
      // Most often the hit the query ends with: its indices are on their
      // way while the traversal finishes. (Loading them here to fetch the
      // corners as well stalls the traversal as long as it saves later.)
      if (const std::uint32_t* f = ctx->hitFaces[g]) __builtin_prefetch(f + 3 * std::size_t(p));
    }
  };
  // A single ray's call, nearly every one, in a few lines of code ahead of
  // the packets' lane tests.
  if (args->N == 1) [[likely]] {
    if (args->valid[0] == -1) lane(0u);
    return;
  }
  forValidLanes(args->valid, args->N, lane);
}

// Roots of |o + t d - c|^2 = r^2 in double precision. A ray that starts on
// this sphere (skipStart) leaves it when it points outwards, which a convex
// surface never sees again, and otherwise meets only the far side: the root
// at its start is never taken, whatever the rounding of the start point.
// (In its callers' lane loops: a call a ray costs a tenth of the test.)
[[gnu::always_inline]] inline bool sphereRoots(const Sphere& s, const double o[3], const double d[3], bool skipStart,
                                               double tn, double tf, double& tHit) {
  double oc[3] = {o[0] - s.c[0], o[1] - s.c[1], o[2] - s.c[2]};
  double a = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
  if (!(a > 0.0)) return false;
  double b = oc[0] * d[0] + oc[1] * d[1] + oc[2] * d[2];
  if (skipStart && b >= 0.0) return false;
  double c = oc[0] * oc[0] + oc[1] * oc[1] + oc[2] * oc[2] - s.r * s.r;
  double disc = b * b - a * c;
  if (disc < 0.0) return false;
  double sq = std::sqrt(disc);
  // Numerically stable pair of roots.
  double q = b >= 0.0 ? -(b + sq) : -(b - sq);
  double t0 = q / a;
  double t1 = q != 0.0 ? c / q : t0;
  if (t0 > t1) std::swap(t0, t1);
  if (skipStart) {
    if (t1 > tn && t1 <= tf) {
      tHit = t1;
      return true;
    }
    return false;
  }
  for (double t : {t0, t1}) {
    if (t > tn && t <= tf) {
      tHit = t;
      return true;
    }
  }
  return false;
}

void sphereBounds(const RTCBoundsFunctionArguments* args) {
  const Sphere* s = static_cast<const Sphere*>(args->geometryUserPtr);
  RTCBounds* b = args->bounds_o;
  // Rounded outwards so the float box never cuts the double sphere.
  float pad = float(s->r) * 1e-6f;
  b->lower_x = floatBelow(float(s->c[0] - s->r)) - pad;
  b->lower_y = floatBelow(float(s->c[1] - s->r)) - pad;
  b->lower_z = floatBelow(float(s->c[2] - s->r)) - pad;
  b->upper_x = floatAbove(float(s->c[0] + s->r)) + pad;
  b->upper_y = floatAbove(float(s->c[1] + s->r)) + pad;
  b->upper_z = floatAbove(float(s->c[2] + s->r)) + pad;
}

[[gnu::always_inline]] inline void rayOrigin(const TraceContext* ctx, RTCRayN* ray, unsigned N, unsigned i,
                                             double o[3]) {
  // The tracer's double origin is exact in world space; inside an instance
  // the ray is the transformed float one.
  const double* r = ctx ? ctx->orgOf(ray, N, i) : nullptr;
  if (r && ctx->base.instID[0] == RTC_INVALID_GEOMETRY_ID) {
    o[0] = r[0];
    o[1] = r[1];
    o[2] = r[2];
  } else {
    o[0] = RTCRayN_org_x(ray, N, i);
    o[1] = RTCRayN_org_y(ray, N, i);
    o[2] = RTCRayN_org_z(ray, N, i);
  }
}

// Whether lane i's ray starts on the sphere of geometry geomID.
[[gnu::always_inline]] inline bool startsOnSphere(const TraceContext* ctx, const RTCRayN* ray, unsigned N, unsigned i,
                                                  unsigned geomID, const RTCIntersectContext* base) {
  if (!ctx) return false;
  unsigned sg, sp;
  skipOf(ctx, ray, N, i, sg, sp);
  return sg == effectiveGeom(geomID, base->instID[0]);
}

// Sphere s of geometry geomID (primitive primID) on lane i of a nearest-hit
// query, met at the level `base` names (an instance's, or the top level).
[[gnu::always_inline]] inline void sphereIntersectLane(const Sphere& s, const TraceContext* ctx,
                                                       const RTCIntersectContext* base, RTCRayN* ray, RTCHitN* hit,
                                                       unsigned N, unsigned i, unsigned geomID, unsigned primID) {
  double o[3], d[3] = {RTCRayN_dir_x(ray, N, i), RTCRayN_dir_y(ray, N, i), RTCRayN_dir_z(ray, N, i)};
  rayOrigin(ctx, ray, N, i, o);
  bool skip = startsOnSphere(ctx, ray, N, i, geomID, base);
  double t;
  if (!sphereRoots(s, o, d, skip, tracerNear(RTCRayN_tnear(ray, N, i)), RTCRayN_tfar(ray, N, i), t)) return;
  RTCRayN_tfar(ray, N, i) = float(t);
  RTCHitN_Ng_x(hit, N, i) = float(o[0] + t * d[0] - s.c[0]);
  RTCHitN_Ng_y(hit, N, i) = float(o[1] + t * d[1] - s.c[1]);
  RTCHitN_Ng_z(hit, N, i) = float(o[2] + t * d[2] - s.c[2]);
  RTCHitN_u(hit, N, i) = 0.0f;
  RTCHitN_v(hit, N, i) = 0.0f;
  RTCHitN_primID(hit, N, i) = primID;
  RTCHitN_geomID(hit, N, i) = geomID;
  RTCHitN_instID(hit, N, i, 0) = base->instID[0];
}

void sphereIntersect(const RTCIntersectFunctionNArguments* args) {
  const Sphere* s = static_cast<const Sphere*>(args->geometryUserPtr);
  const TraceContext* ctx = reinterpret_cast<const TraceContext*>(args->context);
  RTCRayN* ray = RTCRayHitN_RayN(args->rayhit, args->N);
  RTCHitN* hit = RTCRayHitN_HitN(args->rayhit, args->N);
  for (unsigned i = 0; i < args->N; i++)
    if (args->valid[i] == -1)
      sphereIntersectLane(*s, ctx, args->context, ray, hit, args->N, i, args->geomID, args->primID);
}

// Sphere s (as sphereIntersectLane) on lane i of an occlusion query: a ray
// it blocks ends with a negative far end.
[[gnu::always_inline]] inline void sphereOccludedLane(const Sphere& s, const TraceContext* ctx,
                                                      const RTCIntersectContext* base, RTCRayN* ray, unsigned N,
                                                      unsigned i, unsigned geomID, unsigned primID) {
  double o[3], d[3] = {RTCRayN_dir_x(ray, N, i), RTCRayN_dir_y(ray, N, i), RTCRayN_dir_z(ray, N, i)};
  rayOrigin(ctx, ray, N, i, o);
  bool skip = startsOnSphere(ctx, ray, N, i, geomID, base);
  const double tn = tracerNear(RTCRayN_tnear(ray, N, i)), tf = RTCRayN_tfar(ray, N, i);
  double t;
  if (!sphereRoots(s, o, d, skip, tn, tf, t)) return;
  if (judged(ctx)) [[unlikely]] {
    // A judged query: each side of the sphere the ray crosses in range
    // is an occluder like a triangle, judged with the hit at its
    // distance, the near side first.
    TraceContext* judging = const_cast<TraceContext*>(ctx);
    bool blocked = false;
    for (int side = 0; side < 2 && !blocked; side++) {
      if (side == 1) {
        // The far side: the other root, when the first was the near one.
        double t2;
        if (!sphereRoots(s, o, d, skip, t, tf, t2) || !(t2 > t)) break;
        t = t2;
      }
      TraceHit h;
      h.t = float(t);
      h.geomId = int(effectiveGeom(geomID, base->instID[0]));
      h.primId = int(primID);
      h.ng[0] = float(o[0] + t * d[0] - s.c[0]);
      h.ng[1] = float(o[1] + t * d[1] - s.c[1]);
      h.ng[2] = float(o[2] + t * d[2] - s.c[2]);
      blocked = judges(judging, ray, N, i, h, true);
    }
    RTCRayN_tfar(ray, N, i) = blocked ? -std::numeric_limits<float>::infinity() : float(tf);
    return;
  }
  if (ctx && ctx->first)
    ctx->first[rayIdOf(ctx, ray, N, i)] = {std::int32_t(effectiveGeom(geomID, base->instID[0])), std::int32_t(primID)};
  RTCRayN_tfar(ray, N, i) = -std::numeric_limits<float>::infinity();
}

void sphereOccluded(const RTCOccludedFunctionNArguments* args) {
  const Sphere* s = static_cast<const Sphere*>(args->geometryUserPtr);
  const TraceContext* ctx = reinterpret_cast<const TraceContext*>(args->context);
  for (unsigned i = 0; i < args->N; i++)
    if (args->valid[i] == -1)
      sphereOccludedLane(*s, ctx, args->context, args->ray, args->N, i, args->geomID, args->primID);
}

void userBounds(const RTCBoundsFunctionArguments* args) {
  const UserPrimitive* p = static_cast<const UserPrimitive*>(args->geometryUserPtr);
  double lo[3], hi[3];
  p->bounds(lo, hi);
  RTCBounds* b = args->bounds_o;
  b->lower_x = floatBelow(float(lo[0]));
  b->lower_y = floatBelow(float(lo[1]));
  b->lower_z = floatBelow(float(lo[2]));
  b->upper_x = floatAbove(float(hi[0]));
  b->upper_y = floatAbove(float(hi[1]));
  b->upper_z = floatAbove(float(hi[2]));
}

// The primitive sees the ray as the tracer's record, with the double origin
// where there is one. (Lane i of a query met at the level `base` names, as
// the sphere lanes'.)
bool userHit(const UserPrimitive& p, const TraceContext* ctx, const RTCIntersectContext* base, RTCRayN* ray, unsigned N,
             unsigned i, unsigned geomID, TraceHit& h) {
  TraceRay r;
  rayOrigin(ctx, ray, N, i, r.org);
  r.dir[0] = RTCRayN_dir_x(ray, N, i);
  r.dir[1] = RTCRayN_dir_y(ray, N, i);
  r.dir[2] = RTCRayN_dir_z(ray, N, i);
  r.tmin = tracerNear(RTCRayN_tnear(ray, N, i));
  r.tmax = RTCRayN_tfar(ray, N, i);
  r.time = RTCRayN_time(ray, N, i);
  // A ray leaving one of the primitive's own surfaces names it (a mesh
  // the primitive stands for skips the triangle the ray starts on).
  if (ctx) {
    unsigned sg, sp;
    skipOf(ctx, ray, N, i, sg, sp);
    if (sg != RTC_INVALID_GEOMETRY_ID && sg == effectiveGeom(geomID, base->instID[0])) {
      r.skipGeom = std::int32_t(sg);
      r.skipPrim = sp != RTC_INVALID_GEOMETRY_ID ? std::int32_t(sp) : -1;
    }
  }
  return p.intersect(r, h);
}

// User primitive p of geometry geomID (primitive primID) on lane i of a
// nearest-hit query (as sphereIntersectLane).
inline void userIntersectLane(const UserPrimitive& p, const TraceContext* ctx, const RTCIntersectContext* base,
                              RTCRayN* ray, RTCHitN* hit, unsigned N, unsigned i, unsigned geomID, unsigned primID) {
  TraceHit h;
  if (!userHit(p, ctx, base, ray, N, i, geomID, h)) return;
  RTCRayN_tfar(ray, N, i) = float(h.t);
  RTCHitN_Ng_x(hit, N, i) = h.ng[0];
  RTCHitN_Ng_y(hit, N, i) = h.ng[1];
  RTCHitN_Ng_z(hit, N, i) = h.ng[2];
  RTCHitN_u(hit, N, i) = h.u;
  RTCHitN_v(hit, N, i) = h.v;
  // The primitive's own face id when it gives one; the geometry of
  // another when it reports its hits as that one's (a primitive standing
  // for several objects).
  RTCHitN_primID(hit, N, i) = h.primId >= 0 ? unsigned(h.primId) : primID;
  RTCHitN_geomID(hit, N, i) = h.geomId >= 0 ? unsigned(h.geomId) : geomID;
  RTCHitN_instID(hit, N, i, 0) = base->instID[0];
}

void userIntersect(const RTCIntersectFunctionNArguments* args) {
  const UserPrimitive* p = static_cast<const UserPrimitive*>(args->geometryUserPtr);
  const TraceContext* ctx = reinterpret_cast<const TraceContext*>(args->context);
  RTCRayN* ray = RTCRayHitN_RayN(args->rayhit, args->N);
  RTCHitN* hit = RTCRayHitN_HitN(args->rayhit, args->N);
  for (unsigned i = 0; i < args->N; i++)
    if (args->valid[i] == -1)
      userIntersectLane(*p, ctx, args->context, ray, hit, args->N, i, args->geomID, args->primID);
}

// User primitive p (as userIntersectLane) on lane i of an occlusion query:
// a ray it blocks ends with a negative far end.
void userOccludedLane(const UserPrimitive& p, const TraceContext* ctx, const RTCIntersectContext* base, RTCRayN* ray,
                      unsigned N, unsigned i, unsigned geomID, unsigned primID) {
  TraceHit h;
  if (!userHit(p, ctx, base, ray, N, i, geomID, h)) return;
  if (judged(ctx)) {
    // The hit as a triangle's would reach the context filter.
    if (h.geomId < 0) h.geomId = int(effectiveGeom(geomID, base->instID[0]));
    if (h.primId < 0) h.primId = int(primID);
    h.t = float(h.t);
    TraceContext* judging = const_cast<TraceContext*>(ctx);
    const unsigned id = rayIdOf(ctx, ray, N, i);
    const unsigned g = unsigned(h.geomId), pr = unsigned(h.primId);
    // The ray's own start and a primitive met in another leaf pass unasked.
    const bool asked = !startsOn(ctx, id, g, pr) && !seenBefore(seenOf(judging, id), g, pr);
    bool blocked = asked && judges(judging, ray, N, i, h, true);
    // A primitive the ray crosses more than once (a volume's steps, a
    // transparent surface's far side) is asked on from the hit it let
    // pass, as long as each hit lies further along the ray.
    // (A further hit of the surface just asked is asked again; another
    // surface it reports passes unasked as the first would.)
    const float tnear = RTCRayN_tnear(ray, N, i);
    unsigned lastG = g, lastP = pr;
    while (asked && !blocked) {
      RTCRayN_tnear(ray, N, i) = embreeNear(float(h.t));
      TraceHit next;
      const bool more = userHit(p, ctx, base, ray, N, i, geomID, next);
      if (!more || !(next.t > h.t)) break;
      if (next.geomId < 0) next.geomId = int(effectiveGeom(geomID, base->instID[0]));
      if (next.primId < 0) next.primId = int(primID);
      h = next;
      const unsigned ng = unsigned(h.geomId), np = unsigned(h.primId);
      const bool same = ng == lastG && np == lastP;
      if (startsOn(ctx, id, ng, np) || (!same && seenBefore(seenOf(judging, id), ng, np))) continue;
      lastG = ng;
      lastP = np;
      blocked = judges(judging, ray, N, i, h, true);
    }
    RTCRayN_tnear(ray, N, i) = tnear;
    if (blocked) RTCRayN_tfar(ray, N, i) = -std::numeric_limits<float>::infinity();
    return;
  }
  if (ctx && ctx->first) {
    // The ray's own start passes here too, as a judged query lets it.
    const unsigned g = h.geomId >= 0 ? unsigned(h.geomId) : effectiveGeom(geomID, base->instID[0]);
    const unsigned pr = h.primId >= 0 ? unsigned(h.primId) : primID;
    unsigned sg, sp;
    skipOf(ctx, ray, N, i, sg, sp);
    if (g == sg && pr == sp) return;
    ctx->first[rayIdOf(ctx, ray, N, i)] = {std::int32_t(g), std::int32_t(pr)};
  }
  RTCRayN_tfar(ray, N, i) = -std::numeric_limits<float>::infinity();
}

void userOccluded(const RTCOccludedFunctionNArguments* args) {
  const UserPrimitive* p = static_cast<const UserPrimitive*>(args->geometryUserPtr);
  const TraceContext* ctx = reinterpret_cast<const TraceContext*>(args->context);
  for (unsigned i = 0; i < args->N; i++)
    if (args->valid[i] == -1)
      userOccludedLane(*p, ctx, args->context, args->ray, args->N, i, args->geomID, args->primID);
}

// Whether a ray from o along d over (tn, tf] may meet the box lo..hi, a
// user primitive's as Embree keeps it: a float box rounded outwards from
// the bounds, which the primitive's hits lie inside (as Embree's culling
// takes it). The box is a step of a float wider than the bounds each way,
// far more than the double steps here round, so no hit is cut off. (A
// direction along a face gives infinite steps, or none where the start
// lies on that face, outside the bounds: either way no hit is lost.)
inline bool mayMeetBox(const float lo[3], const float hi[3], const double o[3], const double d[3], double tn,
                       double tf) {
  double t0 = tn, t1 = tf;
  for (int k = 0; k < 3; k++) {
    double a = (lo[k] - o[k]) / d[k], b = (hi[k] - o[k]) / d[k];
    if (a > b) std::swap(a, b);
    if (a > t0) t0 = a;
    if (b < t1) t1 = b;
  }
  return !(t0 > t1);
}

// A lane's ray as the lane functions would read it from its context (the
// callers have it at hand): its double origin, its direction, the
// geometry it starts on and its Embree id.
struct DirectLane {
  const double* o;
  double d[3];
  unsigned skipGeom;
  unsigned id;
};

// Geometry g of the scene's own on lane i of a nearest-hit query, after
// Embree's query of the lane: Embree meets its user geometry after every
// triangle, each with the far end the triangles left, as here. (N, a
// packet's width, is known where the code is built.)
template <unsigned N>
[[gnu::always_inline]] inline void nearestOfDirect(const DirectGeometry& g, const TraceContext& ctx, RTCRayHitN* rh,
                                                   unsigned i, const DirectLane& l) {
  RTCRayN* ray = RTCRayHitN_RayN(rh, N);
  RTCHitN* hit = RTCRayHitN_HitN(rh, N);
  const double tn = tracerNear(RTCRayN_tnear(ray, N, i));
  if (g.prim) [[unlikely]] {
    if (mayMeetBox(g.lo, g.hi, l.o, l.d, tn, RTCRayN_tfar(ray, N, i)))
      userIntersectLane(*g.prim, &ctx, &ctx.base, ray, hit, N, i, g.geomID, 0u);
    return;
  }
  // sphereIntersectLane's steps on the lane's ray.
  double t;
  if (!sphereRoots(g.s, l.o, l.d, l.skipGeom == g.geomID, tn, RTCRayN_tfar(ray, N, i), t)) return;
  RTCRayN_tfar(ray, N, i) = float(t);
  RTCHitN_Ng_x(hit, N, i) = float(l.o[0] + t * l.d[0] - g.s.c[0]);
  RTCHitN_Ng_y(hit, N, i) = float(l.o[1] + t * l.d[1] - g.s.c[1]);
  RTCHitN_Ng_z(hit, N, i) = float(l.o[2] + t * l.d[2] - g.s.c[2]);
  RTCHitN_u(hit, N, i) = 0.0f;
  RTCHitN_v(hit, N, i) = 0.0f;
  RTCHitN_primID(hit, N, i) = 0u;
  RTCHitN_geomID(hit, N, i) = g.geomID;
  RTCHitN_instID(hit, N, i, 0) = RTC_INVALID_GEOMETRY_ID;
}

// Geometry g of the scene's own on lane i of an occlusion query that
// nothing blocked yet: a ray it blocks ends with a negative far end.
template <unsigned N>
[[gnu::always_inline]] inline void occlusionOfDirect(const DirectGeometry& g, const TraceContext& ctx, RTCRayN* ray,
                                                     unsigned i, const DirectLane& l) {
  const double tn = tracerNear(RTCRayN_tnear(ray, N, i));
  if (g.prim) [[unlikely]] {
    if (mayMeetBox(g.lo, g.hi, l.o, l.d, tn, RTCRayN_tfar(ray, N, i)))
      userOccludedLane(*g.prim, &ctx, &ctx.base, ray, N, i, g.geomID, 0u);
    return;
  }
  if (judged(&ctx)) [[unlikely]] {
    sphereOccludedLane(g.s, &ctx, &ctx.base, ray, N, i, g.geomID, 0u);
    return;
  }
  // sphereOccludedLane's steps on the lane's ray, where no judge asks.
  double t;
  if (!sphereRoots(g.s, l.o, l.d, l.skipGeom == g.geomID, tn, RTCRayN_tfar(ray, N, i), t)) return;
  if (ctx.first) ctx.first[l.id] = {std::int32_t(g.geomID), 0};
  RTCRayN_tfar(ray, N, i) = -std::numeric_limits<float>::infinity();
}

// The scene's own geometry on a single ray, after Embree's query of it
// (occlusion: as Embree, which stops at the first blocker).
// (A single ray's mask is whole: it meets every geometry.)
inline void nearestOfDirect(DirectGeometries d, const TraceContext& ctx, RTCRayHit& rh, const DirectLane& l) {
  for (unsigned k = 0; k < d.count; k++) nearestOfDirect<1>(d.at[k], ctx, reinterpret_cast<RTCRayHitN*>(&rh), 0, l);
}
inline void occlusionOfDirect(DirectGeometries d, const TraceContext& ctx, RTCRay& r, const DirectLane& l) {
  for (unsigned k = 0; k < d.count && r.tfar >= 0.0f; k++)
    occlusionOfDirect<1>(d.at[k], ctx, reinterpret_cast<RTCRayN*>(&r), 0, l);
}

// The lanes among `lanes` (bit k for lane k of W) whose rays, from (ox[k],
// oy[k], oz[k]) along (dx[k], dy[k], dz[k]) with Embree's near end tn[k],
// may meet sphere s, those in `leaving` starting on it: the others surely
// miss it (two lanes at a time, by sphereRoots' own steps to its
// discriminant): where it is negative, where a ray leaves the sphere
// outwards, or where a ray from outside points away from it, both roots
// behind a start at or past 0. Where Shared, every lane starts where lane
// 0 does, with its near end (a fan's lanes): the steps that need only the
// start are taken once, to the same numbers.
template <int W, bool Shared = false>
inline unsigned sphereCandidates(const Sphere& s, const double* ox, const double* oy, const double* oz, const float* dx,
                                 const float* dy, const float* dz, const float* tn, unsigned leaving, unsigned lanes) {
  const __m128d cx = _mm_set1_pd(s.c[0]), cy = _mm_set1_pd(s.c[1]), cz = _mm_set1_pd(s.c[2]);
  const __m128d rr = _mm_set1_pd(s.r * s.r), zero = _mm_setzero_pd();
  const auto two = [](const float* f) {
    return _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(f))));
  };
  const auto start = [&](const double* at, int k) { return Shared ? _mm_set1_pd(*at) : _mm_load_pd(at + k); };
  const auto square = [&](__m128d px, __m128d py, __m128d pz) {
    return _mm_sub_pd(_mm_add_pd(_mm_add_pd(_mm_mul_pd(px, px), _mm_mul_pd(py, py)), _mm_mul_pd(pz, pz)), rr);
  };
  // (Shared: lane 0's start and near end, for every pair.)
  const __m128d px0 = _mm_sub_pd(start(ox, 0), cx), py0 = _mm_sub_pd(start(oy, 0), cy),
                pz0 = _mm_sub_pd(start(oz, 0), cz);
  const __m128d c0 = square(px0, py0, pz0), ahead0 = _mm_cmpgt_pd(_mm_set1_pd(double(tn[0])), zero);
  unsigned miss = 0;
  for (int k = 0; k < W; k += 2) {
    const __m128d x = two(dx + k), y = two(dy + k), z = two(dz + k);
    const __m128d px = Shared ? px0 : _mm_sub_pd(start(ox, k), cx), py = Shared ? py0 : _mm_sub_pd(start(oy, k), cy),
                  pz = Shared ? pz0 : _mm_sub_pd(start(oz, k), cz);
    const __m128d a = _mm_add_pd(_mm_add_pd(_mm_mul_pd(x, x), _mm_mul_pd(y, y)), _mm_mul_pd(z, z));
    const __m128d b = _mm_add_pd(_mm_add_pd(_mm_mul_pd(px, x), _mm_mul_pd(py, y)), _mm_mul_pd(pz, z));
    const __m128d c = Shared ? c0 : square(px, py, pz);
    const __m128d disc = _mm_sub_pd(_mm_mul_pd(b, b), _mm_mul_pd(a, c));
    const unsigned away = unsigned(_mm_movemask_pd(_mm_cmpge_pd(b, zero)));
    const __m128d ahead = Shared ? ahead0 : _mm_cmpgt_pd(two(tn + k), zero);
    const unsigned behind =
        unsigned(_mm_movemask_pd(_mm_and_pd(_mm_and_pd(_mm_cmpgt_pd(c, zero), _mm_cmpgt_pd(b, zero)), ahead)));
    const unsigned out = (leaving >> k) & 3u;
    miss |= (unsigned(_mm_movemask_pd(_mm_cmplt_pd(disc, zero))) | (away & out) | (behind & ~out)) << k;
  }
  return lanes & ~miss;
}

// The lanes among `lanes` of a fan from o (its lanes' shared start) whose
// rays' lines along (dx, dy, dz) may pass within sphere s: a line misses
// it where |p x d|^2 > r^2 |d|^2, p = o - c, which is sphereCandidates'
// negative discriminant. In floats, four lanes at a time, with a margin of
// 2^-12 of (|p|^2 + r^2) |d|^2 (the float steps err by less than 2^-19 of
// |p|^2 |d|^2, the double ones far less) and an absolute one for steps that
// leave the normal floats: a lane dropped here is one sphereCandidates
// drops, so its exact test need see only the others.
template <int W>
inline unsigned sphereNear(const Sphere& s, const double o[3], const float* dx, const float* dy, const float* dz,
                           unsigned lanes) {
  const double px = o[0] - s.c[0], py = o[1] - s.c[1], pz = o[2] - s.c[2];
  const double pp = px * px + py * py + pz * pz, rr = s.r * s.r;
  // (Far starts, or spheres, whose squares leave the floats: no test.)
  if (!(pp < 1e30) || !(rr < 1e30)) return lanes;
  const __m128 x = _mm_set1_ps(float(px)), y = _mm_set1_ps(float(py)), z = _mm_set1_ps(float(pz));
  const __m128 bound = _mm_set1_ps(float(rr + 0x1p-12 * (pp + rr))), floor = _mm_set1_ps(1e-30f);
  unsigned miss = 0;
  for (int k = 0; k < W; k += 4) {
    const __m128 u = _mm_load_ps(dx + k), v = _mm_load_ps(dy + k), w = _mm_load_ps(dz + k);
    const __m128 cx = _mm_sub_ps(_mm_mul_ps(y, w), _mm_mul_ps(z, v));
    const __m128 cy = _mm_sub_ps(_mm_mul_ps(z, u), _mm_mul_ps(x, w));
    const __m128 cz = _mm_sub_ps(_mm_mul_ps(x, v), _mm_mul_ps(y, u));
    const __m128 cc = _mm_add_ps(_mm_add_ps(_mm_mul_ps(cx, cx), _mm_mul_ps(cy, cy)), _mm_mul_ps(cz, cz));
    const __m128 dd = _mm_add_ps(_mm_add_ps(_mm_mul_ps(u, u), _mm_mul_ps(v, v)), _mm_mul_ps(w, w));
    // (A lane whose steps overflow or are not numbers is kept.)
    miss |= unsigned(_mm_movemask_ps(_mm_cmpgt_ps(cc, _mm_add_ps(_mm_mul_ps(bound, dd), floor)))) << k;
  }
  return lanes & ~miss;
}

// The lanes among `lanes` whose rays (as sphereCandidates', far ends tf)
// may meet the box lo..hi: mayMeetBox's test, two lanes at a time, from a
// near end a little before the tracer's (which lies a step of a float
// below Embree's tn).
template <int W>
inline unsigned boxCandidates(const float lo[3], const float hi[3], const double* ox, const double* oy,
                              const double* oz, const float* dx, const float* dy, const float* dz, const float* tn,
                              const float* tf, unsigned lanes) {
  const auto two = [](const float* f) {
    return _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(f))));
  };
  const double* o[3] = {ox, oy, oz};
  const float* d[3] = {dx, dy, dz};
  const __m128d step = _mm_set1_pd(0x1p-22), magnitude = _mm_castsi128_pd(_mm_set1_epi64x(0x7fffffffffffffffll));
  unsigned miss = 0;
  for (int k = 0; k < W; k += 2) {
    const __m128d near = two(tn + k);
    __m128d t0 = _mm_sub_pd(near, _mm_mul_pd(_mm_and_pd(near, magnitude), step)), t1 = two(tf + k);
    for (int a = 0; a < 3; a++) {
      const __m128d dir = two(d[a] + k), org = _mm_load_pd(o[a] + k);
      const __m128d p = _mm_div_pd(_mm_sub_pd(_mm_set1_pd(lo[a]), org), dir);
      const __m128d q = _mm_div_pd(_mm_sub_pd(_mm_set1_pd(hi[a]), org), dir);
      // (Ordered as mayMeetBox's steps: a step that is not a number
      // leaves the bound as it was.)
      t0 = _mm_max_pd(_mm_min_pd(q, p), t0);
      t1 = _mm_min_pd(_mm_max_pd(q, p), t1);
    }
    miss |= unsigned(_mm_movemask_pd(_mm_cmpgt_pd(t0, t1))) << k;
  }
  return lanes & ~miss;
}

// The lanes of a packet of width W whose 32-bit entries equal v.
template <int W>
inline unsigned equalLanes(const unsigned* at, unsigned v) {
  const __m128i want = _mm_set1_epi32(int(v));
  unsigned eq = 0;
  for (int k = 0; k < W; k += 4)
    eq |= unsigned(_mm_movemask_ps(
              _mm_castsi128_ps(_mm_cmpeq_epi32(_mm_load_si128(reinterpret_cast<const __m128i*>(at + k)), want))))
          << k;
  return eq;
}

// The lanes among `lanes` of a packet of width W whose rays' masks meet
// a geometry's (as Embree tests them, four at a time).
template <int W>
inline unsigned maskedLanes(const unsigned* rayMask, unsigned geomMask, unsigned lanes) {
  const __m128i g = _mm_set1_epi32(int(geomMask)), zero = _mm_setzero_si128();
  unsigned off = 0;
  for (int k = 0; k < W; k += 4) {
    const __m128i m = _mm_and_si128(_mm_load_si128(reinterpret_cast<const __m128i*>(rayMask + k)), g);
    off |= unsigned(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(m, zero)))) << k;
  }
  return lanes & ~off;
}

// The scene's own geometry on the lanes `live` of a packet of width W
// after Embree's query of it, lane k's ray from (ox[k], oy[k], oz[k]) with
// skip and Embree id as in l[k] (whose direction is read from the packet):
// each lane meets the geometry in the single ray's order; an occlusion
// query's lane stops at its first blocker.
template <int W, bool Nearest, class Packet>
inline void packetOfDirect(DirectGeometries d, const TraceContext& ctx, Packet& p, unsigned live, const double* ox,
                           const double* oy, const double* oz, const unsigned* skipGeom) {
  auto& r = [&]() -> auto& {
    if constexpr (Nearest)
      return p.ray;
    else
      return p;
  }
  ();
  for (unsigned k = 0; k < d.count && live; k++) {
    const DirectGeometry& g = d.at[k];
    unsigned lanes = maskedLanes<W>(r.mask, g.mask, live);
    if (!lanes) continue;
    if (!g.prim) {
      const unsigned leaving = equalLanes<W>(skipGeom, g.geomID);
      if (ctx.fanned) {
        // A fan's lanes from off the sphere first meet the cheap test.
        const double o[3] = {ox[0], oy[0], oz[0]};
        lanes = (lanes & leaving) | sphereNear<W>(g.s, o, r.dir_x, r.dir_y, r.dir_z, lanes & ~leaving);
        if (!lanes) continue;
      }
      lanes = sphereCandidates<W>(g.s, ox, oy, oz, r.dir_x, r.dir_y, r.dir_z, r.tnear, leaving, lanes);
    } else
      lanes = boxCandidates<W>(g.lo, g.hi, ox, oy, oz, r.dir_x, r.dir_y, r.dir_z, r.tnear, r.tfar, lanes);
    for (; lanes; lanes &= lanes - 1) {
      const unsigned i = unsigned(__builtin_ctz(lanes));
      const double o[3] = {ox[i], oy[i], oz[i]};
      const DirectLane l{o, {r.dir_x[i], r.dir_y[i], r.dir_z[i]}, skipGeom[i], r.id[i]};
      if constexpr (Nearest) {
        nearestOfDirect<W>(g, ctx, reinterpret_cast<RTCRayHitN*>(&p), i, l);
      } else {
        occlusionOfDirect<W>(g, ctx, reinterpret_cast<RTCRayN*>(&p), i, l);
        if (!(r.tfar[i] >= 0.0f)) live &= ~(1u << i);
      }
    }
  }
}

// The triangles a scene tests itself (TraceScene::Impl::chooseOwn), in
// the order it tests them; where there are any the scene tests all its
// geometry itself and Embree is not asked.
struct OwnTriangles {
  const OwnTriangle* at = nullptr;
  const OwnQuad* quads = nullptr;
  unsigned count = 0;
};

// Whether the context's filter keeps triangle tri's hit at (t, u, v) on
// lane i of a query of width N, asked as Embree asks it: of the lane's ray
// alone, its far end the hit's distance.
template <unsigned N>
[[gnu::always_inline]] inline bool filterKeeps(const TraceContext& ctx, RTCRayN* ray, unsigned i,
                                               const OwnTriangle& tri, float t, float u, float v) {
  // Every filter drops the surface the ray leaves before anything else:
  // the hits of a ray on the triangles it starts among (nearly all a
  // shadow ray's hits) are dropped here, without the call.
  {
    const float o[3] = {RTCRayN_org_x(ray, N, i), RTCRayN_org_y(ray, N, i), RTCRayN_org_z(ray, N, i)};
    const float d[3] = {RTCRayN_dir_x(ray, N, i), RTCRayN_dir_y(ray, N, i), RTCRayN_dir_z(ray, N, i)};
    if (leavesHere(&ctx, rayIdOf(&ctx, ray, N, i), tri.geomID, tri.primID, t, o, d)) return false;
  }
  RTCRayHit one;
  one.ray.org_x = RTCRayN_org_x(ray, N, i);
  one.ray.org_y = RTCRayN_org_y(ray, N, i);
  one.ray.org_z = RTCRayN_org_z(ray, N, i);
  one.ray.tnear = RTCRayN_tnear(ray, N, i);
  one.ray.dir_x = RTCRayN_dir_x(ray, N, i);
  one.ray.dir_y = RTCRayN_dir_y(ray, N, i);
  one.ray.dir_z = RTCRayN_dir_z(ray, N, i);
  one.ray.time = RTCRayN_time(ray, N, i);
  one.ray.tfar = t;
  one.ray.mask = RTCRayN_mask(ray, N, i);
  one.ray.id = RTCRayN_id(ray, N, i);
  one.ray.flags = 0;
  one.hit.Ng_x = tri.ng[0];
  one.hit.Ng_y = tri.ng[1];
  one.hit.Ng_z = tri.ng[2];
  one.hit.u = u;
  one.hit.v = v;
  one.hit.primID = tri.primID;
  one.hit.geomID = tri.geomID;
  one.hit.instID[0] = RTC_INVALID_GEOMETRY_ID;
  int valid = -1;
  RTCFilterFunctionNArguments args;
  args.valid = &valid;
  args.geometryUserPtr = nullptr;
  args.context = const_cast<RTCIntersectContext*>(&ctx.base);
  args.ray = reinterpret_cast<RTCRayN*>(&one.ray);
  args.hit = reinterpret_cast<RTCHitN*>(&one.hit);
  args.N = 1;
  ctx.base.filter(&args);
  return valid == -1;
}

// Lane i's hit of triangle tri at t with weights (w1, w2) over den, on a
// lane of a packet of width N: a nearest-hit query keeps it as the lane's
// nearest, an occlusion query ends the lane.
template <unsigned N, bool Nearest>
[[gnu::always_inline]] inline void keepHit(RTCRayN* ray, RTCHitN* hit, unsigned i, const OwnTriangle& tri, float t,
                                           float u, float v) {
  if constexpr (Nearest) {
    RTCRayN_tfar(ray, N, i) = t;
    RTCHitN_Ng_x(hit, N, i) = tri.ng[0];
    RTCHitN_Ng_y(hit, N, i) = tri.ng[1];
    RTCHitN_Ng_z(hit, N, i) = tri.ng[2];
    RTCHitN_u(hit, N, i) = u;
    RTCHitN_v(hit, N, i) = v;
    RTCHitN_primID(hit, N, i) = tri.primID;
    RTCHitN_geomID(hit, N, i) = tri.geomID;
    RTCHitN_instID(hit, N, i, 0) = RTC_INVALID_GEOMETRY_ID;
  } else {
    RTCRayN_tfar(ray, N, i) = -std::numeric_limits<float>::infinity();
  }
}

// The scene's own triangles on lane i of a query of width N, seen from the
// lane's start: a nearest-hit query keeps the nearest hit its filter
// keeps, an occlusion query ends (a negative far end) at the first. A
// triangle's mask is met as Embree meets it.
template <unsigned N, bool Nearest>
[[gnu::always_inline]] inline void trianglesOnLane(OwnTriangles tris, const TrianglesFrom& from,
                                                   const TraceContext& ctx, RTCRayN* ray, RTCHitN* hit, unsigned i) {
  const float dir[3] = {RTCRayN_dir_x(ray, N, i), RTCRayN_dir_y(ray, N, i), RTCRayN_dir_z(ray, N, i)};
  const OwnDirection d(dir);
  const float tnear = RTCRayN_tnear(ray, N, i);
  for (unsigned k = 0; k < from.quads; k++) {
    QuadMeeting m;
    meets(from, k, d, tnear, RTCRayN_tfar(ray, N, i), m);
    for (unsigned lanes = m.lanes; lanes; lanes &= lanes - 1) {
      const unsigned j = unsigned(__builtin_ctz(lanes));
      const OwnTriangle& tri = tris.at[4 * from.quad[k].at + j];
      // (A nearer hit of the quad's triangles before may have cut the
      // range.)
      const float t = m.t[j];
      if (!(t <= RTCRayN_tfar(ray, N, i))) continue;
      if (ctx.base.filter) {
        // Every filter drops the surface the ray leaves before anything
        // else: hits on the triangles a ray starts among (nearly all of a
        // shadow ray's) are dropped without the call.
        const float o[3] = {RTCRayN_org_x(ray, N, i), RTCRayN_org_y(ray, N, i), RTCRayN_org_z(ray, N, i)};
        if (leavesHere(&ctx, rayIdOf(&ctx, ray, N, i), tri.geomID, tri.primID, t, o, dir)) continue;
        if (!filterKeeps<N>(ctx, ray, i, tri, t, m.u(int(j)), m.v(int(j)))) continue;
      }
      keepHit<N, Nearest>(ray, hit, i, tri, t, m.u(int(j)), m.v(int(j)));
      if constexpr (!Nearest) return;
    }
  }
}

// The triangle rays of the context start on, which they never meet: every
// filter drops it, and a ray that names one has a filter (none where the
// rays of a packet start apart).
inline void startOf(const TraceContext& ctx, std::uint32_t& g, std::uint32_t& p) {
  g = p = ~0u;
  if (!ctx.base.filter) return;
  if (!ctx.lanes) {
    g = ctx.skipGeom;
    p = ctx.skipPrim;
  } else if (ctx.fanned) {
    g = skipIdOf(ctx.lanes->skipGeom);
    p = skipIdOf(ctx.lanes->skipPrim);
  }
}

inline unsigned quadsOf(OwnTriangles tris) { return (tris.count + 3) / 4; }

// The scene's own triangles on a single ray.
template <bool Nearest>
inline void trianglesOnRay(OwnTriangles tris, const TraceContext& ctx, RTCRay& r, RTCHit* hit) {
  TrianglesFrom from;
  const float o[3] = {r.org_x, r.org_y, r.org_z};
  std::uint32_t g, p;
  startOf(ctx, g, p);
  seeFrom(tris.quads, quadsOf(tris), o, r.mask, g, p, from);
  trianglesOnLane<1, Nearest>(tris, from, ctx, reinterpret_cast<RTCRayN*>(&r), reinterpret_cast<RTCHitN*>(hit), 0);
}

// The lanes of four, all bits set for each bit of m.
inline __m128 laneMask(unsigned m) {
  return _mm_castsi128_ps(
      _mm_cmpeq_epi32(_mm_and_si128(_mm_set1_epi32(int(m)), _mm_setr_epi32(1, 2, 4, 8)), _mm_setr_epi32(1, 2, 4, 8)));
}
inline __m128 pick(__m128 m, __m128 a, __m128 b) { return _mm_or_ps(_mm_and_ps(m, a), _mm_andnot_ps(m, b)); }

// trianglesOnLane on the lanes `live` of a packet of width W whose rays
// share their start and mask (seen from `from`), four rays at a time: each
// ray meets the triangles in the order a ray alone does, with the same
// numbers, and so gets the answer it gets alone.
template <int W, bool Nearest, class Packet>
inline void trianglesOnShared(OwnTriangles tris, const TrianglesFrom& from, const TraceContext& ctx, Packet& p,
                              unsigned live) {
  auto& r = [&]() -> auto& {
    if constexpr (Nearest)
      return p.ray;
    else
      return p;
  }
  ();
  RTCRayN* ray = reinterpret_cast<RTCRayN*>(&r);
  RTCHitN* hit = nullptr;
  if constexpr (Nearest) hit = reinterpret_cast<RTCHitN*>(&p.hit);
  OwnTriangleFrom spreadOf[kMaxOwnTriangles];
  const OwnTriangle* triOf[kMaxOwnTriangles];
  unsigned count = 0;
  for (unsigned k = 0; k < from.quads; k++)
    for (unsigned lanes = from.quad[k].lanes; lanes; lanes &= lanes - 1) {
      const unsigned j = unsigned(__builtin_ctz(lanes));
      spread(from.quad[k], j, spreadOf[count]);
      triOf[count++] = &tris.at[4 * from.quad[k].at + j];
    }
  for (int g = 0; g < W; g += 4) {
    unsigned four = (live >> g) & 15u;
    if (!four) continue;
    const __m128 dx = _mm_load_ps(r.dir_x + g), dy = _mm_load_ps(r.dir_y + g), dz = _mm_load_ps(r.dir_z + g);
    const __m128 tnear = _mm_load_ps(r.tnear + g);
    for (unsigned k = 0; k < count && four; k++) {
      const OwnTriangle& tri = *triOf[k];
      __m128 t, w1, w2, sum;
      const __m128 tfar = _mm_load_ps(r.tfar + g);
      const __m128 met = _mm_and_ps(meetsFour(spreadOf[k], dx, dy, dz, tnear, tfar, t, w1, w2, sum), laneMask(four));
      unsigned hits = unsigned(_mm_movemask_ps(met));
      if (!hits) continue;
      alignas(16) float ts[4], us[4], vs[4];
      const __m128 u = _mm_div_ps(w1, sum), v = _mm_div_ps(w2, sum);
      if (ctx.base.filter) {
        // Lane by lane, as trianglesOnLane asks the filter.
        _mm_store_ps(ts, t);
        _mm_store_ps(us, u);
        _mm_store_ps(vs, v);
        for (; hits; hits &= hits - 1) {
          const unsigned j = unsigned(__builtin_ctz(hits)), i = unsigned(g) + j;
          const float o[3] = {r.org_x[i], r.org_y[i], r.org_z[i]};
          const float dir[3] = {r.dir_x[i], r.dir_y[i], r.dir_z[i]};
          if (leavesHere(&ctx, r.id[i], tri.geomID, tri.primID, ts[j], o, dir)) continue;
          if (!filterKeeps<unsigned(W)>(ctx, ray, i, tri, ts[j], us[j], vs[j])) continue;
          keepHit<unsigned(W), Nearest>(ray, hit, i, tri, ts[j], us[j], vs[j]);
          if constexpr (!Nearest) four &= ~(1u << j);
        }
        continue;
      }
      if constexpr (Nearest) {
        _mm_store_ps(r.tfar + g, pick(met, t, tfar));
        const auto keep = [&](float* at, __m128 value) { _mm_store_ps(at + g, pick(met, value, _mm_load_ps(at + g))); };
        keep(p.hit.u, u);
        keep(p.hit.v, v);
        keep(p.hit.Ng_x, _mm_set1_ps(tri.ng[0]));
        keep(p.hit.Ng_y, _mm_set1_ps(tri.ng[1]));
        keep(p.hit.Ng_z, _mm_set1_ps(tri.ng[2]));
        const auto keepId = [&](unsigned* at, unsigned value) {
          keep(reinterpret_cast<float*>(at), _mm_castsi128_ps(_mm_set1_epi32(int(value))));
        };
        keepId(p.hit.primID, tri.primID);
        keepId(p.hit.geomID, tri.geomID);
        keepId(p.hit.instID[0], RTC_INVALID_GEOMETRY_ID);
      } else {
        _mm_store_ps(r.tfar + g, pick(met, _mm_set1_ps(-std::numeric_limits<float>::infinity()), tfar));
        four &= ~hits;
      }
    }
  }
}

// The scene's own triangles on the lanes `live` of a packet of width W,
// each lane seen from its start: a fan's lanes share one, as may those of
// another packet (a pinhole camera's, whose rays share their origin and
// mask); else lane by lane, each seen from its own.
template <int W, bool Nearest, class Packet>
inline void trianglesOnPacket(OwnTriangles tris, const TraceContext& ctx, Packet& p, unsigned live) {
  auto& r = [&]() -> auto& {
    if constexpr (Nearest)
      return p.ray;
    else
      return p;
  }
  ();
  if (!live) return;
  std::uint32_t g, sp;
  startOf(ctx, g, sp);
  const unsigned first = unsigned(__builtin_ctz(live));
  bool shared = ctx.fanned;
  if (!shared) {
    shared = true;
    for (unsigned rest = live; rest && shared; rest &= rest - 1) {
      const unsigned i = unsigned(__builtin_ctz(rest));
      shared = r.org_x[i] == r.org_x[first] && r.org_y[i] == r.org_y[first] && r.org_z[i] == r.org_z[first] &&
               r.mask[i] == r.mask[first];
    }
  }
  TrianglesFrom from;
  if (shared) {
    const float o[3] = {r.org_x[first], r.org_y[first], r.org_z[first]};
    seeFrom(tris.quads, quadsOf(tris), o, r.mask[first], g, sp, from);
    trianglesOnShared<W, Nearest>(tris, from, ctx, p, live);
    return;
  }
  RTCHitN* hit = nullptr;
  if constexpr (Nearest) hit = reinterpret_cast<RTCHitN*>(&p.hit);
  for (; live; live &= live - 1) {
    const unsigned i = unsigned(__builtin_ctz(live));
    const float o[3] = {r.org_x[i], r.org_y[i], r.org_z[i]};
    seeFrom(tris.quads, quadsOf(tris), o, r.mask[i], g, sp, from);
    trianglesOnLane<unsigned(W), Nearest>(tris, from, ctx, reinterpret_cast<RTCRayN*>(&r), hit, i);
  }
}

void toEmbree(const Transform& t, float out[12]) {
  for (int r = 0; r < 4; r++)
    for (int c = 0; c < 3; c++) out[r * 3 + c] = t.m[r][c];
}

}  // namespace

namespace {

// The box Embree keeps for user primitive p (userBounds'), where it is one
// the scene's own test takes as Embree would: finite, not inverted, well
// inside the floats Embree's builder takes.
bool primitiveBox(const UserPrimitive& p, float lo[3], float hi[3]) {
  double l[3], h[3];
  p.bounds(l, h);
  for (int k = 0; k < 3; k++) {
    lo[k] = floatBelow(float(l[k]));
    hi[k] = floatAbove(float(h[k]));
    if (!(lo[k] <= hi[k]) || !(std::fabs(lo[k]) < 1e18f) || !(std::fabs(hi[k]) < 1e18f)) return false;
  }
  return true;
}

}  // namespace

// Every scene's flags. Robust: watertight triangle tests and traversal, so
// that a ray through an edge or a corner triangles share meets one of them
// (a mesh's seams show no pinholes); the context carries the filters.
const RTCSceneFlags kSceneFlags = RTC_SCENE_FLAG_CONTEXT_FILTER_FUNCTION | RTC_SCENE_FLAG_ROBUST;

struct TraceScene::Impl {
  RTCDevice device = nullptr;
  RTCScene scene = nullptr;
  bool committed = false;
  int geometries = 0;
  // Spheres are referenced by Embree through their user pointers; a vector
  // of unique_ptr keeps them at fixed addresses.
  std::vector<std::unique_ptr<Sphere>> spheres;
  // Objects: their scene, whether it holds a geometry, and its bounds.
  struct Object {
    RTCScene scene = nullptr;
    bool filled = false;
    double lo[3] = {1e20, 1e20, 1e20}, hi[3] = {-1e20, -1e20, -1e20};
  };
  std::vector<Object> objects;
  std::vector<int> instanceObject;              // by geometry id: the object, or -1
  std::vector<const Sphere*> topSpheres;        // by geometry id: a top-level sphere, or null
  std::vector<const UserPrimitive*> userPrims;  // by geometry id: a user primitive, or null
  std::vector<unsigned> masks;                  // by geometry id: Embree's mask, where one is set
  int instances = 0;                            // instances in the scene
  // The spheres and user primitives the scene tests itself (chooseDirect).
  static constexpr unsigned kMaxDirect = 4;
  std::vector<DirectGeometry> direct;
  DirectGeometries directGeometries() const { return {direct.data(), unsigned(direct.size())}; }
  // The scene packets walk: Embree's, or none where the scene tests all
  // its geometry itself.
  RTCScene embreeWalked() const { return ownsAll ? nullptr : scene; }
  // Top-level meshes by geometry id: their triangles where a mesh is one
  // the scene could test itself (few, with corners it takes), and whether
  // it is one (a mesh removed is none).
  struct TopMesh {
    bool live = false, ownable = false;
    std::vector<OwnTriangle> triangles;
  };
  std::vector<TopMesh> topMeshes;
  // The triangles the scene tests itself (chooseOwn); where it does, all
  // of its geometry is its own and Embree is not asked.
  std::vector<OwnTriangle> own;
  std::vector<OwnQuad> ownQuads;
  bool ownsAll = false;
  OwnTriangles ownTriangles() const { return {own.data(), ownQuads.data(), unsigned(own.size())}; }
  std::vector<const std::uint32_t*> hitFaces;  // by geometry id (setHitFaces)
  std::size_t bytes = 0;
  bool dirty = false;
  BuildQuality quality = BuildQuality::Medium;
  double lo[3] = {1e20, 1e20, 1e20};
  double hi[3] = {-1e20, -1e20, -1e20};

  // A geometry attached to the scene or to an object: its scene-level id,
  // or the object's (objects count among the scene's geometries only
  // through their instances).
  int attached(int object, unsigned id) {
    if (object >= 0) {
      objects[std::size_t(object)].filled = true;
      return int(id);
    }
    geometries++;
    idEnd = std::max(idEnd, id + 1);
    return int(id);
  }
  // Keys given by setShadowPassing.
  int shadowKeys = 0;
  // Past the scene-level ids given out (Embree's look-up of another id
  // aborts the process).
  unsigned idEnd = 0;
  RTCGeometry geometryOf(int geomId) const {
    return geomId >= 0 && unsigned(geomId) < idEnd ? rtcGetGeometry(scene, unsigned(geomId)) : nullptr;
  }

  // A scene of triangle meshes beside no more than kMaxDirect spheres and
  // user primitives, and no instances, has its spheres and primitives
  // tested by the queries themselves after Embree's, each ray by the same
  // arithmetic as Embree's user geometry would be, after every triangle as
  // Embree meets them: the same answers, without Embree's second structure
  // to traverse (whose own set-up costs a ray as much as the test of a few
  // spheres). Beside instances, whose structure Embree traverses after its
  // user geometry, or with a primitive whose box Embree would not keep,
  // they stay with Embree. (Two of them that both block a ray, or meet it
  // at one distance, may be met in another order than Embree's own
  // structure would meet them in, which no answer promises.)
  bool chooseDirect() {
    const std::size_t ids = std::max(topSpheres.size(), userPrims.size());
    std::vector<DirectGeometry> own;
    bool fits = instances == 0;
    for (std::size_t g = 0; fits && g < ids; g++) {
      const Sphere* s = g < topSpheres.size() ? topSpheres[g] : nullptr;
      const UserPrimitive* p = g < userPrims.size() ? userPrims[g] : nullptr;
      if (!s && !p) continue;
      DirectGeometry d{};
      d.geomID = unsigned(g);
      d.mask = g < masks.size() ? masks[g] : ~0u;
      if (s)
        d.s = *s;
      else
        fits = primitiveBox(*(d.prim = p), d.lo, d.hi);
      own.push_back(d);
      fits = fits && own.size() <= kMaxDirect;
    }
    direct.clear();
    if (fits) direct = std::move(own);
    for (std::size_t g = 0; g < ids; g++) {
      if (!(g < topSpheres.size() && topSpheres[g]) && !(g < userPrims.size() && userPrims[g])) continue;
      RTCGeometry geom = rtcGetGeometry(scene, unsigned(g));
      if (fits)
        rtcDisableGeometry(geom);
      else
        rtcEnableGeometry(geom);
    }
    return fits;
  }

  // A scene of no more than kMaxOwnTriangles triangles, its spheres and
  // user primitives its own (chooseDirect), and no instances, is tested by
  // the queries themselves alone: triangles first, as Embree meets its
  // triangles before its user geometry, then the spheres and primitives.
  // Embree's structure is still built (for the benchmark that calls it
  // directly) but never walked.
  void chooseOwn(bool directFits) {
    own.clear();
    bool fits = directFits && instances == 0;
    for (std::size_t g = 0; fits && g < topMeshes.size(); g++) {
      const TopMesh& m = topMeshes[g];
      if (!m.live) continue;
      fits = m.ownable && own.size() + m.triangles.size() <= kMaxOwnTriangles;
      for (OwnTriangle t : m.triangles) {
        t.mask = g < masks.size() ? masks[g] : ~0u;
        own.push_back(t);
      }
    }
    if (!fits) own.clear();
    ownsAll = fits;
    ownQuads.resize((own.size() + 3) / 4);
    for (std::size_t q = 0; q < ownQuads.size(); q++)
      quadOf(&own[4 * q], unsigned(std::min<std::size_t>(4, own.size() - 4 * q)), ownQuads[q]);
  }

  void grow(int object, double x, double y, double z) {
    if (object >= 0) {
      Object& o = objects[std::size_t(object)];
      o.lo[0] = std::min(o.lo[0], x);
      o.lo[1] = std::min(o.lo[1], y);
      o.lo[2] = std::min(o.lo[2], z);
      o.hi[0] = std::max(o.hi[0], x);
      o.hi[1] = std::max(o.hi[1], y);
      o.hi[2] = std::max(o.hi[2], z);
      return;
    }
    lo[0] = std::min(lo[0], x);
    lo[1] = std::min(lo[1], y);
    lo[2] = std::min(lo[2], z);
    hi[0] = std::max(hi[0], x);
    hi[1] = std::max(hi[1], y);
    hi[2] = std::max(hi[2], z);
  }
};

TraceScene::TraceScene() : impl(new Impl) {
  impl->device = sharedDevice();
  impl->scene = rtcNewScene(impl->device);
  rtcSetSceneFlags(impl->scene, kSceneFlags);
}

TraceScene::~TraceScene() {
  if (impl->scene) rtcReleaseScene(impl->scene);
  for (auto& o : impl->objects)
    if (o.scene) rtcReleaseScene(o.scene);
}

namespace {

// The scene a geometry goes into: the top level, or an object's own (which
// takes one geometry). Null when the object is unknown or already filled.
RTCScene targetScene(TraceScene::Impl& impl, int object) {
  if (object < 0) return impl.committed ? nullptr : impl.scene;
  if (object >= int(impl.objects.size()) || impl.objects[std::size_t(object)].filled) return nullptr;
  return impl.objects[std::size_t(object)].scene;
}

}  // namespace

int TraceScene::addTriangleMesh(const float* xyz, int numVertices, const std::uint32_t* triangles, int numTriangles) {
  return addTriangleMesh(-1, xyz, numVertices, triangles, numTriangles);
}

int TraceScene::addTriangleMesh(int object, const float* xyz, int numVertices, const std::uint32_t* triangles,
                                int numTriangles) {
  RTCScene target = targetScene(*impl, object);
  if (!target || !xyz || !triangles || numVertices <= 0 || numTriangles <= 0) return -1;
  for (long i = 0; i < long(numTriangles) * 3; i++)
    if (triangles[i] >= std::uint32_t(numVertices)) return -1;
  RTCGeometry geom = rtcNewGeometry(impl->device, RTC_GEOMETRY_TYPE_TRIANGLE);
  float* v = static_cast<float*>(rtcSetNewGeometryBuffer(geom, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3,
                                                         3 * sizeof(float), std::size_t(numVertices)));
  std::uint32_t* t = static_cast<std::uint32_t*>(rtcSetNewGeometryBuffer(
      geom, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, 3 * sizeof(std::uint32_t), std::size_t(numTriangles)));
  if (!v || !t) {
    rtcReleaseGeometry(geom);
    return -1;
  }
  std::memcpy(v, xyz, sizeof(float) * 3 * std::size_t(numVertices));
  std::memcpy(t, triangles, sizeof(std::uint32_t) * 3 * std::size_t(numTriangles));
  impl->bytes += sizeof(float) * 3 * std::size_t(numVertices) + sizeof(std::uint32_t) * 3 * std::size_t(numTriangles);
  for (int i = 0; i < numVertices; i++) impl->grow(object, xyz[3 * i], xyz[3 * i + 1], xyz[3 * i + 2]);
  rtcCommitGeometry(geom);
  unsigned id = rtcAttachGeometry(target, geom);
  rtcReleaseGeometry(geom);
  const int g = impl->attached(object, id);
  if (object < 0) {
    if (g >= int(impl->topMeshes.size())) impl->topMeshes.resize(std::size_t(g) + 1);
    Impl::TopMesh& m = impl->topMeshes[std::size_t(g)];
    m.live = true;
    m.ownable = unsigned(numTriangles) <= kMaxOwnTriangles;
    for (int i = 0; m.ownable && i < numTriangles; i++) {
      OwnTriangle o{};
      for (int c = 0; c < 3; c++)
        for (int a = 0; a < 3; a++) o.v[c][a] = xyz[3 * std::size_t(triangles[3 * i + c]) + std::size_t(a)];
      // The hit's normal as Embree gives it.
      for (int a = 0; a < 3; a++) {
        const int b = (a + 1) % 3, c = (a + 2) % 3;
        o.ng[a] = (o.v[1][b] - o.v[0][b]) * (o.v[2][c] - o.v[0][c]) - (o.v[1][c] - o.v[0][c]) * (o.v[2][b] - o.v[0][b]);
      }
      o.geomID = unsigned(g);
      o.primID = unsigned(i);
      m.ownable = ownCorners(o.v);
      m.triangles.push_back(o);
    }
  }
  return g;
}

int TraceScene::addSphere(const double center[3], double radius) { return addSphere(-1, center, radius); }

int TraceScene::addSphere(int object, const double center[3], double radius) {
  RTCScene target = targetScene(*impl, object);
  if (!target || !center || !(radius > 0.0)) return -1;
  // Its bounding box must be finite in float, as Embree keeps it.
  for (int i = 0; i < 3; i++)
    if (!(std::fabs(center[i]) + radius < 1e37)) return -1;
  auto s = std::make_unique<Sphere>();
  std::memcpy(s->c, center, sizeof(s->c));
  s->r = radius;
  RTCGeometry geom = rtcNewGeometry(impl->device, RTC_GEOMETRY_TYPE_USER);
  rtcSetGeometryUserPrimitiveCount(geom, 1);
  rtcSetGeometryUserData(geom, s.get());
  rtcSetGeometryBoundsFunction(geom, sphereBounds, nullptr);
  rtcSetGeometryIntersectFunction(geom, sphereIntersect);
  rtcSetGeometryOccludedFunction(geom, sphereOccluded);
  rtcCommitGeometry(geom);
  unsigned id = rtcAttachGeometry(target, geom);
  rtcReleaseGeometry(geom);
  impl->grow(object, center[0] - radius, center[1] - radius, center[2] - radius);
  impl->grow(object, center[0] + radius, center[1] + radius, center[2] + radius);
  const Sphere* kept = s.get();
  impl->spheres.push_back(std::move(s));
  impl->bytes += sizeof(Sphere);
  const int g = impl->attached(object, id);
  if (object < 0) {
    if (g >= int(impl->topSpheres.size())) impl->topSpheres.resize(std::size_t(g) + 1, nullptr);
    impl->topSpheres[std::size_t(g)] = kept;
  }
  return g;
}

int TraceScene::addUserPrimitive(const UserPrimitive* prim) {
  if (!prim || impl->committed) return -1;
  RTCGeometry geom = rtcNewGeometry(impl->device, RTC_GEOMETRY_TYPE_USER);
  rtcSetGeometryUserPrimitiveCount(geom, 1);
  rtcSetGeometryUserData(geom, const_cast<UserPrimitive*>(prim));
  rtcSetGeometryBoundsFunction(geom, userBounds, nullptr);
  rtcSetGeometryIntersectFunction(geom, userIntersect);
  rtcSetGeometryOccludedFunction(geom, userOccluded);
  rtcCommitGeometry(geom);
  unsigned id = rtcAttachGeometry(impl->scene, geom);
  rtcReleaseGeometry(geom);
  double lo[3], hi[3];
  prim->bounds(lo, hi);
  impl->grow(-1, lo[0], lo[1], lo[2]);
  impl->grow(-1, hi[0], hi[1], hi[2]);
  const int g = impl->attached(-1, id);
  if (g >= int(impl->userPrims.size())) impl->userPrims.resize(std::size_t(g) + 1, nullptr);
  impl->userPrims[std::size_t(g)] = prim;
  return g;
}

int TraceScene::newObject() {
  Impl::Object o;
  o.scene = rtcNewScene(impl->device);
  if (!o.scene) return -1;
  rtcSetSceneFlags(o.scene, kSceneFlags);
  impl->objects.push_back(o);
  return int(impl->objects.size()) - 1;
}

namespace {

// Corners of an object's box through a transform, into the scene's bounds.
void growByTransformed(TraceScene::Impl& impl, const double lo[3], const double hi[3], const Transform& t) {
  for (int k = 0; k < 8; k++) {
    double p[3] = {(k & 1) ? hi[0] : lo[0], (k & 2) ? hi[1] : lo[1], (k & 4) ? hi[2] : lo[2]};
    double w[3];
    for (int c = 0; c < 3; c++) w[c] = p[0] * t.m[0][c] + p[1] * t.m[1][c] + p[2] * t.m[2][c] + t.m[3][c];
    impl.grow(-1, w[0], w[1], w[2]);
  }
}

void setTransforms(RTCGeometry inst, const Transform& tm0, const Transform* tm1) {
  float m[12];
  rtcSetGeometryTimeStepCount(inst, tm1 ? 2 : 1);
  toEmbree(tm0, m);
  rtcSetGeometryTransform(inst, 0, RTC_FORMAT_FLOAT3X4_COLUMN_MAJOR, m);
  if (tm1) {
    toEmbree(*tm1, m);
    rtcSetGeometryTransform(inst, 1, RTC_FORMAT_FLOAT3X4_COLUMN_MAJOR, m);
  }
}

}  // namespace

int TraceScene::addInstance(int object, const Transform& tm0, const Transform* tm1) {
  if (impl->committed || object < 0 || object >= int(impl->objects.size())) return -1;
  Impl::Object& o = impl->objects[std::size_t(object)];
  if (!o.filled) return -1;
  for (const Transform* t : {&tm0, tm1})
    if (t)
      for (auto& row : t->m)
        for (float f : row)
          if (!std::isfinite(f)) return -1;
  // The object's own structure is built once, before its first instance.
  rtcCommitScene(o.scene);
  RTCGeometry inst = rtcNewGeometry(impl->device, RTC_GEOMETRY_TYPE_INSTANCE);
  rtcSetGeometryInstancedScene(inst, o.scene);
  setTransforms(inst, tm0, tm1);
  rtcCommitGeometry(inst);
  unsigned id = rtcAttachGeometry(impl->scene, inst);
  rtcReleaseGeometry(inst);
  growByTransformed(*impl, o.lo, o.hi, tm0);
  if (tm1) growByTransformed(*impl, o.lo, o.hi, *tm1);
  int g = impl->attached(-1, id);
  impl->instances++;
  if (g >= int(impl->instanceObject.size())) impl->instanceObject.resize(std::size_t(g) + 1, -1);
  impl->instanceObject[std::size_t(g)] = object;
  return g;
}

bool TraceScene::setInstanceTransform(int geomId, const Transform& tm0, const Transform* tm1) {
  if (geomId < 0 || geomId >= int(impl->instanceObject.size()) || impl->instanceObject[std::size_t(geomId)] < 0)
    return false;
  RTCGeometry inst = rtcGetGeometry(impl->scene, unsigned(geomId));
  if (!inst) return false;
  setTransforms(inst, tm0, tm1);
  rtcCommitGeometry(inst);
  const Impl::Object& o = impl->objects[std::size_t(impl->instanceObject[std::size_t(geomId)])];
  growByTransformed(*impl, o.lo, o.hi, tm0);
  if (tm1) growByTransformed(*impl, o.lo, o.hi, *tm1);
  impl->committed = false;
  return true;
}

bool TraceScene::removeGeometry(int geomId) {
  if (!impl->geometryOf(geomId)) return false;
  rtcDetachGeometry(impl->scene, unsigned(geomId));
  const std::size_t g = std::size_t(geomId);
  if (g < impl->instanceObject.size() && impl->instanceObject[g] >= 0) {
    impl->instanceObject[g] = -1;
    impl->instances--;
  }
  if (g < impl->userPrims.size()) impl->userPrims[g] = nullptr;
  if (g < impl->topSpheres.size()) impl->topSpheres[g] = nullptr;
  if (g < impl->topMeshes.size()) impl->topMeshes[g] = Impl::TopMesh{};
  setHitFaces(geomId, nullptr);
  impl->geometries--;
  impl->committed = false;
  return true;
}

std::uint32_t TraceScene::setShadowPassing(int geomId) {
  RTCGeometry g = impl->geometryOf(geomId);
  if (!g || impl->shadowKeys >= 31) return 0;
  const std::uint32_t key = 2u << impl->shadowKeys;
  impl->shadowKeys++;
  rtcSetGeometryMask(g, key);
  rtcCommitGeometry(g);
  if (geomId >= int(impl->masks.size())) impl->masks.resize(std::size_t(geomId) + 1, ~0u);
  impl->masks[std::size_t(geomId)] = key;
  impl->committed = false;
  return key;
}

void TraceScene::setHitFaces(int geomId, const std::uint32_t* faces) {
  if (geomId < 0) return;
  if (geomId >= int(impl->hitFaces.size())) {
    if (!faces) return;
    impl->hitFaces.resize(std::size_t(geomId) + 1, nullptr);
  }
  impl->hitFaces[std::size_t(geomId)] = faces;
}

void TraceScene::commit(BuildQuality quality) {
  if (impl->committed) return;
  for (auto& o : impl->objects)
    if (o.filled) rtcCommitScene(o.scene);
  RTCBuildQuality q = quality == BuildQuality::Low    ? RTC_BUILD_QUALITY_LOW
                      : quality == BuildQuality::High ? RTC_BUILD_QUALITY_HIGH
                                                      : RTC_BUILD_QUALITY_MEDIUM;
  impl->chooseOwn(impl->chooseDirect());
  rtcSetSceneBuildQuality(impl->scene, q);
  rtcCommitScene(impl->scene);
  impl->committed = true;
}

bool TraceScene::committed() const { return impl->committed; }
int TraceScene::numGeometries() const { return impl->geometries; }
int TraceScene::ownGeometries() const { return impl->committed ? int(impl->direct.size()) : 0; }
int TraceScene::ownTriangles() const { return impl->committed && impl->ownsAll ? int(impl->own.size()) : -1; }
std::size_t TraceScene::geometryBytes() const { return impl->bytes; }
void* TraceScene::embreeScene() const { return impl->scene; }

void TraceScene::bounds(double lo[3], double hi[3]) const {
  for (int i = 0; i < 3; i++) {
    lo[i] = impl->lo[i];
    hi[i] = impl->hi[i];
  }
}

namespace {

void setupContext(TraceContext& ctx, const TraceRay& ray) {
  rtcInitIntersectContext(&ctx.base);
  ctx.org = ray.org;
  ctx.skipGeom = ray.skipGeom >= 0 ? unsigned(ray.skipGeom) : RTC_INVALID_GEOMETRY_ID;
  ctx.skipPrim = ray.skipPrim >= 0 ? unsigned(ray.skipPrim) : RTC_INVALID_GEOMETRY_ID;
  if (ray.skipGeom >= 0 && ray.skipPrim >= 0) ctx.base.filter = skipFilter;
}

// Field by field, never two fields in one wide load: callers have just
// written the ray a field at a time, and a load that spans several of those
// stores cannot take its value from them (it waits until they reach the
// cache, some dozen cycles on every ray).
#if defined(__GNUC__) && !defined(__clang__)
__attribute__((optimize("no-tree-slp-vectorize", "no-store-merging")))
#endif
void setupRay(RTCRay& r, const TraceRay& ray) {
  r.org_x = float(ray.org[0]);
  r.org_y = float(ray.org[1]);
  r.org_z = float(ray.org[2]);
  r.dir_x = ray.dir[0];
  r.dir_y = ray.dir[1];
  r.dir_z = ray.dir[2];
  r.tnear = embreeNear(ray.tmin);
  r.tfar = farOf(ray.tmax);
  r.time = ray.time;
  r.mask = 0xFFFFFFFFu;
  r.id = 0;
  r.flags = 0;
}

// A nearest-hit query's context.
inline void setupNearest(TraceContext& ctx, const TraceRay& ray, const TraceScene::Impl& impl) {
  setupContext(ctx, ray);
  if (ctx.base.filter) {
    ctx.hitFaces = impl.hitFaces.data();
    ctx.hitFaceCount = unsigned(impl.hitFaces.size());
  }
}

// A single ray's lane for the scene's own geometry (the context's start
// and skip, the ray's direction).
inline DirectLane singleLane(const TraceContext& ctx, const RTCRay& r) {
  return {ctx.org, {r.dir_x, r.dir_y, r.dir_z}, ctx.skipGeom, 0u};
}

// The tracer's record of Embree's hit.
inline void hitOf(const RTCRayHit& rh, TraceHit& hit) {
  hit.t = rh.ray.tfar;
  hit.geomId = int(effectiveGeom(rh.hit.geomID, rh.hit.instID[0]));
  hit.primId = int(rh.hit.primID);
  hit.u = rh.hit.u;
  hit.v = rh.hit.v;
  hit.ng[0] = rh.hit.Ng_x;
  hit.ng[1] = rh.hit.Ng_y;
  hit.ng[2] = rh.hit.Ng_z;
}

}  // namespace

// (As setupRay, so that setupRay is inlined here.)
#if defined(__GNUC__) && !defined(__clang__)
__attribute__((optimize("no-tree-slp-vectorize", "no-store-merging")))
#endif
bool TraceScene::intersect(const TraceRay& ray, TraceHit& hit) const {
  if (!impl->committed) return false;
  TraceContext ctx{TraceContext::ClosestHit{}};
  setupNearest(ctx, ray, *impl);
  RTCRayHit rh;
  setupRay(rh.ray, ray);
  rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
  rh.hit.primID = RTC_INVALID_GEOMETRY_ID;
  rh.hit.instID[0] = RTC_INVALID_GEOMETRY_ID;
  if (impl->ownsAll)
    trianglesOnRay<true>(impl->ownTriangles(), ctx, rh.ray, &rh.hit);
  else
    rtcIntersect1(impl->scene, &ctx.base, &rh);
  if (!impl->direct.empty()) nearestOfDirect(impl->directGeometries(), ctx, rh, singleLane(ctx, rh.ray));
  if (rh.hit.geomID == RTC_INVALID_GEOMETRY_ID) return false;
  hitOf(rh, hit);
  return true;
}

namespace {

// A RayQuery's set-up: intersect's context and Embree record, of which a
// query of another direction rewrites only what Embree may have written
// (the far end and the hit) and the direction.
struct QueryState {
  TraceContext ctx{TraceContext::ClosestHit{}};
  RTCRayHit rh;
  RTCScene scene;
  float tfar;
  DirectGeometries direct;
  // The scene's own triangles where it tests all its geometry itself.
  bool ownsAll;
  OwnTriangles own;
};

}  // namespace

void RayQuery::start(const TraceScene& scene, const TraceRay& ray) {
  static_assert(sizeof(QueryState) <= kBytes && alignof(QueryState) <= 16, "RayQuery's room holds its state");
  QueryState* q = new (state) QueryState;
  q->scene = scene.impl->committed ? scene.impl->scene : nullptr;
  setupNearest(q->ctx, ray, *scene.impl);
  setupRay(q->rh.ray, ray);
  q->tfar = q->rh.ray.tfar;
  q->direct = scene.impl->directGeometries();
  q->ownsAll = scene.impl->ownsAll;
  q->own = scene.impl->ownTriangles();
}

namespace {

// A query's ray along (dx, dy, dz) on a committed scene: whether it hits.
// (As intersect: Embree's narrow stores are read back field by field.)
#if defined(__GNUC__) && !defined(__clang__)
__attribute__((optimize("no-tree-slp-vectorize", "no-store-merging")))
#endif
[[gnu::always_inline]] inline bool
queryAlong(QueryState& q, float dx, float dy, float dz) {
  // The direction and the time in one store, as Embree reads them.
  _mm_storeu_ps(&q.rh.ray.dir_x, _mm_setr_ps(dx, dy, dz, q.rh.ray.time));
  q.rh.ray.tfar = q.tfar;
  q.rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
  q.rh.hit.primID = RTC_INVALID_GEOMETRY_ID;
  q.rh.hit.instID[0] = RTC_INVALID_GEOMETRY_ID;
  if (q.ownsAll)
    trianglesOnRay<true>(q.own, q.ctx, q.rh.ray, &q.rh.hit);
  else
    rtcIntersect1(q.scene, &q.ctx.base, &q.rh);
  if (q.direct.count) nearestOfDirect(q.direct, q.ctx, q.rh, singleLane(q.ctx, q.rh.ray));
  return q.rh.hit.geomID != RTC_INVALID_GEOMETRY_ID;
}

}  // namespace

#if defined(__GNUC__) && !defined(__clang__)
__attribute__((optimize("no-tree-slp-vectorize", "no-store-merging")))
#endif
bool RayQuery::intersect(const float dir[3], TraceHit& hit) {
  QueryState& q = *std::launder(reinterpret_cast<QueryState*>(state));
  if (!q.scene || !queryAlong(q, dir[0], dir[1], dir[2])) return false;
  hitOf(q.rh, hit);
  return true;
}

#if defined(__GNUC__) && !defined(__clang__)
__attribute__((optimize("no-tree-slp-vectorize", "no-store-merging")))
#endif
int RayQuery::firstHit(const float* x, const float* y, const float* z, int n, TraceHit& hit) {
  QueryState& q = *std::launder(reinterpret_cast<QueryState*>(state));
  if (!q.scene) return n;
  for (int i = 0; i < n; i++)
    if (queryAlong(q, x[i], y[i], z[i])) {
      hitOf(q.rh, hit);
      return i;
    }
  return n;
}

bool TraceScene::occluded(const TraceRay& ray) const {
  if (!impl->committed) return false;
  TraceContext ctx;
  setupContext(ctx, ray);
  RTCRay r;
  setupRay(r, ray);
  if (impl->ownsAll)
    trianglesOnRay<false>(impl->ownTriangles(), ctx, r, nullptr);
  else
    rtcOccluded1(impl->scene, &ctx.base, &r);
  if (!impl->direct.empty()) occlusionOfDirect(impl->directGeometries(), ctx, r, singleLane(ctx, r));
  return r.tfar < 0.0f;
}

bool TraceScene::occluded(const TraceRay& ray, OccluderFn stops, void* user) const {
  if (!stops) return occluded(ray);
  if (!impl->committed) return false;
  TraceContext ctx;
  setupContext(ctx, ray);
  ctx.stops = stops;
  ctx.user = user;
  ctx.base.filter = occluderFilter;
  RTCRay r;
  setupRay(r, ray);
  if (impl->ownsAll)
    trianglesOnRay<false>(impl->ownTriangles(), ctx, r, nullptr);
  else
    rtcOccluded1(impl->scene, &ctx.base, &r);
  if (!impl->direct.empty()) occlusionOfDirect(impl->directGeometries(), ctx, r, singleLane(ctx, r));
  return r.tfar < 0.0f;
}

bool TraceScene::occluded(const TraceRay& ray, SurfaceId& first) const {
  return occludedFirst(ray.org, ray.dir[0], ray.dir[1], ray.dir[2], ray.tmin, ray.tmax, ray.time, ray.skipGeom,
                       ray.skipPrim, first);
}

// (As setupRay: the ray's fields were just written one at a time.)
#if defined(__GNUC__) && !defined(__clang__)
__attribute__((optimize("no-tree-slp-vectorize", "no-store-merging")))
#endif
bool TraceScene::occludedFirst(const double org[3], float dx, float dy, float dz, double tmin, double tmax, float time,
                               std::int32_t skipGeom, std::int32_t skipPrim, SurfaceId& first) const {
  if (!impl->committed) [[unlikely]]
    return false;
  TraceContext ctx;
  rtcInitIntersectContext(&ctx.base);
  ctx.org = org;
  ctx.skipGeom = skipIdOf(skipGeom);
  ctx.skipPrim = skipIdOf(skipPrim);
  ctx.first = &first;
  ctx.base.filter = firstFilter;
  RTCRay r;
  r.org_x = float(org[0]);
  r.org_y = float(org[1]);
  r.org_z = float(org[2]);
  r.dir_x = dx;
  r.dir_y = dy;
  r.dir_z = dz;
  r.tnear = embreeNear(tmin);
  r.tfar = farOf(tmax);
  r.time = time;
  r.mask = 0xFFFFFFFFu;
  r.id = 0;
  r.flags = 0;
  if (impl->ownsAll)
    trianglesOnRay<false>(impl->ownTriangles(), ctx, r, nullptr);
  else
    rtcOccluded1(impl->scene, &ctx.base, &r);
  if (!impl->direct.empty()) occlusionOfDirect(impl->directGeometries(), ctx, r, singleLane(ctx, r));
  return r.tfar < 0.0f;
}

namespace {

template <int W>
struct PacketOf;
template <>
struct PacketOf<4> {
  using Ray = RTCRay4;
  using RayHit = RTCRayHit4;
  static void occluded(const int* valid, RTCScene s, RTCIntersectContext* c, Ray* r) { rtcOccluded4(valid, s, c, r); }
  static void intersect(const int* valid, RTCScene s, RTCIntersectContext* c, RayHit* r) {
    rtcIntersect4(valid, s, c, r);
  }
};
template <>
struct PacketOf<8> {
  using Ray = RTCRay8;
  using RayHit = RTCRayHit8;
  static void occluded(const int* valid, RTCScene s, RTCIntersectContext* c, Ray* r) { rtcOccluded8(valid, s, c, r); }
  static void intersect(const int* valid, RTCScene s, RTCIntersectContext* c, RayHit* r) {
    rtcIntersect8(valid, s, c, r);
  }
};
template <>
struct PacketOf<16> {
  using Ray = RTCRay16;
  using RayHit = RTCRayHit16;
  static void occluded(const int* valid, RTCScene s, RTCIntersectContext* c, Ray* r) { rtcOccluded16(valid, s, c, r); }
  static void intersect(const int* valid, RTCScene s, RTCIntersectContext* c, RayHit* r) {
    rtcIntersect16(valid, s, c, r);
  }
};

// Rays first .. first + n - 1 (n <= W) as one packet of width W, lane k
// carrying ray id first + k; fill(r, first, n) writes the rays' fields but
// for their ids and flags, every lane's with finite values (the masks are
// all set before it, for a fill to narrow). The
// answer's bit first + k is set when lane k is blocked.
template <int W, class Fill>
std::uint64_t occludedLanes(RTCScene scene, OwnTriangles own, DirectGeometries direct, TraceContext& ctx, int first,
                            int n, const Fill& fill) {
  using P = PacketOf<W>;
  alignas(64) typename P::Ray r;
  alignas(64) int valid[W];
  const __m128i step = _mm_setr_epi32(0, 1, 2, 3), count = _mm_set1_epi32(n);
  for (int k = 0; k < W; k += 4) {
    const __m128i lane = _mm_add_epi32(step, _mm_set1_epi32(k));
    _mm_store_si128(reinterpret_cast<__m128i*>(valid + k), _mm_cmplt_epi32(lane, count));
    _mm_store_si128(reinterpret_cast<__m128i*>(r.id + k), _mm_add_epi32(lane, _mm_set1_epi32(first)));
    _mm_store_si128(reinterpret_cast<__m128i*>(r.mask + k), _mm_set1_epi32(-1));
    _mm_store_si128(reinterpret_cast<__m128i*>(r.flags + k), _mm_setzero_si128());
  }
  fill(r, first, n);
  if (n < W) {
    // Lanes past the rays take the first one's direction, and end before
    // they start: where Embree streams a packet it does not read the
    // valid mask.
    const __m128 x = _mm_set1_ps(r.dir_x[0]), y = _mm_set1_ps(r.dir_y[0]), z = _mm_set1_ps(r.dir_z[0]);
    const __m128 never = _mm_set1_ps(-std::numeric_limits<float>::infinity());
    for (int k = n & ~3; k < W; k += 4) {
      const __m128 on = _mm_load_ps(reinterpret_cast<const float*>(valid + k));
      const auto pick = [&](float* lanes, __m128 off) {
        _mm_store_ps(lanes + k, _mm_or_ps(_mm_and_ps(on, _mm_load_ps(lanes + k)), _mm_andnot_ps(on, off)));
      };
      pick(r.dir_x, x);
      pick(r.dir_y, y);
      pick(r.dir_z, z);
      pick(r.tfar, never);
    }
  }
  if (scene)
    P::occluded(valid, scene, &ctx.base, &r);
  else
    trianglesOnPacket<W, false>(own, ctx, r, unsigned(~std::uint64_t(0) >> (64 - n)));
  if (direct.count) {
    // The lanes Embree left unblocked, with their starts.
    alignas(16) double ox[W], oy[W], oz[W];
    alignas(16) unsigned skip[W];
    if (ctx.fanned) {
      // (A fan's lanes share their start: it is read once.)
      const TraceRay& t = *ctx.lanes;
      const __m128d x = _mm_set1_pd(t.org[0]), y = _mm_set1_pd(t.org[1]), z = _mm_set1_pd(t.org[2]);
      const __m128i s = _mm_set1_epi32(int(skipIdOf(t.skipGeom)));
      for (int k = 0; k < W; k += 4) {
        for (int h = 0; h < 4; h += 2) {
          _mm_store_pd(ox + k + h, x);
          _mm_store_pd(oy + k + h, y);
          _mm_store_pd(oz + k + h, z);
        }
        _mm_store_si128(reinterpret_cast<__m128i*>(skip + k), s);
      }
    } else {
      for (int k = 0; k < W; k++) {
        const TraceRay& t = *ctx.laneOf(reinterpret_cast<RTCRayN*>(&r), W, unsigned(k < n ? k : 0));
        ox[k] = t.org[0];
        oy[k] = t.org[1];
        oz[k] = t.org[2];
        skip[k] = skipIdOf(t.skipGeom);
      }
    }
    unsigned live = 0;
    for (int k = 0; k < W; k += 4)
      live |= unsigned(_mm_movemask_ps(_mm_cmpge_ps(_mm_load_ps(r.tfar + k), _mm_setzero_ps()))) << k;
    live &= (1u << n) - 1u;
    packetOfDirect<W, false>(direct, ctx, r, live, ox, oy, oz, skip);
  }
  std::uint64_t blocked = 0;
  for (int k = 0; k < W; k += 4)
    blocked |= std::uint64_t(_mm_movemask_ps(_mm_cmplt_ps(_mm_load_ps(r.tfar + k), _mm_setzero_ps()))) << k;
  return (blocked & (~std::uint64_t(0) >> (64 - n))) << first;
}

// The rays 0 .. n - 1 of fill in packets: of 16 while more than 8 rays are
// left, then one of 8 or 4.
template <class Fill>
std::uint64_t occludedPackets(RTCScene scene, OwnTriangles own, DirectGeometries direct, TraceContext& ctx, int n,
                              const Fill& fill) {
  std::uint64_t blocked = 0;
  int first = 0;
  while (first < n) {
    const int left = n - first;
    if (left > 8) {
      blocked |= occludedLanes<16>(scene, own, direct, ctx, first, std::min(left, 16), fill);
      first += 16;
    } else if (left > 4) {
      blocked |= occludedLanes<8>(scene, own, direct, ctx, first, left, fill);
      first += 8;
    } else {
      blocked |= occludedLanes<4>(scene, own, direct, ctx, first, left, fill);
      first += 4;
    }
  }
  return blocked;
}

// The seen lists of a packet's lanes, only those of the rays traced
// started (a lane past them is never judged), and none where nothing is.
struct LaneSeen {
  union {
    TraceContext::Seen lane[kMaxPacket];
  };
  explicit LaneSeen(int n) {
    for (int i = 0; i < n; i++) new (&lane[i]) TraceContext::Seen;
  }
};

// A packet context over the lanes' rays, judged by stops where given, or
// else naming the surface each lane stops at where `met` is given.
void setupLanes(TraceContext& ctx, const TraceRay* lanes, TraceScene::LaneOccluderFn stops, void* user,
                TraceContext::Seen* seen, SurfaceId* met) {
  rtcInitIntersectContext(&ctx.base);
  ctx.org = nullptr;
  ctx.skipGeom = ctx.skipPrim = RTC_INVALID_GEOMETRY_ID;
  ctx.lanes = lanes;
  if (stops) {
    ctx.laneStops = stops;
    ctx.user = user;
    ctx.laneSeen = seen;
    ctx.base.filter = occluderFilter;
  } else if (met) {
    ctx.first = met;
    ctx.base.filter = firstFilter;
  }
}

// A fan's context, as its packets carry it: judged by stops where given,
// else ending at the first surface and naming it where `met` is given, else
// skipping the primitive the fan starts on where it names one.
void setupFan(TraceContext& ctx, const RayFan& fan, TraceScene::LaneOccluderFn stops, void* user,
              TraceContext::Seen* seen, SurfaceId* met) {
  setupLanes(ctx, &fan.from, stops, user, seen, met);
  ctx.fanned = true;
  // (The light loops' fans, the common ones, end at the first surface.)
  if (!stops && met) [[likely]] {
    ctx.skipGeom = skipIdOf(fan.from.skipGeom);
    ctx.skipPrim = skipIdOf(fan.from.skipPrim);
    ctx.base.filter = fanFirstFilter;
  }
  if (!stops && !met && fan.from.skipGeom >= 0 && fan.from.skipPrim >= 0) ctx.base.filter = skipFilter;
}

// An unjudged fan's start, as its lanes read it: the packets' context's
// filter (setupFan), which drops the surface the rays leave (then left out
// of their triangles), and their Embree start, mask and near end.
struct FanStart {
  const RayFan& fan;
  SurfaceId* met;
  bool filtered;
  unsigned startGeom, startPrim, mask;
  float org[3], tnear;
  FanStart(const RayFan& f, SurfaceId* m)
      : fan(f), met(m), filtered(m || (f.from.skipGeom >= 0 && f.from.skipPrim >= 0)) {
    startGeom = filtered ? skipIdOf(f.from.skipGeom) : ~0u;
    startPrim = filtered ? skipIdOf(f.from.skipPrim) : ~0u;
    mask = rayMaskPassing(f.passes);
    for (int k = 0; k < 3; k++) org[k] = float(f.from.org[k]);
    tnear = embreeNear(f.from.tmin);
  }
  // Whether lane i's hit at t of triangle tri, which is not the start (see
  // above), is the surface the fan leaves (leavesHere).
  bool leaves(const OwnTriangle& tri, unsigned i, float t) const {
    if (tri.geomID != startGeom) [[likely]]
      return false;
    const float om = std::max({std::fabs(org[0]), std::fabs(org[1]), std::fabs(org[2])});
    const float dm = std::max({std::fabs(fan.dirX[i]), std::fabs(fan.dirY[i]), std::fabs(fan.dirZ[i])});
    return t * dm <= kSelfReach * om;
  }
};

// User primitive geom on the lanes `live` of a fan's packet from lane
// first on, as its packets' lanes ask it (seldom met in a fan): each lane a
// ray of its own, its Embree id its index in the fan. The lanes it blocks,
// their far ends far[k] made negative.
[[gnu::noinline]] unsigned userOnFan(const DirectGeometry& geom, const FanStart& s, int first, unsigned live,
                                     float* far) {
  const RayFan& fan = s.fan;
  TraceContext ctx;
  setupFan(ctx, fan, nullptr, nullptr, nullptr, s.met);
  const double tn = tracerNear(s.tnear);
  unsigned stopped = 0;
  for (; live; live &= live - 1) {
    const unsigned i = unsigned(__builtin_ctz(live));
    const int at = first + int(i);
    const double d[3] = {fan.dirX[at], fan.dirY[at], fan.dirZ[at]};
    if (!mayMeetBox(geom.lo, geom.hi, fan.from.org, d, tn, far[i])) continue;
    RTCRay r;
    r.org_x = s.org[0];
    r.org_y = s.org[1];
    r.org_z = s.org[2];
    r.tnear = s.tnear;
    r.dir_x = fan.dirX[at];
    r.dir_y = fan.dirY[at];
    r.dir_z = fan.dirZ[at];
    r.time = fan.from.time;
    r.tfar = far[i];
    r.mask = s.mask;
    r.id = unsigned(at);
    r.flags = 0;
    userOccludedLane(*geom.prim, &ctx, &ctx.base, reinterpret_cast<RTCRayN*>(&r), 1, 0, geom.geomID, 0u);
    far[i] = r.tfar;
    if (!(r.tfar >= 0.0f)) stopped |= 1u << i;
  }
  return stopped;
}

// A fan's view of the scene's own triangles, seen from its start as
// seeFrom sees them, but for the edges' normals: those are seen only once a
// lane meets a triangle's plane in range (a shadow ray from a surface seldom
// meets the plane of another in its way).
struct FanQuads {
  const OwnQuad* at;
  const FanStart& s;
  unsigned quads = 0;
  TrianglesFrom::Quad quad[(kMaxOwnTriangles + 3) / 4];
  // The quads whose edges are seen, bit k for quad[k].
  unsigned edged = 0;
  // The triangles met, in order: quad quadAt[k]'s lane laneAt[k].
  unsigned quadAt[kMaxOwnTriangles], laneAt[kMaxOwnTriangles];
  unsigned count = 0;

  FanQuads(OwnTriangles tris, const FanStart& start) : at(tris.quads), s(start) {
    const QuadViewer w(s.org, s.mask, s.startGeom, s.startPrim);
    for (unsigned k = 0, n = quadsOf(tris); k < n; k++) {
      const unsigned lanes = quadLanes(at[k], w);
      if (!lanes) continue;
      TrianglesFrom::Quad& f = quad[quads];
      f.at = k;
      f.lanes = lanes;
      f.n[0] = _mm_load_ps(at[k].n[0]);
      f.n[1] = _mm_load_ps(at[k].n[1]);
      f.n[2] = _mm_load_ps(at[k].n[2]);
      f.plane = seePlane(at[k], w);
      for (unsigned left = lanes; left; left &= left - 1) {
        quadAt[count] = quads;
        laneAt[count++] = unsigned(__builtin_ctz(left));
      }
      quads++;
    }
  }
  // The edges of quad[k].
  const __m128 (*edges(unsigned k))[3] {
    TrianglesFrom::Quad& f = quad[k];
    if (!(edged >> k & 1u)) {
      seeEdges(at[f.at], QuadViewer(s.org, s.mask, s.startGeom, s.startPrim), f.c);
      edged |= 1u << k;
    }
    return f.c;
  }
};

// Lanes first .. first + n - 1 (n <= W) of an unjudged fan from s on a
// scene that tests all its geometry itself (tris, seen from the start as
// v; then direct), read from the fan's own arrays: bit k of the answer for
// lane first + k, set where it is blocked. Each lane meets the triangles,
// then the spheres and primitives, in the order and with the numbers
// occludedLanes' packets give it, and so gets their answer.
template <int W>
unsigned ownFanLanes(const FanStart& s, OwnTriangles tris, FanQuads& v, DirectGeometries direct, int first, int n) {
  const RayFan& fan = s.fan;
  alignas(16) float far[W];
  const unsigned all = (1u << n) - 1u;
  const __m128 never = _mm_set1_ps(-std::numeric_limits<float>::infinity()), tn = _mm_set1_ps(s.tnear);
  for (int g = 0; g < W; g += 4) {
    const int at = first + g;
    __m128 tf = _mm_load_ps(fan.tfar + at);
    unsigned four = (all >> g) & 15u;
    if (!four) {
      _mm_store_ps(far + g, never);
      continue;
    }
    __m128 dx = _mm_load_ps(fan.dirX + at), dy = _mm_load_ps(fan.dirY + at), dz = _mm_load_ps(fan.dirZ + at);
    if (four != 15u) {
      // Lanes past the rays take the first one's direction and end
      // before they start.
      const __m128 on = laneMask(four);
      dx = pick(on, dx, _mm_set1_ps(fan.dirX[at]));
      dy = pick(on, dy, _mm_set1_ps(fan.dirY[at]));
      dz = pick(on, dz, _mm_set1_ps(fan.dirZ[at]));
      tf = pick(on, tf, never);
    }
    unsigned stopped = 0;
    for (unsigned k = 0; k < v.count && four; k++) {
      const TrianglesFrom::Quad& q = v.quad[v.quadAt[k]];
      const unsigned j = v.laneAt[k];
      __m128 t, den, w1, w2, sum;
      const QuadLane lane{j};
      const __m128 range = _mm_and_ps(rangeFour(q.n, q.plane, lane, dx, dy, dz, tn, tf, t, den), laneMask(four));
      if (!_mm_movemask_ps(range)) [[likely]]
        continue;
      const auto c = v.edges(v.quadAt[k]);
      unsigned hits = unsigned(_mm_movemask_ps(insideFour(c, lane, dx, dy, dz, range, den, w1, w2, sum)));
      if (!hits) continue;
      if (s.filtered) {
        const OwnTriangle& tri = tris.at[4 * q.at + j];
        alignas(16) float ts[4];
        _mm_store_ps(ts, t);
        for (; hits; hits &= hits - 1) {
          const unsigned i = unsigned(__builtin_ctz(hits));
          if (s.leaves(tri, unsigned(at) + i, ts[i])) continue;
          if (s.met) s.met[at + int(i)] = {std::int32_t(tri.geomID), std::int32_t(tri.primID)};
          stopped |= 1u << i;
        }
      } else {
        stopped |= hits;
      }
      four &= ~stopped;
    }
    _mm_store_ps(far + g, pick(laneMask(stopped), never, tf));
  }
  unsigned live = 0;
  for (int g = 0; g < W; g += 4)
    live |= unsigned(_mm_movemask_ps(_mm_cmpge_ps(_mm_load_ps(far + g), _mm_setzero_ps()))) << g;
  live &= all;
  // The spheres and primitives, as packetOfDirect meets them.
  const double* o = fan.from.org;
  const float* dx = fan.dirX + first;
  const float* dy = fan.dirY + first;
  const float* dz = fan.dirZ + first;
  for (unsigned k = 0; k < direct.count && live; k++) {
    const DirectGeometry& geom = direct.at[k];
    if (!(s.mask & geom.mask)) continue;
    if (geom.prim) [[unlikely]] {
      live &= ~userOnFan(geom, s, first, live, far);
      continue;
    }
    const bool leaving = skipIdOf(fan.from.skipGeom) == geom.geomID;
    const float tns[1] = {s.tnear};
    unsigned lanes = sphereCandidates<W, true>(geom.s, o, o + 1, o + 2, dx, dy, dz, tns, leaving ? ~0u : 0u, live);
    for (; lanes; lanes &= lanes - 1) {
      const unsigned i = unsigned(__builtin_ctz(lanes));
      const double d[3] = {dx[i], dy[i], dz[i]};
      double t;
      if (!sphereRoots(geom.s, o, d, leaving, tracerNear(s.tnear), far[i], t)) continue;
      if (s.met) s.met[first + int(i)] = {std::int32_t(geom.geomID), 0};
      far[i] = -std::numeric_limits<float>::infinity();
      live &= ~(1u << i);
    }
  }
  unsigned blocked = 0;
  for (int g = 0; g < W; g += 4)
    blocked |= unsigned(_mm_movemask_ps(_mm_cmplt_ps(_mm_load_ps(far + g), _mm_setzero_ps()))) << g;
  return blocked & all;
}

// An unjudged fan of n rays on a scene that tests all its geometry itself
// (ownFanLanes): its start seen from once for all its lanes.
[[gnu::noinline]] std::uint64_t ownFanOccluded(OwnTriangles tris, DirectGeometries direct, const RayFan& fan, int n,
                                               SurfaceId* met) {
  const FanStart s(fan, met);
  FanQuads v(tris, s);
  std::uint64_t blocked = 0;
  for (int first = 0; first < n;) {
    const int left = n - first;
    if (left > 8) {
      blocked |= std::uint64_t(ownFanLanes<16>(s, tris, v, direct, first, std::min(left, 16))) << first;
      first += 16;
    } else if (left > 4) {
      blocked |= std::uint64_t(ownFanLanes<8>(s, tris, v, direct, first, left)) << first;
      first += 8;
    } else {
      blocked |= std::uint64_t(ownFanLanes<4>(s, tris, v, direct, first, left)) << first;
      first += 4;
    }
  }
  return blocked;
}

}  // namespace

int TraceScene::occludedPacket(const TraceRay* rays, int n, LaneOccluderFn stops, void* user, bool* blocked,
                               SurfaceId* met) const {
  if (n > kMaxPacket) n = kMaxPacket;
  if (n <= 0) return 0;
  if (!impl->committed) {
    for (int i = 0; i < n; i++) blocked[i] = false;
    return 0;
  }
  TraceContext ctx;
  LaneSeen seen(stops ? n : 0);
  setupLanes(ctx, rays, stops, user, seen.lane, met);
  if (!stops && !met)
    for (int i = 0; i < n; i++)
      if (rays[i].skipGeom >= 0 && rays[i].skipPrim >= 0) ctx.base.filter = skipFilter;
  // Lanes past the rays repeat the packet's first.
  const std::uint64_t mask = occludedPackets(impl->embreeWalked(), impl->ownTriangles(), impl->directGeometries(), ctx,
                                             n, [rays](auto& r, int first, int m) {
                                               constexpr int W = int(sizeof(r.tfar) / sizeof(r.tfar[0]));
                                               for (int k = 0; k < W; k++) {
                                                 const TraceRay& t = rays[first + (k < m ? k : 0)];
                                                 r.org_x[k] = float(t.org[0]);
                                                 r.org_y[k] = float(t.org[1]);
                                                 r.org_z[k] = float(t.org[2]);
                                                 r.dir_x[k] = t.dir[0];
                                                 r.dir_y[k] = t.dir[1];
                                                 r.dir_z[k] = t.dir[2];
                                                 r.tnear[k] = embreeNear(t.tmin);
                                                 r.tfar[k] = farOf(t.tmax);
                                                 r.time[k] = t.time;
                                               }
                                             });
  int count = 0;
  for (int i = 0; i < n; i++) {
    blocked[i] = (mask >> i & 1u) != 0;
    count += blocked[i];
  }
  return count;
}

std::uint64_t untraceableLanes(const RayFan& fan, int n) {
  if (n <= 0) return 0;
  if (n > kMaxPacket) n = kMaxPacket;
  const std::uint64_t all = n == 64 ? ~std::uint64_t(0) : (std::uint64_t(1) << n) - 1;
  // (The start is the lanes' own: one test of it serves them all.)
  const float up[3] = {0.0f, 0.0f, 1.0f};
  if (!traceable(fan.from.org, up) || !traceableRange(fan.from.tmin, 0.0)) return all;
  std::uint64_t fit = 0;
#if defined(__SSE2__)
  // traceable's tests of four directions at once (the arrays hold whole
  // fours; lanes past n are read, and dropped from the answer).
  const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
  const __m128 largest = _mm_set1_ps(3.0e38f), zero = _mm_setzero_ps();
  for (int i = 0; i < n; i += 4) {
    const __m128 x = _mm_load_ps(fan.dirX + i), y = _mm_load_ps(fan.dirY + i), z = _mm_load_ps(fan.dirZ + i);
    const __m128 t = _mm_load_ps(fan.tfar + i);
    // (A NaN fails every ordered comparison.)
    __m128 in = _mm_cmple_ps(_mm_and_ps(x, magnitude), largest);
    in = _mm_and_ps(in, _mm_cmple_ps(_mm_and_ps(y, magnitude), largest));
    in = _mm_and_ps(in, _mm_cmple_ps(_mm_and_ps(z, magnitude), largest));
    const __m128 any = _mm_or_ps(_mm_or_ps(_mm_cmpneq_ps(x, zero), _mm_cmpneq_ps(y, zero)), _mm_cmpneq_ps(z, zero));
    const __m128 ok = _mm_and_ps(_mm_and_ps(in, any), _mm_cmpord_ps(t, t));
    fit |= std::uint64_t(unsigned(_mm_movemask_ps(ok))) << i;
  }
#else
  for (int i = 0; i < n; i++) {
    const float d[3] = {fan.dirX[i], fan.dirY[i], fan.dirZ[i]};
    if (traceable(fan.from.org, d) && fan.tfar[i] == fan.tfar[i]) fit |= std::uint64_t(1) << i;
  }
#endif
  return all & ~fit;
}

namespace {

// occludedFan in Embree's packets, and the scene's own geometry on them
// (every judged fan, and every fan where Embree holds the triangles).
[[gnu::noinline]] std::uint64_t packetFanOccluded(const TraceScene::Impl& impl, const RayFan& fan, int n,
                                                  TraceScene::LaneOccluderFn stops, void* user, SurfaceId* met) {
  TraceContext ctx;
  LaneSeen seen(stops ? n : 0);
  setupFan(ctx, fan, stops, user, seen.lane, met);
  // The shared start converted once; the directions and far ends copied
  // as they stand, a whole packet at a time (every packet but the last
  // starts at a multiple of 16, so none reads past the fan's arrays).
  const float ox = float(fan.from.org[0]), oy = float(fan.from.org[1]), oz = float(fan.from.org[2]);
  const float tnear = embreeNear(fan.from.tmin), time = fan.from.time;
  const unsigned mask = rayMaskPassing(fan.passes);
  return occludedPackets(impl.embreeWalked(), impl.ownTriangles(), impl.directGeometries(), ctx, n,
                         [&](auto& r, int first, int) {
                           constexpr int W = int(sizeof(r.tfar) / sizeof(r.tfar[0]));
                           for (int k = 0; k < W; k++) {
                             r.mask[k] = mask;
                             r.org_x[k] = ox;
                             r.org_y[k] = oy;
                             r.org_z[k] = oz;
                             r.tnear[k] = tnear;
                             r.time[k] = time;
                           }
                           std::memcpy(r.dir_x, fan.dirX + first, sizeof(r.dir_x));
                           std::memcpy(r.dir_y, fan.dirY + first, sizeof(r.dir_y));
                           std::memcpy(r.dir_z, fan.dirZ + first, sizeof(r.dir_z));
                           std::memcpy(r.tfar, fan.tfar + first, sizeof(r.tfar));
                         });
}

}  // namespace

std::uint64_t TraceScene::occludedFan(const RayFan& fan, int n, LaneOccluderFn stops, void* user,
                                      SurfaceId* met) const {
  if (n > kMaxPacket) [[unlikely]]
    n = kMaxPacket;
  if (n <= 0 || !impl->committed) [[unlikely]]
    return 0;
  if (!stops && impl->ownsAll) [[likely]]
    return ownFanOccluded(impl->ownTriangles(), impl->directGeometries(), fan, n, met);
  return packetFanOccluded(*impl, fan, n, stops, user, met);
}

namespace {

// Nearest hits of rays first .. first + n - 1 (n <= W) as one packet of
// width W, lane k carrying ray id first + k (the context's lanes are the
// rays from index 0). Lanes past the rays repeat the first and end before
// they start, as occludedLanes' do.
template <int W>
int intersectLanes(RTCScene scene, OwnTriangles own, DirectGeometries direct, TraceContext& ctx, const TraceRay* rays,
                   int first, int n, TraceHit* hits, bool* hit) {
  using P = PacketOf<W>;
  alignas(64) typename P::RayHit rh;
  alignas(64) int valid[W];
  for (int k = 0; k < W; k++) {
    const bool on = k < n;
    const TraceRay& t = rays[first + (on ? k : 0)];
    valid[k] = on ? -1 : 0;
    rh.ray.org_x[k] = float(t.org[0]);
    rh.ray.org_y[k] = float(t.org[1]);
    rh.ray.org_z[k] = float(t.org[2]);
    rh.ray.dir_x[k] = t.dir[0];
    rh.ray.dir_y[k] = t.dir[1];
    rh.ray.dir_z[k] = t.dir[2];
    rh.ray.tnear[k] = on ? embreeNear(t.tmin) : 0.0f;
    rh.ray.tfar[k] = on ? farOf(t.tmax) : -std::numeric_limits<float>::infinity();
    rh.ray.time[k] = t.time;
    rh.ray.mask[k] = 0xFFFFFFFFu;
    rh.ray.id[k] = unsigned(first + k);
    rh.ray.flags[k] = 0;
    rh.hit.geomID[k] = RTC_INVALID_GEOMETRY_ID;
    rh.hit.primID[k] = RTC_INVALID_GEOMETRY_ID;
    rh.hit.instID[0][k] = RTC_INVALID_GEOMETRY_ID;
  }
  if (scene)
    P::intersect(valid, scene, &ctx.base, &rh);
  else
    trianglesOnPacket<W, true>(own, ctx, rh, (1u << n) - 1u);
  if (direct.count) {
    alignas(16) double ox[W], oy[W], oz[W];
    alignas(16) unsigned skip[W];
    for (int k = 0; k < W; k++) {
      const TraceRay& t = rays[first + (k < n ? k : 0)];
      ox[k] = t.org[0];
      oy[k] = t.org[1];
      oz[k] = t.org[2];
      skip[k] = skipIdOf(t.skipGeom);
    }
    packetOfDirect<W, true>(direct, ctx, rh, (1u << n) - 1u, ox, oy, oz, skip);
  }
  int count = 0;
  for (int k = 0; k < n; k++) {
    const bool met = rh.hit.geomID[k] != RTC_INVALID_GEOMETRY_ID;
    hit[first + k] = met;
    count += met;
    if (!met) continue;
    TraceHit& h = hits[first + k];
    h.t = rh.ray.tfar[k];
    h.geomId = int(effectiveGeom(rh.hit.geomID[k], rh.hit.instID[0][k]));
    h.primId = int(rh.hit.primID[k]);
    h.u = rh.hit.u[k];
    h.v = rh.hit.v[k];
    h.ng[0] = rh.hit.Ng_x[k];
    h.ng[1] = rh.hit.Ng_y[k];
    h.ng[2] = rh.hit.Ng_z[k];
  }
  return count;
}

}  // namespace

int TraceScene::intersectPacket(const TraceRay* rays, TraceHit* hits, bool* hit, int n) const {
  if (n > kMaxPacket) n = kMaxPacket;
  if (n <= 0) return 0;
  if (!impl->committed) {
    for (int i = 0; i < n; i++) hit[i] = false;
    return 0;
  }
  // Embree's packets, each lane's double origin and skip read from its ray
  // (the analytic primitives' and the skip filter's tests are the single
  // ray's, lane by lane).
  TraceContext ctx;
  setupLanes(ctx, rays, nullptr, nullptr, nullptr, nullptr);
  for (int i = 0; i < n; i++)
    if (rays[i].skipGeom >= 0 && rays[i].skipPrim >= 0) {
      ctx.base.filter = skipFilter;
      ctx.hitFaces = impl->hitFaces.data();
      ctx.hitFaceCount = unsigned(impl->hitFaces.size());
      break;
    }
  int count = 0, first = 0;
  while (first < n) {
    const int left = n - first;
    if (left > 8) {
      count += intersectLanes<16>(impl->embreeWalked(), impl->ownTriangles(), impl->directGeometries(), ctx, rays,
                                  first, std::min(left, 16), hits, hit);
      first += 16;
    } else if (left > 4) {
      count += intersectLanes<8>(impl->embreeWalked(), impl->ownTriangles(), impl->directGeometries(), ctx, rays, first,
                                 left, hits, hit);
      first += 8;
    } else {
      count += intersectLanes<4>(impl->embreeWalked(), impl->ownTriangles(), impl->directGeometries(), ctx, rays, first,
                                 left, hits, hit);
      first += 4;
    }
  }
  return count;
}

}  // namespace tracer
}  // namespace KUtils
