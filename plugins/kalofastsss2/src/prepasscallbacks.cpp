#include "prepasscallbacks.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "kalo/flags.h"
#include "kalo/lights.h"
#include "kalo/lobeframe.h"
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

void SSSIrradianceList::append(const double position[3], const KUtils::Color& irradiance, std::uint64_t order) {
  KUtils::CriticalSectionLock hold(lock);
  Node* n = freeList;
  if (n)
    freeList = n->next;
  else
    n = pool.newElement();
  for (int i = 0; i < 3; i++) n->position[i] = float(position[i]);
  n->irradiance[0] = irradiance.r;
  n->irradiance[1] = irradiance.g;
  n->irradiance[2] = irradiance.b;
  n->order = order;
  n->next = head;
  head = n;
  nodes++;
}

int SSSIrradianceList::count() {
  KUtils::CriticalSectionLock hold(lock);
  return nodes;
}

std::vector<KUtils::SSSSample> SSSIrradianceList::take() {
  KUtils::CriticalSectionLock hold(lock);
  std::vector<const Node*> all;
  all.reserve(std::size_t(nodes));
  for (const Node* n = head; n; n = n->next) all.push_back(n);
  std::stable_sort(all.begin(), all.end(), [](const Node* a, const Node* b) { return a->order < b->order; });
  std::vector<KUtils::SSSSample> out(all.size());
  for (std::size_t i = 0; i < all.size(); i++) {
    KUtils::SSSSample& s = out[i];
    s = KUtils::SSSSample{};
    for (int k = 0; k < 3; k++) {
      s.position[k] = all[i]->position[k];
      s.irradiance[k] = all[i]->irradiance[k];
    }
  }
  // Every node goes to the free list for the next enumeration.
  while (head) {
    Node* n = head;
    head = n->next;
    n->next = freeList;
    freeList = n;
  }
  nodes = 0;
  return out;
}

namespace {

// The sample's normal as a direction: one of no length (a degenerate face)
// or not finite gives no offset rather than a NaN point. A normal whose
// largest component dwarfs its length by 1e18 stays as it is.
KUtils::Vector unitNormal(const KUtils::Vector& n) {
  const float l = n.length();
  if (!(l > 0.0f) || !std::isfinite(l)) return KUtils::Vector(0.0f, 0.0f, 0.0f);
  // A unit normal is kept to the bit.
  return std::fabs(l - 1.0f) < 1e-5f ? n : n * (1.0f / l);
}

KUtils::Vector unit(const KUtils::Vector& v) {
  const float l = v.length();
  return l > 0.0f && std::isfinite(l) ? v * (1.0f / l) : KUtils::Vector(0.0f, 0.0f, 0.0f);
}

}  // namespace

int GeometrySamplesCallback::sample(const KUtils::GeometrySample& g) {
  using KUtils::Color;
  using KUtils::Vector;
  const Vector n = unitNormal(g.normal);
  double p[3];
  p[0] = double(g.position.x) + double(offset) * double(n.x);
  p[1] = double(g.position.y) + double(offset) * double(n.y);
  p[2] = double(g.position.z) + double(offset) * double(n.z);
  if (positionsOnly) {
    list.append(p, Color(1.0f), g.id);
    count++;
    return 1;
  }
  KUtils::KaloContext* c = rc.newSpawnContext(KUtils::raykind::kSpawned, Color(1.0f), 0x8002u, n);
  Color e(0.0f);
  if (c) {
    // The ray from the view to the moved point; without a view, straight
    // down the normal.
    double o[3];
    if (view.valid)
      for (int i = 0; i < 3; i++) o[i] = view.origin[i];
    else
      for (int i = 0; i < 3; i++) o[i] = p[i] + double(i == 0 ? n.x : (i == 1 ? n.y : n.z));
    const Vector toPoint(float(p[0] - o[0]), float(p[1] - o[1]), float(p[2] - o[2]));
    Vector D = unit(toPoint);
    if (D.length() == 0.0f) D = -n;
    const double t = double(D.x) * (p[0] - o[0]) + double(D.y) * (p[1] - o[1]) + double(D.z) * (p[2] - o[2]);
    c->clear(1, 1, 0, 2, 0);
    c->setRay(c->rayKind, Color(1.0f), o, D, rc.time, 0.0, 1e18, nullptr, Color(1.0f));
    c->result.setOpaqueBlack();
    c->result.color = Color(0.0f);
    KUtils::GeometrySample at = g;
    at.normal = n;
    KUtils::KaloHitRecord h{};
    at.toHit(h, t, offset);
    h.gnormal = g.normal;
    c->setRayResult(c->rayKind, &h, 0);
    // The object's owners and surface record, as a camera ray's hit on it
    // would carry them.
    c->shadeInstance = rc.shadeInstance;
    c->shadeData = rc.shadeData;
    c->instance = rc.instance;
    c->node = rc.node;
    c->renderId = rc.renderId;
    c->surfaceFlags = rc.surfaceFlags;
    c->surfaceProperties = rc.surfaceProperties;
    c->normal = g.shadingNormal;
    if (KUtils::KaloThreadData* td = c->getThreadData()) c->pathSerial = td->nextPathSerial() * 2 + 1;
    c->backSide = 0;
    c->origNormal = c->normal;
    // A pixel's footprint at the hit, in the surface's plane.
    const float r = view.valid && view.pixelCount > 0 ? float(t) * view.pixelFactor / float(view.pixelCount) : 0.0f;
    const Vector N = c->origNormal;
    const Vector T1 = KUtils::diffuselobe::tangentOf(unit(N).length() > 0.0f ? unit(N) : Vector(0.0f, 0.0f, 1.0f));
    const Vector T2 = KUtils::cross(N, T1);
    c->dPdx = unit(T1 - N * KUtils::dot(T1, N)) * r;
    c->dPdy = unit(T2 - N * KUtils::dot(T2, N)) * r;
    c->hasDerivs = r > 0.0f ? 1 : 0;
    // The sample's own sequences: the same light whatever thread or pixel
    // makes it.
    c->dmcKey = g.id * 0x9E3779B97F4A7C15ull + 0x5851F42D4C957F2Dull;
    c->channels = nullptr;
    const Color col = colour ? colour->colourAt(*c) : Color(1.0f);
    KUtils::DiffuseBRDF_roughness brdf;
    brdf.color = col;
    brdf.multipleImportance = c->getLightManager() ? c->getLightManager()->useMIS(*c) : 0;
    e = c->evalLight(brdf);
    if (scatterGI && c->getLightManager()) e += c->getLightManager()->getIrradiance(*c, 1) * col;
    float k[3] = {e.r, e.g, e.b};
    const float cc[3] = {col.r, col.g, col.b};
    for (int i = 0; i < 3; i++)
      if (cc[i] > 1e-6f) k[i] /= cc[i];
    e = Color(k[0], k[1], k[2]);
    c->releaseContext();
  }
  // NaN light is no light.
  e = Color(std::fmax(0.0f, e.r), std::fmax(0.0f, e.g), std::fmax(0.0f, e.b));
  list.append(p, e, g.id);
  count++;
  return 1;
}

}  // namespace KaloFastSSS2
