#include "renderersurfaces.h"

#include <algorithm>
#include <cmath>

#include "bptcore/sampling.h"
#include "bptcore/vertex.h"
#include "kalo/atmosphere.h"
#include "kalo/brdf.h"
#include "kalo/bsdfinterface.h"
#include "kalo/context.h"
#include "kalo/core.h"
#include "kalo/flags.h"
#include "kalo/ids.h"
#include "kalo/interface.h"
#include "kalo/shade.h"
#include "kalo/units.h"

namespace KaloBPTracer {

namespace {

constexpr float kPi = 3.1415927f;

KUtils::Vector vec(bpt::Vec3 v) { return KUtils::Vector(v.x, v.y, v.z); }
bpt::Vec3 vec(const KUtils::Vector& v) { return bpt::Vec3(v.x, v.y, v.z); }
bpt::Vec3 vec(const KUtils::Color& c) { return bpt::Vec3(c.r, c.g, c.b); }

// No lobe sends back negative light or what is not a number.
float unit(float v) { return std::isfinite(v) && v > 0.0f ? v : 0.0f; }
bpt::Vec3 positive(const KUtils::Color& c) { return bpt::Vec3(unit(c.r), unit(c.g), unit(c.b)); }

float uniformNumber(std::uint64_t z) {
  z += 0x9e3779b97f4a7c15ull;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  z ^= z >> 31;
  return float(z >> 40) * (1.0f / 16777216.0f);
}

}  // namespace

KUtils::BRDFSampler* chooseSubBRDF(KUtils::BRDFSampler* brdf, float& u, const KUtils::KaloContext& ctx, int depth,
                                   KUtils::Color& color, float& inverse, int maxDepth) {
  if (!brdf) return nullptr;
  const int n = brdf->getNumSubBRDFs();
  if (n <= 0) return brdf;
  if (depth >= maxDepth) return nullptr;
  auto clamp0 = [](const KUtils::Color& c) { return KUtils::Color(unit(c.r), unit(c.g), unit(c.b)); };
  const KUtils::Color one(1.0f);
  KUtils::Color rem = one;
  if (depth == 0) {
    KUtils::Color own(0.0f);
    brdf->getSubBRDF(-1, own);
    rem = clamp0(one - own);
  }
  float F = 0.0f;
  for (int i = 0; i < n; i++) {
    KUtils::Color w(0.0f);
    KUtils::BRDFSampler* sub = brdf->getSubBRDF(i, w);
    if (!sub) continue;
    const KUtils::Color t = sub->getTransparency(ctx);
    const KUtils::Color a = w + t * clamp0(one - w);
    const KUtils::Color share = clamp0(one - a) * rem;
    const float next = F + (share.r + share.g + share.b) / 3.0f;
    if (F <= u && u < next) {
      const float p = next - F;
      inverse *= 1.0f / p;
      color *= rem * clamp0(one - w);
      u = std::min((u - F) / p, 0.99999994f);
      return chooseSubBRDF(sub, u, ctx, depth + 1, color, inverse, maxDepth);
    }
    rem *= a;
    F = next;
  }
  return nullptr;
}

KUtils::BRDFSampler* chooseLeafBRDF(KUtils::BRDFSampler* brdf, float& u, const KUtils::KaloContext& ctx,
                                    KUtils::Color& color, float& inverse) {
  if (!brdf) return nullptr;
  // The renderer's choice answers the probability of the leaf it picked.
  float p = 1.0f;
  color = KUtils::Color(1.0f);
  inverse = 1.0f;
  KUtils::BRDFSampler* chosen = brdf->chooseRandomSubBRDF(u, p, color, 0);
  if (chosen) {
    inverse = p > 0.0f && std::isfinite(p) ? 1.0f / p : 0.0f;
    return chosen;
  }
  if (brdf->getNumSubBRDFs() <= 0) return nullptr;
  // A layered BRDF without a choice of its own: its layers by their opaque
  // shares.
  color = KUtils::Color(1.0f);
  inverse = 1.0f;
  return chooseSubBRDF(brdf, u, ctx, 0, color, inverse);
}

void RendererShading::classify() {
  diffuseShare = 0.0f;
  lobeMult = KUtils::Color(0.0f);
  if (!chosen) return;
  KUtils::Color one(1.0f), two(1.0f);
  const KUtils::Color dc = chosen->getDiffuseColor(one);
  const KUtils::Color m = chosen->getLightMult(two);
  const float base = unit(dc.r) + unit(dc.g) + unit(dc.b);
  // A diffuse lobe: marked so (bit 2 of its irradiance-map answer), or one
  // that reports a diffuse colour and takes no light of its own beyond it
  // (the renderer's Lambert lobes mark nothing).
  if ((chosen->getUseIrradianceMap() & 4) != 0) {
    diffuseShare = 1.0f;
    return;
  }
  // What the lobe takes beyond its diffuse base: a highlight it samples
  // itself.
  lobeMult = KUtils::Color(unit(m.r - unit(dc.r)), unit(m.g - unit(dc.g)), unit(m.b - unit(dc.b)));
  const float rest = lobeMult.r + lobeMult.g + lobeMult.b;
  if (!(base > 0.0f)) {
    // Only its own sampling: densities from its whole value and multiplier.
    lobeMult = KUtils::Color(unit(m.r), unit(m.g), unit(m.b));
    return;
  }
  diffuseShare = rest > 0.0f ? base / (base + rest) : 1.0f;
}

float RendererShading::lobeDensity(bpt::Vec3 dir) const {
  // A lobe with a diffuse base: its own part is the one lights see as
  // specular; a lobe of its own sampling alone: all of its value.
  KUtils::Color light(1.0f), second(1.0f);
  const int flags = diffuseShare > 0.0f ? KUtils::kEvalSpecular : KUtils::kEvalDiffuse | KUtils::kEvalSpecular;
  const KUtils::Color e = chosen->eval(*context, vec(dir), light, second, KUtils::kDeltaDensity, flags);
  int k = std::fabs(e.r) < std::fabs(e.g) ? 1 : 0;
  if (std::fabs(e[k]) < std::fabs(e.b)) k = 2;
  if (!(lobeMult[k] > 0.0f) || !std::isfinite(lobeMult[k])) return 0.0f;
  return unit(2.0f * e[k] / lobeMult[k]) / KUtils::kTwoPi;
}

float RendererShading::ownPartScale(float cosOut, float cosIn) const {
  // A lobe normalised over directions has for value its multiplier times
  // the density with which it draws the light's direction from the viewing
  // one, a density the same both ways: per projected solid angle of the
  // light's direction, e / (pi cos). The light a walk from a light carries
  // on arrived along the ray and leaves toward the viewer, so there the
  // cosine is the arriving ray's: the lobe seen the other way round, as the
  // eye's walks see it (dividing by the leaving direction's cosine would
  // weigh a light's walk by a lobe no eye sees, darker where the light
  // comes in steeper than it leaves). A lobe that is a BRDF the same both
  // ways times the light's cosine is read alike on both walks.
  const float c = std::fabs(onLightPath && ownPartOverDirections ? cosIn : cosOut);
  return c >= 1e-6f ? 1.0f / (kPi * c) : 0.0f;
}

void RendererShading::probeOwnPart() {
  ownPartOverDirections = false;
  if (!chosen || !context || diffuseShare >= 1.0f) return;
  try {
    int samplerId = 0;
    KUtils::KaloContext* nc = chosen->getNewContext(*context, samplerId, 1);
    if (!nc) return;
    struct Release {
      KUtils::KaloContext* c;
      ~Release() { c->releaseContext(); }
    } release{nc};
    nc->samplerId = samplerId;
    if (chosen->setupContext(*context, *nc, 0.37f, 1) == 0.0f) return;
    const float drawn = nc->sampleWeight / KUtils::kTwoPi;
    if (!(drawn > 0.0f) || KUtils::isDeltaDensity(nc->sampleWeight)) return;
    const float lobe = lobeDensity(bpt::normalize(vec(nc->rayDir)));
    if (!(lobe > 0.0f)) return;
    const float r = drawn / lobe;
    // (A microfacet lobe's value is a BRDF the same both ways times the
    // light's cosine: its sampling draws by another density.)
    ownPartOverDirections = std::fabs(r - 1.0f) < 1e-3f || std::fabs(r - 2.0f) < 2e-3f;
  } catch (...) {
    ownPartOverDirections = false;
  }
}

bool RendererShading::valueSeenFrom(bpt::Vec3 dir, KUtils::Color& e) const {
  e = KUtils::Color(0.0f);
  if (!face || !context) return false;
  KUtils::KaloContext& c = *context;
  // The viewer stands along dir as far from the hit as the ray's origin.
  // What the material's set-up may write to the context (a bumped normal)
  // is put back for the first BSDF.
  struct Restore {
    KUtils::KaloContext& c;
    KUtils::Vector dir, dirDiff, normal, gnormal;
    int backSide;
    double origin[3];
    ~Restore() {
      c.rayDir = dir;
      c.rayDirDiff = dirDiff;
      c.normal = normal;
      c.gnormal = gnormal;
      c.backSide = backSide;
      for (int k = 0; k < 3; k++) c.rayOrigin[k] = origin[k];
    }
  } restore{
      c, c.rayDir, c.rayDirDiff, c.normal, c.gnormal, c.backSide, {c.rayOrigin[0], c.rayOrigin[1], c.rayOrigin[2]}};
  const double far = c.hitDist > 0.0 ? c.hitDist : 1.0;
  for (int k = 0; k < 3; k++) c.rayOrigin[k] = c.hitPoint[k] + double(dir[k]) * far;
  c.rayDir = c.rayDirDiff = vec(-dir);
  KUtils::BSDFSampler* other = face->getBSDF(c, 0);
  if (!other) return false;
  struct GiveBack {
    KUtils::BSDFInterface* face;
    KUtils::KaloContext& c;
    KUtils::BSDFSampler* bsdf;
    ~GiveBack() {
      try {
        face->releaseBSDF(c, bsdf);
      } catch (...) {
      }
    }
  } giveBack{face, c, other};
  float u = choiceNumber;
  KUtils::Color weight(1.0f);
  float inverse = 1.0f;
  KUtils::BRDFSampler* leaf = chooseLeafBRDF(other->getBRDF(side), u, c, weight, inverse);
  if (!leaf) return false;
  KUtils::Color light(1.0f), second(1.0f);
  e = leaf->eval(c, vec(-incoming), light, second, KUtils::kDeltaDensity, KUtils::kEvalDiffuse | KUtils::kEvalSpecular);
  return true;
}

void RendererShading::probeReciprocity() {
  seenFromLeaving = false;
  if (!chosen || !context || !face || diffuseShare < 1.0f) return;
  try {
    // A Lambert lobe, the same both ways, is its diffuse colour times the
    // light's cosine everywhere: two directions on the arrival side, steep
    // and low, tell. Any other (an Oren-Nayar lobe, a hair's, whose
    // narrow highlights may miss both) is read from the leaving direction,
    // which is right for every lobe.
    const bpt::Vec3 n = normal;
    const bpt::Vec3 a = std::fabs(n.x) < 0.9f ? bpt::Vec3(1, 0, 0) : bpt::Vec3(0, 1, 0);
    const bpt::Vec3 t = bpt::normalize(bpt::cross(n, a)), b = bpt::cross(n, t);
    const bpt::Vec3 probes[2] = {bpt::normalize(n * 0.9f + t * 0.3f + b * 0.3f),
                                 bpt::normalize(n * 0.3f - t * 0.8f + b * 0.5f)};
    KUtils::Color one(1.0f);
    const bpt::Vec3 base = positive(chosen->getDiffuseColor(one));
    for (const bpt::Vec3& d : probes) {
      KUtils::Color light(1.0f), second(1.0f);
      const bpt::Vec3 value = positive(chosen->eval(*context, vec(d), light, second, KUtils::kDeltaDensity,
                                                    KUtils::kEvalDiffuse | KUtils::kEvalSpecular));
      const bpt::Vec3 lambert = base * bpt::dot(d, n);
      for (int k = 0; k < 3; k++)
        if (std::fabs(value[k] - lambert[k]) > 1e-3f * std::max(value[k], lambert[k]) + 1e-9f) {
          seenFromLeaving = true;
          return;
        }
    }
  } catch (...) {
    seenFromLeaving = true;
  }
}

bpt::SurfaceEval RendererShading::eval(bpt::Vec3 dir) const {
  bpt::SurfaceEval out;
  if (!chosen || !context) return out;
  const float cosOut = bpt::dot(dir, normal), cosIn = -bpt::dot(incoming, normal);
  // A diffuse lobe reflects on the side the ray arrived from.
  if (diffuse && (cosOut <= 0.0f || cosIn <= 0.0f)) return out;
  if (std::fabs(cosOut) < 1e-6f) return out;
  try {
    KUtils::Color light(1.0f), second(1.0f);
    const KUtils::Color e = chosen->eval(*context, vec(dir), light, second, KUtils::kDeltaDensity,
                                         KUtils::kEvalDiffuse | KUtils::kEvalSpecular);
    // The core's value holds the cosine and pi: colour x light x cos for a
    // Lambert surface.
    bpt::Vec3 ev = positive(e) * (1.0f / (kPi * std::fabs(cosOut)));
    if (onLightPath && seenFromLeaving) {
      // What a viewer along dir sees of a light along the arrival.
      KUtils::Color seen;
      if (!valueSeenFrom(dir, seen)) return out;
      ev = positive(seen) * (std::fabs(cosIn) >= 1e-6f ? 1.0f / (kPi * std::fabs(cosIn)) : 0.0f);
    } else if (onLightPath && diffuseShare < 1.0f) {
      // A lobe's own part (all of a lobe without a diffuse base) is read
      // the other way round on a light's walk; the base is the same both
      // ways.
      bpt::Vec3 own = positive(e);
      if (diffuseShare > 0.0f) {
        KUtils::Color l2(1.0f), s2(1.0f);
        own = positive(chosen->eval(*context, vec(dir), l2, s2, KUtils::kDeltaDensity, KUtils::kEvalSpecular));
      }
      const bpt::Vec3 base = bpt::Vec3(std::max(0.0f, ev.x - own.x / (kPi * std::fabs(cosOut))),
                                       std::max(0.0f, ev.y - own.y / (kPi * std::fabs(cosOut))),
                                       std::max(0.0f, ev.z - own.z / (kPi * std::fabs(cosOut))));
      ev = base + own * ownPartScale(cosOut, cosIn);
    }
    out.f = ev * vec(selectColor) * selectWeight;
    // The densities of the mixture sample() draws from, both ways (the
    // lobe's own part is symmetric in the two directions), so that every
    // strategy that makes a path weighs it with the same numbers.
    const float pd = diffuseShare;
    const float lobe = pd < 1.0f ? lobeDensity(dir) : 0.0f;
    out.pdfDir = pd * std::fabs(cosOut) / kPi + (1.0f - pd) * lobe;
    out.pdfRev = pd * std::fabs(cosIn) / kPi + (1.0f - pd) * lobe;
  } catch (...) {
    return bpt::SurfaceEval();
  }
  return out;
}

bool RendererShading::sample(float u1, float u2, bpt::SurfaceSample& s) {
  if (!chosen || !context) return false;
  try {
    const float pd = diffuseShare;
    if (pd >= 1.0f) {
      // The diffuse lobe is sampled by the cosine about the vertex normal,
      // weighted by its value there over that density: a lobe that reports
      // all of its colour as diffuse is not always a Lambert lobe (an
      // Oren-Nayar one, a hair's), and on a light's walk its value is read
      // as eval reads it.
      const bpt::Vec3 d = bpt::cosineAbout(normal, u1, u2);
      const float pdf = std::sqrt(u1) / kPi;
      if (pdf * KUtils::kTwoPi < 1e-6f || std::fabs(bpt::dot(d, normal)) < 1e-6f) return false;
      s.direction = d;
      s.pdfForward = pdf;
      s.pdfReverse = std::fabs(bpt::dot(incoming, normal)) / kPi;
      s.flags = bpt::kFlagDiffuse | bpt::kFlagReflect;
      s.weight = eval(d).f * kPi;
      return true;
    }
    if (pd > 0.0f && u1 < pd) {
      // The diffuse base's share: the cosine, weighed by the base's value
      // over the probability of having drawn it so.
      const bpt::Vec3 d = bpt::cosineAbout(normal, std::min(u1 / pd, 0.99999994f), u2);
      const float c = bpt::dot(d, normal);
      if (!(c >= 1e-6f)) return false;
      KUtils::Color light(1.0f), second(1.0f);
      const KUtils::Color base =
          chosen->eval(*context, vec(d), light, second, KUtils::kDeltaDensity, KUtils::kEvalDiffuse);
      const bpt::SurfaceEval e = eval(d);
      if (!(e.pdfDir > 0.0f)) return false;
      s.direction = d;
      s.pdfForward = e.pdfDir;
      s.pdfReverse = e.pdfRev;
      s.flags = bpt::kFlagDiffuse | bpt::kFlagReflect;
      s.weight = positive(base) * vec(selectColor) * (selectWeight / (pd * c));
      return true;
    }
    if (pd > 0.0f) u1 = std::min((u1 - pd) / (1.0f - pd), 0.99999994f);
    int samplerId = 0;
    KUtils::KaloContext* nc = chosen->getNewContext(*context, samplerId, 1);
    if (!nc) return false;
    struct Release {
      KUtils::KaloContext* c;
      ~Release() { c->releaseContext(); }
    } release{nc};
    nc->samplerId = samplerId;
    const float produced = chosen->setupContext(*context, *nc, u1, 1);
    const float density = nc->sampleWeight;
    if (produced == 0.0f || !(density >= 1e-6f)) return false;
    const bpt::Vec3 d = bpt::normalize(vec(nc->rayDir));
    if (!std::isfinite(d.x + d.y + d.z) || std::fabs(bpt::dot(d, normal)) < 1e-6f) return false;
    const float share = 1.0f - pd;
    s.direction = d;
    if (nc->rayFlags & KUtils::rayflags::kReflect) s.flags |= bpt::kFlagReflect;
    if (nc->rayFlags & KUtils::rayflags::kRefract) s.flags |= bpt::kFlagTransmit;
    if (!(s.flags & (bpt::kFlagReflect | bpt::kFlagTransmit)))
      s.flags |=
          (bpt::dot(d, normal) > 0.0f) == (bpt::dot(incoming, normal) < 0.0f) ? bpt::kFlagReflect : bpt::kFlagTransmit;
    const bpt::Vec3 own = positive(nc->rayWeight) * vec(selectColor) * (selectWeight / share);
    if (KUtils::isDeltaDensity(density)) {
      s.pdfForward = s.pdfReverse = 1.0f;
      s.flags |= bpt::kFlagSampled | bpt::kFlagDelta;
      s.weight = own;
      return true;
    }
    s.flags |= bpt::kFlagSampled;
    const float drawn = density / KUtils::kTwoPi;
    const float lobe = lobeDensity(d);
    if (!(lobe > 0.0f)) {
      // Where the lobe's value reports nothing (no other strategy finds the
      // direction) it is the lobe's own: its density and weight.
      s.pdfForward = pd * std::fabs(bpt::dot(d, normal)) / kPi + share * drawn;
      s.pdfReverse = pd * std::fabs(bpt::dot(incoming, normal)) / kPi + share * drawn;
      s.weight =
          own * (ownPartScale(bpt::dot(d, normal), -bpt::dot(incoming, normal)) * kPi * std::fabs(bpt::dot(d, normal)));
      return true;
    }
    // The weights of the strategies that make a path sum to one when the
    // direction counts with the density eval reports for it, which every
    // connection uses too: the lobe's draws are thinned to that density
    // (where its sampling draws a direction more often than its value says,
    // as a lobe that folds directions from under the surface back above it
    // does, a share of them is turned away), and weighed by the value of
    // the lobe's part over it.
    if (u2 * drawn >= lobe) return false;
    const bpt::SurfaceEval e = eval(d);
    if (!(e.pdfDir > 0.0f)) return false;
    KUtils::Color light(1.0f), second(1.0f);
    const int flags = pd > 0.0f ? KUtils::kEvalSpecular : KUtils::kEvalDiffuse | KUtils::kEvalSpecular;
    const KUtils::Color part = chosen->eval(*context, vec(d), light, second, KUtils::kDeltaDensity, flags);
    s.pdfForward = e.pdfDir;
    s.pdfReverse = e.pdfRev;
    s.weight = positive(part) * vec(selectColor) *
               (selectWeight * ownPartScale(bpt::dot(d, normal), -bpt::dot(incoming, normal)) *
                std::fabs(bpt::dot(d, normal)) / (share * std::min(lobe, drawn)));
    return true;
  } catch (...) {
    return false;
  }
}

float RendererShading::survival(bpt::Vec3 sampled) const {
  float p = 0.0f;
  try {
    KUtils::Color one(1.0f);
    const KUtils::Color m = chosen->getLightMult(one) * selectColor;
    p = std::max({unit(m.r), unit(m.g), unit(m.b)}) * selectWeight;
  } catch (...) {
    p = 0.0f;
  }
  // A lobe that takes no light samples (a mirror, a refraction) answers no
  // multiplier: the walk survives by what it carries on.
  if (!(p > 0.0f)) p = std::max({unit(sampled.x), unit(sampled.y), unit(sampled.z)});
  return std::min(1.0f, unit(p));
}

void RendererShading::giveBack() {
  if (face && bsdf && context) {
    try {
      face->releaseBSDF(*context, bsdf);
    } catch (...) {
    }
  }
  bsdf = nullptr;
  chosen = nullptr;
  face = nullptr;
}

RendererSurfaces::RendererSurfaces(KUtils::KaloCore* core) {
  if (!core) return;
  provider = static_cast<KUtils::KaloPacketContextProvider*>(core->getInterface(KUtils::ids::kPacketContextProvider));
  const int n = std::max(1, core->getNumThreads());
  for (int i = 0; i < n; i++) threads.push_back(std::make_unique<Thread>());
}

RendererSurfaces::~RendererSurfaces() = default;

int RendererSurfaces::addSurface(KUtils::Shadeable* shadeable) {
  if (!shadeable || !provider) return -1;
  auto* face = static_cast<KUtils::BSDFInterface*>(shadeable->getInterface(KUtils::ids::kBSDFInterface));
  if (!face) return -1;
  surfaces.push_back(Surface{shadeable, face});
  return int(surfaces.size()) - 1;
}

int RendererSurfaces::addPrimitive(int object, int face) {
  primitives.push_back(Primitive{object, face});
  return int(primitives.size()) - 1;
}

void RendererSurfaces::setObject(int index, const KUtils::KaloSceneSurface& object) {
  if (index < 0) return;
  if (std::size_t(index) >= objects.size()) objects.resize(std::size_t(index) + 1);
  Object& o = objects[std::size_t(index)];
  o.geomId = object.geomId;
  o.renderId = object.renderId;
  o.gbufferId = object.gbufferId;
  o.instance = object.instance;
  o.shadeInstance = object.shadeInstance;
  o.shadeData = object.shadeData;
  o.node = object.node;
}

RendererSurfaces::Thread* RendererSurfaces::threadFor(int threadIndex) {
  if (threads.empty() || threadIndex < 0) return nullptr;
  return threads[std::size_t(threadIndex) % threads.size()].get();
}

void RendererSurfaces::beginPixel(int threadIndex) {
  Thread* t = threadFor(threadIndex);
  if (!t) return;
  t->lock.lock();
  t->used = 0;
  t->laneCount = provider ? provider->getPacketContexts(int(std::size_t(threadIndex) % threads.size()), t->lanes) : 0;
}

bool RendererSurfaces::shades(int threadIndex) const {
  if (threads.empty() || threadIndex < 0) return false;
  const Thread& t = *threads[std::size_t(threadIndex) % threads.size()];
  return t.laneCount > (atmospheres.empty() ? 0 : 1);
}

void RendererSurfaces::endPixel(int threadIndex) {
  Thread* t = threadFor(threadIndex);
  if (!t) return;
  for (int i = t->used - 1; i >= 0; i--) {
    RendererShading& s = t->shadings[i];
    if (s.bsdf) givenCount++;
    s.giveBack();
  }
  t->used = 0;
  t->lock.unlock();
}

void RendererSurfaces::release(int threadIndex, bpt::SurfaceShading* s) {
  Thread* t = threadFor(threadIndex);
  if (!t || t->used == 0 || s != &t->shadings[t->used - 1]) return;
  RendererShading& r = t->shadings[t->used - 1];
  if (r.bsdf) givenCount++;
  r.giveBack();
  t->used--;
}

bool RendererSurfaces::atmosphere(int threadIndex, bpt::Vec3 from, bpt::Vec3 to, bool leavesScene, bpt::Vec3& passes,
                                  bpt::Vec3& added) {
  if (atmospheres.empty()) return false;
  passes = bpt::Vec3(1, 1, 1);
  added = bpt::Vec3();
  Thread* t = threadFor(threadIndex);
  if (!t || t->laneCount < 1) return true;
  // The last lane of the pixel is the atmospheres' (shade() leaves it).
  KUtils::KaloContext* c = t->lanes[t->laneCount - 1];
  const bpt::Vec3 d = to - from;
  const float dist = bpt::length(d);
  if (!c || !(dist > 0.0f)) return true;
  try {
    double a[3], b[3];
    for (int k = 0; k < 3; k++) {
      a[k] = double(from[k]);
      b[k] = double(to[k]);
      c->rayOrigin[k] = a[k];
      c->hitPoint[k] = b[k];
    }
    c->rayDir = vec(d / dist);
    c->rayDirDiff = c->rayDir;
    c->tmin = 0.0;
    c->tmax = leavesScene ? 1e18 : double(dist);
    c->hitDist = double(dist);
    c->hitState = leavesScene ? 2 : 1;
    KUtils::Color through(1.0f), light(0.0f);
    for (KUtils::KaloAtmosphere* atmosphere : atmospheres) {
      if (!atmosphere) continue;
      KUtils::Color col(0.0f), tr(1.0f);
      atmosphere->shadeSegment(c->getInterface(), a, b, col, tr, leavesScene ? 1 : 0);
      light += through * col;
      through *= tr;
    }
    passes = vec(through);
    added = vec(light);
  } catch (...) {
    passes = bpt::Vec3(1, 1, 1);
    added = bpt::Vec3();
  }
  return true;
}

bpt::SurfaceShading* RendererSurfaces::shade(int threadIndex, const bpt::SurfaceHit& hit) {
  Thread* t = threadFor(threadIndex);
  // The last lane stays for the atmospheres.
  const int lanes = atmospheres.empty() ? t ? t->laneCount : 0 : t ? t->laneCount - 1 : 0;
  if (!t || t->used >= lanes || hit.surface < 0 || hit.surface >= int(surfaces.size())) return nullptr;
  KUtils::KaloContext* c = t->lanes[t->used];
  if (!c) return nullptr;
  const Surface& surface = surfaces[std::size_t(hit.surface)];
  RendererShading& s = t->shadings[t->used];
  s = RendererShading();
  try {
    for (int k = 0; k < 3; k++) c->rayOrigin[k] = double(hit.origin[k]);
    c->rayDir = vec(hit.direction);
    c->rayDirDiff = c->rayDir;
    c->tmin = 0.0;
    c->tmax = 1e18;
    KUtils::KaloHitRecord rec{};
    rec.dist = double(hit.distance);
    for (int k = 0; k < 3; k++) rec.point[k] = double(hit.position[k]);
    rec.normal = vec(hit.normal);
    rec.gnormal = rec.normal;
    rec.backSide = bpt::dot(hit.direction, hit.normal) > 0.0f ? 1 : 0;
    rec.geomId = rec.primId = -1;
    const Object* object = nullptr;
    if (hit.primitive >= 0 && hit.primitive < int(primitives.size())) {
      const Primitive& p = primitives[std::size_t(hit.primitive)];
      rec.geomId = p.object;
      rec.primId = p.face;
      if (p.object >= 0 && p.object < int(objects.size())) {
        object = &objects[std::size_t(p.object)];
        rec.geomId = object->geomId;
      }
    }
    for (int k = 0; k < 3; k++) rec.bary[k] = std::isfinite(hit.bary[k]) ? hit.bary[k] : 0.0f;
    rec.shadeable = surface.shadeable;
    c->setRayResult(KUtils::raykind::kSpawned, &rec, 0);
    // The hit object's instances, ids and node, as the core's own hits
    // carry them: materials read texture coordinates and object data
    // through them. (None of the lane's last hit stay.)
    c->instance = object ? object->instance : nullptr;
    c->shadeInstance = object ? object->shadeInstance : nullptr;
    c->shadeData = object ? object->shadeData : nullptr;
    c->node = object ? object->node : nullptr;
    c->renderId = object ? object->renderId : -1;
    c->gbufferId = object ? object->gbufferId : 0;
    c->mtlId = 0;
    // Every ray a material might cut off for carrying little counts: the
    // walk's own weight is the engine's.
    c->pathWeight = KUtils::Color(1.0f);
    // What the ray is, a refraction or a reflection, and
    // the media it travels in, carried on from the vertex it left as the
    // core spawns a ray (a refraction through a surface with a medium
    // behind it enters it, or leaves the one the ray is in).
    c->rayFlags = 0;
    c->volumes = nullptr;
    if (const auto* p = static_cast<const RendererShading*>(hit.from); p && p->context) {
      const KUtils::KaloContext& pc = *p->context;
      // (Not a GI ray after a diffuse bounce: materials shade those
      // differently, a glossy lobe as a diffuse one, which would make a
      // surface scatter one way for the eye's walk and another for the
      // light's.)
      c->rayFlags = (hit.fromFlags & bpt::kFlagTransmit)  ? KUtils::rayflags::kRefract
                    : (hit.fromFlags & bpt::kFlagDiffuse) ? 0u
                    : (hit.fromFlags & bpt::kFlagReflect) ? KUtils::rayflags::kReflect
                                                          : 0u;
      c->rayDepth = pc.rayDepth + 1;
      c->volumes = pc.volumes;
      if ((hit.fromFlags & bpt::kFlagTransmit) && pc.hitVolume) {
        if (!pc.rayLeavesSurface()) {
          c->enteredVolume.volume = pc.hitVolume;
          c->enteredVolume.below = pc.volumes;
          c->volumes = &c->enteredVolume;
        } else if (pc.volumes && pc.volumes->volume == pc.hitVolume) {
          c->volumes = pc.volumes->below;
        }
      }
    }
    // The material's own numbers follow the pixel sample and the walk,
    // never the thread.
    c->dmcKey = hit.seed;
    c->pathSerial = hit.seed;
    c->setSampleIndex(0, 1);
    KUtils::BSDFSampler* bsdf = surface.face->getBSDF(*c, 0);
    if (!bsdf) return nullptr;
    s.context = c;
    s.face = surface.face;
    s.bsdf = bsdf;
    takenCount++;
    t->used++;
    if (KUtils::KaloVolume* inside = bsdf->getVolume(*c)) c->hitVolume = inside;
    // A refraction that reaches the back of a surface leaves what the
    // surface encloses (a glass left from inside): the surface is shaded as
    // its front with the normal turned to the ray, as the core shades it, so
    // that it bends the ray out. So is any back that gives no BRDF.
    const bool leaving = c->backSide && (c->rayFlags & KUtils::rayflags::kRefract);
    int brdfSide = c->backSide;
    KUtils::BRDFSampler* brdf = leaving ? nullptr : bsdf->getBRDF(brdfSide);
    // A material that answers for the back it was met on shades that back
    // as a face of its own, reflecting toward the ray (a two-sided sheet);
    // one that does not (glass) is shaded from its front.
    const bool answersBack = brdf && c->backSide;
    if (!brdf && c->backSide) {
      c->flipNormal();
      brdfSide = 0;
      brdf = bsdf->getBRDF(0);
    }
    if (!brdf) {
      release(threadIndex, &s);
      return nullptr;
    }
    // The light the surface gives off itself, on the side it was met.
    s.emission = positive(brdf->getSelfIllumination(*c));
    const KUtils::Color tr = brdf->getTransparency(*c);
    s.transparency = std::min(1.0f, (unit(tr.r) + unit(tr.g) + unit(tr.b)) / 3.0f);
    // The walk's number chooses the layer (the sampler's, as the walk's
    // other choices draw it); what the choice leaves of it is the walk's.
    float u = hit.choice >= 0.0f && hit.choice < 1.0f ? hit.choice : uniformNumber(hit.seed ^ 0x5bd1e995u);
    s.choiceNumber = u;
    s.side = brdfSide;
    float inverse = 1.0f;
    KUtils::Color weight(1.0f);
    KUtils::BRDFSampler* chosen = chooseLeafBRDF(brdf, u, *c, weight, inverse);
    if (!chosen || !(inverse > 0.0f) || !std::isfinite(inverse)) {
      release(threadIndex, &s);
      return nullptr;
    }
    s.choiceLeft = std::min(std::max(u, 0.0f), 0.99999994f);
    s.chosen = chosen;
    s.selectWeight = inverse;
    s.selectColor = weight;
    s.classify();
    // Diffuse (it gathers merged light, reflects on the side the ray
    // arrived from): a lobe with any diffuse share.
    s.diffuse = s.diffuseShare > 0.0f;
    s.surfaceKind = s.diffuse ? 1 : 0;
    s.reflectsOnArrivalSide = answersBack;
    s.incoming = hit.direction;
    s.onLightPath = hit.onLightPath;
    s.normal = hit.normal;
    if ((s.diffuse || answersBack) && bpt::dot(hit.direction, hit.normal) > 0.0f) s.normal = -s.normal;
    if (s.onLightPath) {
      s.probeOwnPart();
      s.probeReciprocity();
    }
    return &s;
  } catch (...) {
    if (t->used > 0 && &t->shadings[t->used - 1] == &s) release(threadIndex, &s);
    return nullptr;
  }
}

}  // namespace KaloBPTracer
