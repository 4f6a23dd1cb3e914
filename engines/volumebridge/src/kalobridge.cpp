// The grid's road through the renderer: intersection at the first step with
// something in it, the ray's record kept per lane, thread and trace level,
// and the shading of the stored step.
#include "volumebridge/kalobridge.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "controls/debuglog.h"
#include "kalo/atmosphere.h"
#include "kalo/camera.h"
#include "kalo/channelsink.h"
#include "kalo/context.h"
#include "kalo/core.h"
#include "kalo/flags.h"
#include "kalo/geometrygenerator.h"
#include "kalo/ids.h"
#include "kalo/interface.h"
#include "kalo/lights.h"
#include "volumeshader/prepass.h"

using KColor = KUtils::Color;
using KUtils::KaloContext;
using KUtils::RayRecord;
using KUtils::Vector;
using Il = VolumeShader::Illuminator;

namespace {

void applyPoint(const KUtils::Transform& m, const double p[3], double out[3]) {
  for (int i = 0; i < 3; i++)
    out[i] =
        double(m.m.at(i, 0)) * p[0] + double(m.m.at(i, 1)) * p[1] + double(m.m.at(i, 2)) * p[2] + double(m.offs[i]);
}

void applyVector(const KUtils::Transform& m, const Vector& v, float out[3]) {
  for (int i = 0; i < 3; i++)
    out[i] = float(double(m.m.at(i, 0)) * v.x + double(m.m.at(i, 1)) * v.y + double(m.m.at(i, 2)) * v.z);
}

float channelSum(const KColor& c) { return c.r + c.g + c.b; }

// Entry and exit distances of a grid-space ray through the grid box, by
// the slab method in double precision.
void slab(const SlabRay& r, const Vector& lo, const Vector& hi, double start, double end, double& nearT, double& farT) {
  nearT = start;
  farT = end;
  const float l[3] = {lo.x, lo.y, lo.z}, h[3] = {hi.x, hi.y, hi.z};
  for (int a = 0; a < 3; a++) {
    const double nearFace = r.signs[a] ? h[a] : l[a];
    const double farFace = r.signs[a] ? l[a] : h[a];
    const double rec = r.reciprocal[a];
    nearT = std::max(nearT, (nearFace - r.origin[a]) * rec);
    farT = std::min(farT, (farFace - r.origin[a]) * rec);
  }
}

// How far along a stored record's world ray the origin of ray R lies, when
// R runs along it (same direction, origin on the line): a continuation of
// the same ray from one of its hits. False for another ray.
bool alongStoredRay(const RayData& p, const RayRecord& R, double& shift) {
  const Vector& d = p.worldDirection;
  if (!(R.dir.x == d.x && R.dir.y == d.y && R.dir.z == d.z)) return false;
  const double dd = double(d.x) * d.x + double(d.y) * d.y + double(d.z) * d.z;
  if (!(dd > 0.0)) return false;
  const double o[3] = {R.origin[0] - p.worldOrigin[0], R.origin[1] - p.worldOrigin[1], R.origin[2] - p.worldOrigin[2]};
  shift = (o[0] * d.x + o[1] * d.y + o[2] * d.z) / dd;
  double off = 0, scale = 1;
  const float dv[3] = {d.x, d.y, d.z};
  for (int a = 0; a < 3; a++) {
    const double e = o[a] - shift * dv[a];
    off += e * e;
    scale = std::max(scale, std::fabs(p.worldOrigin[a]) + std::fabs(shift * dv[a]));
  }
  return std::sqrt(off) <= 1e-6 * scale;
}

// The renderer sequence of a light-cache entry's sampling, from the entry's
// corner seed (a splitmix64 finalizer over a tagged seed).
std::uint64_t cacheEntryKey(std::uint32_t seed) {
  std::uint64_t z = (std::uint64_t(0x6c63656eu) << 32 | seed) + 0x9e3779b97f4a7c15ull;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}

}  // namespace

// ---- illuminator ----

float IlluminatorKalo::nextRandom() {
  randomState = randomState * 1103515245u + 12345u;
  return float(double(randomState) / 4294967295.0) * 0.999999f;
}

int IlluminatorKalo::rayDepth() { return context ? context->diffuseDepth : 0; }

void IlluminatorKalo::setShader(VolumeShader* s, int) { shader = s; }

void IlluminatorKalo::setFlagsFromContext() {
  const std::uint32_t k = context ? context->rayFlags : 0u;
  const int depth = rayDepth();
  std::uint8_t f = std::uint8_t(rayFlags & (kComputingCacheEntry | kSelfQuery));
  if (k & 0x20u) f |= kNoLighting;
  if (depth != 0 || (context && context->rayClass == 3)) f |= kRestricted;
  if (k & 0x1000u) f |= kSimpleSampler;
  if (f & (kRestricted | kNoLighting)) f |= kComputingLightCache;
  if (depth != 0) f |= kSecondary;
  if (k & 0x8u) f |= kTransparencyOnly;
  rayFlags = f;
  std::uint32_t m = exclusionMask & 0x1fu;
  if ((k & 0x1u) && context && context->rayDepth == 0) m |= 1u << 5;
  if (k & 0x2u) m |= 1u << 6;
  if (k & 0x4u) m |= 1u << 7;
  exclusionMask = m;
}

void IlluminatorKalo::filterEmission(KColor& c, const VolumeSegment& segment) {
  if (!context) return;
  KaloContext& C = *context;
  if (!C.atmospheres || C.numAtmospheres <= 0 || !(C.rayFlags & 1u)) return;
  // Without a reference distance there is nothing the base stands for.
  const double reference = C.atmosphereReference;
  if (!(reference > 0.0) || !std::isfinite(reference) || !std::isfinite(segment.t)) return;
  const double a = segment.t / reference - 1.0;
  bool marked[3] = {false, false, false};
  bool any = false;
  for (int i = 0; i < 3; i++) {
    float& b = C.atmosphereBase[i];
    if (b > 0.9999f) continue;
    if (b < 1e-17f) {
      b = 1e-18f;
      marked[i] = any = true;
      continue;
    }
    c[i] = float(double(c[i]) * std::pow(double(b), a));
  }
  if (!any) return;
  // A base too small to scale: the first atmosphere's own transmittance to
  // the step, over the base the renderer will multiply the hit by.
  KaloContext* L = C.newSameContext(0);
  if (!L) return;
  L->atmosphereBase = KColor(1, 1, 1);
  L->atmosphereReference = segment.t;
  double from[3];
  for (int k = 0; k < 3; k++) {
    from[k] = L->rayOrigin[k];
    L->hitPoint[k] = L->rayOrigin[k] + segment.t * double(L->rayDir[k]);
  }
  KColor added(0, 0, 0), through(1, 1, 1);
  C.atmospheres[0]->shadeSegment(L->getInterface(), from, L->hitPoint, added, through, 0);
  L->result.transparency = through;
  for (int i = 0; i < 3; i++)
    if (marked[i]) c[i] = L->result.transparency[i] / C.atmosphereBase[i] * c[i];
  L->releaseContext();
}

// Byte 0: direct, total, raw direct, raw total, shadow, raw shadow, GI,
// raw GI; byte 1: diffuse filter, self-illumination, the marching's own.
const int IlluminatorKalo::kChannelIds[11] = {107, 129, 111, 130, 105, 112, 108, 110, 101, 104, 113};

