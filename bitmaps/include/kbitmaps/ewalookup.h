#pragma once
// The elliptical lookup over a whole mip chain, one body for the in-memory
// levels and the tiled ones: the job record a lookup fills on its stack, the
// choice of the continuous level from the footprint, the set-up of each
// level's ellipse into the job, and the blend of the two levels next to the
// continuous level. What differs between the buffer kinds (how one level's
// texels are gathered) is the caller's level filter; the arithmetic of the
// ellipse, the scan and the blend is that of kbitmaps/ellipticalfilter.h.
//
// Footprint vectors come in the orientation of the level rows: (du, dv) of
// the caller's lookup becomes (du, -dv), since rows run against v.
#include <cmath>

#include "kbitmaps/bmpfloatbuf.h"
#include "kbitmaps/ellipticalfilter.h"
#include "kbitmaps/filtertables.h"
#include "kbitmaps/pixeltypes.h"
#include "kbitmaps/texelfetch.h"

namespace KUtils {

class ResourceManager;
class ThreadManager;

// Everything one elliptical lookup hands to its per-level filter. The four
// settings, buffer, weight table and level source are filled by the lookup;
// the level fields are rewritten for each level filtered.
template <class T>
struct EllipticalFilterJob {
  float blur = 1.0f;
  float alpha = 2.0f;
  float maxAniso = 16.0f;
  int oneLevel = 0;
  MipMapBmpFloatBuf* buffer = nullptr;
  // The quadratic form coefA dx^2 + coefB dx dy + coefC dy^2 of a texel's
  // offset from the centre reaches radius^2 coefF (about 3000) on the
  // cut-off ellipse.
  float coefA = 0.0f, coefB = 0.0f, coefC = 0.0f, coefF = 0.0f;
  float lod = 0.0f;
  float radius = 1.0f;
  int levelIndex = 0;
  int levelWidth = 0, levelHeight = 0;
  float centreX = 0.0f, centreY = 0.0f;
  int x0 = 0, x1 = 0, y0 = 0, y1 = 0;
  const GaussianWeightTable* weightTable = nullptr;
  EllipticalFilterCallback<T>* levelSource = nullptr;
  ResourceManager* resourceManager = nullptr;
  ThreadManager* threadManager = nullptr;

  void setParams(const MipMapFilterParams& p) {
    blur = p.blur, alpha = p.sharpness, maxAniso = p.maxAnisotropy, oneLevel = p.noLevelBlend;
  }
  // The scan's set-up of the current level, as the accumulation reads it.
  EwaLevelSetup setup() const {
    EwaLevelSetup s;
    s.A = coefA, s.B = coefB, s.C = coefC, s.F = coefF;
    s.T = (coefF * radius) * radius;
    s.cu = centreX, s.cv = centreY;
    s.x0 = x0, s.x1 = x1, s.y0 = y0, s.y1 = y1;
    return s;
  }
};

namespace EwaDetail {

inline AColor coarsestTexel(MipMapBmpFloatBuf* b) { return b->getLevelPixel(0, 0, b->getLevelCount() - 1); }

// Fills the job's level fields for level L; false when the level's colour
// is the coarsest texel instead (a side of 2 texels or less, or an ellipse
// too large to walk).
template <class T>
bool setUpJobLevel(EllipticalFilterJob<T>& job, int L, const TexUV& position, const TexUV& p, const TexUV& q) {
  const int w = job.buffer->getLevelWidths()[L];
  const int h = job.buffer->getLevelHeights()[L];
  if ((w < h ? w : h) <= 2) return false;
  const float fw = static_cast<float>(w), fh = static_cast<float>(h);
  const float R = job.weightTable->ewaRadius;
  EwaLevelSetup s;
  if (!setUpEwaLevel(position.u * fw - 0.5f, position.v * fh - 0.5f, p.u * fw * job.blur, p.v * fh * job.blur,
                     q.u * fw * job.blur, q.v * fh * job.blur, R, w, h, s))
    return false;
  job.levelIndex = L;
  job.levelWidth = w, job.levelHeight = h;
  job.centreX = s.cu, job.centreY = s.cv;
  job.coefA = s.A, job.coefB = s.B, job.coefC = s.C, job.coefF = s.F;
  job.radius = R;
  job.x0 = s.x0, job.x1 = s.x1, job.y0 = s.y0, job.y1 = s.y1;
  return true;
}

}  // namespace EwaDetail

// The whole lookup: level choice, one or two levels, blend. position is the
// centre as fractions of the data window (rows downward); p and q the
// footprint vectors in the same orientation. filterLevel(job) answers the
// colour of the level the job is set up for.
template <class T, class FilterLevel>
AColor& ewaLookupLevels(AColor& out, const TexUV& position, const TexUV& p, const TexUV& q, EllipticalFilterJob<T>& job,
                        FilterLevel&& filterLevel) {
  MipMapBmpFloatBuf* b = job.buffer;
  const float W0 = static_cast<float>(b->getWidth()), H0 = static_cast<float>(b->getHeight());
  float lod = 0.0f;
  if (!chooseEwaLevel(p.u * W0, p.v * H0, q.u * W0, q.v * H0, job.maxAniso, b->getLevelCount(), lod))
    return out = EwaDetail::coarsestTexel(b);
  job.lod = lod;
  const int i0 = static_cast<int>(std::floor(lod));
  auto levelColor = [&](int L) {
    if (!EwaDetail::setUpJobLevel(job, L, position, p, q)) return EwaDetail::coarsestTexel(b);
    return filterLevel(job);
  };
  const AColor c0 = levelColor(i0);
  const float frac = lod - static_cast<float>(i0);
  if (job.oneLevel == 0 && frac != 0.0f && lod != 0.0f && lod != static_cast<float>(b->getLevelCount() - 1)) {
    const AColor c1 = levelColor(i0 + 1);
    return out = blendColors(c0, c1, frac);
  }
  return out = c0;
}

// The elliptical lookup over levels held whole in memory, reached through
// the job's level source; a level it cannot give reads (0, 0, 0, -1e18).
template <class T>
AColor& ewaLookupWholeLevels(AColor& out, const TexUV& position, const TexUV& footprintX, const TexUV& footprintY,
                             EllipticalFilterJob<T>& job) {
  return ewaLookupLevels(out, position, footprintX, footprintY, job, [](const EllipticalFilterJob<T>& j) {
    ImgBufferEx<T>* level = j.levelSource->getLevel(j.levelIndex);
    if (!level) return noImageColor();
    struct Row {
      const T* texels;
      AColor at(int x) const { return fetchedColor<T>(texels[x]); }
    };
    return ewaAccumulate(j.setup(), &j.weightTable->ewaWeights[0], j.levelWidth, j.levelHeight,
                         [level](int y) { return Row{level->row(y)}; });
  });
}

}  // namespace KUtils
