/*
 * Keeps a base material and its coats in a parameter block and turns them into the cached values
 * that rendering reads. Update copies the block into member arrays under a shared validity
 * interval, then, once a render has begun, resolves the render parts and the layer count. The slot
 * methods expose the same block to the host as numbered sub-materials, maps and animatables, with
 * duplicate slots after the real ones. The dialog code keeps each coat's row of controls enabled
 * or greyed to match its enable flag.
 */
#include "blendmtl.h"

#include <algorithm>

#include "max/core/interface.h"
#include "max/params/iparamm2.h"
#include "max/ui/custcont.h"
#include "win32/ui.h"

namespace KaloBlend {
namespace {

// Compared with the multiplier as a fraction, not as a percentage. Update and Requirements both
// test against it, so a map too weak to be evaluated adds no requirements either.
constexpr float kMapThreshold = 1e-6f;

MSTR formatted(const MCHAR* format, int n) {
  MSTR s;
  s.printf(format, n);
  return s;
}

}  // namespace

// Answers a duplicate parameter id from the real array it mirrors: the offset from the start of
// the alias range is the array index, so kBlendMapAlias + 2 reads kBlendMap at index 2. For an id
// outside the four ranges it returns false and leaves value untouched.
bool readAlias(IParamBlock2& pb, ParamID id, TimeValue t, PB2Value& value) {
  Interval scratch = FOREVER;
  if (id >= kCoatMtlAlias && id < kCoatMtlAlias + kNumCoats) {
    const int k = id - kCoatMtlAlias;
    int on = 0;
    pb.GetValue(kCoatEnable, t, on, scratch, k);
    Mtl* m = nullptr;
    // A disabled coat reads as null through its alias, although the block still holds the
    // material. The colour, map and multiplier aliases do not look at the enable flag.
    if (on) pb.GetValue(kCoatMtl, t, m, scratch, k);
    value.r = m;
    return true;
  }
  if (id >= kBlendColorAlias && id < kBlendColorAlias + kNumCoats) {
    Color c;
    pb.GetValue(kBlendColor, t, c, scratch, id - kBlendColorAlias);
    value.p = Point3(c.r, c.g, c.b);
    return true;
  }
  if (id >= kBlendMapAlias && id < kBlendMapAlias + kNumCoats) {
    Texmap* m = nullptr;
    pb.GetValue(kBlendMap, t, m, scratch, id - kBlendMapAlias);
    value.r = m;
    return true;
  }
  if (id >= kBlendMultiplierAlias && id < kBlendMultiplierAlias + kNumCoats) {
    float f = 0.0f;
    pb.GetValue(kBlendMultiplier, t, f, scratch, id - kBlendMultiplierAlias);
    value.f = f;
    return true;
  }
  return false;
}

void ArrayDupAccessor::Get(PB2Value& v, ReferenceMaker* owner, ParamID id, int, TimeValue t, Interval&) {
  auto* mtl = dynamic_cast<KaloBlendMtl*>(owner);
  IParamBlock2* pb = mtl ? mtl->GetParamBlock(0) : nullptr;
  if (!pb) return;
  // Work on a copy, so that v keeps what the caller put there when the id is not an alias.
  PB2Value read = v;
  if (readAlias(*pb, id, t, read)) v = read;
}

// Finds each control by adding the coat index to the first id of its kind, so the ids of one kind
// must be consecutive in the dialog resource. Every control interface obtained here has to be
// released again; a control that is not found is skipped.
void updateCoatRows(HWND rollout, IParamBlock2& pb) {
  const TimeValue t = GetCOREInterface()->GetTime();
  for (int k = 0; k < kNumCoats; k++) {
    Interval scratch = FOREVER;
    int on = 0;
    pb.GetValue(kCoatEnable, t, on, scratch, k);
    if (ICustButton* b = GetICustButton(GetDlgItem(rollout, kFirstCoatButton + k))) {
      b->Enable(on);
      ReleaseICustButton(b);
    }
    if (IColorSwatch* c = GetIColorSwatch(GetDlgItem(rollout, kFirstColorSwatch + k))) {
      c->Enable(on);
      ReleaseIColorSwatch(c);
    }
    if (ICustButton* b = GetICustButton(GetDlgItem(rollout, kFirstMapButton + k))) {
      b->Enable(on);
      ReleaseICustButton(b);
    }
    if (ICustEdit* e = GetICustEdit(GetDlgItem(rollout, kFirstMultiplierEdit + k))) {
      e->Enable(on);
      ReleaseICustEdit(e);
    }
    if (ISpinnerControl* s = GetISpinner(GetDlgItem(rollout, kFirstMultiplierSpinner + k))) {
      s->Enable(on);
      ReleaseISpinner(s);
    }
  }
}

KaloBlendMtl::KaloBlendMtl() : SkeletonViewportShading(*this, u"kaloblendmtl.xmsl") {
  for (int k = 0; k < kNumCoats; k++) coatMult[k] = 100.0f;
  makeParamBlocks();
}

KaloBlendMtl::~KaloBlendMtl() = default;

ClassDesc2* KaloBlendMtl::classDesc() { return &blendClassDesc(); }

BaseInterface* KaloBlendMtl::GetInterface(Interface_ID id) {
  if (BaseInterface* part = viewportInterface(id)) return part;
  return KaloMaterials::SkeletonMaterial::GetInterface(id);
}

RefTargetHandle KaloBlendMtl::Clone(RemapDir& remap) {
  auto* fresh = new KaloBlendMtl();
  cloneBaseInto(*fresh, remap);
  return fresh;
}

ParamDlg* KaloBlendMtl::CreateParamDlg(HWND hwMtlEdit, IMtlParams* imp) {
  // Static, so one keeper is shared by every call and outlives the individual dialogs.
  static KaloMaterials::DlgProcKeeper keeper;
  return KaloMaterials::openResourceRollout(blendClassDesc(), blendParamBlockDesc(), hwMtlEdit, imp, this,
                                            std::make_unique<KaloBlendMtlDlgProc>(this), keeper);
}

// Slot 0 is the base, 1 to kNumCoats are the coats, and the next kNumCoats are duplicates that
// turn null while their coat is disabled.
Mtl* KaloBlendMtl::GetSubMtl(int i) {
  if (!pblock) return nullptr;
  if (i == 0) return pblock->GetMtl(kBaseMtl, 0);
  if (i >= 1 && i <= kNumCoats) return pblock->GetMtl(kCoatMtl, 0, i - 1);
  if (i > kNumCoats && i <= 2 * kNumCoats) {
    PB2Value v;
    // Slot kNumCoats + 1 maps to the first alias. The range test above keeps the id within the
    // material aliases, so readAlias is sure to fill v.r.
    readAlias(*pblock, ParamID(kCoatMtlAlias + i - kNumCoats - 1), 0, v);
    return static_cast<Mtl*>(v.r);
  }
  return nullptr;
}

// Duplicate slots are read-only: writing to one stores nothing. Emptying the validity makes the
// next Update read the block again.
void KaloBlendMtl::SetSubMtl(int i, Mtl* m) {
  if (pblock) {
    if (i == 0) {
      pblock->SetValue(kBaseMtl, 0, m);
      blendParamBlockDesc().InvalidateUI(kBaseMtl);
    } else if (i >= 1 && i <= kNumCoats) {
      pblock->SetValue(kCoatMtl, 0, m, i - 1);
      blendParamBlockDesc().InvalidateUI(kCoatMtl);
    }
  }
  validity.SetEmpty();
}

MSTR KaloBlendMtl::GetSubMtlSlotName(int i) {
  if (i == 0) return MSTR(u"Base");
  if (i >= 1 && i <= kNumCoats) return formatted(u"Coat %i", i);
  if (i > kNumCoats && i <= 2 * kNumCoats) return formatted(u"Coat Dup %i", i - kNumCoats);
  return MSTR();
}

Texmap* KaloBlendMtl::GetSubTexmap(int i) {
  if (!pblock || i < 0 || i >= 2 * kNumCoats) return nullptr;
  // The remainder folds a duplicate slot onto its original, so slot kNumCoats gives the same map
  // as slot 0.
  return pblock->GetTexmap(kBlendMap, 0, i % kNumCoats);
}

void KaloBlendMtl::SetSubTexmap(int i, Texmap* m) {
  if (pblock && i >= 0 && i < kNumCoats) pblock->SetValue(kBlendMap, 0, m, i);
}

MSTR KaloBlendMtl::GetSubTexmapSlotName(int i) {
  if (i >= 0 && i < kNumCoats) return formatted(u"Blend %i", i + 1);
  if (i >= kNumCoats && i < 2 * kNumCoats) return formatted(u"Blend Dup %i", i - kNumCoats + 1);
  return MSTR();
}

// The block itself takes index 0, so materials sit one higher than in GetSubMtl: the first coat is
// 2 here and 1 there. SubAnimName must follow the same order.
Animatable* KaloBlendMtl::SubAnim(int i) {
  if (i == 0) return pblock;
  if (!pblock) return nullptr;
  if (i == 1) return pblock->GetMtl(kBaseMtl, 0);
  if (i >= 2 && i < 2 + kNumCoats) return pblock->GetMtl(kCoatMtl, 0, i - 2);
  if (i >= 2 + kNumCoats && i < 2 + 2 * kNumCoats) return pblock->GetTexmap(kBlendMap, 0, i - 2 - kNumCoats);
  return nullptr;
}

MSTR KaloBlendMtl::SubAnimName(int i) {
  if (i == 0) return MSTR(u"Parameters");
  if (i == 1) return MSTR(u"Base mtl");
  if (i >= 2 && i < 2 + kNumCoats) return formatted(u"Coat mtl %i", i - 1);
  if (i >= 2 + kNumCoats && i < 2 + 2 * kNumCoats) return formatted(u"Blend map %i", i - 1 - kNumCoats);
  return MSTR();
}

// Works in two stages. Block values are read again only when t falls outside the cached validity,
// while the render pointers and layer count are rebuilt on every call, because they also depend on
// whether a render has begun.
void KaloBlendMtl::Update(TimeValue t, Interval& valid) {
  if (pblock && !validity.InInterval(t)) {
    validity = FOREVER;
    // Reads of flags and materials do not narrow the validity; values,
    // maps and the sub-materials' own updates do.
    Interval scratch = FOREVER;
    pblock->GetValue(kAdditiveMode, t, additiveMode, validity);
    pblock->GetValue(kBaseMtl, t, baseMtl, scratch);
    if (baseMtl) baseMtl->Update(t, validity);
    for (int k = 0; k < kNumCoats; k++) {
      coatMtl[k] = nullptr;
      coatMap[k] = nullptr;
      coatMult[k] = 0.0f;
      int on = 0;
      pblock->GetValue(kCoatEnable, t, on, scratch, k);
      if (!on) {
        // With zero colour and no map, coatWeight gives 0, so a disabled coat lying between active
        // ones lets everything below it through.
        coatColor[k].makeZero();
        continue;
      }
      pblock->GetValue(kCoatMtl, t, coatMtl[k], scratch, k);
      if (coatMtl[k]) coatMtl[k]->Update(t, validity);
      Color c;
      pblock->GetValue(kBlendColor, t, c, validity, k);
      coatColor[k].set(c.r, c.g, c.b);
      float percent = 0.0f;
      pblock->GetValue(kBlendMultiplier, t, percent, validity, k);
      // The block stores a percentage: 50 becomes 0.5. At 0 the map stays null and the weight
      // comes from the colour alone.
      coatMult[k] = percent * 0.01f;
      if (coatMult[k] > kMapThreshold) {
        pblock->GetValue(kBlendMap, t, coatMap[k], validity, k);
        if (coatMap[k]) coatMap[k]->Update(t, validity);
      }
    }
  }
  // Done outside the test above, so a caller served from the cache still gets the narrowed
  // interval.
  valid &= validity;

  numLayers = 0;
  baseRender = nullptr;
  for (int k = 0; k < kNumCoats; k++) coatRender[k] = nullptr;
  if (!renderBegunFlag) return;
  numLayers = 1;
  baseRender = KaloMaterials::renderPartOf(baseMtl);
  for (int k = 0; k < kNumCoats; k++) {
    if (!coatMtl[k]) continue;
    coatRender[k] = KaloMaterials::renderPartOf(coatMtl[k]);
    // Counts up to the highest coat with a render part, not the number of such coats. With coats 0
    // and 2 present the result is 4: the base, both coats and the gap at coat 1, which keeps its
    // place in the stack.
    if (coatRender[k]) numLayers = k + 2;
  }
}

void KaloBlendMtl::clearCaches() {
  // The block's reset has taken the base material away too; a cache of it
  // would answer the colour queries from a material that may be gone.
  baseMtl = nullptr;
  baseRender = nullptr;
  numLayers = 0;
  for (int k = 0; k < kNumCoats; k++) {
    coatMtl[k] = nullptr;
    coatRender[k] = nullptr;
    coatMap[k] = nullptr;
  }
}

void KaloBlendMtl::onParamChanged(ParamID id) {
  // Other parameters do not affect which controls are enabled. The map is null when there is no
  // rollout to refresh.
  if (id != kCoatEnable || !pblock) return;
  IParamMap2* map = pblock->GetMap(0);
  if (map && map->GetHWnd()) updateCoatRows(map->GetHWnd(), *pblock);
}

ULONG KaloBlendMtl::Requirements(int subMtlNum) {
  ULONG req = 0;
  if (!pblock) return MTLREQ_TRANSP;
  Mtl* base = pblock->GetMtl(kBaseMtl, 0);
  ULONG baseReq = 0;
  if (base) {
    baseReq = base->Requirements(subMtlNum);
    req |= baseReq;
  } else {
    // A missing base counts as transparent.
    req |= MTLREQ_TRANSP;
  }
  for (int k = 0; k < kNumCoats; k++) {
    if (Mtl* coat = pblock->GetMtl(kCoatMtl, 0, k)) req |= coat->Requirements(subMtlNum);
    Texmap* map = pblock->GetTexmap(kBlendMap, 0, k);
    if (map && pblock->GetFloat(kBlendMultiplier, 0, k) * 0.01f > kMapThreshold) req |= map->Requirements(subMtlNum);
  }
  // This one bit must come from the base alone, so whatever the coats and maps contributed is
  // cleared before the base's own bit is put back.
  req &= ~MTLREQ_0x10000000;
  req |= baseReq & MTLREQ_0x10000000;
  return req;
}

BOOL KaloBlendMtl::GetTransparencyHint(TimeValue t, Interval& valid) {
  // Stops at kNumCoats because the slots beyond only repeat the coats.
  for (int i = 0; i <= kNumCoats; i++) {
    Mtl* m = GetSubMtl(i);
    if (m && m->GetTransparencyHint(t, valid)) return TRUE;
  }
  return FALSE;
}

KUtils::KaloVolume* KaloBlendMtl::getVolume(KUtils::KaloContext& ctx) {
  // Coats contribute no volume. Update leaves baseRender null outside a render, so the result is
  // null then too.
  return baseRender ? baseRender->getVolume(ctx) : nullptr;
}

INT_PTR KaloBlendMtlDlgProc::DlgProc(TimeValue, IParamMap2* map, HWND hWnd, UINT msg, WPARAM wParam, LPARAM) {
  // The block the map shows, not the material this procedure was made for:
  // the block's procedure serves every open rollout of the class, and the
  // material it was made for may be gone.
  IParamBlock2* pb = map ? map->GetParamBlock() : nullptr;
  if (msg == WM_INITDIALOG) {
    if (pb && hWnd && map) updateCoatRows(hWnd, *pb);
  } else if (msg == WM_COMMAND) {
    const int id = LOWORD(wParam);
    if (id == kAdditiveCheck) {
      // Warn when the box is being ticked, not when it is cleared.
      if (IsDlgButtonChecked(hWnd, kAdditiveCheck) == BST_CHECKED)
        MessageBoxW(hWnd,
                    u"Using additive mode produces materials that break the energy preservation law.\n"
                    u"This will lead to incorrect and slower renderings.\n"
                    u"For correct results, it is recommended that you keep this option off.\n",
                    u"KaloBlendMtl", MB_ICONWARNING);
    } else if (id >= kFirstEnableCheck && id < kFirstEnableCheck + kNumCoats) {
      if (pb && hWnd && map) updateCoatRows(hWnd, *pb);
    }
  }
  return FALSE;
}

}  // namespace KaloBlend
