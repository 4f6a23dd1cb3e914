// The static objects of the library: the class descriptor, then the
// parameter-block descriptor, whose controls take their identifiers from
// the library's counter (29 of them, n to n + 28).
#include "fastsssmtl.h"
#include "materialscaffold/module.h"

namespace KaloFastSSS {
namespace {

// Static objects of one source file are constructed in the order of their definitions, so this one
// must stay above the block descriptor that takes its address.
KaloFastSSSClassDesc theClassDesc;
int firstId = 0;

// The 29 identifiers are taken in one step and dealt out as offsets from n: two for a spinner with
// its edit field, one for a swatch, button or check box. A new control needs a larger count as
// well as its own offsets, or it would use identifiers that were not taken.
void declare(ParamBlockDesc2& d) {
  const int n = KaloMaterials::takeControlIds(29);
  firstId = n;
  d.rollout(0, 105);
  // The defaults here, -1 and 128 below, are repeated as fallbacks in
  // SSSLightMap::createIrradianceMap, so change both places together.
  d.param<TYPE_INT>(kPrepassRate, u"prepass_rate", 0, 0)
      .def(-1)
      .range(-100, 100)
      .ui(TYPE_SPINNER, {n, n + 1})
      .spinner(EDITTYPE_INT, 1.0f);
  d.param<TYPE_INT>(kInterpolationSamples, u"interpolation_samples", 0, 0)
      .def(128)
      .range(1, 1000)
      .ui(TYPE_SPINNER, {n + 2, n + 3})
      .spinner(EDITTYPE_INT, 1.0f);
  // The limit below 1 keeps the lobe's exponent 1 - r above zero.
  d.param<TYPE_FLOAT>(kDiffuseRoughness, u"diffuse_roughness", 0, 0)
      .def(0.25)
      .range(0.0, 0.999)
      .ui(TYPE_SPINNER, {n + 4, n + 5})
      .spinner(EDITTYPE_FLOAT, 0.1f);
  d.param<TYPE_WORLD>(kShallowRadius, u"shallow_radius", P_ANIMATABLE, 0)
      .def(5.0)
      .range(0.0, 1e9)
      .ui(TYPE_SPINNER, {n + 6, n + 7})
      .spinner(EDITTYPE_UNIVERSE, 0.1f);
  d.param<TYPE_RGBA>(kShallowColor, u"shallow_color", 0, 0)
      .def(Color(0.616f, 0.584f, 0.357f))
      .ui(TYPE_COLORSWATCH, {n + 8});
  d.param<TYPE_WORLD>(kDeepRadius, u"deep_radius", P_ANIMATABLE, 0)
      .def(10.0)
      .range(0.0, 1e9)
      .ui(TYPE_SPINNER, {n + 9, n + 10})
      .spinner(EDITTYPE_UNIVERSE, 0.1f);
  d.param<TYPE_RGBA>(kDeepColor, u"deep_color", 0, 0).def(Color(0.8f, 0.0f, 0.0f)).ui(TYPE_COLORSWATCH, {n + 11});
  // The default of 0 turns back scattering off, since its sampler traces nothing unless the depth
  // is positive.
  d.param<TYPE_WORLD>(kBackscatterDepth, u"backscatter_depth", 0, 0)
      .def(0.0)
      .range(0.0, 1e6)
      .ui(TYPE_SPINNER, {n + 12, n + 13})
      .spinner(EDITTYPE_UNIVERSE, 1.0f);
  d.param<TYPE_WORLD>(kBackRadius, u"back_radius", P_ANIMATABLE, 0)
      .def(10.0)
      .range(0.0, 1e9)
      .ui(TYPE_SPINNER, {n + 14, n + 15})
      .spinner(EDITTYPE_UNIVERSE, 0.1f);
  d.param<TYPE_RGBA>(kBackColor, u"back_color", 0, 0).def(Color(1.0f, 0.0f, 0.0f)).ui(TYPE_COLORSWATCH, {n + 16});
  // This parameter and the four after it declare no control, so the rollout does not show them.
  d.param<TYPE_FLOAT>(kColorMultiplier, u"color_multiplier", 0, 0).def(1.0).range(1e-6, 1e6);
  d.param<TYPE_FLOAT>(kDeepFilterMultiplier, u"deep_filter_multiplier", 0, 0).def(1.0).range(1e-6, 1e6);
  d.param<TYPE_INT>(kSubdivs, u"subdivs", P_ANIMATABLE, 0).def(8).range(1, 1000000);
  // radiusExponentOf turns the bias into an exponent that stays positive: 0 gives 1, 1 gives 2 and
  // -1 gives 0.5.
  d.param<TYPE_FLOAT>(kBias, u"bias", P_ANIMATABLE, 0).def(0.0).range(-1e9, 1e9);
  d.param<TYPE_FLOAT>(kTraceDepth, u"trace_depth", P_ANIMATABLE, 0).def(1.0).range(0.0, 1e9);
  // The sub-texture numbers 0 to 3 (bump, shallow, deep, back) must stay distinct and within
  // NumSubTexmaps.
  d.param<TYPE_TEXMAP>(kShallowTexmap, u"shallow_texmap", 0, 0).subTexNo(1).ui(TYPE_TEXMAPBUTTON, {n + 17});
  d.param<TYPE_BOOL>(kShallowTexmapOn, u"shallow_texmap_on", 0, 0).def(1).ui(TYPE_SINGLECHEKBOX, {n + 18});
  // The texture multipliers are percentages: 100 here and 30 for the bump stand beside 1.0 and 0.3
  // in FastSSSCache.
  d.param<TYPE_FLOAT>(kShallowTexmapMultiplier, u"shallow_texmap_multiplier", P_ANIMATABLE, 0)
      .def(100.0)
      .range(0.0, 100.0)
      .ui(TYPE_SPINNER, {n + 19, n + 20})
      .spinner(EDITTYPE_FLOAT, 1.0f);
  d.param<TYPE_TEXMAP>(kDeepTexmap, u"deep_texmap", 0, 0).subTexNo(2).ui(TYPE_TEXMAPBUTTON, {n + 21});
  d.param<TYPE_BOOL>(kDeepTexmapOn, u"deep_texmap_on", 0, 0).def(1).ui(TYPE_SINGLECHEKBOX, {n + 22});
  d.param<TYPE_FLOAT>(kDeepTexmapMultiplier, u"deep_texmap_multiplier", P_ANIMATABLE, 0)
      .def(100.0)
      .range(0.0, 100.0)
      .ui(TYPE_SPINNER, {n + 23, n + 24})
      .spinner(EDITTYPE_FLOAT, 1.0f);
  d.param<TYPE_TEXMAP>(kBackTexmap, u"back_texmap", 0, 0).subTexNo(3).ui(TYPE_TEXMAPBUTTON, {n + 25});
  d.param<TYPE_BOOL>(kBackTexmapOn, u"back_texmap_on", 0, 0).def(1).ui(TYPE_SINGLECHEKBOX, {n + 26});
  d.param<TYPE_FLOAT>(kBackTexmapMultiplier, u"back_texmap_multiplier", P_ANIMATABLE, 0)
      .def(100.0)
      .range(0.0, 100.0)
      .ui(TYPE_SPINNER, {n + 27, n + 28})
      .spinner(EDITTYPE_FLOAT, 1.0f);
  d.param<TYPE_TEXMAP>(kBump, u"bump", 0, 0).subTexNo(0);
  d.param<TYPE_BOOL>(kBumpOn, u"bump_on", 0, 0).def(1);
  d.param<TYPE_FLOAT>(kBumpMultiplier, u"bump_multiplier", P_ANIMATABLE, 0).def(30.0).range(0.0, 100.0);
  // 1 selects the light maps and 0 the naive scatter rays.
  d.param<TYPE_INT>(kAlgorithm, u"algorithm", 0, 0).def(1).range(0, 1);
}

ParamBlockDesc2 theParamBlockDesc(0, u"SkeletonTexmap parameters", 0, &theClassDesc, P_AUTO_CONSTRUCT | P_AUTO_UI, 0,
                                  declare);

}  // namespace

// Gives 0 until declare has run.
int firstControlId() { return firstId; }
KaloFastSSSClassDesc& fastSSSClassDesc() { return theClassDesc; }
ParamBlockDesc2& fastSSSParamBlockDesc() { return theParamBlockDesc; }

}  // namespace KaloFastSSS

KALO_HOST_LIBRARY(u"KaloFastSSS plugin", &KaloFastSSS::fastSSSClassDesc())
