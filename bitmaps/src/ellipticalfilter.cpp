#include "kbitmaps/ellipticalfilter.h"

namespace KUtils {

namespace {

AColor coarsestTexel(MipMapBmpFloatBuf* buffer) { return buffer->getLevelPixel(0, 0, buffer->getLevelCount() - 1); }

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
  return setUpEwaLevel(uv.u * fw - 0.5f, uv.v * fh - 0.5f, blur * duv1.u * fw, blur * duv1.v * fh, blur * duv2.u * fw,
                       blur * duv2.v * fh, R, Wl, Hl, s);
}

struct PixelRow {
  MipMapBmpFloatBuf* buffer;
  int y, level;
  AColor at(int x) const { return buffer->getLevelPixel(x, y, level); }
};

AColor filterLevel(MipMapBmpFloatBuf* b, const GaussianWeightTable& weights, int l, const TexUV& uv, const TexUV& duv1,
                   const TexUV& duv2, float blur) {
  int Wl = 0, Hl = 0;
  EwaLevelSetup s;
  if (!setUpLevel(b, l, uv, duv1, duv2, blur, weights.ewaRadius, Wl, Hl, s)) return coarsestTexel(b);
  return ewaAccumulate(s, &weights.ewaWeights[0], Wl, Hl, [&](int y) { return PixelRow{b, y, l}; });
}

}  // namespace

int chooseEllipticalLevel(const TexUV& uv, const TexUV& duv1, const TexUV& duv2, EllipticalFilterState& state) {
  (void)uv;
  float level = 0.0f;
  if (!levelFromState(duv1, duv2, state, level)) return 0;
  state.level = level;
  return 1;
}

int setUpEllipticalLevel(const TexUV& uv, const TexUV& duv1, const TexUV& duv2, EllipticalFilterState& state) {
  const float R = state.weights->ewaRadius;
  int Wl = 0, Hl = 0;
  EwaLevelSetup s;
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
  EllipticalFilterState state;
  state.params = params;
  state.buffer = buffer;
  float lev = 0.0f;
  if (!levelFromState(duv1, duv2, state, lev)) {
    result = coarsestTexel(buffer);
    return result;
  }
  const int n = buffer->getLevelCount();
  const int i = static_cast<int>(std::floor(lev));
  const float frac = lev - static_cast<float>(i);
  const AColor c0 = filterLevel(buffer, weights, i, uv, duv1, duv2, params.blur);
  if (params.noLevelBlend == 0 && frac != 0.0f && lev != 0.0f && lev != static_cast<float>(n - 1)) {
    const AColor c1 = filterLevel(buffer, weights, i + 1, uv, duv1, duv2, params.blur);
    result = blendColors(c0, c1, frac);
  } else {
    result = c0;
  }
  return result;
}

}  // namespace KUtils