void IlluminatorKalo::prepareChannels(bool withShadowAndGi) {
  KUtils::RenderChannelSink* w = context ? context->channels : nullptr;
  for (KColor& c : channels) c = KColor(0, 0, 0);
  std::uint32_t r = 0;
  // Without the light cache the step's lighting needs its diffuse filter.
  if (shader && !shader->lightCacheOn()) r |= 1u << 8;
  if (w) {
    for (int bit = 0; bit < 11; bit++) {
      if (bit >= 4 && bit <= 7 && !withShadowAndGi) continue;
      if (w->wants(kChannelIds[bit])) r |= 1u << bit;
    }
    // The camera's own rays of the image (not an estimate pass): the
    // normal, the depth and the third extra channel. (The normal goes to
    // its channel only: a hit turned to the gradient would move the
    // renderer's continuation of the ray off the ray.)
    const bool primary = context->rayDepth == 0 && (context->rayFlags & 1u) && context->rayClass != 3;
    if (primary) {
      if (depthChannel >= 0) r |= kWantsDepth;
      if (normalChannel >= 0 && rayDepth() == 0) r |= kWantsNormal;
      if (extraChannel >= 0) r |= kWantsExtra;
    }
  }
  depthThrough = 1.0f;
  channelRequest = r;
}

void IlluminatorKalo::writeChannels(const KColor* behind) {
  KUtils::RenderChannelSink* w = context ? context->channels : nullptr;
  if (!w || context->rayDepth != 0) return;
  // Output slot of each request bit: the lighting slots in order, then the
  // diffuse filter and the self-illumination; the marching's own channel
  // has no output.
  static const int slot[10] = {kDirectLighting, kTotalLighting, kRawDirectLighting, kRawTotalLighting, 4, 5,
                               kGiLighting,     kRawGi,         kDiffuseFilter,     kSelfIllumination};
  for (int bit = 0; bit < 10; bit++) {
    if (!(channelRequest & (1u << bit))) continue;
    if (!w->wants(kChannelIds[bit])) continue;
    KColor value = channels[slot[bit]];
    if (behind)
      if (const auto* held = static_cast<const float*>(w->slot(kChannelIds[bit])))
        for (int c = 0; c < 3; c++) value[c] += held[c] * (*behind)[c];
    w->write(kChannelIds[bit], value);
  }
  // The camera rays' own channels, by their index in the channel table.
  if ((channelRequest & kWantsDepth) && depthChannel >= 0) {
    // The steps' depth averaged over the coverage so far, and the coverage.
    const float cover = 1.00001f - depthThrough;
    const float v[2] = {-channels[kDepth][0] / cover, cover};
    w->writeFloatsByIndex(depthChannel, v, 2);
  }
  if ((channelRequest & kWantsNormal) && normalChannel >= 0) {
    // The march's normal (the opacity's gradient), unit length and turned
    // to the viewer, with its squared length; none along z.
    const KColor& m = channels[kNormal];
    const float l2 = m.r * m.r + m.g * m.g + m.b * m.b;
    float v[4] = {0, 0, 1, l2};
    if (l2 >= 1e-6f) {
      const float l = std::sqrt(l2);
      float n[3] = {m.r / l, m.g / l, m.b / l};
      const Vector& d = context->rayDir;
      if (double(n[0]) * d.x + double(n[1]) * d.y + double(n[2]) * d.z > 0.0)
        for (float& x : n) x = -x;
      for (int i = 0; i < 3; i++) v[i] = n[i];
    }
    w->writeFloatsByIndex(normalChannel, v, 4);
  }
  if ((channelRequest & kWantsExtra) && extraChannel >= 0) {
    const float v[3] = {channels[kDepth][1], channels[kDepth][2], channels[kDepth + 1][0]};
    w->writeFloatsByIndex(extraChannel, v, 3);
  }
}

bool IlluminatorKalo::parentHitThisBridge() const {
  const KaloContext* parent = context ? context->parent : nullptr;
  return parent && owner && parent->shadeable == static_cast<const KUtils::Shadeable*>(owner);
}

KUtils::Color IlluminatorKalo::illuminate(const Vector& p, const KColor& albedo, Vector* lightDirection) {
  if (lightDirection) *lightDirection = Vector(0, 0, 0);
  // Stale GI of an earlier sample would be taken off this one's direct
  // light.
  channels[kGiLighting] = KColor(0, 0, 0);
  channels[kRawGi] = KColor(0, 0, 0);
  if (!context || !shader) return KColor(0, 0, 0);
  KaloContext& c = *context;
  const std::uint32_t k = c.rayFlags;
  // A GI ray that scatters in the grid sees its light once: not from deeper
  // bounces, and not again from the grid whose scattering spawned it.
  if ((k & 0x10u) && shader->scatteringMode != 0 && (rayDepth() > 1 || parentHitThisBridge())) return KColor(0, 0, 0);
  MyWhiteBRDF brdf;
  brdf.colour = albedo;
  brdf.shadowTracking = (channelRequest & 0x30u) != 0;
  brdf.weight = shader->scatteringMode != 0 ? 1.0f : shader->scatteringWeight;
  brdf.lightDirectionSum = lightDirection;
  const KUtils::Transform toWorld = shader->getTransform(rayTime, true);
  const double gp[3] = {double(p.x), double(p.y), double(p.z)};
  double w[3];
  applyPoint(toWorld, gp, w);
  const Vector d = c.rayDir;
  const float len = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
  const bool cacheEntry = (rayFlags & kComputingCacheEntry) != 0;
  const bool cacheAtStart = shader->lightCacheOn() && c.settings && c.settings->lightCacheAtIntervalStart;
  // The renderer's light reaches the point scaled: on the GI engine's own
  // rays by pi times what the steps in front let through, on rays that
  // suppress lighting by the grid's factor for them.
  KColor lightScale(1, 1, 1);
  if (k & 0x20u)
    for (int i = 0; i < 3; i++) lightScale[i] = 3.1415925f * transparency[i];
  if (rayFlags & kNoLighting) lightScale *= shader->suppressedLightFactor;
  const bool withGi = (shader->visibilityFlags & 2u) != 0;
  KColor gi(0, 0, 0);
  // The light of one point seen from the side n faces.
  auto lightFrom = [&](const Vector& n, bool ofCacheEntry, KColor& out) {
    KaloContext* L = c.newSameContext(0);
    if (!L) return false;
    L->rayFlags |= 0x808000u;
    if (cacheAtStart) L->time = 0.0f;
    for (int a = 0; a < 3; a++) {
      L->hitPoint[a] = w[a];
      L->rayOrigin[a] = w[a];
    }
    L->normal = n;
    L->gnormal = n;
    L->origNormal = n;
    L->backSide = 0;
    L->normalFlipped = 0;
    // Shadow rays leave from inside the grid, not from a surface to skip:
    // the context's ray is asked about in the middle of its trace, so the
    // copy holds the hit the ray made before (the grid's last step, or
    // another surface, which the shadow rays would skip, or whose flags
    // would keep the point from receiving shadows). The point lies in this
    // grid, and what is lit there is the same whichever ray brings it.
    L->geomId = -1;
    L->primId = -1;
    L->skipTag = -1;
    L->surfaceFlags = 0;
    L->shadeable = owner;
    L->hitState = 1;
    if (ofCacheEntry) {
      // An entry is lit afresh, as a ray of its own.
      L->transparencyLevel = depthOffset;
      L->rayDepth = 0;
      L->diffuseDepth = 0;
      L->scatterDepth = 0;
      L->rayFlags = (L->rayFlags & ~0x1010u) | 0x2000000u;
      L->rayWeight = KColor(1, 1, 1);
      L->pathWeight = KColor(1, 1, 1);
      L->dmcKey = cacheEntryKey(sampleSeed);
      L->setSampleIndex(0, 1);
      L->samplerId = 0;
      L->spawnCount = 0;
      L->rayDir = Vector(-n.x, -n.y, -n.z);
    } else {
      L->transparencyLevel += depthOffset;
    }
    if (owner) owner->prepareLighting(*L);
    if (!withGi) L->rayFlags |= 0x200000u;
    out = L->evalLight(brdf);
    out *= lightScale;
    // A cache entry is lit afresh at depth 0: an indirect estimate there
    // would send GI rays into the grid whose samples fill other entries,
    // each again at depth 0, without end. The entries hold direct light;
    // the indirect light is gathered where samples are lit directly.
    if (withGi && !ofCacheEntry)
      if (KUtils::KaloGlobalLightManager* lm = L->getLightManager()) gi += lm->getIrradiance(*L, 1);
    L->releaseContext();
    return true;
  };
  KColor colour(0, 0, 0);
  if (cacheEntry) {
    // A light-cache entry is shared by every ray that reaches its corner and
    // is computed by whichever ray gets there first: its sampling and the
    // sides it is lit from come from the corner alone, not from the sequence
    // and direction of the ray that happens to arrive first, or the picture
    // changes with the thread count and the schedule. The two opposite sides
    // of a fixed axis together take the light from every direction once.
    KColor up, down;
    if (!lightFrom(Vector(0, 0, 1), true, up)) return KColor(0, 0, 0);
    if (!lightFrom(Vector(0, 0, -1), true, down)) return KColor(0, 0, 0);
    colour = up;
    colour += down;
  } else {
    const Vector n = len > 0.0f ? Vector(-d.x / len, -d.y / len, -d.z / len) : Vector(0, 0, 1);
    if (!lightFrom(n, false, colour)) return KColor(0, 0, 0);
  }
  for (int i = 0; i < 3; i++) colour[i] = std::max(0.0f, colour[i]);
  if (withGi) {
    for (int i = 0; i < 3; i++) gi[i] = std::max(0.0f, gi[i]);
    channels[kRawGi] = gi;
    KColor g = albedo;
    g *= gi;
    g *= shader->giFactor;
    channels[kGiLighting] = g;
    colour += g;
  }
  // The light the shadows took, as the lights scaled it.
  KColor shadow = brdf.totalShadow;
  shadow *= lightScale;
  if (wants(5)) channels[5] = shadow;
  if (wants(4)) {
    shadow *= albedo;
    channels[4] = shadow;
  }
  if (lightDirection) {
    Vector& v = *lightDirection;
    const float m = std::max(std::fabs(v.x), std::max(std::fabs(v.y), std::fabs(v.z)));
    const float l = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    if (m < 1e18f * l) v = Vector(v.x / l, v.y / l, v.z / l);
  }
  return colour;
}

