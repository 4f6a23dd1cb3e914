// The filtered lookup: the elliptical weighted average (filter type 1), the
// anisotropic probes (2) or the isotropic lookup (any other type).
#pragma once
#include <cmath>

#include "kbitmaps/ewalookup.h"
#include "kbitmaps/mipmapbmpbuf.h"
#include "kbitmaps/probefilter.h"

namespace KUtils {

// Routes a lookup by filterType. Only the elliptical path needs the Gaussian table, which
// ensureWeights builds under the lock unless ewaWeightsReady is already set. The flag is stored
// after the table is complete, so later lookups read it without locking.
template <class T>
void MipMapBmpBuf<T>::ensureWeights() {
  if (interlockedLoad32(&ewaWeightsReady)) return;
  lock.enter();
  if (!interlockedLoad32(&ewaWeightsReady)) {
    try {
      buildGaussianTable(weights, filterParams.sharpness);
    } catch (...) {
      lock.leave();
      throw;
    }
    interlockedStore32(&ewaWeightsReady, 1);
  }
  lock.leave();
}

template <class T>
AColor& MipMapBmpBuf<T>::getFilteredColor(AColor& out, const TexUV& uv, const TexUV& duv1, const TexUV& duv2,
                                          int wrapMode) {
  if (!hasLevel0()) return out = noImageColor();
  if (filterType == 2) return anisotropicProbeLookup(out, this, uv, duv1, duv2, filterParams, wrapMode);
  if (filterType != 1) {
    // Absolute values keep both extents non-negative: duv1 (0.25, 0) and duv2 (0, -0.5) give
    // (0.25, 0.5).
    const TexUV extent{std::fabs(duv1.u) + std::fabs(duv2.u), std::fabs(duv1.v) + std::fabs(duv2.v)};
    return getIsotropicColor(out, uv, extent, wrapMode);
  }
  double s, t;
  if (!mapToData(uv, wrapMode, s, t)) return out = AColor(0.0f, 0.0f, 0.0f, 0.0f);
  ensureWeights();
  EllipticalFilterJob<T> job;
  job.setParams(filterParams);
  job.buffer = this;
  job.weightTable = &weights;
  job.levelSource = &levelCallback;
  const TexUV centre{static_cast<float>(s), static_cast<float>(t)};
  // mapToData measures t from 1 - v, so t runs against v and both v derivatives change sign to
  // match.
  return ewaLookupWholeLevels(out, centre, TexUV{duv1.u, -duv1.v}, TexUV{duv2.u, -duv2.v}, job);
}

}  // namespace KUtils
