// The library's static objects in the order they must be built: the class
// descriptor, then the parameter-block descriptor that names it.
#include "hostentry/classdesc.h"
#include "spherefade.h"

namespace KaloSphereFadeFx {
namespace {

KaloHostEntry::SkeletonClassDesc<SkeletonAtmospheric> theClassDesc;

ParamBlockDesc2 fadeDesc(
    0, u"SkeletonAtmosParameters", 0, &theClassDesc, P_AUTO_CONSTRUCT | P_AUTO_UI, 0, [](ParamBlockDesc2& d) {
      d.param<TYPE_INODE_TAB>(gizmos, u"gizmos", P_VARIABLE_SIZE, 4).tabSize(0);
      d.param<TYPE_FLOAT>(falloff, u"falloff", P_ANIMATABLE, 5).def(0.2f).range(0.0f, 1.0f);
      d.param<TYPE_RGBA>(color, u"color", P_ANIMATABLE, 6).def(Color(0.5f, 0.5f, 0.5f));
      d.param<TYPE_BOOL>(affect_alpha, u"affect_alpha", P_ANIMATABLE, 7).def(FALSE);
      d.param<TYPE_INT>(falloff_type, u"falloff_type", P_ANIMATABLE, 8).def(0).range(0, 2);
      d.param<TYPE_FLOAT>(falloff_absolute, u"falloff_absolute", P_ANIMATABLE, 9).def(10.0f).range(0.0f, 1e6f);
    });

}  // namespace

ClassDesc2* fadeClassDesc() { return &theClassDesc; }

}  // namespace KaloSphereFadeFx

KALO_HOST_LIBRARY(u"KaloSphereFade atmospheric effect for the Kalo renderer.", KaloSphereFadeFx::fadeClassDesc())
