#include "carpaint/glossybsdf.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>

#include "bsdfhelpers/cosinepower.h"
#include "bsdfhelpers/distancefade.h"
#include "bsdfhelpers/outofdepth.h"
#include "kalo/channelsink.h"
#include "kalo/flags.h"
#include "kalo/glossycache.h"
#include "kalo/helpers.h"
#include "kalo/interface.h"
#include "kalo/lights.h"
#include "kalo/lobeframe.h"
#include "kalo/opacity.h"
#include "kalo/settings.h"
#include "kalo/units.h"
#include "kutils/minmax.h"

namespace KUtils {

namespace {

float clamp01(float v) { return minOf(1.0f, maxOf(0.0f, v)); }
Color clamp01(const Color& c) { return Color(clamp01(c.r), clamp01(c.g), clamp01(c.b)); }

bool invert3(const float m[3][3], float out[3][3]) {
  const float det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                    m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                    m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
  if (!(std::fabs(det) > 1e-30f)) return false;
  const float inv = 1.0f / det;
  out[0][0] = (m[1][1] * m[2][2] - m[1][2] * m[2][1]) * inv;
  out[0][1] = (m[0][2] * m[2][1] - m[0][1] * m[2][2]) * inv;
  out[0][2] = (m[0][1] * m[1][2] - m[0][2] * m[1][1]) * inv;
  out[1][0] = (m[1][2] * m[2][0] - m[1][0] * m[2][2]) * inv;
  out[1][1] = (m[0][0] * m[2][2] - m[0][2] * m[2][0]) * inv;
  out[1][2] = (m[0][2] * m[1][0] - m[0][0] * m[1][2]) * inv;
  out[2][0] = (m[1][0] * m[2][1] - m[1][1] * m[2][0]) * inv;
  out[2][1] = (m[0][1] * m[2][0] - m[0][0] * m[2][1]) * inv;
  out[2][2] = (m[0][0] * m[1][1] - m[0][1] * m[1][0]) * inv;
  return true;
}

}  // namespace

Vector isotropicTangent(const Vector& n) { return diffuselobe::tangentOf(n); }

Vector GlossyBSDFBase::toFrame(const Vector& w) const {
  // In double: the tangent parts of a half vector near the axis are small
  // differences of large products, which float would round to its last
  // bits.
  const auto row = [&](int i) {
    return float(double(inverseFrame[i][0]) * w.x + double(inverseFrame[i][1]) * w.y +
                 double(inverseFrame[i][2]) * w.z);
  };
  return Vector(row(0), row(1), row(2));
}

KaloGlossyIrradianceCache* GlossyBSDFBase::fill(KaloContext& ctx, const GlossyFillParams& p) {
  const KaloRenderSettings& s = ctx.getSettings();
  highlightGlossiness = p.highlightGlossiness;
  reflectionGlossiness = p.reflectionGlossiness;
  transparency = clamp01(p.transparency);
  adjustTransparency(ctx, transparency);
  reflectionColor = clamp01(opacityOf(transparency) * p.color);
  exitColor = p.exitColor;
  if (p.tracingMode == 0 || p.tracingMode == 2) transparency = Color(1.0f);
  if ((ctx.rayFlags & rayflags::kWeightRecord) && ctx.hasWeightRecord) reflectionColor *= ctx.weightRecord;

  giColor.makeZero();
  giFlag = adjustReflectColorForGI(ctx, reflectionColor, giColor);
  giWeighting = giFlag && ctx.getLightManager() ? ctx.getLightManager()->useMIS(ctx) : 0;

  anisotropy = p.anisotropy;
  anisotropyAxis = p.anisotropyAxis;
  rotation = p.rotation;
  setupSide = ctx.backSide;
  doubleSided = p.doubleSided;
  tracingMode = p.tracingMode;
  samplerId = p.samplerId;
  soften = p.soften;
  rayFlagMode = p.rayFlagMode;
  cutoff = p.cutoff;
  fixBelow = p.fixBelow;
  alphaMode = p.alphaMode;
  samples = p.subdivs * p.subdivs;

  maxDepth = p.maxDepth == -1 || s.overrideDepth ? s.maxRayDepth : p.maxDepth;
  reflectionDisabled = ctx.rayDepth >= maxDepth || !s.reflectionsOn || (p.backSideDisables && ctx.backSide) ||
                       ((ctx.rayFlags & rayflags::kGI) && !s.secondaryReflections);

  normal = ctx.backSide ? -ctx.normal : ctx.normal;
  gnormal = ctx.backSide ? -ctx.gnormal : ctx.gnormal;

  if (!reflectionDisabled) {
    highlightExponent = exponentOf(highlightGlossiness);
    reflectionExponent = exponentOf(reflectionGlossiness);
    if (std::fabs(anisotropy) > 0.999999f) {
      highlightExponent = reflectionExponent = -1.0f;
      anisotropy = 0.0f;
    }
    const Vector& n = normal;
    Vector u, v;
    if (std::fabs(anisotropy) < 1e-6f) {
      u = isotropicTangent(n);
      v = Vector(u.z * n.y - u.y * n.z, n.z * u.x - u.z * n.x, n.x * u.y - u.x * n.y);
    } else {
      Vector D = safeNormalize(cross(n, anisotropyAxis));
      Vector G = safeNormalize(cross(D, n));
      if (std::fabs(rotation) > 1e-6f) {
        const float c = std::cos(rotation), sn = std::sin(rotation);
        const Vector d2 = D * c - G * sn, g2 = G * c + D * sn;
        D = d2;
        G = g2;
      }
      if (cross(D, G).lengthSqr() < 1e-6f) {
        D = isotropicTangent(n);
        G = safeNormalize(cross(n, D));
      }
      if (anisotropy > 0.0f) {
        u = D / (1.0f - anisotropy);
        v = G * (1.0f - anisotropy);
      } else {
        u = D * (1.0f + anisotropy);
        v = G / (1.0f + anisotropy);
      }
    }
    frameU = u;
    frameV = v;
    frameN = n;
    const float m[3][3] = {{u.x, v.x, n.x}, {u.y, v.y, n.y}, {u.z, v.z, n.z}};
    if (std::fabs(anisotropy) < 1e-6f) {
      // An orthonormal frame: its inverse is its transpose, with none of the
      // rounding of a general inverse, which would move a narrow lobe's
      // peak off the directions its sampling draws.
      for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) inverseFrame[i][j] = m[j][i];
    } else if (!invert3(m, inverseFrame)) {
      for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) inverseFrame[i][j] = i == j ? 1.0f : 0.0f;
    }
  }

  dimOn = p.dimDistance != nullptr;
  dimDistance = dimOn ? p.dimDistance[0] : 0.0f;
  dimFalloff = dimOn ? p.dimDistance[1] : 0.0f;

  irradianceCache = p.cacheId >= 0 ? getGlossyIrradianceCache(ctx, p.cacheId) : nullptr;
  lastSpawned = nullptr;
  filterChannel = nullptr;
  tracingMirror = 0;
  return irradianceCache;
}

