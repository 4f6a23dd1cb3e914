// The static objects of the library: the class descriptor, the block
// descriptor (control ids 100 to 146 in declaration order, the two list
// buttons 147 and 148), the scripting interface of the node lists.
#include <string>

#include "dirt.h"
#include "materialscaffold/module.h"

namespace KaloDirt {
namespace {

// Static objects in one source file are constructed from top to bottom, so this descriptor exists
// before theBlock and theListsDesc, which take its address. Keep it above them.
KaloHostEntry::SkeletonClassDesc<KaloDirtTex> theClassDesc;

constexpr ULONG kShortmapFlags = 0x40002012;

// Declares one map slot as three parameters on four consecutive controls, deriving two names from
// the first. With n 131 the radius slot becomes texmap_radius (131), texmap_radius_on (132) and
// texmap_radius_multiplier (133 and 134), so the next slot starts at n + 4. sub repeats the number
// of the matching shortmap parameter, which ties both buttons to one sub-texture.
void slot(ParamBlockDesc2& d, ParamID tex, const MCHAR* name, ParamID on, ParamID mult, int sub, int n) {
  d.param<TYPE_TEXMAP>(tex, name, 0, 0).subTexNo(sub).ui(TYPE_TEXMAPBUTTON, {n});
  const std::u16string onName = std::u16string(name) + u"_on";
  const std::u16string multName = std::u16string(name) + u"_multiplier";
  const MCHAR* onText = onName.c_str();  // the descriptor copies names
  const MCHAR* multText = multName.c_str();
  d.param<TYPE_BOOL>(on, onText, 0, 0).def(TRUE).ui(TYPE_SINGLECHEKBOX, {n + 1});
  d.param<TYPE_FLOAT>(mult, multText, P_ANIMATABLE, 0)
      .def(100.0)
      .range(0.0, 100.0)
      .ui(TYPE_SPINNER, {n + 2, n + 3})
      .spinner(EDITTYPE_FLOAT, 1.0f);
}

// Controls are numbered by hand as offsets from n, so one inserted in the middle shifts those
// behind it. The parameters use n to n + 46; the last two of the 49 ids belong to the list
// buttons, which the tests click as 147 and 148.
void declare(ParamBlockDesc2& d) {
  const int n = KaloMaterials::takeControlIds(49);
  d.rollout(0, 0);
  d.param<TYPE_WORLD>(kRadius, u"radius", P_ANIMATABLE, 0)
      .def(10.0)
      .range(0.0, 1e9)
      .ui(TYPE_SPINNER, {n, n + 1})
      .spinner(EDITTYPE_UNIVERSE, 0.1f);
  d.param<TYPE_TEXMAP>(kRadiusShortmap, u"radius_shortmap", kShortmapFlags, 0)
      .subTexNo(0)
      .ui(TYPE_TEXMAPBUTTON, {n + 2});
  d.param<TYPE_RGBA>(kOccludedColor, u"occluded_color", P_ANIMATABLE, 0)
      .def(Color(0.0f, 0.0f, 0.0f))
      .ui(TYPE_COLORSWATCH, {n + 3});
  d.param<TYPE_TEXMAP>(kOccludedShortmap, u"occluded_color_shortmap", kShortmapFlags, 0)
      .subTexNo(1)
      .ui(TYPE_TEXMAPBUTTON, {n + 4});
  d.param<TYPE_RGBA>(kUnoccludedColor, u"unoccluded_color", P_ANIMATABLE, 0)
      .def(Color(1.0f, 1.0f, 1.0f))
      .ui(TYPE_COLORSWATCH, {n + 5});
  d.param<TYPE_TEXMAP>(kUnoccludedShortmap, u"unoccluded_color_shortmap", kShortmapFlags, 0)
      .subTexNo(2)
      .ui(TYPE_TEXMAPBUTTON, {n + 6});
  d.param<TYPE_FLOAT>(kDistribution, u"distribution", P_ANIMATABLE, 0)
      .def(1.0)
      .range(-1e9, 1e9)
      .ui(TYPE_SPINNER, {n + 7, n + 8})
      .spinner(EDITTYPE_FLOAT, 0.1f);
  d.param<TYPE_FLOAT>(kFalloff, u"falloff", P_ANIMATABLE, 0)
      .def(0.0)
      .range(0.0, 1e9)
      .ui(TYPE_SPINNER, {n + 9, n + 10})
      .spinner(EDITTYPE_FLOAT, 0.1f);
  d.param<TYPE_INT>(kSubdivs, u"subdivs", P_ANIMATABLE, 0)
      .def(3)
      .range(1, 1000)
      .ui(TYPE_SPINNER, {n + 11, n + 12})
      .spinner(EDITTYPE_INT, 1.0f);
  // Six controls, a field and a spinner per component. The range admits a bias that cancels the
  // shading normal: in the tests (0, 0, -1) against a normal of (0, 0, 1) leaves a zero axis,
  // which answers transparent black without sampling.
  d.param<TYPE_POINT3>(kBias, u"bias", P_ANIMATABLE, 0)
      .def(Point3(0, 0, 0))
      .range(Point3(-1e30f, -1e30f, -1e30f), Point3(1e30f, 1e30f, 1e30f))
      .ui(TYPE_SPINNER, {n + 13, n + 14, n + 15, n + 16, n + 17, n + 18})
      .spinner(EDITTYPE_FLOAT, 0.1f);
  // These three get no control and so take no offset: the numbering runs on from n + 18 above to n
  // + 19 below.
  for (ParamID legacy : {kLegacy3, kLegacy4, kLegacy5})
    d.param<TYPE_FLOAT>(legacy, u"", 0, 0).def(0.0).range(-1e9, 1e9);
  d.param<TYPE_BOOL>(kAffectAlpha, u"affect_alpha", 0, 0).def(FALSE).ui(TYPE_SINGLECHEKBOX, {n + 19});
  d.param<TYPE_BOOL>(kIgnoreForGI, u"ignore_for_gi", 0, 0).def(TRUE).ui(TYPE_SINGLECHEKBOX, {n + 20});
  d.param<TYPE_BOOL>(kSameObjectOnly, u"consider_same_object_only", 0, 0).def(FALSE).ui(TYPE_SINGLECHEKBOX, {n + 21});
  d.param<TYPE_BOOL>(kDoubleSided, u"double_sided", 0, 0).def(FALSE).ui(TYPE_SINGLECHEKBOX, {n + 22});
  d.param<TYPE_BOOL>(kInvertNormal, u"invert_normal", 0, 0).def(FALSE).ui(TYPE_SINGLECHEKBOX, {n + 23});
  // When on, an occluder counts by its opacity: in the tests one that lets half the light through
  // gives half the occlusion. When off, that same occluder counts in full.
  d.param<TYPE_BOOL>(kWorkWithTransparency, u"work_with_transparency", 0, 0)
      .def(FALSE)
      .ui(TYPE_SINGLECHEKBOX, {n + 24});
  d.param<TYPE_BOOL>(kEnvironmentOcclusion, u"environment_occlusion", 0, 0).def(FALSE).ui(TYPE_SINGLECHEKBOX, {n + 25});
  // The tests use the values 0 to 3: 0 is ambient occlusion and writes no render element, while 1
  // to 3 spawn reflection rays and can write the reflection elements.
  d.param<TYPE_INT>(kMode, u"mode", 0, 0).def(0).ui(TYPE_INTCOMBOBOX, {n + 26}).items({101, 102, 103, 104});
  d.param<TYPE_FLOAT>(kReflectionGlossiness, u"reflection_glossiness", P_ANIMATABLE, 0)
      .def(1.0)
      .range(0.0, 1.0)
      .ui(TYPE_SPINNER, {n + 27, n + 28})
      .spinner(EDITTYPE_FLOAT, 0.1f);
  d.param<TYPE_TEXMAP>(kGlossinessShortmap, u"reflection_glossiness_shortmap", kShortmapFlags, 0)
      .subTexNo(3)
      .ui(TYPE_TEXMAPBUTTON, {n + 29});
  d.param<TYPE_BOOL>(kAffectReflectionElements, u"affect_reflection_elements", 0, 0)
      .def(TRUE)
      .ui(TYPE_SINGLECHEKBOX, {n + 30});
  slot(d, kTexRadius, u"texmap_radius", kTexRadiusOn, kTexRadiusMult, 0, n + 31);
  slot(d, kTexOccluded, u"texmap_occluded_color", kTexOccludedOn, kTexOccludedMult, 1, n + 35);
  slot(d, kTexUnoccluded, u"texmap_unoccluded_color", kTexUnoccludedOn, kTexUnoccludedMult, 2, n + 39);
  slot(d, kTexGlossiness, u"texmap_reflection_glossiness", kTexGlossinessOn, kTexGlossinessMult, 3, n + 43);
  // TRUE holds for a newly created texture. Loading a scene that lacks the marker chunk 0x500 sets
  // it to FALSE, as the tests check, so this default does not reach such scenes.
  d.param<TYPE_BOOL>(kSubdivsAsSamples, u"subdivs_as_samples", 0, 0).def(TRUE);
}

ParamBlockDesc2 theBlock(0, u"SkeletonTexmap parameters", 0, &theClassDesc, P_AUTO_CONSTRUCT | P_AUTO_UI, 0, declare);

// Four node-table properties; no functions.
FPInterfaceDesc theListsDesc(kDirtInterfaceID, u"KaloDirt", 0, &theClassDesc, 2);

// Adds the properties from a constructor, so that it happens during static initialisation, after
// theListsDesc above is complete. The two numbers are the getter and setter ids: Invoke(2) reads
// includeList and Invoke(3) sets it. excludeList and includeList are two views of one list, told
// apart by its NT_INCLUDE flag; the view that does not match the flag reads as undefined.
struct ListProps {
  ListProps() {
    theListsDesc.AppendProperty(u"excludeList", 0, 1, TYPE_INODE_TAB);
    theListsDesc.AppendProperty(u"includeList", 2, 3, TYPE_INODE_TAB);
    theListsDesc.AppendProperty(u"resultAffectExcludeList", 4, 5, TYPE_INODE_TAB);
    theListsDesc.AppendProperty(u"resultAffectIncludeList", 6, 7, TYPE_INODE_TAB);
  }
} theListProps;

}  // namespace

ClassDesc2* dirtClassDesc() { return &theClassDesc; }
FPInterfaceDesc* dirtListsDesc() { return &theListsDesc; }

}  // namespace KaloDirt

KALO_HOST_LIBRARY(u"KaloDirt plugin", KaloDirt::dirtClassDesc())
