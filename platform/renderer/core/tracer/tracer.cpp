// Embree bridge of the core's tracer: triangle meshes as Embree triangle
// geometry, spheres as user geometry intersected in double precision.
#include "tracer/tracer.h"

#include <embree3/rtcore.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>
#include <vector>

namespace KUtils {
namespace tracer {

namespace {

void embreeError(void*, RTCError code, const char* str) {
  std::fprintf(stderr, "[kalo tracer] Embree error %d: %s\n", int(code), str ? str : "");
}

// One device for the process: Embree devices are heavy and thread-safe.
RTCDevice sharedDevice() {
  static std::once_flag once;
  static RTCDevice device = nullptr;
  std::call_once(once, [] {
    device = rtcNewDevice(nullptr);
    if (device) rtcSetDeviceErrorFunction(device, embreeError, nullptr);
  });
  return device;
}

struct Sphere {
  double c[3];
  double r;
};

// The intersect context carries the ray's double origin and the primitive to
// skip, so that filters and user geometry see them.
struct TraceContext {
  RTCIntersectContext base;
  const TraceRay* ray;
  unsigned skipGeom;
  unsigned skipPrim;
  // Occlusion queries with a judge of each occluder.
  TraceScene::OccluderFn stops = nullptr;
  void* user = nullptr;
  // Surfaces already judged: a primitive that several leaves reference is
  // reported once per leaf, and must count once.
  static constexpr int kSeenMax = 16;
  int seen = 0;
  // Set while a sphere hands its hit to the filter: the sphere's own test
  // already dealt with a ray that starts on it.
  bool sphereHit = false;
  unsigned seenGeom[kSeenMax];
  unsigned seenPrim[kSeenMax];
};

// Lets the context's judge decide each occluder of an occlusion query.
void occluderFilter(const RTCFilterFunctionNArguments* args) {
  TraceContext* ctx = reinterpret_cast<TraceContext*>(args->context);
  for (unsigned i = 0; i < args->N; i++) {
    if (args->valid[i] != -1) continue;
    const unsigned g = RTCHitN_geomID(args->hit, args->N, i), p = RTCHitN_primID(args->hit, args->N, i);
    if (!ctx->sphereHit && g == ctx->skipGeom && p == ctx->skipPrim) {
      args->valid[i] = 0;
      continue;
    }
    // (A sphere reports each of its sides itself, once.)
    bool again = false;
    for (int k = 0; k < ctx->seen && !again && !ctx->sphereHit; k++)
      again = ctx->seenGeom[k] == g && ctx->seenPrim[k] == p;
    if (again) {
      args->valid[i] = 0;
      continue;
    }
    TraceHit h;
    h.t = RTCRayN_tfar(args->ray, args->N, i);
    h.geomId = int(g);
    h.primId = int(p);
    h.u = RTCHitN_u(args->hit, args->N, i);
    h.v = RTCHitN_v(args->hit, args->N, i);
    h.ng[0] = RTCHitN_Ng_x(args->hit, args->N, i);
    h.ng[1] = RTCHitN_Ng_y(args->hit, args->N, i);
    h.ng[2] = RTCHitN_Ng_z(args->hit, args->N, i);
    if (ctx->stops(ctx->user, h)) continue;
    args->valid[i] = 0;
    if (ctx->seen < TraceContext::kSeenMax) {
      ctx->seenGeom[ctx->seen] = g;
      ctx->seenPrim[ctx->seen] = p;
      ctx->seen++;
    }
  }
}

// Skips the triangle a spawned ray starts on. Installed only on rays that
// carry a skip primitive, so other rays pay nothing for it.
void skipFilter(const RTCFilterFunctionNArguments* args) {
  const TraceContext* ctx = reinterpret_cast<const TraceContext*>(args->context);
  for (unsigned i = 0; i < args->N; i++) {
    if (args->valid[i] != -1) continue;
    if (RTCHitN_geomID(args->hit, args->N, i) == ctx->skipGeom &&
        RTCHitN_primID(args->hit, args->N, i) == ctx->skipPrim)
      args->valid[i] = 0;
  }
}

// Roots of |o + t d - c|^2 = r^2 in double precision. A ray that starts on
// this sphere (skipStart) leaves it when it points outwards, which a convex
// surface never sees again, and otherwise meets only the far side: the root
// at its start is never taken, whatever the rounding of the start point.
bool sphereRoots(const Sphere& s, const double o[3], const double d[3], bool skipStart, double tn, double tf,
                 double& tHit) {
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
  b->lower_x = std::nextafter(float(s->c[0] - s->r), -INFINITY) - pad;
  b->lower_y = std::nextafter(float(s->c[1] - s->r), -INFINITY) - pad;
  b->lower_z = std::nextafter(float(s->c[2] - s->r), -INFINITY) - pad;
  b->upper_x = std::nextafter(float(s->c[0] + s->r), INFINITY) + pad;
  b->upper_y = std::nextafter(float(s->c[1] + s->r), INFINITY) + pad;
  b->upper_z = std::nextafter(float(s->c[2] + s->r), INFINITY) + pad;
}

void rayOrigin(const TraceContext* ctx, RTCRayN* ray, unsigned N, unsigned i, double o[3]) {
  // The context's double origin is exact for rtcIntersect1; other callers
  // only have the float one.
  if (ctx && ctx->ray && N == 1) {
    o[0] = ctx->ray->org[0];
    o[1] = ctx->ray->org[1];
    o[2] = ctx->ray->org[2];
  } else {
    o[0] = RTCRayN_org_x(ray, N, i);
    o[1] = RTCRayN_org_y(ray, N, i);
    o[2] = RTCRayN_org_z(ray, N, i);
  }
}

void sphereIntersect(const RTCIntersectFunctionNArguments* args) {
  const Sphere* s = static_cast<const Sphere*>(args->geometryUserPtr);
  const TraceContext* ctx = reinterpret_cast<const TraceContext*>(args->context);
  RTCRayN* ray = RTCRayHitN_RayN(args->rayhit, args->N);
  RTCHitN* hit = RTCRayHitN_HitN(args->rayhit, args->N);
  for (unsigned i = 0; i < args->N; i++) {
    if (args->valid[i] != -1) continue;
    double o[3],
        d[3] = {RTCRayN_dir_x(ray, args->N, i), RTCRayN_dir_y(ray, args->N, i), RTCRayN_dir_z(ray, args->N, i)};
    rayOrigin(ctx, ray, args->N, i, o);
    bool skip = ctx && ctx->skipGeom == args->geomID;
    double t;
    if (!sphereRoots(*s, o, d, skip, RTCRayN_tnear(ray, args->N, i), RTCRayN_tfar(ray, args->N, i), t)) continue;
    RTCRayN_tfar(ray, args->N, i) = float(t);
    RTCHitN_Ng_x(hit, args->N, i) = float(o[0] + t * d[0] - s->c[0]);
    RTCHitN_Ng_y(hit, args->N, i) = float(o[1] + t * d[1] - s->c[1]);
    RTCHitN_Ng_z(hit, args->N, i) = float(o[2] + t * d[2] - s->c[2]);
    RTCHitN_u(hit, args->N, i) = 0.0f;
    RTCHitN_v(hit, args->N, i) = 0.0f;
    RTCHitN_primID(hit, args->N, i) = args->primID;
    RTCHitN_geomID(hit, args->N, i) = args->geomID;
    RTCHitN_instID(hit, args->N, i, 0) = args->context->instID[0];
  }
}

void sphereOccluded(const RTCOccludedFunctionNArguments* args) {
  const Sphere* s = static_cast<const Sphere*>(args->geometryUserPtr);
  const TraceContext* ctx = reinterpret_cast<const TraceContext*>(args->context);
  for (unsigned i = 0; i < args->N; i++) {
    if (args->valid[i] != -1) continue;
    double o[3], d[3] = {RTCRayN_dir_x(args->ray, args->N, i), RTCRayN_dir_y(args->ray, args->N, i),
                         RTCRayN_dir_z(args->ray, args->N, i)};
    rayOrigin(ctx, args->ray, args->N, i, o);
    bool skip = ctx && ctx->skipGeom == args->geomID;
    const double tn = RTCRayN_tnear(args->ray, args->N, i), tf = RTCRayN_tfar(args->ray, args->N, i);
    double t;
    if (!sphereRoots(*s, o, d, skip, tn, tf, t)) continue;
    if (ctx && ctx->stops && args->N == 1) {
      // A judged query: each side of the sphere the ray crosses in range
      // is an occluder like a triangle, seen by the context filter with
      // the hit at its distance, the near side first.
      TraceContext* judged = const_cast<TraceContext*>(ctx);
      bool blocked = false;
      for (int side = 0; side < 2 && !blocked; side++) {
        if (side == 1) {
          // The far side: the other root, when the first was the near one.
          double t2;
          if (!sphereRoots(*s, o, d, skip, t, tf, t2) || !(t2 > t)) break;
          t = t2;
        }
        RTCHit h;
        h.Ng_x = float(o[0] + t * d[0] - s->c[0]);
        h.Ng_y = float(o[1] + t * d[1] - s->c[1]);
        h.Ng_z = float(o[2] + t * d[2] - s->c[2]);
        h.u = h.v = 0.0f;
        h.primID = args->primID;
        h.geomID = args->geomID;
        h.instID[0] = args->context->instID[0];
        RTCRayN_tfar(args->ray, args->N, i) = float(t);
        int valid = -1;
        RTCFilterFunctionNArguments f;
        f.valid = &valid;
        f.geometryUserPtr = args->geometryUserPtr;
        f.context = args->context;
        f.ray = args->ray;
        f.hit = reinterpret_cast<RTCHitN*>(&h);
        f.N = 1;
        judged->sphereHit = true;
        rtcFilterOcclusion(args, &f);
        judged->sphereHit = false;
        blocked = valid == -1;
      }
      RTCRayN_tfar(args->ray, args->N, i) = blocked ? -std::numeric_limits<float>::infinity() : float(tf);
      continue;
    }
    RTCRayN_tfar(args->ray, args->N, i) = -std::numeric_limits<float>::infinity();
  }
}

}  // namespace

struct TraceScene::Impl {
  RTCDevice device = nullptr;
  RTCScene scene = nullptr;
  bool committed = false;
  int geometries = 0;
  // Spheres are referenced by Embree through their user pointers; a vector
  // of unique_ptr keeps them at fixed addresses.
  std::vector<std::unique_ptr<Sphere>> spheres;
  double lo[3] = {1e20, 1e20, 1e20};
  double hi[3] = {-1e20, -1e20, -1e20};

