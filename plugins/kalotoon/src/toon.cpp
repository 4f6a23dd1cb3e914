#include "toon.h"

#include <cmath>

#include "kalo/context.h"
#include "kalo/flags.h"
#include "kalo/interface.h"

namespace KaloToonFx {
namespace {

float dot3(const float a[3], const float b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
float len3(const float a[3]) { return std::sqrt(dot3(a, a)); }

ToonPoint pointOf(const KUtils::KaloHitRecord& h) {
  ToonPoint p;
  p.hit = true;
  p.object = h.geomId;
  for (int k = 0; k < 3; k++) p.p[k] = h.point[k];
  p.dist = h.dist;
  p.n1[0] = h.normal.x, p.n1[1] = h.normal.y, p.n1[2] = h.normal.z;
  p.n2[0] = h.gnormal.x, p.n2[1] = h.gnormal.y, p.n2[2] = h.gnormal.z;
  return p;
}

}  // namespace

bool isEdge(const ToonSettings& s, const ToonPoint& current, const ToonPoint& probe, const double probeOrigin[3],
            const float probeDir[3]) {
  if (current.hit && probe.hit && probe.object == current.object) {
    if (s.hideInnerEdges) return false;
    const float lr = len3(probe.n1);
    const float c = lr > 0.0f ? dot3(current.n1, probe.n1) / lr : 1.0f;
    if (s.normalThreshold > c) return true;
    const float d[3] = {float(probe.p[0] - current.p[0]), float(probe.p[1] - current.p[1]),
                        float(probe.p[2] - current.p[2])};
    const float l2 = len3(probe.n2);
    const float a = dot3(current.n2, d);
    const float b = l2 > 0.0f ? -dot3(d, probe.n2) / l2 : 0.0f;
    return -s.overlapComplement * dot3(d, d) > a * b;
  }
  // Another object or none: the line belongs to whichever of the two lies
  // in front (a probe that hit nothing lies behind everything).
  if (probe.hit) {
    if (!current.hit) return true;
    double along = 0;
    for (int k = 0; k < 3; k++) along += double(probeDir[k]) * (current.p[k] - probeOrigin[k]);
    if (along > probe.dist) return true;
  }
  return current.hit;
}

SkeletonAtmospheric::SkeletonAtmospheric() { toonClassDesc()->MakeAutoParamBlocks(this); }

RefTargetHandle SkeletonAtmospheric::Clone(RemapDir& remap) { return cloneInto(new SkeletonAtmospheric(), remap); }

void SkeletonAtmospheric::Update(TimeValue t, Interval&) {
  ToonSettings s;
  s.normalThreshold = pblock->GetFloat(normalThreshold, t);
  s.lineColor = pblock->GetColor(color, t);
  s.linePixels = pblock->GetFloat(linePixels, t);
  s.overlapComplement = 1.0f - pblock->GetFloat(overlapThreshold, t);
  s.secondaryRays = pblock->GetInt(doSecondaryRays, t) != 0;
  s.traceBias = pblock->GetFloat(traceBias, t);
  s.opacity = pblock->GetFloat(opacity, t);
  s.hideInnerEdges = pblock->GetInt(hideInnerEdges, t) != 0;
  frame = s;
}

void SkeletonAtmospheric::Shade(ShadeContext& sc, const Point3&, const Point3&, Color& c, Color& trans, BOOL) {
  KUtils::KaloInterface* rc = KUtils::KaloInterface::fromShadeContext(&sc);
  if (!rc) return;
  if (sc.mode == SCMODE_SHADOW || (rc->rayFlags & (KUtils::rayflags::kShadow | KUtils::rayflags::kGI | 0x20))) return;
  if (!frame.secondaryRays && rc->rayDepth > 0) return;
  if (!rc->hasRayDiffs) return;

  ToonPoint current;
  if (rc->hitState == 1) {
    KUtils::KaloHitRecord h{};
    for (int k = 0; k < 3; k++) h.point[k] = rc->hitPoint[k];
    h.dist = rc->hitDist;
    h.normal = rc->normal;
    h.gnormal = rc->gnormal;
    h.geomId = rc->geomId;
    current = pointOf(h);
  }
  const float r = 0.5f * frame.linePixels;
  const float q = 0.70710677f * r;
  KUtils::KaloContext* probe = rc->newSameContext(0);
  if (!probe) return;
  bool edge = false;
  for (int i = 0; i < 2 && !edge; i++)
    for (int j = 0; j < 2 && !edge; j++) {
      const float u = float(i - j) * q, v = float(i + j - 1) * q;
      KUtils::Vector dn = rc->rayDir + rc->rayDiffs.dDdx * u + rc->rayDiffs.dDdy * v;
      const float l = dn.length();
      if (!(l > 0.0f)) continue;
      dn = dn / l;
      double origin[3];
      const KUtils::Vector dox = rc->rayDiffs.dPdx * u + rc->rayDiffs.dPdy * v;
      origin[0] = rc->rayOrigin[0] + dox.x;
      origin[1] = rc->rayOrigin[1] + dox.y;
      origin[2] = rc->rayOrigin[2] + dox.z;
      for (int k = 0; k < 3; k++) probe->rayOrigin[k] = origin[k];
      probe->rayDir = dn;
      probe->tmin = rc->tmin + frame.traceBias;
      probe->tmax = rc->tmax;
      probe->skipTag = -1;
      KUtils::KaloHitRecord h{};
      ToonPoint p;
      if (probe->getInterface().findNearest(-1, &h)) p = pointOf(h);
      const float dir[3] = {dn.x, dn.y, dn.z};
      edge = isEdge(frame, current, p, origin, dir);
    }
  probe->releaseContext();
  if (!edge) return;
  const float a = frame.opacity;
  trans = Color(1.0f - a, 1.0f - a, 1.0f - a);
  c = frame.lineColor * a + c * (1.0f - a);
}

}  // namespace KaloToonFx