float GlossyBSDFBase::samplingDensity(const Vector& L, const Vector& V) const {
  return samplingDensity(L, V, pdf(L, V));
}

float GlossyBSDFBase::samplingDensity(const Vector& L, const Vector& V, float direct) const {
  if (!fixBelow) return direct;
  const float d = dot(L, gnormal);
  const Vector twin = L - gnormal * (2.0f * d);
  return d > 0.0f && dot(twin, gnormal) < 0.0f ? direct + pdf(twin, V) : direct;
}

float GlossyBSDFBase::valueAndFoldDensity(const Vector& L, const Vector& V, float& soft, float& density) const {
  const float v = value(L, V, soft);
  density = !(v > 0.0f) ? v : samplingDensity(L, V, v);
  return v;
}

Color GlossyBSDFBase::getDiffuseColor(Color& lightMult) {
  const Color r = giColor * lightMult;
  if (samples > 0) lightMult *= transparency;
  return r;
}

Color GlossyBSDFBase::getLightMult(Color& lightMult) {
  const Color r = (reflectionDisabled ? giColor : reflectionColor + giColor) * lightMult;
  if (samples > 0) lightMult *= transparency;
  return r;
}

Color GlossyBSDFBase::eval(const KaloContext& rc, const Vector& L, Color& lightColor, Color& secondLightColor, float p,
                           int flags) {
  Color result(0.0f);
  // Light from below the geometric surface reaches neither lobe: no sample
  // of theirs goes there.
  const bool above = dot(L, gnormal) > 0.0f;
  if (above && !reflectionDisabled && highlightExponent >= 0.0f && (flags & 2) &&
      !(rc.rayFlags & rayflags::kNoTraceReflect)) {
    float soft = 0.0f, d;
    // A highlight of the reflection's own glossiness is weighed against the
    // density its reflection rays have there (needed only where it reflects).
    const bool folds = fixBelow && highlightExponent == reflectionExponent;
    float v;
    if (folds && densityIsPdf()) {
      v = valueAndFoldDensity(L, rc.rayDir, soft, d);
    } else {
      v = value(L, rc.rayDir, soft);
      d = !folds || !(v > 0.0f) ? v : samplingDensity(L, rc.rayDir);
    }
    const float w = v > 0.0f ? soft * (p * p / (d * d + p * p)) * 0.5f : 0.0f;
    result = reflectionColor * lightColor * w;
  }
  if (above && giFlag && (flags & 1)) {
    float c = 2.0f * maxOf(0.0f, dot(L, normal));
    if (giWeighting) c = c * (p * p / (c * c + p * p));
    result += lightColor * giColor * (c * 0.5f);
  }
  if (samples > 0) {
    lightColor *= transparency;
    secondLightColor *= transparency;
  }
  return result;
}

