// The library's static objects in the order they must be built: the class
// descriptor, then the parameter-block descriptor that names it.
#include "materialscaffold/module.h"
#include "toon.h"

namespace KaloToonFx {
namespace {

KaloAtmos::SkeletonAtmosClassDesc<SkeletonAtmospheric> theClassDesc(u"KaloToon", kToonClassId,
                                                                    KaloMaterials::moduleHandle);

ParamBlockDesc2 toonDesc(
    0, u"SkeletonAtmosParameters", 0, &theClassDesc, P_AUTO_CONSTRUCT | P_AUTO_UI, 0, [](ParamBlockDesc2& d) {
      d.param<TYPE_RGBA>(color, u"color", P_ANIMATABLE, 6).def(Color(0.0f, 0.0f, 0.0f));
      d.param<TYPE_FLOAT>(normalThreshold, u"normalThreshold", P_ANIMATABLE, 6).def(0.7f).range(0.0f, 1.0f);
      d.param<TYPE_FLOAT>(linePixels, u"linePixels", P_ANIMATABLE, 6).def(1.5f).range(0.0f, 1e6f);
      d.param<TYPE_WORLD>(lineWorld, u"lineWorld", P_ANIMATABLE, 6).def(1.0f).range(0.0f, 1e6f);
      d.param<TYPE_FLOAT>(overlapThreshold, u"overlapThreshold", P_ANIMATABLE, 6).def(0.95f).range(0.0f, 1.0f);
      d.param<TYPE_BOOL>(doSecondaryRays, u"doSecondaryRays", 0, 6).def(FALSE);
      d.param<TYPE_WORLD>(traceBias, u"traceBias", 0, 6).def(0.2f).range(0.0f, 1e6f);
      d.param<TYPE_INT>(widthType, u"widthType", 0, 6).def(0);
      d.param<TYPE_FLOAT>(opacity, u"opacity", P_ANIMATABLE, 6).def(1.0f).range(0.0f, 1.0f);
      d.param<TYPE_BOOL>(hideInnerEdges, u"hideInnerEdges", 0, 6).def(FALSE);
    });

}  // namespace

ClassDesc2* toonClassDesc() { return &theClassDesc; }

}  // namespace KaloToonFx

KALO_MATERIAL_LIBRARY(u"KaloToon atmospheric effect for the Kalo renderer.", KaloToonFx::toonClassDesc())
