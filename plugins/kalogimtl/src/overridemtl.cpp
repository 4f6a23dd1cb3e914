/*
 * Sends each shading request to one of five slot materials, chosen from the ray flags, the diffuse
 * depth and the host's shading mode. Update reads the on flags and collects each slot's render
 * part, and the render calls then index both arrays with the slot that route returns. A slot
 * material without a render part is shaded through its host interface instead, and an empty slot
 * gives opaque black.
 */
#include "overridemtl.h"

#include "kalo/flags.h"

namespace KaloOverride {
namespace {

const MCHAR* const kSlotNames[kNumSlots] = {u"Base mtl", u"GI mtl", u"Reflect mtl", u"Refract mtl", u"Shadow mtl"};

// The result of a hit whose routed slot holds no material: black and opaque.
void setBlackOpaque(KUtils::KaloInterface& ctx) {
  ctx.out.c.Black();
  ctx.out.t.Black();
  ctx.result.color.makeZero();
  ctx.result.transparency.makeZero();
  ctx.result.alpha = KUtils::Color(1.0f);
  ctx.result.alphaTransparency.makeZero();
  ctx.result.followingTransparency.makeZero();
}

KUtils::Color fromHost(const Color& c) { return KUtils::Color(c.r, c.g, c.b); }

}  // namespace

int routeSlot(const RouteInput& in, const bool usable[kNumSlots]) {
  // Tested before the GI case, so a shadow ray cast after a diffuse bounce still gets the shadow
  // material. With that slot unusable the ray falls through: at diffuse depth 1 it goes to the GI
  // slot, at depth 0 with no other flag to the base.
  if ((in.rayFlags & KUtils::rayflags::kShadow) || in.shadeMode == SCMODE_SHADOW) {
    if (usable[kShadowSlot]) return kShadowSlot;
  }
  int candidate = kBaseSlot;
  // A diffuse bounce outranks the ray's own type: a reflection ray at diffuse depth 1 is a GI
  // request. If the GI slot is unusable it goes to the base, not to the reflect slot.
  if ((in.rayFlags & 0x20u) || in.diffuseDepth > 0)
    candidate = kGISlot;
  else if (in.rayFlags & KUtils::rayflags::kReflect)
    candidate = kReflectSlot;
  else if (in.rayFlags & KUtils::rayflags::kRefract)
    candidate = kRefractSlot;
  // The base is returned even when it is off or empty, so callers must be ready for a slot without
  // a material.
  return usable[candidate] ? candidate : kBaseSlot;
}

KaloOverrideMtl::KaloOverrideMtl() : SkeletonViewportShading(*this, u"kalogimtl.xmsl") { makeParamBlocks(); }

KaloOverrideMtl::~KaloOverrideMtl() = default;

ClassDesc2* KaloOverrideMtl::classDesc() { return &overrideClassDesc(); }

BaseInterface* KaloOverrideMtl::GetInterface(Interface_ID id) {
  if (BaseInterface* part = viewportInterface(id)) return part;
  return KaloMaterials::SkeletonMaterial::GetInterface(id);
}

int KaloOverrideMtl::route(const KUtils::KaloContext& ctx) const {
  bool usable[kNumSlots];
  for (int s = 0; s < kNumSlots; s++) usable[s] = onFlag[s] && slotMtl[s];
  const RouteInput in{ctx.rayFlags, ctx.diffuseDepth, ctx.getInterface().mode};
  return routeSlot(in, usable);
}

// Reference 0 is the parameter block and reference 1 + s is slot s, so the GI slot is reference 2.
// SetReference, Clone and Reset rely on the same numbering.
RefTargetHandle KaloOverrideMtl::GetReference(int i) {
  if (i == 0) return pblock;
  if (i >= 1 && i <= kNumSlots) return slotMtl[i - 1];
  return nullptr;
}

void KaloOverrideMtl::SetReference(int i, RefTargetHandle target) {
  if (i == 0)
    KaloMaterials::SkeletonMaterial::SetReference(0, target);
  else if (i >= 1 && i <= kNumSlots)
    slotMtl[i - 1] = dynamic_cast<Mtl*>(target);
}

MSTR KaloOverrideMtl::SubAnimName(int i) {
  if (i >= 1 && i <= kNumSlots) return MSTR(kSlotNames[i - 1]);
  return MSTR();
}

void KaloOverrideMtl::SetSubMtl(int s, Mtl* m) {
  if (s >= 0 && s < kNumSlots) {
    ReplaceReference(1 + s, m);
    overrideParamBlockDesc().InvalidateUI(mtlParam(s));
  }
  // An empty interval contains no time, so the next Update reads the flags and updates the slot
  // materials again.
  validity.SetEmpty();
}

MSTR KaloOverrideMtl::GetSubMtlSlotName(int s) {
  if (s >= 0 && s < kNumSlots) return MSTR(kSlotNames[s]);
  return MSTR();
}

RefTargetHandle KaloOverrideMtl::Clone(RemapDir& remap) {
  auto* fresh = new KaloOverrideMtl();
  cloneBaseInto(*fresh, remap);
  for (int s = 0; s < kNumSlots; s++) {
    // Cloning through the remap directory keeps a material shared by two slots shared in the copy.
    if (slotMtl[s]) fresh->ReplaceReference(1 + s, remap.CloneRef(slotMtl[s]));
    fresh->onFlag[s] = onFlag[s];
  }
  return fresh;
}

ParamDlg* KaloOverrideMtl::CreateParamDlg(HWND hwMtlEdit, IMtlParams* imp) {
  static KaloMaterials::DlgProcKeeper keeper;
  return KaloMaterials::openResourceRollout(overrideClassDesc(), overrideParamBlockDesc(), hwMtlEdit, imp, this,
                                            std::make_unique<SkelMtlDlgProc>(this), keeper);
}

void KaloOverrideMtl::Update(TimeValue t, Interval& valid) {
  if (pblock && !validity.InInterval(t)) {
    // Starts at forever and is narrowed by each flag read and each slot material's Update, off
    // slots included. The cached flags hold until a time outside the result is asked for.
    validity = FOREVER;
    for (int s = 0; s < kNumSlots; s++) {
      int on = TRUE;
      pblock->GetValue(onParam(s), t, on, validity);
      onFlag[s] = on != 0;
    }
    for (int s = 0; s < kNumSlots; s++)
      if (slotMtl[s]) slotMtl[s]->Update(t, validity);
  }
  valid &= validity;
  // Refreshed on every call, even while the cached interval holds. Outside a render the parts stay
  // null.
  for (int s = 0; s < kNumSlots; s++) renderPart[s] = nullptr;
  if (!renderBegunFlag) return;
  for (int s = 0; s < kNumSlots; s++) renderPart[s] = KaloMaterials::renderPartOf(slotMtl[s]);
}

void KaloOverrideMtl::Reset() {
  KaloMaterials::SkeletonMaterial::Reset();
  for (int s = 0; s < kNumSlots; s++) {
    if (slotMtl[s]) DeleteReference(1 + s);
    slotMtl[s] = nullptr;
    renderPart[s] = nullptr;
    onFlag[s] = true;
  }
}

ULONG KaloOverrideMtl::Requirements(int subMtlNum) {
  ULONG req = 0;
  for (int s = 0; s < kNumSlots; s++) {
    if (!slotMtl[s] || !pblock) continue;
    // Read from the block at time 0, as no time is passed in, so the answer does not depend on an
    // earlier Update.
    if (pblock->GetInt(onParam(s), 0)) req |= slotMtl[s]->Requirements(subMtlNum);
  }
  return req;
}

BOOL KaloOverrideMtl::GetTransparencyHint(TimeValue t, Interval& valid) {
  Mtl* base = slotMtl[kBaseSlot];
  if (!pblock || !base || !pblock->GetInt(onParam(kBaseSlot), t)) return FALSE;
  return base->GetTransparencyHint(t, valid);
}

float KaloOverrideMtl::EvalDisplacement(ShadeContext& sc) {
  return onFlag[kBaseSlot] && slotMtl[kBaseSlot] ? slotMtl[kBaseSlot]->EvalDisplacement(sc) : 0.0f;
}

Interval KaloOverrideMtl::DisplacementValidity(TimeValue t) {
  if (onFlag[kBaseSlot] && slotMtl[kBaseSlot]) return FOREVER & slotMtl[kBaseSlot]->DisplacementValidity(t);
  return FOREVER;
}

void KaloOverrideMtl::Shade(ShadeContext& sc) {
  if (GetGBufID() != 0) sc.SetGBufferID(GetGBufID());
  KUtils::KaloInterface* ctx = KUtils::KaloInterface::fromShadeContext(&sc);
  if (!ctx) {
    sc.out.c.Black();
    sc.out.t.Black();
    return;
  }
  const int s = route(*ctx);
  if (Mtl* m = slotMtl[s]) {
    m->Shade(sc);
    if (renderPart[s]) return;
    // Without a render part, alpha is derived from the host's transparency: 0.25 in a channel
    // gives an alpha of 0.75.
    const KUtils::Color t = fromHost(sc.out.t);
    ctx->result.alphaTransparency = t;
    ctx->result.alpha = KUtils::Color(1.0f - t.r, 1.0f - t.g, 1.0f - t.b);
    return;
  }
  setBlackOpaque(*ctx);
}

KUtils::BSDFSampler* KaloOverrideMtl::getBSDF(KUtils::KaloContext& ctx, int flags) {
  KUtils::KRenderMtl* part = renderPart[route(ctx)];
  return part ? part->getBSDF(ctx, flags) : nullptr;
}

// This holds only while the context's flags and depth, the slots and their render parts are as
// they were in getBSDF.
void KaloOverrideMtl::releaseBSDF(KUtils::KaloContext& ctx, KUtils::BSDFSampler* bsdf) {
  // The renderer gives the BSDF back with the context it was made for, so
  // the request routes to the material that made it.
  if (KUtils::KRenderMtl* part = renderPart[route(ctx)]) part->releaseBSDF(ctx, bsdf);
}

KUtils::KaloVolume* KaloOverrideMtl::getVolume(KUtils::KaloContext& ctx) {
  KUtils::KRenderMtl* part = renderPart[route(ctx)];
  return part ? part->getVolume(ctx) : nullptr;
}

void KaloOverrideMtl::shade(KUtils::KaloInterface& ctx, int gbufferId) {
  const int s = route(ctx);
  if (KUtils::KRenderMtl* part = renderPart[s]) {
    part->shade(ctx, gbufferId);
    return;
  }
  // A render part receives the id as an argument; on the other paths it is set here, and zero
  // leaves the context's id alone.
  if (gbufferId) ctx.SetGBufferID(gbufferId);
  if (Mtl* m = slotMtl[s]) {
    KUtils::evalStdMaterial(&ctx, m);
    KUtils::resultFromHostOutput(ctx);
    return;
  }
  setBlackOpaque(ctx);
}

}  // namespace KaloOverride
