// The sampler-information texture "KaloSamplerInfoTex" and the library's
// two classes (the texture first, the element second).
#include "samplerinfotex.h"

#include "hostentry/classdesc.h"
#include "kalo/interface.h"
#include "mapscaffold/mapbase.h"
#include "materialscaffold/dlgprocs.h"
#include "max/core/interface.h"
#include "max/params/iparamm2.h"
#include "samplerinfo.h"
#include "samplerinfoelement.h"

namespace KaloSamplerInfo {

namespace {

// The parameter block below takes this descriptor's address and the constructor builds the blocks
// through it, so one static instance serves the whole plugin.
KaloHostEntry::SkeletonClassDesc<KaloSamplerInfoTex> theDesc;

void declare(ParamBlockDesc2& d) { declareSamplerParams(d, false); }

ParamBlockDesc2 theBlock(0, u"KaloSamplerInfoTex parameters", 0, &theDesc, P_AUTO_CONSTRUCT | P_AUTO_UI, 0, declare);

}  // namespace

ClassDesc2* samplerInfoTexClassDesc() { return &theDesc; }

KaloSamplerInfoTex::KaloSamplerInfoTex() {
  // A function-local static runs the block setup once, on the first construction. It has to come
  // before MakeAutoParamBlocks, which creates this instance's block from that description.
  static const int prepared = KUtils::initPBlockDesc(&theBlock);
  (void)prepared;
  theDesc.MakeAutoParamBlocks(this);
  ivalid.SetEmpty();
}

void KaloSamplerInfoTex::Reset() { resetFrom(theDesc); }

void KaloSamplerInfoTex::Update(TimeValue t, Interval& valid) {
  if (!ivalid.InInterval(t)) {
    // The range starts out reaching back from t, so a later call for an earlier time can reuse
    // params while a time beyond t reads the block again.
    ivalid = Interval(TIME_NegInfinity, t);
    params.update(t, pblock, ivalid, false);
  }
  valid &= ivalid;
}

RefResult KaloSamplerInfoTex::NotifyRefChanged(const Interval&, RefTargetHandle target, PartID&, RefMessage message,
                                               BOOL) {
  if (message != REFMSG_CHANGE) return REF_SUCCEED;
  ivalid.SetEmpty();
  // The block is compared with the sender because other references may send changes too. Those
  // still empty the interval above but leave the rollout alone.
  if (target == pblock && pblock) {
    const ParamID last = pblock->LastNotifyParamID();
    if (IParamMap2* map = pblock->GetMap(0)) {
      map->Invalidate(last);
      // Only these two parameters are inputs of controlEnabled, so other edits need no new pass
      // over the controls.
      if (last == kType || last == kCoordSystem) applyEnableRules();
    }
  }
  return REF_SUCCEED;
}

void KaloSamplerInfoTex::applyEnableRules() {
  IParamMap2* map = pblock ? pblock->GetMap(0) : nullptr;
  if (!map) return;
  map->Invalidate();
  const TimeValue t = GetCOREInterface() ? GetCOREInterface()->GetTime() : 0;
  const int type = pblock->GetInt(kType, t), cs = pblock->GetInt(kCoordSystem, t);
  for (ParamID id :
       {kRefractIOR, kOutput, kPointMultiplier, kUVWChannel, kUVWMode, kRelativeNode, kCoordSystem, kUserAttribute})
    map->Enable(id, controlEnabled(id, type, cs));
}

ParamDlg* KaloSamplerInfoTex::CreateParamDlg(HWND hwMtlEdit, IMtlParams* imp) {
  auto* dlg = new KaloMaterials::SkelMtlParamDlg(this, hwMtlEdit, imp, u"KaloSamplerInfoTex Parameters");
  // Runs after the dialog is constructed, since applyEnableRules returns early while the block has
  // no map.
  applyEnableRules();
  return dlg;
}

AColor KaloSamplerInfoTex::EvalColor(ShadeContext& sc) {
  applyGBuffer(sc);
  // Both attribute types return here as grey and never reach evalSamplerInfo.
  if (params.type == kIntegerAttribute) {
    const float v = float(userAttributeId(params, sc));
    return AColor(v, v, v, 1.0f);
  }
  if (params.type == kFloatAttribute) {
    const float v = userAttribute(params, sc);
    return AColor(v, v, v, 1.0f);
  }
  return evalSamplerInfo(params, sc, Point3(0.0f, 0.0f, 0.0f), KaloMaps::rendererContext(sc));
}

float KaloSamplerInfoTex::EvalMono(ShadeContext& sc) {
  applyGBuffer(sc);
  const AColor c = EvalColor(sc);
  // For a grey attribute the mean is the value itself; a UVW of (0.2, 0.4, 0.6) gives 0.4.
  return (c.r + c.g + c.b) / 3.0f;
}

}  // namespace KaloSamplerInfo

KALO_HOST_LIBRARY(u"KaloSamplerInfoTex plugin", KaloSamplerInfo::samplerInfoTexClassDesc(),
                  KaloSamplerInfo::samplerInfoElementClassDesc())
KALO_HOST_LIBRARY_NOTHING_TO_START
