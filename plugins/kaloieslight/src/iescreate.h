// The IES light's creation command mode and creation callback.
#pragma once

#include "ieslight.h"
#include "lightscaffold/createmode.h"

namespace KaloIESLight {

struct IESCreateTraits {
  static void prepare(KaloIES* light, IObjCreate* ip, BOOL& targeted);
  static DWORD wireColour(KaloIES* light);
  static const MCHAR* undoName() { return u"Create Kalo IES light"; }
  static int freeMoveCursor() { return SYSCUR_SELECT; }
};

using KaloIESCreateMouseCallback = KaloLights::TargetedCreateCallback<KaloIES>;
// Click for the light, drag to the target, release: one light (and target)
// node per creation under one undo record "Create Kalo IES light".
using KaloIESCreateMode = KaloLights::TargetedCreateMode<KaloIES, IESCreateTraits, 116608>;

KaloIESCreateMode& iesCreateMode();
KaloIESCreateMouseCallback& iesCreateCallback();

}  // namespace KaloIESLight