void IlluminatorKalo::pixelFootprint(Vector& x, Vector& y, Vector& dx, Vector& dy) {
  KUtils::KaloCore* core = context ? context->getCore() : nullptr;
  const KUtils::KaloCamera3* cam = core ? core->getFrameCamera() : nullptr;
  if (!cam || dynamic_cast<const KUtils::KaloOrthoCamera*>(cam)) return;
  const KaloContext& c = *context;
  double rel[3], e2 = 0, p2 = 0, along = 0;
  for (int a = 0; a < 3; a++) {
    rel[a] = c.hitPoint[a] - double(cam->position[a]);
    e2 += rel[a] * rel[a];
    p2 += c.hitPoint[a] * c.hitPoint[a];
    along += rel[a] * double(c.rayDir[a]);
  }
  const float e = float(std::sqrt(e2));
  const float s = cam->fov / float(cam->width > 0 ? cam->width : 1);
  x = cam->right * (e * s);
  y = cam->up * (e * s);
  const float cosine = e > 9.999999747e-5f * float(std::sqrt(p2)) ? float(along) / e : 1.0f;
  dx = cam->right * (s * cosine);
  dy = cam->up * (s * cosine);
}

void IlluminatorKalo::cameraView(CameraView& view) {
  KUtils::KaloCore* core = context ? context->getCore() : nullptr;
  const KUtils::KaloCamera3* cam = core ? core->getFrameCamera() : nullptr;
  if (!cam) return;
  const auto* ortho = dynamic_cast<const KUtils::KaloOrthoCamera*>(cam);
  // The camera looks down its -z: the back axis is the view's opposite.
  const Vector axes[4] = {cam->right, cam->up, -cam->forward, cam->position};
  float placement[4][3];
  for (int r = 0; r < 4; r++)
    for (int a = 0; a < 3; a++) placement[r][a] = axes[r][a];
  const int n = cam->width > 0 ? cam->width : 1;
  const float across = ortho ? ortho->fieldWidth : 2.0f * std::tan(0.5f * cam->fov);
  CameraView::set(view, placement, (ortho ? across : cam->fov) / float(n), ortho != nullptr, n, cam->fov, across);
}

// ---- the white BRDF ----

KUtils::Color MyWhiteBRDF::getDiffuseColor(KColor& light) {
  KColor r = colour;
  r *= light;
  light = KColor(0, 0, 0);
  return r;
}

KUtils::Color MyWhiteBRDF::getLightMult(KColor& light) { return getDiffuseColor(light); }

KUtils::Color MyWhiteBRDF::eval(const KaloContext& rc, const Vector& d, KColor& light, KColor& unshadowed, float p,
                                int flags) {
  const Vector& n = rc.normal;
  if (double(d.x) * n.x + double(d.y) * n.y + double(d.z) * n.z < 0.0) return KColor(0, 0, 0);
  if (lightDirectionSum) {
    const float s = light.r + light.g + light.b;
    lightDirectionSum->x += d.x * s;
    lightDirectionSum->y += d.y * s;
    lightDirectionSum->z += d.z * s;
  }
  float g = weight;
  KColor result(0, 0, 0);
  if (flags & 1) {
    KUtils::KaloGlobalLightManager* lm = rc.getLightManager();
    // The BSDF's own sampling density is 0.5 in the renderer's units.
    if (lm && lm->useMIS(rc)) g *= p * p / (p * p + 0.25f);
    for (int i = 0; i < 3; i++) {
      result[i] = colour[i] * light[i] * g;
      currentShadow[i] += (unshadowed[i] - light[i]) * g;
    }
  }
  light = KColor(0, 0, 0);
  unshadowed = KColor(0, 0, 0);
  return result;
}

void MyWhiteBRDF::multiplyLight(float factor) {
  if (shadowTracking) currentShadow *= factor;
}

void MyWhiteBRDF::lightFinished(int) {
  if (!shadowTracking) return;
  totalShadow += currentShadow;
  currentShadow = KColor(0, 0, 0);
}

KaloContext* MyWhiteBRDF::getNewContext(const KaloContext& rc, int&, int mode) {
  if (mode != 2) return nullptr;
  return const_cast<KaloContext&>(rc).newSpawnContext(2, colour, 0x8210u, rc.normal);
}

float MyWhiteBRDF::setupContext(const KaloContext& rc, KaloContext& next, float u, int) {
  // Uniform over the sphere.
  const float phi = 2.0f * 3.14159265f * KUtils::BRDFSampler::getDMCParam(next, 1);
  const float z = 2.0f * (u - 0.5f);
  const float r = std::sqrt(std::max(0.0f, 1.0f - z * z));
  next.rayDir = Vector(r * std::cos(phi), r * std::sin(phi), z);
  next.rayDirDiff = next.rayDir;
  next.sampleWeight = 0.5f;
  for (int a = 0; a < 3; a++) next.rayOrigin[a] = rc.hitPoint[a];
  next.tmin = 0;
  next.tmax = 1e18;
  return 1.0f;
}

// ---- pooled BRDFs ----

void MyWhiteBRDF2::traceForward(KaloContext& rc, int) {
  rc.result.color = KColor(0, 0, 0);
  rc.result.transparency = KColor(0.5f, 0.5f, 0.5f);
  rc.result.alpha = KColor(0.5f, 0.5f, 0.5f);
  rc.result.alphaTransparency = KColor(0.5f, 0.5f, 0.5f);
}

KUtils::Color MyWhiteBRDF2::getTransparency(const KaloContext& rc) {
  return rc.recordColors[2].g > 0.0f ? KColor(0.5f, 0.5f, 0.5f) : KColor(1, 1, 1);
}

