// The two-sided BSDF of the core: a two-layer additive stack whose second
// layer faces the other side; its rule is in kalo/layered.h.
#include "kalo/layered.h"

namespace KUtils {

namespace {

inline float clamp01(float x) { return x < 0.0f ? 0.0f : (x > 1.0f ? 1.0f : x); }
inline Color oneMinus(const Color& c) { return Color(1.0f - c.r, 1.0f - c.g, 1.0f - c.b); }

}  // namespace

TwoSidedBSDF::TwoSidedBSDF() : translucency(0.0f), multByFrontDiffuse(0), extraColor(0.0f) {}

void TwoSidedBSDF::init(KaloContext& ctx, const Color& c, BSDFSampler* f, BSDFSampler* s, int mult,
                        const Color& extra) {
  translucency = Color(clamp01(c.r), clamp01(c.g), clamp01(c.b));
  multByFrontDiffuse = mult;
  extraColor = extra;
  // Additive: each face gets its share of all the light; the sheet itself
  // lets nothing through (stack transparency black).
  setNumBSDFs(ctx, 2, 1);
  setBSDF(0, f, translucency, 0);
  setBSDF(1, s, oneMinus(translucency), 0);
  layers[1].opacity = translucency;
  layers[1].flipped = 1;
}

BRDFSampler* TwoSidedBSDF::getBRDF(BSDFSide) {
  // Both faces were built facing their own side and shown to their
  // materials as front hits, so each is asked for its front, whatever side
  // the core asks for.
  BRDFSampler* any = LayeredBSDF::getBRDF(0);
  Color second = translucency;
  if (multByFrontDiffuse && layers[0].brdf) {
    Color white(1.0f);
    second = second * layers[0].brdf->getDiffuseColor(white);
  }
  layers[1].opacity = second;
  layers[1].transparency = oneMinus(second);
  return any;
}

KaloVolume* TwoSidedBSDF::getVolume(const KaloContext& rc) {
  BSDFSampler* first = getBSDF(0);
  return first ? first->getVolume(rc) : nullptr;
}

Color TwoSidedBSDF::getSelfIllumination(const KaloContext& rc) {
  return extraColor + LayeredBSDF::getSelfIllumination(rc);
}

Color TwoSidedBSDF::getUntracedSelfIllumination(const KaloContext& rc) {
  return extraColor + LayeredBSDF::getUntracedSelfIllumination(rc);
}

}  // namespace KUtils
