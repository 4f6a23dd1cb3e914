// The static objects of the library: the class descriptor, then the
// parameter-block descriptor that refers to it.
#include "materialscaffold/module.h"
#include "twosidedmtl.h"

namespace KaloTwoSided {
namespace {

// Must stay above theParamBlockDesc, which takes its address: objects in one file are constructed
// in the order they are defined.
SkeletonMaterialClassDesc theClassDesc;

void declare(ParamBlockDesc2& d) {
  d.rollout(1047, 2);
  // The material itself holds this reference. References count from 1 here because the block takes
  // reference 0, while sub-material slots count from 0.
  d.param<TYPE_MTL>(kFrontMtl, u"frontMtl", P_OWNERS_REF, 5).ownersRef(1).subMtlNo(0).ui(TYPE_MTLBUTTON, {1061});
  d.param<TYPE_MTL>(kBackMtl, u"backMtl", P_OWNERS_REF, 6).ownersRef(2).subMtlNo(1).ui(TYPE_MTLBUTTON, {1062});
  d.param<TYPE_FLOAT>(kUnusedAmount, u"", 0, 0).def(0.5).range(0.0, 1.0);
  d.param<TYPE_RGBA>(kTranslucency, u"translucency", P_ANIMATABLE, 7)
      .def(Color(0.5f, 0.5f, 0.5f))
      .ui(TYPE_COLORSWATCH, {1002});
  // While this is off the back button is disabled and both faces shade with the front material.
  d.param<TYPE_BOOL>(kBackMtlOn, u"backMtlOn", P_ANIMATABLE, 8)
      .def(0)
      .ui(TYPE_SINGLECHEKBOX, {1000})
      .enableCtrls({kBackMtl});
  d.param<TYPE_TEXMAP>(kTranslucencyMap, u"texmap_translucency", 0, 9).subTexNo(0).ui(TYPE_TEXMAPBUTTON, {1063});
  // A percentage that mixes map over colour: 0 leaves the colour alone, 100 the map alone, and at
  // 50 a map value of 2.0 over a colour of 0.5 gives 1.25.
  d.param<TYPE_FLOAT>(kTranslucencyMultiplier, u"texmap_translucency_multiplier", P_ANIMATABLE, 10)
      .def(100.0)
      .range(0.0, 100.0)
      .ui(TYPE_SPINNER, {1033, 1053})
      .spinner(EDITTYPE_FLOAT, 1.0f);
  d.param<TYPE_BOOL>(kTranslucencyMapOn, u"texmap_translucency_on", P_ANIMATABLE, 11).def(1);
  d.param<TYPE_BOOL>(kForceSingleSided, u"force1SidedSubMtls", 0, 12).def(1).ui(TYPE_SINGLECHEKBOX, {1003});
  d.param<TYPE_BOOL>(kMultByFrontDiffuse, u"mult_by_front_diffuse", 0, 13).def(0).ui(TYPE_SINGLECHEKBOX, {1004});
}

// The 0 after the flags is the block's reference number.
ParamBlockDesc2 theParamBlockDesc(0, u"Kalo2SidedMtl parameters", 0, &theClassDesc, P_AUTO_CONSTRUCT | P_AUTO_UI, 0,
                                  declare);

}  // namespace

SkeletonMaterialClassDesc& twoSidedClassDesc() { return theClassDesc; }
ParamBlockDesc2& twoSidedParamBlockDesc() { return theParamBlockDesc; }

}  // namespace KaloTwoSided

KALO_HOST_LIBRARY(u"Kalo2SidedMtl material", &KaloTwoSided::twoSidedClassDesc())
