// The static objects of the library: the class descriptor, the main
// block (control ids from the library's running counter) and the tweak
// block (control ids of the generated tweak rollout), the rollouts.
#include "materialscaffold/module.h"
#include "simbiont.h"

namespace KaloSimbiont {
namespace {

// Builds the static descriptors that define which parameters the material has, their defaults,
// ranges and controls. Objects in one source file are constructed from top to bottom, so the class
// descriptor stands above the two block descriptors that take its address. The main block's
// control ids are drawn from a running counter, while those of the tweak block are computed from
// slot and position by tweakControl, which the generated rollout template uses as well. The
// functions at the end give the other sources access to these objects.
SimbiontClassDesc theClassDesc;
SkelMtlDlgProc theDlgProc;
SkelMtlParamDlg theParamDlg;

void declareMain(ParamBlockDesc2& d) {
  // The ids c to c + 29 are used below, so c + 30 and c + 31 are left of the 32. A control beyond
  // those needs a larger request, or its id could fall into the range handed out next.
  const int c = KaloMaterials::takeControlIds(32);
  d.rollout(0, 0);
  d.param<TYPE_FILENAME>(kShaderFile, u"DarkTree_shader", 0, 0)
      .def(u"")
      .fileTypes(10)
      .assetType(1)
      .ui(TYPE_FILEOPENBUTTON, {c});
  d.param<TYPE_BOOL>(kPreserveTweaks, u"preserve_tweaks_on_load", 0, 0).def(FALSE).ui(TYPE_SINGLECHEKBOX, {c + 1});
  d.param<TYPE_BOOL>(kDoubleSided, u"double_sided", 0, 0).def(TRUE).ui(TYPE_SINGLECHEKBOX, {c + 2});
  // The check box also governs the subdivisions control, which is enabled only while glossy
  // reflections are on.
  d.param<TYPE_BOOL>(kGlossyReflections, u"glossy_reflections", 0, 0)
      .def(FALSE)
      .ui(TYPE_SINGLECHEKBOX, {c + 3})
      .enableCtrls({kGlossySubdivs});
  d.param<TYPE_INT>(kGlossySubdivs, u"glossy_subdivs", 0, 0)
      .def(8)
      .range(1, 1000)
      .ui(TYPE_SPINNER, {c + 4, c + 5})
      .spinner(EDITTYPE_INT, 1.0f);
  d.param<TYPE_BOOL>(kUseLuminosity, u"use_luminosity", 0, 0).def(TRUE).ui(TYPE_SINGLECHEKBOX, {c + 6});
  d.param<TYPE_BOOL>(kUseTextureScale, u"use_texture_scale", 0, 0).def(TRUE).ui(TYPE_SINGLECHEKBOX, {c + 7});
  // Update multiplies this by 0.2, so the default of 1.0 reaches the instance as a bump factor of
  // 0.2.
  d.param<TYPE_FLOAT>(kBumpScale, u"bump_scale", P_ANIMATABLE, 0)
      .def(1.0f)
      .range(0.0, 1e9)
      .ui(TYPE_SPINNER, {c + 8, c + 9})
      .spinner(EDITTYPE_FLOAT, 0.1f);
  d.param<TYPE_FLOAT>(kCameraNear, u"camera_near", P_ANIMATABLE, 0)
      .def(0.0f)
      .range(0.0, 1e9)
      .ui(TYPE_SPINNER, {c + 10, c + 11})
      .spinner(EDITTYPE_FLOAT, SPIN_AUTOSCALE);
  d.param<TYPE_FLOAT>(kCameraFar, u"camera_far", P_ANIMATABLE, 0)
      .def(1000.0f)
      .range(0.0, 1e9)
      .ui(TYPE_SPINNER, {c + 12, c + 13})
      .spinner(EDITTYPE_FLOAT, SPIN_AUTOSCALE);
  // Three list entries for the values 0 to 2. The value 2 has a meaning in the code:
  // applyMappingRule and the dialog procedure enable the channel and smooth derivatives for it
  // alone, so reordering the entries would break that rule.
  d.param<TYPE_INT>(kMappingType, u"mapping_type", P_ANIMATABLE, 0)
      .def(0)
      .range(0, 2)
      .ui(TYPE_INTLISTBOX, {c + 14})
      .items({6, 8, 9});
  d.param<TYPE_INT>(kMappingChannel, u"mapping_channel", 0, 0)
      .def(1)
      .range(0, 99)
      .ui(TYPE_SPINNER, {c + 15, c + 16})
      .spinner(EDITTYPE_INT, 1.0f);
  d.param<TYPE_BOOL>(kSmoothDerivatives, u"mapping_smooth_derivatives", 0, 0)
      .def(FALSE)
      .ui(TYPE_SINGLECHEKBOX, {c + 17});
  // A point needs six ids, an edit field and a spinner for each of the three axes.
  d.param<TYPE_POINT3>(kMappingOffset, u"mapping_offset", P_ANIMATABLE, 0)
      .def(Point3(0, 0, 0))
      .range(Point3(-1e30f, -1e30f, -1e30f), Point3(1e30f, 1e30f, 1e30f))
      .ui(TYPE_SPINNER, {c + 18, c + 19, c + 20, c + 21, c + 22, c + 23})
      .spinner(EDITTYPE_FLOAT, SPIN_AUTOSCALE);
  d.param<TYPE_POINT3>(kMappingTiling, u"mapping_tiling", P_ANIMATABLE, 0)
      .def(Point3(1, 1, 1))
      .range(Point3(-1e30f, -1e30f, -1e30f), Point3(1e30f, 1e30f, 1e30f))
      .ui(TYPE_SPINNER, {c + 24, c + 25, c + 26, c + 27, c + 28, c + 29})
      .spinner(EDITTYPE_FLOAT, SPIN_AUTOSCALE);
  // The angle takes a range of its own, as the two ids left from the first are too few for its six
  // controls. Its values are degrees; Update converts them to radians.
  const int a = KaloMaterials::takeControlIds(6);
  d.param<TYPE_POINT3>(kMappingAngle, u"mapping_angle", P_ANIMATABLE, 0)
      .def(Point3(0, 0, 0))
      .range(Point3(-1e30f, -1e30f, -1e30f), Point3(1e30f, 1e30f, 1e30f))
      .ui(TYPE_SPINNER, {a, a + 1, a + 2, a + 3, a + 4, a + 5})
      .spinner(EDITTYPE_FLOAT, SPIN_AUTOSCALE);
}

void declareTweaks(ParamBlockDesc2& d) {
  d.rollout(0, 0);
  // A slot's type is known only once a shader has been read, but the descriptor is fixed. So all
  // five parameters are declared for each slot: integer, float, colour, map and map multiplier, at
  // positions 0 to 4 of tweakParam. The rest of the code relies on that order.
  for (int k = 0; k < kSlots; k++) {
    const std::string n = std::to_string(k);
    auto name = [&](const char* stem) { return MSTR::FromUTF8(std::string(stem) + n); };
    d.param<TYPE_INT>(tweakParam(k, 0), name("tweak_int_").data(), P_ANIMATABLE, 0)
        .def(0)
        .range(-1000000000, 1000000000)
        .ui(TYPE_SPINNER, {tweakControl(k, 0), tweakControl(k, 1)})
        .spinner(EDITTYPE_INT, 1.0f);
    d.param<TYPE_FLOAT>(tweakParam(k, 1), name("tweak_float_").data(), P_ANIMATABLE, 0)
        .def(0.0f)
        .range(-1e9, 1e9)
        .ui(TYPE_SPINNER, {tweakControl(k, 2), tweakControl(k, 3)})
        .spinner(EDITTYPE_FLOAT, SPIN_AUTOSCALE);
    d.param<TYPE_RGBA>(tweakParam(k, 2), name("tweak_color_").data(), P_ANIMATABLE, 0)
        .def(Color(0.0f, 0.0f, 0.0f))
        .ui(TYPE_COLORSWATCH, {tweakControl(k, 4)});
    // Not animatable, unlike the other four, which is why copyTweakSlot moves no controller for
    // position 3. The sub-texture number equals the slot number, as GetSubTexmap expects.
    d.param<TYPE_TEXMAP>(tweakParam(k, 3), name("tweak_texmap_").data(), 0, 0)
        .subTexNo(k)
        .ui(TYPE_TEXMAPBUTTON, {tweakControl(k, 5)});
    // A percentage: 100 lets the map replace the value in full, and updateTweakValues turns 25
    // into 0.25.
    d.param<TYPE_FLOAT>(tweakParam(k, 4), name("tweak_texmap_mult_").data(), P_ANIMATABLE, 0)
        .def(100.0f)
        .range(0.0, 100.0)
        .ui(TYPE_SPINNER, {tweakControl(k, 6), tweakControl(k, 7)})
        .spinner(EDITTYPE_FLOAT, SPIN_AUTOSCALE);
  }
}

// Only this block has the automatic construction flag. The tweak block below goes without it and
// is made by makeTweakBlock when a shader has first been read.
ParamBlockDesc2 theMainDesc(kMainBlockID, u"SkeletonMaterial parameters", 0, &theClassDesc,
                            P_AUTO_CONSTRUCT | P_AUTO_UI, 0, declareMain);
ParamBlockDesc2 theTweakDesc(kTweakBlockID, u"SkeletonMaterial parameters", 0, &theClassDesc, 0, 1, declareTweaks);

}  // namespace

// The objects above have internal linkage, so other sources can reach them only through these
// functions. Each returns a reference to the one shared object.
SimbiontClassDesc& simbiontClassDesc() { return theClassDesc; }
ParamBlockDesc2& mainBlockDesc() { return theMainDesc; }
ParamBlockDesc2& tweakBlockDesc() { return theTweakDesc; }
SkelMtlParamDlg& paramDlg() { return theParamDlg; }
SkelMtlDlgProc& mainDlgProc() { return theDlgProc; }

}  // namespace KaloSimbiont

KALO_HOST_LIBRARY(u"KaloSimbiontMtl material", &KaloSimbiont::simbiontClassDesc())