int GlossyBSDFBase::getNumSamples(const KaloContext& rc, int) {
  if (rc.rayClass == 3 && !irradianceCache) return 0;
  if (rc.rayFlags & rayflags::kWeightRecord) return 0;
  // A mirror is no glossy estimate: it answers 0, and is traced with its
  // one reflected ray.
  if (reflectionExponent < 0.0f) return tracingMirror;
  // Below the first hit one ray carries the path on, so that reflections of
  // reflections do not multiply into samples^depth rays.
  return rc.rayDepth > 0 && samples > 1 ? 1 : samples;
}

KaloContext* GlossyBSDFBase::getNewContext(const KaloContext& rc, int& outSamplerId, int doDiffuse) {
  if (doDiffuse == 2 || tracingMode != 1 || reflectionDisabled || samples == 0) return nullptr;
  const Color& w = rc.pathWeight;
  const float carried = (reflectionColor.r * w.r + reflectionColor.g * w.g + reflectionColor.b * w.b) * 0.33333334f;
  if (cutoff >= carried) return nullptr;
  KaloContext& parent = const_cast<KaloContext&>(rc);
  filterChannel = nullptr;
  if (rc.channels) {
    filterChannel = static_cast<Color*>(rc.channels->slot(channel::kReflectFilterSlot));
    if (filterChannel) *filterChannel = Color(1.0f);
  }
  std::uint32_t f = rayflags::kSampled | rayflags::kReflect;
  if (!filterChannel) f |= rayflags::kRefill;
  if (rayFlagMode != 0) {
    if (rayFlagMode == 2 || rc.diffuseDepth > 0) f |= rayflags::kGI;
    if (!rc.getSettings().secondaryReflections) f |= rayflags::kNoTraceReflect;
  }
  KaloContext* nc = parent.newSpawnContext(raykind::kSpawned, reflectionColor, f, normal);
  lastSpawned = nc;
  if (!nc) return nullptr;
  nc->tmin = 0.0;
  nc->tmax = dimOn ? double(dimDistance) : 1e18;
  for (int i = 0; i < 3; i++) nc->rayOrigin[i] = rc.hitPoint[i];
  nc->samplerId = samplerId;
  outSamplerId = samplerId;
  softenLimit = minOf(std::fabs(dot(rc.rayDir, rc.gnormal)), soften);
  if (alphaMode == 2) nc->shadeFlags = (nc->shadeFlags & ~1u) | (rc.shadeFlags & 1u);
  return nc;
}

