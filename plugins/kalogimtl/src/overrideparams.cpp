// The static objects of the library: the class descriptor, then the
// parameter-block descriptor that refers to it.
#include "materialscaffold/module.h"
#include "overridemtl.h"

namespace KaloOverride {
namespace {

SkeletonMaterialClassDesc theClassDesc;

void declare(ParamBlockDesc2 &d) {
	d.rollout(1047, 2);
	d.param<TYPE_MTL>(mtlParam(kBaseSlot), u"baseMtl", P_OWNERS_REF, 5)
	    .ownersRef(1 + kBaseSlot)
	    .subMtlNo(kBaseSlot)
	    .ui(TYPE_MTLBUTTON, {1061});
	d.param<TYPE_BOOL>(onParam(kBaseSlot), u"baseMtl_on", 0, 6).def(TRUE);
	d.param<TYPE_MTL>(mtlParam(kGISlot), u"giMtl", P_OWNERS_REF, 7)
	    .ownersRef(1 + kGISlot)
	    .subMtlNo(kGISlot)
	    .ui(TYPE_MTLBUTTON, {1062});
	d.param<TYPE_BOOL>(onParam(kGISlot), u"giMtl_on", 0, 8).def(TRUE).ui(TYPE_SINGLECHEKBOX, {1643});
	d.param<TYPE_MTL>(mtlParam(kReflectSlot), u"reflectMtl", P_OWNERS_REF, 9)
	    .ownersRef(1 + kReflectSlot)
	    .subMtlNo(kReflectSlot)
	    .ui(TYPE_MTLBUTTON, {1063});
	d.param<TYPE_BOOL>(onParam(kReflectSlot), u"reflectMtl_on", 0, 10).def(TRUE).ui(TYPE_SINGLECHEKBOX, {1644});
	d.param<TYPE_MTL>(mtlParam(kRefractSlot), u"refractMtl", P_OWNERS_REF, 11)
	    .ownersRef(1 + kRefractSlot)
	    .subMtlNo(kRefractSlot)
	    .ui(TYPE_MTLBUTTON, {1064});
	d.param<TYPE_BOOL>(onParam(kRefractSlot), u"refractMtl_on", 0, 12).def(TRUE).ui(TYPE_SINGLECHEKBOX, {1645});
	d.param<TYPE_MTL>(mtlParam(kShadowSlot), u"shadowMtl", P_OWNERS_REF, 13)
	    .ownersRef(1 + kShadowSlot)
	    .subMtlNo(kShadowSlot)
	    .ui(TYPE_MTLBUTTON, {1065});
	d.param<TYPE_BOOL>(onParam(kShadowSlot), u"shadowMtl_on", 0, 14).def(TRUE).ui(TYPE_SINGLECHEKBOX, {1646});
}

ParamBlockDesc2 theParamBlockDesc(0, u"KaloOverrideMtl parameters", 0, &theClassDesc, P_AUTO_CONSTRUCT | P_AUTO_UI,
                                  0, declare);

} // namespace

SkeletonMaterialClassDesc &overrideClassDesc() { return theClassDesc; }
ParamBlockDesc2 &overrideParamBlockDesc() { return theParamBlockDesc; }

} // namespace KaloOverride

KALO_MATERIAL_LIBRARY(u"KaloOverrideMtl material", &KaloOverride::overrideClassDesc())
