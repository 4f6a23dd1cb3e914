/*
 * Shades one surface point of a three-layer scattering material. init() blends and weights the
 * layer colours and has to run first, since everything after it reads those fields. traceForward()
 * then takes one of two paths by the material's algorithm: 0 integrates scatter rays through a
 * spawned context, any other value reads the material's two light maps. eval() gives the light
 * loop a rough diffuse lobe only at points the maps do not serve, so that direct light is counted
 * once.
 */
#include "fastsssbsdf.h"

#include <algorithm>
#include <cmath>

#include "fastsssmtl.h"
#include "kalo/channelsink.h"
#include "kalo/core.h"
#include "kalo/flags.h"
#include "kalo/interface.h"
#include "kalo/irradiancemap.h"
#include "kalo/lights.h"
#include "kalo/render.h"
#include "kalo/sampling.h"

namespace KaloFastSSS {

using KUtils::Color;
using KUtils::KaloContext;
using KUtils::Vector;
namespace rayflags = KUtils::rayflags;

namespace {

float mean(const Color& c) { return (c.r + c.g + c.b) / 3.0f; }
// The part of the light a layer leaves for the next one: 0.3 leaves 0.7. A channel above 1 leaves
// 0, not a negative amount that would darken the layers below.
Color clampedComplement(const Color& c) {
  return Color(std::fmax(0.0f, 1.0f - c.r), std::fmax(0.0f, 1.0f - c.g), std::fmax(0.0f, 1.0f - c.b));
}
Color powColor(const Color& c, float e) {
  // An exponent of 1 keeps the colour as it is (a negative map value too).
  if (e == 1.0f) return c;
  // Negative channels are raised to 0 first, because pow of a negative base with a fractional
  // exponent is not a number.
  return Color(std::pow(std::fmax(c.r, 0.0f), e), std::pow(std::fmax(c.g, 0.0f), e), std::pow(std::fmax(c.b, 0.0f), e));
}
// r * part / whole per channel, 0 where whole is 0 or less.
Color shareOf(const Color& r, const Color& part, const Color& whole) {
  // With x 0.6, p 0.2 and w 0.8 the share is 0.15. The test on w keeps a black channel from
  // dividing by zero.
  auto one = [](float x, float p, float w) { return w > 0.0f ? x * p / w : 0.0f; };
  return Color(one(r.r, part.r, whole.r), one(r.g, part.g, whole.g), one(r.b, part.b, whole.b));
}
void opaqueResult(KaloContext& rc, const Color& c) {
  rc.result.color = c;
  rc.result.transparency.makeZero();
  rc.result.alpha = Color(1.0f);
  rc.result.alphaTransparency.makeZero();
  rc.result.followingTransparency.makeZero();
}
int lightManagerMIS(KaloContext& rc) { return rc.getLightManager() ? rc.getLightManager()->useMIS(rc) : 0; }
Color diffuseIllumination(KaloContext& rc, int doDiffuse) {
  return rc.getLightManager() ? rc.getLightManager()->getIrradiance(rc, doDiffuse) : Color(0.0f);
}

}  // namespace

// The map's colour is scaled by w but not by its own alpha, so it is treated as already multiplied
// by alpha. With col 0.5, a map value of 0.8, alpha 1 and w 0.5 the result is 0.25 + 0.4 = 0.65.
Color blendLayer(const Color& col, Texmap* map, float w, ShadeContext& sc) {
  if (!map) return col;
  const AColor t = map->EvalColor(sc);
  const float a = std::clamp(t.a, 0.0f, 1.0f) * w;
  return Color(col.r * (1.0f - a) + std::fmax(t.r, 0.0f) * w, col.g * (1.0f - a) + std::fmax(t.g, 0.0f) * w,
               col.b * (1.0f - a) + std::fmax(t.b, 0.0f) * w);
}

// Points the maps do not serve: every ray but the camera's own (and its
// continuations), anything behind a diffuse bounce or in a GI engine's pass,
// and every point when the render asks for no maps.
bool FastSSSBSDF::shadedWithoutMaps(const KaloContext& rc) {
  constexpr std::uint32_t kNotMapped =
      rayflags::kIndirectClass | rayflags::kSampled | rayflags::kWeightRecord | rayflags::kGI;  // 0x41030
  if (rc.rayFlags & kNotMapped) return true;
  if (rc.diffuseDepth > 0) return true;
  if (!(rc.rayFlags & rayflags::kCamera)) return true;
  KUtils::KaloCore* core = rc.getCore();
  // Without a core there is no setting to ask, and the point counts as served by the maps.
  return core && core->getSequenceData()->naiveLightMaps != 0;
}

// Points that take one estimate: the prepass's and the core's estimate rays.
bool FastSSSBSDF::takesShallowLight(const KaloContext& rc) { return !rc.backSide; }

// fastShading() gives these points a single lookup for both front layers together, where other
// points get one per layer.
bool FastSSSBSDF::estimatePoint(const KaloContext& rc) {
  return rc.rayClass == KUtils::samplingmode::kEstimate || KUtils::isPrepassContext(rc);
}

int FastSSSBSDF::naiveSampleCount(const KaloContext& rc, int subdivs) {
  // Estimate rays and GI passes make do with one sample. Elsewhere the count is the square of the
  // setting, so 8 subdivs mean 64 samples.
  if (rc.rayClass == KUtils::samplingmode::kEstimate || (rc.rayFlags & (rayflags::kGI | rayflags::kWeightRecord)))
    return 1;
  return subdivs * subdivs;
}

void FastSSSBSDF::init(const KaloFastSSSMtl& m, KaloContext& ctx) {
  mtl = &m;
  const FastSSSCache& c = m.cache();
  ShadeContext& sc = ctx.getInterface();
  Color s = blendLayer(c.shallowColor, c.shallowMap, c.shallowWeight, sc);
  Color d = blendLayer(c.deepColor, c.deepMap, c.deepWeight, sc);
  Color b = blendLayer(c.backColor, c.backMap, c.backWeight, sc);
  // The exponent is applied before the complements are taken, so what a layer leaves for the next
  // follows from its final colour.
  s = powColor(s, c.colorExponent);
  d = powColor(d, c.colorExponent);
  b = powColor(b, c.colorExponent);
  shallow = s;
  // Each layer gets only what the layers above it leave. With s 0.6, d 0.5 and b 0.5, deep is 0.4
  // * 0.5 = 0.2 and back is 0.5 * 0.4 * 0.5 = 0.1. While the inputs stay within 0 to 1, the three
  // together cannot exceed 1.
  deep = clampedComplement(s) * d;
  back = clampedComplement(d) * clampedComplement(s) * b;
  naive = shadedWithoutMaps(ctx) ? 1 : 0;
  total = shallow + deep;
  roughness = c.diffuseRoughness;
  multipleImportance = lightManagerMIS(ctx);
}

Color FastSSSBSDF::getDiffuseColor(Color& lightMult) {
  // The product is taken before the multiplier is zeroed; the caller gets the multiplier back as
  // 0, with nothing left for further layers.
  const Color c = lightMult * total;
  lightMult.makeZero();
  return c;
}

Color FastSSSBSDF::getLightMult(Color& lightMult) { return getDiffuseColor(lightMult); }

Color FastSSSBSDF::eval(const KaloContext& rc, const Vector& direction, Color& lightColor, Color& secondLightColor,
                        float lightProbability, int flags) {
  // Where the maps serve the point all its direct light comes from them;
  // in the naive mode from the scatter rays at every point (the lobe would
  // count it a second time).
  if (!naive || (mtl && mtl->cache().algorithm == 0)) {
    lightColor.makeZero();
    secondLightColor.makeZero();
    return Color(0.0f);
  }
  return DiffuseBRDF_roughness::evalWith(total, roughness, multipleImportance, rc, direction, lightColor,
                                         secondLightColor, lightProbability, flags);
}

void FastSSSBSDF::traceForward(KaloContext& rc, int doDiffuse) {
  // Rays of negligible weight and shadow rays skip the shading, yet still get an opaque result, so
  // the surface blocks them completely.
  if (mean(rc.rayWeight) < 1e-6f || (rc.rayFlags & rayflags::kShadow)) {
    opaqueResult(rc, Color(0.0f));
    return;
  }
  const Color c = mtl && mtl->cache().algorithm == 0 ? naiveShading(rc, doDiffuse) : fastShading(rc, doDiffuse);
  opaqueResult(rc, c);
  if (rc.channels && mtl) {
    const auto& list = mtl->getRenderChannels();
    for (int i = 0; i < list.count(); i++) rc.channels->write(list[i], c, 1.0f);
  }
}

Color FastSSSBSDF::fastShading(KaloContext& rc, int doDiffuse) {
  // When both front layers are practically black the shading ends here, and the back layer is not
  // evaluated either.
  if ((mean(shallow) + mean(deep)) * 0.5f < 1e-6f) return Color(0.0f);
  const FastSSSCache& cache = mtl->cache();
  KaloFastSSSMtl& m = const_cast<KaloFastSSSMtl&>(*mtl);
  KUtils::IrradianceMap* A = m.lightMap(0).current(rc);
  KUtils::IrradianceMap* K = m.lightMap(1).current(rc);
  Color acc(0.0f);
  bool backAllowed = false;
  // Only points outside GI passes and diffuse bounces take the indirect light; the same condition
  // later decides whether the back layer may be traced directly.
  if (rc.diffuseDepth <= 0 && !(rc.rayFlags & rayflags::kGI)) {
    rc.result.setTransparentBlack();
    // The indirect light of the layers, as a diffuse surface takes it
    // (the prepass gathers direct light only: none there).
    const int diffuse = KUtils::isPrepassContext(rc) ? 0 : doDiffuse;
    opaqueResult(rc, diffuse ? (shallow + deep) * diffuseIllumination(rc, diffuse) : Color(0.0f));
    acc = rc.result.color;
    backAllowed = true;
  }
  const Color sd = shallow + deep;
  // No lookup is possible or wanted here. At naive points the front layers get their direct light
  // through eval(), so only the back-scatter ray is added.
  if (naive || !A) return backAllowed ? directBackScatter(rc, doDiffuse, acc) : acc;

  SSSLightMapSampler lms;
  lms.doDiffuse = KUtils::isPrepassContext(rc) ? 0 : doDiffuse;
  lms.ctx = &rc;
  // The sampler works with the colour of both front layers for every lookup, whichever radius is
  // set. The results therefore hold the light of both and have to be split by shareOf().
  lms.color = sd;
  lms.roughness = roughness;
  SSSBackScatterSampler bss;
  bss.doDiffuse = lms.doDiffuse;
  bss.ctx = &rc;
  bss.radius = cache.backRadius;
  bss.depth = cache.backscatterDepth;
  bss.color = back;
  bss.roughness = roughness;

  if (estimatePoint(rc)) {
    if (takesShallowLight(rc)) {
      lms.radius = cache.shallowRadius;
      acc += A->lookup(rc, lms, 0.0f, &sd, nullptr);
    }
    // The back layer joins an estimate only at ray depth 0, a limit the full lookups below do not
    // have.
    if (K && mean(back) > 0.001f && rc.rayDepth == 0 && backAllowed) acc += K->lookup(rc, bss, 0.0f, &back, nullptr);
    return acc;
  }
  // The shallow and deep layers read the same map with different radii, and each keeps its share.
  // With shallow 0.6 and deep 0.2, three quarters of the shallow-radius result and one quarter of
  // the deep-radius result are added.
  if (mean(shallow) > 0.001f && takesShallowLight(rc)) {
    lms.radius = cache.shallowRadius;
    const Color r = A->lookup(rc, lms, 0.0f, &shallow, nullptr);
    acc += shareOf(r, shallow, sd);
  }
  if (mean(deep) > 0.001f) {
    lms.radius = cache.deepRadius;
    const Color r = A->lookup(rc, lms, 0.0f, &deep, nullptr);
    acc += shareOf(r, deep, sd);
  }
  if (K && mean(back) > 0.001f) acc += K->lookup(rc, bss, 0.0f, &back, nullptr);
  return acc;
}

// The back-scatter ray traced at the point itself, as the back-scatter
// map's sampler traces it.
Color FastSSSBSDF::directBackScatter(KaloContext& rc, int doDiffuse, Color acc) {
  SSSBackScatterSampler bss;
  bss.doDiffuse = doDiffuse;
  bss.ctx = &rc;
  bss.radius = mtl->cache().backRadius;
  bss.depth = mtl->cache().backscatterDepth;
  bss.color = back;
  bss.roughness = roughness;
  return acc + bss.sample(rc, 0, 0, nullptr);
}

Color FastSSSBSDF::naiveShading(KaloContext& rc, int doDiffuse) {
  (void)doDiffuse;
  const FastSSSCache& cache = mtl->cache();
  KaloContext* n =
      rc.newSpawnContext(KUtils::raykind::kSpawned, Color(0.9f, 0.9f, 0.9f), rayflags::kSampled, rc.normal);
  if (!n) return Color(0.0f);
  // Hands the spawned context back on every way out of the function, so an early return added
  // later cannot leak it.
  struct Release {
    KaloContext* n;
    ~Release() { n->releaseContext(); }
  } release{n};
  n->result.color.makeZero();
  n->result.transparency.makeZero();

  // How deep the scatter rays start: the trace depth below the surface, or
  // half the object's thickness where it is thinner.
  float b = cache.deepRadius * cache.traceDepth;
  const Vector N = rc.normal;
  for (int i = 0; i < 3; i++) n->rayOrigin[i] = rc.hitPoint[i];
  n->rayDir = -N;
  n->rayDirDiff = -N;
  n->tmin = 0.0;
  // A surface further away than 2 * b would give a half thickness above b and change nothing, so
  // the search stops there. With b 3 it reaches 6, and a hit at 4 lowers b to 2.
  n->tmax = 2.0 * double(b);
  std::int64_t skip = -1;
  // Packs the geometry id into the high 32 bits and the primitive id into the low ones: ids 2 and
  // 5 give 8589934597. The cast through uint32 keeps a negative primitive id from spreading its
  // sign over the geometry half. -1 stands for no geometry.
  const std::int64_t own =
      rc.geomId < 0 ? -1 : (std::int64_t(rc.geomId) << 32) | std::int64_t(std::uint32_t(rc.primId));
  KUtils::KaloHitRecord hit{};
  // With a depth of 0 the search is left out, skip stays -1 and the scatter origin is the shading
  // point itself.
  if (b > 0.0f && n->getInterface().findNearest(own, &hit)) {
    b = std::fmin(b, 0.5f * float(hit.dist));
    skip = (std::int64_t(hit.geomId) << 32) | std::int64_t(std::uint32_t(hit.primId));
  }
  FastSSSSampler s;
  s.fixedAngle = -1.0f;
  s.depth = b;
  s.normal = N;
  for (int i = 0; i < 3; i++) {
    s.point[i] = rc.hitPoint[i];
    const float ni = i == 0 ? N.x : i == 1 ? N.y : N.z;
    // The scatter rays start b below the surface, against the normal. This must come after the
    // thickness test, which may have lowered b.
    s.origin[i] = rc.hitPoint[i] - double(ni) * double(b);
  }
  s.skipTag = skip;
  s.mtl = mtl;
  tangentsOf(N, s.u, s.v);
  Color c(0.0f);
  KUtils::integrate(c, s, rc, *n, naiveSampleCount(rc, cache.subdivs), 16393302);
  return c;
}

}  // namespace KaloFastSSS
