// The class descriptor, the parameter block and the "Gradients" rollout's
// procedure of the softbox texture, and the library's start.
#include <cstdint>

#include "controls/ciwnd.h"
#include "hostcontrols/dgmanager.h"
#include "hostcontrols/gradientcontrol.h"
#include "hostentry/classdesc.h"
#include "materialscaffold/module.h"
#include "softbox.h"

namespace KaloSoftbox {
namespace {

class SoftboxClassDesc final : public KaloHostEntry::SkeletonClassDesc<Softbox> {
 public:
  DWORD InitialRollupPageState() override { return 0x7fffffff; }
};

// Defined ahead of theBlock, which takes its address: objects in one source file are constructed
// in order of definition.
SoftboxClassDesc theClassDesc;

// The four gradient controls of the rollout and their tables (the key
// colours in the table after the positions).
class SoftboxDlgProc final : public DGManager {
 public:
  // Binds each control by its position table alone. The colour table is found as the next id, so
  // every GradPos in the enum must stay directly followed by its GradCol.
  void configure(IParamMap2*) override {
    bindControl(1010, kVertGradPos, -1, 0);
    bindControl(1034, kHorizGradPos, -1, 0);
    bindControl(1036, kRadGradPos, -1, 0);
    bindControl(1050, kFrameGradPos, -1, 0);
  }
  // Left empty because the procedure is a static object: a delete here would free memory that did
  // not come from new.
  void DeleteThis() override {}
};

SoftboxDlgProc theGradientsProc;

// Declares the block's parameters through small helpers. The map number given to each one is the
// rollout, 0 to 2, that shows its control, and the ids are the ones Update reads by.
void declare(ParamBlockDesc2& d) {
  d.rollout(0, 102, 2);
  d.rollout(1, 107, 12);
  d.rollout(2, 106, 5, 0, 0, &theGradientsProc);
  // White is a neutral default for the tints: the factor is 1 * s + 1 - s = 1 at any strength.
  const auto colour = [&](ParamID id, const MCHAR* name, StringResID text, MapID map, int ctrl) {
    d.param<TYPE_RGBA>(id, name, P_ANIMATABLE, text).def(Color(1.0f, 1.0f, 1.0f)).ui(map, TYPE_COLORSWATCH, {ctrl});
  };
  // Switches start off and carry no animatable flag, so a new texture shows its plain base colour.
  const auto check = [&](ParamID id, const MCHAR* name, MapID map, int ctrl) {
    d.param<TYPE_BOOL>(id, name, 0, 0).def(FALSE).ui(map, TYPE_SINGLECHEKBOX, {ctrl});
  };
  const auto number = [&](ParamID id, const MCHAR* name, StringResID text, double def, double lo, double hi, MapID map,
                          int edit, int spin) {
    d.param<TYPE_FLOAT>(id, name, P_ANIMATABLE, text)
        .def(def)
        .range(lo, hi)
        .ui(map, TYPE_SPINNER, {edit, spin})
        .spinner(EDITTYPE_FLOAT, 0.01f);
  };
  // The tables declare no control of their own; the gradient windows bound in configure edit them.
  // They vary in size so that keys can be added, and the counts passed below, 2 or 3, match what
  // writeDefaultGradients fills in.
  const auto gradient = [&](ParamID pos, const MCHAR* posName, ParamID col, const MCHAR* colName, int keys) {
    d.param<TYPE_FLOAT_TAB>(pos, posName, P_ANIMATABLE | P_VARIABLE_SIZE, 0).tabSize(keys);
    d.param<TYPE_POINT3_TAB>(col, colName, P_ANIMATABLE | P_VARIABLE_SIZE, 0).tabSize(keys);
  };
  colour(kBaseColor, u"baseColor", 7, 0, 1005);
  // Sub-texture number 0 matches the slot that GetSubTexmap and SetSubTexmap answer for.
  d.param<TYPE_TEXMAP>(kBaseTex, u"baseTex", 0, 0).subTexNo(0).ui(0, TYPE_TEXMAPBUTTON, {1001});
  check(kBaseTexOn, u"baseTexOn", 0, 1004);
  check(kBaseTintOn, u"baseTintOn", 0, 1007);
  colour(kBaseTint, u"baseTint", 14, 0, 1006);
  number(kBaseTintStrength, u"baseTintStrength", 16, 0.5, 0.0, 1.0, 0, 1008, 1009);
  number(kBaseMultiplier, u"baseMultiplier", 18, 1.0, -1e6, 1e6, 0, 1011, 1013);
  // The range admits 0, a value at which colorAtUVW skips the gamma step.
  number(kBaseGamma, u"baseGamma", 20, 1.0, 0.0, 100.0, 0, 1014, 1015);
  check(kSpotsOn, u"spotsOn", 1, 1012);
  number(kSpotsMultiplier, u"spotsMultiplier", 23, 1.0, 0.0, 1e6, 1, 1016, 1017);
  // Index 0 adds the spot to the colour and index 1 subtracts it.
  d.param<TYPE_RADIOBTN_INDEX>(kSpotsMode, u"spotsMode", P_ANIMATABLE, 0)
      .def(0)
      .range(0, 1)
      .ui(1, TYPE_RADIO, {1018, 1019});
  number(kSpotsUOffset, u"spotsUOffset", 25, 0.0, -100.0, 100.0, 1, 1026, 1027);
  number(kSpotsUTiling, u"spotsUTiling", 27, 1.0, -100000.0, 100000.0, 1, 1020, 1021);
  check(kSpotsUTilingOn, u"spotsUTilingOn", 1, 1028);
  number(kSpotsVOffset, u"spotsVOffset", 26, 0.0, -100.0, 100.0, 1, 1022, 1023);
  number(kSpotsVTiling, u"spotsVTiling", 28, 1.0, -100000.0, 100000.0, 1, 1024, 1025);
  check(kSpotsVTilingOn, u"spotsVTilingOn", 1, 1029);
  number(kSpotsOuterRadius, u"spotsOuterRadius", 29, 0.5, 0.0, 1.0, 1, 1035, 1037);
  number(kSpotsInnerRadius, u"spotsInnerRadius", 30, double(0.4f), 0.0, 1.0, 1, 1039, 1041);
  number(kSpotsExponents, u"spotsExponents", 31, 1.0, 0.0, 20.0, 1, 1043, 1044);
  check(kSpotsTintOn, u"spotsTintOn", 1, 1033);
  colour(kSpotsTint, u"spotsTint", 32, 1, 1030);
  number(kSpotsTintStrength, u"spotsTintStrength", 33, 0.5, 0.0, 1.0, 1, 1031, 1032);
  check(kVertGradOn, u"vertGradOn", 2, 1038);
  check(kVertGradFlip, u"vertGradFlip", 2, 1045);
  gradient(kVertGradPos, u"vertGradPos", kVertGradCol, u"vertGradCol", 2);
  check(kHorizGradOn, u"horizGradOn", 2, 1040);
  check(kHorizGradFlip, u"horizGradFlip", 2, 1046);
  gradient(kHorizGradPos, u"horizGradPos", kHorizGradCol, u"horizGradCol", 2);
  check(kRadGradOn, u"radGradOn", 2, 1042);
  check(kRadGradFlip, u"radGradFlip", 2, 1047);
  gradient(kRadGradPos, u"radGradPos", kRadGradCol, u"radGradCol", 2);
  check(kFrameGradOn, u"frameGradOn", 2, 1051);
  check(kFrameGradFlip, u"frameGradFlip", 2, 1052);
  gradient(kFrameGradPos, u"frameGradPos", kFrameGradCol, u"frameGradCol", 3);
  check(kFrameTintOn, u"frameTintOn", 2, 1049);
  colour(kFrameTint, u"frameTint", 34, 2, 1055);
  number(kFrameTintStrength, u"frameTintStrength", 35, 0.5, 0.0, 1.0, 2, 1056, 1048);
  number(kFrameNoiseAmount, u"frameNoiseAmount", 36, 0.0, 0.0, 1.0, 2, 1057, 1053);
  // The lower bound is what FrameNoise::configure relies on when it divides by the size: 0.001
  // gives a frequency of 1e6, size 1 gives 1000.
  number(kFrameNoiseSize, u"frameNoiseSize", 37, 1.0, 0.001, 1e6, 2, 1058, 1054);
  number(kFrameNoisePhase, u"frameNoisePhase", 38, 0.0, -1000.0, 1000.0, 2, 1059, 1060);
  check(kFrameNoiseFractal, u"frameNoiseFractal", 2, 1062);
  // At least one level keeps the fractal sum's total above zero. At ten levels the last one
  // samples at 2^9 = 512 times the base frequency.
  d.param<TYPE_INT>(kFrameNoiseLevels, u"frameNoiseLevels", P_ANIMATABLE, 39)
      .def(3)
      .range(1, 10)
      .ui(2, TYPE_SPINNER, {1063, 1064})
      .spinner(EDITTYPE_INT, 1.0f);
}

ParamBlockDesc2 theBlock(0, u"Softbox parameters", 0, &theClassDesc, P_AUTO_CONSTRUCT | P_AUTO_UI | P_MULTIMAP, 0,
                         declare);

// The gradient window class must be registered before a dialog holding such a control is created,
// so this happens at load. It is removed at unload because Windows does not drop a DLL's window
// classes by itself. Thread notifications fall through.
void startLibrary(DWORD reason) {
  if (reason == DLL_PROCESS_DETACH) {
    CIWnd::unregisterClass(KaloHostEntry::moduleHandle(), u"GradientControl");
    return;
  }
  if (reason != DLL_PROCESS_ATTACH) return;
  // Win32 takes a system colour index plus one in place of a real brush handle for a window class,
  // so there is no brush to free.
  const auto brush = reinterpret_cast<HBRUSH>(static_cast<std::uintptr_t>(COLOR_WINDOW + 1));
  CIWnd::registerClass(KaloHostEntry::moduleHandle(), u"GradientControl", createGradientControl, brush);
}

}  // namespace

// Gives softbox.cpp access to the descriptor, which is local to this source file.
ClassDesc2* softboxClassDesc() { return &theClassDesc; }

}  // namespace KaloSoftbox

KALO_HOST_LIBRARY_WITH_HOOK(u"KaloSoftbox plugin", KaloSoftbox::startLibrary, KaloSoftbox::softboxClassDesc())
