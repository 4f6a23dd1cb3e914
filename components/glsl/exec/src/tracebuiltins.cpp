/*
 * Lets a shader trace a further ray from the hit point and get back its colour. The entry points
 * gather their arguments in different ways and end in one trace routine, which first checks
 * whether tracing is allowed, then picks direction, flags and ray derivatives by trace type. With
 * a given direction that direction is followed; without one it is derived from the incoming ray
 * and the normal. Either way a child context is spawned, shaded, read and released.
 */
#include "glslexec/tracebuiltins.h"

#include <cmath>

#include "glslexec/structlayout.h"
#include "kalo/context.h"
#include "kalo/flags.h"
#include "kalo/helpers.h"
#include "kalo/interface.h"
#include "kalo/settings.h"
#include "kalo/volume.h"
#include "kutils/geometry.h"

namespace KUtils {

namespace {

Vector timesMatrix(const float m[9], const float* v) {
  return Vector(m[0] * v[0] + m[3] * v[1] + m[6] * v[2], m[1] * v[0] + m[4] * v[1] + m[7] * v[2],
                m[2] * v[0] + m[5] * v[1] + m[8] * v[2]);
}

// Divides by the length only when the vector is not tiny against it.
Vector normalizeIfNotTiny(const Vector& v) {
  const float len = v.length();
  const float big = std::max(std::fabs(v.x), std::max(std::fabs(v.y), std::fabs(v.z)));
  // For a zero vector both sides are 0, the test fails and the vector comes back unchanged instead
  // of being divided by zero.
  return 1e18f * len > big ? v * (1.0f / len) : v;
}

// Has no such guard, so the vector must not have zero length.
Vector unit(const Vector& v) { return v * (1.0f / v.length()); }

float relativeIOR(KaloContext& rc, float ior) {
  KaloVolume* vol = rc.currentVolume();
  // Outside a volume the surroundings count as 1. An index of 1.5 inside a volume of 1.2 gives
  // 1.25.
  return ior / (vol ? vol->getIOR() : 1.0f);
}

// The child's ray from the hit point, traced and shaded; its colour, then
// the child is given back.
void traceChild(KaloContext& rc, KaloContext& child, const Vector& dir, const Vector& dirCopy, bool skipHit,
                float result[4]) {
  child.rayDir = dir;
  for (int i = 0; i < 3; ++i) child.rayOrigin[i] = rc.hitPoint[i];
  child.rayDirDiff = dirCopy;
  child.tmin = 0.0;
  child.tmax = 1e18;
  // Packs both ids into one tag, geometry in the upper half: geometry 2 and primitive 5 give
  // 0x200000005. The unsigned cast keeps a negative primitive id from overwriting the upper half.
  if (skipHit) child.skipTag = (std::int64_t(rc.geomId) << 32) | std::uint32_t(rc.primId);
  child.getInterface().traceAndShade();
  // The colour must be copied out before the release, after which the child is no longer ours to
  // read.
  result[0] = child.result.color.r;
  result[1] = child.result.color.g;
  result[2] = child.result.color.b;
  result[3] = 1.0f;
  child.releaseContext();
}

}  // namespace

namespace builtins {

void trace(int type, int kind, const float* normal, const float* direction, float ior, const float* weight,
           float result[4], ShaderCallRecord* rec) {
  // Opaque black is written first, so that each early return below leaves a defined result.
  result[0] = result[1] = result[2] = 0.0f;
  result[3] = 1.0f;
  if (!rec || !rec->context || !rec->material) return;
  KaloContext& rc = *rec->context;
  const KaloRenderSettings& s = rc.getSettings();
  const Color& w = rc.rayWeight;
  // Stops rays that hardly count any more, by mean weight: (0.02, 0, 0) averages about 0.007 and
  // ends here, (0.06, 0, 0) averages 0.02 and goes on.
  if ((w.r + w.g + w.b) * 0.33333334f <= 0.01f) return;
  if ((rc.rayFlags & rayflags::kGI) && !s.secondaryReflections) return;
  if (!s.reflectionsOn) return;

  const float* normalMatrix = rec->material->camToWorldNormalMatrix;
  const Vector n = normalizeIfNotTiny(timesMatrix(normalMatrix, normal));
  const Vector d = rc.rayDir;
  // A null direction, or one no longer than about 1e-6, counts as not given.
  const bool explicitDir = direction && double(direction[0]) * direction[0] + double(direction[1]) * direction[1] +
                                                double(direction[2]) * direction[2] >
                                            1e-12;

  if (explicitDir) {
    const Vector dir = unit(timesMatrix(normalMatrix, direction));
    unsigned char tir = 0;
    Vector refr, dDx, dDy;
    // The refracted direction itself is not followed here; the call is needed for the total
    // reflection flag and the derivatives.
    if (type == tracetype::Refraction)
      refractDirWithDerivs(refr, d, n, relativeIOR(rc, ior), &tir, rc.rayDiffs.dDdx, rc.rayDiffs.dDdy, dDx, dDy);
    // This branch adds to the parent ray's flags, while the derived directions further down start
    // from fixed ones.
    std::uint32_t flags = rc.rayFlags;
    switch (type) {
      case tracetype::Reflection: flags |= 0x8002u; break;
      case tracetype::Refraction: flags |= tir ? 0x8002u : 0x8004u; break;
      case tracetype::StraightThrough: flags |= 0x18000u; break;
      default: flags |= 0x8000u; break;
    }
    if (kind != kPlainTraceKind) flags |= rayflags::kSampled;
    KaloContext* child = rc.newSpawnContext(raykind::kSpawned, Color(1.0f), flags, dir);
    if (!child) return;
    if (type == tracetype::Reflection) setReflectDerivs(rc, *child, dir, 0, 1e18);
    if (type == tracetype::Refraction) {
      child->rayDiffs.dDdx = dDx;
      child->rayDiffs.dDdy = dDy;
    }
    // Scales both weights of the child, so the cutoff by mean weight also sees it in deeper
    // traces. The returned colour is not multiplied here.
    if (weight) {
      const Color k(weight[0], weight[1], weight[2]);
      child->rayWeight *= k;
      child->pathWeight *= k;
    }
    traceChild(rc, *child, dir, dir, false, result);
    return;
  }

  Vector dir;
  std::uint32_t flags;
  KaloContext* child = nullptr;
  switch (type) {
    case tracetype::Reflection: {
      dir = d - n * (2.0f * dot(d, n));
      const Vector& g = rc.gnormal;
      const double dg = double(d.x) * g.x + double(d.y) * g.y + double(d.z) * g.z;
      const double rg = double(dir.x) * g.x + double(dir.y) * g.y + double(dir.z) * g.z;
      // A shading normal that leans away from the surface can send the mirrored ray through it.
      // With dg = -0.5 and rg = -0.1 the product test gives -0.05, so the ray is mirrored about
      // the geometric normal instead and leaves with 0.5.
      if (-dg * rg < 0.0) dir = d - g * (2.0f * dot(d, g));
      child = rc.newSpawnContext(raykind::kSpawned, Color(1.0f), 0x9002u, dir);
      if (!child) return;
      setReflectDerivs(rc, *child, dir, 0, 1e18);
      break;
    }
    case tracetype::Refraction: {
      unsigned char tir = 0;
      Vector dDx, dDy;
      refractDirWithDerivs(dir, d, n, relativeIOR(rc, ior), &tir, rc.rayDiffs.dDdx, rc.rayDiffs.dDdy, dDx, dDy);
      flags = tir ? 0x9002u : 0x9004u;
      child = rc.newSpawnContext(raykind::kSpawned, Color(1.0f), flags, dir);
      if (!child) return;
      child->rayDiffs.dDdx = dDx;
      child->rayDiffs.dDdy = dDy;
      break;
    }
    case tracetype::StraightThrough:
      // The ray goes straight on, bent only by how far the given normal departs from the shading
      // normal; if they are equal, the direction is that of the incoming ray.
      dir = unit(d + n - rc.normal);
      child = rc.newSpawnContext(raykind::kSpawned, Color(1.0f), 0x18000u, dir);
      if (!child) return;
      break;
    case tracetype::Continuation:
      dir = unit(d + n - rc.normal);
      child = rc.newSpawnContext(raykind::kTransmit, Color(1.0f), 0x8000u, dir);
      if (!child) return;
      // Returns by itself because, unlike the cases that reach the end, it must not skip the
      // primitive just hit.
      traceChild(rc, *child, dir, dir, false, result);
      return;
    default: return;
  }
  // The ray follows the unit vector, while the copy kept for the differentials has the length it
  // was derived with.
  traceChild(rc, *child, unit(dir), dir, true, result);
}

}  // namespace builtins
}  // namespace KUtils

