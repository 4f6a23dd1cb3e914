/*
 * Turns the material's cached values and textures into the layer stack for one shading point, and
 * supplies the Fresnel, bump, diffuse and reflection helpers it needs. buildComplexBSDF bends the
 * context's normal, blends the textures, sets up the layers under the bent normal and lets
 * finishBump put the normal back, so nothing that needs the bent normal may come after that call.
 * The diffuse and specular colours are weighted by the share their own transparency does not let
 * through.
 */
#include "sss2bsdf.h"

#include <algorithm>
#include <cmath>

#include "kalo/channelsink.h"
#include "kalo/flags.h"
#include "kalo/helpers.h"
#include "kalo/interface.h"
#include "kalo/lights.h"
#include "kalo/settings.h"
#include "sssmtl.h"

namespace KaloFastSSS2 {

using KUtils::Color;
using KUtils::Vector;

namespace {
float clamp01(float x) { return std::min(1.0f, std::max(0.0f, x)); }
Color clamp01(const Color& c) { return Color(clamp01(c.r), clamp01(c.g), clamp01(c.b)); }

// Mixes linearly, without clamping: base 0.4, multiplier 0.25 and a map value of 0.8 give 0.3 +
// 0.2 = 0.5. At a multiplier of 1 the base drops out. A missing, disabled or near-zero slot
// returns the base and skips the map's evaluation.
float blendScalar(SkeletonTexmap& m, int slot, float base, ShadeContext& sc) {
  const SSSCache& c = m.cache();
  Texmap* map = c.slotMap[slot];
  if (!map || !c.slotOn[slot] || std::fabs(c.slotMult[slot]) < 1e-6f) return base;
  return base * (1.0f - c.slotMult[slot]) + map->EvalMono(sc) * c.slotMult[slot];
}
}  // namespace

void FastSSS2ComplexBSDF::traceForward(KUtils::KaloContext& rc, int doDiffuse) {
  KUtils::LayeredBSDF::traceForward(rc, doDiffuse);
  if (rc.channels) {
    // The two adds are equal and opposite, so the sum of both channels does not change.
    rc.channels->add(KUtils::FastSSS2BSDF::kChannelRawLight, sss.lightTotal * -1.0f);
    rc.channels->add(KUtils::FastSSS2BSDF::kChannelSSS, sss.lightTotal);
  }
}

// With unit vectors the cross product's length is the sine of the incident angle, which Snell's
// law scales by eta on leaving and by 1/eta on entering. Head-on entry at eta 1.5 gives s = 0,
// both cosines 1 and a = b = 1.5, so the result is 0.2 squared, or 0.04.
float fresnelReflectance(const Vector& V, const Vector& N, float eta) {
  if (eta < 1e-6f) return 0.0f;
  const bool leaving = dot(N, V) >= 0.0f;
  const float ratio = leaving ? eta : 1.0f / eta;
  const float s = cross(N, V).length() * ratio;
  float ct;
  // A sine of 1 or more on leaving is total internal reflection. On entering it takes an index of
  // about 1 or less, and a fixed cosine stands in so that the code below can go on.
  if (s >= 1.0f) {
    if (leaving) return 1.0f;
    ct = -0.31224993f;
  } else {
    ct = std::sqrt(std::max(0.0f, 1.0f - s * s));
    if (!leaving) ct = -ct;
  }
  if (std::fabs(eta - 1.0f) < 1e-6f) return 0.0f;
  // The transmitted direction's cosine against the normal, as the
  // refraction leaves it (the sign of the side it continues on).
  const float ci = -dot(V, N);
  const float ctn = -ct;
  // Rounding can push a cosine just past 1; the head-on formula then gives the answer directly.
  if (ci > 1.0f || ctn > 1.0f) {
    const float r = (eta - 1.0f) / (eta + 1.0f);
    return r * r;
  }
  // On leaving, ci and ctn are both negative, so their ratios stay positive. Which term belongs to
  // which polarisation depends on the side, but the average of the squares does not.
  const float a = eta * ctn / ci, b = eta * ci / ctn;
  const float rp = (a - 1.0f) / (a + 1.0f), rs = (b - 1.0f) / (b + 1.0f);
  return 0.5f * (rp * rp + rs * rs);
}

void setupDiffuse(KUtils::MyDiffuseBRDF& d, KUtils::KaloContext& ctx, const Color& colour, const Color& transparency,
                  int doubleSided) {
  d.transparency = clamp01(transparency);
  // The adjustment has to come before the colour is weighted by 1 - transparency, or the two would
  // no longer match. A transparency of 0.2 and a colour of 0.5 give 0.4.
  KUtils::adjustTransparency(ctx, d.transparency);
  Color dc = colour;
  const KUtils::KaloRenderSettings& settings = ctx.getSettings();
  // A negative base with a fractional exponent has no real power, so channels are first raised to
  // at least 0. With gamma 2, 0.5 becomes 0.25. Shadow rays skip this step.
  if (!(ctx.rayFlags & KUtils::rayflags::kShadow) && settings.gammaOn && settings.gamma != 1.0f)
    dc = Color(std::pow(std::max(0.0f, dc.r), settings.gamma), std::pow(std::max(0.0f, dc.g), settings.gamma),
               std::pow(std::max(0.0f, dc.b), settings.gamma));
  d.diffuseColor =
      clamp01(Color(std::max(0.0f, 1.0f - d.transparency.r) * dc.r, std::max(0.0f, 1.0f - d.transparency.g) * dc.g,
                    std::max(0.0f, 1.0f - d.transparency.b) * dc.b));
  d.colorComplete = 1;
  // The object is pooled and may still hold another point's state, so features that are off are
  // reset too.
  d.colorTexture = nullptr;
  d.textureAmount = 0.0f;
  d.context = nullptr;
  d.storedNormal = ctx.normalFlipped ? -ctx.normal : ctx.normal;
  d.multipleImportance = ctx.getLightManager() ? ctx.getLightManager()->useMIS(ctx) : 0;
  d.doubleSided = doubleSided;
  d.useIrradianceMap = 1;
  d.setupSide = ctx.backSide;
  d.frameBuilt = 0;
  d.orenNayarA = 1.0f;
  d.orenNayarB = 0.0f;
  d.roughnessOn = 0;
}

Vector bumpedNormal(ShadeContext& sc, const Vector& N, Texmap* map, int on, float mult) {
  if (map && on && std::fabs(mult) >= 1e-6f) {
    // The perturbation is brought to world space before it is added to N. A negative multiplier
    // bends the normal the other way.
    const Point3 pert = sc.VectorTo(map->EvalNormalPerturb(sc), REF_WORLD);
    return KUtils::safeNormalize(N + Vector(pert.x, pert.y, pert.z) * mult);
  }
  return N;
}

void setupReflectionLayer(KUtils::PhongBSDF& s, KUtils::KaloContext& ctx, const Color& reflectColor,
                          const Color& transparency, float glossiness, int trace, float cutoff, int subdivs,
                          int maxDepth) {
  s.highlightGlossiness = s.reflectionGlossiness = glossiness;
  s.reflectColor = reflectColor;
  const int traceMode = trace ? 1 : 2;
  // An untraced layer lets everything through, so the layers below are not darkened for a
  // reflection that is not followed.
  s.transparency = traceMode == 2 ? Color(1.0f) : transparency;
  if ((ctx.rayFlags & KUtils::rayflags::kWeightRecord) && ctx.hasWeightRecord) s.reflectColor *= ctx.weightRecord;
  s.traceMode = traceMode;
  s.doubleSided = 0;
  s.spawnKind = 1;
  s.giMode = 1;
  s.softTerminator = 0.0f;
  s.cutoff = cutoff;
  const int sd = std::max(1, std::min(subdivs, 1000));
  // Subdivisions are squared into samples, so 8 gives 64. The limit of 1000 keeps the square at
  // one million, well inside an int.
  s.sampleCount = sd * sd;
  s.alphaMode = 0;
  s.highlightExponent = KUtils::PhongBSDF::glossinessToExponent(glossiness);
  s.reflectionExponent = s.highlightExponent;
  s.setupFromContext(ctx, maxDepth);
  s.maxDistOn = 0;
  s.maxDist = 1e18f;
  s.falloff = 0.0f;
  s.irradianceIntegrator = nullptr;
  s.exitColor = Color(0.0f);
}

KUtils::BSDFSampler* finishBump(KUtils::KaloContext& ctx, KUtils::BumpBRDFSampler& bump, KUtils::BSDFSampler& layers,
                                const Vector& savedNormal, bool flipped) {
  // savedNormal was taken after the build undid the flip, so it must go back before flipNormal
  // runs; in the other order it would overwrite the flipped normal.
  ctx.normal = savedNormal;
  bump.pointOffset.makeZero();
  bump.setupSide = ctx.backSide;
  bump.wrappedBRDF = nullptr;
  bump.wrappedBSDF = &layers;
  if (flipped) ctx.flipNormal();
  return static_cast<KUtils::BSDFSampler*>(&bump);
}

KUtils::BSDFSampler* buildComplexBSDF(KUtils::KaloContext& ctx, SkeletonTexmap& m, FastSSS2ComplexBSDF& b) {
  const SSSCache& c = m.cache();
  const KUtils::FastSSS2Params& rec = m.params();
  ShadeContext& sc = ctx.getInterface();

  // Bump: the map's perturbation in world space bends the normal.
  const Vector N = ctx.normal;
  const Vector Nb = bumpedNormal(sc, N, c.slotMap[kSlotBump], c.slotOn[kSlotBump], c.slotMult[kSlotBump]);
  const Vector bv = KUtils::getBumpVector(N, Nb);
  const bool flipped = ctx.normalFlipped != 0;
  if (flipped) ctx.flipNormal();

  const float eta = rec.ior;
  // Taken before the normal is bent, so the bump map does not alter the weight of the specular
  // layer.
  const float F = fresnelReflectance(ctx.rayDir, ctx.normal, eta);

  b.bump.mode = KUtils::BumpBRDFSampler::kPerturbAndShift;
  b.bump.bumpVector = -bv;
  const Vector savedNormal = ctx.normal;
  const Vector bent = b.bump.changeNormal(ctx.normal, ctx.normalFlipped);
  // A vector of almost no length gives no usable direction, so the unbent normal stays in place.
  if (bent.length() > 1e-6f) ctx.normal = bent;

  const Color O = m.blendColor(kSlotOverallColor, c.overallColor, sc);
  const Color S = m.blendColor(kSlotSSSColor, c.subSurfaceColor, sc);
  const Color P = m.blendColor(kSlotScatterColor, c.scatterColor, sc);
  // This is a factor on the cached radius, not a radius: a factor of 0.5, a radius of 2 and a red
  // of 0.8 in P give a red scatter radius of 0.8.
  const float fr = m.blendFactor(kSlotScatterRadius, sc);
  const Color D = m.blendColor(kSlotDiffuseColor, c.diffuseColor, sc);
  const float ad = blendScalar(m, kSlotDiffuseAmount, c.diffuseAmount, sc);
  const Color K = m.blendColor(kSlotSpecularColor, c.specularColor, sc);
  const float as = blendScalar(m, kSlotSpecularAmount, c.specularAmount, sc);
  const float gloss = blendScalar(m, kSlotGlossiness, c.glossiness, sc);
  const float fo = m.blendFactor(kSlotOpacity, sc);

  // Subsurface layer.
  const Color scatter = P * (fr * c.scatterRadius);
  b.sss.source = m.storeSource();
  // Negative radii are cut to 0, and the volume is passed only in single-scatter mode 3.
  b.sss.setup(ctx, &rec, clamp01(O * S),
              Color(std::max(0.0f, scatter.r), std::max(0.0f, scatter.g), std::max(0.0f, scatter.b)), m.unitScale(),
              c.prepassRate, c.colorMode, c.singleScatter == 3 ? &m.volume() : nullptr);

  // Diffuse layer.
  setupDiffuse(b.diffuse, ctx, O * D, clamp01(Color(1.0f - ad)), 0);

  // Specular layer.
  Color T = clamp01(Color(1.0f - F * as));
  // Adjusted before the reflected colour is derived, so both describe the same split. With F 0.04
  // and an amount of 0.5, T starts at 0.98; if it is left unchanged, 0.02 of K is reflected.
  KUtils::adjustTransparency(ctx, T);
  const Color reflected = clamp01(
      Color(std::max(0.0f, 1.0f - T.r) * K.r, std::max(0.0f, 1.0f - T.g) * K.g, std::max(0.0f, 1.0f - T.b) * K.b));
  KUtils::PhongBSDF& s = b.specular;
  setupReflectionLayer(s, ctx, reflected, T, gloss, c.traceReflections, c.cutoffThreshold, c.specularSubdivs,
                       c.reflectionDepth);

  // Opacity and the stack, top first. The core's cut-off is a rule for
  // transparencies, so it is applied to the one the opacity leaves.
  float t = clamp01(1.0f - fo);
  KUtils::adjustTransparency(ctx, t);
  b.setNumBSDFs(ctx, 3, 0);
  b.setRenderChannels(const_cast<KUtils::Table<int>*>(&m.getRenderChannels()));
  // An opacity of 0.75 leaves t at 0.25 before the adjustment; it applies to the whole stack, on
  // top of the layers' own transparencies.
  b.setTransparency(Color(t));
  b.setBSDF(0, &s, Color(0.0f), 0);
  b.setBSDF(1, &b.diffuse, Color(0.0f), 0);
  b.setBSDF(2, &b.sss, Color(0.0f), 0);

  return finishBump(ctx, b.bump, b, savedNormal, flipped);
}

}  // namespace KaloFastSSS2
