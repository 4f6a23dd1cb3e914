// The render side of the hair material: the values and maps of one shading
// point turned into the two records the hair BSDF is set up from, and the
// per-thread pools of BSDF objects.
#include <algorithm>
#include <cmath>

#include "glslclosures/hairsamplingtables.h"
#include "hairmtl.h"
#include "kalo/flags.h"
#include "kalo/hairshadedata.h"
#include "kalo/ids.h"
#include "kalo/interface.h"

namespace KaloHair {

using KUtils::Vector;

namespace {

// getBSDF takes an object from the pools, lets shadeInputs fill the colour and parameter records
// for the hit, and hands both to setup; releaseBSDF gives the object back. Values come through the
// cached slots, where colourWith and valueWith mix a slot's map over the base value. The parameter
// record carries a pointer to the material's own channel list, which addRenderChannel fills and
// renderEnd empties, so BSDF objects must be released before the render ends.
constexpr std::uint32_t kNoOpaqueShadows = KUtils::rayflags::kShadowOpacityOverride;

KUtils::Color toColour(const Color& c) { return KUtils::Color(c.r, c.g, c.b); }

float clamp01(float v) { return std::min(1.0f, std::max(0.0f, v)); }

// The strand direction where the hit carries no hair data: world Z made
// perpendicular to the shading normal.
Vector directionWithoutHair(const Vector& n) {
  // This is Z minus its projection on the normal, with 1 - n.z squared written as n.x squared +
  // n.y squared, which holds for a unit normal. Normal (0.6, 0, 0.8) gives (-0.48, 0, 0.36), of
  // length 0.6, and so (-0.8, 0, 0.6).
  Vector d(-n.x * n.z, -n.y * n.z, n.x * n.x + n.y * n.y);
  const float l = d.length();
  // A normal along Z leaves nothing to normalise. The negated test also catches a NaN length, for
  // which a plain "less than" would be false.
  if (!(l >= 1e-6f)) return Vector(0.0f, 0.0f, 1.0f);
  return d * (1.0f / l);
}

}  // namespace

KUtils::Color KaloHairMtl::colourWith(int slot, const Color& base, ShadeContext& sc) const {
  const CachedSlot& s = slots[slot];
  if (!s.map) return toColour(base);
  const AColor c = s.map->EvalColor(sc);
  // The map covers the base by alpha times multiplier and its colour is added without a further
  // alpha weight. With base 0.2, map 0.6 and multiplier 0.5, alpha 1 gives 0.1 + 0.3 = 0.4, while
  // alpha 0 gives 0.2 + 0.3 = 0.5.
  const float keep = 1.0f - clamp01(c.a) * s.mult;
  return KUtils::Color(base.r * keep + std::max(0.0f, c.r) * s.mult, base.g * keep + std::max(0.0f, c.g) * s.mult,
                       base.b * keep + std::max(0.0f, c.b) * s.mult);
}

float KaloHairMtl::valueWith(int slot, float base, ShadeContext& sc) const {
  const CachedSlot& s = slots[slot];
  if (!s.map) return base;
  // A plain linear blend with no alpha and no clamp, so a negative or large map value reaches the
  // caller.
  return base * (1.0f - s.mult) + s.map->EvalMono(sc) * s.mult;
}

bool KaloHairMtl::opaqueRay(const KUtils::KaloContext& ctx) const {
  // Either the flag bit or the ray kind marks a shadow ray. The override bit cancels only this
  // option; the GI option is still tested afterwards.
  if (opaqueForShadows && !(ctx.rayFlags & kNoOpaqueShadows) &&
      ((ctx.rayFlags & KUtils::rayflags::kShadow) || ctx.rayKind == KUtils::raykind::kShadow))
    return true;
  return opaqueForGI && (ctx.rayFlags & KUtils::rayflags::kGI);
}

void KaloHairMtl::shadeInputs(KUtils::KaloContext& ctx, KUtils::GLSLHairColors& colors,
                              KUtils::GLSLHairParams& params) {
  ShadeContext& sc = ctx.getInterface();
  colors.diffuse = colourWith(kSlotDiffuse, diffuse, sc) * valueWith(kSlotDiffuseAmount, diffuseAmount, sc);
  // An opaque ray skips the opacity map altogether.
  const KUtils::Color o = opaqueRay(ctx) ? KUtils::Color(1.0f) : colourWith(kSlotOpacity, opacity, sc);
  colors.transparency =
      KUtils::Color(std::max(0.0f, 1.0f - o.r), std::max(0.0f, 1.0f - o.g), std::max(0.0f, 1.0f - o.b));

  // The cast gives null for shade data of another type, which then takes the same path as no shade
  // data.
  auto* hair = ctx.shadeData ? dynamic_cast<KUtils::KaloHairCommonShadeData*>(
                                   ctx.shadeData->getInterface(KUtils::ids::kHairCommonShadeData))
                             : nullptr;
  if (hair) {
    KUtils::HairShadingRecord record;
    hair->getHairShadingRecord(ctx, record);
    colors.tangent = record.direction;
  } else {
    colors.tangent = directionWithoutHair(ctx.normal);
  }

  params.colorMult = colourWith(kSlotOverall, overall, sc);
  params.primary = colourWith(kSlotPrimary, primary, sc) * valueWith(kSlotPrimaryAmount, primaryAmount, sc);
  // The cap keeps a lobe at least 0.01 wide where width is 1 - glossiness. Only the upper end is
  // limited here.
  params.glossiness[0] = std::min(0.99f, valueWith(kSlotPrimaryGlossiness, primaryGloss, sc));
  params.secondaryFromTransmission = lockToTransmission;
  // Locked, the BSDF squares the transmission colour itself, and neither
  // secondary slot is looked at.
  params.secondary = lockToTransmission ? KUtils::Color(0.0f)
                                        : colourWith(kSlotSecondary, secondary, sc) *
                                              valueWith(kSlotSecondaryAmount, secondaryAmount, sc);
  params.glossiness[1] = std::min(0.99f, valueWith(kSlotSecondaryGlossiness, secondaryGloss, sc));
  params.transmission =
      colourWith(kSlotTransmission, transmission, sc) * valueWith(kSlotTransmissionAmount, transmissionAmount, sc);
  params.glossiness[2] = std::min(0.99f, valueWith(kSlotTransmissionLength, transmissionLength, sc));
  params.glossiness[3] = std::min(0.99f, valueWith(kSlotTransmissionWidth, transmissionWidth, sc));
  params.simplify = simplifyForGI;
  params.useIrradiance = useCachedGI;
  params.lightMult = lightMultiplier;
  params.tables[0] = &KUtils::hairTableA;
  params.tables[1] = &KUtils::hairTableB;
  params.tables[2] = &KUtils::hairTableC;
  params.extraChannels = channels.empty() ? nullptr : &channels;
}

KUtils::BSDFSampler* KaloHairMtl::getBSDF(KUtils::KaloContext& ctx, int) {
  // Before renderBegin there are no pools to take from, and the caller gets null.
  Pools::Element* b = bsdfs.take(ctx);
  if (!b) return nullptr;
  // A render that skipped Update still samples from built tables.
  if (!KUtils::hairTableA.built()) KUtils::buildHairSamplingTables();
  KUtils::GLSLHairColors colors;
  KUtils::GLSLHairParams params;
  shadeInputs(ctx, colors, params);
  b->setup(ctx, colors, params);
  return b;
}

void KaloHairMtl::releaseBSDF(KUtils::KaloContext& ctx, KUtils::BSDFSampler* bsdf) {
  if (!bsdf) return;
  // Neither cast is checked at run time, so only objects handed out by getBSDF may come here.
  bsdfs.giveBack(ctx, static_cast<Pools::Element*>(static_cast<KUtils::MaxHairBSDF*>(bsdf)));
}

void KaloHairMtl::addRenderChannel(int index) {
  KaloMaterials::SkeletonMaterial::addRenderChannel(index);
  channels.push_back(index);
}

void KaloHairMtl::renderEnd(KUtils::KaloCore* core) {
  KaloMaterials::SkeletonMaterial::renderEnd(core);
  channels.clear();
}

}  // namespace KaloHair
