#include "klmatbsdf.h"

#include <algorithm>
#include <cmath>

#include "kalo/diffuselobe.h"
#include "kalo/flags.h"
#include "kalo/helpers.h"
#include "kalo/lights.h"
#include "kalo/settings.h"
#include "kalo/units.h"

namespace KLmatShading {

namespace lobe = KUtils::diffuselobe;
using KLmatLobes::GlossyReflection;

namespace {

constexpr int kSamplerId = 0x4B4C4D54;
constexpr float kPi = 3.14159265f;

Color colorOf(const float c[3]) { return Color(c[0], c[1], c[2]); }

}  // namespace

MaterialLobes MaterialLobes::of(const KLmat::Material& m) {
  MaterialLobes l;
  const float alpha = KLmatLobes::alphaOfGlossiness(m.glossiness);
  const Color coat = colorOf(m.coat);
  l.ior = std::max(1.0f, m.ior);
  switch (m.kind) {
    case KLmat::Kind::diffuse:
      l.diffuse = true;
      l.base = colorOf(m.color);
      break;
    case KLmat::Kind::plastic:
      // A clear coat of the file's index (its reflectance tinted by the
      // coat colour) over the Lambert base.
      l.diffuse = l.glossy = l.coated = true;
      l.base = colorOf(m.color);
      l.reflection.tint = coat;
      l.reflection.alpha = alpha;
      l.reflection.eta = l.ior;
      l.reflection.fresnel = GlossyReflection::Fresnel::dielectric;
      l.coatTint = std::max(0.0f, coat.maxComponent());
      l.coat.build(alpha, l.ior);
      break;
    case KLmat::Kind::metal:
      l.glossy = true;
      l.reflection.tint = coat;
      l.reflection.alpha = alpha;
      l.reflection.fresnel = GlossyReflection::Fresnel::conductor;
      break;
    case KLmat::Kind::mirror:
      l.glossy = true;
      l.reflection.tint = coat;
      l.reflection.alpha = 0.0f;
      l.reflection.fresnel = GlossyReflection::Fresnel::tint;
      break;
    case KLmat::Kind::glass:
      l.glass = true;
      l.dielectric.tint = colorOf(m.color);
      l.dielectric.alpha = alpha;
      l.dielectric.eta = l.ior;
      break;
  }
  return l;
}

void KLmatBSDF::init(const MaterialLobes& l, KaloContext& ctx) {
  lobes = &l;
  KUtils::KaloGlobalLightManager* lm = ctx.getLightManager();
  multipleImportance = lm ? lm->useMIS(ctx) : 0;
  const Vector n = ctx.getFacingNormal();
  lobe::buildFrame(n, frame);
  facingGNormal = dot(ctx.gnormal, ctx.rayDir) > 0.0f ? -ctx.gnormal : ctx.gnormal;
  view = toLocal(-ctx.rayDir);
  // A shading normal turned from the ray (a bump past the silhouette): the
  // view taken just above the surface, where the lobes are defined.
  if (!(view.z > 1e-4f)) {
    view.z = 1e-4f;
    const float s = std::sqrt(std::max(0.0f, 1.0f - 1e-8f) / std::max(1e-20f, view.x * view.x + view.y * view.y));
    view.x *= s;
    view.y *= s;
  }
  base = l.diffuse ? l.base : Color(0.0f);
  if (l.coated) base *= std::max(0.0f, 1.0f - l.coatTint * l.coat.at(view.z));
  glass = l.dielectric;
  if (ctx.backSide) glass.eta = 1.0f / l.dielectric.eta;
}

Color KLmatBSDF::tracedValue(const Vector& l) const {
  if (lobes->glossy) return lobes->reflection.value(view, l);
  if (lobes->glass) return glass.value(view, l);
  return Color(0.0f);
}

float KLmatBSDF::tracedPdf(const Vector& l) const {
  if (lobes->glossy) return lobes->reflection.pdf(view, l);
  if (lobes->glass) return glass.pdf(view, l);
  return 0.0f;
}

bool KLmatBSDF::tracedIsDelta() const {
  if (lobes->glossy) return KLmatLobes::isSmooth(lobes->reflection.alpha);
  if (lobes->glass) return KLmatLobes::isSmooth(glass.alpha) || std::fabs(glass.eta - 1.0f) < 1e-3f;
  return false;
}

Color KLmatBSDF::getDiffuseColor(Color& lightMult) {
  const Color m = lightMult;
  lightMult.makeZero();
  return base * m;
}

Color KLmatBSDF::getLightMult(Color& lightMult) {
  const Color m = lightMult;
  lightMult.makeZero();
  if (!lobe::carriesLight(m)) return Color(0.0f);
  Color c = base;
  if (!tracedIsDelta()) c += lobes->glossy ? lobes->reflection.tint : (lobes->glass ? Color(1.0f) : Color(0.0f));
  return c * m;
}

Color KLmatBSDF::eval(const KaloContext&, const Vector& direction, Color& lightColor, Color& secondLightColor,
                      float lightProbability, int flags) {
  const Color light = lightColor;
  // Opaque: nothing passes to a layer below.
  lightColor.makeZero();
  secondLightColor.makeZero();
  Color sum(0.0f);
  if (lobes->diffuse && (flags & KUtils::kEvalDiffuse)) {
    const float t = lobe::valueOf(lobe::clampedCosine(direction, frame.n));
    sum += lobe::litTerm(light, base, lobe::lightWeight(t, lightProbability, multipleImportance));
  }
  if ((flags & KUtils::kEvalSpecular) && !tracedIsDelta()) {
    const Vector l = toLocal(direction);
    const Color value = tracedValue(l);
    if (value.maxComponent() > 0.0f) {
      // The light's sample against the lobe's own, by the power heuristic,
      // with or without the render's MIS for diffuse light: the core weighs
      // a reflected or refracted ray that meets a light by that heuristic
      // always, so a full weight here would count the light twice.
      const float own = KUtils::densityFromSolidAnglePdf(tracedPdf(l));
      const float w = KUtils::powerHeuristic(lightProbability, own);
      sum += light * value * (kPi * w);
    }
  }
  return sum;
}

void KLmatBSDF::traceForward(KaloContext& rc, int doDiffuse) {
  // The glossy or glass rays through the core's sampling loop, then the
  // base's share of the light the light manager gathers.
  BRDFSampler::traceForward(rc, doDiffuse);
  if (!lobes->diffuse || !doDiffuse) return;
  const Color& w = rc.pathWeight;
  if (w.r + w.g + w.b < 1e-6f) return;
  rc.result.color += base * lobe::irradianceAt(rc, doDiffuse);
}

int KLmatBSDF::getNumSamples(const KaloContext& rc, int) {
  if (!lobes->glossy && !lobes->glass) return 0;
  if (rc.rayDepth >= rc.getSettings().maxRayDepth) return 0;
  // A mirror's one direction needs one ray; a rough lobe or the glass's
  // choice between reflection and refraction a few at the camera's hits,
  // fewer deeper down where they are averaged by the pixel's samples.
  if (lobes->glossy && KLmatLobes::isSmooth(lobes->reflection.alpha)) return 1;
  return rc.rayDepth == 0 ? 8 : (rc.rayDepth == 1 ? 2 : 1);
}

Color KLmatBSDF::getTransparency(const KaloContext&) { return Color(0.0f); }

KaloContext* KLmatBSDF::getNewContext(const KaloContext& rc, int& samplerId, int) {
  samplerId = kSamplerId;
  const std::uint32_t kind = lobes->glass ? KUtils::rayflags::kRefract : KUtils::rayflags::kReflect;
  const Color tint = lobes->glass ? lobes->dielectric.tint : lobes->reflection.tint;
  return const_cast<KaloContext&>(rc).newSpawnContext(KUtils::raykind::kSpawned, tint, KUtils::rayflags::kRefill | kind,
                                                      rc.normal);
}

float KLmatBSDF::setupContext(const KaloContext& rc, KaloContext& nc, float uc, int) {
  const float u2 = getDMCParam(nc, 1);
  KLmatLobes::Sample s;
  if (lobes->glossy)
    s = lobes->reflection.sample(view, uc, u2);
  else if (lobes->glass)
    s = glass.sample(view, uc, u2, getDMCParam(nc, 2));
  if (!s.valid) return 0.0f;
  const Vector dir = toWorld(s.l);
  // Never through the geometric surface on a reflection, never back out
  // of it on a refraction.
  const float side = dot(dir, facingGNormal);
  if (s.transmitted ? !(side < 0.0f) : !(side > 0.0f)) return 0.0f;
  const KUtils::KaloRenderSettings* settings = nc.settings ? nc.settings : rc.settings;
  const double tmax = (settings && settings->distanceLimitOn) ? settings->distanceLimit : 1e18;
  KUtils::setReflectDerivs(rc, nc, dir, s.transmitted ? 1 : 0, tmax);
  for (int i = 0; i < 3; i++) nc.rayOrigin[i] = rc.hitPoint[i];
  nc.tmin = 0.0;
  nc.sampleWeight = s.delta ? KUtils::kDeltaDensity : KUtils::densityFromSolidAnglePdf(s.pdf);
  nc.rayWeight = s.weight;
  return 1.0f;
}

BRDFSampler* KLmatBSDF::getBRDF(BSDFSide) { return this; }

}  // namespace KLmatShading