void max_callback_kl_trace_all(KUtils::TraceRequest* q) {
  KUtils::builtins::trace(q->type, q->kind, q->normal, q->direction, q->ior, q->weight, q->result, q->record);
}

GlslNativeVec4 max_callback_kl_trace(int type, const float* normal, KUtils::ShaderCallRecord* record) {
  GlslNativeVec4 r;
  // Without an index from the shader, 1.44 is used; the null direction selects the derived one.
  KUtils::builtins::trace(type, KUtils::kPlainTraceKind, normal, nullptr, 1.44f, nullptr, &r.x, record);
  return r;
}

GlslNativeVec4 max_callback_kl_trace_ext(int type, const float* normal, float ior, KUtils::ShaderCallRecord* record) {
  GlslNativeVec4 r;
  KUtils::builtins::trace(type, KUtils::kPlainTraceKind, normal, nullptr, ior, nullptr, &r.x, record);
  return r;
}

namespace {
namespace T = KUtils::glsltype;
// Members 0, 1 and 5 are not read but hold the offsets of the rest. The order must match the
// struct the shader side fills.
const int kTraceNewMembers[] = {T::Int, T::Int, T::Int, T::Int, T::Vec4, T::Float, T::Float, T::Vec3, T::Vec3};
}  // namespace

GlslNativeVec4 max_callback_kl_trace_new(const void* args, KUtils::ShaderCallRecord* record) {
  const KUtils::StructReader s(args, kTraceNewMembers, 9, KUtils::StructLayout::Native);
  const float weight[3] = {s.getFloat(4, 0), s.getFloat(4, 1), s.getFloat(4, 2)};
  const float dir[3] = {s.getFloat(7, 0), s.getFloat(7, 1), s.getFloat(7, 2)};
  const float normal[3] = {s.getFloat(8, 0), s.getFloat(8, 1), s.getFloat(8, 2)};
  GlslNativeVec4 r;
  KUtils::builtins::trace(s.getInt(2), s.getInt(3), normal, dir, s.getFloat(6), weight, &r.x, record);
  return r;
}
