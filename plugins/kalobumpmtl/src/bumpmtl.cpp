/*
 * Shades a base material under a normal bent by a bump map, along two routes. Update caches the
 * block's base material, map and amount together with the base's render part, and the shading
 * methods work from that cache. If there is a render part, getBSDF lets it build its BSDF under
 * the bent normal and wraps the result in a pooled sampler, which must come back through
 * releaseBSDF. Otherwise bumpedHostShade bends the normal of the host context around the base's
 * own Shade call. The colour queries read the block instead of the cache, so they are right
 * between Updates too.
 */
#include "bumpmtl.h"

#include <cmath>

#include "kalo/flags.h"
#include "krender/pb2template.h"
#include "max/params/iparamm2.h"
#include "max/ui/custcont.h"
#include "win32/ui.h"

namespace KaloBump {

KaloBumpMtl::KaloBumpMtl() {
  // The generated rollout needs the descriptor prepared once per process.
  static const int prepared = KUtils::initPBlockDesc(&bumpParamBlockDesc());
  (void)prepared;
  makeParamBlocks();
}

KaloBumpMtl::~KaloBumpMtl() = default;

ClassDesc2* KaloBumpMtl::classDesc() { return &bumpClassDesc(); }

RefTargetHandle KaloBumpMtl::Clone(RemapDir& remap) {
  auto* fresh = new KaloBumpMtl();
  cloneBaseInto(*fresh, remap);
  return fresh;
}

RefResult KaloBumpMtl::NotifyRefChanged(const Interval&, RefTargetHandle target, PartID&, RefMessage message, BOOL) {
  if (message != REFMSG_CHANGE) return REF_SUCCEED;
  // Any change, whether from the block or from another target, makes the next Update read the
  // block again.
  validity.SetEmpty();
  if (!target || target != pblock) return REF_SUCCEED;
  const ParamID changed = pblock->LastNotifyParamID();
  if (changed == kBaseMtl) {
    IParamMap2* map = pblock->GetMap(0);
    // There may be no open rollout, in which case the button text is skipped but the parameter's
    // controls are still invalidated below.
    HWND rollout = map ? map->GetHWnd() : nullptr;
    if (ICustButton* b = rollout ? GetICustButton(GetDlgItem(rollout, firstControlId())) : nullptr) {
      Mtl* base = pblock->GetMtl(kBaseMtl, 0);
      const MSTR text = base ? base->GetFullName() : MSTR(u"None");
      b->SetText(text.data());
      // GetICustButton hands out an interface that has to be released after use.
      ReleaseICustButton(b);
    }
  }
  bumpParamBlockDesc().InvalidateUI(changed);
  return REF_SUCCEED;
}

Animatable* KaloBumpMtl::SubAnim(int i) {
  if (i == 0) return pblock;
  if (i == 1) return GetSubMtl(0);
  if (i == 2) return GetSubTexmap(0);
  return nullptr;
}

MSTR KaloBumpMtl::SubAnimName(int i) {
  if (i == 0) return MSTR(u"Parameters");
  if (i == 1) return MSTR(u"Base mtl");
  if (i == 2) return MSTR(u"Bump map");
  return MSTR(u"???");
}

// The index is ignored here, so GetSubMtl(5) also returns the base; SetSubMtl accepts only 0.
Mtl* KaloBumpMtl::GetSubMtl(int) { return pblock ? pblock->GetMtl(kBaseMtl, 0) : nullptr; }

void KaloBumpMtl::SetSubMtl(int i, Mtl* m) {
  if (i == 0 && pblock) pblock->SetValue(kBaseMtl, 0, m);
}

Texmap* KaloBumpMtl::GetSubTexmap(int) { return pblock ? pblock->GetTexmap(kBumpMap, 0) : nullptr; }

void KaloBumpMtl::SetSubTexmap(int i, Texmap* m) {
  if (i == 0 && pblock) pblock->SetValue(kBumpMap, 0, m);
}

void KaloBumpMtl::Update(TimeValue t, Interval& valid) {
  if (pblock && !validity.InInterval(t)) {
    validity = FOREVER;
    pblock->GetValue(kBaseMtl, t, baseMtl, validity);
    pblock->GetValue(kBumpMap, t, bumpMap, validity);
    float percent = 30.0f;
    pblock->GetValue(kBumpAmount, t, percent, validity);
    // The block stores a percentage and the shading code a factor: 30 becomes 0.3.
    bumpAmount = percent * 0.01f;
    if (baseMtl) baseMtl->Update(t, valid);
    if (bumpMap) bumpMap->Update(t, valid);
  }
  // The render part and the transparency belong to the base, not to the block, so they are asked
  // for on every Update, even while validity still covers t.
  baseRender = KaloMaterials::renderPartOf(baseMtl);
  baseTransparent = baseMtl && (baseMtl->Requirements(-1) & MTLREQ_TRANSP);
  valid &= validity;
}

// Without these pointers getBSDF returns null and bumpedHostShade gives black, fully transparent
// output, so nothing reaches the former base. The amount may stay, as it has no effect without a
// map.
void KaloBumpMtl::clearCaches() {
  baseMtl = nullptr;
  bumpMap = nullptr;
  baseRender = nullptr;
  baseTransparent = false;
}

void KaloBumpMtl::bumpedHostShade(ShadeContext& sc) {
  // An identifier of 0 leaves the one already in the context alone.
  if (GetGBufID() != 0) sc.SetGBufferID(GetGBufID());
  if (!baseMtl) {
    sc.out.c.Black();
    sc.out.t.White();
    return;
  }
  // With nothing to add, the base shades with the untouched normal and the map is not evaluated.
  if (!bumpMap || bumpAmount == 0.0f) {
    baseMtl->Shade(sc);
    return;
  }
  // Kept as a copy, because SetNormal replaces the context's normal and the old one has to be put
  // back after the base has shaded.
  const Point3 n = sc.Normal();
  const Point3 p = bumpMap->EvalNormalPerturb(sc);
  sc.SetNormal(Normalize(n + p * bumpAmount));
  baseMtl->Shade(sc);
  sc.SetNormal(n);
}

void KaloBumpMtl::Shade(ShadeContext& sc) {
  // A context that belongs to the renderer takes the render route; any other is shaded the host's
  // way.
  if (KUtils::KaloInterface* ki = KUtils::KaloInterface::fromShadeContext(&sc)) {
    shade(*ki, GetGBufID());
    return;
  }
  bumpedHostShade(sc);
}

Color KaloBumpMtl::GetDiffuse(int n, BOOL back) {
  Mtl* base = queryMaterial();
  return base ? base->GetDiffuse(n, back) : Color(0.5f, 0.5f, 0.5f);
}
void KaloBumpMtl::SetAmbient(Color c, TimeValue t) {
  if (Mtl* base = queryMaterial()) base->SetAmbient(c, t);
}
void KaloBumpMtl::SetDiffuse(Color c, TimeValue t) {
  if (Mtl* base = queryMaterial()) base->SetDiffuse(c, t);
}
void KaloBumpMtl::SetSpecular(Color c, TimeValue t) {
  if (Mtl* base = queryMaterial()) base->SetSpecular(c, t);
}
void KaloBumpMtl::SetShininess(float v, TimeValue t) {
  if (Mtl* base = queryMaterial()) base->SetShininess(v, t);
}

KUtils::Vector KaloBumpMtl::perturbation(KUtils::KaloContext& ctx) const {
  KUtils::Vector p(0.0f, 0.0f, 0.0f);
  // A NaN amount is not 0: it reaches the finiteness test below.
  if (!bumpMap || bumpAmount == 0.0f) return p;
  ShadeContext& sc = ctx.getInterface();
  // A shadow request can show either in the ray flags or in the host's shading mode.
  const bool shadow = (ctx.rayFlags & KUtils::rayflags::kShadow) || sc.mode == SCMODE_SHADOW;
  // Shadows of an opaque base do not depend on its normal.
  if (shadow && !baseTransparent) return p;
  const Point3 local = bumpMap->EvalNormalPerturb(sc) * bumpAmount;
  // The map answers in the context's space while getBSDF adds the result to ctx.normal, so it has
  // to be turned to world space first.
  const Point3 world = sc.VectorTo(local, REF_WORLD);
  p.set(world.x, world.y, world.z);
  // One test covers all three components: an infinity or NaN in any of them makes the sum
  // non-finite, and opposite infinities add up to NaN.
  if (!std::isfinite(p.x + p.y + p.z)) p.makeZero();
  return p;
}

KUtils::BSDFSampler* KaloBumpMtl::getBSDF(KUtils::KaloContext& ctx, int flags) {
  if (!baseRender) return nullptr;
  const KUtils::Vector p = perturbation(ctx);
  // Copies are put back at the end instead of undoing the addition, which would leave rounding
  // errors in the context.
  const KUtils::Vector savedNormal = ctx.normal;
  const double savedPoint[3] = {ctx.hitPoint[0], ctx.hitPoint[1], ctx.hitPoint[2]};

  // On a flipped normal the perturbation changes sign: (0, 0, 1) with p = (1, 0, 0) gives (1, 0,
  // 1) / sqrt 2 normally and (-1, 0, 1) / sqrt 2 when flipped.
  ctx.normal = KUtils::safeNormalize(ctx.normalFlipped ? savedNormal - p : savedNormal + p);
  KUtils::BSDFSampler* base = baseRender->getBSDF(ctx, flags);
  Pools::Element* sampler = nullptr;
  if (base) {
    sampler = bsdfPools.take(ctx);
    if (sampler) {
      // From here the sampler carries the base's BSDF, and releaseBSDF finds it there to hand it
      // back.
      sampler->wrappedBSDF = base;
      sampler->bumpVector = p;
      sampler->pointOffset.makeZero();
      sampler->wrappedBRDF = nullptr;
      sampler->setupSide = ctx.backSide;
      sampler->mode = KUtils::BumpBRDFSampler::kAddToNormal;
    } else {
      // Without pools there is no sampler to carry the base's BSDF back
      // later: hand it back now.
      baseRender->releaseBSDF(ctx, base);
    }
  }
  // Reached with or without a sampler, so the caller gets its context back unchanged in each case.
  ctx.normal = savedNormal;
  ctx.hitPoint[0] = savedPoint[0];
  ctx.hitPoint[1] = savedPoint[1];
  ctx.hitPoint[2] = savedPoint[2];
  return sampler ? static_cast<KUtils::BSDFSampler*>(sampler) : nullptr;
}

void KaloBumpMtl::releaseBSDF(KUtils::KaloContext& ctx, KUtils::BSDFSampler* bsdf) {
  if (!bsdf) return;
  // The cast holds because getBSDF hands out only elements of bsdfPools.
  auto* sampler = static_cast<Pools::Element*>(bsdf);
  // The wrapped BSDF goes back first, while the sampler that points to it is still ours.
  if (baseRender && sampler->wrappedBSDF) baseRender->releaseBSDF(ctx, sampler->wrappedBSDF);
  bsdfPools.giveBack(ctx, sampler);
}

KUtils::KaloVolume* KaloBumpMtl::getVolume(KUtils::KaloContext& ctx) {
  return baseRender ? baseRender->getVolume(ctx) : nullptr;
}

void KaloBumpMtl::shade(KUtils::KaloInterface& ctx, int gbufferId) {
  if (baseRender) {
    KUtils::KRenderMtl::shade(ctx, gbufferId);
    return;
  }
  // The renderer's context is a host shade context as well: the host route fills ctx.out, which is
  // then copied to ctx.result.
  bumpedHostShade(ctx);
  const KUtils::Color c(ctx.out.c.r, ctx.out.c.g, ctx.out.c.b), t(ctx.out.t.r, ctx.out.t.g, ctx.out.t.b);
  ctx.result.color = c;
  ctx.result.transparency = t;
  // Opacity is the complement of transparency, held at 0 from below: 0.25 gives 0.75, and 1.2
  // gives 0 instead of -0.2.
  ctx.result.alpha =
      KUtils::Color(std::fmax(0.0f, 1.0f - t.r), std::fmax(0.0f, 1.0f - t.g), std::fmax(0.0f, 1.0f - t.b));
  ctx.result.alphaTransparency = t;
  ctx.result.followingTransparency = t;
}

}  // namespace KaloBump
