// The composite texture: sourceA and sourceB combined by `operator`, each
// channel on its own; a missing input counts as zero.
#include "comptex.h"

#include "compops.h"
#include "hostentry/classdesc.h"
#include "mapscaffold/mapbase.h"
#include "materialscaffold/module.h"

namespace KaloCompTex {
namespace {

enum : ParamID { kSourceA = 0, kSourceB = 1, kOperator = 2 };

// The evaluations work from mapA, mapB and op as the last Update left them and do not read the
// parameter block, so an edit shows after the next update.
class KaloCompTexMap : public KaloMaps::MapOf<KaloCompTexMap> {
 public:
  static constexpr const MCHAR* kClassName = u"KaloCompTex";
  static constexpr const MCHAR* kInternalName = u"SkeletonTexmap";
  static constexpr Class_ID kClassID{0x20d9613e, 0x2af82b3c};
  static constexpr bool kAnyRenderer = true;

  KaloCompTexMap();
  int NumSubs() override { return 3; }
  Animatable* SubAnim(int i) override {
    if (i == 0) return pblock;
    // Entry 0 is the block, so sub-animations 1 and 2 are texture slots 0 and 1.
    return i <= 2 ? GetSubTexmap(i - 1) : nullptr;
  }
  MSTR SubAnimName(int i) override {
    const MCHAR* names[] = {u"Params", u"SourceA", u"SourceB"};
    return MSTR(i >= 0 && i < 3 ? names[i] : u"???");
  }
  int NumSubTexmaps() override { return 2; }
  // Slot 0 is sourceA and any other index means sourceB; without a block there is no map to give.
  Texmap* GetSubTexmap(int i) override { return pblock ? pblock->GetTexmap(i == 0 ? kSourceA : kSourceB, 0) : nullptr; }
  void SetSubTexmap(int i, Texmap* m) override {
    if (pblock) pblock->SetValue(i == 0 ? kSourceA : kSourceB, 0, m);
  }
  MSTR GetSubTexmapSlotName(int i) override { return MSTR(i == 0 ? u"SourceA" : u"SourceB"); }
  void Reset() override;
  RefResult NotifyRefChanged(const Interval&, RefTargetHandle target, PartID&, RefMessage message, BOOL) override;
  void Update(TimeValue t, Interval& valid) override;
  ParamDlg* CreateParamDlg(HWND hwMtlEdit, IMtlParams* imp) override;

  // Alpha goes through the operator like the colour channels, so adding two opaque inputs gives an
  // alpha of 2. A missing input enters as zero and is still combined: subtracting with sourceB
  // alone gives its negative.
  AColor EvalColor(ShadeContext& sc) override {
    applyGBuffer(sc);
    const AColor a = mapA ? mapA->EvalColor(sc) : AColor(0.0f, 0.0f, 0.0f, 0.0f);
    const AColor b = mapB ? mapB->EvalColor(sc) : AColor(0.0f, 0.0f, 0.0f, 0.0f);
    return AColor(combine(op, a.r, b.r), combine(op, a.g, b.g), combine(op, a.b, b.b), combine(op, a.a, b.a));
  }
  // Combines the inputs' own mono values, which can differ from the mono of the combined colour.
  // For the maximum of pure red and pure green, means of 1/3 each give 1/3, while the combined (1,
  // 1, 0) has a mean of 2/3.
  float EvalMono(ShadeContext& sc) override {
    applyGBuffer(sc);
    return combine(op, mapA ? mapA->EvalMono(sc) : 0.0f, mapB ? mapB->EvalMono(sc) : 0.0f);
  }
  // The mono values are needed beside the perturbations: multiply and divide weight the slopes by
  // them, and difference, minimum and maximum choose by comparing them. Each connected map is
  // therefore evaluated twice.
  Point3 EvalNormalPerturb(ShadeContext& sc) override {
    applyGBuffer(sc);
    const Point3 zero(0.0f, 0.0f, 0.0f);
    const Point3 da = mapA ? mapA->EvalNormalPerturb(sc) : zero;
    const Point3 db = mapB ? mapB->EvalNormalPerturb(sc) : zero;
    const float a = mapA ? mapA->EvalMono(sc) : 0.0f;
    const float b = mapB ? mapB->EvalMono(sc) : 0.0f;
    return combineSlope(op, da, db, a, b);
  }

  Texmap* mapA = nullptr;
  Texmap* mapB = nullptr;
  // Passed to combine() as a plain int; a value outside the seven operators gives 0 there.
  int op = 0;
};

KaloHostEntry::SkeletonClassDesc<KaloCompTexMap> theClassDesc;

ParamBlockDesc2 theBlock(0, u"SkeletonTexmap parameters", 0, &theClassDesc, P_AUTO_CONSTRUCT | P_AUTO_UI, 0,
                         [](ParamBlockDesc2& d) {
                           d.rollout(0, 101, 1);
                           d.param<TYPE_TEXMAP>(kSourceA, u"sourceA", 0, 2).subTexNo(0).ui(TYPE_TEXMAPBUTTON, {1000});
                           d.param<TYPE_TEXMAP>(kSourceB, u"sourceB", 0, 3).subTexNo(1).ui(TYPE_TEXMAPBUTTON, {1001});
                           // The stored number is used as the operator directly, so 0 is add and 6
                           // is maximum; the list has one item for each.
                           d.param<TYPE_INT>(kOperator, u"operator", 0, 4)
                               .def(0)
                               .ui(TYPE_INTCOMBOBOX, {1002})
                               .items({5, 6, 7, 8, 9, 10, 11});
                         });

KaloCompTexMap::KaloCompTexMap() { theClassDesc.MakeAutoParamBlocks(this); }

void KaloCompTexMap::Reset() { resetFrom(theClassDesc); }

RefResult KaloCompTexMap::NotifyRefChanged(const Interval&, RefTargetHandle target, PartID&, RefMessage message, BOOL) {
  if (message != REFMSG_CHANGE) return REF_SUCCEED;
  // Emptied for a change from any target, so an edit inside a connected map also forces a new
  // read. The panel is refreshed only when the block itself changed.
  ivalid.SetEmpty();
  if (target == pblock && pblock->GetDesc()) pblock->GetDesc()->InvalidateUI(pblock->LastNotifyParamID(), -1);
  return REF_SUCCEED;
}

void KaloCompTexMap::Update(TimeValue t, Interval& valid) {
  if (!ivalid.InInterval(t)) {
    // The interval ends at this update's time: a later time reads again.
    ivalid = Interval(TIME_NegInfinity, t);
    pblock->GetValue(kSourceA, t, mapA, ivalid);
    pblock->GetValue(kSourceB, t, mapB, ivalid);
    pblock->GetValue(kOperator, t, op, ivalid);
    // Runs after the reads above, because the pointers may just have changed. Each map can narrow
    // the interval further. After an update at time 0, one at 100 reads again, while a second at 0
    // can use the cache.
    if (mapA) mapA->Update(t, ivalid);
    if (mapB) mapB->Update(t, ivalid);
  }
  valid &= ivalid;
}

ParamDlg* KaloCompTexMap::CreateParamDlg(HWND hwMtlEdit, IMtlParams* imp) {
  return theClassDesc.CreateParamDlgs(hwMtlEdit, imp, this);
}

}  // namespace

ClassDesc2* compTexClassDesc() { return &theClassDesc; }

}  // namespace KaloCompTex

KALO_HOST_LIBRARY(u"KaloCompTex plugin", KaloCompTex::compTexClassDesc())