float GlossyBSDFBase::setupContext(const KaloContext& rc, KaloContext& nc, float uc, int doDiffuse) {
  if (doDiffuse == 2) return 0.0f;
  const Vector& V = rc.rayDir;
  const double farDist = dimOn ? double(dimDistance) : 1e18;
  Vector R;
  if (reflectionExponent < 0.0f) {
    R = V - normal * (2.0f * dot(V, normal));
    if (-dot(V, gnormal) * dot(gnormal, R) < 0.0f) R = V - gnormal * (2.0f * dot(V, gnormal));
    setReflectDerivs(rc, nc, R, 0, 1e18);
    nc.rayDir = R;
    nc.rayDirDiff = R;
    for (int i = 0; i < 3; i++) nc.rayOrigin[i] = rc.hitPoint[i];
    nc.tmin = 0.0;
    nc.tmax = farDist;
    nc.sampleWeight = kDeltaDensity;
    return 1.0f;
  }
  float density = 0.0f, weight = 1.0f, twin = 0.0f;
  bool twinFound = false;
  if (fixBelow)
    twinFound = sampleBesideTwin(uc, getDMCParam(nc, 1), V, R, density, weight, twin);
  else
    R = sampleWeighted(uc, getDMCParam(nc, 1), V, density, weight);
  if (!(density > 0.0f)) return 0.0f;
  nc.sampleWeight = density;
  if (std::fabs(weight - 1.0f) > 1e-6f) nc.rayWeight = reflectionColor * weight;
  if (fixBelow) {
    const float d = dot(R, gnormal);
    if (d < 0.0f) R = R - gnormal * (2.0f * d);
    if (!(dot(R, gnormal) > 0.0f)) return 0.0f;
    // Where the fold reaches the direction a second time its density is
    // the sum of both ways there, and the ray carries the lobe's value at
    // it over that.
    // A draw that was not folded has its density at hand where it is pdf.
    const bool atHand = densityIsPdf() && !(d < 0.0f);
    const float direct = density < kDeltaDensity && !atHand ? pdf(R, V) : density;
    const float both = !(density < kDeltaDensity) ? density : twinFound ? direct + twin : samplingDensity(R, V, direct);
    if (density < kDeltaDensity && (d < 0.0f || both != density)) {
      if (!(both > 0.0f)) return 0.0f;
      nc.sampleWeight = both;
      weight = (densityIsPdf() ? direct : sampledValue(R, V)) / both;
      nc.rayWeight = reflectionColor * weight;
    }
  } else if (soften != 0.0f) {
    const float l = softenLimit;
    float m = dot(R, normal);
    if (l > m) {
      m -= (1.0f - (l - m) / (1.0f + l)) * l;
      R -= normal * m;
    }
    m = dot(R, gnormal);
    if (l > m) {
      m -= (1.0f - (l - m) / (1.0f + l)) * l;
      R -= gnormal * m;
    }
  } else if (dot(R, gnormal) <= 0.0f) {
    return 0.0f;
  }
  setReflectDerivs(rc, nc, R, 0, 1e18);
  nc.rayDir = R;
  nc.rayDirDiff = R;
  if (dimOn) {
    nc.tmax = (1.0f - dimFalloff * getDMCParam(nc, 2)) * dimDistance;
    nc.tmin = 0.0;
  }
  return 1.0f;
}

Color GlossyBSDFBase::getColor(const KaloContext&, const Color& traced) {
  if (reflectionExponent > 0.0f || !dimOn) return traced;
  return fadeByDistance(lastSpawned, dimDistance, dimFalloff, traced, filterChannel);
}

Color GlossyBSDFBase::getAlpha(const KaloContext& rc, const Color& alpha) {
  if (filterChannel) *filterChannel *= alpha;
  if (alphaMode == 0 || rc.diffuseDepth != 0 || (rc.rayFlags & 0x41030u)) return opacityOf(transparency);
  return alpha;
}

