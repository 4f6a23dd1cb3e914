// The host's own Hair and Fur, as a stand-in: its modifier (which turns the
// mesh below it into a hair node's world-state object and carries the
// growth settings), its render effect, and its core interface whose
// function 15 writes the hair data file of the render (every enabled Hair
// and Fur modifier of the scene, in the order the suite's render object
// lists them: hair nodes by node identity, each stack from the bottom up).
#pragma once

#include <string>

#include "max/core/classdesc.h"
#include "max/core/ifnpub.h"
#include "max/scene/triobject.h"

namespace HairFur {

constexpr Class_ID kModClassId{0x08d69a9a, 0x1c3bcf66};
constexpr Class_ID kEffectClassId{0x3ae606b9, 0x141d4589};
constexpr Class_ID kHairNodeObjectClassId{0x3b206c9c, 0x6edf4fa0};
constexpr Interface_ID kHairFPInterfaceId{0x4aa37035, 0x0f3a686d};
constexpr FunctionID kExportDraFunction = 15;

// The modifier's parameters (block 0): the growth settings, and the ones
// the suite's render object reads (71 to 96).
enum ModParam : ParamID {
  kCount = 0,
  kLength = 1,
  kSeed = 2,
  kRootWidth = 3,
  kTipWidth = 4,
  kDroop = 5,
  kKnots = 6,
  kMtlOverrideOn = 71,
  kMtlOverride = 72,
  kFlagA = 73,
  kColorA = 74,
  kFlagB = 94,
  kColorB = 96,
};
// The render effect's (block 0): the render method and the export value.
enum EffectParam : ParamID { kMethod = 9, kExportValue = 13 };

// What a hair node evaluates to: the mesh below the modifier, under Hair
// and Fur's class.
class HairNodeObject : public TriObject {
 public:
  Class_ID ClassID() override { return kHairNodeObjectClassId; }
  void GetClassName(MSTR& s) override { s = u"HairNodeObject"; }
  Object* MakeShallowCopy(ChannelMask channels) override;
};

ClassDesc2* hairFurModDesc();
ClassDesc2* hairFurEffectDesc();

// The core interface (registered by registerHairFur): function 15 (path,
// time, export value) answers 1 when the file is written.
FPInterface* hairFurInterface();
// Writes the hair data file for time t; "" on success.
std::string exportHairData(const std::string& path, TimeValue t, int exportValue);

// The core interface and the render notifications (which tell whether the
// render takes hidden nodes).
void registerHairFur();
void unregisterHairFur();

// A scene with a Hair and Fur modifier has its render effect: added when
// the scene has none (the effect is the stand-in's; released by
// releaseHairEffects).
void ensureHairEffect();
void releaseHairEffects();

}  // namespace HairFur
