// The static objects of the library: the class descriptor, then the
// parameter-block descriptor that refers to it.
#include "materialscaffold/module.h"
#include "overridemtl.h"

namespace KaloOverride {
namespace {

SkeletonMaterialClassDesc theClassDesc;

// Per slot: the material and its on flag, their display-name strings
// (5 + 2s and 6 + 2s), the material button and the check box (the base has
// none: it is always used).
struct SlotParams {
  const MCHAR* mtl;
  const MCHAR* on;
  int button;
  int check;
};
constexpr SlotParams kSlotParams[kNumSlots] = {{u"baseMtl", u"baseMtl_on", 1061, 0},
                                               {u"giMtl", u"giMtl_on", 1062, 1643},
                                               {u"reflectMtl", u"reflectMtl_on", 1063, 1644},
                                               {u"refractMtl", u"refractMtl_on", 1064, 1645},
                                               {u"shadowMtl", u"shadowMtl_on", 1065, 1646}};

void declare(ParamBlockDesc2& d) {
  d.rollout(1047, 2);
  for (int s = 0; s < kNumSlots; s++) {
    const SlotParams& p = kSlotParams[s];
    d.param<TYPE_MTL>(mtlParam(s), p.mtl, P_OWNERS_REF, StringResID(5 + 2 * s))
        .ownersRef(1 + s)
        .subMtlNo(s)
        .ui(TYPE_MTLBUTTON, {p.button});
    auto on = d.param<TYPE_BOOL>(onParam(s), p.on, 0, StringResID(6 + 2 * s));
    on.def(TRUE);
    if (p.check) on.ui(TYPE_SINGLECHEKBOX, {p.check});
  }
}

ParamBlockDesc2 theParamBlockDesc(0, u"KaloOverrideMtl parameters", 0, &theClassDesc, P_AUTO_CONSTRUCT | P_AUTO_UI, 0,
                                  declare);

}  // namespace

SkeletonMaterialClassDesc& overrideClassDesc() { return theClassDesc; }
ParamBlockDesc2& overrideParamBlockDesc() { return theParamBlockDesc; }

}  // namespace KaloOverride

KALO_HOST_LIBRARY(u"KaloOverrideMtl material", &KaloOverride::overrideClassDesc())
