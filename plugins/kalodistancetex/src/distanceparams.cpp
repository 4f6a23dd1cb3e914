// The static objects of the library: the class descriptor and the block
// descriptor (35 control ids from 100 in declaration order; map 0 the
// parameters, map 1 the objects, map 2 the textures).
#include <string>

#include "distancetex.h"
#include "materialscaffold/module.h"

namespace KaloDistanceTex {
namespace {

KaloHostEntry::SkeletonClassDesc<KaloDistanceTexMap> theClassDesc;
constexpr ULONG kShortmapFlags = 0x40002012;

// Declares a map slot on four consecutive controls of map 2, the textures rollout. The two derived
// names are locals that end with this call, so param() must not keep their bare pointers. Update
// later turns the 0 to 100 multiplier into a fraction.
void texSlot(ParamBlockDesc2& d, ParamID tex, const char16_t* name, ParamID on, ParamID mult, int sub, int n) {
  d.param<TYPE_TEXMAP>(tex, name, 0, 0).subTexNo(sub).ui(2, TYPE_TEXMAPBUTTON, {n});
  const std::u16string onName = std::u16string(name) + u"_on", multName = std::u16string(name) + u"_multiplier";
  d.param<TYPE_BOOL>(on, onName.c_str(), 0, 0).def(TRUE).ui(2, TYPE_SINGLECHEKBOX, {n + 1});
  d.param<TYPE_FLOAT>(mult, multName.c_str(), P_ANIMATABLE, 0)
      .def(100.0)
      .range(0.0, 100.0)
      .ui(2, TYPE_SPINNER, {n + 2, n + 3})
      .spinner(EDITTYPE_FLOAT, 1.0f);
}

// The offsets n to n + 34 use up the 35 ids exactly, so a new control needs a larger count here.
// The subTexNo values must match the order of kSubTexSlot in distancetex.cpp: far 0, near 1,
// inside 2, distance 3, outside 4. A shortmap and its full slot carry the same number.
void declare(ParamBlockDesc2& d) {
  const int n = KaloMaterials::takeControlIds(35);
  d.rollout(0, 0, 105);
  d.rollout(1, 0, 106);
  d.rollout(2, 0, 112);
  d.param<TYPE_FLOAT>(kDistance, u"distance", P_ANIMATABLE, 0)
      .def(10.0)
      .range(0.0, 1e9)
      .ui(TYPE_SPINNER, {n, n + 1})
      .spinner(EDITTYPE_FLOAT, 0.1f);
  d.param<TYPE_TEXMAP>(kDistanceShortmap, u"distance_shortmap", kShortmapFlags, 0)
      .subTexNo(3)
      .ui(TYPE_TEXMAPBUTTON, {n + 2});
  d.param<TYPE_RGBA>(kFarColor, u"far_color", P_ANIMATABLE, 0)
      .def(Color(1.0f, 1.0f, 1.0f))
      .ui(TYPE_COLORSWATCH, {n + 3});
  d.param<TYPE_TEXMAP>(kFarShortmap, u"far_color_shortmap", kShortmapFlags, 0)
      .subTexNo(0)
      .ui(TYPE_TEXMAPBUTTON, {n + 4});
  texSlot(d, kTexFar, u"texmap_far", kTexFarOn, kTexFarMult, 0, n + 5);
  d.param<TYPE_RGBA>(kNearColor, u"near_color", P_ANIMATABLE, 0)
      .def(Color(0.0f, 0.0f, 0.0f))
      .ui(TYPE_COLORSWATCH, {n + 9});
  d.param<TYPE_TEXMAP>(kNearShortmap, u"near_color_shortmap", kShortmapFlags, 0)
      .subTexNo(1)
      .ui(TYPE_TEXMAPBUTTON, {n + 10});
  texSlot(d, kTexNear, u"texmap_near", kTexNearOn, kTexNearMult, 1, n + 11);
  // Gives points inside the objects their own colour in place of the near colour. While it is off,
  // applyEnableRules keeps the other inside controls disabled; the outside switch below works the
  // same way.
  d.param<TYPE_BOOL>(kInsideSeparate, u"tex_inside_separate_on", 0, 125).def(FALSE).ui(TYPE_SINGLECHEKBOX, {n + 15});
  d.param<TYPE_BOOL>(kInsideSolid, u"inside solid", 0, 120).def(FALSE).ui(TYPE_SINGLECHEKBOX, {n + 16});
  d.param<TYPE_RGBA>(kInsideColor, u"inside_color", P_ANIMATABLE, 0)
      .def(Color(0.0f, 0.0f, 0.0f))
      .ui(TYPE_COLORSWATCH, {n + 17});
  d.param<TYPE_TEXMAP>(kInsideShortmap, u"inside_color_shortmap", kShortmapFlags, 0)
      .subTexNo(2)
      .ui(TYPE_TEXMAPBUTTON, {n + 18});
  texSlot(d, kTexInside, u"texmap_inside", kTexInsideOn, kTexInsideMult, 2, n + 19);
  // The nodes whose surfaces the distance is measured to. Its control ids are fixed and lie
  // outside the run starting at n. A change of this parameter makes NotifyRefChanged empty
  // sceneTree.valid, so the next scene Update gathers the geometry again.
  d.param<TYPE_INODE_TAB>(kObjects, u"objects", P_VARIABLE_SIZE, 0)
      .tabSize(0)
      .ui(1, TYPE_INODELISTBOX, {1001, 1002, 0, 1003});
  d.param<TYPE_BOOL>(kOutsideSeparate, u"tex_outside_separate_on", 0, 126).def(FALSE).ui(TYPE_SINGLECHEKBOX, {n + 23});
  d.param<TYPE_BOOL>(kOutsideSolid, u"outside solid", 0, 121).def(FALSE).ui(TYPE_SINGLECHEKBOX, {n + 24});
  d.param<TYPE_RGBA>(kOutsideColor, u"outside_color", P_ANIMATABLE, 0)
      .def(Color(0.0f, 0.0f, 0.0f))
      .ui(TYPE_COLORSWATCH, {n + 25});
  d.param<TYPE_TEXMAP>(kOutsideShortmap, u"outside_color_shortmap", kShortmapFlags, 0)
      .subTexNo(4)
      .ui(TYPE_TEXMAPBUTTON, {n + 26});
  texSlot(d, kTexOutside, u"texmap_outside", kTexOutsideOn, kTexOutsideMult, 4, n + 27);
  texSlot(d, kTexDistance, u"texmap_distance", kTexDistanceOn, kTexDistanceMult, 3, n + 31);
}

// P_MULTIMAP goes with the three rollouts: map ids 0, 1 and 2 in declare need a block that can
// have several parameter maps. P_AUTO_CONSTRUCT lets the texture's constructor obtain its block
// through MakeAutoParamBlocks.
ParamBlockDesc2 theBlock(0, u"KaloDistanceTex parameters", 0, &theClassDesc, P_AUTO_CONSTRUCT | P_AUTO_UI | P_MULTIMAP,
                         0, declare);

}  // namespace

ClassDesc2* distanceClassDesc() { return &theClassDesc; }

}  // namespace KaloDistanceTex

KALO_HOST_LIBRARY(u"KaloDistanceTex plugin", KaloDistanceTex::distanceClassDesc())
