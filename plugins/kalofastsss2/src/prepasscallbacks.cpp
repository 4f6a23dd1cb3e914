#include "prepasscallbacks.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "kalo/flags.h"
#include "kalo/lights.h"
#include "subsurface/roughdiffuse.h"

namespace KaloFastSSS2 {

int IrradianceSamplesCallback::sample(const KUtils::IrradianceMapSample& s) {
  if (mode == 0) {
    if (list && count < capacity)
      list[count++] = &s;
    else
      overflow++;
    return 1;
  }
  if (!store) return 1;
  const bool locked = store->multithreaded != 0 && store->lock.getThreadCount() > 0;
  if (locked) store->lock.writeLock(0);
  struct Unlock {
    SSSPositionStore* s;
    bool on;
    ~Unlock() {
      if (on) s->lock.writeUnlock(0);
    }
  } unlock{store, locked};
  SSSPositionRecord* r = store->records.newElement();
  for (int i = 0; i < 3; i++) r->position[i] = s.position[i];
  std::memset(r->spare, 0, sizeof(r->spare));
  count++;
  return 1;
}

namespace {

// The sample's normal as a direction: one of no length (a degenerate face)
// or not finite gives no offset rather than a NaN point.
KUtils::Vector unitNormal(const KUtils::Vector& n) {
  const float l = n.length();
  if (!(l > 0.0f) || !std::isfinite(l)) return KUtils::Vector(0.0f, 0.0f, 0.0f);
  // A unit normal is kept to the bit.
  return std::fabs(l - 1.0f) < 1e-5f ? n : n * (1.0f / l);
}

}  // namespace

int GeometrySamplesCallback::sample(const KUtils::GeometrySample& g) {
  using KUtils::Color;
  KUtils::SSSSample s{};
  s.position[0] = g.position.x;
  s.position[1] = g.position.y;
  s.position[2] = g.position.z;
  if (positionsOnly) {
    s.irradiance[0] = s.irradiance[1] = s.irradiance[2] = 1.0f;
    out.push_back(s);
    return 1;
  }
  const KUtils::Vector n = unitNormal(g.normal);
  KUtils::KaloContext* c = rc.newSpawnContext(KUtils::raykind::kSpawned, Color(1.0f), 0x8002u, n);
  Color e(0.0f);
  if (c) {
    KUtils::GeometrySample at = g;
    at.normal = n;
    KUtils::KaloHitRecord h{};
    at.toHit(h, 0.0, offset);
    h.gnormal = g.normal;
    c->setRayResult(c->rayKind, &h, 0);
    c->rayDir = -n;
    c->rayDirDiff = c->rayDir;
    c->backSide = 0;
    // The sample's own sequences: the same light whatever thread or pixel
    // makes it.
    c->dmcKey = g.id * 0x9E3779B97F4A7C15ull + 0x5851F42D4C957F2Dull;
    c->channels = nullptr;
    KUtils::DiffuseBRDF_roughness brdf;
    brdf.color = Color(1.0f);
    brdf.multipleImportance = c->getLightManager() ? c->getLightManager()->useMIS(*c) : 0;
    e = c->evalLight(brdf);
    if (scatterGI && c->getLightManager()) e += c->getLightManager()->getIrradiance(*c, 1);
    c->releaseContext();
  }
  // NaN light is no light.
  s.irradiance[0] = std::fmax(0.0f, e.r);
  s.irradiance[1] = std::fmax(0.0f, e.g);
  s.irradiance[2] = std::fmax(0.0f, e.b);
  out.push_back(s);
  return 1;
}

}  // namespace KaloFastSSS2
