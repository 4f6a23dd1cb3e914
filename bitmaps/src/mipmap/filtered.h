// The filtered lookup: the elliptical weighted average (filter type 1), the
// anisotropic probes (2) or the isotropic lookup (any other type).
#pragma once
#include <cmath>

#include "kbitmaps/mipmapbmpbuf.h"
#include "kbitmaps/probefilter.h"

namespace KUtils {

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
AColor MipMapBmpBuf<T>::coarsestTexel() {
  return getLevelPixel(0, 0, levelCount - 1);
}

template <class T>
AColor MipMapBmpBuf<T>::filterEllipticalLevel(int l, float s, float t, const TexUV& duv1, const TexUV& duv2) {
  const int Wl = levelWidths[l], Hl = levelHeights[l];
  if ((Wl < Hl ? Wl : Hl) <= 2) return coarsestTexel();
  const float fw = static_cast<float>(Wl), fh = static_cast<float>(Hl);
  const float blur = filterParams.blur;
  EwaLevelSetup e;
  if (!setUpEwaLevel(s * fw - 0.5f, t * fh - 0.5f, blur * duv1.u * fw, blur * (-duv1.v) * fh, blur * duv2.u * fw,
                     blur * (-duv2.v) * fh, weights.ewaRadius, Wl, Hl, e))
    return coarsestTexel();
  ImgBufferEx<T>* level = levelCallback.getLevel(l);
  if (!level) return noImageColor();
  struct Row {
    const T* texels;
    AColor at(int x) const { return T::toColor(texels[x]); }
  };
  return ewaAccumulate(e, &weights.ewaWeights[0], Wl, Hl, [&](int y) { return Row{level->row(y)}; });
}

template <class T>
AColor& MipMapBmpBuf<T>::getFilteredColor(AColor& out, const TexUV& uv, const TexUV& duv1, const TexUV& duv2,
                                          int wrapMode) {
  if (baseLevel.isEmpty()) return out = noImageColor();
  if (filterType == 2) return anisotropicProbeLookup(out, this, uv, duv1, duv2, filterParams, wrapMode);
  if (filterType != 1) {
    const TexUV extent{std::fabs(duv1.u) + std::fabs(duv2.u), std::fabs(duv1.v) + std::fabs(duv2.v)};
    return getIsotropicColor(out, uv, extent, wrapMode);
  }
  double sd, td;
  if (!mapToData(uv, wrapMode, sd, td)) return out = AColor(0.0f, 0.0f, 0.0f, 0.0f);
  const float s = static_cast<float>(sd), t = static_cast<float>(td);
  ensureWeights();
  const float W0 = static_cast<float>(width), H0 = static_cast<float>(height);
  float lev = 0.0f;
  if (!chooseEwaLevel(duv1.u * W0, -duv1.v * H0, duv2.u * W0, -duv2.v * H0, filterParams.maxAnisotropy, levelCount,
                      lev))
    return out = coarsestTexel();
  const int i = static_cast<int>(std::floor(lev));
  const float frac = lev - static_cast<float>(i);
  const AColor c0 = filterEllipticalLevel(i, s, t, duv1, duv2);
  if (filterParams.noLevelBlend == 0 && frac != 0.0f) {
    const AColor c1 = filterEllipticalLevel(i + 1, s, t, duv1, duv2);
    return out = blendColors(c0, c1, frac);
  }
  return out = c0;
}

}  // namespace KUtils
