// The filtered lookup of the tiled buffers and what it needs of them: the
// level source of the elliptical filter, the Gaussian weights built once per
// sharpness, and single texels for the filter's fallback.
#pragma once
#include <cmath>

#include "../mipmap/lookups.h"
#include "kbitmaps/ewatiledlevel.h"
#include "kbitmaps/mipmaptiledbuf.h"
#include "kbitmaps/probefilter.h"

namespace KUtils {

// Hands the elliptical filter the owner's levels by index; an index outside the list gives null.
// It keeps a plain pointer to the buffer and so must not outlive it.
template <class T>
class MipMapTiledBuf<T>::EllipticalFilterCallbackTiled final : public EllipticalFilterCallback<T> {
 public:
  explicit EllipticalFilterCallbackTiled(MipMapTiledBuf* b) : owner(b) {}
  ImgBufferEx<T>* getLevel(int index) override {
    if (index < 0 || index >= static_cast<int>(owner->levels.size())) return nullptr;
    return owner->levels[index];
  }

 private:
  MipMapTiledBuf* owner;
};

// Double-checked: the flag is read without the lock on the common path, then again under
// levelLock, since another thread may have built the table while this one waited. The flag is
// stored after the table is complete, so a thread that sees 1 finds finished weights.
template <class T>
void MipMapTiledBuf<T>::ensureWeights() {
  if (interlockedLoad32(&weightsReady)) return;
  levelLock.enter();
  if (!interlockedLoad32(&weightsReady)) {
    try {
      buildGaussianTable(weights, filterParams.sharpness);
    } catch (...) {
      // The lock is entered by hand, so a throwing build has to leave it here. The flag stays 0
      // and the next lookup tries again.
      levelLock.leave();
      throw;
    }
    interlockedStore32(&weightsReady, 1);
  }
  levelLock.leave();
}

template <class T>
void MipMapTiledBuf<T>::setFilterParams(const MipMapFilterParams& params) {
  // Written as a negated equality so that a NaN sharpness also counts as changed and forces a
  // rebuild.
  if (!(params.sharpness == filterParams.sharpness)) interlockedStore32(&weightsReady, 0);
  filterParams = params;
  if (wholeImage) wholeImage->setFilterParams(params);
}

template <class T>
AColor MipMapTiledBuf<T>::getLevelPixel(int x, int y, int level) {
  if (wholeImage) return wholeImage->getLevelPixel(x, y, level);
  if (level < 0 || level >= static_cast<int>(levels.size())) return AColor(0.0f, 0.0f, 0.0f, 0.0f);
  if (x < 0 || y < 0 || x >= levelWidths[level] || y >= levelHeights[level]) return AColor(0.0f, 0.0f, 0.0f, 0.0f);
  AColor c;
  // Fetches a block of one texel through the tile cache; a failed read gives transparent black,
  // like a position outside the level.
  const bool read = fetchTexelBlock<1>(&x, &y, loader->tileWidth, loader->tileHeight, *levels[level], cache,
                                       threadIndex(), &c, [](const T& texel) { return T::toColor(texel); });
  return read ? c : AColor(0.0f, 0.0f, 0.0f, 0.0f);
}

template <class T>
AColor& MipMapTiledBuf<T>::getFilteredColor(AColor& out, const TexUV& uv, const TexUV& duv1, const TexUV& duv2,
                                            int wrapMode) {
  // An image held whole is filtered over its levels in memory.
  if (wholeImage) return wholeImage->getFilteredColor(out, uv, duv1, duv2, wrapMode);
  if (levels.empty()) return out = AColor(0.0f, 0.0f, 0.0f, 0.0f);
  if (filterType == 2) return anisotropicProbeLookup(out, this, uv, duv1, duv2, filterParams, wrapMode);
  if (filterType != 1) {
    // The footprint is boxed by adding absolute derivatives: duv1 (0.01, 0) and duv2 (0, -0.02)
    // give 0.01 by 0.02.
    const TexUV box{std::fabs(duv1.u) + std::fabs(duv2.u), std::fabs(duv1.v) + std::fabs(duv2.v)};
    return getIsotropicColor(out, uv, box, wrapMode);
  }
  double s, t;
  if (!LookupDetail::mapToWindow(placement, uv, wrapMode, s, t)) return out = AColor(0.0f, 0.0f, 0.0f, 0.0f);
  // Must run before the job is used, because the job points at the shared weights instead of
  // copying them.
  ensureWeights();
  EllipticalFilterCallbackTiled source(this);
  EllipticalFilterJob<T> job;
  job.setParams(filterParams);
  job.buffer = this;
  job.weightTable = &weights;
  job.levelSource = &source;
  job.resourceManager = cache;
  job.threadManager = threadManager;
  const TexUV centre{static_cast<float>(s), static_cast<float>(t)};
  return ewaLookupLevels(out, centre, TexUV{duv1.u, -duv1.v}, TexUV{duv2.u, -duv2.v}, job,
                         [](const EllipticalFilterJob<T>& j) {
                           AColor c;
                           return ewaFilterTiledLevel(c, j);
                         });
}

}  // namespace KUtils