void GlossyBSDFBase::traceForward(KaloContext& rc, int doDiffuse) {
  if (tracingMode != 0 && rc.rayDepth >= maxDepth) {
    finishOutOfDepth(rc, *this, reflectionColor, exitColor, transparency);
  } else {
    // No glossy irradiance cache: the core's sampling loop traces the lobe.
    tracingMirror = 1;
    BRDFSampler::traceForward(rc, doDiffuse);
    tracingMirror = 0;
    if (filterChannel) *filterChannel *= reflectionColor;
  }
  if (doDiffuse && giFlag && rc.getLightManager()) {
    const Color E = rc.getLightManager()->getIrradiance(rc, doDiffuse);
    rc.result.color += giColor * E;
    if (rc.channels && !(rc.getSamplingMode() == 2 && rc.backSide)) {
      const Color lit = E * opacityOf(transparency);
      rc.channels->write(channel::kRawGI, lit);
      rc.channels->write(channel::kRawTotalLighting, lit);
      rc.channels->write(channel::kGI, giColor * E);
      rc.channels->write(channel::kTotalLighting, giColor * E);
      rc.channels->write(channel::kDiffuseFilter, giColor);
    }
  }
  if (rc.channels) {
    rc.channels->write(channel::kReflectGlossiness, reflectionGlossiness);
    rc.channels->write(channel::kHighlightGlossiness, highlightGlossiness);
  }
}

RenderChannelsInfo* GlossyBSDFBase::getRenderChannels() { return getReflectRefractChannels(); }

BRDFSampler* GlossyBSDFBase::getBRDF(BSDFSide side) {
  if (!doubleSided) return side ? nullptr : this;
  if (side == 0) return setupSide == 0 ? this : nullptr;
  return setupSide != 0 ? this : nullptr;
}

// ---- Blinn

float BlinnBSDF::exponentOf(float g) const { return g > 0.9999f ? -1.0f : 1.0f / std::pow(1.0f - g, 3.5f) - 1.0f; }

Vector BlinnBSDF::sampleDirection(float uc, float uphi, const Vector& V, float& density) const {
  const CosinePowerSample c = sampleCosinePower(uc, double(reflectionExponent));
  const float phi = kTwoPi * uphi;
  const Vector H =
      safeNormalize(frameU * (c.sinT * std::cos(phi)) + frameV * (c.sinT * std::sin(phi)) + frameN * c.cosT);
  const float m = -2.0f * dot(V, H);
  const Vector R = V + H * m;
  // A half vector facing away from the viewer reflects nothing. The density
  // is that of the direction as it came out in float, the one eval sees.
  density = m > 0.0f ? pdf(R, V) : 0.0f;
  return R;
}

namespace {
// min(1, c)^e (e + 1) / 2 / k with c the cosine of the half vector to the
// frame's axis, the power taken from the half vector's own components.
float blinnDensity(const Vector& Hl, const Vector& H, const Vector& V, float e) {
  const float hl = Hl.length();
  if (!(hl > 0.0f) || Hl.z < 1e-6f * hl) return 0.0f;
  const float len = H.length();
  const float k = len > 0.0f ? -2.0f * (dot(V, H) / len) : 0.0f;
  if (k < 1e-6f) return 0.0f;
  return float(cosinePowerToAxis(Hl, double(e)) * (double(e) + 1.0) * 0.5 / double(k));
}
}  // namespace

float BlinnBSDF::value(const Vector& L, const Vector& V, float& soft) const {
  const Vector H = L - V;
  const float v = blinnDensity(toFrame(H), H, V, highlightExponent);
  soft = v;
  if (soften > 0.0f) {
    const float a = dot(L, normal);
    if (a < soften) soft = v * maxOf(0.0f, a) / soften;
  }
  return v;
}

float BlinnBSDF::pdf(const Vector& L, const Vector& V) const {
  const Vector H = L - V;
  return blinnDensity(toFrame(H), H, V, reflectionExponent);
}

// ---- Ward
//
// The half vector is drawn with tan^2 = -alpha ln(1 - u), whose density per
// steradian is exp(-tan^2 / alpha) / (pi alpha cos^3); the reflected
// direction's density divides it by 4 |V.H|. In the core's units that is
// exp(-tan^2 / alpha) / (2 alpha cos^3 |V.H|).

float WardBSDF::exponentOf(float g) const { return (1.0f - g) * (1.0f - g); }

bool WardBSDF::pairedDensities = true;

Vector WardBSDF::draw(float uc, float uphi, const Vector& V, float& vh) const {
  const float a = reflectionExponent;
  if (uc >= 1.0f) uc -= 1.0f;
  // tan^2 itself, not 1 - cos^2, which rounds away below alpha 1e-7.
  const double tan2 = maxOf(0.0, -std::log1p(-double(uc))) * double(a);
  const float cosT = float(std::sqrt(1.0 / (1.0 + tan2))), sinT = float(std::sqrt(tan2 / (1.0 + tan2)));
  const float phi = kTwoPi * uphi;
  const Vector H = safeNormalize(frameU * (sinT * std::cos(phi)) + frameV * (sinT * std::sin(phi)) + frameN * cosT);
  vh = dot(V, H);
  return V - H * (2.0f * vh);
}

