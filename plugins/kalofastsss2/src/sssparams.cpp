// The static objects of the library in their load order: the material's
// class descriptor, its block (113 control identifiers from the library's
// counter, n to n + 112), the preset colours; then the other classes.
#include "materialscaffold/module.h"
#include "otherclasses.h"
#include "scattervolume.h"
#include "skinmtl.h"
#include "sssmtl.h"

namespace KaloFastSSS2 {
namespace {

// Map ids stored with the rows, so they pick the rollout and not its position. kMultiple has the
// highest value, 5, yet declare registers it fourth, between kSpecular and kOptions.
enum Rollout : MapID { kGeneral = 0, kDiffuseSSS = 1, kSpecular = 2, kOptions = 3, kMaps = 4, kMultiple = 5 };
// shortcutRow puts these flags on every shortcut texture parameter of all three blocks that use
// it, so a change here reaches the SSS material, the scatter volume and the skin together.
constexpr ULONG kShortcutFlags = 0x40002012;

// Defined ahead of theParamBlockDesc, which takes its address. Static objects in one file are
// built in the order they are written, so this order has to stay.
SSSClassDesc theClassDesc;
// Holds 0 until declare stores the start of the reserved run. firstControlId hands it out.
int firstId = 0;

// One row per texture slot: the ids of its texture, switch and multiplier, then the shortcut
// button's parameter and control, then a name. Rows are found by index, so their order must match
// the kSlot constants. A slot without a shortcut button has -1 as its parameter. The control
// column starts as an offset from the block's first id and must agree with the shortcutRow calls
// in declare: 29 here goes with n + 29 there.
SubTexSlot theSlots[kSlotCount] = {
    {kTexBump, kTexBumpOn, kTexBumpMult, -1, 0, u"bump_texture"},
    {kTexSSSColor, kTexSSSColorOn, kTexSSSColorMult, kSubSurfaceColorShortmap, 29, u"sss_color_texture"},
    {kTexScatterColor, kTexScatterColorOn, kTexScatterColorMult, kScatterColorShortmap, 31, u"scatter_color_texture"},
    {kTexScatterRadius, kTexScatterRadiusOn, kTexScatterRadiusMult, kScatterRadiusShortmap, 34,
     u"scatter_radius_texture"},
    {kTexDiffuseColor, kTexDiffuseColorOn, kTexDiffuseColorMult, kDiffuseColorShortmap, 23, u"diffuse_color_texture"},
    {kTexDiffuseAmount, kTexDiffuseAmountOn, kTexDiffuseAmountMult, kDiffuseAmountShortmap, 26,
     u"diffuse_amount_texture"},
    {kTexSpecularColor, kTexSpecularColorOn, kTexSpecularColorMult, kSpecularColorShortmap, 38,
     u"specular_color_texture"},
    {kTexSpecularAmount, kTexSpecularAmountOn, kTexSpecularAmountMult, kSpecularAmountShortmap, 41,
     u"specular_amount_texture"},
    {kTexGlossiness, kTexGlossinessOn, kTexGlossinessMult, kGlossinessShortmap, 44, u"glossiness_texture"},
    {kTexOverallColor, kTexOverallColorOn, kTexOverallColorMult, kOverallColorShortmap, 21, u"overall_color_texture"},
    {kTexDisplacement, kTexDisplacementOn, kTexDisplacementMult, -1, 0, u"displacement_texture"},
    {kTexOpacity, kTexOpacityOn, kTexOpacityMult, -1, 0, u"opacity_texture"},
};

// Takes two control identifiers, edit for the number field and edit + 1 for the spinner, so the
// caller's next row must start at edit + 2. The local string comes before the flags in this
// argument list but after them in the call to param.
void floatRow(ParamBlockDesc2& d, ParamID id, const MCHAR* name, StringResID local, ULONG flags, double def, double lo,
              double hi, MapID map, int edit, float scale) {
  d.param<TYPE_FLOAT>(id, name, flags, local)
      .def(def)
      .range(lo, hi)
      .ui(map, TYPE_SPINNER, {edit, edit + 1})
      .spinner(EDITTYPE_FLOAT, scale);
}
// Works like floatRow, two control identifiers included, but passes 0 as flags, so integer rows
// are not animatable.
void intRow(ParamBlockDesc2& d, ParamID id, const MCHAR* name, StringResID local, int def, int lo, int hi, MapID map,
            int edit, float scale) {
  d.param<TYPE_INT>(id, name, 0, local)
      .def(def)
      .range(lo, hi)
      .ui(map, TYPE_SPINNER, {edit, edit + 1})
      .spinner(EDITTYPE_INT, scale);
}
// Takes a single control identifier. The range and the list of strings are given separately, so a
// new entry needs both changed: thirteen strings go with 0 to 12 in the preset row.
void listRow(ParamBlockDesc2& d, ParamID id, const MCHAR* name, StringResID local, int def, int lo, int hi, MapID map,
             int ctrl, std::initializer_list<StringResID> items) {
  d.param<TYPE_INT>(id, name, 0, local).def(def).range(lo, hi).ui(map, TYPE_INTLISTBOX, {ctrl}).items(items);
}
// Colours are declared animatable here for every caller and take one control identifier, as the
// swatch has no spinner.
void colorRow(ParamBlockDesc2& d, ParamID id, const MCHAR* name, StringResID local, ::Color def, MapID map, int ctrl) {
  d.param<TYPE_RGBA>(id, name, P_ANIMATABLE, local).def(def).ui(map, TYPE_COLORSWATCH, {ctrl});
}
// Switches carry no flags, so they are not animatable, and they take one control identifier.
void checkRow(ParamBlockDesc2& d, ParamID id, const MCHAR* name, StringResID local, BOOL def, MapID map, int ctrl) {
  d.param<TYPE_BOOL>(id, name, 0, local).def(def).ui(map, TYPE_SINGLECHEKBOX, {ctrl});
}
// A second button for a texture that also has a row in the maps rollout. Both parameters carry the
// same subTexNo, which is what ties them to one slot. It takes one control identifier and has no
// local name.
void shortcutRow(ParamBlockDesc2& d, ParamID id, const MCHAR* name, int subTex, MapID map, int ctrl) {
  d.param<TYPE_TEXMAP>(id, name, kShortcutFlags, 0).subTexNo(subTex).ui(map, TYPE_TEXMAPBUTTON, {ctrl});
}
// Declares the three parameters of a slot and uses four control identifiers: ctrl for the button,
// ctrl + 1 for the switch, ctrl + 2 and ctrl + 3 for the multiplier's field and spinner. The names
// grow from the base, so texmap_opacity also gives texmap_opacity_on and
// texmap_opacity_multiplier.
void slotRows(ParamBlockDesc2& d, int slot, const MCHAR* name, double hiMult, double defMult, int ctrl) {
  // The slot number serves both as the index into theSlots and as the sub-texture number below, so
  // the two numberings cannot drift apart.
  const SubTexSlot& s = theSlots[slot];
  const std::u16string base = name;
  d.param<TYPE_TEXMAP>(s.texture, base.c_str(), 0, 0).subTexNo(slot).ui(kMaps, TYPE_TEXMAPBUTTON, {ctrl});
  d.param<TYPE_BOOL>(s.on, (base + u"_on").c_str(), 0, 0).def(TRUE).ui(kMaps, TYPE_SINGLECHEKBOX, {ctrl + 1});
  d.param<TYPE_FLOAT>(s.multiplier, (base + u"_multiplier").c_str(), P_ANIMATABLE, 0)
      .def(defMult)
      .range(0.0, hiMult)
      .ui(kMaps, TYPE_SPINNER, {ctrl + 2, ctrl + 3})
      .spinner(EDITTYPE_FLOAT, 1.0f);
}

// Fills the SSS material's block. Control identifiers are written out as n plus a fixed offset, so
// a row added in the middle means renumbering the rows after it, the offsets in theSlots and the
// reserved count.
void declare(ParamBlockDesc2& d) {
  // The count has to cover the highest offset used below. The last slotRows call starts at n + 109
  // and ends with its spinner at n + 112, which makes 113.
  const int n = KaloMaterials::takeControlIds(113);
  firstId = n;
  // Turns the offsets in theSlots into real identifiers. With n = 1000 the SSS colour slot goes
  // from 29 to 1029, the same value its shortcutRow gets. The addition is done in place, so a
  // second run would add n twice. Rows with -1 have no button and stay as they are.
  for (SubTexSlot& s : theSlots)
    if (s.shortcut >= 0) s.shortcutCtrl += n;
  d.rollout(static_cast<MapID>(kGeneral), ResID(0), StringResID(4), 0, 0, nullptr);
  d.rollout(static_cast<MapID>(kDiffuseSSS), ResID(0), StringResID(5), 0, 0, nullptr);
  d.rollout(static_cast<MapID>(kSpecular), ResID(0), StringResID(8), 0, 0, nullptr);
  d.rollout(static_cast<MapID>(kMultiple), ResID(0), StringResID(66), 0, 0, nullptr);
  d.rollout(static_cast<MapID>(kOptions), ResID(0), StringResID(6), 0, 0, nullptr);
  d.rollout(static_cast<MapID>(kMaps), ResID(0), StringResID(7), 0, 0, nullptr);
  // Thirteen strings for the values 0 to 12, while the preset table has twelve rows, so a list
  // value and a table index do not cover the same range. String 20 is passed over because the
  // single_scatter list uses it.
  listRow(d, kPreset, u"preset", 0, 0, 0, 12, kGeneral, n, {9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 21, 79});
  // Uses n + 1 and n + 2, which is why the next row starts at n + 3. The same step of two follows
  // every float and integer row that has a control.
  floatRow(d, kScale, u"scale", 23, P_ANIMATABLE, 1.0, 0.0001, 10000.0, kGeneral, n + 1, 0.1f);
  floatRow(d, kIOR, u"IOR", 24, P_ANIMATABLE, 1.3, 0.0, 100.0, kGeneral, n + 3, 1.0f);
  // Shares strings 63 to 65 with the skin's multiple_scattering list, but starts at 0 where the
  // skin starts at 2.
  listRow(d, kMultipleScattering, u"multiple_scattering", 54, 0, 0, 2, kMultiple, n + 5, {63, 64, 65});
  intRow(d, kPrepassRate, u"prepass_rate", 22, -1, -100, 100, kMultiple, n + 6, 1.0f);
  intRow(d, kPrepassId, u"prepass_id", 48, 0, 0, 100, kMultiple, n + 8, 1.0f);
  checkRow(d, kAutoDensity, u"auto_calculate_density", 55, FALSE, kMultiple, n + 10);
  // The lower limit is tiny but above zero, so the range excludes a density of zero.
  floatRow(d, kSamplesPerUnitArea, u"samples_per_unit_area", 56, P_ANIMATABLE, 16.0, 1e-9, 1e9, kMultiple, n + 11,
           0.1f);
  floatRow(d, kSurfaceOffset, u"surface_offset", 57, P_ANIMATABLE, 0.001, 0.0001, 10000.0, kMultiple, n + 13, 0.001f);
  checkRow(d, kPreviewSamples, u"preview_samples", 58, FALSE, kMultiple, n + 15);
  floatRow(d, kMaxDistance, u"max_distance", 59, P_ANIMATABLE, 0.1, 0.0001, 10000.0, kMultiple, n + 16, 0.1f);
  colorRow(d, kBackgroundColor, u"background_color", 60, ::Color(0.0f, 0.0f, 0.0f), kMultiple, n + 18);
  colorRow(d, kSamplesColor, u"samples_color", 61, ::Color(1.0f, 1.0f, 1.0f), kMultiple, n + 19);
  // From here to the phase function the rows belong to the diffuse rollout, and a colour or amount
  // is followed directly by the shortcut button of its texture.
  colorRow(d, kOverallColor, u"overall_color", 25, ::Color(1.0f, 1.0f, 1.0f), kDiffuseSSS, n + 20);
  shortcutRow(d, kOverallColorShortmap, u"overall_color_shortmap", kSlotOverallColor, kDiffuseSSS, n + 21);
  colorRow(d, kDiffuseColor, u"diffuse_color", 26, ::Color(0.5f, 0.5f, 0.5f), kDiffuseSSS, n + 22);
  shortcutRow(d, kDiffuseColorShortmap, u"diffuse_color_shortmap", kSlotDiffuseColor, kDiffuseSSS, n + 23);
  floatRow(d, kDiffuseAmount, u"diffuse_amount", 27, P_ANIMATABLE, 0.0, 0.0, 1.0, kDiffuseSSS, n + 24, 0.1f);
  shortcutRow(d, kDiffuseAmountShortmap, u"diffuse_amount_shortmap", kSlotDiffuseAmount, kDiffuseSSS, n + 26);
  listRow(d, kColorMode, u"color_mode", 76, 0, 0, 1, kDiffuseSSS, n + 27, {77, 78});
  colorRow(d, kSubSurfaceColor, u"sub_surface_color", 28, ::Color(0.5f, 0.5f, 0.5f), kDiffuseSSS, n + 28);
  shortcutRow(d, kSubSurfaceColorShortmap, u"sub_surface_color_shortmap", kSlotSSSColor, kDiffuseSSS, n + 29);
  colorRow(d, kScatterColor, u"scatter_color", 29, ::Color(0.5f, 0.5f, 0.5f), kDiffuseSSS, n + 30);
  shortcutRow(d, kScatterColorShortmap, u"scatter_color_shortmap", kSlotScatterColor, kDiffuseSSS, n + 31);
  floatRow(d, kScatterRadius, u"scatter_radius", 30, P_ANIMATABLE, 1.0, 0.0, 1e9, kDiffuseSSS, n + 32, -1.0f);
  shortcutRow(d, kScatterRadiusShortmap, u"scatter_radius_shortmap", kSlotScatterRadius, kDiffuseSSS, n + 34);
  // The range is symmetric about the default of 0, so the value can lean either way.
  floatRow(d, kPhaseFunction, u"phase_function", 31, P_ANIMATABLE, 0.0, -1.0, 1.0, kDiffuseSSS, n + 35, 0.1f);
  colorRow(d, kSpecularColor, u"specular_color", 32, ::Color(1.0f, 1.0f, 1.0f), kSpecular, n + 37);
  shortcutRow(d, kSpecularColorShortmap, u"specular_color_shortmap", kSlotSpecularColor, kSpecular, n + 38);
  floatRow(d, kSpecularAmount, u"specular_amount", 33, P_ANIMATABLE, 1.0, 0.0, 1.0, kSpecular, n + 39, 0.1f);
  shortcutRow(d, kSpecularAmountShortmap, u"specular_amount_shortmap", kSlotSpecularAmount, kSpecular, n + 41);
  floatRow(d, kSpecularGlossiness, u"specular_glossiness", 34, P_ANIMATABLE, 0.6, 0.0, 1.0, kSpecular, n + 42, 0.1f);
  shortcutRow(d, kGlossinessShortmap, u"specular_glossiness_shortmap", kSlotGlossiness, kSpecular, n + 44);
  intRow(d, kSpecularSubdivs, u"specular_subdivs", 35, 8, 1, 1000, kSpecular, n + 45, -1.0f);
  checkRow(d, kTraceReflections, u"trace_reflections", 36, TRUE, kSpecular, n + 47);
  intRow(d, kReflectionDepth, u"reflection_depth", 37, 5, 1, 100, kSpecular, n + 48, 1.0f);
  // The four strings stand for 0 to 3 and the default is 1, the second entry. The fourth string
  // has the number 20 and not 4, which already titles the general rollout.
  listRow(d, kSingleScatter, u"single_scatter", 38, 1, 0, 3, kOptions, n + 50, {1, 2, 3, 20});
  intRow(d, kSingleScatterSubdivs, u"single_scatter_subdivs", 39, 8, 1, 1000000, kOptions, n + 51, 1.0f);
  intRow(d, kRefractionDepth, u"refraction_depth", 40, 5, 0, 1000, kOptions, n + 53, 1.0f);
  checkRow(d, kFrontLighting, u"front_lighting", 41, TRUE, kOptions, n + 55);
  checkRow(d, kBackLighting, u"back_lighting", 42, TRUE, kOptions, n + 56);
  checkRow(d, kScatterGI, u"scatter_gi", 43, FALSE, kOptions, n + 57);
  // Stored without a control: there is no ui call, so no identifier is used and the next row goes
  // straight from n + 57 to n + 58. Legacy mode and the prepass file name below are declared the
  // same way.
  d.param<TYPE_FLOAT>(kPrepassLODThreshold, u"prepass_LOD_threshold", 0, 44).def(4.0).range(0.0, 100.0);
  floatRow(d, kInterpolationAccuracy, u"interpolation_accuracy", 45, 0, 1.0, 0.1, 100.0, kOptions, n + 58, 0.25f);
  d.param<TYPE_BOOL>(kLegacyMode, u"legacy_mode", 0, 62).def(FALSE);
  floatRow(d, kPrepassBlur, u"prepass_blur", 46, 0, 1.2, 0.0, 100.0, kOptions, n + 60, 1.0f);
  floatRow(d, kCutoffThreshold, u"cutoff_threshold", 47, 0, 0.01, 0.0, 1e9, kOptions, n + 62, -1.0f);
  // The list offers the two fly-through modes beyond the range.
  listRow(d, kPrepassMode, u"prepass_mode", 50, 0, 0, 4, kOptions, n + 64, {51, 52, 53, 82, 83});
  d.param<TYPE_FILENAME>(kPrepassFileName, u"prepass_fileName", 0, 49).assetType(7);
  // Twelve unnamed parameters that scenes carry and nothing reads.
  d.param<TYPE_INT>(30, u"", 0, 0).def(128).range(1, 1000);
  // These rows use bare numbers as parameter ids: 6, 7, 11 to 15, 17, 21, 24, 25 and 30. A new
  // parameter in this block must not take one of them, although no constant here shows that they
  // are in use.
  d.param<TYPE_WORLD>(24, u"", 0, 0).def(0.0).range(0.0, 1e6);
  d.param<TYPE_WORLD>(25, u"", 0, 0).def(10.0).range(0.0, 1e9);
  d.param<TYPE_FLOAT>(11, u"", 0, 0).def(1.0).range(1e-6, 1e6);
  d.param<TYPE_FLOAT>(17, u"", 0, 0).def(1.0).range(1e-6, 1e6);
  d.param<TYPE_FLOAT>(7, u"", 0, 0).def(0.0).range(-1e9, 1e9);
  d.param<TYPE_FLOAT>(6, u"", 0, 0).def(1.0).range(0.0, 1e9);
  d.param<TYPE_INT>(21, u"", 0, 0).def(0).range(0, 2);
  d.param<TYPE_FLOAT>(12, u"", 0, 0).def(1.84).range(0.0, 1e9);
  d.param<TYPE_FLOAT>(13, u"", 0, 0).def(1.04).range(0.0, 1e9);
  d.param<TYPE_FLOAT>(14, u"", 0, 0).def(0.35).range(0.0, 1e9);
  d.param<TYPE_WORLD>(15, u"", 0, 0).def(10.0).range(0.0, 1e9);
  // The bump slot's three parameters are written out by hand. They match what slotRows would build
  // with a limit of 1e7, a default of 30 and n + 65 as its first control, so a change to slotRows
  // has to be repeated here.
  d.param<TYPE_TEXMAP>(kTexBump, u"texmap_bump", 0, 0).subTexNo(kSlotBump).ui(kMaps, TYPE_TEXMAPBUTTON, {n + 65});
  d.param<TYPE_BOOL>(kTexBumpOn, u"texmap_bump_on", 0, 0).def(TRUE).ui(kMaps, TYPE_SINGLECHEKBOX, {n + 66});
  d.param<TYPE_FLOAT>(kTexBumpMult, u"texmap_bump_multiplier", P_ANIMATABLE, 0)
      .def(30.0)
      .range(0.0, 1e7)
      .ui(kMaps, TYPE_SPINNER, {n + 67, n + 68})
      .spinner(EDITTYPE_FLOAT, 1.0f);
  // Each call uses four identifiers, so the starts rise by four from n + 69 to n + 109. The order
  // of the calls sets the control numbers only; the slot constant decides which texture a row
  // belongs to.
  slotRows(d, kSlotOpacity, u"texmap_opacity", 100.0, 100.0, n + 69);
  slotRows(d, kSlotOverallColor, u"texmap_overall_color", 100.0, 100.0, n + 73);
  slotRows(d, kSlotDiffuseColor, u"texmap_diffuse_color", 100.0, 100.0, n + 77);
  slotRows(d, kSlotDiffuseAmount, u"texmap_diffuse_amount", 100.0, 100.0, n + 81);
  // The one slotRows call with a multiplier limit of 1e7. The others stop at 100, which is also
  // the default of them all.
  slotRows(d, kSlotSpecularColor, u"texmap_specular_color", 1e7, 100.0, n + 85);
  slotRows(d, kSlotSpecularAmount, u"texmap_specular_amount", 100.0, 100.0, n + 89);
  slotRows(d, kSlotGlossiness, u"texmap_specular_glossiness", 100.0, 100.0, n + 93);
  slotRows(d, kSlotSSSColor, u"texmap_sss_color", 100.0, 100.0, n + 97);
  slotRows(d, kSlotScatterColor, u"texmap_scatter_color", 100.0, 100.0, n + 101);
  slotRows(d, kSlotScatterRadius, u"texmap_scatter_radius", 100.0, 100.0, n + 105);
  slotRows(d, kSlotDisplacement, u"texmap_displacement", 100.0, 100.0, n + 109);
}

// Ties the rows of declare to the class descriptor. P_MULTIMAP goes with the map id that each ui
// call in declare passes first.
ParamBlockDesc2 theParamBlockDesc(0, u"KaloFastSSS2 parameters", 0, &theClassDesc,
                                  P_AUTO_CONSTRUCT | P_AUTO_UI | P_MULTIMAP, 0, declare);

// The preset table's colours are set at load, after the block.
SSSPreset thePresets[kPresetCount];
// The lambda is called on the spot, so its loop runs once while the library's static objects are
// built. The flag only gives that code a place to run; the result is what it leaves in thePresets.
const bool presetsReady = [] {
  // A plain layout of numbers for the table. The arrays s and c become the first and the second
  // colour of the preset.
  struct Row {
    const MCHAR* name;
    int mode;
    float amount, ior, s[3], c[3], radius, specular, gloss, phase;
  };
  // The array size is fixed by kPresetCount: one row too many fails to compile, and one too few
  // would leave a preset with a null name and zeros. Only the last two rows have mode 1, and only
  // Spectralon has an amount of 1, together with zero radius and zero specular.
  static const Row rows[kPresetCount] = {
      {u"Skin (brown)", 0, 0, 1.3f, {0.44f, 0.23f, 0.13f}, {0.36732f, 0.13665f, 0.06827f}, 1, 1, 0.5f, 0.8f},
      {u"Skin (pink)", 0, 0, 1.3f, {0.63f, 0.44f, 0.34f}, {0.48214f, 0.16936f, 0.109f}, 1, 1, 0.5f, 0.8f},
      {u"Skin (yellow)", 0, 0, 1.3f, {0.64f, 0.42f, 0.27f}, {0.48214f, 0.16936f, 0.109f}, 1, 1, 0.5f, 0.8f},
      {u"Milk (skimmed)", 0, 0, 1.3f, {0.81f, 0.81f, 0.68f}, {0.921215f, 0.522175f, 0.17509f}, 2, 1, 0.8f, 0.8f},
      {u"Milk (whole)", 0, 0, 1.3f, {0.9f, 0.88f, 0.76f}, {0.54494f, 0.32877f, 0.12542f}, 2, 1, 0.8f, 0.9f},
      {u"Marble (white)", 0, 0, 1.5f, {0.87f, 0.83f, 0.8f}, {0.85094f, 0.55661f, 0.39513f}, 1, 1, 0.7f, -0.25f},
      {u"Ketchup", 0, 0, 1.3f, {0.16f, 0.01f, 0.0f}, {0.47617f, 0.05748f, 0.03941f}, 1, 1, 0.7f, 0.9f},
      {u"Cream", 0, 0, 1.3f, {0.98f, 0.9f, 0.73f}, {0.75138f, 0.233195f, 0.127065f}, 2, 1, 0.6f, 0.8f},
      {u"Potato", 0, 0, 1.3f, {0.77f, 0.62f, 0.21f}, {0.71332f, 0.36138f, 0.10181f}, 2, 1, 0.5f, 0.8f},
      {u"Spectralon", 0, 1, 1.5f, {1.0f, 1.0f, 1.0f}, {0.0f, 0.0f, 0.0f}, 0, 0, 0.0f, 0.0f},
      {u"Water (clear)", 1, 0, 1.3f, {0.0f, 0.0f, 0.0f}, {0.8f, 0.8f, 0.9f}, 300, 1, 1.0f, 0.95f},
      {u"Orange juice", 1, 0, 1.3f, {0.82f, 0.54f, 0.07f}, {0.8f, 0.8f, 0.8f}, 3, 1, 1.0f, 0.3f},
  };
  for (int i = 0; i < kPresetCount; i++) {
    const Row& r = rows[i];
    // Filled by position, so this list must follow the member order of SSSPreset. Several
    // neighbours are floats, and swapping two of them would still compile.
    thePresets[i] = {
        r.name,   r.mode,     r.amount, r.ior,  ::Color(r.s[0], r.s[1], r.s[2]), ::Color(r.c[0], r.c[1], r.c[2]),
        r.radius, r.specular, r.gloss,  r.phase};
  }
  return true;
}();

KaloFastSSS2Element_ClassDesc theElementClassDesc;
int elementFirstId = 0;

// Fills the render element's block. Only the last three parameters have controls: two switches
// with one identifier each and a multiplier with two, which adds up to the four reserved.
void declareElement(ParamBlockDesc2& d) {
  const int n = KaloMaterials::takeControlIds(4);
  elementFirstId = n;
  // This and the next five parameters have no ui call, so they are stored in the block without a
  // control declared here.
  d.param<TYPE_BOOL>(kElemEnabled, u"enabled", 0, 0).def(TRUE);
  d.param<TYPE_BOOL>(kElemFilterOn, u"filterOn", 0, 0).def(TRUE);
  d.param<TYPE_BOOL>(kElemAtmosphereOn, u"atmosphereOn", 0, 0).def(TRUE);
  d.param<TYPE_BOOL>(kElemShadowOn, u"shadowOn", 0, 0).def(TRUE);
  d.param<TYPE_STRING>(kElemName, u"elementName", 0, 0).def(u"");
  d.param<TYPE_BITMAP>(kElemBitmap, u"bitmap", 0, 0);
  // The ui calls in this block pass no map id, unlike those of the other blocks, because the block
  // is built without P_MULTIMAP.
  d.param<TYPE_BOOL>(kElemKaloKFB, u"kaloKFB", 0, 0).def(TRUE).ui(TYPE_SINGLECHEKBOX, {n});
  d.param<TYPE_BOOL>(kElemColorMapping, u"color_mapping", 0, 0).def(TRUE).ui(TYPE_SINGLECHEKBOX, {n + 1});
  // The range reaches below zero, so a negative multiplier is accepted.
  d.param<TYPE_FLOAT>(kElemMultiplier, u"multiplier", P_ANIMATABLE, 0)
      .def(1.0)
      .range(-1e9, 1e9)
      .ui(TYPE_SPINNER, {n + 2, n + 3})
      .spinner(EDITTYPE_FLOAT, -1.0f);
}

// Has neither P_AUTO_UI nor P_MULTIMAP, in contrast to the other three blocks. Adding rollouts
// here would mean changing the flags and the ui calls together.
ParamBlockDesc2 theElementParamBlockDesc(0, u"KaloSSS2 parameters", 0, &theElementClassDesc, P_AUTO_CONSTRUCT, 0,
                                         declareElement);

// Must stay above theScatterVolumeParamBlockDesc, which is given its address.
KaloHostEntry::SkeletonClassDesc<KaloScatterVolume> theScatterVolumeClassDesc;
int scatterVolumeFirstId = 0;

// The scatter volume's block: 32 control identifiers, n to n + 31.
void declareScatterVolume(ParamBlockDesc2& d) {
  // Offsets 0 to 15 go to the general rollout and 16 to 31 to four maps of four controls each,
  // which makes 32.
  const int n = KaloMaterials::takeControlIds(32);
  scatterVolumeFirstId = n;
  constexpr MapID kSVGeneral = 0, kSVMaps = 1;
  d.rollout(kSVGeneral, ResID(0), StringResID(80), 0, 0, nullptr);
  d.rollout(kSVMaps, ResID(0), StringResID(81), 0, 0, nullptr);
  colorRow(d, kSVOverallColor, u"overall_color", 0, ::Color(1.0f, 1.0f, 1.0f), kSVGeneral, n);
  shortcutRow(d, kSVOverallColorShortmap, u"overall_color_shortmap", kSVSlotOverallColor, kSVGeneral, n + 1);
  // Reuses strings 76 to 78 of the material's colour mode, so editing those strings changes both.
  // The rows around it pass 0 as their local string.
  listRow(d, kSVColorMode, u"color_mode", 76, 0, 0, 1, kSVGeneral, n + 2, {77, 78});
  colorRow(d, kSVSSSColor, u"sss_color", 0, ::Color(0.5f, 0.5f, 0.5f), kSVGeneral, n + 3);
  shortcutRow(d, kSVSSSColorShortmap, u"sss_color_shortmap", kSVSlotSSSColor, kSVGeneral, n + 4);
  colorRow(d, kSVScatterColor, u"scatter_color", 0, ::Color(0.5f, 0.5f, 0.5f), kSVGeneral, n + 5);
  shortcutRow(d, kSVScatterColorShortmap, u"scatter_color_shortmap", kSVSlotScatterColor, kSVGeneral, n + 6);
  // The radius starts at 1e-6, so zero lies outside the range here, while the SSS material's
  // radius range starts at 0.
  floatRow(d, kSVScatterRadius, u"scatter_radius", 0, P_ANIMATABLE, 1.0, 1e-6, 1e6, kSVGeneral, n + 7, -1.0f);
  shortcutRow(d, kSVScatterRadiusShortmap, u"scatter_radius_shortmap", kSVSlotRadius, kSVGeneral, n + 9);
  floatRow(d, kSVPhaseFunction, u"phase_function", 0, P_ANIMATABLE, 0.0, -1.0, 1.0, kSVGeneral, n + 10, -1.0f);
  intRow(d, kSVBounces, u"bounces", 0, 5, 0, 1000, kSVGeneral, n + 12, -1.0f);
  intRow(d, kSVSubdivs, u"subdivs", 0, 1, 0, 100, kSVGeneral, n + 14, -1.0f);
  // Pairs each slot with its base name and first control. The starts are four apart because the
  // loop below uses ctrl to ctrl + 3.
  const struct {
    int slot;
    const MCHAR* name;
    int ctrl;
  } maps[] = {{kSVSlotOverallColor, u"texmap_overall_color", n + 16},
              {kSVSlotSSSColor, u"texmap_sss_color", n + 20},
              {kSVSlotScatterColor, u"texmap_scatter_color", n + 24},
              {kSVSlotRadius, u"texmap_radius_color", n + 28}};
  // Does for this block what slotRows does for the SSS material. That helper reads theSlots and
  // the kMaps rollout, so it cannot be used with kScatterVolumeSlots.
  for (const auto& m : maps) {
    const ScatterVolumeSlotDef& s = kScatterVolumeSlots[m.slot];
    const std::u16string base = m.name;
    d.param<TYPE_TEXMAP>(s.texture, base.c_str(), 0, 0).subTexNo(m.slot).ui(kSVMaps, TYPE_TEXMAPBUTTON, {m.ctrl});
    d.param<TYPE_BOOL>(s.on, (base + u"_on").c_str(), 0, 0).def(TRUE).ui(kSVMaps, TYPE_SINGLECHEKBOX, {m.ctrl + 1});
    d.param<TYPE_FLOAT>(s.multiplier, (base + u"_multiplier").c_str(), P_ANIMATABLE, 0)
        .def(100.0)
        .range(0.0, 100.0)
        .ui(kSVMaps, TYPE_SPINNER, {m.ctrl + 2, m.ctrl + 3})
        .spinner(EDITTYPE_FLOAT, 1.0f);
  }
}

ParamBlockDesc2 theScatterVolumeParamBlockDesc(0, u"KaloScatterVolume parameters", 0, &theScatterVolumeClassDesc,
                                               P_AUTO_CONSTRUCT | P_AUTO_UI | P_MULTIMAP, 0, declareScatterVolume);

// Must be built before theSkinParamBlockDesc, which keeps to the same order as the other classes.
KaloHostEntry::SkeletonClassDesc<KaloSkinMtl> theSkinClassDesc;
int skinFirstId = 0;

// Columns are the ids of texture, switch and multiplier, the shortcut parameter, its control, then
// three names. The shortcut ids run down from 133 to 114, with -1 and a null name for bump and
// displacement, which have no button. Control ids start at 0 and are filled in by declareSkin. The
// row order is relied on: a layer's colour, amount and radius, or a reflection's colour, amount
// and glossiness, must be neighbours.
SkinSlotDef theSkinSlots[kSkSlotCount] = {
    {2, 3, 4, 133, 0, u"texmap_opacity", u"opacity_shortmap", u"opacity_texture"},
    {5, 6, 7, -1, 0, u"texmap_bump", nullptr, u"bump_texture"},
    {8, 9, 10, -1, 0, u"texmap_displacement", nullptr, u"displacement_texture"},
    {12, 13, 14, 132, 0, u"texmap_diffuse_color", u"diffuse_color_shortmap", u"diffuse_texture"},
    {16, 17, 18, 131, 0, u"texmap_diffuse_amount", u"diffuse_amount_shortmap", u"diffuse_amount_texture"},
    {20, 21, 22, 130, 0, u"texmap_shallow_color", u"shallow_color_shortmap", u"shallow_texture"},
    {24, 25, 26, 129, 0, u"texmap_shallow_amount", u"shallow_amount_shortmap", u"shallow_amount_texture"},
    {28, 29, 30, 128, 0, u"texmap_shallow_radius", u"shallow_radius_shortmap", u"shallow_radius_texture"},
    {32, 33, 34, 127, 0, u"texmap_medium_color", u"medium_color_shortmap", u"medium_texture"},
    {36, 37, 38, 126, 0, u"texmap_medium_amount", u"medium_amount_shortmap", u"medium_amount_texture"},
    {40, 41, 42, 125, 0, u"texmap_medium_radius", u"medium_radius_shortmap", u"medium_radius_texture"},
    {44, 45, 46, 124, 0, u"texmap_deep_color", u"deep_color_shortmap", u"deep_texture"},
    {48, 49, 50, 123, 0, u"texmap_deep_amount", u"deep_amount_shortmap", u"deep_amount_texture"},
    {52, 53, 54, 122, 0, u"texmap_deep_radius", u"deep_radius_shortmap", u"deep_radius_texture"},
    {56, 57, 58, 121, 0, u"texmap_primary_reflection_color", u"primary_reflection_color_shortmap",
     u"primary_specular_texture"},
    {60, 61, 62, 120, 0, u"texmap_primary_reflection_amount", u"primary_reflection_amount_shortmap",
     u"primary_reflection_amount_texture"},
    {64, 65, 66, 119, 0, u"texmap_primary_reflection_glossiness", u"primary_reflection_glossiness_shortmap",
     u"primary_reflection_glossiness_texture"},
    {70, 71, 72, 118, 0, u"texmap_secondary_reflection_color", u"secondary_reflection_color_shortmap",
     u"secondary_reflection_texture"},
    {74, 75, 76, 117, 0, u"texmap_secondary_reflection_amount", u"secondary_reflection_amount_shortmap",
     u"secondary_reflection_amount_texture"},
    {78, 79, 80, 116, 0, u"texmap_secondary_reflection_glossiness", u"secondary_reflection_glossiness_shortmap",
     u"secondary_reflection_glossiness_texture"},
    {107, 108, 109, 115, 0, u"texmap_sss_amount", u"max_sss_amount_shortmap", u"max_sss_amount_texture"},
    {111, 112, 113, 114, 0, u"texmap_reflection_amount", u"max_reflection_amount_shortmap",
     u"max_reflect_amount_texture"},
};

// The skin's block: 179 control identifiers handed out in order.
void declareSkin(ParamBlockDesc2& d) {
  // The rows before the texture loop take 91 identifiers and the loop takes 4 for each of 22
  // slots, 88 in all, which gives 179. A row added or removed below changes this count.
  const int n = KaloMaterials::takeControlIds(179);
  skinFirstId = n;
  int next = n;
  // Returns the first of k consecutive identifiers and moves on past them. The order of the calls
  // therefore decides every control number, and a new row shifts all the later ones.
  auto take = [&](int k) {
    const int id = next;
    next += k;
    return id;
  };
  enum : MapID { kGen, kDif, kSha, kMed, kDee, kPri, kSec, kMul, kOpt, kMap };
  // Relies on the enumerators running without gaps from kGen to kMap. Strings 6 and 7 are the ones
  // the SSS block uses for its options and maps; the other eight rollouts share string 4.
  for (MapID m = kGen; m <= kMap; m++)
    d.rollout(m, ResID(0), StringResID(m == kOpt ? 6 : (m == kMap ? 7 : 4)), 0, 0, nullptr);
  // Animatable float row, two identifiers. plainFl below differs only in passing no flags, for
  // values that are not to be animated.
  auto fl = [&](ParamID id, const MCHAR* name, double def, double lo, double hi, MapID map, float step) {
    floatRow(d, id, name, 0, P_ANIMATABLE, def, lo, hi, map, take(2), step);
  };
  auto plainFl = [&](ParamID id, const MCHAR* name, double def, double lo, double hi, MapID map, float step) {
    floatRow(d, id, name, 0, 0, def, lo, hi, map, take(2), step);
  };
  auto in = [&](ParamID id, const MCHAR* name, int def, int lo, int hi, MapID map, float step) {
    intRow(d, id, name, 0, def, lo, hi, map, take(2), step);
  };
  auto co = [&](ParamID id, const MCHAR* name, ::Color def, MapID map) { colorRow(d, id, name, 0, def, map, take(1)); };
  auto ch = [&](ParamID id, const MCHAR* name, BOOL def, MapID map) { checkRow(d, id, name, 0, def, map, take(1)); };
  // Takes one identifier, records it in the slot table and declares the button with it, so table
  // and block agree without fixed offsets. Bump and displacement must not be passed in, as they
  // have neither a parameter id nor a name for it.
  auto sm = [&](int slot, MapID map) {
    SkinSlotDef& s = theSkinSlots[slot];
    s.shortmapCtrl = take(1);
    shortcutRow(d, s.shortmap, s.shortmapName, slot, map, s.shortmapCtrl);
  };
  // Brings the 0 to 255 colour values in the layer table into the 0 to 1 range: 198 becomes about
  // 0.776.
  const float rgb = 1.0f / 255.0f;
  fl(kSkScale, u"scale", 1.0, 0.0001, 10000.0, kGen, 0.1f);
  fl(kSkMaxSSSAmount, u"max_sss_amount", 1.0, 0.0, 10000.0, kGen, 0.1f);
  sm(kSkSlotMaxSSSAmount, kGen);
  fl(kSkMaxReflectionAmount, u"max_reflection_amount", 1.0, 0.0, 10000.0, kGen, 0.1f);
  sm(kSkSlotMaxReflectionAmount, kGen);
  co(kSkOpacity, u"opacity", ::Color(1.0f, 1.0f, 1.0f), kGen);
  sm(kSkSlotOpacity, kGen);
  co(kSkDiffuseColor, u"diffuse_color", ::Color(0.5f, 0.5f, 0.5f), kDif);
  sm(kSkSlotDiffuseColor, kDif);
  fl(kSkDiffuseAmount, u"diffuse_amount", 0.0, 0.0, 1000.0, kDif, 0.1f);
  sm(kSkSlotDiffuseAmount, kDif);
  // The three layers differ only in the values listed here. The default radius grows from 0.1
  // through 0.5 to 2.0, and the deep layer alone starts with an amount below 1, at 0.4.
  const struct {
    ParamID colour, amount, radius;
    const MCHAR *cn, *an, *rn;
    ::Color def;
    double amountDef, radiusDef;
    int slot;
    MapID map;
  } layers[3] = {{kSkShallowColor, kSkShallowAmount, kSkShallowRadius, u"shallow_color", u"shallow_amount",
                  u"shallow_radius", ::Color(198 * rgb, 154 * rgb, 139 * rgb), 1.0, 0.1, kSkSlotShallowColor, kSha},
                 {kSkMediumColor, kSkMediumAmount, kSkMediumRadius, u"medium_color", u"medium_amount", u"medium_radius",
                  ::Color(174 * rgb, 104 * rgb, 34 * rgb), 1.0, 0.5, kSkSlotMediumColor, kMed},
                 {kSkDeepColor, kSkDeepAmount, kSkDeepRadius, u"deep_color", u"deep_amount", u"deep_radius",
                  ::Color(237 * rgb, 20 * rgb, 20 * rgb), 0.4, 2.0, kSkSlotDeepColor, kDee}};
  // Each pass uses eight identifiers. The slot in the table is the colour's; slot + 1 and slot + 2
  // reach amount and radius through the row order of theSkinSlots.
  for (const auto& l : layers) {
    co(l.colour, l.cn, l.def, l.map);
    sm(l.slot, l.map);
    fl(l.amount, l.an, l.amountDef, 0.0, 1000.0, l.map, 0.1f);
    sm(l.slot + 1, l.map);
    fl(l.radius, l.rn, l.radiusDef, 0.0, 1e6, l.map, -1.0f);
    sm(l.slot + 2, l.map);
  }
  // Values for the two reflections, which share their rows in the loop below. The secondary one
  // starts with an amount of 0 and a glossiness of 0.8, against 1 and 0.6 for the primary.
  const struct {
    ParamID colour, amount, gloss, subdivs, fresnel, ior;
    const MCHAR *cn, *an, *gn, *sn, *fn, *in;
    double amountDef, glossDef;
    int slot;
    MapID map;
  } refl[2] = {{kSkPrimaryColor, kSkPrimaryAmount, kSkPrimaryGlossiness, kSkPrimarySubdivs, kSkPrimaryFresnel,
                kSkPrimaryFresnelIOR, u"primary_reflection_color", u"primary_reflection_amount",
                u"primary_reflection_glossiness", u"primary_reflection_subdivs", u"primary_reflection_fresnel",
                u"primary_reflection_fresnel_ior", 1.0, 0.6, kSkSlotPrimaryColor, kPri},
               {kSkSecondaryColor, kSkSecondaryAmount, kSkSecondaryGlossiness, kSkSecondarySubdivs, kSkSecondaryFresnel,
                kSkSecondaryFresnelIOR, u"secondary_reflection_color", u"secondary_reflection_amount",
                u"secondary_reflection_glossiness", u"seconary_reflection_subdivs", u"secondary_reflection_fresnel",
                u"secondary_reflection_fresnel_ior", 0.0, 0.8, kSkSlotSecondaryColor, kSec}};
  // Each pass uses thirteen identifiers, and slot + 1 and slot + 2 are the amount and glossiness
  // rows that follow the colour.
  for (const auto& r : refl) {
    co(r.colour, r.cn, ::Color(1.0f, 1.0f, 1.0f), r.map);
    sm(r.slot, r.map);
    fl(r.amount, r.an, r.amountDef, 0.0, 1000.0, r.map, 0.1f);
    sm(r.slot + 1, r.map);
    fl(r.gloss, r.gn, r.glossDef, 0.0, 1.0, r.map, 0.1f);
    sm(r.slot + 2, r.map);
    in(r.subdivs, r.sn, 8, 1, 1000, r.map, -1.0f);
    ch(r.fresnel, r.fn, TRUE, r.map);
    fl(r.ior, r.in, 1.33, 1.0, 100.0, r.map, 0.1f);
  }
  d.param<TYPE_INT>(kSkMultipleScattering, u"multiple_scattering", 0, 0)
      .def(2)
      .range(0, 2)
      .ui(kMul, TYPE_INTLISTBOX, {take(1)})
      .items({63, 64, 65});
  ch(kSkScatterGI, u"scatter_gi", FALSE, kMul);
  ch(kSkRaytracedScatterTextures, u"raytraced_scatter_textures", FALSE, kMul);
  in(kSkRaytracedSubdivs, u"raytraced_subdivs", 8, 1, 1000, kMul, 1.0f);
  in(kSkPrepassRate, u"prepass_rate", -1, -100, 100, kMul, 1.0f);
  in(kSkPrepassId, u"prepass_id", 0, 0, 100, kMul, 1.0f);
  // Declared through plainFl, like the cutoff further down, so these two floats are the ones in
  // the upper rollouts without P_ANIMATABLE.
  plainFl(kSkPrepassAccuracy, u"prepass_accuracy", 1.0, 0.1, 100.0, kMul, 1.0f);
  ch(kSkAutoDensity, u"geom_auto_calculate_density", FALSE, kMul);
  fl(kSkSamplesPerUnitArea, u"geom_samples_per_unit_area", 16.0, 1e-9, 1e9, kMul, 0.1f);
  fl(kSkSurfaceOffset, u"geom_surface_offset", 0.001, 0.0001, 10000.0, kMul, 0.001f);
  ch(kSkPreviewSamples, u"geom_preview_samples", FALSE, kMul);
  fl(kSkMaxDistance, u"geom_max_distance", 0.1, 0.0001, 10000.0, kMul, 0.1f);
  co(kSkBackgroundColor, u"geom_background_color", ::Color(0.0f, 0.0f, 0.0f), kMul);
  co(kSkSamplesColor, u"geom_samples_color", ::Color(1.0f, 1.0f, 1.0f), kMul);
  ch(kSkReflectTrace, u"option_reflect_trace", TRUE, kOpt);
  in(kSkReflectMaxDepth, u"option_reflect_maxDepth", 5, 1, 100, kOpt, -1.0f);
  plainFl(kSkCutoff, u"option_cutoff", 0.001, 0.0, 1.0, kOpt, -1.0f);
  // Runs over the whole table, including the two slots without a shortcut button. The index is
  // both the row and the sub-texture number, as in sm, so both buttons of a slot point to the same
  // texture.
  for (int i = 0; i < kSkSlotCount; i++) {
    const SkinSlotDef& s = theSkinSlots[i];
    const std::u16string base = s.textureName;
    // Bump gets a multiplier default of 30 and a limit of 1e7; every other slot, displacement
    // included, gets 100 for both.
    const bool bump = i == kSkSlotBump;
    // Taken once and kept, because three statements share the four identifiers. The first slot
    // gets n + 91 to n + 94 and the last ends at n + 178.
    const int ctrl = take(4);
    d.param<TYPE_TEXMAP>(s.texture, base.c_str(), 0, 0).subTexNo(i).ui(kMap, TYPE_TEXMAPBUTTON, {ctrl});
    d.param<TYPE_BOOL>(s.on, (base + u"_on").c_str(), 0, 0).def(TRUE).ui(kMap, TYPE_SINGLECHEKBOX, {ctrl + 1});
    d.param<TYPE_FLOAT>(s.multiplier, (base + u"_multiplier").c_str(), P_ANIMATABLE, 0)
        .def(bump ? 30.0 : 100.0)
        .range(0.0, bump ? 1e7 : 100.0)
        .ui(kMap, TYPE_SPINNER, {ctrl + 2, ctrl + 3})
        .spinner(EDITTYPE_FLOAT, 1.0f);
  }
}

ParamBlockDesc2 theSkinParamBlockDesc(0, u"KaloSkinMtl parameters", 0, &theSkinClassDesc,
                                      P_AUTO_CONSTRUCT | P_AUTO_UI | P_MULTIMAP, 0, declareSkin);

}  // namespace

// The functions from here on are the way to the objects above, whose unnamed namespace hides them
// from other source files.
int elementFirstControlId() { return elementFirstId; }
ClassDesc2* elementClassDesc() { return &theElementClassDesc; }
ParamBlockDesc2& elementParamBlockDesc() { return theElementParamBlockDesc; }
ClassDesc2* scatterVolumeClassDesc() { return &theScatterVolumeClassDesc; }
int scatterVolumeFirstControlId() { return scatterVolumeFirstId; }
ClassDesc2* skinClassDesc() { return &theSkinClassDesc; }
int skinFirstControlId() { return skinFirstId; }
// The table is returned writable and is the live one. Its shortmapCtrl values are 0 until
// declareSkin has run.
SkinSlotDef* skinSlots() { return theSkinSlots; }

int firstControlId() { return firstId; }
SSSClassDesc& sssClassDesc() { return theClassDesc; }
ParamBlockDesc2& sssParamBlockDesc() { return theParamBlockDesc; }
// Also the live table: the shortcutCtrl values are bare offsets before declare has run and full
// control identifiers afterwards.
SubTexSlot* subTexSlots() { return theSlots; }
const SSSPreset* sssPresets() { return thePresets; }

}  // namespace KaloFastSSS2

// Names the four class descriptors the library offers. The first accessor returns a reference,
// hence the address operator; the others already return pointers. A further class needs its
// descriptor added here as well.
KALO_HOST_LIBRARY(u"KaloFastSSS2 plugin", &KaloFastSSS2::sssClassDesc(), KaloFastSSS2::elementClassDesc(),
                  KaloFastSSS2::scatterVolumeClassDesc(), KaloFastSSS2::skinClassDesc())
