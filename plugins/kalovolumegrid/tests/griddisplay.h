// The virtual display of the grid's tests that open the curve control (the
// render rollouts, the floating window): started by the first of them only,
// the other tests of the grid need none.
#pragma once

#include "wxfixture.h"

namespace KaloVolumeGridPlugin {

inline GUIHandler* startDisplay() {
  static WxTest::Display display;
  static const bool started = (display.SetUp(), true);
  (void)started;
  return WxTest::gui();
}

}  // namespace KaloVolumeGridPlugin