Vector WardBSDF::sampleDirection(float uc, float uphi, const Vector& V, float& density) const {
  float vh;
  const Vector R = draw(uc, uphi, V, vh);
  // A half vector facing away from the viewer reflects nothing; a lobe of
  // no width is a mirror.
  density = !(vh < 0.0f) ? 0.0f : !(reflectionExponent > 0.0f) ? kDeltaDensity : pdf(R, V);
  return R;
}

namespace {
// exp(-tan^2 / alpha) / (2 alpha cos^3 |V.H|) for L and V, 0 below the
// guards; tan^2 from the half vector's components.
float wardDensity(const Vector& Hf, const Vector& H, const Vector& V, float alpha) {
  const double x = Hf.x, y = Hf.y, z = Hf.z;
  const double t2 = x * x + y * y, z2 = z * z, h2 = t2 + z2;
  if (z2 < 1e-6 * h2 || !(z > 0.0)) return 0.0f;
  const double e = -t2 / (z2 * double(alpha));
  // Below -746 std::exp is +0 (e^-746 is less than half the smallest
  // subnormal double), and so is the density whatever the denominator.
  if (e < -746.0) return 0.0f;
  const double cosH = z / std::sqrt(h2);
  const double hl = H.length();
  if (!(hl > 0.0)) return 0.0f;
  const double vh = std::fabs(double(dot(V, H))) / hl;
  const double denom = 2.0 * double(alpha) * cosH * cosH * cosH * vh;
  if (!(denom > 0.0)) return 0.0f;
  return float(std::exp(e) / denom);
}

// wardDensity at two half vectors, lane k for (Hf[k], H[k]), each lane the
// same operations in the same order as wardDensity; a lane not live
// answers +0 and is not looked at. The two lanes' divisions and roots run
// side by side instead of one chain after the other.
void wardDensities(const Vector (&Hf)[2], const Vector (&H)[2], const Vector& V, float alpha, int live, float out[2]) {
  const __m128d x = _mm_set_pd(Hf[1].x, Hf[0].x), y = _mm_set_pd(Hf[1].y, Hf[0].y), z = _mm_set_pd(Hf[1].z, Hf[0].z);
  const __m128d zero = _mm_setzero_pd(), a = _mm_set1_pd(double(alpha));
  const __m128d t2 = _mm_add_pd(_mm_mul_pd(x, x), _mm_mul_pd(y, y)), z2 = _mm_mul_pd(z, z), h2 = _mm_add_pd(t2, z2);
  __m128d dead = _mm_or_pd(_mm_cmplt_pd(z2, _mm_mul_pd(_mm_set1_pd(1e-6), h2)), _mm_cmpngt_pd(z, zero));
  const __m128d e = _mm_div_pd(_mm_xor_pd(t2, _mm_set1_pd(-0.0)), _mm_mul_pd(z2, a));
  dead = _mm_or_pd(dead, _mm_cmplt_pd(e, _mm_set1_pd(-746.0)));
  const __m128d cosH = _mm_div_pd(z, _mm_sqrt_pd(h2));
  const __m128d hl = _mm_set_pd(double(H[1].length()), double(H[0].length()));
  dead = _mm_or_pd(dead, _mm_cmpngt_pd(hl, zero));
  const __m128d vh = _mm_div_pd(_mm_set_pd(std::fabs(double(dot(V, H[1]))), std::fabs(double(dot(V, H[0])))), hl);
  const __m128d denom =
      _mm_mul_pd(_mm_mul_pd(_mm_mul_pd(_mm_mul_pd(_mm_mul_pd(_mm_set1_pd(2.0), a), cosH), cosH), cosH), vh);
  dead = _mm_or_pd(dead, _mm_cmpngt_pd(denom, zero));
  live &= ~_mm_movemask_pd(dead);
  alignas(16) double ev[2], dv[2];
  _mm_store_pd(ev, e);
  _mm_store_pd(dv, denom);
  for (int k = 0; k < 2; k++) out[k] = (live >> k & 1) ? float(std::exp(ev[k]) / dv[k]) : 0.0f;
}
}  // namespace

