/*
 * Turns the distance a ray travels inside the object into per-channel transmittance. Both sampling
 * and the transmittance query first fetch extinction through the material, so nothing is cached
 * here between calls.
 */
#include "sssvolume.h"

#include <algorithm>
#include <cmath>

#include "kalo/flags.h"
#include "kalo/interface.h"
#include "skinmtl.h"
#include "sssmtl.h"

namespace KaloFastSSS2 {

// Evaluated once, at the context's point, so a whole segment is treated as uniform even where maps
// vary along it.
template <class M>
void FastSSS2Volume<M>::coefficientsAt(KUtils::KaloContext& rc, KUtils::FastSSS2Coeffs& k) {
  ShadeContext& sc = rc.getInterface();
  const KUtils::Color S = mtl->subsurfaceColorAt(sc), P = mtl->scatterVectorAt(sc);
  KUtils::computeScatterCoefficients(mtl->params(), S, P, mtl->unitScale(), 0.0f, mtl->volumeColorMode(), k);
}

template <class M>
void FastSSS2Volume<M>::sample(KUtils::KaloContext& rc) {
  KUtils::FastSSS2Coeffs k;
  coefficientsAt(rc, k);
  double d2 = 0.0;
  for (int i = 0; i < 3; i++) d2 += (rc.hitPoint[i] - rc.rayOrigin[i]) * (rc.hitPoint[i] - rc.rayOrigin[i]);
  // State 2 counts as unbounded: at 1e18 any channel with noticeable extinction falls to zero,
  // while one with zero extinction stays clear.
  double w = rc.hitState == 2 ? 1e18 : std::sqrt(d2);
  float weight = 1.0f;
  if (rc.rayFlags & KUtils::rayflags::kShadow) {
    // Light reaches the point along the refracted path through the
    // boundary, longer than the straight one by the refraction's slant.
    const float a = std::fabs(KUtils::dot(rc.rayDir, rc.normal));
    const float eta = mtl->params().ior;
    const float inside = 1.0f - (1.0f - a * a) / (eta * eta);
    // An index below 1 can make the term zero or negative at a slant; the straight length then
    // stands, avoiding a bad root.
    w = inside > 0.0f ? w * (a / std::sqrt(inside)) : w;
    weight = a;
  }
  float T[3];
  for (int c = 0; c < 3; c++) T[c] = static_cast<float>(std::exp(-double(k.sigmaT[c]) * w)) * weight;
  rc.result.color.makeZero();
  rc.result.transparency = KUtils::Color(T[0], T[1], T[2]);
  rc.result.followingTransparency = rc.result.transparency;
  rc.result.alpha =
      KUtils::Color(std::max(0.0f, 1.0f - T[0]), std::max(0.0f, 1.0f - T[1]), std::max(0.0f, 1.0f - T[2]));
}

template <class M>
float FastSSS2Volume<M>::getIOR() {
  return mtl->params().ior;
}

template <class M>
float FastSSS2Volume<M>::getMinTransmittance(KUtils::KaloContext& rc) {
  KUtils::FastSSS2Coeffs k;
  coefficientsAt(rc, k);
  // Extinctions 1, 2, 3 give exp(-1), about 0.37: the clearest channel over unit distance.
  return std::exp(-std::min({k.sigmaT[0], k.sigmaT[1], k.sigmaT[2]}));
}

// The member bodies live in this source, so another material type needs its instantiation here.
template class FastSSS2Volume<SkeletonTexmap>;
template class FastSSS2Volume<KaloSkinMtl>;

}  // namespace KaloFastSSS2
