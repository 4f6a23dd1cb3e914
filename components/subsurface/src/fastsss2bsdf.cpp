#include "subsurface/fastsss2bsdf.h"

#include <algorithm>
#include <cmath>

#include "kalo/channelsink.h"
#include "kalo/flags.h"
#include "kalo/interface.h"
#include "kalo/irradiancemap.h"
#include "kalo/lights.h"
#include "kalo/volume.h"
#include "subsurface/multiplescatter.h"
#include "subsurface/pointparticlebsdf.h"
#include "subsurface/roughdiffuse.h"

namespace KUtils {

namespace {
float mean(const Color& c) { return (c.r + c.g + c.b) / 3.0f; }
float largest(const Color& c) { return std::max({c.r, c.g, c.b}); }

Color irradiance(KaloContext& rc, int doDiffuse) {
  return rc.getLightManager() ? rc.getLightManager()->getIrradiance(rc, doDiffuse) : Color(0.0f);
}

// The direction d (towards the surface) refracted into the object about
// the outward normal n with relative index eta; a grazing total reflection
// on the way in takes the cosine of a sine of 0.95.
Vector refractInto(const Vector& d, const Vector& n, float eta) {
  // An index near zero leaves the ray unbent instead of dividing by it.
  const float ratio = eta > 1e-6f ? 1.0f / eta : 1.0f;
  const float ci = -dot(n, d);
  // For unit vectors the cross product's length is the sine of incidence, so s is the refracted
  // sine by Snell's law. With eta 0.8 at 60 degrees it is 0.866 * 1.25 = 1.083, which no angle
  // has, and the fixed cosine steps in.
  const float s = cross(n, d).length() * ratio;
  const float ct = s >= 1.0f ? 0.31224993f : std::sqrt(std::max(0.0f, 1.0f - s * s));
  // The tangential part of d shrinks by ratio while the part along n becomes exactly -ct. With the
  // fixed cosine the two no longer make a unit vector, hence the division by the length below.
  Vector t = d * ratio + n * (ratio * ci - ct);
  const float l = t.length();
  return l > 0.0f ? t / l : -n;
}

// What leaves a shading point per unit light: the light loop's weight of
// a layer lit through the multiple-importance rule of its light manager.
float misWeight(float c, float p) {
  // A power heuristic between the light's density p and the cosine lobe's 2c, both relative to a
  // uniform hemisphere. For c = 0.5 and p = 1 the weight is 1 / (1 + 1) = 0.5; two zeros give 0.
  const float p2 = p * p, s = 4.0f * c * c + p2;
  return s > 0.0f ? p2 / s : 0.0f;
}
}  // namespace

void FastSSS2BSDF::setup(KaloContext& rc, const FastSSS2Params* record, const Color& subsurfaceColor,
                         const Color& scatter, float scale, int prepassRate, int colorMode,
                         KaloVolume* refractiveVolume) {
  // The pointer is kept, not the record's contents, so the record has to outlive every later call
  // on this object.
  params = record;
  volume = refractiveVolume;
  threeColour = 0;
  const FastSSS2Params& p = *record;
  blurRadius = 0.0f;
  if (p.multipleScatteringMode == 0) {
    // The radius follows the prepass pixel spacing on the surface: rate -3 means 2^3 = 8 pixels,
    // so a blur of 1.2 gives 1.2 * 8 * 2 = 19.2 footprints. Without ray derivatives it stays 0.
    const float foot = rc.hasDerivs ? std::max(rc.dPdx.length(), rc.dPdy.length()) : 0.0f;
    blurRadius = p.prepassBlur * std::ldexp(1.0f, -prepassRate) * 2.0f * foot;
  } else if (p.multipleScatteringMode == 1 && p.samplesPerUnitArea > 0.0f) {
    // Sample spacing recovered from density, the inverse of the automatic density 2 / (sqrt(3)
    // u^2). At 16 samples per unit area the spacing is about 0.269, and a blur of 1.2 makes the
    // radius about 0.322.
    blurRadius = p.prepassBlur * std::sqrt(2.0f / (p.samplesPerUnitArea * 1.7320508f));
  }
  const Color b = computeScatterCoefficients(p, subsurfaceColor, scatter, scale, blurRadius, colorMode, coeffs);
  lightSum.makeZero();
  lightTotal.makeZero();
  const bool prepass = isPrepassContext(rc) != 0;
  // One of these conditions is enough for the cheap path. A prepass context can meet them too, and
  // traceForward tests giPath first.
  giPath = (rc.rayFlags & 0x40030u) || rc.diffuseDepth > 0 || !(rc.rayFlags & rayflags::kCamera) ||
           p.multipleScatteringMode == 3 || (p.multipleScatteringMode == 2 && rc.backSide);
  // The factor b is the part of the diffuse reflectance left to the multiple-scattering estimate;
  // eval lights the rest, 1 - b, directly. White here switches that direct remainder off.
  frontBackMult = (giPath || prepass) ? Color(1.0f) : b;
  if (giPath || prepass) {
    filterColor = coeffs.simpleColor;
  } else {
    filterColor.makeZero();
    if (p.singleScatterMode >= 1)
      for (int c = 0; c < 3; c++)
        (c == 0   ? filterColor.r
         : c == 1 ? filterColor.g
                  : filterColor.b) = coeffs.singleAlbedo[c] * p.singleScatterCoefficient;
    // With scatterGI the indirect light is already in the map samples, so adding Rd to the filter
    // would count it twice. traceForward applies the same condition to its own indirect term.
    if (!p.scatterGI) filterColor += coeffs.Rd;
  }
  multipleImportance = rc.getLightManager() ? rc.getLightManager()->useMIS(rc) : 0;
  // Kept because eval on the cheap path and the transparency test use the normal and side of
  // setup, not those of the context they are handed.
  normal = rc.normal;
  setupSide = rc.backSide;
}

// Runs the ordinary setup with the three layers standing in for the three colour channels: channel
// r carries layer 0's mean and radius, g layer 1's, b layer 2's. The layers' hues are kept apart
// and put back by mixLayers.
void FastSSS2BSDF::setupThreeColour(KaloContext& rc, const FastSSS2Params* record, const Color layerColours[3],
                                    const Color& radii, float scale, int prepassRate) {
  float means[3];
  Color clamped[3];
  for (int j = 0; j < 3; j++) {
    const Color& l = layerColours[j];
    clamped[j] = Color(std::min(1.0f, std::max(0.0f, l.r)), std::min(1.0f, std::max(0.0f, l.g)),
                       std::min(1.0f, std::max(0.0f, l.b)));
    means[j] = (clamped[j].r + clamped[j].g + clamped[j].b) * 0.33333334f;
  }
  const Color r(std::max(0.0f, radii.r), std::max(0.0f, radii.g), std::max(0.0f, radii.b));
  // Must precede the lines below: setup clears threeColour and writes the filter colour in layer
  // channels.
  setup(rc, record, Color(means[0], means[1], means[2]), r, scale, prepassRate, 0, nullptr);
  // A layer is split into mean and tint: (0.8, 0.4, 0) has mean 0.4 and tint (2, 1, 0), whose
  // product is the layer again. A black layer gets a black tint, avoiding a division by zero.
  for (int j = 0; j < 3; j++) layers[j] = means[j] > 1e-12f ? clamped[j] * (1.0f / means[j]) : Color(0.0f);
  threeColour = 1;
  // The filter is mixed once here, as its users multiply by it directly. The coefficients stay per
  // layer and need mixLayers at each use.
  filterColor = mixLayers(filterColor);
}

// Turns amounts per layer into a colour, so a value must pass through it exactly once; a second
// pass would tint it again.
Color FastSSS2BSDF::mixLayers(const Color& c) const {
  if (!threeColour) return c;
  return layers[0] * c.r + layers[1] * c.g + layers[2] * c.b;
}

// The light multiplier is used up: it comes back black, leaving nothing for the caller to pass on.
Color FastSSS2BSDF::getDiffuseColor(Color& lightMult) {
  const Color c = filterColor * lightMult;
  lightMult.makeZero();
  return c;
}

Color FastSSS2BSDF::getLightMult(Color& lightMult) { return getDiffuseColor(lightMult); }

float FastSSS2BSDF::singleScatterLobe(float singleAlbedo, float eta, float g, float cosO, float u, float cosRefracted) {
  if (cosO < 1e-6f || u < 1e-6f || u + cosO < 1e-6f) return 0.0f;
  const float e2 = eta * eta - 1.0f;
  // These are eta times the refracted cosines of light and view: eta^2 (1 - sin^2 / eta^2) equals
  // u^2 + eta^2 - 1. An index below 1 can make that negative, hence the clamps.
  const float a = std::sqrt(std::max(0.0f, u * u + e2)), b = std::sqrt(std::max(0.0f, e2 + cosO * cosO));
  if (!(a + b > 0.0f)) return 0.0f;
  // The sign is plus because both refracted directions point inwards, while the scattered light
  // travels against the view. For g = 0.5, light going on towards the viewer (cosine -1) gives
  // 0.75 / 0.125 = 6, light turned back (cosine 1) about 0.22.
  const float base = 1.0f + g * g + 2.0f * g * cosRefracted;
  const float hg = base < 1e-6f ? 0.0f : (1.0f - g * g) / (base * std::sqrt(base));
  return std::max(0.0f, singleAlbedo * u * (a / 4.0f) * hg / (a + b));
}

float FastSSS2BSDF::refractedCosine(const Vector& view, const Vector& light, const Vector& n, float eta) {
  // refractInto wants directions travelling towards the surface; the light vector points away from
  // it and is negated, the view ray already runs that way.
  return dot(refractInto(-light, n, eta), refractInto(view, n, eta));
}

float FastSSS2BSDF::lobeAlbedo(float eta, float g, float cosO) {
  // Midpoints in the light's cosine and angle about the normal.
  constexpr int kTheta = 32, kPhi = 64;
  const Vector n(0.0f, 0.0f, 1.0f);
  // The view is a travelling direction, so its z is negative for an outside viewer.
  const Vector view(std::sqrt(std::max(0.0f, 1.0f - cosO * cosO)), 0.0f, -cosO);
  double sum = 0.0;
  for (int i = 0; i < kTheta; i++) {
    // Midpoints run from 1/64 to 63/64, so the grazing limit u = 0 is never evaluated.
    const float u = (float(i) + 0.5f) / kTheta;
    const float s = std::sqrt(std::max(0.0f, 1.0f - u * u));
    for (int j = 0; j < kPhi; j++) {
      const float phi = (float(j) + 0.5f) * 6.2831855f / kPhi;
      const Vector L(s * std::cos(phi), s * std::sin(phi), u);
      sum += singleScatterLobe(1.0f, eta, g, cosO, u, refractedCosine(view, L, n, eta));
    }
  }
  // d omega = du dphi; over pi.
  return float(sum * (1.0 / kTheta) * (6.283185307179586 / kPhi) / 3.141592653589793);
}

// Returns the light reflected from one light direction and always clears both light colours, even
// when nothing is reflected. Traced single scattering and the multiple-scattering estimate are not
// here; traceForward adds them.
Color FastSSS2BSDF::eval(const KaloContext& rc, const Vector& L, Color& lightColor, Color& secondLightColor,
                         float lightProbability, int flags) {
  Color out(0.0f);
  if (flags & kEvalDiffuse) {
    if (giPath) {
      float h = std::max(0.0f, dot(L, normal));
      if (multipleImportance) h *= misWeight(h, lightProbability);
      out = lightColor * filterColor * h;
    } else {
      const float u = dot(rc.normal, L);
      if (u > 0.0f) {
        // Mode 2 traces its single scattering in singleScatter, so adding this lobe as well would
        // count it twice.
        if (params->singleScatterMode == 1) {
          const float cosO = -dot(rc.normal, rc.rayDir);
          const float eta = params->ior;
          const float t = refractedCosine(rc.rayDir, L, rc.normal, eta);
          float s[3];
          for (int c = 0; c < 3; c++)
            s[c] = singleScatterLobe(coeffs.singleAlbedo[c], eta, params->phaseG, cosO, u, t) *
                   params->singleScatterLobeScale;
          out = mixLayers(Color(s[0], s[1], s[2])) * lightColor;
        }
        // The part of Rd too narrow for the sample spacing is lit as plain diffuse: with b = 0.75
        // a quarter of Rd is added here, and traceForward scales its estimate by the other 0.75.
        // Unlike the lobe, this term needs the cosine u.
        if (mean(frontBackMult) < 0.999999f)
          out += mixLayers(coeffs.Rd * (Color(1.0f) - frontBackMult)) * lightColor * u;
        if (multipleImportance) out *= misWeight(u, lightProbability);
        lightSum += out;
      }
    }
  }
  lightColor.makeZero();
  secondLightColor.makeZero();
  return out;
}

// Other rays than shadow rays find the layer opaque. Shadow rays pass a back face, dimmed when
// there is no volume, and a front face only in mode 2 with a volume outside the prepass.
Color FastSSS2BSDF::getTransparency(const KaloContext& rc) {
  if (!(rc.rayFlags & rayflags::kShadow) || params->singleScatterMode == 0) return Color(0.0f);
  if (setupSide) {
    if (volume) return Color(1.0f);
    // The light reaching a point inside along the refracted path through
    // this boundary.
    double d2 = 0.0;
    for (int i = 0; i < 3; i++) d2 += (rc.hitPoint[i] - rc.rayOrigin[i]) * (rc.hitPoint[i] - rc.rayOrigin[i]);
    const float w = float(std::sqrt(d2));
    const float m = std::fabs(dot(rc.rayDir, rc.normal));
    const float eta = params->ior;
    // The squared cosine inside the medium by Snell's law; slant turns the straight distance into
    // the refracted path length for the same depth. At index 1.33 and m = 0.5 it is 0.576, so
    // slant is about 0.659; along the normal slant is 1.
    const float inside = 1.0f - (1.0f - m * m) / (eta * eta);
    const float slant = inside > 0.0f ? m / std::sqrt(inside) : 1.0f;
    float t[3];
    for (int c = 0; c < 3; c++) t[c] = std::exp(-coeffs.sigmaT[c] * w * slant) * m;
    return Color(t[0], t[1], t[2]);
  }
  if (params->singleScatterMode == 2 && !isPrepassContext(rc) && volume) return Color(1.0f);
  return Color(0.0f);
}

// Answers the traced light and hands the indirect share back in extra, separately, because
// traceForward reports the first in the subsurface channel but not the second. In a prepass extra
// stays black.
Color FastSSS2BSDF::singleScatter(KaloContext& rc, int doDiffuse, Color& extra) {
  extra.makeZero();
  const FastSSS2Params& p = *params;
  if (p.singleScatterMode == 0) return Color(0.0f);
  const bool prepass = isPrepassContext(rc) != 0;
  if (!prepass) {
    Color a(coeffs.singleAlbedo[0], coeffs.singleAlbedo[1], coeffs.singleAlbedo[2]);
    extra = a * p.singleScatterCoefficient * irradiance(rc, doDiffuse);
  }
  if (p.singleScatterMode != 2 || (setupSide && !volume)) return Color(0.0f);
  if (!volume) return prepass ? Color(0.0f) : scatterAlongRefraction(rc);
  // The refracted ray through the medium, which dims it on its way.
  if (rc.rayDepth >= 150) return Color(0.0f);
  KaloContext* n = rc.newSpawnContext(raykind::kSpawned, Color(1.0f), 0x8004u, rc.normal);
  if (!n) return Color(0.0f);
  struct Release {
    KaloContext* c;
    ~Release() { c->releaseContext(); }
  } release{n};
  KaloVolume* outside = rc.currentVolume();
  // The index is relative to the surrounding medium: 1.33 inside a volume of 1.5 gives about
  // 0.887. If the current volume is this layer's own, the outside counts as 1.
  const float eta = p.ior / (outside && outside != volume ? outside->getIOR() : 1.0f);
  // Past the refraction depth the ray goes straight on instead of bending.
  const Vector dir = rc.rayDepth >= p.refractionDepth ? rc.rayDir : refractInto(rc.rayDir, rc.normal, eta);
  for (int i = 0; i < 3; i++) n->rayOrigin[i] = rc.hitPoint[i];
  n->rayDir = dir;
  n->rayDirDiff = dir;
  n->tmin = 0.0;
  n->tmax = 1e18;
  // Packs geometry and primitive ids into the high and low halves. It names the surface the ray
  // starts on, as tmin is 0; the unsigned cast keeps a negative primId from spilling into the
  // geometry half.
  n->skipTag = rc.geomId < 0 ? -1 : (std::int64_t(rc.geomId) << 32) | std::int64_t(std::uint32_t(rc.primId));
  n->getInterface().traceAndShade();
  return n->result.color;
}

Color FastSSS2BSDF::scatterAlongRefraction(KaloContext& rc) {
  KaloContext* n = rc.newSpawnContext(raykind::kSpawned, Color(1.0f), 0x1004u, rc.normal);
  if (!n) return Color(0.0f);
  struct Release {
    KaloContext* c;
    ~Release() { c->releaseContext(); }
  } release{n};
  // The helper context gets no channel sink, so its light evaluations do not add to the render
  // channels on their own.
  n->channels = nullptr;
  SSSSingleScatterSampler s;
  s.coeffs = &coeffs;
  s.g = params->phaseG;
  s.object = rc.shadeable;
  s.dir = refractInto(rc.rayDir, rc.normal, params->ior);
  for (int i = 0; i < 3; i++) {
    s.origin[i] = rc.hitPoint[i];
    n->rayOrigin[i] = rc.hitPoint[i];
  }
  // Where the refracted ray leaves the object.
  n->rayDir = s.dir;
  n->rayDirDiff = s.dir;
  n->tmin = 0.0;
  n->tmax = 1e18;
  KaloHitRecord hit{};
  const std::int64_t own =
      rc.geomId < 0 ? -1 : (std::int64_t(rc.geomId) << 32) | std::int64_t(std::uint32_t(rc.primId));
  // Another object in front does not count as the exit; then the sampler's default distance
  // stands, cut by its bound of 50 mean free paths.
  if (n->getInterface().findNearest(own, &hit) && hit.shadeable == rc.shadeable) s.exitDistance = hit.dist;
  // The sample count is the square of the subdivisions, so 8 means 64; a prepass or a path after a
  // diffuse bounce makes do with one.
  const int W = (isPrepassContext(rc) || rc.diffuseDepth > 0) ? 1 : std::max(1, params->singleScatterSubdivs);
  Color result(0.0f);
  integrate(result, s, rc, *n, W * W, 16409922);
  // The albedo table keeps the single-scatter coefficient's share of the
  // light for the first scattering (the diffusion takes the rest): the
  // traced events return that share, not all the light that reached them.
  return result * params->singleScatterCoefficient;
}

// Inverts the exponential distribution cut off at tMax, so u = 0 gives 0 and u = 1 gives tMax. For
// sigma = 1, tMax = 1 and u = 0.5 the distance is about 0.380. Nearly clear media fall back to
// uniform steps, and log1p and expm1 keep precision just above that.
double SSSSingleScatterSampler::sampleDistance(double sigma, double tMax, double u) {
  if (!(sigma * tMax > 1e-9)) return u * tMax;
  return -std::log1p(-u * -std::expm1(-sigma * tMax)) / sigma;
}

// Must mirror sampleDistance, including the 1e-9 switch, or the estimate's weights would be wrong.
// The example above (t = 0.380) has density 0.684 / 0.632, about 1.08.
double SSSSingleScatterSampler::distanceDensity(double sigma, double tMax, double t) {
  if (!(t >= 0.0) || t > tMax) return 0.0;
  if (!(sigma * tMax > 1e-9)) return 1.0 / tMax;
  return sigma * std::exp(-sigma * t) / -std::expm1(-sigma * tMax);
}

Color SSSSingleScatterSampler::sample(KaloContext&, KaloContext& sub, float u) {
  const FastSSS2Coeffs& k = *coeffs;
  // One distance serves the three channels, drawn by their mean extinction; each is then weighted
  // by its own extinction over the shared density.
  const double sigma = (double(k.sigmaT[0]) + k.sigmaT[1] + k.sigmaT[2]) / 3.0;
  const double tMax = std::min(exitDistance, sigma > 0.0 ? 50.0 / sigma : 1e18);
  if (!(tMax > 0.0) || !(sigma > 0.0)) return Color(0.0f);
  const double t = sampleDistance(sigma, tMax, double(u));
  const double pdf = distanceDensity(sigma, tMax, t);
  if (!(pdf > 0.0)) return Color(0.0f);
  // The scattering point, shown as a hit whose normals face back along the ray.
  KaloHitRecord h{};
  h.dist = t;
  for (int i = 0; i < 3; i++) h.point[i] = origin[i] + t * double(i == 0 ? dir.x : (i == 1 ? dir.y : dir.z));
  h.normal = -dir;
  h.gnormal = -dir;
  h.backSide = 0;
  h.geomId = -1;
  h.primId = -1;
  sub.setRayResult(sub.rayKind, &h, 0);
  sub.rayDir = dir;
  sub.rayDirDiff = dir;
  PointParticleBSDF phase;
  // The phase colour is white because the scattering coefficient is applied per channel below,
  // where halfSigmaS is doubled back to its full value.
  phase.g = g;
  phase.colour = Color(1.0f);
  const Color in = sub.evalLight(phase);
  float out[3];
  for (int c = 0; c < 3; c++) {
    const double sigmaS = 2.0 * double(k.halfSigmaS[c]);
    out[c] = float(sigmaS * std::exp(-double(k.sigmaT[c]) * t) / pdf * double(c == 0 ? in.r : (c == 1 ? in.g : in.b)));
  }
  return Color(out[0], out[1], out[2]);
}

void FastSSS2BSDF::traceForward(KaloContext& rc, int doDiffuse) {
  const FastSSS2Params& p = *params;
  Color result(0.0f);
  RenderChannelSink* sink = rc.channels;
  // Paths of negligible weight and shadow rays end here, before any light is gathered.
  if (mean(rc.pathWeight) < 1e-6f || (rc.rayFlags & rayflags::kShadow)) {
    rc.result.setOpaqueBlack();
    return;
  }
  if (giPath) {
    if (doDiffuse) result = mixLayers(coeffs.simpleColor) * irradiance(rc, doDiffuse);
    if (p.singleScatterMode == 2 && volume) {
      Color x;
      // The call fills x, so x may be added only after it.
      result += singleScatter(rc, doDiffuse, x);
      result += x;
    }
  } else if (isPrepassContext(rc)) {
    Color f(0.0f);
    IrradianceMap* map = source ? source->prepassMap(rc) : nullptr;
    if (map && p.frontLighting && !rc.backSide) {
      // The sampling mode is put back after the lookup, as rc belongs to the caller and
      // writeLightingChannels reads the mode later.
      const int mode = rc.getSamplingMode();
      rc.setSamplingMode(2);
      SSSLightMapSampler sampler;
      sampler.doDiffuse = doDiffuse;
      sampler.scatterGI = p.scatterGI;
      f += map->lookup(rc, sampler, 0.0f, nullptr, nullptr);
      rc.setSamplingMode(mode);
    }
    if (map && p.backLighting && !rc.backSide) f += backLight(rc, *map, doDiffuse);
    Color x;
    // The map holds irradiance without the layer's colour, so Rd is applied here on reading. x is
    // dropped, being black in a prepass.
    result = (f + irradiance(rc, doDiffuse)) * mixLayers(coeffs.Rd) + mixLayers(singleScatter(rc, doDiffuse, x));
  } else {
    Color x;
    const Color s = mixLayers(singleScatter(rc, doDiffuse, x));
    x = mixLayers(x);
    Color M(0.0f);
    if (largest(frontBackMult) > 1e-6f && largest(coeffs.Rd) > 0.001f && !rc.backSide) {
      if (p.frontLighting || p.backLighting) M = estimateMultipleScattering(*this, rc, doDiffuse);
      // (In layer colours: the estimate per channel is the layer's light,
      // mixed as a grey light would be.)
      M = mixLayers(M * frontBackMult);
    }
    if (!p.scatterGI) x += mixLayers(coeffs.Rd) * irradiance(rc, doDiffuse);
    result = M + s;
    // The subsurface channel is written before x joins the result, so it leaves out the indirect
    // light.
    if (sink) {
      sink->add(kChannelSSS, result);
      sink->add(kChannelRawLight, lightTotal * -1.0f);
    }
    result += x;
  }
  // The reset has to come before the colour is assigned, or it would wipe it.
  rc.result.setOpaqueBlack();
  rc.result.color = result;
  writeLightingChannels(rc, doDiffuse);
}

// Finds light on the far side by a straight, unrefracted ray through the object and asks the map
// for the irradiance on the face it leaves by. No hit, or a front face first, gives black.
Color FastSSS2BSDF::backLight(KaloContext& rc, IrradianceMap& map, int doDiffuse) {
  KaloContext* n = rc.newSpawnContext(raykind::kSpawned, Color(1.0f), 0x8004u, rc.normal);
  if (!n) return Color(0.0f);
  struct Release {
    KaloContext* c;
    ~Release() { c->releaseContext(); }
  } release{n};
  n->channels = nullptr;
  for (int i = 0; i < 3; i++) n->rayOrigin[i] = rc.hitPoint[i];
  n->rayDir = rc.rayDir;
  n->rayDirDiff = rc.rayDir;
  n->tmin = 0.0;
  n->tmax = 1e18;
  KaloHitRecord hit{};
  const std::int64_t own =
      rc.geomId < 0 ? -1 : (std::int64_t(rc.geomId) << 32) | std::int64_t(std::uint32_t(rc.primId));
  // Only the far side of a surface: the ray leaving the object through it.
  if (!n->getInterface().findNearest(own, &hit) || !hit.backSide) return Color(0.0f);
  // Takes over the far hit; the direction and side set below must follow it, since they replace
  // what the hit describes.
  n->setRayResult(n->rayKind, &hit, 0);
  // The map's sample there is the light on that face's outside, seen from
  // outside.
  n->rayDir = -hit.gnormal;
  n->rayDirDiff = n->rayDir;
  n->backSide = 0;
  // A point of the prepass as the camera ray's own, so that the map keeps
  // it among its samples, with the footprint the ray has there.
  n->rayFlags |= rc.rayFlags & rayflags::kCamera;
  n->pixelX = rc.pixelX;
  n->pixelY = rc.pixelY;
  n->cameraSample = rc.cameraSample;
  n->rayDiffs = rc.rayDiffs;
  n->hasRayDiffs = rc.hasRayDiffs;
  // The distance goes on from the camera ray's, so the footprint at the far face is that of the
  // whole path.
  n->hitDist = rc.hitDist + hit.dist;
  n->setSamplingMode(2);
  SSSLightMapSampler sampler;
  sampler.doDiffuse = doDiffuse;
  sampler.scatterGI = params->scatterGI;
  return map.lookup(*n, sampler, 0.0f, nullptr, nullptr);
}

void FastSSS2BSDF::writeLightingChannels(KaloContext& rc, int doDiffuse) const {
  RenderChannelSink* sink = rc.channels;
  // A back-side sample of a prepass lookup is light the front already
  // counts.
  if (!sink || !doDiffuse || (rc.getSamplingMode() == 2 && rc.backSide)) return;
  const bool any = sink->wants(kChannelRawGI) || sink->wants(kChannelRawTotalGI) || sink->wants(kChannelGI) ||
                   sink->wants(kChannelTotalGI) || sink->wants(kChannelDiffuseFilter);
  if (!any) return;
  // Computed once and shared, and only after some channel has asked for it.
  const Color E = irradiance(rc, doDiffuse);
  sink->add(kChannelRawGI, E);
  sink->add(kChannelRawTotalGI, E);
  sink->add(kChannelGI, E * filterColor);
  sink->add(kChannelTotalGI, E * filterColor);
  sink->add(kChannelDiffuseFilter, filterColor);
}

Color SSSLightMapSampler::sample(KaloContext& rc, int, int, IrradianceMapSample* record) {
  // White with the default roughness 0 is a plain cosine lobe, so the record holds irradiance free
  // of the layer's colour.
  DiffuseBRDF_roughness brdf;
  brdf.color = Color(1.0f);
  brdf.multipleImportance = rc.getLightManager() ? rc.getLightManager()->useMIS(rc) : 0;
  Color e = rc.evalLight(brdf);
  // Indirect light enters the samples only with scatterGI; otherwise the shading adds it through
  // Rd.
  if (scatterGI && doDiffuse) e += irradiance(rc, doDiffuse);
  // The record keeps the packed shared-exponent form, while the caller gets the unpacked value.
  if (record) packRGBE(e, record->color);
  return e;
}

}  // namespace KUtils
