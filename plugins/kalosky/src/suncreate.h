// The sun's creation command mode and creation callback: click for the sun,
// drag to its target, release.
#pragma once

#include "lightscaffold/createmode.h"
#include "skyplugin.h"

namespace KaloSkyPlugin {

struct SunCreateTraits {
  static void prepare(KaloSun* sun, IObjCreate* ip, BOOL&) { sun->BeginEditParams(ip, 1, nullptr); }
  // The host's light colour, each component times 255, truncated.
  static DWORD wireColour(KaloSun*);
  static const MCHAR* undoName() { return u"Create KaloSun"; }
  static int freeMoveCursor() { return 6; }
  // The sun joins the scene's lights, then the sky may become the
  // environment, inside the creation's undo record.
  static void placed(KaloSun*, IObjCreate* ip, INode* node);
};

using KaloSunCreateMouseCallback = KaloLights::TargetedCreateCallback<KaloSun>;
// One sun and target node per creation, under one undo record
// "Create KaloSun".
using KaloSunCreateMode = KaloLights::TargetedCreateMode<KaloSun, SunCreateTraits, 116608>;

KaloSunCreateMode& sunCreateMode();
KaloSunCreateMouseCallback& sunCreateCallback();

}  // namespace KaloSkyPlugin
