/*
 * Builds the BSDF for a shading point and holds the optics and energy arithmetic it rests on.
 * buildSkinBSDF reads the material's cache and maps, passes the amounts with their Fresnel factors
 * through skinWeights, then sets up four layers that live inside the SkinBSDF it was given and
 * stacks them. The context's normal is flipped and bent along the way, so the order of its steps
 * matters; the saved normal goes to finishBump at the end. poolTagOf serves the way back, when the
 * material gets the object returned.
 */
#include "skinbsdf.h"

#include <algorithm>
#include <cmath>

#include "kalo/channelsink.h"
#include "kalo/flags.h"
#include "kalo/helpers.h"
#include "kalo/interface.h"
#include "kalo/settings.h"
#include "skinmtl.h"
#include "sss2bsdf.h"

namespace KaloFastSSS2 {

using KUtils::Color;
using KUtils::Vector;

namespace {
// The argument order makes a NaN come out as 0, since std::max keeps its first argument when the
// comparison fails.
float clamp01(float x) { return std::min(1.0f, std::max(0.0f, x)); }
Color clamp01(const Color& c) { return Color(clamp01(c.r), clamp01(c.g), clamp01(c.b)); }
// Turns transparency into opacity or the reverse, per channel: 0.3 gives 0.7. Values over 1 give
// 0, but a negative input gives more than 1, which is why buildSkinBSDF clamps the result again.
Color opaqueShare(const Color& t) {
  return Color(std::max(0.0f, 1.0f - t.r), std::max(0.0f, 1.0f - t.g), std::max(0.0f, 1.0f - t.b));
}
}  // namespace

void SkinBSDF::traceForward(KUtils::KaloContext& rc, int doDiffuse) {
  KUtils::LayeredBSDF::traceForward(rc, doDiffuse);
  if (rc.channels) {
    // The same amount is subtracted from one channel and added to the other, so the sum of the two
    // stays as the layered trace left it.
    rc.channels->add(KUtils::FastSSS2BSDF::kChannelRawLight, sss.lightTotal * -1.0f);
    rc.channels->add(KUtils::FastSSS2BSDF::kChannelSSS, sss.lightTotal);
  }
}

SkinPoolTag* poolTagOf(KUtils::BSDFSampler* handedOut) {
  if (!handedOut) return nullptr;
  // A skin BSDF is handed out as its bump wrapper, which carries no tag, so the tag is looked for
  // on the object it wraps. A diffuse BRDF is handed out bare and is cast directly.
  if (auto* bump = dynamic_cast<KUtils::BumpBRDFSampler*>(handedOut))
    return bump->wrappedBSDF ? dynamic_cast<SkinPoolTag*>(bump->wrappedBSDF) : nullptr;
  return dynamic_cast<SkinPoolTag*>(handedOut);
}

Vector refractDir(const Vector& d, const Vector& n, float eta, bool& total) {
  total = false;
  // An index near zero would blow up the 1 / eta below, so the ray goes straight on.
  if (eta < 1e-6f) return d;
  const float dn = KUtils::dot(d, n);
  const bool leaving = dn >= 0.0f;
  const float ratio = leaving ? eta : 1.0f / eta;
  // For unit vectors the cross product's length is the sine of the incoming angle. Entering at 60
  // degrees with eta 1.5 gives 0.866 / 1.5 = 0.577, hence cosT = -0.816.
  const float sinT = KUtils::cross(d, n).length() * ratio;
  float cosT;
  if (sinT >= 1.0f) {
    if (leaving) {
      total = true;
      return d - n * (2.0f * dn);
    }
    // Entering with an index below 1 can also push the sine to 1 or more. That case is not
    // reported as total; a fixed negative cosine keeps the direction pointing below the surface.
    cosT = -0.31224993f;
  } else {
    cosT = std::sqrt(std::max(0.0f, 1.0f - sinT * sinT));
    if (!leaving) cosT = -cosT;
  }
  const Vector tangential = d - n * dn;
  return KUtils::safeNormalize(n * cosT + tangential * ratio);
}

float skinFresnel(const Vector& d, const Vector& n, float eta, int on) {
  if (!on) return 1.0f;
  bool total = false;
  const Vector t = refractDir(d, n, eta, total);
  // Tested before the index of 1, and before t is used as a refracted direction: under total
  // reflection t is the mirror direction.
  if (total) return 1.0f;
  if (std::fabs(eta - 1.0f) < 1e-6f) return 0.0f;
  const float ci = -KUtils::dot(d, n), ct = -KUtils::dot(t, n);
  // Rounding or vectors slightly too long can push a cosine past 1; the closed form for a head-on
  // view is used then, 0.04 for eta 1.5.
  if (ci > 1.0f || ct > 1.0f) {
    const float r = (eta - 1.0f) / (eta + 1.0f);
    return r * r;
  }
  // A grazing view or refraction leaves nothing to divide by: all reflects.
  if (!(ci > 1e-12f) || !(ct > 1e-12f)) return 1.0f;
  // With ci = 0.5 and eta = 1.5, ct is 0.816, so a = 2.45 and b = 0.919. The two polarisations
  // reflect 0.177 and 0.002, and their mean is about 0.089.
  const float a = eta * ct / ci, b = eta * ci / ct;
  const float rs = (a - 1.0f) / (a + 1.0f), rp = (b - 1.0f) / (b + 1.0f);
  return clamp01(0.5f * (rs * rs + rp * rp));
}

SkinWeights skinWeights(float primary, float secondary, float f1, float f2, float maxReflection, const float layers[3],
                        float maxSSS, float diffuse, int traced, int giRay) {
  SkinWeights w;
  w.g1 = std::max(0.0f, primary) * f1;
  w.g2 = std::max(0.0f, secondary) * f2;
  const float G = w.g1 + w.g2;
  // Both reflections shrink by one factor, which keeps their ratio: 0.8 and 0.4 under a maximum of
  // 0.6 become 0.4 and 0.2. The first test keeps the division away from a zero sum when the
  // maximum is zero or negative.
  if (G > 1e-6f && G > maxReflection) {
    const float k = std::max(0.0f, maxReflection) / G;
    w.g1 *= k;
    w.g2 *= k;
  }
  float T = 0.0f;
  for (int i = 0; i < 3; i++) T += (w.s[i] = std::max(0.0f, layers[i]));
  if (T > 1e-6f && T > maxSSS) {
    const float k = std::max(0.0f, maxSSS) / T;
    for (float& s : w.s) s *= k;
  }
  w.diffuse = std::max(0.0f, diffuse);
  // Summed again because the maximum above may have scaled the layers.
  T = w.s[0] + w.s[1] + w.s[2];
  // Reflections that are not traced neither use up the budget nor get scaled by it. With traced
  // reflections of 0.6, scattering of 0.5 and diffuse of 0.5, U is 1.6 and every weight is
  // multiplied by 0.625.
  const float U = T + w.diffuse + (traced ? w.g1 + w.g2 : 0.0f);
  const float cap = giRay ? 0.95f : 1.0f;
  if (U > cap) {
    const float k = cap / U;
    for (float& s : w.s) s *= k;
    w.diffuse *= k;
    if (traced) {
      w.g1 *= k;
      w.g2 *= k;
    }
  }
  w.total = w.s[0] + w.s[1] + w.s[2];
  return w;
}

KUtils::BSDFSampler* buildSkinBSDF(KUtils::KaloContext& ctx, KaloSkinMtl& m, SkinBSDF& b) {
  const SkinCache& c = m.cache();
  ShadeContext& sc = ctx.getInterface();

  // Bump.
  const Vector N = ctx.normal;
  const Vector Nb = bumpedNormal(sc, N, c.slotMap[kSkSlotBump], c.slotOn[kSkSlotBump], c.slotMult[kSkSlotBump]);
  const Vector bv = KUtils::getBumpVector(N, Nb);
  const bool flipped = ctx.normalFlipped != 0;
  // The flip comes before the Fresnel factors and before savedNormal is taken, so both work with
  // the flipped normal; finishBump is told about it through the flag.
  if (flipped) ctx.flipNormal();

  // Fresnel factors of the two reflection layers.
  const float f1 = skinFresnel(ctx.rayDir, ctx.normal, c.reflFresnelIOR[0], c.reflFresnel[0]);
  const float f2 = skinFresnel(ctx.rayDir, ctx.normal, c.reflFresnelIOR[1], c.reflFresnel[1]);

  b.bump.mode = KUtils::BumpBRDFSampler::kPerturbAndShift;
  b.bump.bumpVector = -bv;
  const Vector savedNormal = ctx.normal;
  const Vector bent = b.bump.changeNormal(ctx.normal, ctx.normalFlipped);
  // The saved normal's length is carried over to the bent one. A bent vector of almost no length
  // is dropped and the surface keeps its normal. The layers set up from ctx below see whichever
  // normal results.
  if (bent.length() > 1e-6f) ctx.normal = bent * savedNormal.length();

  // The point's values.
  const Color opacity = m.blendColor(kSkSlotOpacity, c.opacity, sc);
  const float maxSSS = m.blendAmount(kSkSlotMaxSSSAmount, c.maxSSSAmount, sc);
  const float maxRefl = m.blendAmount(kSkSlotMaxReflectionAmount, c.maxReflectionAmount, sc);
  const int colourSlots[3] = {kSkSlotShallowColor, kSkSlotMediumColor, kSkSlotDeepColor};
  const int amountSlots[3] = {kSkSlotShallowAmount, kSkSlotMediumAmount, kSkSlotDeepAmount};
  Color layerColour[3];
  float layerAmount[3], radius[3];
  m.layerRadii(sc, radius);
  for (int i = 0; i < 3; i++) {
    layerColour[i] = m.blendColor(colourSlots[i], c.layerColor[i], sc);
    layerAmount[i] = m.blendAmount(amountSlots[i], c.layerAmount[i], sc);
  }
  const Color diffuseColour = m.blendColor(kSkSlotDiffuseColor, c.diffuseColor, sc);
  const float diffuseAmount = m.blendAmount(kSkSlotDiffuseAmount, c.diffuseAmount, sc);
  const float a1 = m.blendAmount(kSkSlotPrimaryAmount, c.reflAmount[0], sc);
  const float a2 = m.blendAmount(kSkSlotSecondaryAmount, c.reflAmount[1], sc);
  const Color r1 = m.blendColor(kSkSlotPrimaryColor, c.reflColor[0], sc);
  const Color r2 = m.blendColor(kSkSlotSecondaryColor, c.reflColor[1], sc);
  // blendAmount does not limit its result, so glossiness is brought into 0 to 1 here; the amounts
  // get their lower bound in skinWeights.
  const float gl1 = clamp01(m.blendAmount(kSkSlotPrimaryGlossiness, c.reflGlossiness[0], sc));
  const float gl2 = clamp01(m.blendAmount(kSkSlotSecondaryGlossiness, c.reflGlossiness[1], sc));

  const int giRay = (ctx.rayFlags & KUtils::rayflags::kGI) ? 1 : 0;
  const SkinWeights w = skinWeights(a1, a2, f1, f2, maxRefl, layerAmount, maxSSS, diffuseAmount, c.reflectTrace, giRay);

  // Subsurface layer: the three weighted layers as the three channels.
  const Color weighted[3] = {layerColour[0] * w.s[0], layerColour[1] * w.s[1], layerColour[2] * w.s[2]};
  b.sss.source = &m;
  b.sss.setupThreeColour(ctx, &m.params(), weighted, Color(radius[0], radius[1], radius[2]), m.unitFactor(),
                         c.prepassRate);

  // Diffuse layer.
  setupDiffuse(b.diffuse, ctx, diffuseColour * w.diffuse, Color(0.0f), 0);

  // Reflection layers: the weights already hold the Fresnel and energy
  // shares, so neither lets anything through itself.
  const auto reflection = [&](KUtils::PhongBSDF& s, const Color& weighted, float gloss, int subdivs) {
    // T starts at zero, so anything in it comes from adjustTransparency, and the layer's colour is
    // reduced by that share before the clamp.
    Color T(0.0f);
    KUtils::adjustTransparency(ctx, T);
    setupReflectionLayer(s, ctx, clamp01(opaqueShare(T) * weighted), T, gloss, c.reflectTrace, c.cutoff, subdivs,
                         c.reflectMaxDepth);
  };
  reflection(b.primary, r1 * w.g1, gl1, c.reflSubdivs[0]);
  reflection(b.secondary, r2 * w.g2, gl2, c.reflSubdivs[1]);

  // The stack, top first.
  Color t = clamp01(opaqueShare(opacity));
  KUtils::adjustTransparency(ctx, t);
  b.setNumBSDFs(ctx, 4, 1);
  b.setRenderChannels(const_cast<KUtils::Table<int>*>(&m.getRenderChannels()));
  b.setTransparency(t);
  // The stack gets pointers to members of b, so b has to stay in place until the renderer gives it
  // back.
  b.setBSDF(0, &b.secondary, Color(0.0f), 0);
  b.setBSDF(1, &b.primary, Color(0.0f), 0);
  b.setBSDF(2, &b.diffuse, Color(0.0f), 0);
  b.setBSDF(3, &b.sss, Color(0.0f), 0);

  return finishBump(ctx, b.bump, b, savedNormal, flipped);
}

}  // namespace KaloFastSSS2
