/*
 * Turns the closure tree a shader returns into a list of renderer BSDFs. buildBSDF runs the shader
 * and takes a list from the pools, addClosure walks the tree multiplying weights on the way down,
 * and addComponent translates a single leaf. Each leaf starts from shared defaults, which its
 * fixed parameters and then its keyword arguments override before a pool factory gets them.
 * frameBegin sizes the pools and so has to run before lists are built, and a finished list goes
 * back through releaseBSDF.
 */
#include "oslengine/oslmaterialbase.h"

#include <algorithm>
#include <cmath>

#include "glslclosures/hairsamplingtables.h"
#include "kalo/flags.h"
#include "kalo/hairshadedata.h"
#include "kalo/interface.h"
#include "kalo/settings.h"
#include "oslengine/oslclosures.h"

namespace KaloOSL {
namespace {

constexpr float kPi = 3.1415927f;

// The keyword arguments the closures read, looked up by ustring identity.
enum Keyword {
  // The order must match the strings in keywordNames, because a keyword's value is the index into
  // both that table and Keywords::at.
  kwRoughness,
  kwDoubleSided,
  kwReflectionGlossiness,
  kwHighlightGlossiness,
  kwSoftenEdge,
  kwSubdivs,
  kwTraceReflections,
  kwAnisotropy,
  kwAnisoRotation,
  kwGtrGamma,
  kwGlossiness,
  kwAuto,
  kwSecondarySpecular,
  kwOpaqueForShadows,
  kwOpaqueForGI,
  kwSimplifyForGI,
  kwUseCachedGI,
  kwLightMultiplier,
  kwHairDirection,
  // Sizes both arrays, so it has to stay last.
  kwCount
};

// The table is a function-local static: it is built once, on the first call, and C++ makes that
// initialisation thread-safe for concurrent shading threads.
const OSL::ustring* keywordNames() {
  static const OSL::ustring names[kwCount] = {OSL::ustring("roughness"),
                                              OSL::ustring("double_sided"),
                                              OSL::ustring("reflection_glossiness"),
                                              OSL::ustring("highlight_glossiness"),
                                              OSL::ustring("soften_edge"),
                                              OSL::ustring("subdivs"),
                                              OSL::ustring("trace_reflections"),
                                              OSL::ustring("anisotropy"),
                                              OSL::ustring("aniso_rotation"),
                                              OSL::ustring("gtr_gamma"),
                                              OSL::ustring("glossiness"),
                                              OSL::ustring("auto"),
                                              OSL::ustring("secondary_specular_color"),
                                              OSL::ustring("opaque_for_shadows"),
                                              OSL::ustring("opaque_for_gi"),
                                              OSL::ustring("simplify_for_gi"),
                                              OSL::ustring("use_cached_gi"),
                                              OSL::ustring("light_multiplier"),
                                              OSL::ustring("hair_direction")};
  return names;
}

// The first attribute of each keyword, found in one scan. Values are read
// as stored: the first four bytes (three floats for colours and vectors).
struct Keywords {
  // A null entry means the shader did not pass that keyword.
  const OSL::ClosureAttribute* at[kwCount] = {};
  explicit Keywords(const OSL::ClosureComponent& c) {
    const OSL::ustring* names = keywordNames();
    const OSL::ClosureAttribute* a = c.attrs();
    for (int i = 0; i < c.nattrs; i++)
      for (int k = 0; k < kwCount; k++)
        if (a[i].key == names[k]) {
          // When a keyword is repeated, the first one wins. The break is possible because the
          // names are distinct, so an attribute matches at most one.
          if (!at[k]) at[k] = &a[i];
          break;
        }
  }
  bool has(Keyword k) const { return at[k] != nullptr; }
  // Leaves v alone when the keyword is absent, so callers must store the default in v first.
  void read(Keyword k, float& v) const {
    if (at[k]) v = at[k]->value.f[0];
  }
  // No conversion takes place. The keyword has to be stored as an int, since the bits of a float
  // 1.0 would come out as 1065353216.
  void read(Keyword k, int& v) const {
    if (at[k]) v = at[k]->value.i[0];
  }
  // Needs has(k) to be true, because at[k] is dereferenced unchecked. Both callers test it first.
  KUtils::Vector vec(Keyword k) const {
    return KUtils::Vector(at[k]->value.f[0], at[k]->value.f[1], at[k]->value.f[2]);
  }
  // The options the glossy closures share.
  void glossy(KUtils::ClosureArgs& a, bool withHighlight, bool withAnisotropy, bool withGamma) const {
    // The three switches name options that not every glossy closure accepts; a keyword whose
    // switch is off is ignored even if the shader passed it. What the caller stored beforehand
    // acts as the default: with a glossiness of 0.6 and reflection_glossiness 0.9, the highlight
    // stays at 0.6 and only the reflection becomes 0.9, unless the highlight keyword is enabled
    // and given too.
    if (withHighlight) read(kwHighlightGlossiness, a.highlightGlossiness);
    if (withAnisotropy) {
      read(kwAnisotropy, a.anisotropy);
      read(kwAnisoRotation, a.anisotropyRotation);
    }
    if (withGamma) read(kwGtrGamma, a.gamma);
    read(kwReflectionGlossiness, a.reflectionGlossiness);
    read(kwSoftenEdge, a.softTerminator);
    read(kwSubdivs, a.subdivisions);
    read(kwTraceReflections, a.traceMode);
    read(kwDoubleSided, a.doubleSided);
  }
};

KUtils::Vector vectorOf(const OSL::Vec3& v) { return KUtils::Vector(v.x, v.y, v.z); }
KUtils::Color colourOf(const OSL::Color3& c) { return KUtils::Color(c.x, c.y, c.z); }
OSL::Vec3 vec3Of(const KUtils::Vector& v) { return OSL::Vec3{v.x, v.y, v.z}; }

// The share of light the surface does not reflect, used as the transparency of reflective
// closures. A reflectance of 0.04 gives 0.96.
float oneMinusFresnel(const KUtils::KaloContext& ctx, const OSL::Vec3& n, float eta) {
  return 1.0f - fresnelDielectric(vec3Of(ctx.rayDir), n, eta);
}

// The environment the point's ray direction sees.
KUtils::Color background(KUtils::KaloContext& ctx) {
  KUtils::KaloContext* nc = ctx.newSpawnContext(0, KUtils::Color(1.0f), 0x8000u, ctx.rayDir);
  // Without a child context the background counts as black.
  if (!nc) return KUtils::Color(0.0f);
  nc->rayClass = ctx.rayClass;
  // Copies only the lowest mode bit from the parent and keeps the child's other bits.
  nc->modeByte = (nc->modeByte & ~1) | (ctx.modeByte & 1);
  nc->rayDir = nc->rayDirDiff = ctx.rayDir;
  for (int i = 0; i < 3; i++) nc->rayOrigin[i] = ctx.hitPoint[i];
  nc->tmin = 0.0;
  nc->tmax = 1e18;
  nc->getInterface().evalEnvironment();
  // The colour is copied out before the context is released, since nc must not be read afterwards.
  const KUtils::Color c = nc->result.color;
  nc->releaseContext();
  return c;
}

// Prefers the direction reported by hair geometry. Other surfaces get a tangent built from the
// normal, so hair closures work on them too.
KUtils::Vector strandDirection(const KUtils::KaloContext& ctx) {
  if (ctx.shadeData)
    if (auto* hair = static_cast<KUtils::KaloHairCommonShadeData*>(
            ctx.shadeData->getInterface(KUtils::ids::kHairCommonShadeData))) {
      KUtils::HairShadingRecord r;
      hair->getHairShadingRecord(ctx, r);
      return r.direction;
    }
  const KUtils::Vector& n = ctx.normal;
  // For a unit normal this is the z axis with its component along n removed, hence perpendicular
  // to n. For n = (0.6, 0, 0.8) it gives (-0.48, 0, 0.36), length 0.6, which normalises to (-0.8,
  // 0, 0.6).
  const KUtils::Vector d(-n.x * n.z, -n.y * n.z, n.x * n.x + n.y * n.y);
  const float len = d.length();
  // A normal along z leaves a zero-length projection, so the division is skipped and the z axis
  // returned.
  return len < 1e-6f ? KUtils::Vector(0, 0, 1) : d / len;
}

}  // namespace

OSLMaterialBase::~OSLMaterialBase() { freePools(); }

void OSLMaterialBase::frameBegin(const KUtils::KaloRenderSettings* settings, int threadCount) {
  // Without settings or an override, maxRayDepth keeps the value it already holds. It must be
  // settled before the pools are initialised, as they take their depth from it.
  if (settings && settings->overrideDepth) maxRayDepth = settings->maxRayDepth;
  pools.init(threadCount, maxRayDepth);
  pools.maxTraceDepth = maxRayDepth;
}

void OSLMaterialBase::freePools() { pools.freeMem(); }

// Returns null only when no list could be allocated. A shader that yields no closure gives an
// empty list, not null.
KUtils::BSDFSampler* OSLMaterialBase::buildBSDF(KUtils::KaloContext& ctx) {
  KUtils::Color colour, alpha;
  const OSL::ClosureColor* tree = execute(ctx, colour, alpha);
  KUtils::GLSLBSDFList* list = KUtils::allocGLSLBSDFList(pools, ctx);
  if (!list) return nullptr;
  if (tree) addClosure(tree, KUtils::Color(1.0f), ctx, *list);
  return list;
}

void OSLMaterialBase::releaseBSDF(const KUtils::KaloContext& ctx, KUtils::BSDFSampler* bsdf) {
  // Accepts null, so the result of a failed buildBSDF can be passed back as it is. The downcast
  // holds because buildBSDF returns nothing but GLSLBSDFList objects.
  if (bsdf) pools.freeBSDFList(ctx, static_cast<KUtils::GLSLBSDFList*>(bsdf));
}

// Recurses with the product of the weights above each node. For 0.5 * (A + 0.2 * B), A arrives
// with weight 0.5 and B with 0.1. A null child stands for an empty closure and adds nothing.
void OSLMaterialBase::addClosure(const OSL::ClosureColor* node, const KUtils::Color& weight, KUtils::KaloContext& ctx,
                                 KUtils::GLSLBSDFList& list) {
  if (!node) return;
  if (node->id == OSL::ClosureColor::MUL) {
    const auto* m = static_cast<const OSL::ClosureMul*>(node);
    addClosure(m->closure, weight * colourOf(m->weight), ctx, list);
  } else if (node->id == OSL::ClosureColor::ADD) {
    const auto* a = static_cast<const OSL::ClosureAdd*>(node);
    addClosure(a->closureA, weight, ctx, list);
    addClosure(a->closureB, weight, ctx, list);
  } else if (node->id >= 0) {
    addComponent(*static_cast<const OSL::ClosureComponent*>(node), weight, ctx, list);
  }
}

void OSLMaterialBase::addComponent(const OSL::ClosureComponent& c, const KUtils::Color& weight,
                                   KUtils::KaloContext& ctx, KUtils::GLSLBSDFList& list) {
  // An id outside the registered range adds no entry.
  if (c.id < 0 || c.id >= kClosureCount) return;
  KUtils::ClosureArgs a;
  a.context = &ctx;
  a.list = &list;
  a.color = weight;
  // These defaults hold wherever a case below neither assigns the field nor reads a keyword into
  // it. Black transparency means the closure lets nothing through.
  a.transparency = KUtils::Color(0.0f);
  a.normal = ctx.normal;
  a.doubleSided = 1;
  a.highlightGlossiness = 0.8f;
  a.reflectionGlossiness = 0.8f;
  a.anisotropy = 0.0f;
  a.anisotropyRotation = 0.0f;
  a.softTerminator = 0.001f;
  a.subdivisions = 8;
  a.traceMode = 1;
  a.gamma = 2.0f;
  a.tangentProvider = uvwGenerator;
  a.anisotropyAxis = KUtils::Vector(0.0f, 0.0f, 0.0f);
  const Keywords kw(c);
  // The parameter block is untyped. Each case casts it to the struct belonging to its id, so the
  // struct layouts must agree with how the closures were registered.
  const void* data = c.data();
  switch (c.id) {
    case kDiffuseId: {
      const auto& p = *static_cast<const KLDiffuseClosure*>(data);
      a.normal = vectorOf(p.N);
      float roughness = 0.0f;
      kw.read(kwRoughness, roughness);
      kw.read(kwDoubleSided, a.doubleSided);
      pools.makeDiffuse(a, roughness);
      break;
    }
    case kOrenNayarId: {
      const auto& p = *static_cast<const KLOrenNayarClosure*>(data);
      a.normal = vectorOf(p.N);
      kw.read(kwDoubleSided, a.doubleSided);
      // Shares the diffuse factory with kDiffuseId; here the roughness is the fixed parameter
      // sigma and not a keyword.
      pools.makeDiffuse(a, p.sigma);
      break;
    }
    case kPhongId: {
      const auto& p = *static_cast<const KLPhongClosure*>(data);
      a.normal = vectorOf(p.N);
      // Maps the exponent to a glossiness that rises from 0 towards 1: exponent 0 gives 0, and 99
      // gives 1 - 0.01^0.286, about 0.73.
      a.highlightGlossiness = a.reflectionGlossiness = 1.0f - std::pow(1.0f / (p.exponent + 1.0f), 0.286f);
      kw.glossy(a, false, false, false);
      pools.makePhong(a);
      break;
    }
    case kBlinnId: {
      const auto& p = *static_cast<const KLBlinnClosure*>(data);
      a.normal = vectorOf(p.N);
      a.highlightGlossiness = a.reflectionGlossiness = p.glossiness;
      a.anisotropy = p.anisotropy;
      a.anisotropyRotation = p.rotation;
      // Anisotropy and rotation are fixed parameters of this closure, so their keywords stay
      // switched off.
      kw.glossy(a, false, false, false);
      pools.makeBlinn(a);
      break;
    }
    case kWardId: {
      const auto& p = *static_cast<const KLWardClosure*>(data);
      a.normal = vectorOf(p.N);
      a.highlightGlossiness = a.reflectionGlossiness = (p.ax + p.ay) / 2.0f;
      // Dividing by the larger roughness keeps the anisotropy between -1 and 1 for non-negative
      // inputs. With ax 0.4 and ay 0.2 it is 0.5, and swapping them gives -0.5.
      const float m = std::max(p.ax, p.ay);
      // Both roughnesses zero: a round lobe.
      a.anisotropy = m > 0.0f ? (p.ax - p.ay) / m : 0.0f;
      // The closure brings its own tangent, so the provider is cleared to leave the axis as the
      // only source.
      a.anisotropyAxis = vectorOf(p.T);
      a.tangentProvider = nullptr;
      kw.glossy(a, true, true, false);
      pools.makeWard(a);
      break;
    }
    case kCookTorranceId: {
      const auto& p = *static_cast<const KLCookTorranceClosure*>(data);
      a.normal = vectorOf(p.N);
      a.highlightGlossiness = a.reflectionGlossiness = p.glossiness;
      kw.glossy(a, false, true, false);
      pools.makeCookTorrance(a);
      break;
    }
    case kReflectionId: {
      const auto& p = *static_cast<const KLReflectionClosure*>(data);
      a.normal = vectorOf(p.N);
      // An eta of about zero or less turns Fresnel off: transparency stays black and the mirror
      // reflects at full weight.
      if (p.eta > 1e-6f) a.transparency = KUtils::Color(oneMinusFresnel(ctx, p.N, p.eta));
      kw.read(kwDoubleSided, a.doubleSided);
      pools.makeMirror(a);
      break;
    }
    case kRefractionId: {
      const auto& p = *static_cast<const KLRefractionClosure*>(data);
      a.normal = vectorOf(p.N);
      float glossiness = 1.0f;
      int subdivs = 8, automatic = 0;
      kw.read(kwGlossiness, glossiness);
      kw.read(kwSubdivs, subdivs);
      kw.read(kwAuto, automatic);
      a.reflectionGlossiness = glossiness;
      float eta = p.eta;
      // Unless auto is set, the index is inverted when the surface is hit from behind, so 1.5
      // becomes about 0.667. This has to precede the Fresnel term and makeGlass, which both use
      // the adjusted value.
      if (!(automatic > 0) && ctx.backSide) eta = 1.0f / eta;
      // The reflected share itself, the complement of what kReflectionId uses: at a reflectance of
      // 0.04, reflection gets 0.96 and refraction 0.04.
      a.transparency = KUtils::Color(fresnelDielectric(vec3Of(ctx.rayDir), p.N, eta));
      pools.makeGlass(a, glossiness, eta, subdivs);
      break;
    }
    case kLightId: {
      const auto& p = *static_cast<const KLLightClosure*>(data);
      a.doubleSided = p.doubleSided;
      pools.makeLight(a, p.backFace);
      break;
    }
    // Sets a property of the whole list instead of adding an entry.
    case kTransparentId: list.setTransparency(weight); break;
    case kEmissionId: {
      // A weight equal to kPi comes out as a colour of 1.
      a.color = weight / kPi;
      kw.read(kwDoubleSided, a.doubleSided);
      // The double_sided keyword serves as the back-face argument too, so one option controls
      // both.
      pools.makeLight(a, a.doubleSided);
      break;
    }
    case kBackgroundId: {
      // The environment is looked up now, while the list is being built, and stored as a constant
      // light colour.
      a.color = weight * background(ctx);
      a.doubleSided = 1;
      pools.makeLight(a, 1);
      break;
    }
    case kGGXId: {
      const auto& p = *static_cast<const KLMicrofacetGGXReflectionClosure*>(data);
      a.normal = vectorOf(p.N);
      // Roughness is inverted and clamped, so 0.3 gives 0.7 and 1.5 gives 0. Keywords read
      // afterwards replace the result without a clamp.
      a.highlightGlossiness = a.reflectionGlossiness = std::min(1.0f, std::max(0.0f, 1.0f - p.roughness));
      kw.glossy(a, true, true, true);
      if (p.eta > 1e-6f) a.transparency = KUtils::Color(oneMinusFresnel(ctx, p.N, p.eta));
      pools.makeGGX(a);
      break;
    }
    case kHairId: {
      const auto& p = *static_cast<const KLHairClosure*>(data);
      a.normal = vectorOf(p.N);
      KUtils::GLSLHairParams hp;
      hp.colorMult = weight;
      hp.primary = colourOf(p.primarySpecular);
      hp.secondary = KUtils::Color(0.0f);
      // With no secondary colour keyword the secondary lobe is flagged to follow transmission.
      // Passing the keyword, even as black, clears the flag.
      hp.secondaryFromTransmission = 1;
      if (kw.has(kwSecondarySpecular)) {
        const KUtils::Vector s = kw.vec(kwSecondarySpecular);
        hp.secondary = KUtils::Color(s.x, s.y, s.z);
        hp.secondaryFromTransmission = 0;
      }
      hp.transmission = colourOf(p.transmission);
      // Keeps the four lobes just short of a glossiness of 1.
      hp.glossiness[0] = std::min(0.999f, p.primaryGlossiness);
      hp.glossiness[1] = std::min(0.999f, p.secondaryGlossiness);
      hp.glossiness[2] = std::min(0.999f, p.transmissionGlossiness1);
      hp.glossiness[3] = std::min(0.999f, p.transmissionGlossiness2);
      hp.simplify = 0;
      hp.useIrradiance = 1;
      hp.lightMult = 1.0f;
      kw.read(kwSimplifyForGI, hp.simplify);
      kw.read(kwUseCachedGI, hp.useIrradiance);
      kw.read(kwLightMultiplier, hp.lightMult);
      int opaqueShadows = 0, opaqueGI = 0;
      kw.read(kwOpaqueForShadows, opaqueShadows);
      kw.read(kwOpaqueForGI, opaqueGI);
      KUtils::GLSLHairColors hc;
      hc.diffuse = colourOf(p.colour);
      hc.transparency = colourOf(p.transparency);
      const std::uint32_t f = ctx.rayFlags;
      // Each option acts only on its own kind of ray, so camera rays keep the strand's
      // transparency. The override flag cancels the shadow option but not the GI one.
      if ((opaqueShadows && (f & KUtils::rayflags::kShadow) && !(f & KUtils::rayflags::kShadowOpacityOverride)) ||
          (opaqueGI && (f & KUtils::rayflags::kGI)))
        hc.transparency = KUtils::Color(0.0f);
      // An explicit direction wins and is used as passed, without normalising.
      hc.tangent = kw.has(kwHairDirection) ? kw.vec(kwHairDirection) : strandDirection(ctx);
      pools.makeHair(a, hc, hp);
      break;
    }
    case kSubsurfaceId: {
      // The accumulated weight does not scale this closure: the entry's
      // colour is the surface colour.
      const auto& p = *static_cast<const KLSubsurfaceClosure*>(data);
      const KUtils::Color scatter = colourOf(p.scatter), surface = colourOf(p.surface);
      // The phase value is held within -0.99 to 0.99, so 1.2 becomes 0.99. fmax returns its
      // numeric operand when the other is NaN, so a NaN ends up as -0.99.
      pools.makeSSS(a, std::fmin(1.0f, p.ior), std::fmin(0.99f, std::fmax(-0.99f, p.phaseAnisotropy)), &scatter,
                    &surface);
      break;
    }
    default: break;
  }
}

}  // namespace KaloOSL
