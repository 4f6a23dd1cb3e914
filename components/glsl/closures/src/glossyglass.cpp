#include "glslclosures/glossyglass.h"

#include <algorithm>
#include <cmath>

#include "bsdfhelpers/cosinepower.h"
#include "closuresetup.h"
#include "glslclosures/phongbsdf.h"
#include "kalo/channelsink.h"
#include "kalo/flags.h"
#include "kalo/helpers.h"
#include "kalo/opacity.h"
#include "kalo/settings.h"
#include "kalo/units.h"
#include "kalo/volume.h"
#include "kutils/geometry.h"

namespace KUtils {
namespace {

using closuresetup::frameAbout;
using closuresetup::settingsOf;

// The index n of the medium behind the surface over the one in front, for a
// surface whose material has the medium `surface` behind it.
float relativeIndex(const KaloContext& rc, KaloVolume& surface) {
  const float ns = surface.getIOR();
  KaloVolume* current = const_cast<KaloContext&>(rc).currentVolume();
  auto over = [ns](KaloVolume* v) {
    const float d = v ? v->getIOR() : 1.0f;
    return d > 1e-6f ? ns / d : ns;
  };
  if (rc.rayLeavesSurface()) return current == &surface ? over(rc.volumeBehindCurrent()) : 1.0f;
  return over(current);
}

}  // namespace

void GlossyGlassBRDF::setupFromContext(const KaloContext& rc, int maxDepthArg) {
  const KaloRenderSettings& s = settingsOf(rc);
  shadowFilter = ((rc.rayFlags & rayflags::kShadow) && rc.rayDepth > 0) ? 1 : 0;
  alphaMode = 0;
  inheritedDensity = rc.sampleWeight;
  backSide = (rc.backSide != 0) != (rc.normalFlipped != 0) ? 1 : 0;
  refractionOn = 1;
  maxDepth = (maxDepthArg == -1 || s.overrideDepth) ? s.maxRayDepth : maxDepthArg;
  renderChannelsOn = (rc.rayFlags & rayflags::kRefract) ? 0 : 1;
  exitColor[0] = exitColor[1] = Color(0.0f);
  cutoff = 0.001f;
  exponent = PhongBSDF::glossinessToExponent(glossiness);
  volume = nullptr;

  relativeIOR = rc.hitVolume ? relativeIndex(rc, *rc.hitVolume) : ior;
  rayDir = rc.rayDir;
  const Vector N = rc.normalFlipped ? -rc.normal : rc.normal;
  tir = 0;
  // An index that is not positive refracts nowhere: such glass lets the ray
  // go on unbent, as it does at the maximum depth.
  const bool unbent = rc.rayDepth >= maxDepth || !(relativeIOR >= 1e-6f);
  if (unbent) {
    refractDir = rc.rayDir;
    refractDiffs[0] = rc.rayDiffs.dDdx;
    refractDiffs[1] = rc.rayDiffs.dDdy;
  } else {
    unsigned char flag = 0;
    refractDirWithDerivs(refractDir, rc.rayDir, N, relativeIOR, &flag, rc.rayDiffs.dDdx, rc.rayDiffs.dDdy,
                         refractDiffs[0], refractDiffs[1]);
    tir = flag ? 1 : 0;
  }
  if (exponent < 0.0f || tir || !(relativeIOR >= 1e-6f))
    lobe = lobeSharp;
  else if (std::fabs(relativeIOR - 1.0f) <= 0.001f)
    lobe = lobeAboutRay;
  else
    lobe = unbent ? lobeSharp : lobeTilted;
  frameAbout(N, normalU, normalV, normalW);
  frameAbout(rc.rayDir, dirU, dirV, dirW);
}

// A tilted normal M refracts the ray D into L = c M + k (D - (D.M) M): k is
// 1/n where D enters the tilted surface (D.M < 0) and n where it leaves it.
// Given L, each of the two rules has one M (along L - k D), and the change
// of solid angle from M to L is |L.M| / |L - k D|^2.
namespace {
// A finite density in float, kept below the mark of a delta.
float densityOf(double p) { return p < 1e17 ? float(p) : 1e17f; }
}  // namespace

float GlossyGlassBRDF::sampleDensity(const Vector& L) const {
  if (lobe == lobeSharp) return (L - refractDir).lengthSqr() < 1e-8f ? kDeltaDensity : 0.0f;
  // The powers in log space and the sum in double: at glossiness near 1
  // the exponent passes 1e13 and, at grazing, the Jacobian 1 / len2 is
  // large, which float took to infinity or nothing.
  const double e = exponent;
  if (lobe == lobeAboutRay) return densityOf((e + 1.0) * cosinePowerBetween(L, dirW, e));
  const Vector& D = rayDir;
  const float n = relativeIOR;
  double total = 0.0;
  for (int leaving = 0; leaving < 2; leaving++) {
    const float k = leaving ? n : 1.0f / n;
    const Vector h = L - D * k;
    const float len2 = h.lengthSqr();
    if (!(len2 > 1e-14f)) continue;
    Vector m = h / std::sqrt(len2);
    if (dot(m, normalW) < 0.0f) m = -m;
    const float cm = dot(m, normalW);
    const float dm = dot(D, m), lm = dot(L, m);
    if (!(cm > 0.0f)) continue;
    if (leaving ? !(dm >= 0.0f && lm > 0.0f) : !(dm < 0.0f && lm < 0.0f)) continue;
    total += (e + 1.0) * cosinePowerBetween(m, normalW, e) * std::fabs(double(lm)) / double(len2);
  }
  return densityOf(total);
}

Color GlossyGlassBRDF::getDiffuseColor(Color& lightMult) {
  lightMult *= transparency;
  return Color(0.0f);
}

Color GlossyGlassBRDF::getLightMult(Color& lightMult) {
  lightMult *= shadowFilter ? refractColor : transparency;
  return Color(0.0f);
}

Color GlossyGlassBRDF::eval(const KaloContext&, const Vector&, Color& lightColor, Color& secondLightColor, float, int) {
  lightColor *= transparency;
  secondLightColor *= transparency;
  return Color(0.0f);
}

void GlossyGlassBRDF::traceForward(KaloContext& rc, int doDiffuse) {
  BRDFSampler::traceForward(rc, doDiffuse);
  if (rc.channels) rc.channels->write(channel::kRefractGlossiness, glossiness);
}

// A sharp ray is traced once; so are the rays of passes that take one
// sample of everything. Glass that traced nothing would be an opaque black
// hole, so a glossy lobe takes at least one sample too.
int GlossyGlassBRDF::getNumSamples(const KaloContext& rc, int) {
  if (lobe == lobeSharp || (rc.rayFlags & rayflags::kWeightRecord) || rc.getSamplingMode() == samplingmode::kEstimate)
    return 1;
  return std::max(1, sampleCount);
}

Color GlossyGlassBRDF::getTransparency(const KaloContext&) { return shadowFilter ? refractColor : transparency; }

Color GlossyGlassBRDF::getAlpha(const KaloContext& rc, const Color& alpha) {
  if (shadowFilter) return opacityOf(refractColor);
  if (alphaMode == 0 || rc.diffuseDepth != 0 || (rc.rayFlags & 0x40030u)) return opacityOf(transparency);
  return alpha;
}

KaloContext* GlossyGlassBRDF::getNewContext(const KaloContext& rc, int&, int mode) {
  if (mode == 2 || !refractionOn) return nullptr;
  const KaloRenderSettings& s = settingsOf(rc);
  if (rc.rayDepth >= s.maxRayDepth || !(cutoff < (refractColor * rc.pathWeight).intensity()) ||
      ((rc.rayFlags & rayflags::kGI) && !s.secondaryReflections) || !s.reflectionsOn)
    return nullptr;
  const std::uint32_t flags = rayflags::kRefill | (tir ? rayflags::kReflect : rayflags::kRefract);
  KaloContext* nc = const_cast<KaloContext&>(rc).newSpawnContext(raykind::kSpawned, refractColor, flags, refractDir);
  if (!nc) return nullptr;
  nc->sampleWeight = inheritedDensity;
  if (alphaMode == 2) nc->shadeFlags = (nc->shadeFlags & ~1u) | (rc.shadeFlags & 1u);
  return nc;
}

float GlossyGlassBRDF::setupContext(const KaloContext& rc, KaloContext& nc, float u, int) {
  Vector dir = refractDir;
  Vector dx = refractDiffs[0], dy = refractDiffs[1];
  if (lobe != lobeSharp) {
    const float cosT = std::pow(u, 1.0f / (exponent + 1.0f));
    const float sinT = std::sqrt(std::max(0.0f, 1.0f - cosT * cosT));
    const float phi = kTwoPi * getDMCParam(nc, 1);
    const float a = sinT * std::cos(phi), b = sinT * std::sin(phi);
    if (lobe == lobeAboutRay) {
      dir = dirU * a + dirV * b + dirW * cosT;
      dx = rc.rayDiffs.dDdx;
      dy = rc.rayDiffs.dDdy;
    } else {
      const Vector M = normalU * a + normalV * b + normalW * cosT;
      const Vector& D = rayDir;
      const bool leaving = dot(D, M) >= 0.0f;
      const Vector MxD = cross(M, D);
      const float n = relativeIOR;
      const float s = leaving ? MxD.length() * n : MxD.length() / n;
      // Past the critical angle of the tilted surface there is no
      // refraction, on either side.
      if (s >= 1.0f) return 0.0f;
      const float c = leaving ? std::sqrt(std::max(0.0f, 1.0f - s * s)) : -std::sqrt(std::max(0.0f, 1.0f - s * s));
      dir = normalize(M * c + cross(MxD, M) * (leaving ? n : 1.0f / n));
    }
    nc.rayFlags |= rayflags::kSampled;
  }
  nc.rayDir = dir;
  nc.rayDirDiff = dir;
  nc.rayDiffs.dPdx = rc.dPdx;
  nc.rayDiffs.dPdy = rc.dPdy;
  nc.rayDiffs.dDdx = dx;
  nc.rayDiffs.dDdy = dy;
  nc.hasRayDiffs = rc.hasDerivs;
  for (int i = 0; i < 3; i++) nc.rayOrigin[i] = rc.hitPoint[i];
  nc.tmin = 0.0;
  nc.tmax = 1e18;
  // The closure list scales the ray weight per sample: set it afresh.
  nc.rayWeight = refractColor;
  return 1.0f;
}

RenderChannelsInfo* GlossyGlassBRDF::getRenderChannels() {
  if (!renderChannelsOn) return nullptr;
  // Only the refraction set: the core writes the reflection set when a BRDF
  // names one.
  static thread_local RenderChannelsInfo refractOnly;
  const RenderChannelsInfo* all = getReflectRefractChannels();
  for (int i = 0; i < 3; i++) {
    refractOnly.reflectChannels[i] = -1;
    refractOnly.refractChannels[i] = all ? all->refractChannels[i] : -1;
  }
  return &refractOnly;
}

}  // namespace KUtils
