// The library's static objects in the order they must be built: the class
// descriptor, then the parameter-block descriptor that names it.
#include "hostentry/classdesc.h"
#include "toon.h"

namespace KaloToonFx {
namespace {

KaloHostEntry::SkeletonClassDesc<SkeletonAtmospheric> theClassDesc;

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
      d.param<TYPE_INODE_TAB>(excludeList, u"excludeList", P_VARIABLE_SIZE, 7).tabSize(0);
      d.param<TYPE_INT>(excludeType, u"excludeType", 0, 8).def(0);
      d.param<TYPE_BOOL>(hideInnerEdges, u"hideInnerEdges", 0, 9).def(FALSE);
      d.param<TYPE_TEXMAP>(texmap_color, u"texmap_color", 0, 10);
      d.param<TYPE_BOOL>(texmap_color_on, u"texmap_color_on", 0, 11).def(TRUE);
      d.param<TYPE_FLOAT>(texmap_color_multiplier, u"texmap_color_multiplier", P_ANIMATABLE, 12)
          .def(100.0f)
          .range(0.0f, 1e6f);
      d.param<TYPE_TEXMAP>(texmap_width, u"texmap_width", 0, 13);
      d.param<TYPE_BOOL>(texmap_width_on, u"texmap_width_on", 0, 14).def(TRUE);
      d.param<TYPE_FLOAT>(texmap_width_multiplier, u"texmap_width_multiplier", P_ANIMATABLE, 15)
          .def(100.0f)
          .range(0.0f, 1e6f);
      d.param<TYPE_TEXMAP>(texmap_distortion, u"texmap_distortion", 0, 16);
      d.param<TYPE_BOOL>(texmap_distortion_on, u"texmap_distortion_on", 0, 17).def(TRUE);
      d.param<TYPE_FLOAT>(texmap_distortion_multiplier, u"texmap_distortion_multiplier", P_ANIMATABLE, 18)
          .def(100.0f)
          .range(0.0f, 1e6f);
      d.param<TYPE_TEXMAP>(texmap_opacity, u"texmap_opacity", 0, 19);
      d.param<TYPE_BOOL>(texmap_opacity_on, u"texmap_opacity_on", 0, 20).def(TRUE);
      d.param<TYPE_FLOAT>(texmap_opacity_multiplier, u"texmap_opacity_multiplier", P_ANIMATABLE, 21)
          .def(100.0f)
          .range(0.0f, 1e6f);
      d.param<TYPE_BOOL>(compensateCameraExposure, u"compensateCameraExposure", 0, 22).def(FALSE);
      d.param<TYPE_INT>(excludeListType, u"excludeListType", 0, 23).def(0);
      d.param<TYPE_STRING_TAB>(excludeLayers, u"excludeLayers", P_VARIABLE_SIZE | P_ANIMATABLE, 0).tabSize(0);
    });

}  // namespace

ClassDesc2* toonClassDesc() { return &theClassDesc; }

}  // namespace KaloToonFx

KALO_HOST_LIBRARY(u"KaloToon atmospheric effect for the Kalo renderer.", KaloToonFx::toonClassDesc())