KUtils::Color MyWhiteBRDF2::getSelfIllumination(const KaloContext& rc) {
  KColor c = rc.recordColors[0];
  c *= 0.5f * rc.recordColors[2].g;
  return c;
}

MyWhiteBRDF2* BrdfPool::take() {
  inUse++;
  MyWhiteBRDF2* b = freeList;
  if (b) {
    freeList = b->link;
  } else {
    if (used == kBlock) {
      blocks.emplace_back(new MyWhiteBRDF2[kBlock]);
      used = 0;
    }
    b = &blocks.back()[used++];
  }
  b->link = nullptr;
  return b;
}

void BrdfPool::give(MyWhiteBRDF2* b) {
  inUse--;
  b->link = freeList;
  freeList = b;
}

// ---- records ----

void RayTable::grow(int n) {
  if (n <= capacity) {
    for (int i = count; i < n; i++) items[i].id = 0;
    count = std::max(count, n);
    return;
  }
  int cap = capacity > 0 ? capacity : n;
  while (cap < n) cap *= 2;
  RayItem* fresh = new RayItem[std::size_t(cap)];
  for (int i = 0; i < count; i++) fresh[i] = items[i];
  delete[] items;
  items = fresh;
  capacity = cap;
  count = n;
}

std::uint32_t CKaloBridge::rayIdOf(const KaloContext& c) {
  // The path serial is new for every spawned ray and kept by the
  // continuation behind a see-through hit; folded to 32 bits, never 0 for a
  // ray that has one.
  const std::uint64_t s = c.pathSerial;
  if (s == 0) return 0;
  std::uint32_t id = std::uint32_t(s ^ (s >> 32));
  return id ? id : 1u;
}

int CKaloBridge::traceLevelOf(const KaloContext& c) { return std::max(0, c.rayDepth); }

RayData* CKaloBridge::findRayData(const LaneEntry& lane, const KaloContext& c) {
  if (!lane.tables) return nullptr;
  const int thread = c.getThreadIndex();
  if (thread < 0 || thread >= lane.count) return nullptr;
  RayTable& t = *lane.tables[thread];
  const int level = traceLevelOf(c);
  if (level >= t.count) return nullptr;
  const std::uint32_t id = rayIdOf(c);
  // A ray without identifier cannot tell its record from another's.
  if (id == 0 || t.items[level].id != id) return nullptr;
  return &t.items[level].data;
}

bool CKaloBridge::loadRayData(const LaneEntry& lane, const KaloContext& c, RayData& out) {
  const RayData* p = findRayData(lane, c);
  if (!p) return false;
  out = *p;
  return true;
}

void CKaloBridge::storeRayData(LaneEntry& lane, const KaloContext& c, const RayData& record) {
  const int thread = c.getThreadIndex();
  if (!lane.tables || thread < 0 || thread >= lane.count) return;
  RayTable& t = *lane.tables[thread];
  const int level = traceLevelOf(c);
  if (level > kMaxTraceLevel) return;
  if (level >= t.count) t.grow(level + 1);
  t.items[level].id = rayIdOf(c);
  t.items[level].data = record;
}

void CKaloBridge::allocLane(LaneEntry& lane, int threadCount) {
  const int n = std::max(1, threadCount);
  lane.tables = new RayTable*[std::size_t(n)];
  for (int i = 0; i < n; i++) lane.tables[i] = new RayTable();
  lane.count = n;
}

void CKaloBridge::freeLane(LaneEntry& lane) {
  if (lane.tables)
    for (int i = 0; i < lane.count; i++) delete lane.tables[i];
  delete[] lane.tables;
  lane.tables = nullptr;
  lane.count = 0;
}

void CKaloBridge::clearLane(LaneEntry& lane, int threadCount) {
  // More threads than at render begin: the arrays are made again, so that
  // every thread has a table.
  if (!lane.tables || threadCount > lane.count) {
    freeLane(lane);
    allocLane(lane, threadCount);
  }
  for (int i = 0; i < lane.count; i++) {
    RayTable& t = *lane.tables[i];
    for (int j = 0; j < t.count; j++) t.items[j].id = 0;
  }
}

// ---- the bridge ----

CKaloBridge::~CKaloBridge() {
  for (LaneEntry& e : rayTables) freeLane(e);
}

void CKaloBridge::onRenderEvent(int event, KUtils::KaloCore* c) {
  if (c) core = c;
  if (event == kRegister) {
    auto* registration =
        c ? dynamic_cast<KUtils::GeometryRegistration*>(c->getInterface(KUtils::ids::kGeometryRegistration)) : nullptr;
    if (!registration) return;
    const int first = registration->newTag();
    geomGenerator.tag = registration->newTag();
    registration->registerGenerator(&geomGenerator, &geomGenerator, first);
    return;
  }
  onRenderEvent(event, c ? c->getNumThreads() : 1);
}

// ---- the geometry generator ----

void KLGeomGenerator::hitData(const RayRecord& hit, void* data) {
  if (!data) return;
  KUtils::IntersectionData& I = *static_cast<KUtils::IntersectionData*>(data);
  I.prim = hit.hitPrim;
  I.shadeable = getShadeable(hit);
  I.shadeInstance = getShadeInstance(hit);
  I.extra[0] = I.extra[1] = nullptr;
  I.zero = 0;
  // The record's normal (a solid hit), else facing the ray.
  const Vector n = bridge ? bridge->geometricNormal(hit) : Vector(1, 0, 0);
  I.normal = n;
  I.gnormal = n;
  I.prim2 = hit.hitPrim;
  I.face = 0;
  I.dist = hit.hitDist;
  for (int a = 0; a < 3; a++) I.point[a] = hit.origin[a] + hit.hitDist * double(hit.dir[a]);
  I.lane = 0;
}

void KLGeomGenerator::hitDataPacket(const KUtils::RayPacket& p, void* data) {
  if (!data) return;
  auto* out = static_cast<KUtils::IntersectionData*>(data);
  for (int i = 0; i < p.count && i < KUtils::RayPacket::kMax; i++) {
    RayRecord r;
    for (int a = 0; a < 3; a++) r.origin[a] = p.origin[i][a];
    r.dir = Vector(p.dir[i][0], p.dir[i][1], p.dir[i][2]);
    r.time = p.time[i];
    r.hitDist = out[i].dist;
    r.hitPrim = out[i].prim;
    hitData(r, &out[i]);
    out[i].lane = i;
  }
}

KUtils::Shadeable* KLGeomGenerator::getShadeable(const RayRecord&) {
  return bridge ? static_cast<KUtils::Shadeable*>(bridge) : nullptr;
}

PluginBase* KLGeomGenerator::getShadeInstance(const RayRecord&) { return bridge ? &bridge->shadeInst : nullptr; }

void KLGeomGenerator::getBox(KUtils::StaticBox& out) {
  if (bridge)
    bridge->getBox(out);
  else
    out = KUtils::Box::empty();
}

void KLGeomGenerator::splitBox(int axis, float position, KUtils::StaticBox& lower, KUtils::StaticBox& upper) {
  if (bridge) bridge->splitBox(axis, position, lower, upper);
}

void CKaloBridge::onRenderEvent(int event, int threadCount) {
  switch (event) {
    case kRenderBegin:
      // The pools of the last render stay with BRDFs a thread may still
      // hold; new threads get pools of their own.
      if (int(brdfPools.size()) < threadCount) brdfPools.resize(std::size_t(std::max(1, threadCount)));
      for (LaneEntry& e : rayTables) {
        freeLane(e);
        allocLane(e, threadCount);
      }
      break;
    case kRenderEnd:
      for (LaneEntry& e : rayTables) freeLane(e);
      break;
    case kFrameBegin:
      if (int(brdfPools.size()) < threadCount) brdfPools.resize(std::size_t(threadCount));
      for (LaneEntry& e : rayTables) clearLane(e, threadCount);
      break;
    default: break;
  }
}

