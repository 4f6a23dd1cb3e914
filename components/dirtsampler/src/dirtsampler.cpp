/*
 * Estimates how much of a point's surroundings is blocked, one ray per sample. The caller runs
 * init, which builds a frame around the lobe's axis, and then integrateAdaptive, which hands the
 * sampler to the core's integration. For each sample value, sample turns it into a direction,
 * follows the ray up to the radius, weighs the hits with occluderWeight and returns a blend of the
 * two colours. The occlusion also adds up in the sampler itself, so one object serves one
 * integration at a time.
 */
#include "dirtsampler/dirtsampler.h"

#include <algorithm>
#include <cmath>

#include "kalo/brdf.h"
#include "kalo/context.h"
#include "kalo/flags.h"
#include "kalo/interface.h"
#include "kalo/scene.h"
#include "kalo/shade.h"

namespace KUtils {

namespace {

constexpr float kTwoPi = 6.2831855f;

// A zero vector comes back unchanged, since 0 >= 0 holds; the test also avoids an overflowing 1 /
// len.
Vector normalized(const Vector& v) {
  const float len = v.length();
  const float big = std::max(std::fabs(v.x), std::max(std::fabs(v.y), std::fabs(v.z)));
  return big >= 1e18f * len ? v : v * (1.0f / len);
}

Vector mirror(const Vector& d, const Vector& n) { return d - n * (2.0f * dot(d, n)); }

}  // namespace

// An empty inverted list contains every id, so callers test empty() first and treat an empty list
// as no filter.
bool DirtIdList::contains(std::int32_t id) const {
  const bool found = std::binary_search(ids.begin(), ids.end(), id);
  return inverted ? !found : found;
}

// Keeps the list pointers, so both lists must outlive the sampler. With list mode 1 and no
// occluder ids, every hit would fail the membership test.
DirtSampler::DirtSampler(const DirtIdList* r, const DirtIdList* o, int mode_)
    : receivers(r), occluders(o), listMode((o && !o->empty()) ? mode_ : 0) {
  fixedSample0 = -1.0f;
}

void DirtSampler::init(const KaloContext& rc, const Vector& normal, float radius_, float spread_, int onlySelf_,
                       float falloff_, float side_, int occluderTransparency_, const Vector& position,
                       const Color& occludedColor, const Color& unoccludedColor, bool traceThrough_, int ignoreSelf_,
                       int mode_, int environment_, int passExcluded_) {
  radius = radius_;
  spread = spread_;
  onlySelf = onlySelf_;
  falloff = falloff_;
  mode = mode_;
  W = mode == 1 ? mirror(rc.rayDir, normal) : normal;
  // Divides by the larger of the two projections. For a unit W its square is at least 0.5, so the
  // frame stays defined for any axis: W = (0, 1, 0) takes the second branch and gives U = (1, 0,
  // 0).
  if (W.x * W.x + W.z * W.z > W.x * W.x + W.y * W.y)
    U = Vector(-W.z, 0.0f, W.x) * (1.0f / std::sqrt(W.x * W.x + W.z * W.z));
  else
    U = Vector(W.y, -W.x, 0.0f) * (1.0f / std::sqrt(W.x * W.x + W.y * W.y));
  V = cross(W, U);
  side = side_;
  occluderTransparency = occluderTransparency_;
  traceThrough = traceThrough_;
  ignoreSelf = ignoreSelf_;
  occluded = occludedColor;
  unoccluded = unoccludedColor;
  environment = environment_;
  passExcluded = passExcluded_;
  // The core keeps no ray bias of its own: rays skip the primitive they
  // start on instead.
  origin = position;
  occlusion = 0.0f;
}

Vector DirtSampler::direction(const KaloContext& rc, float u, float a) const {
  const float phi = kTwoPi * a;
  const float s = spread;
  auto fromFrame = [&](float cosT, float sinT) {
    return normalized(U * (sinT * std::cos(phi)) + V * (sinT * std::sin(phi)) + W * cosT);
  };
  if (mode == 0) {
    // u = 1 points along W and u = 0 lies at a right angle to it. Spread 0 gives cosT = u in both
    // forms; spread 1 turns u = 0.25 into 0.5, nearer the axis, and spread -1 turns u = 0.75 into
    // 0.5, further from it.
    const float cosT = s >= 0.0f ? std::pow(u, 1.0f / (s + 1.0f)) : 1.0f - std::pow(1.0f - u, 1.0f / (1.0f - s));
    return fromFrame(cosT, std::sqrt(std::max(0.0f, 1.0f - cosT * cosT)));
  }
  if (mode < 1 || mode > 3) return Vector(0, 0, 0);
  // A negative spread means a perfect mirror: each sample gets the same direction.
  if (s < 0.0f) return mirror(rc.rayDir, rc.normal);
  if (mode == 1 || mode == 2) {
    const float cosT = std::pow(u, 1.0f / (s + 1.0f));
    const Vector m = fromFrame(cosT, std::sqrt(std::max(0.0f, 1.0f - cosT * cosT)));
    // In mode 1 init has already mirrored W, so the lobe is used directly; in mode 2 it surrounds
    // the normal and the ray is mirrored at it.
    return mode == 1 ? m : mirror(rc.rayDir, m);
  }
  // c is the squared cosine of the tilt; u = 0 gives c = 1, the axis itself.
  const float c = 1.0f / (1.0f + std::max(0.0f, -std::log(1.0f - u)) / (s + 1.0f));
  const Vector m = fromFrame(std::sqrt(c), std::sqrt(1.0f - c));
  return mirror(rc.rayDir, m);
}

float DirtSampler::occluderWeight(const KaloContext& rc, int hitObject, double dist) const {
  if (!onlySelf) {
    if (hitObject < 0) return 0.0f;
    const int id = listsHoldRenderIds ? renderIdOfGeom(rc, hitObject) : hitObject;
    const bool member = occluders && !occluders->empty() && occluders->contains(id);
    // List mode 0 drops hits on listed objects, list mode 1 keeps only those.
    if (int(member) != listMode) return 0.0f;
  } else if (hitObject != rc.geomId) {
    return 0.0f;
  }
  if (ignoreSelf && hitObject == rc.geomId) return 0.0f;
  if (rc.geomId < 0) return 0.0f;
  const int self = listsHoldRenderIds ? rc.renderId : rc.geomId;
  if (receivers && !receivers->empty() && receivers->contains(self)) return 0.0f;
  // At half the radius a falloff of 2 gives 0.5 * 0.5 = 0.25.
  if (falloff > 1e-6f) return std::pow(1.0f - float(dist) / radius, falloff);
  return 1.0f;
}

Color DirtSampler::sample(KaloContext& rc, KaloContext& nrc, float u) {
  const float a = storedAzimuth >= 0.0f ? storedAzimuth : BRDFSampler::getDMCParam(nrc, 1);
  const Vector dir = direction(rc, u, a);
  // A rejected direction returns black and adds nothing to the occlusion; the sign of side chooses
  // which side of the geometric surface counts.
  if (dot(dir, rc.gnormal) * side < 0.0f) {
    validity = 0.0f;
    return Color(0.0f);
  }
  validity = 1.0f;
  nrc.rayDir = dir;
  nrc.rayDirDiff = dir;
  nrc.rayOrigin[0] = origin.x;
  nrc.rayOrigin[1] = origin.y;
  nrc.rayOrigin[2] = origin.z;
  // Object in the high half, primitive in the low one. The unsigned cast keeps a negative
  // primitive id from spreading its sign into the object's half.
  nrc.skipTag = (std::int64_t(rc.geomId) << 32) | std::uint32_t(rc.primId);
  nrc.tmin = 0.0;
  nrc.tmax = radius;

  const int segments = traceThrough ? transparencyDepth : 1;
  float sum = 0.0f, throughput = 1.0f, nudge = 0.0f;
  KaloHitRecord hit{};
  for (int i = 0; i < segments; ++i) {
    if (!nrc.getInterface().findNearest(nrc.skipTag, &hit)) break;
    // A hit at the segment's start is stepped over without being weighed. The steps grow, 1e-6,
    // 3e-6, 7e-6, so stacked surfaces cannot hold the ray, and each one uses up a segment.
    if (traceThrough && hit.dist - nrc.tmin <= 1e-6) {
      nudge = 2.0f * nudge + 1e-6f;
      nrc.tmin += nudge;
      continue;
    }
    nudge = 0.0f;
    const float f = (hit.surfaceFlags & surfaceflags::kNoOcclusion) ? 0.0f : occluderWeight(rc, hit.geomId, hit.dist);
    // T stays 0 unless the branch below runs, so a hit that does not occlude still ends the ray
    // when excluded objects are not passed over.
    float T = 0.0f;
    if (occluderTransparency || (f == 0.0f && passExcluded)) {
      if (hit.dist >= radius) break;
      nrc.setRayResult(nrc.rayKind, &hit, 0);
      if (f == 0.0f && passExcluded) {
        // Not occluding and passed over: fully transparent.
        T = 1.0f;
      } else if (hit.shadeable) {
        // The occluder's own shader says how much it lets through.
        nrc.result.color = Color(0.0f);
        // Preset to fully transparent: a shader that leaves this alone lets everything through.
        nrc.result.transparency = Color(1.0f);
        nrc.result.alpha = Color(0.0f);
        nrc.result.alphaTransparency = Color(1.0f);
        hit.shadeable->shade(nrc.getInterface());
        const Color& t = nrc.result.transparency;
        T = (t.r + t.g + t.b) * 0.33333334f;
      }
    }
    // Each hit blocks its share of what earlier ones let through: two hits with f = 1 and T = 0.25
    // give 0.75 + 0.25 * 0.75 = 0.9375.
    sum += f * throughput * (1.0f - T);
    throughput *= T;
    if (throughput < 1e-6f) break;
    if (traceThrough) {
      // Distances stay measured from the sample's origin: the next segment
      // starts at this hit's distance and skips its primitive.
      nrc.tmin = hit.dist;
      nrc.skipTag = (std::int64_t(hit.geomId) << 32) | std::uint32_t(hit.primId);
    }
  }
  // A plain sum over the samples, not an average; multiplyLight is what rescales it.
  occlusion += sum;
  // The unoccluded part sees the environment along the sample, when asked.
  Color E(1.0f);
  // A fully blocked sample skips the lookup, since its environment share would be 0.
  if (environment && sum <= 0.999999f) {
    nrc.rayDir = dir;
    nrc.result.color = Color(1.0f);
    nrc.getInterface().evalEnvironment();
    E = nrc.result.color;
  }
  return occluded * sum + E * (1.0f - sum) * unoccluded;
}

// Needs init to have run on the sampler; the occlusion is then read from the sampler, apart from
// the returned colour.
Color integrateAdaptive(DirtSampler& sampler, KaloContext& rc, KaloContext& nrc, int count, int seedId) {
  Color result(0.0f);
  integrate(result, sampler, rc, nrc, count, seedId);
  return result;
}

}  // namespace KUtils
