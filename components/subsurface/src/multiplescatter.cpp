/*
 * Estimates the light scattered many times under a surface point. Modes 0 and 1 read it from a
 * store of lit samples; the other modes integrate it by tracing. For tracing, one probe context
 * first measures the object's thickness and is then reused for each sample. A sample starts at an
 * entry point below the surface, shoots outward to where the object ends, gathers the light there
 * and weighs it by the dipole profile over the sampling density.
 */
#include "subsurface/multiplescatter.h"

#include <algorithm>
#include <cmath>

#include "kalo/brdf.h"
#include "kalo/context.h"
#include "kalo/core.h"
#include "kalo/flags.h"
#include "kalo/interface.h"
#include "kalo/irradiancemap.h"
#include "kalo/lights.h"
#include "kalo/lobeframe.h"
#include "subsurface/fastsss2bsdf.h"
#include "subsurface/roughdiffuse.h"

namespace KUtils {

namespace {
constexpr float kTwoPi = 6.2831855f;
constexpr int kSamplerTag = 16409922;
constexpr int kMaxExitTraces = 5;

float channel(const Color& col, int c) { return c == 0 ? col.r : (c == 1 ? col.g : col.b); }

// A white rough-diffuse lobe's light at a probed point, seen from outside
// (the light that enters there).
Color irradianceAt(KaloContext& ctx, KaloContext& probe, const KaloHitRecord& hit, int scatterGI, int doDiffuse) {
  // The hit handed in is a back-side one, seen from within. Direction and side are overwritten
  // after the result is set, so the lobe is lit as if viewed head-on from outside.
  probe.setRayResult(probe.rayKind, &hit, 0);
  probe.rayDir = -hit.normal;
  probe.rayDirDiff = probe.rayDir;
  probe.backSide = 0;
  DiffuseBRDF_roughness brdf;
  brdf.color = Color(1.0f);
  brdf.multipleImportance = ctx.getLightManager() ? ctx.getLightManager()->useMIS(ctx) : 0;
  Color e = probe.evalLight(brdf);
  if (scatterGI && doDiffuse && probe.getLightManager()) e += probe.getLightManager()->getIrradiance(probe, doDiffuse);
  return e;
}
}  // namespace

// Gives zeros when there is no core or no frame data, so callers can add it unconditionally.
void frameOrigin(const KaloContext& rc, double out[3]) {
  KaloCore* core = rc.getCore();
  const KaloFrameData* f = core ? core->getFrameData() : nullptr;
  for (int i = 0; i < 3; i++) out[i] = f ? f->sceneOffset[i] : 0.0;
}

void absoluteHitPoint(const KaloContext& rc, float out[3]) {
  double o[3];
  frameOrigin(rc, o);
  // The sum is formed in double and narrowed last, so a large offset costs no precision before the
  // final rounding.
  for (int i = 0; i < 3; i++) out[i] = float(rc.hitPoint[i] + o[i]);
}

Color estimateFromStore(const SSSSampleStore* store, const float q[3], const FastSSS2Coeffs& k, bool transformed) {
  if (!store || !store->root()) return Color(0.0f);
  const Color e = store->lookup(q, k);
  // The lookup is a weighted mean of irradiance and carries no reflectance of its own, so Rd
  // supplies it unless the caller asks for the bare mean.
  return transformed ? e : e * k.Rd;
}

float SSSMultipleScatterSampler::sampleRadius(float z, float R, float u) {
  // The near field of a source at depth z, z r / (r^2 + z^2)^(3/2) along
  // the radius, cut at R: the profile falls no slower, so no sample weighs
  // more than a bounded multiple of the mean.
  const double zz = double(z), reach = 1.0 - zz / std::sqrt(double(R) * double(R) + zz * zz);
  // Inverts the cumulative distribution, where w stands for z / sqrt(r^2 + z^2). With z 1, a very
  // large R and u 0.5, w is 0.5 and r is sqrt(1 / 0.25 - 1) = 1.73. A w of zero would mean an
  // infinite radius, hence the return of R.
  const double w = 1.0 - double(u) * reach;
  if (!(w > 0.0)) return R;
  const double r = zz * std::sqrt(std::max(0.0, 1.0 / (w * w) - 1.0));
  // Rounding must not push r past R, where areaDensity is zero and the sample would be lost.
  return float(std::min(r, double(R)));
}

// Density per unit area of the radii sampleRadius draws; the two must change together. The r of
// the ring's circumference has cancelled, so the centre stays finite: z 1, r 0 and a very large R
// give 1 / (2 pi), or 0.159.
float SSSMultipleScatterSampler::areaDensity(float z, float R, float r) {
  if (!(r >= 0.0f) || r > R || !(z > 0.0f)) return 0.0f;
  const double zz = double(z), reach = 1.0 - zz / std::sqrt(double(R) * double(R) + zz * zz);
  if (!(reach > 0.0)) return 0.0f;
  const double d2 = double(r) * double(r) + zz * zz;
  return float(zz / (2.0 * 3.14159265358979 * d2 * std::sqrt(d2)) / reach);
}

float SSSMultipleScatterSampler::profileIntegral(const FastSSS2Coeffs& k, int c, float R, float t) {
  // The profile's two sources integrate over a disc in closed form:
  // 2 pi z (e^(-s D1) / D1 - e^(-s D2) / D2), D1 = sqrt(t^2 + z^2),
  // D2 = sqrt(R^2 + t^2 + z^2).
  const double s = k.sigmaTr[c];
  double sum = 0.0;
  for (double z : {double(k.zr[c]), double(k.zv[c])}) {
    // A source of zero depth adds nothing, and with t 0 it would divide by zero.
    if (!(z > 0.0)) continue;
    const double d1 = std::sqrt(double(t) * double(t) + z * z);
    const double d2 = std::sqrt(double(R) * double(R) + d1 * d1);
    sum += 2.0 * 3.14159265358979 * z * (std::exp(-s * d1) / d1 - std::exp(-s * d2) / d2);
  }
  // The factor albedo / 4 is the one dipoleProfile applies, so the two stay in proportion.
  return float(double(k.albedo[c]) / 4.0 * sum);
}

float SSSMultipleScatterSampler::samplingDepth(const FastSSS2Coeffs& k, int c) const {
  // A source at the surface would put every sample on the point.
  return std::max(k.zr[c], 1e-7f * std::min(radiusLimit, 1e17f));
}

Color SSSMultipleScatterSampler::sample(KaloContext& ctx, KaloContext& sub, float uc) {
  const FastSSS2Coeffs& k = *coeffs;
  const bool hasBack = back && thickness >= 0.0f;
  if (!front && !hasBack) return Color(0.0f);
  // The channel by its share of the reflectance.
  int c = 0;
  // Walks the running sum: shares 0.5, 0.3, 0.2 and uc 0.6 stop at channel 1, where the sum is
  // 0.8. The bound on c catches sums that round to just under 1.
  float acc = probability[0];
  while (c < 2 && uc >= acc) acc += probability[++c];
  // Reached with a zero share when the reflectance is black and the shares are all zero.
  if (!(probability[c] > 0.0f)) return Color(0.0f);
  const float ur = BRDFSampler::getDMCParam(sub, 1), ua = BRDFSampler::getDMCParam(sub, 2);
  const float backShare = !hasBack ? 0.0f : (front ? 0.5f : 1.0f);
  // The third random parameter is drawn only when both sides are lit; with one side lit the choice
  // is certain and sideProb is 1.
  const bool down = hasBack && (!front || BRDFSampler::getDMCParam(sub, 3) < backShare);
  const float sideProb = down ? backShare : 1.0f - backShare;
  const float r = sampleRadius(samplingDepth(k, c), radiusLimit, ur);
  const float phi = ua * kTwoPi;
  const float x = std::cos(phi) * r, y = std::sin(phi) * r;
  for (int i = 0; i < 3; i++) {
    const float ui = i == 0 ? u.x : (i == 1 ? u.y : u.z), vi = i == 0 ? v.x : (i == 1 ? v.y : v.z);
    sub.rayOrigin[i] = entry[c][i] + double(x * ui + y * vi);
  }
  sub.rayDir = down ? -n : n;
  sub.rayDirDiff = sub.rayDir;
  sub.tmin = 0.0;
  sub.tmax = double(down ? thickness : depth[c]) + double(std::min(radiusLimit, 1e17f));
  KaloHitRecord hit{};
  if (!sub.getInterface().findNearest(-1, &hit)) return Color(0.0f);
  // Only where the probe leaves the same object.
  if (!hit.backSide || static_cast<const void*>(hit.shadeable) != object) return Color(0.0f);
  // The profile takes the true distance to the exit point, while the density below uses the radius
  // r on the flat sampling disc.
  double d2 = 0.0;
  for (int i = 0; i < 3; i++) d2 += (hit.point[i] - point[i]) * (hit.point[i] - point[i]);
  float q = 0.0f;
  // Any channel could have drawn this radius, so the density is the mixture over all three.
  // Dividing by the chosen channel's density alone would give wrong weights for the other two.
  for (int j = 0; j < 3; j++)
    if (probability[j] > 0.0f) q += probability[j] * areaDensity(samplingDepth(k, j), radiusLimit, r);
  q *= sideProb;
  if (!(q > 0.0f)) return Color(0.0f);
  const Color e = irradianceAt(ctx, sub, hit, scatterGI, doDiffuse);
  float out[3];
  for (int j = 0; j < 3; j++) {
    // Dividing by the profile's own integral makes even light return Rd on a flat slab. With a
    // known thickness the far disc counts too, even if only one side is lit, so lighting one side
    // yields just that side's share.
    const float z =
        profileIntegral(k, j, radiusLimit) + (thickness >= 0.0f ? profileIntegral(k, j, radiusLimit, thickness) : 0.0f);
    out[j] = z > 0.0f ? channel(k.Rd, j) * channel(e, j) * dipoleProfile(k, j, float(d2)) / (z * q) : 0.0f;
  }
  return Color(out[0], out[1], out[2]);
}

Color estimateMultipleScattering(FastSSS2BSDF& layer, KaloContext& rc, int doDiffuse) {
  const FastSSS2Params& p = *layer.params;
  const FastSSS2Coeffs& k = layer.coeffs;
  if (p.multipleScatteringMode == 0 || p.multipleScatteringMode == 1) {
    float q[3];
    // The store's positions include the scene origin, so the query point must be absolute as well.
    absoluteHitPoint(rc, q);
    return estimateFromStore(layer.source ? layer.source->storeFor(rc) : nullptr, q, k);
  }
  KaloContext* probe = rc.newSpawnContext(raykind::kSpawned, Color(1.0f), 0x8004u, rc.normal);
  if (!probe) return Color(0.0f);
  // Hands the context back on leaving the function, after integrate has finished with it.
  struct Release {
    KaloContext* c;
    ~Release() { c->releaseContext(); }
  } release{probe};
  probe->hasRayDiffs = 0;
  probe->rayFlags |= rayflags::kTransientBit31;
  probe->result.setOpaqueBlack();

  float l[3];
  float lmax = 0.0f;
  for (int c = 0; c < 3; c++) {
    l[c] = k.sigmaTPrime[c] <= 1e-12f ? 0.0f : 1.0f / k.sigmaTPrime[c];
    lmax = std::max(lmax, l[c]);
  }
  // Into the object against the surface's own normal (outward at a front hit).
  const Vector down = -(rc.backSide ? -rc.gnormal : rc.gnormal);
  // The channel with the smallest attenuation reaches farthest: 0.5 gives a limit of 4. If a
  // channel has none, the limit is in effect infinite.
  const float smin = std::min({k.sigmaTr[0], k.sigmaTr[1], k.sigmaTr[2]});
  const float radiusLimit = smin > 1e-12f ? 2.0f / smin : 1e18f;
  for (int i = 0; i < 3; i++) probe->rayOrigin[i] = rc.hitPoint[i];
  probe->rayDir = down;
  probe->rayDirDiff = down;
  probe->tmin = 0.0;
  // The entry depth looks for the far side within twice the longest
  // reduced mean free path; light from behind crosses what lies within
  // the profile's reach.
  const double entryReach = 2.0 * double(lmax);
  probe->tmax = std::max(entryReach, p.backLighting ? double(std::min(radiusLimit, 1e17f)) : 0.0);
  double exitDist = -1.0;
  // Geometry id in the upper half, primitive id in the lower. The unsigned cast stops a negative
  // primitive id from spreading its sign into the upper half.
  std::int64_t skip = rc.geomId < 0 ? -1 : (std::int64_t(rc.geomId) << 32) | std::int64_t(std::uint32_t(rc.primId));
  // Passes through other objects by moving tmin to each hit and skipping that primitive. The sixth
  // trace accepts whatever it meets. The origin stays put, so the distance is always measured from
  // the shaded point.
  for (int t = 0; t <= kMaxExitTraces && probe->tmax > 0.0; t++) {
    KaloHitRecord hit{};
    if (!probe->getInterface().findNearest(skip, &hit)) break;
    if (hit.shadeable == rc.shadeable || t == kMaxExitTraces) {
      exitDist = hit.dist;
      break;
    }
    probe->tmin = hit.dist;
    skip = (std::int64_t(hit.geomId) << 32) | std::int64_t(std::uint32_t(hit.primId));
  }
  SSSMultipleScatterSampler s;
  s.coeffs = &k;
  s.layer = &layer;
  s.object = rc.shadeable;
  s.renderId = rc.renderId;
  s.scatterGI = p.scatterGI;
  s.front = p.frontLighting;
  s.back = p.backLighting;
  // A thickness of -1 means no far side was found, which turns back lighting off in sample.
  s.thickness = exitDist >= 0.0 ? float(exitDist) : -1.0f;
  s.doDiffuse = doDiffuse;
  for (int c = 0; c < 3; c++) {
    // One reduced mean free path deep, but no deeper than the middle of the object: a path of 2 in
    // a slab of thickness 1 enters at 0.5, so the point does not fall outside.
    s.depth[c] = exitDist >= 0.0 && exitDist <= entryReach ? std::min(l[c], float(0.5 * exitDist)) : l[c];
    for (int i = 0; i < 3; i++) {
      const float di = i == 0 ? down.x : (i == 1 ? down.y : down.z);
      s.entry[c][i] = rc.hitPoint[i] + double(di) * double(s.depth[c]);
    }
  }
  for (int i = 0; i < 3; i++) s.point[i] = rc.hitPoint[i];
  const Vector nn = -down;
  s.n = nn;
  s.u = diffuselobe::tangentOf(nn);
  s.v = cross(nn, s.u);
  s.radiusLimit = radiusLimit;
  const float sum = k.Rd.r + k.Rd.g + k.Rd.b;
  for (int c = 0; c < 3; c++) s.probability[c] = sum < 1e-12f ? 0.0f : channel(k.Rd, c) / sum;
  // The sample count is the square: 8 subdivisions give 64. Prepass and indirect diffuse hits make
  // do with one.
  const int W = (isPrepassContext(rc) || rc.diffuseDepth > 0) ? 1 : std::max(1, p.singleScatterSubdivs);
  Color result(0.0f);
  integrate(result, s, rc, *probe, W * W, kSamplerTag);
  return result;
}

}  // namespace KUtils