void CKaloBridge::computeBBox() {
  bbox = KUtils::Box::empty();
  const int times = motionBlur() ? 2 : 1;
  // The marched box: the grid's, or wider under motion blur.
  const double lo[3] = {gridBoxMin.x, gridBoxMin.y, gridBoxMin.z}, hi[3] = {gridBoxMax.x, gridBoxMax.y, gridBoxMax.z};
  for (int ti = 0; ti < times; ti++) {
    const KUtils::Transform m = getTransform(float(ti), true);
    for (int corner = 0; corner < 8; corner++) {
      const double p[3] = {(corner & 1) ? hi[0] : lo[0], (corner & 2) ? hi[1] : lo[1], (corner & 4) ? hi[2] : lo[2]};
      double w[3];
      applyPoint(m, p, w);
      bbox.addPoint(Vector(float(w[0]), float(w[1]), float(w[2])));
    }
  }
}

void CKaloBridge::splitBox(int axis, float position, KUtils::StaticBox& lower, KUtils::StaticBox& upper) {
  lower = bbox;
  upper = bbox;
  const int a = axis & 3;
  if (a > 2) return;
  lower.pmax[a] = position;
  upper.pmin[a] = position;
}

Vector CKaloBridge::geometricNormal(const RayRecord& hit) {
  const RayData* p = mode(0, 3) && hit.ctx ? findRayData(rayTables[0], *hit.ctx) : nullptr;
  if (p) {
    // A solid hit: the clipping face's normal through the clipping
    // geometry's normal matrix, or the surface normal from grid space
    // (the transpose of world to grid carries normals).
    Vector n(0, 0, 0);
    if (p->clipped) {
      for (int i = 0; i < 3; i++)
        n[i] = p->normal.x * gizmoNormalMatrix[0][i] + p->normal.y * gizmoNormalMatrix[1][i] +
               p->normal.z * gizmoNormalMatrix[2][i];
    } else {
      const KUtils::Transform M = getTransform(p->time, false);
      for (int i = 0; i < 3; i++)
        n[i] = float(double(M.m.at(0, i)) * p->normal.x + double(M.m.at(1, i)) * p->normal.y +
                     double(M.m.at(2, i)) * p->normal.z);
    }
    const float m = std::max(std::fabs(n.x), std::max(std::fabs(n.y), std::fabs(n.z)));
    const float l = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
    if (l > 0.0f && m < 1e18f * l) return Vector(n.x / l, n.y / l, n.z / l);
    return Vector(1, 0, 0);
  }
  // A volume hit faces the ray.
  const Vector d = hit.dir;
  const float len = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
  if (!(len > 0.0f) || !std::isfinite(len)) return Vector(1, 0, 0);
  return Vector(-d.x / len, -d.y / len, -d.z / len);
}

int CKaloBridge::intersectRay(RayRecord& R) {
  // Single rays come in lane 0.
  return intersectRay(R, rayTables[0]);
}

int CKaloBridge::intersectRay(RayRecord& R, LaneEntry& T) {
  // A ray that comes without its context (a query the renderer makes
  // outside a trace) could not be shaded: its hit would have no record;
  // nor could one too deep for the tables.
  if (!R.ctx || traceLevelOf(*R.ctx) > kMaxTraceLevel) return 0;
  return intersectLane(R, T);
}

int CKaloBridge::intersectLane(RayRecord& R, LaneEntry& T) {
  if (!gridPresent()) return 0;
  KaloContext* C = R.ctx;
  const std::uint32_t k = C ? C->rayFlags : std::uint32_t(R.flags & 8);
  const std::uint32_t vis = visibilityFlags;
  if (((k & 8u) && (vis & 4u)) || ((k & 1u) && (vis & 0x20u)) || ((k & 2u) && (vis & 0x40u)) ||
      ((k & 4u) && (vis & 0x80u)))
    return 0;
  // The solid road: the crossing of the isosurface.
  if (mode(0, 3)) return intersectSolid(R, T, std::min(R.hitDist, R.tmax));
  double D = std::min(R.hitDist, R.tmax);
  const float time = R.time;
  double shift = 0;
  const RayData* stored = C ? findRayData(T, *C) : nullptr;
  if (stored && alongStoredRay(*stored, R, shift)) {
    // The continuation marches a copy and stores it back: the march lights
    // its steps through shadow rays that cross this grid on the same thread
    // and may store their records at the same trace level (or grow the
    // table) meanwhile.
    RayData P = *stored;
    VolumeSegment& s = P.segment;
    // A shadow ray's stretch was integrated in its first hit.
    if (P.shadowIntegrated || s.t >= P.exitDistance) return 0;
    // Never past the box: a far bound of the renderer's (1e18) would march
    // empty space without end.
    s.tEnd = std::min(D + shift - 0.01 * double(stepFraction) * double(s.invDirLength), P.exitDistance);
    // Behind the stored step the ray marches on; in front of it the stored
    // step is the hit again. A continuation that starts at the hit point
    // (rounded to floats by the renderer) counts as behind it.
    const double tMin = R.tmin + shift;
    const double slack = 1e-3 * double(stepFraction) * double(s.invDirLength) + 1e-6 * std::fabs(s.t);
    if (s.t <= tMin + slack) {
      s.remarchCount += 1;
      P.illuminator.depthOffset = s.remarchCount;
      P.illuminator.context = C;
      P.illuminator.rayTime = time;
      const bool more = march(s, P.illuminator, time, false);
      if (more) {
        for (int c = 0; c < 3; c++) P.illuminator.transparency[c] *= std::max(0.0f, 1.0f - s.opacity[c]);
        addStepDepth(P);
      }
      storeRayData(T, *C, P);
      if (!more) return 0;
    }
    if (channelSum(s.emission) < 1e-6f && channelSum(s.opacity) < 1e-6f) return 0;
    if (!(s.t - shift > R.tmin)) return 0;
    R.hitDist = s.t - shift;
  } else {
    RayData P;
    const KUtils::Transform M = getTransform(time, false);
    double o[3];
    applyPoint(M, R.origin, o);
    float v[3];
    applyVector(M, R.dir, v);
    if (!std::isfinite(o[0] + o[1] + o[2]) || !std::isfinite(v[0] + v[1] + v[2])) return 0;
    const SlabRay ray(o, v, R.tmin, D);
    double nearT, farT;
    slab(ray, gridBoxMin, gridBoxMax, R.tmin, D, nearT, farT);
    if (!(nearT <= farT * 1.0000009536743164)) return 0;
    D = std::min(D, farT);
    SlabRay clipped = ray;
    clipped.start = nearT;
    clipped.end = D;
    // A bent heat-haze ray goes on with the march state of the ray it
    // continues.
    bool first = true;
    const bool haze = mode(0, 2);
    // (A shadow ray is never such a continuation: its parent's record is
    // the shaded ray's.)
    if (haze && C && C->parent && !(k & 8u)) {
      if (const RayData* parent = findRayData(T, *C->parent)) {
        P = *parent;
        first = false;
      }
    }
    P.segment.setFromRay(clipped, this, first);
    if (!(k & 8u)) P.segment.flags |= VolumeSegment::kShaded;
    if (haze && P.segment.shaded()) {
      const double cells = (P.segment.tEnd - P.segment.t) * double(P.segment.dirLength);
      if (double(stepFraction) > cells) {
        P.segment.tEnd -= 0.01 * double(stepFraction) * double(P.segment.invDirLength);
        // Less than 2% of a step is not marched.
        if (double(stepFraction) * 0.02 > (P.segment.tEnd - P.segment.t) * double(P.segment.dirLength)) return 0;
      }
    }
    double exitNear, exitFar;
    slab(ray, gridBoxMin, gridBoxMax, R.tmin, 9.999999843067494e17, exitNear, exitFar);
    P.exitDistance = exitFar;
    P.segment.remarchCount = 0;
    for (int a = 0; a < 3; a++) P.worldOrigin[a] = R.origin[a];
    P.worldDirection = R.dir;
    IlluminatorKalo& il = P.illuminator;
    il.context = C;
    il.rayTime = time;
    il.owner = this;
    il.depthOffset = 0;
    il.setShader(this, fireOpacityMode);
    il.setFlagsFromContext();
    il.normalChannel = channelIndexes[0];
    il.depthChannel = channelIndexes[1];
    il.extraChannel = channelIndexes[2];
    il.prepareChannels(!lightCacheOn());
    il.transparency = KColor(1, 1, 1);
    if (!march(P.segment, il, time, first)) return 0;
    if (!(P.segment.t > R.tmin)) return 0;
    addStepDepth(P);
    const double hit = P.segment.t;
    if (k & 8u) integrateShadow(P, time);
    if (C) storeRayData(T, *C, P);
    R.hitDist = hit;
  }
  R.hitPrim = this;
  R.hitId = 0;
  return 2;
}

