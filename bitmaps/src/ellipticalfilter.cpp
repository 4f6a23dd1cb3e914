/*
 * Filters a mip-mapped bitmap with an elliptical footprint, either step by step on a caller's
 * state or in one call. In the stepwise use, the level choice writes a fractional level, and the
 * set-up then reads the integer levelIndex, which is not set here, and fills in the ellipse and
 * its texel bounds. The one-call lookup passes a callback to ewaLookupLevels that accumulates a
 * single level from a job. Both step functions answer 1 on success and 0 otherwise.
 */
#include "kbitmaps/ellipticalfilter.h"

#include "kbitmaps/ewalookup.h"

namespace KUtils {

namespace {

// Derivatives are scaled by the size of level 0, so the level is chosen from lengths in texels:
// 0.01 across a width of 1000 counts as 10.
bool levelFromState(const TexUV& duv1, const TexUV& duv2, const EllipticalFilterState& state, float& level) {
  MipMapBmpFloatBuf* b = state.buffer;
  const float W0 = static_cast<float>(b->getWidth());
  const float H0 = static_cast<float>(b->getHeight());
  return chooseEwaLevel(duv1.u * W0, duv1.v * H0, duv2.u * W0, duv2.v * H0, state.params.maxAnisotropy,
                        b->getLevelCount(), level);
}

// Sets up level l; false when its smaller side is 2 texels or less.
bool setUpLevel(MipMapBmpFloatBuf* b, int l, const TexUV& uv, const TexUV& duv1, const TexUV& duv2, float blur, float R,
                int& Wl, int& Hl, EwaLevelSetup& s) {
  Wl = b->getLevelWidths()[l];
  Hl = b->getLevelHeights()[l];
  if ((Wl < Hl ? Wl : Hl) <= 2) return false;
  const float fw = static_cast<float>(Wl);
  const float fh = static_cast<float>(Hl);
  // The half texel puts texel centres on whole numbers: u = 0.5 on 4 texels gives 1.5, midway
  // between texels 1 and 2. Blur scales only the derivatives, so it widens the footprint without
  // moving its centre.
  return setUpEwaLevel(uv.u * fw - 0.5f, uv.v * fh - 0.5f, duv1.u * fw * blur, duv1.v * fh * blur, duv2.u * fw * blur,
                       duv2.v * fh * blur, R, Wl, Hl, s);
}

struct PixelRow {
  MipMapBmpFloatBuf* buffer;
  int y, level;
  AColor at(int x) const { return buffer->getLevelPixel(x, y, level); }
};

}  // namespace

int chooseEllipticalLevel(const TexUV& uv, const TexUV& duv1, const TexUV& duv2, EllipticalFilterState& state) {
  (void)uv;
  float level = 0.0f;
  if (!levelFromState(duv1, duv2, state, level)) return 0;
  state.level = level;
  return 1;
}

int setUpEllipticalLevel(const TexUV& uv, const TexUV& duv1, const TexUV& duv2, EllipticalFilterState& state) {
  MipMapBmpFloatBuf* b = state.buffer;
  // The index range is tested before the level size arrays are indexed with it.
  if (!b || !state.weights || state.levelIndex < 0 || state.levelIndex >= b->getLevelCount() || !b->getLevelWidths() ||
      !b->getLevelHeights())
    return 0;
  const float R = state.weights->ewaRadius;
  int Wl = 0, Hl = 0;
  EwaLevelSetup s;
  // The results go to locals first, so a failed set-up leaves the state as it was.
  if (!setUpLevel(state.buffer, state.levelIndex, uv, duv1, duv2, state.params.blur, R, Wl, Hl, s)) return 0;
  state.levelWidth = Wl;
  state.levelHeight = Hl;
  state.cu = s.cu;
  state.cv = s.cv;
  state.A = s.A;
  state.B = s.B;
  state.C = s.C;
  state.F = s.F;
  state.radius = R;
  state.x0 = s.x0;
  state.x1 = s.x1;
  state.y0 = s.y0;
  state.y1 = s.y1;
  return 1;
}

AColor& getEllipticalColor(AColor& result, MipMapBmpFloatBuf* buffer, const GaussianWeightTable& weights,
                           const TexUV& uv, const TexUV& duv1, const TexUV& duv2, const MipMapFilterParams& params) {
  // The pixel type only names the level source, which is not used here.
  EllipticalFilterJob<AColorBmp> job;
  job.setParams(params);
  job.buffer = buffer;
  job.weightTable = &weights;
  return ewaLookupLevels(result, uv, duv1, duv2, job, [buffer](const EllipticalFilterJob<AColorBmp>& j) {
    return ewaAccumulate(j.setup(), &j.weightTable->ewaWeights[0], j.levelWidth, j.levelHeight, [&](int y) {
      return PixelRow{buffer, y, j.levelIndex};
    });
  });
}

}  // namespace KUtils
