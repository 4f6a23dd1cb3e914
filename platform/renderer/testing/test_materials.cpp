/*
 * Supplies the test materials and their lobes. Each getBSDF answers null without pools, which
 * exist from renderBegin to renderEnd; otherwise it records the context, takes an object from the
 * calling thread's pool and fills it for this point. The specular lobe zeroes the light it is
 * given and works only by tracing rays.
 */
#include "test_materials.h"

#include <cmath>

#include "kalo/core.h"
#include "kalo/flags.h"
#include "kalo/helpers.h"
#include "kalo/lights.h"
#include "kalo/units.h"
#include "kutils/exception.h"

namespace KUtils {
namespace testing {

// ---- RecordingMtl

void RecordingMtl::renderBegin(TimeValue, KaloCore*) {
  if (log) log->add(name + ":renderBegin");
}
void RecordingMtl::renderEnd(KaloCore*) {
  if (log) log->add(name + ":renderEnd");
}
void RecordingMtl::frameBegin(TimeValue, KaloCore*) {
  if (log) log->add(name + ":frameBegin");
}
void RecordingMtl::frameEnd(KaloCore*) {
  inUseAtFrameEnd = inUse();
  if (log) log->add(name + ":frameEnd");
}

void RecordingMtl::record(KaloContext& ctx) {
  calls++;
  // The hook runs before the lock is taken, so it may call seen() without deadlock, and it runs
  // even when contexts are not recorded.
  if (onGetBSDF) onGetBSDF(ctx);
  if (!recordContexts) return;
  SeenContext s{ctx.rayFlags,
                ctx.rayDepth,
                ctx.diffuseDepth,
                ctx.rayKind,
                ctx.backSide,
                ctx.getThreadIndex(),
                (unsigned long)ctx.getInterface().mode};
  std::lock_guard<std::mutex> g(seenLock);
  seenList.push_back(s);
}

std::vector<SeenContext> RecordingMtl::seen() const {
  std::lock_guard<std::mutex> g(seenLock);
  return seenList;
}

// ---- TestLambertMtl

BSDFSampler* TestLambertMtl::getBSDF(KaloContext& ctx, int) {
  if (!pools.hasPools()) return nullptr;
  record(ctx);
  // Thrown after the call is recorded but before an object is taken, so a refusal is counted and
  // leaves nothing in use.
  if (failInGetBSDF) throw ExceptionMsg("%s refuses to shade", name.c_str());
  auto* e = take(ctx);
  fillDiffuse(*e, ctx, color, transparency, doubleSided);
  return e;
}

// ---- specular

Color TestSpecularBRDF::getDiffuseColor(Color& lightMult) {
  lightMult.makeZero();
  return Color(0.0f);
}
Color TestSpecularBRDF::getLightMult(Color& lightMult) {
  lightMult.makeZero();
  return Color(0.0f);
}
Color TestSpecularBRDF::eval(const KaloContext&, const Vector&, Color& lightColor, Color& secondLightColor, float,
                             int) {
  lightColor.makeZero();
  secondLightColor.makeZero();
  return Color(0.0f);
}
int TestSpecularBRDF::getNumSamples(const KaloContext& rc, int) {
  // With a maxRayDepth of 5, a hit at depth 4 still asks for one ray and a hit at depth 5 for
  // none, which ends mirror chains.
  return rc.rayDepth < rc.getSettings().maxRayDepth ? 1 : 0;
}
Color TestSpecularBRDF::getTransparency(const KaloContext&) { return Color(0.0f); }

KaloContext* TestSpecularBRDF::getNewContext(const KaloContext& rc, int& samplerId, int) {
  samplerId = 0x53504543;
  std::uint32_t flags = rayflags::kRefill | (refract ? rayflags::kRefract : rayflags::kReflect);
  return const_cast<KaloContext&>(rc).newSpawnContext(raykind::kSpawned, color, flags, rc.normal);
}

float TestSpecularBRDF::setupContext(const KaloContext& rc, KaloContext& nc, float, int) {
  Vector v = rc.rayDir;
  Vector n = rc.getFacingNormal();
  Vector dir;
  if (!refract) {
    dir = v - n * (2.0f * dot(v, n));
  } else {
    // Entering through the front, leaving through the back.
    float eta = rc.backSide ? ior : 1.0f / ior;
    float c = -dot(v, n);
    // k is the squared cosine of the refracted ray, negative when there is none. Leaving glass of
    // ior 1.5 with c = 0.5 gives 1 - 2.25 * 0.75 = -0.69, so the ray is mirrored. Head-on, c = 1
    // gives k = 1 and the ray goes straight on.
    float k = 1.0f - eta * eta * (1.0f - c * c);
    if (k < 0.0f)
      dir = v + n * (2.0f * c);  // total internal reflection
    else
      dir = v * eta + n * (eta * c - std::sqrt(k));
  }
  dir = safeNormalize(dir);
  setReflectDerivs(rc, nc, dir, refract ? 1 : 0, 1e18);
  nc.rayDir = dir;
  nc.rayDirDiff = dir;
  nc.tmin = 0.0;
  nc.sampleWeight = kDeltaDensity;
  return 1.0f;
}

BRDFSampler* TestSpecularBRDF::getBRDF(BSDFSide) { return this; }

BSDFSampler* TestSpecularMtl::getBSDF(KaloContext& ctx, int) {
  if (!pools.hasPools()) return nullptr;
  record(ctx);
  auto* e = take(ctx);
  // Pooled objects are reused, so every setting is written again at each hit.
  e->color = color;
  e->refract = refract;
  e->ior = ior;
  return e;
}
// ---- emitter

BSDFSampler* TestEmitMtl::getBSDF(KaloContext& ctx, int) {
  if (!pools.hasPools()) return nullptr;
  record(ctx);
  auto* e = take(ctx);
  fillDiffuse(*e, ctx, albedo, Color(0.0f), 1);
  e->emission = emission;
  // The counters belong to the material and are shared by its lobes on all threads, hence atomic.
  e->asked = &selfIllumQueries;
  e->finished = &lightFinishedCalls;
  return e;
}
}  // namespace testing
}  // namespace KUtils
