/*
 * Presents one shading point to the axis maps as a planar-mapped one. The constructor turns the
 * seed into per-axis offsets and rotations, an axis order and a frame rotation. selectSlot then
 * fixes the current axis and side, and the coordinate, footprint and derivative queries answer for
 * that axis until its next call, so it has to run before a map is evaluated.
 */
#include <cmath>

#include "kalo/interface.h"
#include "triplanar.h"
#include "tripmath.h"

namespace KaloTriplanar {

namespace {
constexpr float kTwoPi = 6.2831853f;
}

SCTex::SCTex(ShadeContext& wrapped, const KaloTriplanarTex& t, std::int64_t seed)
    : ForwardingShadeContext(wrapped, FreshState()), tex(t) {
  mode = wrapped.mode;
  doMaps = wrapped.doMaps;
  filterMaps = wrapped.filterMaps;
  shadow = wrapped.shadow;
  backFace = wrapped.backFace;
  mtlNum = wrapped.mtlNum;
  globContext = wrapped.globContext;
  out.Reset();
  float angle[3] = {tex.rotationDeg.x * 0.017453292f, tex.rotationDeg.y * 0.017453292f,
                    tex.rotationDeg.z * 0.017453292f};
  // Sub-seeds in 32-bit arithmetic, widened with sign.
  auto sub = [&](int k) { return std::int64_t(std::int32_t(std::uint32_t(seed) * std::uint32_t(k))); };
  // Each toggle seeds its own generator, so switching one on leaves the draws of the others
  // unchanged.
  if (tex.randomOffset) {
    Random r(sub(11));
    for (int a = 0; a < 3; a++) {
      offU[a] = r.uniform();
      offV[a] = r.uniform();
    }
  }
  // With a configured step of 90 degrees, a draw of 7 turns the map by 630 degrees, which looks
  // like 270.
  if (tex.randomRotation) {
    Random r(sub(13));
    for (int a = 0; a < 3; a++) {
      // A configured angle becomes the step of the random rotation.
      if (angle[a] < 1e-6f)
        angle[a] = kTwoPi * r.uniform();
      else
        angle[a] = float(std::uint32_t(r.raw()) % 134u) * angle[a];
    }
  }
  for (int a = 0; a < 3; a++) {
    cosA[a] = std::cos(angle[a]);
    sinA[a] = std::sin(angle[a]);
  }
  if (tex.randomAxis) {
    Random r(sub(21));
    int k = int(std::floor(3.0f * r.uniform()));
    // uniform() can round to exactly 1, which would make k 3 and index past perm.
    k = k < 0 ? 0 : k > 2 ? 2 : k;
    std::swap(perm[0], perm[k]);
    // Three choices for the first entry times this swap reach all six axis orders.
    if (r.uniform() < 0.5f) std::swap(perm[1], perm[2]);
  }
  if (tex.randomFrame) {
    Random r(sub(91));
    frameRot.RotateX(kTwoPi * r.uniform());
    frameRot.RotateY(kTwoPi * r.uniform());
    frameRot.RotateZ(kTwoPi * r.uniform());
  }
}

Point3 SCTex::toFrame(const Point3& v, bool isPoint) {
  Point3 p;
  if (tex.space == 1) {
    p = isPoint ? tex.refTmInv.PointTransform(inner->PointTo(v, REF_WORLD))
                : tex.refTmInv.VectorTransform(inner->VectorTo(v, REF_WORLD));
  } else {
    p = isPoint ? inner->PointTo(v, REF_OBJECT) : inner->VectorTo(v, REF_OBJECT);
  }
  if (tex.randomFrame) p = frameRot.VectorTransform(p);
  return p;
}

Point3 SCTex::fromFrame(const Point3& v) {
  Point3 p = v;
  // Undoes toFrame's steps in reverse order: the random rotation was applied last, so it comes off
  // first. Its inverse is made on first use, as only derivative queries need it.
  if (tex.randomFrame) {
    if (!inverseMade) {
      frameRotInv = frameRot.Inverse();
      inverseMade = true;
    }
    p = frameRotInv.VectorTransform(p);
  }
  if (tex.space == 1) return inner->VectorFrom(tex.refTm.VectorTransform(p), REF_WORLD);
  return inner->VectorFrom(p, REF_OBJECT);
}

float SCTex::selectSlot(int i) {
  g = perm[i];
  const Point3 n = toFrame(inner->Normal(), false);
  const float nn[3] = {n.x, n.y, n.z};
  // A component of exactly zero counts as the positive side.
  s = nn[g] < 0.0f ? -1.0f : 1.0f;
  return axisWeight(nn, g, tex.blend);
}

Point3 SCTex::UVW(int) {
  const Point3 p = toFrame(inner->P(), true) + tex.frameOffset;
  float u, v;
  switch (g) {
    case 0: u = s * p.y, v = p.z; break;
    case 1: u = -s * p.x, v = p.z; break;
    default: u = s * p.x, v = p.y; break;
  }
  const float ru = u * cosA[g] - v * sinA[g], rv = u * sinA[g] + v * cosA[g];
  // At scale 0.01 the frame point (100, 200, 0) on the +z side gives (0.5, 1.5); on the -z side u
  // is negated before the shift and becomes -1.5.
  return Point3(ru * tex.scale - (0.5f - offU[g]), rv * tex.scale - (0.5f - offV[g]), 0.0f);
}

Point3 SCTex::DUVW(int) {
  const Point3 d = toFrame(inner->DP(), false);
  float a, b;
  switch (g) {
    case 0: a = d.y, b = d.z; break;
    case 1: a = d.x, b = d.z; break;
    default: a = d.x, b = d.y; break;
  }
  return Point3(std::fabs(a * cosA[g] - b * sinA[g]) * tex.scale, std::fabs(a * sinA[g] + b * cosA[g]) * tex.scale,
                0.0f);
}

void SCTex::DPdUVW(Point3 dP[3], int) {
  Point3 ua, va;
  switch (g) {
    case 0: ua = Point3(0.0f, s, 0.0f), va = Point3(0.0f, 0.0f, 1.0f); break;
    case 1: ua = Point3(-s, 0.0f, 0.0f), va = Point3(0.0f, 0.0f, 1.0f); break;
    default: ua = Point3(s, 0.0f, 0.0f), va = Point3(0.0f, 1.0f, 0.0f); break;
  }
  const Point3 du = ua * cosA[g] - va * sinA[g];
  const Point3 dv = ua * sinA[g] + va * cosA[g];
  dP[0] = fromFrame(du);
  dP[1] = fromFrame(dv);
  // The sign s in ua makes this cross product point along the axis towards the side the normal
  // faces.
  dP[2] = fromFrame(CrossProd(du, dv));
}

}  // namespace KaloTriplanar