void CKaloBridge::addStepDepth(RayData& P) {
  IlluminatorKalo& il = P.illuminator;
  if (!(il.channelRequest & IlluminatorKalo::kWantsDepth) || !il.context || !P.segment.shaded()) return;
  const VolumeSegment& s = P.segment;
  const Vector& d = P.worldDirection;
  double depth = s.t * std::sqrt(double(d.x) * d.x + double(d.y) * d.y + double(d.z) * d.z);
  if (KUtils::KaloCore* core = il.context->getCore())
    if (const KUtils::KaloCamera3* cam = core->getFrameCamera()) {
      depth = 0;
      for (int a = 0; a < 3; a++)
        depth += (P.worldOrigin[a] + s.t * double(d[a]) - double(cam->position[a])) * double(cam->forward[a]);
    }
  const float o = std::min(1.0f, std::max(0.0f, s.opacity.g));
  // Camera space looks down -z: the sum is of -depth.
  il.channels[Il::kDepth][0] -= il.depthThrough * o * float(depth);
  il.depthThrough *= 1.0f - o;
}

void CKaloBridge::integrateShadow(RayData& P, float time) {
  // The renderer counts every hit of a shadow ray against its transparency
  // levels: one hit per step would leave a shadow through a deep grid black
  // after a few dozen cells. The whole stretch to the light (or the box's
  // far side) is one hit that lets through the product of its steps.
  VolumeSegment& s = P.segment;
  KColor through(1, 1, 1);
  do {
    for (int c = 0; c < 3; c++) through[c] *= std::max(0.0f, 1.0f - s.opacity[c]);
    if (std::max(through.r, std::max(through.g, through.b)) < 1e-6f) {
      through = KColor(0, 0, 0);
      break;
    }
  } while (march(s, P.illuminator, time, false));
  P.shadowIntegrated = true;
  P.shadowThrough = through;
}

bool CKaloBridge::insideGizmo(const double w[3]) {
  if (!gizmo) return true;
  double g[3];
  applyPoint(gizmoTransformStart, w, g);
  const bool in = clippingContains(*gizmo, Vector(float(g[0]), float(g[1]), float(g[2])));
  return in != mode(2, 3);
}

int CKaloBridge::intersectSolid(RayRecord& R, LaneEntry& T, double D) {
  KaloContext* C = R.ctx;
  const std::uint32_t k = C ? C->rayFlags : std::uint32_t(R.flags & 8);
  const float time = R.time;
  double shift = 0;
  RayData* stored = C ? findRayData(T, *C) : nullptr;
  if (stored && alongStoredRay(*stored, R, shift)) {
    RayData P = *stored;
    // The record's ray moves to the continuation's origin, so that every
    // distance below is the renderer's along this ray.
    for (int a = 0; a < 3; a++) {
      P.ray.origin[a] += double(P.ray.direction[a]) * shift;
      P.worldOrigin[a] = R.origin[a];
    }
    P.ray.start = R.tmin;
    P.ray.end = D;
    bool startsInside = false;
    const bool found = intersectSurface(P.ray, &P.normal, P.side, P.isoStep, -1, false, time, &startsInside);
    if (!found && !gizmo) return 0;
    if (!found) P.ray.end = D;
    P.clipped = 0;
    P.time = time;
    if (gizmo && !ProcessGizmo(P, R, found, startsInside)) return 0;
    if (k & 8u) P.side = 3 - P.side;
    if (!(P.ray.end >= R.tmin)) return 0;
    R.hitDist = P.ray.end;
    *stored = P;
  } else {
    // A shadow ray leaving another grid that ignores this one's shadows.
    if ((k & 8u) && C && C->parent) {
      auto* other = dynamic_cast<CKaloBridge*>(C->parent->shadeable);
      if (other && other != this && other->primitiveKind() == kPrimitiveKind && other->ignoresShadowsFrom(this, *C))
        return 0;
    }
    RayData P;
    const KUtils::Transform M = getTransform(time, false);
    double o[3];
    applyPoint(M, R.origin, o);
    float v[3];
    applyVector(M, R.dir, v);
    if (!std::isfinite(o[0] + o[1] + o[2]) || !std::isfinite(v[0] + v[1] + v[2])) return 0;
    P.ray = SlabRay(o, v, R.tmin, D);
    const double vl = std::sqrt(double(v[0]) * v[0] + double(v[1]) * v[1] + double(v[2]) * v[2]);
    if (!(vl > 0.0)) return 0;
    P.isoStep = float(double(stepFraction) / vl);
    int side = 2;
    bool startsInside = false;
    bool known = false;
    // The side is known when the ray's path left from this grid: from the
    // direction against the normal of the hit it left.
    for (KaloContext* c = C; c; c = c->parent) {
      if (c->parent && c->parent->shadeable == static_cast<KUtils::Shadeable*>(this)) {
        const Vector& n = c->parent->normal;
        const double dn = double(c->rayDir.x) * n.x + double(c->rayDir.y) * n.y + double(c->rayDir.z) * n.z;
        side = dn > 0.0 ? 2 : 1;
        known = true;
        break;
      }
    }
    if (!known) {
      const double ts = R.tmin;
      const Vector p(float(o[0] + v[0] * ts), float(o[1] + v[1] * ts), float(o[2] + v[2] * ts));
      bool inside = false;
      if (p.x >= gridBoxMin.x && p.y >= gridBoxMin.y && p.z >= gridBoxMin.z && p.x <= gridBoxMax.x &&
          p.y <= gridBoxMax.y && p.z <= gridBoxMax.z) {
        inside = surfaceValue(p, -1, time) > surfaceLevel;
        if (inside && gizmo) {
          const double w[3] = {R.origin[0] + R.dir.x * ts, R.origin[1] + R.dir.y * ts, R.origin[2] + R.dir.z * ts};
          inside = insideGizmo(w);
        }
      }
      side = inside ? 1 : 2;
      startsInside = inside;
    }
    const bool found =
        intersectSurface(P.ray, &P.normal, side, P.isoStep, -1, false, time, known ? &startsInside : nullptr);
    if (!found && !gizmo) return 0;
    P.side = side;
    const double nd = double(P.normal.x) * v[0] + double(P.normal.y) * v[1] + double(P.normal.z) * v[2];
    if ((nd > 0.0) != bool(side & 1)) P.normal = Vector(-P.normal.x, -P.normal.y, -P.normal.z);
    P.clipped = 0;
    P.sideKnown = known;
    P.time = time;
    P.illuminator.rayTime = time;
    for (int a = 0; a < 3; a++) P.worldOrigin[a] = R.origin[a];
    P.worldDirection = R.dir;
    if (!found) P.ray.end = D;
    if (gizmo && !ProcessGizmo(P, R, found, startsInside)) return 0;
    if (k & 8u) P.side ^= 3;
    if (!(P.ray.end >= R.tmin)) return 0;
    if (C) storeRayData(T, *C, P);
    R.hitDist = P.ray.end;
  }
  R.hitPrim = this;
  R.hitId = 0;
  return 1;
}

