/*
 * Computes the light that the material gathers from under its surface. SSSLightMap builds the
 * core's irradiance maps from the parameter block, and two samplers supply the values stored in
 * them: light at the point itself, and light from where the view ray leaves the object.
 * FastSSSSampler works without a map and traces one scatter ray per call. All three samplers add
 * direct light through the rough diffuse BRDF to a forward trace read from the context's result.
 * The caller must fill in their public fields before sampling; the two map samplers shade with
 * their ctx field and ignore the context passed in.
 */
#include "lightmap.h"

#include <cmath>

#include "fastsssbsdf.h"
#include "fastsssmtl.h"
#include "kalo/core.h"
#include "kalo/flags.h"
#include "kalo/interface.h"
#include "kalo/lights.h"
#include "max/params/iparamb2.h"

namespace KaloFastSSS {

using KUtils::Color;
using KUtils::KaloContext;
using KUtils::Vector;
namespace rayflags = KUtils::rayflags;

namespace {
// What a context shading a point for a sampler carries: no scattered GI,
// exclusive light rays.
constexpr std::uint32_t kSamplerFlags = rayflags::kScatteredGIOff | rayflags::kExclusive2 | rayflags::kExclusive;

int lightManagerMIS(KaloContext& rc) { return rc.getLightManager() ? rc.getLightManager()->useMIS(rc) : 0; }

// Packs the geometry into the high 32 bits and the primitive into the low ones: 2 and 5 give
// 8589934597. The unsigned cast matters for a negative primitive, whose sign bits would otherwise
// overwrite the geometry.
std::int64_t skipTagOf(int geom, int prim) {
  return geom < 0 ? -1 : (std::int64_t(geom) << 32) | std::int64_t(std::uint32_t(prim));
}
}  // namespace

void fillLightMapSettings(KUtils::IrradianceMapSettings& s, int interpolationSamples, int prepassRate) {
  KUtils::fillLightMapSettings(s, {.interpolationSamples = interpolationSamples, .prepassRate = prepassRate});
}

// The frame is ignored. The map returned goes back through deleteIrradianceMap, and threads must
// be set before this call because init reads it.
KUtils::IrradianceMap* SSSLightMap::createIrradianceMap(int) {
  KUtils::IrradianceMap* map = KUtils::newDefaultIrradianceMap();
  if (!map) return nullptr;
  int interpolation = 128, rate = -1;
  if (IParamBlock2* pb = mtl ? mtl->paramBlock() : nullptr) {
    interpolation = pb->GetInt(kInterpolationSamples, 0);
    rate = pb->GetInt(kPrepassRate, 0);
  }
  KUtils::IrradianceMapSettings s;
  fillLightMapSettings(s, interpolation, rate);
  map->init(threads, s, 1);
  return map;
}

void SSSLightMap::deleteIrradianceMap(KUtils::IrradianceMap* map) {
  if (map) KUtils::deleteDefaultIrradianceMap(map);
}

KUtils::IrradianceMap* SSSLightMap::current(const KaloContext& ctx) const {
  if (index < 0 || !ctx.getCore()) return nullptr;
  return ctx.getCore()->getIrradianceMap(index);
}

Color SSSLightMapSampler::sample(KaloContext&, int, int, KUtils::IrradianceMapSample* record) {
  KaloContext& c = *ctx;
  DiffuseBRDF_roughness brdf;
  brdf.color = color;
  brdf.roughness = roughness;
  brdf.multipleImportance = lightManagerMIS(c);
  // The whole word is saved because some of the added bits may already be set; clearing them
  // afterwards would take them from the caller.
  const std::uint32_t flags = c.rayFlags;
  c.rayFlags |= kSamplerFlags;
  c.rayDepth++;
  Color result = c.evalLight(brdf);
  DiffuseBRDF_roughness::traceForwardWith(color, c, doDiffuse);
  result += c.result.color;
  if (record) KUtils::packRGBE(result, record->color);
  c.rayFlags = flags;
  c.rayDepth--;
  return result;
}

// The direction and side are written after setRayResult so that they replace those of the traced
// ray.
void viewFromOutside(KaloContext& n, const KUtils::KaloHitRecord& hit) {
  n.setRayResult(n.rayKind, &hit, 0);
  // Seen against the normal, from the side the light that leaves the
  // object there comes from: the light loop lights that side.
  n.rayDir = -hit.normal;
  n.rayDirDiff = n.rayDir;
  n.backSide = 0;
}

Color SSSBackScatterSampler::sample(KaloContext&, int, int, KUtils::IrradianceMapSample* record) {
  KaloContext& c = *ctx;
  Color result(0.0f);
  if (depth > 0.0f) {
    KaloContext* n = c.newSameContext(0);
    if (n) {
      // Gives the context back on every way out of the block.
      struct Release {
        KaloContext* n;
        ~Release() { n->releaseContext(); }
      } release{n};
      n->clear(0, 1, 0, 0, 0);
      // Its shading writes no channel of the pixel.
      n->channels = nullptr;
      for (int i = 0; i < 3; i++) n->rayOrigin[i] = c.hitPoint[i];
      n->rayDir = c.rayDir;
      n->tmin = 0.0;
      const float len = c.rayDir.length();
      // Ray distances count in lengths of rayDir, which need not be 1: depth 0.2 with length 2
      // gives tmax 0.1. The hit distance is multiplied back below.
      n->tmax = len > 0.0f ? double(depth) / double(len) : 0.0;
      // The ray starts on the surface with tmin 0, so the primitive it starts from has to be
      // skipped.
      n->skipTag = skipTagOf(c.geomId, c.primId);
      n->rayDepth = c.rayDepth + 1;
      n->rayFlags = c.rayFlags | kSamplerFlags;
      KUtils::KaloHitRecord hit{};
      if (n->getInterface().findNearest(n->skipTag, &hit)) {
        const double d = hit.dist * double(len);
        // Only where the ray leaves the object (the back of the surface).
        if (d < double(depth) && hit.backSide) {
          viewFromOutside(*n, hit);
          DiffuseBRDF_roughness brdf;
          brdf.color = color;
          brdf.roughness = roughness;
          brdf.multipleImportance = lightManagerMIS(c);
          const Color l = n->evalLight(brdf);
          n->result.setTransparentBlack();
          brdf.traceBSDFForward(*n, doDiffuse);
          // Linear fade: crossing 0.1 of a depth of 0.2 keeps half the light.
          result = (l + n->result.color) * float(1.0 - d / double(depth));
        }
      }
    }
  }
  if (record) KUtils::packRGBE(result, record->color);
  return result;
}

// Drops the smaller of y and z, so the length divided by is not zero for a nonzero normal; (0, 0,
// 1) gives u = (-1, 0, 0). A zero normal gets a fixed u.
void tangentsOf(const Vector& n, Vector& u, Vector& v) {
  if (n.z * n.z + n.x * n.x > n.x * n.x + n.y * n.y) {
    const float l = std::sqrt(n.z * n.z + n.x * n.x);
    u = Vector(-n.z / l, 0.0f, n.x / l);
  } else {
    const float l = std::sqrt(n.x * n.x + n.y * n.y);
    u = l > 0.0f ? Vector(n.y / l, -n.x / l, 0.0f) : Vector(1.0f, 0.0f, 0.0f);
  }
  v = cross(n, u);
}

// One value chooses the layer and then, rescaled to 0..1, the radius. With means 0.5 and 0.4, h is
// 0.444; uValue 0.2 picks the deep layer, t is 0.671, and radii 5 and 10 give r = 8.35 with weight
// 2.25. The weight makes up for the chance of the choice.
bool FastSSSSampler::pick(float turn, float uValue, float shallowMean, float deepMean, float shallowRadius,
                          float deepRadius, float radiusExponent, Pick& out) {
  const float both = shallowMean + deepMean;
  if (!(both > 0.0f)) return false;
  const float h = deepMean / both;
  float r, k;
  // A black deep layer gives h = 0 and always lands here; a black shallow one gives h = 1, which a
  // uValue below 1 never reaches, so 1 - h is not zero.
  if (uValue >= h) {
    const float t = std::sqrt((uValue - h) / (1.0f - h));
    r = shallowRadius * t;
    k = 1.0f / (1.0f - h);
    out.deep = false;
  } else {
    const float t = std::sqrt(uValue / h);
    r = shallowRadius + (deepRadius - shallowRadius) * t;
    k = 1.0f / h;
    out.deep = true;
  }
  const float angle = turn * 6.2831855f;
  float x = std::cos(angle) * r, y = std::sin(angle) * r;
  const float len = std::sqrt(x * x + y * y);
  // The remap leaves the deep radius fixed and moves points inside it: with exponent 2 and deep
  // radius 10, 5 becomes 2.5. A zero length or radius would divide by zero.
  if (len > 0.0f && deepRadius > 0.0f && radiusExponent != 1.0f) {
    const float remapped = deepRadius * std::pow(len / deepRadius, radiusExponent);
    x *= remapped / len;
    y *= remapped / len;
  }
  out.x = x;
  out.y = y;
  out.weight = k;
  return true;
}

Color FastSSSSampler::sample(KaloContext& c, KaloContext& n, float uValue) {
  const FastSSSCache& cache = mtl->cache();
  const float turn = fixedAngle >= 0.0f ? fixedAngle : KUtils::BRDFSampler::getDMCParam(n, 1);
  ShadeContext& sc = c.getInterface();
  Color s = blendLayer(cache.shallowColor, cache.shallowMap, cache.shallowWeight, sc);
  Color d = blendLayer(cache.deepColor, cache.deepMap, cache.deepWeight, sc);
  auto powc = [&](const Color& x) {
    // The clamps below keep pow from returning NaN for a negative channel.
    if (cache.colorExponent == 1.0f) return x;
    return Color(std::pow(std::fmax(x.r, 0.0f), cache.colorExponent),
                 std::pow(std::fmax(x.g, 0.0f), cache.colorExponent),
                 std::pow(std::fmax(x.b, 0.0f), cache.colorExponent));
  };
  s = powc(s);
  // The deep layer gets only what the shallow one leaves: 0.5 over 0.8 gives 0.4, together 0.9.
  d = powc(d) * Color(std::fmax(0.0f, 1.0f - s.r), std::fmax(0.0f, 1.0f - s.g), std::fmax(0.0f, 1.0f - s.b));
  Pick p;
  if (!pick(turn, uValue, s.intensity(), d.intensity(), cache.shallowRadius, cache.deepRadius, cache.radiusExponent, p))
    return Color(0.0f);
  const Color layer = p.deep ? d : s;

  // Aimed from below the surface at a point of the tangent plane about P.
  const double q[3] = {point[0] + double(p.x * u.x + p.y * v.x), point[1] + double(p.x * u.y + p.y * v.y),
                       point[2] + double(p.x * u.z + p.y * v.z)};
  Vector dir(float(q[0] - origin[0]), float(q[1] - origin[1]), float(q[2] - origin[2]));
  const float len = dir.length();
  if (!(len > 0.0f)) return Color(0.0f);
  dir = dir / len;
  for (int i = 0; i < 3; i++) n.rayOrigin[i] = origin[i];
  n.rayDir = dir;
  n.rayDirDiff = dir;
  n.tmin = 0.0;
  n.tmax = 2.0 * double(cache.deepRadius);
  KUtils::KaloHitRecord hit{};
  if (!n.getInterface().findNearest(skipTag, &hit)) return Color(0.0f);
  // Not too far sideways in the tangent plane of the shading point, and
  // leaving the object there.
  const Vector off(float(hit.point[0] - point[0]), float(hit.point[1] - point[1]), float(hit.point[2] - point[2]));
  const Vector side = off - normal * dot(off, normal);
  if (side.length() > 2.0f * cache.deepRadius || dot(hit.normal, dir) < 0.0f) return Color(0.0f);

  viewFromOutside(n, hit);
  // Runs after viewFromOutside because the map is evaluated at the exit point held in n. A zero or
  // non-finite result leaves the normal unbent.
  if (cache.bumpMap && cache.bumpOn) {
    const Point3 pert = cache.bumpMap->EvalNormalPerturb(n.getInterface());
    const Point3 w = n.getInterface().VectorTo(pert, REF_WORLD);
    Vector nn = n.normal + Vector(w.x, w.y, w.z) * cache.bumpAmount;
    const float l = nn.length();
    if (l > 0.0f && std::isfinite(l)) n.normal = nn / l;
  }
  if (p.weight < 0.0f) return Color(0.0f);
  brdf.color = layer;
  brdf.roughness = cache.diffuseRoughness;
  brdf.multipleImportance = lightManagerMIS(c);
  Color result = n.evalLight(brdf) * p.weight;
  brdf.traceForward(n, 1);
  result += n.result.color * p.weight;
  // The running total over the calls, which multiplyLight scales.
  sum += result;
  return result;
}

}  // namespace KaloFastSSS
