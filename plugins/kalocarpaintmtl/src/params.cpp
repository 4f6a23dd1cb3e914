// The static objects of the library, in the order they must be built: the
// car paint's class descriptor, parameter-block descriptor and dialog
// procedure, then the flakes material's. The blocks take their control
// identifiers from the library's counter in that order (100 to 200, then
// 201 to 246).
#include "carpaint.h"
#include "materialscaffold/module.h"

namespace KaloCarPaint {
namespace {

// A row's position is its sub-texture index, so the rows must stand in the order of the kSlot
// constants that declareCarPaint and the render code index with. Row 8, for example, is the coat
// bump and row 9 the coat glossiness. The table stays writable because declareProxy stores each
// button's control identifier in it. A row with -1 as its proxy has no such button.
SubTexSlot theCarPaintSlots[kCarPaintSlots] = {
    {1, 2, 3, kBaseColorProxy, -1, u"base_color_texture", 0},
    {5, 6, 7, kBaseReflectionProxy, -1, u"base_reflection_texture", 0},
    {9, 10, 11, kBaseGlossinessProxy, -1, u"base_glossiness_texture", 0},
    {13, 14, 15, kFlakeColorProxy, -1, u"flake_color_texture", 1},
    {17, 18, 19, kFlakeGlossinessProxy, -1, u"flake_glossiness_texture", 1},
    {21, 22, 23, kFlakeOrientationProxy, -1, u"flake_orientation_texture", 1},
    {28, 29, 30, kCoatColorProxy, -1, u"coat_color_texture", 2},
    {32, 33, 34, kCoatStrengthProxy, -1, u"coat_strength_texture", 2},
    {43, 44, 45, -1, -1, u"coat_bump_texture", 2},
    {40, 41, 42, kCoatGlossinessProxy, -1, u"coat_glossiness_texture", 2},
    {kEnvMap, kEnvMapOn, -1, -1, -1, u"environment_override_texture", 4},
    {55, 56, 57, -1, -1, u"base_bump_texture", 0},
    {62, 63, 64, -1, -1, u"displacement_texture", 4},
};

// The first three rows and the override repeat the parameter ids of the car paint's rows 3, 4, 5
// and 10, packed into 0 to 3. FlakesMtl::getBSDF reads the cached slots by these literal
// positions, so reordering rows means changing it too.
SubTexSlot theFlakesSlots[4] = {
    {13, 14, 15, kFlakeColorProxy, -1, u"flake_color_texture", 1},
    {17, 18, 19, kFlakeGlossinessProxy, -1, u"flake_glossiness_texture", 1},
    {21, 22, 23, kFlakeOrientationProxy, -1, u"flake_orientation_texture", 1},
    {kEnvMap, kEnvMapOn, -1, -1, -1, u"environment_override_texture", 4},
};

// The order of the calls fixes the control identifiers, because each row takes the next ones from
// a running counter: the base colour swatch gets 100 and its proxy button 101. A row inserted in
// the middle shifts every identifier after it, those of the flakes block included.
void declareCarPaint(ParamBlockDesc2& d) {
  d.rollout(0, 0, 1);
  d.rollout(1, 0, 2);
  d.rollout(2, 0, 3);
  d.rollout(3, 0, 4);
  d.rollout(4, 0, 5);
  SubTexSlot* s = theCarPaintSlots;
  using KaloMaterials::takeControlIds;
  d.param<TYPE_RGBA>(kBaseColor, u"base_color", P_ANIMATABLE, 0)
      .def(Color(0.3f, 0.4f, 0.5f))
      .ui(0, TYPE_COLORSWATCH, {takeControlIds(1)});
  // The same index picks the table row and becomes the sub-texture number, so the two arguments
  // must agree for the button to stand for its own slot.
  declareProxy(d, s[kSlotBaseColor], kSlotBaseColor);
  floatRow(d, kBaseReflection, u"base_reflection", P_ANIMATABLE, 0.5, 0.0, 1.0, 0, 0.1f);
  declareProxy(d, s[kSlotBaseReflection], kSlotBaseReflection);
  floatRow(d, kBaseGlossiness, u"base_glossiness", P_ANIMATABLE, 0.6, 0.0, 1.0, 0, 0.1f);
  declareProxy(d, s[kSlotBaseGlossiness], kSlotBaseGlossiness);
  d.param<TYPE_BOOL>(kBaseTraceReflections, u"base_trace_reflections", 0, 0)
      .def(TRUE)
      .ui(0, TYPE_SINGLECHEKBOX, {takeControlIds(1)});

  // In both slot tables the glossiness and orientation rows directly follow the flake colour row
  // whose index is passed.
  declareFlakeRows(d, s, kSlotFlakeColor, true);

  d.param<TYPE_RGBA>(kCoatColor, u"coat_color", P_ANIMATABLE, 0)
      .def(Color(1.0f, 1.0f, 1.0f))
      .ui(2, TYPE_COLORSWATCH, {takeControlIds(1)});
  declareProxy(d, s[kSlotCoatColor], kSlotCoatColor);
  // The spinner step is a tenth of the other rows' step, since a step of 0.1 would jump past the
  // default of 0.05.
  floatRow(d, kCoatStrength, u"coat_strength", P_ANIMATABLE, 0.05, 0.0, 1.0, 2, 0.01f);
  declareProxy(d, s[kSlotCoatStrength], kSlotCoatStrength);
  floatRow(d, kCoatGlossiness, u"coat_glossiness", P_ANIMATABLE, 1.0, 0.0, 1.0, 2, 0.1f);
  declareProxy(d, s[kSlotCoatGlossiness], kSlotCoatGlossiness);
  d.param<TYPE_BOOL>(kCoatTraceReflections, u"coat_trace_reflections", 0, 0)
      .def(TRUE)
      .ui(2, TYPE_SINGLECHEKBOX, {takeControlIds(1)});

  declareOptionRows(d);
  declareMapRows(d, s, kCarPaintSlots, kSlotEnvironment);
}

// The rollouts keep the numbers 1, 3 and 4 they have in the car paint, so the shared row helpers
// and the proxyRollout values in the slot table fit both blocks.
void declareFlakes(ParamBlockDesc2& d) {
  d.rollout(1, 0, 2);
  d.rollout(3, 0, 4);
  d.rollout(4, 0, 5);
  declareFlakeRows(d, theFlakesSlots, 0, false);
  declareOptionRows(d);
  declareMapRows(d, theFlakesSlots, 4, 3);
}

CarPaintClassDesc theCarPaintClassDesc;
// The descriptor takes the address of the class descriptor above, and its rows draw their
// identifiers before those of the flakes block below.
ParamBlockDesc2 theCarPaintBlockDesc(0, u"KaloCarPaint parameters", 0, &theCarPaintClassDesc,
                                     P_AUTO_CONSTRUCT | P_AUTO_UI, 0, declareCarPaint);
PaintDlgProc theCarPaintDlgProc;
FlakesClassDesc theFlakesClassDesc;
ParamBlockDesc2 theFlakesBlockDesc(0, u"KaloFlakes parameters", 0, &theFlakesClassDesc, P_AUTO_CONSTRUCT | P_AUTO_UI, 0,
                                   declareFlakes);
PaintDlgProc theFlakesDlgProc;

}  // namespace

// The accessors hand out objects with static storage, so a static initialiser in another source
// file can't count on them being constructed yet.
CarPaintClassDesc& carPaintClassDesc() { return theCarPaintClassDesc; }
FlakesClassDesc& flakesClassDesc() { return theFlakesClassDesc; }
ParamBlockDesc2& carPaintBlockDesc() { return theCarPaintBlockDesc; }
ParamBlockDesc2& flakesBlockDesc() { return theFlakesBlockDesc; }
PaintDlgProc& carPaintDlgProc() { return theCarPaintDlgProc; }
PaintDlgProc& flakesDlgProc() { return theFlakesDlgProc; }
SubTexSlot* carPaintSlots() { return theCarPaintSlots; }
SubTexSlot* flakesSlots() { return theFlakesSlots; }

}  // namespace KaloCarPaint

// The order of the two descriptors is the class index the host asks for: 0 is the car paint, 1 the
// flakes.
KALO_HOST_LIBRARY(u"KaloCarPaintMtl plugin", &KaloCarPaint::carPaintClassDesc(), &KaloCarPaint::flakesClassDesc())
