/*
 * Renders the medium one ray segment at a time. The surface's getVolume leaves the two inputs in
 * the thread's storage; ScatterVolume::sample fetches them, derives the coefficients and the
 * segment's transmittance, and averages scattering samples over the segment. Each sample picks a
 * distance, places a particle there and has it shaded. The particle dims the lights by the medium
 * and sends one scattered ray onward with scatterDepth raised by one, and that depth ends the
 * recursion at the bounce limit.
 */
#include "scattervolumerender.h"

#include <algorithm>
#include <cmath>

#include "kalo/flags.h"
#include "kalo/helpers.h"
#include "kalo/interface.h"
#include "kalo/lights.h"
#include "kalo/lobeframe.h"
#include "kalo/settings.h"

namespace KaloFastSSS2 {

using KUtils::Color;
using KUtils::KaloContext;
using KUtils::Vector;

namespace {

float ch(const Color& c, int i) { return i == 0 ? c.r : (i == 1 ? c.g : c.b); }

// Black and fully transparent: what lies behind the segment comes through unchanged.
void noEffect(KaloContext& rc) {
  rc.result.color.makeZero();
  rc.result.transparency = Color(1.0f);
  rc.result.alpha.makeZero();
  rc.result.alphaTransparency = Color(1.0f);
  rc.result.followingTransparency = Color(1.0f);
}

// Alpha is the complement of the transmittance per channel, so T = 0.25 gives alpha 0.75.
void setThrough(KaloContext& rc, const Color& c, const float T[3]) {
  rc.result.color = c;
  rc.result.transparency = Color(T[0], T[1], T[2]);
  rc.result.alpha = Color(std::max(0.0f, 1.0f - T[0]), std::max(0.0f, 1.0f - T[1]), std::max(0.0f, 1.0f - T[2]));
  rc.result.alphaTransparency = rc.result.transparency;
  rc.result.followingTransparency = rc.result.transparency;
}

// A hit record for a point along a ray inside the medium, both normals
// facing `facing`.
KUtils::KaloHitRecord pointHit(const double p[3], const Vector& facing, double dist) {
  KUtils::KaloHitRecord h{};
  h.dist = dist;
  for (int i = 0; i < 3; i++) h.point[i] = p[i];
  h.normal = facing;
  h.gnormal = facing;
  h.backSide = 0;
  // The point lies on no surface, so it carries no geometry, primitive or shadeable.
  h.geomId = -1;
  h.primId = -1;
  h.shadeable = nullptr;
  return h;
}

}  // namespace

KUtils::KaloVolume* TranspBSDF::getVolume(const KaloContext& rc) {
  // The medium is one object shared by the render threads, so the inputs of this point travel in
  // thread storage and not in members of the volume.
  if (rc.threadData) {
    ScatterVolumeInputs in{{surface.r, surface.g, surface.b}, {scatter.r, scatter.g, scatter.b}};
    rc.threadData->storeVolumeData(&in, int(sizeof(in)));
  }
  return volume;
}

// Example: with P = (0.5, 0.3, 0.2), cdf = (0.5, 0.8, 1) and u = 0.65, channel 1 is chosen, prob
// is 0.3 and u becomes (0.65 - 0.5) / 0.3 = 0.5. The rescaled u is again spread over 0 to 1, so
// the caller can reuse it to draw the distance.
int chooseChannel(int spectral, const float cdf[3], const float P[3], const Color& w, float& u, float& prob) {
  if (spectral) {
    // All zero when the path weights sum to nothing: no channel to draw.
    if (!(cdf[2] > 0.0f)) return -1;
    int k;
    if (u < cdf[0]) {
      k = 0;
      u = u / cdf[0];
    } else if (u < cdf[1]) {
      k = 1;
      u = (u - cdf[0]) / P[1];
    } else {
      k = 2;
      u = P[2] > 0.0f ? (u - cdf[1]) / P[2] : 0.0f;
    }
    prob = P[k];
    if (!(prob > 0.0f)) return -1;
    return k;
  }
  prob = 1.0f;
  // Both comparisons are strict, so ties go to the lower index: a grey weight picks channel 0.
  int k = std::fabs(w.r) < std::fabs(w.g) ? 1 : 0;
  if (std::fabs(w.b) > std::fabs(ch(w, k))) k = 2;
  return k;
}

void ScatterVolume::sample(KaloContext& rc) {
  double d2 = 0.0;
  for (int i = 0; i < 3; i++) {
    const double d = rc.hitPoint[i] - rc.rayOrigin[i];
    d2 += d * d;
  }
  // A ray that left the scene travelled through the medium without end.
  const float L = rc.hitState == 2 ? 1e18f : float(std::sqrt(d2));
  if (L < 1e-6f) return noEffect(rc);
  ScatterVolumeInputs in{};
  if (!data || !rc.threadData || rc.threadData->fetchVolumeData(&in, int(sizeof(in))) == 0) return noEffect(rc);

  // A segment seen before on this path (the same serial at the same depth
  // and pass-through level) is not counted twice.
  const int thread = rc.getThreadIndex();
  auto& visits = data->visits;
  if (!(rc.rayFlags & KUtils::rayflags::kTextureLookupCopy) && thread >= 0 && std::size_t(thread) < visits.size()) {
    auto& table = visits[std::size_t(thread)];
    const std::size_t i = std::size_t(std::max(0, rc.rayDepth));
    // A pass-through level of 0 gives flag 1, so a fresh entry, whose flag is 0, is not mistaken
    // for a visit.
    const int flag = rc.transparencyLevel + 1;
    if (i < table.size() && table[i].serial == rc.pathSerial && table[i].flag == flag) return noEffect(rc);
    if (i >= table.size()) {
      // Capacity in steps of 30, the new entries zero.
      const std::size_t want = (i / 30 + 1) * 30;
      if (table.capacity() < want) table.reserve(want);
      table.resize(i + 1);
    }
    table[i].serial = rc.pathSerial;
    table[i].flag = flag;
  }

  KUtils::FastSSS2Coeffs k;
  const Color surface(in.surface[0], in.surface[1], in.surface[2]);
  // The radius is applied here, after the clamp of the stored input: an input of 0.25 with radius
  // 2 enters the coefficients as 0.5.
  const Color scatter(in.scatter[0] * data->scatterRadius, in.scatter[1] * data->scatterRadius,
                      in.scatter[2] * data->scatterRadius);
  KUtils::computeScatterCoefficients(data->params, surface, scatter, data->cmPerUnit, 0.0f, data->colorMode, k);

  float T[3];
  for (int c = 0; c < 3; c++) T[c] = float(std::exp(-double(k.sigmaT[c]) * double(L)));
  const int N = data->bounces;
  // These rays are dimmed but gather no scattered light: those at the bounce limit, shadow rays,
  // which need the transmittance alone, and rays that left the scene. With 0 bounces the medium
  // just absorbs.
  if (rc.scatterDepth >= N || (rc.rayFlags & KUtils::rayflags::kShadow) || rc.hitState == 2)
    return setThrough(rc, Color(0.0f), T);

  // a. The core may cut a transparency off; the others follow its change.
  const float m = std::max({T[0], T[1], T[2]});
  float adjusted = m;
  if (KUtils::adjustTransparency(rc, adjusted) && m > 0.0f)
    for (float& t : T) t *= adjusted / m;

  // b. The context of the scattering points.
  const Color opacity(std::max(0.0f, 1.0f - T[0]), std::max(0.0f, 1.0f - T[1]), std::max(0.0f, 1.0f - T[2]));
  KaloContext* nrc = rc.newSpawnContext(KUtils::raykind::kTransmit, opacity, 0x9004u, rc.rayDir);
  if (!nrc) return setThrough(rc, Color(0.0f), T);
  // Returns the context on each way out from here on.
  struct Release {
    KaloContext* c;
    ~Release() { c->releaseContext(); }
  } release{nrc};
  nrc->rayDir = rc.rayDir;
  nrc->rayDirDiff = rc.rayDir;
  for (int i = 0; i < 3; i++) nrc->rayOrigin[i] = rc.rayOrigin[i];
  nrc->tmin = 0.0;
  nrc->tmax = 1e18;
  nrc->sampleWeight = rc.sampleWeight;
  // Placing points on the segment is not a bounce, so the depth is copied as it is; traceForward
  // raises it for the scattered ray.
  nrc->scatterDepth = rc.scatterDepth;
  const KUtils::KaloHitRecord end = pointHit(rc.hitPoint, -rc.rayDir, double(L));
  nrc->setRayResult(KUtils::raykind::kSpawned, &end, 0);

  // c. Fewer samples on secondary diffuse bounces and transmit rays.
  const int n = (rc.rayKind == KUtils::raykind::kTransmit || rc.diffuseDepth > 0) ? 1 : std::max(1, data->subdivs);

  // d. The sampler.
  KaloScatterVolumeSampler s;
  s.fixedSample0 = s.fixedSample1 = -1.0f;
  s.coeffs = &k;
  s.data = data;
  s.L = double(L);
  for (int i = 0; i < 3; i++) s.start[i] = rc.rayOrigin[i];
  s.dir = rc.rayDir;
  for (int c = 0; c < 3; c++) {
    s.sigmaT[c] = k.sigmaT[c];
    // Computed afresh from the extinction, because T above may have been cut off. A 0 makes the
    // sampler draw from the unbounded exponential and reject distances beyond L.
    s.T[c] = (nrc->diffuseDepth == 0 && L > 1e-6f) ? float(std::exp(-double(k.sigmaT[c]) * double(L))) : 0.0f;
  }
  // Red is compared with green and blue; if all agree, one channel's distances suit the three.
  s.spectral = (std::fabs(k.sigmaT[0] - k.sigmaT[1]) >= 1e-6f || std::fabs(k.sigmaT[0] - k.sigmaT[2]) >= 1e-6f) ? 1 : 0;
  const Color w = nrc->pathWeight;
  const float S = w.r + w.g + w.b;
  // With a zero sum, P and cdf stay zero, and a spectral draw then yields black. A weight of (1,
  // 0.5, 0.5) gives P = (0.5, 0.25, 0.25) and cdf = (0.5, 0.75, 1).
  if (S > 0.0f) {
    s.P[0] = w.r / S;
    s.P[1] = w.g / S;
    s.P[2] = w.b / S;
    s.cdf[0] = s.P[0];
    s.cdf[1] = s.P[0] + s.P[1];
    s.cdf[2] = s.cdf[1] + s.P[2];
  }

  // e. The mean of n^2 samples.
  Color C(0.0f);
  KUtils::integrate(C, s, rc, *nrc, n * n, kScatterVolumeSamplerId);
  // One bad channel discards the whole scattered colour; the transmittance is still applied.
  if (!(std::isfinite(C.r) && std::isfinite(C.g) && std::isfinite(C.b))) C = Color(0.0f);
  setThrough(rc, C, T);
}

Color KaloScatterVolumeSampler::sample(KaloContext& rc, KaloContext& nrc, float u) {
  float prob = 1.0f;
  const int k = chooseChannel(spectral, cdf, P, rc.pathWeight, u, prob);
  if (k < 0) return Color(0.0f);
  if (u >= 1.0f) u -= 1.0f;
  const float Tk = T[k];
  const float sk = sigmaT[k];
  if (!(sk > 0.0f)) return Color(0.0f);
  // A distance on the segment (or, with Tk 0, anywhere along the ray) by
  // the channel's exponential; its density.
  const float f = u + Tk * (1.0f - u);
  if (!(f > 0.0f)) return Color(0.0f);
  const double t = -std::log(double(f)) / double(sk);
  // f equals exp(-sk t), so this is the exponential density normalised to the segment, times the
  // chance of the channel.
  const float pdf = prob * sk * f / (1.0f - Tk);
  if (t > L || !(pdf > 0.0f)) return Color(0.0f);
  float omega = 1.0f;
  if (spectral) {
    const int j = (k + 1) % 3, jj = (k + 2) % 3;
    // The density with which channel c would have produced the same t. Densities of 0.6 for the
    // chosen channel and 0.3 and 0.1 for the others give omega = 0.36 / 0.46, about 0.78.
    auto q = [&](int c) { return P[c] * sigmaT[c] * float(std::exp(-t * double(sigmaT[c]))) / (1.0f - T[c]); };
    const float qj = q(j), qjj = q(jj);
    omega = pdf * pdf / (qj * qj + qjj * qjj + pdf * pdf);
  }
  float W[3];
  // Transmittance to the point times extinction, over the density. With equal channels this
  // reduces to 1 - T wherever the point falls: 0.75 for T = 0.25.
  for (int c = 0; c < 3; c++) W[c] = float(std::exp(-t * double(sigmaT[c]))) * sigmaT[c] * omega / pdf;

  const Vector d = KUtils::normalize(dir);
  nrc.rayDir = d;
  nrc.rayDirDiff = dir;
  for (int i = 0; i < 3; i++) nrc.rayOrigin[i] = start[i];
  nrc.tmin = 0.0;
  nrc.tmax = 1e18;
  double p[3];
  for (int i = 0; i < 3; i++) p[i] = start[i] + t * double(i == 0 ? d.x : (i == 1 ? d.y : d.z));
  const KUtils::KaloHitRecord h = pointHit(p, d, t);
  nrc.setRayResult(KUtils::raykind::kSpawned, &h, 0);
  nrc.rayDir = d;
  // Set from rc for each sample, so weights do not pile up in the reused context.
  nrc.pathWeight = rc.pathWeight * Color(W[0], W[1], W[2]);

  ScatterParticleBSDF phase;
  // Keeps 1 - g * g above zero; at exactly 1 or -1 the phase density would divide by zero in one
  // direction.
  phase.g = std::max(-0.99999f, std::min(0.99999f, data ? data->phaseG : 0.0f));
  phase.colour = Color(coeffs->singleAlbedo[0], coeffs->singleAlbedo[1], coeffs->singleAlbedo[2]);
  phase.transparency = Color(0.0f);
  phase.context = &nrc;
  phase.sigmaT = sigmaT;
  nrc.evalBSDF(static_cast<KUtils::BSDFSampler*>(&phase), 1);
  return Color(W[0], W[1], W[2]) * nrc.result.color;
}

Color ScatterParticleBSDF::eval(const KaloContext& rc, const Vector& direction, Color& lightColor,
                                Color& secondLightColor, float lightProbability, int flags) {
  if (sigmaT && (flags & KUtils::kEvalDiffuse) && lightColor.maxComponent() > 0.0f) {
    // The nearest surface along the light's direction: the ray leaves the
    // medium there (the context's own ray is put back as it was).
    auto& c = const_cast<KaloContext&>(rc);
    double origin[3];
    for (int i = 0; i < 3; i++) origin[i] = c.rayOrigin[i];
    const Vector dir = c.rayDir;
    const double tmin = c.tmin, tmax = c.tmax;
    for (int i = 0; i < 3; i++) c.rayOrigin[i] = c.hitPoint[i];
    c.rayDir = direction;
    c.tmin = 0.0;
    c.tmax = 1e18;
    KUtils::KaloHitRecord hit{};
    const int met = c.getInterface().findNearest(-1, &hit);
    for (int i = 0; i < 3; i++) c.rayOrigin[i] = origin[i];
    c.rayDir = dir;
    c.tmin = tmin;
    c.tmax = tmax;
    // If nothing is met the distance is 0 and the light arrives undimmed. Otherwise, an extinction
    // of 2 over a distance of 0.5 leaves exp(-1), about 0.37.
    const double d = met ? hit.dist : 0.0;
    const Color T(float(std::exp(-double(sigmaT[0]) * d)), float(std::exp(-double(sigmaT[1]) * d)),
                  float(std::exp(-double(sigmaT[2]) * d)));
    lightColor *= T;
    secondLightColor *= T;
  }
  return PointParticleBSDF::eval(rc, direction, lightColor, secondLightColor, lightProbability, flags);
}

// The caller owns the returned context and must release it.
KaloContext* ScatterParticleBSDF::getNewContext(const KaloContext& rc, int& samplerId, int flag) {
  if (!flag) return nullptr;
  samplerId = kScatterVolumeSamplerId + 1;
  return const_cast<KaloContext&>(rc).newSpawnContext(KUtils::raykind::kSpawned, colour, 0x8010u, rc.normal);
}

// u picks the angle to the incoming direction and a second sample value the turn around it. The
// weight goes into nrc.rayWeight; the return value just tells whether a direction was set up.
float ScatterParticleBSDF::setupContext(const KaloContext& rc, KaloContext& nrc, float u, int flag) {
  if (!flag) return 0.0f;
  const Vector d = rc.rayDir;
  float cosT, pdf;
  Vector a(1.0f, 0.0f, 0.0f), b(0.0f, 1.0f, 0.0f), w(0.0f, 0.0f, 1.0f);
  // The inversion below divides by 2g. Near zero the scattering is uniform, so the cosine is
  // spread evenly and the fixed axes serve as well as a frame about the ray.
  if (std::fabs(g) < 1e-6f) {
    cosT = 2.0f * u - 1.0f;
    pdf = 0.5f;
  } else {
    // Inverts the Henyey-Greenstein distribution: for g = 0.5, u = 0 gives cosT = -1, u = 0.5
    // gives 0.6875 and u = 1 gives 1.
    const float s = (1.0f - g * g) / (1.0f - g + 2.0f * g * u);
    cosT = std::max(-1.0f, std::min(1.0f, (1.0f + g * g - s * s) / (2.0f * g)));
    const float base = 1.0f + g * g - 2.0f * g * cosT;
    // Density over the cosine, not the solid angle; uniform scattering has 0.5 on this scale.
    pdf = (1.0f - g * g) * 0.5f / (base * std::sqrt(base));
    if (!frameBuilt) {
      frameA = KUtils::diffuselobe::tangentOf(d);
      frameB = KUtils::cross(d, frameA);
      axis = d;
      frameBuilt = 1;
    }
    a = frameA;
    b = frameB;
    w = axis;
  }
  const float v = phase(g, cosT);
  const float weight = pdf > 0.0f ? v * 0.5f / pdf : 0.0f;
  const float phi = 6.2831855f * getDMCParam(nrc, 1);
  const float sinT = std::sqrt(std::max(0.0f, std::min(1.0f, 1.0f - cosT * cosT)));
  const Vector dir = a * (sinT * std::cos(phi)) + b * (sinT * std::sin(phi)) + w * cosT;
  nrc.sampleWeight = pdf;
  // h is the normal of the mirror that would turn d into dir, and the ray differentials are
  // reflected about it. For an almost unchanged direction h stays near zero and so do the
  // corrections.
  Vector h = dir - d;
  const float hl = h.length();
  if (hl > 1e-12f) h = h / hl;
  nrc.rayDiffs.dDdx = rc.rayDiffs.dDdx - h * (2.0f * KUtils::dot(rc.rayDiffs.dDdx, h));
  nrc.rayDiffs.dDdy = rc.rayDiffs.dDdy - h * (2.0f * KUtils::dot(rc.rayDiffs.dDdy, h));
  nrc.rayDir = dir;
  nrc.rayDirDiff = dir;
  for (int i = 0; i < 3; i++) nrc.rayOrigin[i] = rc.hitPoint[i];
  nrc.tmin = 0.0;
  nrc.tmax = rc.settings && rc.settings->distanceLimitOn ? rc.settings->distanceLimit : 1e18;
  nrc.rayWeight = colour * weight;
  return 1.0f;
}

void ScatterParticleBSDF::traceForward(KaloContext& rc, int doDiffuse) {
  rc.result.transparency = transparency;
  rc.result.alpha = Color(std::max(0.0f, 1.0f - transparency.r), std::max(0.0f, 1.0f - transparency.g),
                          std::max(0.0f, 1.0f - transparency.b));
  rc.result.alphaTransparency = transparency;
  rc.result.followingTransparency = transparency;
  if (!doDiffuse) return;
  // The light the point gets from everything but the lights: one ray by
  // the phase function, on through the medium (which scatters it again
  // until the bounce limit).
  int id = 0;
  KaloContext* nc = getNewContext(rc, id, 1);
  if (!nc) return;
  struct Release {
    KaloContext* c;
    ~Release() { c->releaseContext(); }
  } release{nc};
  // The index and sampler id must be in place before the sample values are drawn from this
  // context.
  nc->setSampleIndex(rc.sampleIndex, rc.sampleCount);
  nc->samplerId = id;
  const float w = setupContext(rc, *nc, getDMCParam(*nc, 0), 1);
  if (!(w > 0.0f)) return;
  // Counts the bounce that ScatterVolume::sample compares with its limit: with 5 bounces, depths 0
  // to 4 scatter and depth 5 only dims.
  nc->scatterDepth = rc.scatterDepth + 1;
  nc->pathWeight = rc.pathWeight * nc->rayWeight;
  nc->getInterface().traceAndShade();
  const Color c = nc->result.color;
  // Adds to the colour already in the result; a non-finite path is dropped so that it cannot spoil
  // it.
  if (std::isfinite(c.r) && std::isfinite(c.g) && std::isfinite(c.b)) rc.result.color += nc->rayWeight * c;
}

}  // namespace KaloFastSSS2