  void grow(double x, double y, double z) {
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
  rtcSetSceneFlags(impl->scene, RTC_SCENE_FLAG_CONTEXT_FILTER_FUNCTION);
}

TraceScene::~TraceScene() {
  if (impl->scene) rtcReleaseScene(impl->scene);
}

int TraceScene::addTriangleMesh(const float* xyz, int numVertices, const std::uint32_t* triangles, int numTriangles) {
  if (impl->committed || !xyz || !triangles || numVertices <= 0 || numTriangles <= 0) return -1;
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
  for (int i = 0; i < numVertices; i++) impl->grow(xyz[3 * i], xyz[3 * i + 1], xyz[3 * i + 2]);
  rtcCommitGeometry(geom);
  unsigned id = rtcAttachGeometry(impl->scene, geom);
  rtcReleaseGeometry(geom);
  impl->geometries++;
  return int(id);
}

int TraceScene::addSphere(const double center[3], double radius) {
  if (impl->committed || !center || !(radius > 0.0)) return -1;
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
  unsigned id = rtcAttachGeometry(impl->scene, geom);
  rtcReleaseGeometry(geom);
  impl->grow(center[0] - radius, center[1] - radius, center[2] - radius);
  impl->grow(center[0] + radius, center[1] + radius, center[2] + radius);
  impl->spheres.push_back(std::move(s));
  impl->geometries++;
  return int(id);
}

void TraceScene::commit(BuildQuality quality) {
  if (impl->committed) return;
  RTCBuildQuality q = quality == BuildQuality::Low    ? RTC_BUILD_QUALITY_LOW
                      : quality == BuildQuality::High ? RTC_BUILD_QUALITY_HIGH
                                                      : RTC_BUILD_QUALITY_MEDIUM;
  rtcSetSceneBuildQuality(impl->scene, q);
  rtcCommitScene(impl->scene);
  impl->committed = true;
}

bool TraceScene::committed() const { return impl->committed; }
int TraceScene::numGeometries() const { return impl->geometries; }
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
  ctx.ray = &ray;
  ctx.skipGeom = ray.skipGeom >= 0 ? unsigned(ray.skipGeom) : RTC_INVALID_GEOMETRY_ID;
  ctx.skipPrim = ray.skipPrim >= 0 ? unsigned(ray.skipPrim) : RTC_INVALID_GEOMETRY_ID;
  if (ray.skipGeom >= 0 && ray.skipPrim >= 0) ctx.base.filter = skipFilter;
}

void setupRay(RTCRay& r, const TraceRay& ray) {
  r.org_x = float(ray.org[0]);
  r.org_y = float(ray.org[1]);
  r.org_z = float(ray.org[2]);
  r.dir_x = ray.dir[0];
  r.dir_y = ray.dir[1];
  r.dir_z = ray.dir[2];
  r.tnear = float(ray.tmin);
  r.tfar = ray.tmax >= 3e38 ? std::numeric_limits<float>::infinity() : float(ray.tmax);
  r.time = ray.time;
  r.mask = 0xFFFFFFFFu;
  r.id = 0;
  r.flags = 0;
}

}  // namespace

bool TraceScene::intersect(const TraceRay& ray, TraceHit& hit) const {
  if (!impl->committed) return false;
  TraceContext ctx;
  setupContext(ctx, ray);
  RTCRayHit rh;
  setupRay(rh.ray, ray);
  rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
  rh.hit.primID = RTC_INVALID_GEOMETRY_ID;
  rh.hit.instID[0] = RTC_INVALID_GEOMETRY_ID;
  rtcIntersect1(impl->scene, &ctx.base, &rh);
  if (rh.hit.geomID == RTC_INVALID_GEOMETRY_ID) return false;
  hit.t = rh.ray.tfar;
  hit.geomId = int(rh.hit.geomID);
  hit.primId = int(rh.hit.primID);
  hit.u = rh.hit.u;
  hit.v = rh.hit.v;
  hit.ng[0] = rh.hit.Ng_x;
  hit.ng[1] = rh.hit.Ng_y;
  hit.ng[2] = rh.hit.Ng_z;
  return true;
}

bool TraceScene::occluded(const TraceRay& ray) const {
  if (!impl->committed) return false;
  TraceContext ctx;
  setupContext(ctx, ray);
  RTCRay r;
  setupRay(r, ray);
  rtcOccluded1(impl->scene, &ctx.base, &r);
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
  rtcOccluded1(impl->scene, &ctx.base, &r);
  return r.tfar < 0.0f;
}

}  // namespace tracer
}  // namespace KUtils
