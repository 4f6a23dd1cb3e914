// The library's static objects in the order they must be built: the class
// descriptor, then the parameter-block descriptor that names it.
#include "hostentry/classdesc.h"
#include "toon.h"

namespace KaloToonFx {
namespace {

KaloHostEntry::SkeletonClassDesc<SkeletonAtmospheric> theClassDesc;

// Max saves parameter values under their ParamID, so the numbers in ToonParam must stay as they
// are for saved scenes to load. P_AUTO_CONSTRUCT lets the effect's constructor obtain its block
// through MakeAutoParamBlocks.
ParamBlockDesc2 toonDesc(
    0, u"SkeletonAtmosParameters", 0, &theClassDesc, P_AUTO_CONSTRUCT | P_AUTO_UI, 0, [](ParamBlockDesc2& d) {
      d.rollout(107, 2, 0, 0, toonDlgProc());
      d.param<TYPE_RGBA>(color, u"color", P_ANIMATABLE, 6).def(Color(0.0f, 0.0f, 0.0f)).ui(TYPE_COLORSWATCH, {1003});
      // A cosine limit: 1 marks nearly every change of normal as a crease, 0 only normals more
      // than 90 degrees apart.
      d.param<TYPE_FLOAT>(normalThreshold, u"normalThreshold", P_ANIMATABLE, 6)
          .def(0.7f)
          .range(0.0f, 1.0f)
          .ui(TYPE_SPINNER, {1000, 1001})
          .spinner(EDITTYPE_FLOAT, 0.0f);
      // The full width of the line, halved to a radius in Shade; read only while widthType is 0.
      d.param<TYPE_FLOAT>(linePixels, u"linePixels", P_ANIMATABLE, 6)
          .def(1.5f)
          .range(0.0f, 1e6f)
          .ui(TYPE_SPINNER, {1002, 1004})
          .spinner(EDITTYPE_FLOAT, 0.0f);
      // The counterpart of linePixels for widthType 1, in scene units.
      d.param<TYPE_WORLD>(lineWorld, u"lineWorld", P_ANIMATABLE, 6)
          .def(1.0f)
          .range(0.0f, 1e6f)
          .ui(TYPE_SPINNER, {1022, 1029})
          .spinner(EDITTYPE_UNIVERSE, 0.0f);
      // Update stores 1 minus this value. At 1 the slightest step between surfaces counts as an
      // overlap; at 0 none can, as the product isEdge tests never falls below the negative squared
      // distance for unit normals.
      d.param<TYPE_FLOAT>(overlapThreshold, u"overlapThreshold", P_ANIMATABLE, 6)
          .def(0.95f)
          .range(0.0f, 1.0f)
          .ui(TYPE_SPINNER, {1005, 1006})
          .spinner(EDITTYPE_FLOAT, 0.0f);
      d.param<TYPE_BOOL>(doSecondaryRays, u"doSecondaryRays", 0, 6).def(FALSE).ui(TYPE_SINGLECHEKBOX, {1007});
      // Becomes the probes' tmin, so surfaces nearer than this to a probe's start are not seen by
      // it.
      d.param<TYPE_WORLD>(traceBias, u"traceBias", 0, 6)
          .def(0.2f)
          .range(0.0f, 1e6f)
          .ui(TYPE_SPINNER, {1008, 1009})
          .spinner(EDITTYPE_UNIVERSE, 0.0f);
      // The values must match WidthType: 0 for pixels, 1 for world units.
      d.param<TYPE_INT>(widthType, u"widthType", 0, 6).def(0).ui(TYPE_RADIO, {1030, 1031});
      d.param<TYPE_FLOAT>(opacity, u"opacity", P_ANIMATABLE, 6)
          .def(1.0f)
          .range(0.0f, 1.0f)
          .ui(TYPE_SPINNER, {1023, 1024})
          .spinner(EDITTYPE_FLOAT, 0.1f);
      // Starts empty, and an empty list outlines every object, whichever way excludeType is set.
      d.param<TYPE_INODE_TAB>(excludeList, u"excludeList", P_VARIABLE_SIZE, 7).tabSize(0);
      // 0 excludes and 1 includes. The dialog procedure also watches control 1035, to rewrite the
      // group's caption.
      d.param<TYPE_INT>(excludeType, u"excludeType", 0, 8).def(0).ui(TYPE_INTLISTBOX, {1035}).items({24, 25}, {0, 1});
      d.param<TYPE_BOOL>(hideInnerEdges, u"hideInnerEdges", 0, 9).def(FALSE).ui(TYPE_SINGLECHEKBOX, {1037});
      d.param<TYPE_TEXMAP>(texmap_color, u"texmap_color", 0, 10).ui(TYPE_TEXMAPBUTTON, {1021});
      // On by default, as are the other three map switches, so a map works as soon as it is
      // assigned.
      d.param<TYPE_BOOL>(texmap_color_on, u"texmap_color_on", 0, 11).def(TRUE).ui(TYPE_SINGLECHEKBOX, {1020});
      // A percentage: Update passes it on unchanged and the shading code multiplies it by 0.01.
      d.param<TYPE_FLOAT>(texmap_color_multiplier, u"texmap_color_multiplier", P_ANIMATABLE, 12)
          .def(100.0f)
          .range(0.0f, 1e6f)
          .ui(TYPE_SPINNER, {1018, 1019})
          .spinner(EDITTYPE_FLOAT, 1.0f);
      d.param<TYPE_TEXMAP>(texmap_width, u"texmap_width", 0, 13).ui(TYPE_TEXMAPBUTTON, {1014});
      d.param<TYPE_BOOL>(texmap_width_on, u"texmap_width_on", 0, 14).def(TRUE).ui(TYPE_SINGLECHEKBOX, {1013});
      d.param<TYPE_FLOAT>(texmap_width_multiplier, u"texmap_width_multiplier", P_ANIMATABLE, 15)
          .def(100.0f)
          .range(0.0f, 1e6f)
          .ui(TYPE_SPINNER, {1010, 1011})
          .spinner(EDITTYPE_FLOAT, 1.0f);
      d.param<TYPE_TEXMAP>(texmap_distortion, u"texmap_distortion", 0, 16).ui(TYPE_TEXMAPBUTTON, {1017});
      d.param<TYPE_BOOL>(texmap_distortion_on, u"texmap_distortion_on", 0, 17).def(TRUE).ui(TYPE_SINGLECHEKBOX, {1016});
      d.param<TYPE_FLOAT>(texmap_distortion_multiplier, u"texmap_distortion_multiplier", P_ANIMATABLE, 18)
          .def(100.0f)
          .range(0.0f, 1e6f)
          .ui(TYPE_SPINNER, {1012, 1015})
          .spinner(EDITTYPE_FLOAT, 1.0f);
      d.param<TYPE_TEXMAP>(texmap_opacity, u"texmap_opacity", 0, 19).ui(TYPE_TEXMAPBUTTON, {1028});
      d.param<TYPE_BOOL>(texmap_opacity_on, u"texmap_opacity_on", 0, 20).def(TRUE).ui(TYPE_SINGLECHEKBOX, {1027});
      d.param<TYPE_FLOAT>(texmap_opacity_multiplier, u"texmap_opacity_multiplier", P_ANIMATABLE, 21)
          .def(100.0f)
          .range(0.0f, 1e6f)
          .ui(TYPE_SPINNER, {1025, 1026})
          .spinner(EDITTYPE_FLOAT, 1.0f);
      d.param<TYPE_BOOL>(compensateCameraExposure, u"compensateCameraExposure", 0, 22)
          .def(FALSE)
          .ui(TYPE_SINGLECHEKBOX, {1036});
      // 0 uses excludeList and 1 uses excludeLayers. The list not in use keeps its entries, so
      // switching back restores it.
      d.param<TYPE_INT>(excludeListType, u"excludeListType", 0, 23)
          .def(0)
          .ui(TYPE_INTLISTBOX, {1039})
          .items({26, 27}, {0, 1});
      // Has no control bound to it; addToList and removeSelected edit it. Layers are held by name
      // and looked up again at each Update, where a name without a layer is passed over.
      d.param<TYPE_STRING_TAB>(excludeLayers, u"excludeLayers", P_VARIABLE_SIZE | P_ANIMATABLE, 0).tabSize(0);
    });

}  // namespace

ClassDesc2* toonClassDesc() { return &theClassDesc; }

}  // namespace KaloToonFx

KALO_HOST_LIBRARY(u"KaloToon atmospheric effect for the Kalo renderer.", KaloToonFx::toonClassDesc())