int CKaloBridge::ProcessGizmo(RayData& P, RayRecord& R, bool found, bool startsInside) {
  ClippingGeometry* G = gizmo;
  if (!G) return found ? 1 : 0;
  const KUtils::Transform& W = gizmoTransformStart;
  const float time = P.time;
  const double D = std::min(R.hitDist, R.tmax);
  const bool inverted = mode(2, 3);
  const int want = inverted ? P.side : (P.side ^ 3);
  int lastFace = -1, lastSide = 0;
  double go[3];
  applyPoint(W, R.origin, go);
  float gd[3];
  applyVector(W, R.dir, gd);
  const double dl =
      std::sqrt(double(P.ray.direction[0]) * P.ray.direction[0] + double(P.ray.direction[1]) * P.ray.direction[1] +
                double(P.ray.direction[2]) * P.ray.direction[2]);
  const double e = dl > 0.0 ? 0.01 / dl : 0.01;
  double h = 0;
  int face = -1;
  for (int pass = 0;; pass++) {
    if (pass == 101) {
      logPrintf("Liquid gizmo infinite loop!!!\n");
      return 0;
    }
    if (found) {
      const double t = P.ray.end;
      const Vector q(float(go[0] + gd[0] * t), float(go[1] + gd[1] * t), float(go[2] + gd[2] * t));
      if (clippingContains(*G, q) != inverted) return 1;
    }
    const bool leaving = (P.side & 2) != 0;
    // Behind a rejected face the query starts at that face (the filter
    // skips it there): from the ray's start it would find the faces in
    // front again and never pass a second one.
    const double from = lastFace >= 0 ? h : R.tmin;
    const double lo = leaving ? from : from - e, hi = leaving ? D + e : D - e;
    if (!found && !startsInside) return 0;
    // The side filter: the face crossed last is skipped once on its side.
    double dist = 0;
    int side = 0;
    face = G->nextCrossing(go, gd, lo, hi, time, -1, dist, side);
    if (face >= 0 && face == lastFace && side == lastSide)
      face = G->nextCrossing(go, gd, lo, hi, time, lastFace, dist, side);
    if (face < 0) {
      if (found && (P.side & 1)) {
        P.ray.end = R.tmin;
        return 1;
      }
      return 0;
    }
    h = std::min(dist, D);
    if (!leaving) break;
    const double gp[3] = {P.ray.origin[0] + P.ray.direction[0] * h, P.ray.origin[1] + P.ray.direction[1] * h,
                          P.ray.origin[2] + P.ray.direction[2] * h};
    if (surfaceValue(Vector(float(gp[0]), float(gp[1]), float(gp[2])), -1, time) > surfaceLevel) break;
    if (std::fabs(h - D) < e / 2) return 0;
    P.ray.start = h;
    P.ray.end = D;
    lastFace = face;
    lastSide = side;
    found = intersectSurface(P.ray, &P.normal, P.side, P.isoStep, -1, false, time, &startsInside);
  }
  Vector n = G->faceNormal(face, gd, time);
  const Vector d(gd[0], gd[1], gd[2]);
  const double nd = double(n.x) * d.x + double(n.y) * d.y + double(n.z) * d.z;
  if ((nd > 0.0) != (want == 2)) {
    auto cross = [](const Vector& a, const Vector& b) {
      return Vector(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
    };
    auto unit = [](Vector v) {
      const float l = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
      return l > 0.0f ? Vector(v.x / l, v.y / l, v.z / l) : v;
    };
    const float dlen = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    n = unit(cross(d, cross(n, d)));
    const float s = dlen > 0.0f ? 1e-5f / dlen : 0.0f;
    n = unit(Vector(n.x + s * d.x, n.y + s * d.y, n.z + s * d.z));
  }
  P.clipped = 1;
  P.normal = n;
  double tEnd = h;
  if (P.side & 2) {
    tEnd -= 2 * e;
    if (R.tmin >= tEnd) {
      tEnd = R.tmin + e;
      if (tEnd > R.tmax) tEnd = (R.tmin + D) / 2;
    }
  } else {
    tEnd += 2 * e;
    if (tEnd >= D) {
      tEnd = D - e;
      if (R.tmin > tEnd) tEnd = (R.tmin + D) / 2;
    }
  }
  P.ray.end = tEnd;
  if (inverted) P.normal = Vector(-P.normal.x, -P.normal.y, -P.normal.z);
  return 1;
}

int CKaloBridge::intersectPacket(const KUtils::RayBunch& rays, KUtils::HitBunch& hits, const double* lower,
                                 const double* upper, const int* list, int count) {
  int any = 0;
  for (int i = 0; i < count; i++) {
    const int j = list[i];
    if (j < 0 || j >= KUtils::RayBunch::kMax) continue;
    RayRecord r;
    for (int a = 0; a < 3; a++) r.origin[a] = rays.origin[j][a];
    r.dir = Vector(rays.dir[j][0], rays.dir[j][1], rays.dir[j][2]);
    r.time = rays.time[j];
    r.tmin = lower[j];
    r.tmax = upper[i];
    r.hitDist = hits.dist[j];
    // Packets carry no contexts: each lane is a ray of its own, marched to
    // its first step without a record.
    if (intersectLane(r, rayTables[j]) == 2) {
      hits.dist[j] = r.hitDist;
      hits.prim[j] = this;
      hits.id[j] = 0;
      hits.hit[j] = 1;
      hits.noHitYet = 0;
      any = 1;
    }
  }
  return any;
}

void writeEmptyResult(KaloContext& c) {
  c.result.color = KColor(0, 0, 0);
  c.result.transparency = KColor(1, 1, 1);
  c.result.alpha = KColor(0, 0, 0);
  c.result.alphaTransparency = KColor(1, 1, 1);
  c.result.followingTransparency = KColor(1, 1, 1);
}

void CKaloBridge::shade(KUtils::KaloInterface& ci) {
  KaloContext& C = ci;
  handOverInstance(C);
  if (!isShadeable(C)) {
    writeEmptyResult(C);
    return;
  }
  if (mode(0, 3)) {
    shadeSurface(C);
    return;
  }
  const RayData* found = findRayData(rayTables[0], C);
  if (!found) return;
  if (found->shadowIntegrated) {
    for (int c = 0; c < 3; c++) C.result.alpha[c] = 1.0f - found->shadowThrough[c];
    C.result.color = KColor(0, 0, 0);
    C.result.transparency = found->shadowThrough;
    C.result.alphaTransparency = found->shadowThrough;
    C.result.followingTransparency = found->shadowThrough;
    return;
  }
  // A copy: what the shading traces (a heat-haze continuation one level
  // deeper) may grow the table under it.
  const RayData P = *found;
  KColor alpha = P.segment.opacity;
  KColor colour = P.segment.shaded() ? P.segment.emission : KColor(0, 0, 0);
  C.result.color = colour;
  IlluminatorKalo il = P.illuminator;
  il.context = &C;
  // The step's direct light, which the march leaves to the shading of a
  // camera ray's hit in geometry mode without the light cache (in the
  // volumetric road the march has lit it already).
  if (P.segment.shaded() && smokeOn() && (!(il.rayFlags & Il::kNoLighting) || (visibilityFlags & 16u)) &&
      alpha.intensity() >= skipTransparency && !lightCacheOn() && !volumetric() &&
      !(il.rayFlags & (Il::kSecondary | Il::kRestricted)) && channelSum(il.channels[Il::kDiffuseFilter]) > 1e-6f) {
    VolumeSegment step = P.segment;
    const KColor albedo = il.channels[Il::kDiffuseFilter];
    lightSample(false, step.samplePosition, il, step, albedo, C.result.color);
  }
  prepareLighting(C);
  if (mode(0, 2) && P.segment.shaded()) {
    // Heat haze: the step turns opaque and a bent continuation carries
    // what lies behind it.
    const float t = P.illuminator.rayTime;
    const KUtils::Transform G = getTransform(t, false), W = getTransform(t, true);
    float gd[3];
    applyVector(G, C.rayDir, gd);
    auto unit = [](Vector v) {
      const float l = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
      return l > 0.0f && std::isfinite(l) ? Vector(v.x / l, v.y / l, v.z / l) : v;
    };
    Vector d = unit(Vector(gd[0], gd[1], gd[2]));
    double gp[3];
    applyPoint(G, C.hitPoint, gp);
    bendHeatHaze(Vector(float(gp[0]), float(gp[1]), float(gp[2])), d, stepFraction, t);
    float wd[3];
    applyVector(W, d, wd);
    d = unit(Vector(wd[0], wd[1], wd[2]));
    KColor filter;
    for (int c = 0; c < 3; c++) filter[c] = std::max(0.0f, 1.0f - alpha[c]);
    C.result.color += ci.traceDir(d, filter, 0x8000u, 0, 9.999999843067494e17);
    alpha = KColor(1, 1, 1);
  } else {
    // Each step is a layer of its own: the renderer lays the channels of
    // the layers behind it as it lays their colours.
    il.writeChannels();
  }
  C.result.alpha = alpha;
  for (int c = 0; c < 3; c++) {
    const float t = std::max(0.0f, 1.0f - alpha[c]);
    C.result.transparency[c] = t;
    C.result.alphaTransparency[c] = t;
    C.result.followingTransparency[c] = t;
  }
}

KUtils::BSDFSampler* CKaloBridge::newBSDF(KaloContext& c) {
  const int thread = c.getThreadIndex();
  if (thread < 0 || thread >= int(brdfPools.size())) return nullptr;
  MyWhiteBRDF2* b = brdfPools[std::size_t(thread)].take();
  b->colour = c.recordColors[1];
  b->currentShadow = KColor(0, 0, 0);
  b->totalShadow = KColor(0, 0, 0);
  b->lightDirectionSum = nullptr;
  b->shadowTracking = false;
  b->weight = scatteringMode == 0 ? 1.0f : 0.0f;
  return b;
}

void CKaloBridge::deleteBSDF(KaloContext& c, KUtils::BSDFSampler* bsdf) {
  if (!bsdf) return;
  const int thread = c.getThreadIndex();
  if (thread < 0 || thread >= int(brdfPools.size())) return;
  brdfPools[std::size_t(thread)].give(static_cast<MyWhiteBRDF2*>(bsdf));
}

// ---- shade instance ----

KUtils::Transform ShadeInst::inverseOf(const KUtils::Transform& t) {
  double a[3][3];
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) a[i][j] = t.m.at(i, j);
  const double c00 = a[1][1] * a[2][2] - a[1][2] * a[2][1], c01 = a[1][2] * a[2][0] - a[1][0] * a[2][2],
               c02 = a[1][0] * a[2][1] - a[1][1] * a[2][0];
  const double det = a[0][0] * c00 + a[0][1] * c01 + a[0][2] * c02;
  KUtils::Transform r = KUtils::Transform::identity();
  // A singular placement has no inverse: the identity stands in.
  if (!(std::fabs(det) > 0.0) || !std::isfinite(det)) return r;
  const double inv[3][3] = {
      {c00 / det, (a[0][2] * a[2][1] - a[0][1] * a[2][2]) / det, (a[0][1] * a[1][2] - a[0][2] * a[1][1]) / det},
      {c01 / det, (a[0][0] * a[2][2] - a[0][2] * a[2][0]) / det, (a[0][2] * a[1][0] - a[0][0] * a[1][2]) / det},
      {c02 / det, (a[0][1] * a[2][0] - a[0][0] * a[2][1]) / det, (a[0][0] * a[1][1] - a[0][1] * a[1][0]) / det}};
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) r.m.at(i, j) = float(inv[i][j]);
  for (int i = 0; i < 3; i++)
    r.offs[i] = float(-(inv[i][0] * t.offs[0] + inv[i][1] * t.offs[1] + inv[i][2] * t.offs[2]));
  return r;
}

