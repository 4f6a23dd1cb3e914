// The static objects of the material: its descriptor, its dialog procedure,
// the slot table, the presets and the parameter block with its control ids.
#include "hairmtl.h"
#include "materialscaffold/module.h"

namespace KaloHair {

// Rows have to follow the Slot enum, since the slot number is the index. For the first thirteen,
// the map, flag and multiplier ids are 13 + 3 * slot and the two after it: opacity, slot 2, has
// 19, 20 and 21. The overall slot starts at 53 because 52 is the overall colour. Shortcut ids are
// 63 + slot. The button ids fill the gaps that declare leaves between its own controls, so the two
// have to change together.
const HairMapSlot hairMapSlots[kSlotCount] = {
    {u"diffuse", 13, 14, 15, 63, 106, u"diffuse_texture"},
    {u"diffuse_amount", 16, 17, 18, 64, 109, u"diffuse_amount_texture"},
    {u"opacity", 19, 20, 21, 65, 104, u"opacity_texture"},
    {u"primary_specular", 22, 23, 24, 66, 111, u"primary_specular_texture"},
    {u"primary_specular_amount", 25, 26, 27, 67, 114, u"primary_specular_amount_texture"},
    {u"primary_glossiness", 28, 29, 30, 68, 117, u"primary_specular_glossiness_texture"},
    {u"secondary_specular", 31, 32, 33, 69, 120, u"secondary_specular_texture"},
    {u"secondary_specular_amount", 34, 35, 36, 70, 123, u"secondary_specular_amount_texture"},
    {u"secondary_glossiness", 37, 38, 39, 71, 126, u"secondary_specular_glossiness_texture"},
    {u"transmission", 40, 41, 42, 72, 128, u"transmission_texture"},
    {u"transmission_amount", 43, 44, 45, 73, 131, u"transmission_amount_texture"},
    {u"transmission_glossiness_length", 46, 47, 48, 74, 134, u"trasmission_glossiness_length_texture"},
    {u"transmission_glossiness_width", 49, 50, 51, 75, 137, u"transmission_glossiness_width_texture"},
    {u"overall", 53, 54, 55, 76, 102, u"overall_texture"},
};

namespace {

// What every preset shares, then its own highlight and transmission values.
constexpr HairPreset preset(float pg, float s0, float s1, float s2, float sg, float t0, float t1, float t2, float len,
                            float wid) {
  // The fixed entries are a black diffuse colour, the primary colour and its amount 0.25, and
  // amounts of 1 for the other lobes. Positions count, as applyPreset reads by index: pg lands at
  // 11, sg at 16, len at 21 and wid at 22.
  return HairPreset{{0.0f, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f, 1.0f, 0.048f, 0.048f, 0.048f, 0.25f, pg,
                     s0,   s1,   s2,   1.0f, sg,   t0,   t1,   t2,     1.0f,   len,    wid}};
}

}  // namespace

// Rows come in pairs with equal colours, the second with higher glossiness values. In the first
// row the secondary 0.3364 is 0.58 * 0.58, the square of the transmission, as the lock computes
// it. The row order is tied to the preset numbers, so moving a row changes what a number means.
const HairPreset hairPresets[10] = {
    preset(0.9f, 0.3364f, 0.3364f, 0.3364f, 0.8f, 0.58f, 0.58f, 0.58f, 0.95f, 0.85f),
    preset(0.98f, 0.3364f, 0.3364f, 0.3364f, 0.9f, 0.58f, 0.58f, 0.58f, 0.98f, 0.87f),
    preset(0.9f, 0.36f, 0.3025f, 0.1521f, 0.8f, 0.6f, 0.55f, 0.39f, 0.95f, 0.85f),
    preset(0.98f, 0.36f, 0.3025f, 0.1521f, 0.9f, 0.6f, 0.55f, 0.39f, 0.98f, 0.87f),
    preset(0.9f, 0.0999f, 0.0169f, 0.0004f, 0.8f, 0.37f, 0.13f, 0.02f, 0.95f, 0.85f),
    preset(0.98f, 0.0999f, 0.0169f, 0.0004f, 0.9f, 0.37f, 0.13f, 0.02f, 0.98f, 0.87f),
    preset(0.9f, 0.0081f, 0.0025f, 0.0001f, 0.8f, 0.09f, 0.05f, 0.01f, 0.95f, 0.85f),
    preset(0.98f, 0.0081f, 0.0025f, 0.0001f, 0.9f, 0.09f, 0.05f, 0.01f, 0.98f, 0.87f),
    preset(0.8f, 0.0f, 0.0f, 0.0f, 0.5f, 0.0f, 0.0f, 0.0f, 0.95f, 0.85f),
    preset(0.98f, 0.0f, 0.0f, 0.0f, 0.7f, 0.0f, 0.0f, 0.0f, 0.98f, 0.87f),
};

namespace {

KaloHairMtlClassDesc theClassDesc;
HairMtlDlgProc theDlgProc;

constexpr ULONG kShortcutFlags = 0x40002012;

// Takes one control id and sets no range, so colour components are not limited here.
void colour(ParamBlockDesc2& d, ParamID id, const MCHAR* name, Color def, MapID map, int ctrl) {
  d.param<TYPE_RGBA>(id, name, P_ANIMATABLE, 0).def(def).ui(map, TYPE_COLORSWATCH, {ctrl});
}
// Uses two ids, ctrl and ctrl + 1, so the next control starts at ctrl + 2: the diffuse amount has
// 107 and 108, its shortcut button 109.
void amount(ParamBlockDesc2& d, ParamID id, const MCHAR* name, float def, float hi, MapID map, int ctrl, float step,
            ULONG flags = P_ANIMATABLE) {
  d.param<TYPE_FLOAT>(id, name, flags, 0)
      .def(def)
      .range(0.0f, hi)
      .ui(map, TYPE_SPINNER, {ctrl, ctrl + 1})
      .spinner(EDITTYPE_FLOAT, step);
}
void shortcut(ParamBlockDesc2& d, int slot, MapID map) {
  const HairMapSlot& s = hairMapSlots[slot];
  // The overall slot departs from its table name: the parameter becomes
  // overall_multiplier_shortmap, whereas its map in rollout 5 is texmap_overall.
  MSTR name(slot == kSlotOverall ? u"overall_multiplier" : s.name);
  name += u"_shortmap";
  d.param<TYPE_TEXMAP>(s.shortcut, name.data(), kShortcutFlags, 0)
      .subTexNo(slot)
      .ui(map, TYPE_TEXMAPBUTTON, {s.shortcutButton});
}
void check(ParamBlockDesc2& d, ParamID id, const MCHAR* name, BOOL def, MapID map, int ctrl) {
  d.param<TYPE_BOOL>(id, name, 0, 0).def(def).ui(map, TYPE_SINGLECHEKBOX, {ctrl});
}

void declare(ParamBlockDesc2& d) {
  // The ids below are written out as numbers from 100 to 199, one hundred in all. A control put in
  // between shifts those after it, including the button ids in hairMapSlots.
  KaloMaterials::takeControlIds(100);
  d.rollout(0, 0, 6);
  d.rollout(1, 0, 11);
  d.rollout(2, 0, 12);
  d.rollout(3, 0, 13);
  d.rollout(4, 0, 14);
  d.rollout(5, 0, 7);
  d.rollout(7, 0, 17);
  // Eleven items for the values 0 to 10; the first stands for no preset, which applyPreset
  // ignores.
  d.param<TYPE_INT>(kPreset, u"preset", 0, 0)
      .def(0)
      .range(0, 10)
      .ui(0, TYPE_INTLISTBOX, {100})
      .items({18, 19, 20, 21, 22, 23, 24, 25, 26, 15, 16});
  colour(d, kOverall, u"overall_multiplier", Color(0.9f, 0.9f, 0.9f), 0, 101);
  shortcut(d, kSlotOverall, 0);
  colour(d, kOpacity, u"opacity", Color(1.0f, 1.0f, 1.0f), 0, 103);
  shortcut(d, kSlotOpacity, 0);
  colour(d, kDiffuse, u"diffuse", Color(0.0f, 0.0f, 0.0f), 1, 105);
  shortcut(d, kSlotDiffuse, 1);
  // The wide range up to 1000 uses an automatic spinner step, while the glossiness values, limited
  // to 0 to 1, use a fixed 0.1.
  amount(d, kDiffuseAmount, u"diffuse_amount", 1.0f, 1000.0f, 1, 107, SPIN_AUTOSCALE);
  shortcut(d, kSlotDiffuseAmount, 1);
  colour(d, kPrimarySpecular, u"primary_specular", Color(0.048f, 0.048f, 0.048f), 2, 110);
  shortcut(d, kSlotPrimary, 2);
  amount(d, kPrimaryAmount, u"primary_specular_amount", 0.25f, 1000.0f, 2, 112, SPIN_AUTOSCALE);
  shortcut(d, kSlotPrimaryAmount, 2);
  amount(d, kPrimaryGlossiness, u"primary_glossiness", 0.9f, 1.0f, 2, 115, 0.1f);
  shortcut(d, kSlotPrimaryGlossiness, 2);
  check(d, kLockToTransmission, u"lock_to_transmission", TRUE, 3, 118);
  colour(d, kSecondarySpecular, u"secondary_specular", Color(0.0081f, 0.0025f, 0.0001f), 3, 119);
  shortcut(d, kSlotSecondary, 3);
  amount(d, kSecondaryAmount, u"secondary_specular_amount", 1.0f, 1000.0f, 3, 121, SPIN_AUTOSCALE);
  shortcut(d, kSlotSecondaryAmount, 3);
  amount(d, kSecondaryGlossiness, u"secondary_glossiness", 0.8f, 1.0f, 3, 124, 0.1f);
  shortcut(d, kSlotSecondaryGlossiness, 3);
  colour(d, kTransmission, u"transmission", Color(0.09f, 0.05f, 0.01f), 4, 127);
  shortcut(d, kSlotTransmission, 4);
  amount(d, kTransmissionAmount, u"transmission_amount", 1.0f, 1000.0f, 4, 129, SPIN_AUTOSCALE);
  shortcut(d, kSlotTransmissionAmount, 4);
  amount(d, kTransmissionLength, u"transmission_glossiness_length", 0.5f, 1.0f, 4, 132, 0.1f);
  shortcut(d, kSlotTransmissionLength, 4);
  amount(d, kTransmissionWidth, u"transmission_glossiness_width", 0.5f, 1.0f, 4, 135, 0.1f);
  shortcut(d, kSlotTransmissionWidth, 4);
  check(d, kOpaqueForShadows, u"opaque_for_shadows", FALSE, 6, 138);
  check(d, kOpaqueForGI, u"opaque_for_GI", FALSE, 6, 139);
  check(d, kSimplifyForGI, u"simplify_for_gi", TRUE, 6, 140);
  check(d, kUseCachedGI, u"use_cached_gi", TRUE, 6, 141);
  // Rollout 5 shows the overall slot first.
  const int order[kSlotCount] = {kSlotOverall, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  // Continues after the check box 141 with four ids for each slot: overall has 142 to 145, diffuse
  // 146 to 149. Fourteen slots end at 197, just before the light multiplier's 198.
  int ctrl = 142;
  for (int slot : order) {
    const HairMapSlot& s = hairMapSlots[slot];
    MSTR name(u"texmap_");
    name += s.name;
    d.param<TYPE_TEXMAP>(s.map, name.data(), 0, 0).subTexNo(slot).ui(5, TYPE_TEXMAPBUTTON, {ctrl});
    MSTR on = name;
    on += u"_on";
    // On by default, so a map put into an empty slot takes effect without a further click.
    d.param<TYPE_BOOL>(s.on, on.data(), 0, 0).def(TRUE).ui(5, TYPE_SINGLECHEKBOX, {ctrl + 1});
    MSTR mult = name;
    mult += u"_multiplier";
    d.param<TYPE_FLOAT>(s.multiplier, mult.data(), P_ANIMATABLE, 0)
        .def(100.0f)
        .range(0.0f, 100.0f)
        .ui(5, TYPE_SPINNER, {ctrl + 2, ctrl + 3})
        .spinner(EDITTYPE_FLOAT, 1.0f);
    ctrl += 4;
  }
  // The explicit 0 replaces the default flag, so unlike the other amounts this one cannot be
  // animated.
  amount(d, kLightMultiplier, u"light_multiplier", 1.0f, 1000.0f, 7, 198, 0.1f, 0);
}

// Bound to theClassDesc, whose automatic construction makes the block for each new material;
// declare supplies its parameters.
ParamBlockDesc2 theBlockDesc(0, u"KaloHairMtl parameters", 0, &theClassDesc, P_AUTO_CONSTRUCT | P_AUTO_UI | P_MULTIMAP,
                             0, declare);

}  // namespace

// The objects above are local to this file, so the material's other code gets at them through
// these references and shares the same single instances.
KaloHairMtlClassDesc& hairClassDesc() { return theClassDesc; }
ParamBlockDesc2& hairParamBlockDesc() { return theBlockDesc; }
HairMtlDlgProc& hairDlgProc() { return theDlgProc; }

}  // namespace KaloHair
