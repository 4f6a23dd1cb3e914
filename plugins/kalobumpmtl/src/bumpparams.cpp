// The static objects of the library: the class descriptor, then the
// parameter-block descriptor, whose controls take their identifiers from
// the library's counter.
#include "bumpmtl.h"
#include "materialscaffold/module.h"

namespace KaloBump {
namespace {

KaloBumpMtlClassDesc theClassDesc;
int firstId = 0;

void declare(ParamBlockDesc2& d) {
  const int n = KaloMaterials::takeControlIds(4);
  firstId = n;
  d.rollout(0, 105);
  d.param<TYPE_MTL>(kBaseMtl, u"base_mtl", 0, 0).subMtlNo(0).ui(TYPE_MTLBUTTON, {n});
  d.param<TYPE_TEXMAP>(kBumpMap, u"bump_map", 0, 0).subTexNo(0).ui(TYPE_TEXMAPBUTTON, {n + 1});
  d.param<TYPE_FLOAT>(kBumpAmount, u"bump_amount", P_ANIMATABLE, 0)
      .def(30.0)
      .range(-10000.0, 10000.0)
      .ui(TYPE_SPINNER, {n + 2, n + 3})
      .spinner(EDITTYPE_FLOAT, SPIN_AUTOSCALE);
}

ParamBlockDesc2 theParamBlockDesc(0, u"KaloBumpMtl parameters", 0, &theClassDesc, P_AUTO_CONSTRUCT | P_AUTO_UI, 0,
                                  declare);

}  // namespace

int firstControlId() { return firstId; }
KaloBumpMtlClassDesc& bumpClassDesc() { return theClassDesc; }
ParamBlockDesc2& bumpParamBlockDesc() { return theParamBlockDesc; }

}  // namespace KaloBump

KALO_HOST_LIBRARY(u"KaloBumpMtl material", &KaloBump::bumpClassDesc())