void ShadeInst::setTransform(const KUtils::Transform& start, const KUtils::Transform* end) {
  toWorld = start;
  toObject = inverseOf(start);
  // Without a placement at the shutter's close the node stands still.
  toWorldEnd = end ? *end : start;
  toObjectEnd = end ? inverseOf(*end) : toObject;
}

PluginInterface* ShadeInst::getInterface(InterfaceID id) {
  if (id == KUtils::ids::kObjectShadeInstance) return static_cast<KUtils::ObjectSpaceInterface*>(this);
  return PluginBase::getInterface(id);
}

namespace {
KUtils::Transform blend(const KUtils::Transform& a, const KUtils::Transform& b, float t) {
  if (t == 0.0f) return a;
  KUtils::Transform r;
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) r.m.at(i, j) = (1.0f - t) * a.m.at(i, j) + t * b.m.at(i, j);
  for (int i = 0; i < 3; i++) r.offs[i] = (1.0f - t) * a.offs[i] + t * b.offs[i];
  return r;
}
Vector applyV(const KUtils::Transform& m, const Vector& v) {
  float o[3];
  applyVector(m, v, o);
  return Vector(o[0], o[1], o[2]);
}
Vector applyP(const KUtils::Transform& m, const Vector& p) {
  const double d[3] = {p.x, p.y, p.z};
  double o[3];
  applyPoint(m, d, o);
  return Vector(float(o[0]), float(o[1]), float(o[2]));
}
}  // namespace

float ShadeInst::timeOf(const KaloContext& rc) const {
  // The context keeps its interval fraction to itself; the ray's record
  // has it.
  const RayData* p = bridge ? CKaloBridge::findRayData(bridge->rayTables[0], rc) : nullptr;
  const float t = p ? p->illuminator.rayTime : 0.0f;
  return std::min(1.0f, std::max(0.0f, t));
}

KUtils::Transform ShadeInst::worldToObjectAt(float t) const { return blend(toObject, toObjectEnd, t); }
KUtils::Transform ShadeInst::objectToWorldAt(float t) const { return blend(toWorld, toWorldEnd, t); }

Vector ShadeInst::pointToObject(const KaloContext& rc, const Vector& p) {
  return applyP(worldToObjectAt(timeOf(rc)), p);
}
Vector ShadeInst::vectorToObject(const KaloContext& rc, const Vector& v) {
  return applyV(worldToObjectAt(timeOf(rc)), v);
}
Vector ShadeInst::vectorFromObject(const KaloContext& rc, const Vector& v) {
  return applyV(objectToWorldAt(timeOf(rc)), v);
}
Vector ShadeInst::pointFromObject(const KaloContext& rc, const Vector& p) {
  return applyP(objectToWorldAt(timeOf(rc)), p);
}
Vector ShadeInst::normalToObject(const KaloContext& rc, const Vector& n) {
  // The inverse transpose of world to object is object to world, transposed.
  const KUtils::Transform w = objectToWorldAt(timeOf(rc));
  Vector r;
  for (int i = 0; i < 3; i++)
    r[i] = float(double(w.m.at(0, i)) * n.x + double(w.m.at(1, i)) * n.y + double(w.m.at(2, i)) * n.z);
  return r;
}

Vector ShadeInst::velocity(const KaloContext& rc) {
  if (!bridge) return Vector(0, 0, 0);
  const float t = timeOf(rc);
  const KUtils::Transform G = bridge->getTransform(t, false), W = bridge->getTransform(t, true);
  const double hp[3] = {rc.hitPoint[0], rc.hitPoint[1], rc.hitPoint[2]};
  double g[3];
  applyPoint(G, hp, g);
  Vector v(0, 0, 0);
  bridge->velocityAt(v, Vector(float(g[0]), float(g[1]), float(g[2])));
  return applyV(W, v);
}
