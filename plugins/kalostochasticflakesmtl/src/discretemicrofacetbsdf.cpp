/*
 * Evaluates and samples the mirror reflection at one shading point, either from the single flakes
 * gathered under the pixel or from the smooth lobe of the same distribution. initForShadingPoint
 * has to run first: it fills the flake query, the local frame and the switches that the other
 * methods read. Light from a given direction goes through eval, traced rays through getNewContext
 * and setupContext; both take value and density from valueAndDensity, so the two ways of sampling
 * agree. eval, multiplyLight and lightFinished share the channel sums and expect that order for
 * each light.
 */
#include "discretemicrofacetbsdf.h"

#include <cmath>
#include <type_traits>

#include "kalo/channelsink.h"
#include "kalo/flags.h"
#include "kalo/helpers.h"
#include "kalo/settings.h"

namespace KUtils {

namespace {

constexpr float kTwoPi = 6.2831855f;

// Unit length unless the vector is so long against its largest component
// that normalising would lose it (the 1e18 guard of half vectors).
Vector guardedNormalize(const Vector& v) {
  const float len = v.length();
  const float big = std::fmax(std::fabs(v.x), std::fmax(std::fabs(v.y), std::fabs(v.z)));
  // A zero vector comes back unchanged, since 0 < 0 is false, so nothing is divided by 0.
  return big < 1e18f * len ? v / len : v;
}

Color scaled(const Color& c, float s) { return Color(c.r * s, c.g * s, c.b * s); }
Color times(const Color& a, const Color& b) { return Color(a.r * b.r, a.g * b.g, a.b * b.b); }

// The smooth part expressed in the lobe's weight type.
Color asColor(float v) { return Color(v); }
Color asColor(const Color& c) { return c; }
float mean(float v) { return v; }
// The same mean that storeFlakeBatch puts into the running sums, so a coloured flake's density
// matches its chance of being picked.
float mean(const Color& c) { return (c.r + c.g + c.b) * 0.33333334f; }

}  // namespace

template <class T>
Vector DiscreteMicrofacetBSDF<T>::toLocal(const Vector& d) const {
  return Vector(dot(inverseFrame[0], d), dot(inverseFrame[1], d), dot(inverseFrame[2], d));
}

template <class T>
void DiscreteMicrofacetBSDF<T>::makeNormalFrame(const KaloContext&, const Vector& n, Vector out[3]) {
  Vector t;
  // Leaves out the smaller of y and z, so for a unit normal the root is at least sqrt(0.5) and
  // cannot be 0. The normal (0, 0, 1) gives t = (-1, 0, 0) and b = (0, -1, 0).
  if (n.z * n.z + n.x * n.x > n.x * n.x + n.y * n.y)
    t = Vector(-n.z, 0.0f, n.x) / std::sqrt(n.x * n.x + n.z * n.z);
  else
    t = Vector(n.y, -n.x, 0.0f) / std::sqrt(n.x * n.x + n.y * n.y);
  out[0] = t;
  out[1] = cross(n, t);
  out[2] = n;
}

template <class T>
bool DiscreteMicrofacetBSDF<T>::reflectsAtAll(const KaloContext& rc) const {
  const KaloRenderSettings& s = rc.getSettings();
  return !(rc.rayDepth >= s.maxRayDepth || !s.reflectionsOn ||
           ((rc.rayFlags & rayflags::kGI) && !s.secondaryReflections));
}

template <class T>
void DiscreteMicrofacetBSDF<T>::initForShadingPoint(KaloContext& rc, const Color& c, int subdivs, int flags,
                                                    const KaloFlakes::FlakeDistribution* distribution, int flakesOn,
                                                    float alpha, float expected,
                                                    const KaloFlakes::TextureFootprint& footprint,
                                                    const Table<int>* ids) {
  colour = c;
  hitSideOnly = 1 - (flags & 1);
  channelIds = ids;
  context = &rc;
  backSide = rc.backSide;
  query.distribution = distribution;
  query.alpha = alpha;
  query.expected = expected;
  // Rays that were themselves sampled, or that belong to GI, get the smooth lobe in place of
  // single flakes.
  query.flakesOn = (rc.rayFlags & (rayflags::kSampled | rayflags::kGI)) ? 0 : flakesOn;
  query.flakeCount = 0;
  if (query.flakesOn) {
    query.footprint = footprint;
    // findCells shifts the footprint in place, so it is given the query's own copy and the
    // caller's stays as it was.
    KaloFlakes::findCells(query);
  }
  normal = backSide ? -rc.normal : rc.normal;
  geomNormal = backSide ? -rc.gnormal : rc.gnormal;
  noReflect = reflectsAtAll(rc) ? 0 : 1;
  // A point that reflects nothing takes no samples, whatever the pooled
  // object held before.
  numSamples = 0;
  if ((rc.rayFlags & rayflags::kShadow) || noReflect) {
    noReflect = 1;
    colour = Color(0.0f);
    query.flakesOn = 0;
  } else {
    numSamples = subdivs * subdivs;
    // If the ray meets the shading normal from behind, the geometric normal carries the frame
    // instead, because valueAndDensity returns 0 for a viewer below the local surface.
    makeNormalFrame(rc, dot(rc.rayDir, normal) <= 0.0f ? normal : geomNormal, frame);
    // The inverse of the matrix whose columns are the frame's rows.
    const Vector& t = frame[0];
    const Vector& b = frame[1];
    const Vector& n = frame[2];
    const float det = dot(t, cross(b, n));
    inverseFrame[0] = cross(b, n) / det;
    inverseFrame[1] = cross(n, t) / det;
    inverseFrame[2] = cross(t, b) / det;
    query.wo = toLocal(rc.rayDir);
    // The search mirrors query.wo in each flake, so it must follow the line that sets it. Where
    // the flakes found weigh next to nothing, the point reflects nothing; it does not fall back to
    // the smooth lobe.
    if (query.flakesOn && !KaloFlakes::gatherFlakes(query)) {
      noReflect = 1;
      query.flakesOn = 0;
    }
  }
  channelsOn = rc.channels && ids && ids->count() > 0 ? 1 : 0;
  channelCurrent = Color(0.0f);
  channelTotal = Color(0.0f);
}

template <class T>
void DiscreteMicrofacetBSDF<T>::valueAndDensity(const Vector& l, Color& value, float& density) const {
  value = Color(0.0f);
  density = 0.0f;
  const Vector& wo = query.wo;
  const float cosV = -wo.z;
  if (cosV <= 1e-6f || l.z <= 1e-6f) return;
  // wo runs towards the surface, so l - wo adds the directions to the light and to the viewer.
  const Vector h = guardedNormalize(l - wo);
  const float lh = dot(l, h);
  // Also keeps lh, a divisor below, away from 0.
  if (h.z <= 1e-6f || dot(-wo, h) * cosV < 1e-6f || l.z * lh < 1e-6f) return;
  const KaloFlakes::FlakeDistribution& d = *query.distribution;
  const float alpha = query.alpha;
  const bool coloured = std::is_same_v<T, Color>;
  if (!query.flakesOn) {
    const float D = d.functions->evalD(h.z, alpha);
    density = h.z * D / lh;
    value = coloured ? scaled(d.averageColour, D) : Color(D);
  } else {
    const T S = KaloFlakes::sumFlakesInCone(query, l);
    const float q = d.coneCos;
    const float W = query.totalWeight();
    const float E = query.footprint.area * float(d.flakesPerCell);
    // setupContext picks a flake with the chance weight / W and then a direction spread evenly
    // over its cone of solid angle 2 pi (1 - q). The chance of l is therefore the sum over all
    // flakes whose cones hold it; the factor 2 pi is left out.
    density = mean(S) / (W * (1.0f - q));
    // E is the flake count the footprint's area should hold on average. Dividing by it keeps the
    // brightness level: twice the area brings about twice the sum S, and twice E.
    value = scaled(asColor(S), 1.0f / (E * (1.0f - q)));
    if (query.expected > d.blendMin) {
      // With a blend from 100 to 300 and 150 expected flakes, t = 50 / 200 = 0.25: three quarters
      // flakes, one quarter smooth lobe. setupContext computes the same share, and the two must
      // change together.
      const float t = std::fmin(1.0f, (query.expected - d.blendMin) / (d.blendMax - d.blendMin));
      const float Ds = d.functions->evalD(h.z, alpha);
      density = density * (1.0f - t) + (h.z * Ds / lh) * t;
      const Color smooth = coloured ? scaled(d.averageColour, Ds) : Color(Ds);
      value = scaled(value, 1.0f - t) + scaled(smooth, t);
    }
  }
  value = scaled(value, d.functions->evalG(l.z, cosV, alpha) / std::fabs(cosV));
}

template <class T>
Color DiscreteMicrofacetBSDF<T>::eval(const KaloContext& rc, const Vector& direction, Color& lightColor,
                                      Color& origLightColor, float probLight, int flags) {
  Color result(0.0f);
  const bool blocked = noReflect || !(flags & kEvalSpecular) || (rc.rayFlags & rayflags::kNoTraceReflect) ||
                       ((rc.rayFlags & rayflags::kGI) && !rc.getSettings().secondaryReflections);
  if (!blocked) {
    const Vector l = toLocal(direction);
    query.lastLight = l;
    Color value;
    float density;
    valueAndDensity(l, value, density);
    // The light's sample is weighted by squared densities against the lobe's own: probLight 3 and
    // density 1 give 9 / 10. A rejected direction has density 0 and hence weight 1, but its value
    // is 0 as well.
    const float w = probLight >= 1e-12f ? probLight * probLight / (density * density + probLight * probLight) : 0.0f;
    result = times(times(lightColor, colour), scaled(value, 0.5f * w));
  }
  // Adds up over calls until lightFinished clears it, as one light may be sampled several times.
  if (channelsOn) channelCurrent += result;
  lightColor = Color(0.0f);
  origLightColor = Color(0.0f);
  return result;
}

template <class T>
float DiscreteMicrofacetBSDF<T>::setupContext(const KaloContext& rc, KaloContext& nrc, float uc, int) {
  const float r0 = uc, r1 = getDMCParam(nrc, 1);
  Vector l;
  const Vector wo = query.wo;
  // Above the blend minimum the density reported is the blend of the flakes'
  // and the smooth lobe's: the draws come from the same blend (r0 chooses
  // the part and is then stretched back to [0, 1)), or the rays would
  // carry the blend's value over a density they do not follow.
  float smoothShare = 0.0f, u = r0;
  if (query.flakesOn && query.expected > query.distribution->blendMin) {
    const KaloFlakes::FlakeDistribution& d = *query.distribution;
    smoothShare = std::fmin(1.0f, (query.expected - d.blendMin) / (d.blendMax - d.blendMin));
    // With a smooth share of 0.25, r0 = 0.1 goes to the smooth lobe with u = 0.4, and r0 = 0.4
    // goes to the flakes with u = 0.15 / 0.75 = 0.2. At a share of 1 each r0 below 1 takes the
    // first branch, so the division by 1 - smoothShare is not reached.
    if (r0 < smoothShare) {
      u = r0 / smoothShare;
    } else {
      u = (r0 - smoothShare) / (1.0f - smoothShare);
      // A share of 0 tells the test below that the flakes were chosen.
      smoothShare = 0.0f;
    }
  }
  if (!query.flakesOn || smoothShare > 0.0f) {
    // Stretching can round u up to 1; the limit is the largest float below it.
    const Vector m = query.distribution->functions->sampleNormal(std::fmin(u, 0.99999994f), r1, query.alpha);
    l = wo - m * (2.0f * dot(wo, m));
  } else {
    const float r2 = getDMCParam(nrc, 2), r3 = getDMCParam(nrc, 3);
    const Vector r = KaloFlakes::flakeDirection(query, KaloFlakes::pickFlake(query, std::fmin(u, 0.99999994f)));
    const float q = query.distribution->coneCos;
    // Even steps in the cosine cover equal solid angles: r2 = 0 lies on the cone's rim, and r2
    // near 1 close to the flake's direction.
    const float cosT = q + (1.0f - q) * r2;
    const float sinT = std::sqrt(std::fmax(0.0f, 1.0f - cosT * cosT));
    const float phi = kTwoPi * r3;
    Vector t;
    if (r.x * r.x + r.z * r.z > r.x * r.x + r.y * r.y)
      t = Vector(-r.z, 0.0f, r.x) / std::sqrt(r.x * r.x + r.z * r.z);
    else
      t = Vector(r.y, -r.x, 0.0f) / std::sqrt(r.x * r.x + r.y * r.y);
    const Vector b = cross(r, t);
    l = t * (std::cos(phi) * sinT) + b * (std::sin(phi) * sinT) + r * cosT;
  }
  query.lastLight = l;
  Color value;
  float density;
  // Counts each flake whose cone holds l, not just the one picked, since any of them could have
  // produced this direction.
  valueAndDensity(l, value, density);
  const Vector d = frame[0] * l.x + frame[1] * l.y + frame[2] * l.z;
  nrc.sampleWeight = density;
  // A direction under the geometric surface, or one with almost no density to divide by, gets
  // weight 0; its ray direction is not set here.
  if (dot(geomNormal, d) >= 0.0f && density >= 1e-8f) {
    nrc.rayWeight = times(colour, scaled(value, 1.0f / density));
    const Vector h = guardedNormalize(d - rc.rayDir);
    const Vector& dx = rc.rayDiffs.dDdx;
    const Vector& dy = rc.rayDiffs.dDdy;
    // The ray's spread is mirrored about the half vector, as by a flat mirror.
    nrc.rayDiffs.dDdx = dx - h * (2.0f * dot(dx, h));
    nrc.rayDiffs.dDdy = dy - h * (2.0f * dot(dy, h));
    nrc.rayDir = d;
    nrc.rayDirDiff = d;
  } else {
    nrc.rayWeight = Color(0.0f);
  }
  return 1.0f;
}

template <class T>
KaloContext* DiscreteMicrofacetBSDF<T>::getNewContext(const KaloContext& rc, int&, int doDiffuse) {
  // Null means no ray is to be traced. The context made below still lacks direction and weight,
  // which setupContext fills in.
  if (doDiffuse == 2 || noReflect || numSamples == 0) return nullptr;
  KaloContext* nc = const_cast<KaloContext&>(rc).newSpawnContext(
      raykind::kSpawned, colour, rayflags::kRefill | rayflags::kSampled | rayflags::kReflect, normal);
  if (!nc) return nullptr;
  nc->rayDiffs.dDdx = Vector(0.0f, 0.0f, 0.0f);
  nc->rayDiffs.dDdy = Vector(0.0f, 0.0f, 0.0f);
  nc->tmax = 1e18;
  for (int i = 0; i < 3; i++) nc->rayOrigin[i] = rc.hitPoint[i];
  return nc;
}

template <class T>
int DiscreteMicrofacetBSDF<T>::getNumSamples(const KaloContext& rc, int) {
  return rc.rayClass == 3 || (rc.rayFlags & rayflags::kWeightRecord) ? 0 : numSamples;
}

template <class T>
Color DiscreteMicrofacetBSDF<T>::getDiffuseColor(Color& lightColor) {
  lightColor = Color(0.0f);
  return Color(0.0f);
}

template <class T>
Color DiscreteMicrofacetBSDF<T>::getLightMult(Color& lightColor) {
  const Color r = times(colour, lightColor);
  lightColor = Color(0.0f);
  return r;
}

template <class T>
void DiscreteMicrofacetBSDF<T>::multiplyLight(float m) {
  if (channelsOn) channelCurrent = scaled(channelCurrent, m);
}

template <class T>
void DiscreteMicrofacetBSDF<T>::lightFinished(int resultVisible) {
  if (!channelsOn) return;
  // Done for invisible results too; only the write below depends on visibility. channelsOn already
  // implies that channelIds is not null.
  channelTotal += channelCurrent;
  // Each light's share goes into the total once: kept for the next light,
  // it would be counted again with every light after it.
  channelCurrent = Color(0.0f);
  if (resultVisible && context && context->channels)
    for (int id : *channelIds) context->channels->write(id, channelTotal, 0.0f);
}

template <class T>
void DiscreteMicrofacetBSDF<T>::traceForward(KaloContext& rc, int doDiffuse) {
  // Runs first because the loop below writes out the colour it leaves in rc.result.
  BRDFSampler::traceForward(rc, doDiffuse);
  if (channelsOn && rc.channels)
    for (int id : *channelIds) rc.channels->write(id, rc.result.color, 1.0f);
}

template <class T>
RenderChannelsInfo* DiscreteMicrofacetBSDF<T>::getRenderChannels() {
  return getReflectRefractChannels();
}

template <class T>
BRDFSampler* DiscreteMicrofacetBSDF<T>::getBRDF(BSDFSide side) {
  BRDFSampler* self = this;
  // Side 0 answers only for a front hit and the other sides only for a back hit; without
  // hitSideOnly just side 1 is refused.
  if (hitSideOnly) return side == 0 ? (backSide == 0 ? self : nullptr) : (backSide == 1 ? self : nullptr);
  return side != 1 ? self : nullptr;
}

// The method bodies exist only in this source file, so a further weight type needs its own line
// here.
template class DiscreteMicrofacetBSDF<float>;
template class DiscreteMicrofacetBSDF<Color>;

}  // namespace KUtils
