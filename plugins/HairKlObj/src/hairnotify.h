// Before a render with the suite's renderer, when the host's Hair and Fur
// render effect renders by method 3: one helper node per enabled Hair and
// Fur modifier of the scene, holding a HairKlObject with that modifier's
// place in the hair list as its hair index, and the hair-primitive library
// bound; after the render the helper nodes go and the library is released.
#pragma once

#include <vector>

#include "max/core/maths.h"

class INode;
class Modifier;
class RendParams;

namespace HairKl {

constexpr Class_ID kHairFurModClassId{0x08d69a9a, 0x1c3bcf66};
constexpr Class_ID kHairFurEffectClassId{0x3ae606b9, 0x141d4589};
constexpr Class_ID kHairNodeObjectClassId{0x3b206c9c, 0x6edf4fa0};
constexpr Class_ID kKaloRendererClassId{0x73bab286, 0x77f8fd0c};

struct HairEntry {
  Modifier* mod;
  INode* node;
};

// The enabled Hair and Fur modifiers of the scene under `root`, by node
// identity, each node's from the bottom of its stack up; hidden nodes only
// when they render.
std::vector<HairEntry> collectHairList(INode* root, TimeValue t, bool includeHidden);

// The helper nodes made for the render now running.
std::vector<INode*>& helperNodes();

void preRenderHair(RendParams* params);
// Answers the count of helper nodes deleted.
int postRenderHair();

// The export value of the render effect, or 5 without one.
int hairEffectExportValue();

// The notifications, registered while the library is loaded.
void registerHairNotifications();
void unregisterHairNotifications();

}  // namespace HairKl
