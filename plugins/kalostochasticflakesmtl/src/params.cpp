// The static objects of the library: the class descriptor, then the
// parameter-block descriptor, whose controls take their identifiers from
// the library's counter.
#include "materialscaffold/module.h"
#include "stochasticflakesmtl.h"

namespace KaloStochasticFlakes {
namespace {

using KaloMaterials::takeControlIds;

// These numbers also serve as the rollout ids in declare and as the cases of applyEnableRules, so
// a renumbering has to be made in all three places.
enum Map : MapID { kBasic = 0, kColoured = 1, kAdvanced = 2 };

// A spinner row has two controls, so the identifiers n and n + 1 are taken in one call and stay
// adjacent. A tip of 0 means no tooltip.
void floatRow(ParamBlockDesc2& d, ParamID id, const MCHAR* name, double def, double lo, double hi, MapID map,
              float step, StringResID tip = 0) {
  const int n = takeControlIds(2);
  auto row = d.param<TYPE_FLOAT>(id, name, P_ANIMATABLE, 0).def(def).range(lo, hi).ui(map, TYPE_SPINNER, {n, n + 1});
  row.spinner(EDITTYPE_FLOAT, step);
  if (tip) row.tooltip(tip);
}

// Pairs its identifiers as floatRow does, but passes flags 0 in place of P_ANIMATABLE, so an
// integer row holds one value for all times.
void intRow(ParamBlockDesc2& d, ParamID id, const MCHAR* name, int def, int lo, int hi, MapID map,
            StringResID tip = 0) {
  const int n = takeControlIds(2);
  auto row = d.param<TYPE_INT>(id, name, 0, 0).def(def).range(lo, hi).ui(map, TYPE_SPINNER, {n, n + 1});
  row.spinner(EDITTYPE_INT, 1.0f);
  if (tip) row.tooltip(tip);
}

// The caller passes the flags because the rows differ: enable_flakes and white_average are
// animatable, while the switches made by mapRows are not.
void checkRow(ParamBlockDesc2& d, ParamID id, const MCHAR* name, BOOL def, ULONG flags, MapID map,
              StringResID tip = 0) {
  auto row = d.param<TYPE_BOOL>(id, name, flags, 0).def(def).ui(map, TYPE_SINGLECHEKBOX, {takeControlIds(1)});
  if (tip) row.tooltip(tip);
}

// One texture slot becomes three parameters: the map, its switch and a multiplier in percent.
// subTex has to equal the map's index in kSubTexParams (reflection 0, random colour 1, glossiness
// 2), or the slot functions and the block would mean different maps.
void mapRows(ParamBlockDesc2& d, ParamID map, ParamID on, ParamID mult, const MCHAR* name, int subTex, MapID ui) {
  std::u16string base = name;
  d.param<TYPE_TEXMAP>(map, base.c_str(), 0, 0).subTexNo(subTex).ui(ui, TYPE_TEXMAPBUTTON, {takeControlIds(1)});
  checkRow(d, on, (base + u"_on").c_str(), TRUE, 0, ui);
  floatRow(d, mult, (base + u"_mult").c_str(), 100.0, 0.0, 100.0, ui, 1.0f);
}

// hi is the last zero-based choice, so items needs hi + 1 entries: colored_flakes passes 2 and
// three strings.
void listRow(ParamBlockDesc2& d, ParamID id, const MCHAR* name, int def, int hi, MapID map,
             std::initializer_list<StringResID> items, StringResID tip) {
  d.param<TYPE_INT>(id, name, 0, 0)
      .def(def)
      .range(0, hi)
      .ui(map, TYPE_INTLISTBOX, {takeControlIds(1)})
      .items(items)
      .tooltip(tip);
}

void declare(ParamBlockDesc2& d) {
  d.rollout(0, 0, 1);
  d.rollout(1, 0, 2);
  d.rollout(2, 0, 3, 0, 1);
  checkRow(d, kEnableFlakes, u"enable_flakes", TRUE, P_ANIMATABLE, kBasic, 20);
  // The count is per side of a cell and fill squares it as an int: 46340 squared is 2147395600,
  // which still fits 32 bits, while 46341 squared would overflow.
  intRow(d, kNumFlakes, u"num_flakes", 3000, 1, 46340, kBasic, 21);
  {
    const int n = takeControlIds(2);
    d.param<TYPE_FLOAT>(kGlossiness, u"hilight_glossiness", P_ANIMATABLE, 0)
        .def(0.9)
        .range(0.0, 1.0)
        .ui(kBasic, TYPE_SPINNER, {n, n + 1})
        .spinner(EDITTYPE_FLOAT, SPIN_AUTOSCALE)
        .tooltip(22);
  }
  mapRows(d, kGlossinessMap, kGlossinessMapOn, kGlossinessMapMult, u"mtl_hilight_glossiness_map", 2, kBasic);
  floatRow(d, kBlurAngle, u"blur_angle", 3.0, 0.0, 20.0, kBasic, 0.1f, 23);
  intRow(d, kSubdivs, u"subdivs", 8, 1, 1000, kBasic);
  d.param<TYPE_RGBA>(kReflectionFilter, u"reflection_filter", P_ANIMATABLE, 0)
      .def(Color(1.0f, 1.0f, 1.0f))
      .ui(kBasic, TYPE_COLORSWATCH, {takeControlIds(1)});
  mapRows(d, kReflectionMap, kReflectionMapOn, kReflectionMapMult, u"reflection_map", 0, kBasic);
  listRow(d, kMappingType, u"mapping_type", 0, 1, kBasic, {10, 11}, 24);
  intRow(d, kMapChannel, u"map_channel", 1, 1, 100, kBasic, 25);
  floatRow(d, kFlakeScale, u"flake_scale", 1.0, 1e-9, 1e9, kBasic, 0.1f, 26);
  listRow(d, kBrdfType, u"brdf_type", 1, 1, kBasic, {12, 13}, 27);
  intRow(d, kSeed, u"seed", 0, 0, 1000000000, kBasic, 28);

  // 0 leaves the flakes uncoloured; in applyEnableRules, 1 enables the saturation and lightness
  // rows and 2 the random colour map rows.
  listRow(d, kColoredFlakes, u"colored_flakes", 0, 2, kColoured, {14, 15, 16}, 29);
  floatRow(d, kSaturation, u"saturation", 1.0, 0.0, 1.0, kColoured, 0.1f, 30);
  floatRow(d, kLightness, u"lightness", 0.5, 0.0, 1.0, kColoured, 0.1f, 31);
  mapRows(d, kRandomColorMap, kRandomColorMapOn, kRandomColorMapMult, u"random_color_map", 1, kColoured);
  checkRow(d, kWhiteAverage, u"white_average", FALSE, P_ANIMATABLE, kColoured, 32);

  floatRow(d, kBlendMin, u"blend_min", 500.0, 0.0, 10000.0, kAdvanced, 10.0f, 33);
  // Compared in fill with the number of flakes expected in the pixel's footprint; above it the
  // flakes are turned off for that point.
  floatRow(d, kBlendMax, u"blend_max", 2000.0, 0.0, 10000.0, kAdvanced, 10.0f, 34);

  // Stored with the scene and written back; nothing reads them.
  d.param<TYPE_BOOL>(kEnableInMtlEditor, u"enable_flakes_in_mtl_editor", P_ANIMATABLE, 0).def(FALSE);
  for (ParamID id : {kStoredBool14, kStoredBool15, kStoredBool17})
    d.param<TYPE_BOOL>(id, u"", P_ANIMATABLE, 0).def(FALSE);
  d.param<TYPE_INT>(kStoredInt6, u"", 0, 0).def(12).range(10, 22);
}

// The block descriptor takes this object's address, and statics of one source file are constructed
// in the order of their definitions, so this one stays first.
StochasticFlakesMtlClassDesc theClassDesc;
ParamBlockDesc2 theBlockDesc(0, u"StochasticFlakesMtl parameters", 0, &theClassDesc,
                             P_AUTO_CONSTRUCT | P_AUTO_UI | P_MULTIMAP, 0, declare);

}  // namespace

StochasticFlakesMtlClassDesc& flakesClassDesc() { return theClassDesc; }
ParamBlockDesc2& flakesParamBlockDesc() { return theBlockDesc; }

}  // namespace KaloStochasticFlakes
