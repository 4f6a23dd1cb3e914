// The tweak blocks of the OSL texture and material: 24 slots of nine typed
// parameters each (ids 500 + 10 slot + kind, controls 1000 + 50 slot +
// offset), one descriptor per class. Built per host year: the colour swatch
// with alpha is numbered by each host SDK.
#include "max/core/hostversion.h"
#include "oslplugin.h"

namespace KaloOSLPlugin {
namespace {

void declareTweaks(ParamBlockDesc2& d) { KaloTweaks::declareTweakSlots(d, kTweaksPerBlock, TYPE_COLORSWATCH_FRGBA); }

}  // namespace

ParamBlockDesc2* texTweakBlockDesc() {
  static ParamBlockDesc2 desc(kTweakBlockID, u"KaloOSLTex tweaks", 0, texClassDesc(), 0, 0, declareTweaks);
  return &desc;
}

ParamBlockDesc2* mtlTweakBlockDesc() {
  static ParamBlockDesc2 desc(kTweakBlockID, u"KaloOSLMtl tweaks", 0, mtlClassDesc(), 0, 0, declareTweaks);
  return &desc;
}

namespace {
// Both built when the module loads, after the class descriptors.
[[maybe_unused]] const bool kBuilt = (texTweakBlockDesc(), mtlTweakBlockDesc(), true);
}  // namespace

}  // namespace KaloOSLPlugin