float WardBSDF::value(const Vector& L, const Vector& V, float& soft) const {
  soft = 0.0f;
  const float a = highlightExponent;
  if (!(a > 0.0f)) return 0.0f;
  const float m = dot(L, normal);
  const float b = maxOf(m, -dot(normal, V));
  if (b < 0.001f) return 0.0f;
  const Vector H = L - V;
  const float v = wardDensity(toFrame(H), H, V, a);
  soft = v;
  if (soften > 0.0f && m < soften) soft = v * maxOf(0.0f, m) / soften;
  return v;
}

float WardBSDF::pdf(const Vector& L, const Vector& V) const {
  const float a = reflectionExponent;
  if (!(a > 0.0f)) return kDeltaDensity;
  const float m = maxOf(dot(L, normal), -dot(normal, V));
  if (m < 1e-6f) return 0.0f;
  const Vector H = L - V;
  return wardDensity(toFrame(H), H, V, a);
}

float WardBSDF::valueAndFoldDensity(const Vector& L, const Vector& V, float& soft, float& density) const {
  if (!pairedDensities) return GlossyBSDFBase::valueAndFoldDensity(L, V, soft, density);
  // value(L, V) and, where the fold reaches L a second time, pdf of its
  // twin: the same exponent (the caller asks only then).
  soft = 0.0f;
  const float a = highlightExponent;
  const float m = dot(L, normal);
  const float facing = -dot(normal, V);
  if (!(a > 0.0f) || maxOf(m, facing) < 0.001f) return density = 0.0f;
  const float g = dot(L, gnormal);
  const Vector twin = L - gnormal * (2.0f * g);
  const bool folds = g > 0.0f && dot(twin, gnormal) < 0.0f;
  const bool twinLive = folds && !(maxOf(dot(twin, normal), facing) < 1e-6f);
  const Vector H[2] = {L - V, twin - V};
  const Vector Hf[2] = {toFrame(H[0]), twinLive ? toFrame(H[1]) : Vector(0.0f, 0.0f, 0.0f)};
  float d[2];
  wardDensities(Hf, H, V, a, twinLive ? 3 : 1, d);
  const float v = d[0];
  soft = v;
  if (soften > 0.0f && m < soften) soft = v * maxOf(0.0f, m) / soften;
  density = !(v > 0.0f) || !folds ? v : v + d[1];
  return v;
}

bool WardBSDF::sampleBesideTwin(float uc, float uphi, const Vector& V, Vector& R, float& density, float&,
                                float& twin) const {
  if (!pairedDensities) {
    R = sampleDirection(uc, uphi, V, density);
    return false;
  }
  float vh;
  R = draw(uc, uphi, V, vh);
  const float a = reflectionExponent;
  if (!(vh < 0.0f) || !(a > 0.0f)) {
    density = !(vh < 0.0f) ? 0.0f : kDeltaDensity;
    return false;
  }
  // A draw the caller folds: its density alone, as sampleDirection has it.
  const float g = dot(R, gnormal);
  if (g < 0.0f) {
    density = pdf(R, V);
    return false;
  }
  // pdf(R, V) and the density samplingDensity adds for R's twin, together.
  const Vector tw = R - gnormal * (2.0f * g);
  const bool folds = g > 0.0f && dot(tw, gnormal) < 0.0f;
  const float facing = -dot(normal, V);
  const int live =
      (maxOf(dot(R, normal), facing) < 1e-6f ? 0 : 1) | (folds && !(maxOf(dot(tw, normal), facing) < 1e-6f) ? 2 : 0);
  const Vector H[2] = {R - V, tw - V};
  const Vector Hf[2] = {live & 1 ? toFrame(H[0]) : Vector(0.0f, 0.0f, 0.0f),
                        live & 2 ? toFrame(H[1]) : Vector(0.0f, 0.0f, 0.0f)};
  float d[2];
  wardDensities(Hf, H, V, a, live, d);
  density = d[0];
  twin = d[1];
  return folds;
}

}  // namespace KUtils
