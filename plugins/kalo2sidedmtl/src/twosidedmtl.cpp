#include "twosidedmtl.h"

#include "kalo/flags.h"

namespace KaloTwoSided {
namespace {

constexpr float kMapThreshold = 1e-6f;

}  // namespace

Kalo2SidedMtl::Kalo2SidedMtl() { makeParamBlocks(); }

Kalo2SidedMtl::~Kalo2SidedMtl() = default;

ClassDesc2* Kalo2SidedMtl::classDesc() { return &twoSidedClassDesc(); }

RefTargetHandle Kalo2SidedMtl::GetReference(int i) {
  if (i == 0) return pblock;
  if (i == 1) return frontMtl;
  if (i == 2) return backMtl;
  return nullptr;
}

void Kalo2SidedMtl::SetReference(int i, RefTargetHandle target) {
  if (i == 0) KaloMaterials::SkeletonMaterial::SetReference(0, target);
  if (i == 1) frontMtl = dynamic_cast<Mtl*>(target);
  if (i == 2) backMtl = dynamic_cast<Mtl*>(target);
}

Animatable* Kalo2SidedMtl::SubAnim(int i) {
  if (i >= 0 && i <= 2) return GetReference(i);
  if (i == 3) return GetSubTexmap(0);
  return nullptr;
}

MSTR Kalo2SidedMtl::SubAnimName(int i) {
  if (i == 0) return MSTR(u"Parameters");
  if (i == 1 || i == 2) return GetSubMtlSlotName(i - 1);
  if (i == 3) return GetSubTexmapSlotName(0);
  return MSTR();
}

Mtl* Kalo2SidedMtl::GetSubMtl(int i) {
  if (i == 0) return frontMtl;
  if (i == 1) return backMtl;
  return nullptr;
}

void Kalo2SidedMtl::SetSubMtl(int i, Mtl* m) {
  if (i == 0 || i == 1) {
    ReplaceReference(i + 1, m);
    twoSidedParamBlockDesc().InvalidateUI(i == 0 ? kFrontMtl : kBackMtl);
  }
  validity.SetEmpty();
}

MSTR Kalo2SidedMtl::GetSubMtlSlotName(int i) {
  if (i == 0) return MSTR(u"frontMtl");
  if (i == 1) return MSTR(u"backMtl");
  return MSTR();
}

Texmap* Kalo2SidedMtl::GetSubTexmap(int i) {
  return i == 0 && pblock ? pblock->GetTexmap(kTranslucencyMap, 0) : nullptr;
}

void Kalo2SidedMtl::SetSubTexmap(int, Texmap* m) {
  if (pblock) pblock->SetValue(kTranslucencyMap, 0, m);
}

MSTR Kalo2SidedMtl::GetSubTexmapSlotName(int i) { return i == 0 ? MSTR(u"translucencyTex") : MSTR(); }

RefTargetHandle Kalo2SidedMtl::Clone(RemapDir& remap) {
  auto* fresh = new Kalo2SidedMtl();
  cloneBaseInto(*fresh, remap);
  if (frontMtl) fresh->ReplaceReference(1, remap.CloneRef(frontMtl));
  if (backMtl) fresh->ReplaceReference(2, remap.CloneRef(backMtl));
  fresh->backOn = backOn;
  return fresh;
}

ParamDlg* Kalo2SidedMtl::CreateParamDlg(HWND hwMtlEdit, IMtlParams* imp) {
  static KaloMaterials::DlgProcKeeper keeper;
  return KaloMaterials::openResourceRollout(twoSidedClassDesc(), twoSidedParamBlockDesc(), hwMtlEdit, imp, this,
                                            std::make_unique<SkelMtlDlgProc>(this), keeper);
}

IOResult Kalo2SidedMtl::Save(ISave* isave) { return saveWithMarker(isave, kMarkerChunk, marker); }

IOResult Kalo2SidedMtl::Load(ILoad* iload) { return loadWithMarker(iload, kMarkerChunk, marker); }

void Kalo2SidedMtl::proc(ILoad*) {
  // Scenes from before the marker existed did not multiply by the front
  // diffuse colour, whatever the parameter held.
  if (marker == 0 && pblock) pblock->SetValue(kMultByFrontDiffuse, 0, 0);
  marker = 1;
}

void Kalo2SidedMtl::Update(TimeValue t, Interval& valid) {
  validity = FOREVER;
  if (pblock) {
    pblock->GetValue(kBackMtlOn, t, backOn, validity);
    if (frontMtl) frontMtl->Update(t, validity);
    if (backMtl) backMtl->Update(t, validity);
    Color c;
    pblock->GetValue(kTranslucency, t, c, validity);
    translucency.set(c.r, c.g, c.b);
    pblock->GetValue(kForceSingleSided, t, forceSingleSided, validity);
    pblock->GetValue(kMultByFrontDiffuse, t, multByFrontDiffuse, validity);
    translucencyMap = nullptr;
    float percent = 0.0f;
    pblock->GetValue(kTranslucencyMultiplier, t, percent, validity);
    translucencyMult = percent * 0.01f;
    if (translucencyMult > kMapThreshold) {
      pblock->GetValue(kTranslucencyMap, t, translucencyMap, validity);
      if (translucencyMap) translucencyMap->Update(t, validity);
    }
  }
  valid &= validity;

  frontRender = nullptr;
  backRender = nullptr;
  if (renderBegunFlag) {
    frontRender = KaloMaterials::renderPartOf(frontMtl);
    backRender = KaloMaterials::renderPartOf(backMtl);
  }
  // With the back material off both faces shade with the front one.
  if (!backOn) backRender = frontRender;
  frontSheets = frontRender && dynamic_cast<Kalo2SidedMtl*>(frontRender);
  backSheets = backRender && dynamic_cast<Kalo2SidedMtl*>(backRender);
}

void Kalo2SidedMtl::Reset() {
  KaloMaterials::SkeletonMaterial::Reset();
  DeleteReference(1);
  DeleteReference(2);
  frontMtl = nullptr;
  backMtl = nullptr;
  frontRender = nullptr;
  backRender = nullptr;
  frontSheets = backSheets = false;
  backOn = 1;
}

ULONG Kalo2SidedMtl::Requirements(int subMtlNum) {
  ULONG req = 0;
  if (frontMtl) req |= frontMtl->Requirements(subMtlNum);
  if (backMtl && backOn) req |= backMtl->Requirements(subMtlNum);
  if (pblock) {
    Texmap* map = pblock->GetTexmap(kTranslucencyMap, 0);
    if (map && pblock->GetFloat(kTranslucencyMultiplier, 0) * 0.01f > kMapThreshold)
      req |= map->Requirements(subMtlNum);
  }
  return req | MTLREQ_0x20000000;
}

KUtils::Color Kalo2SidedMtl::translucencyAt(KUtils::KaloContext& ctx) const {
  if (!translucencyMap) return translucency;
  const AColor c = translucencyMap->EvalColor(ctx.getInterface());
  const float m = translucencyMult;
  return KUtils::Color(c.r * m + translucency.r * (1.0f - m), c.g * m + translucency.g * (1.0f - m),
                       c.b * m + translucency.b * (1.0f - m));
}

namespace {

// A sub-material's BSDF, built with the normal as the context presents it
// now, and that face shown to the sub-material as a front hit: flip state
// and back-side report cleared for the call. A double-sided lobe would
// otherwise take the face it was given for its back and turn its normal
// away once more (or answer for no side the sheet asks of it).
KUtils::BSDFSampler* subBSDF(KUtils::KRenderMtl* part, KUtils::KaloContext& ctx, int flags) {
  if (!part) return nullptr;
  const int savedFlip = ctx.normalFlipped, savedSide = ctx.backSide;
  ctx.normalFlipped = 0;
  ctx.backSide = 0;
  KUtils::BSDFSampler* b = part->getBSDF(ctx, flags);
  ctx.normalFlipped = savedFlip;
  ctx.backSide = savedSide;
  return b;
}

}  // namespace

void Kalo2SidedMtl::beginPools(int threads) {
  PooledMaterial::beginPools(threads);
  handedOut.assign(std::size_t(threads > 0 ? threads : 0), {});
  depthReported = 0;
}

void Kalo2SidedMtl::endPools() {
  handedOut.clear();
  PooledMaterial::endPools();
}

bool Kalo2SidedMtl::Request::operator==(const Request& o) const {
  return ctx == o.ctx && normal == o.normal && gnormal == o.gnormal && rayDir == o.rayDir && point[0] == o.point[0] &&
         point[1] == o.point[1] && point[2] == o.point[2] && flipped == o.flipped && backSide == o.backSide &&
         flags == o.flags;
}

Kalo2SidedMtl::Request Kalo2SidedMtl::requestAt(const KUtils::KaloContext& ctx, int flags) {
  return Request{&ctx,
                 ctx.normal,
                 ctx.gnormal,
                 ctx.rayDir,
                 {ctx.hitPoint[0], ctx.hitPoint[1], ctx.hitPoint[2]},
                 ctx.normalFlipped,
                 ctx.backSide,
                 flags};
}

KUtils::BSDFSampler* Kalo2SidedMtl::getBSDF(KUtils::KaloContext& ctx, int flags) {
  if (!bsdfPools.active()) return nullptr;
  // A sheet inside a sheet is asked for both of its faces by both faces
  // of its parent: the same request twice at one shading point, and with
  // every level doubling, exponential work. Such a repeat shares the sheet
  // the first request made.
  const int thread = ctx.getThreadIndex();
  std::vector<Shared>* live =
      thread >= 0 && thread < int(handedOut.size()) ? &handedOut[std::size_t(thread)].sheets : nullptr;
  const Request request = requestAt(ctx, flags);
  if (live)
    for (Shared& s : *live)
      if (s.request == request) {
        s.sheet->shares++;
        return static_cast<KUtils::BSDFSampler*>(s.sheet);
      }
  KaloMaterials::NestedBuild nested(ctx, this, depthReported);
  if (!nested.allowed()) return nullptr;

  Pools::Element* sheet = bsdfPools.take(ctx);
  if (!sheet) return nullptr;
  sheet->backHit = ctx.backSide ? 1 : 0;
  bool flippedHere = false;
  if (sheet->backHit && ctx.normalFlipped == 0) {
    ctx.flipNormal();
    flippedHere = true;
  }
  const int subFlags = (flags & ~1) | (forceSingleSided & 1);
  KUtils::KRenderMtl* hitSide = sheet->backHit ? backRender : frontRender;
  KUtils::KRenderMtl* otherSide = sheet->backHit ? frontRender : backRender;
  KUtils::BSDFSampler* first = subBSDF(hitSide, ctx, subFlags);
  // A shadow ray asks the sheet only how much light it lets through, and
  // a sheet one of whose faces answers for its front lets none through:
  // the other face is not built (in a chain of sheets, half the sheets).
  const bool shadowDecided = (ctx.rayFlags & KUtils::rayflags::kShadow) && first && first->getBRDF(0);
  ctx.flipNormal();
  KUtils::BSDFSampler* second = shadowDecided ? nullptr : subBSDF(otherSide, ctx, subFlags);
  ctx.flipNormal();
  if (flippedHere) ctx.flipNormal();

  const KUtils::Color colour = translucencyAt(ctx);
  sheet->init(ctx, colour, first, second, multByFrontDiffuse, KUtils::Color(0.0f));
  sheet->forgetAnswers();
  // A two-sided sub-material's BSDF is one of its sheets.
  const bool hitSheets = sheet->backHit ? backSheets : frontSheets;
  const bool otherSheets = sheet->backHit ? frontSheets : backSheets;
  sheet->setSubSheets(hitSheets && first ? static_cast<MyLayeredBSDF*>(first) : nullptr,
                      otherSheets && second ? static_cast<MyLayeredBSDF*>(second) : nullptr);
  sheet->shares = 1;
  if (live) live->push_back(Shared{request, sheet});
  return static_cast<KUtils::BSDFSampler*>(sheet);
}

void Kalo2SidedMtl::releaseBSDF(KUtils::KaloContext& ctx, KUtils::BSDFSampler* bsdf) {
  if (!bsdf) return;
  auto* sheet = static_cast<Pools::Element*>(bsdf);
  if (--sheet->shares > 0) return;
  const int thread = ctx.getThreadIndex();
  if (thread >= 0 && thread < int(handedOut.size())) {
    std::vector<Shared>& live = handedOut[std::size_t(thread)].sheets;
    for (std::size_t k = 0; k < live.size(); k++)
      if (live[k].sheet == sheet) {
        live[k] = live.back();
        live.pop_back();
        break;
      }
  }
  KUtils::KRenderMtl* hitSide = sheet->backHit ? backRender : frontRender;
  KUtils::KRenderMtl* otherSide = sheet->backHit ? frontRender : backRender;
  if (hitSide && sheet->getFirst()) hitSide->releaseBSDF(ctx, sheet->getFirst());
  if (otherSide && sheet->getSecond()) otherSide->releaseBSDF(ctx, sheet->getSecond());
  sheet->dropKept();
  bsdfPools.giveBack(ctx, sheet);
}

}  // namespace KaloTwoSided
