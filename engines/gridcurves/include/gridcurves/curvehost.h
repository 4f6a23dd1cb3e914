#pragma once
// The curve editors on the host: key colours picked in the host's HSV colour
// dialog, and the host's keyboard accelerators off while a layer edit box
// has the keys.
#include "gridcurves/curvecontrol.h"
#include "max/ui/hsvdlg.h"
#include "qxgui/hostfocus.h"

// Live changes recolour the selected keys with code 0; OK reports the
// chosen colour (0), the initial one (1) and the chosen one again (2), so
// that a listener's undo step holds the change from the initial colour;
// Cancel puts the initial colour back (1).
class TorvinColorGradientColorPicker : public HSVCallback, public TorvinColorGradientColorSelectorInterface {
 public:
  void pickColor(QX_GUI::TorvinCurveControl* control, const Rgb& rgb) override;
  void ColorChanged(AColor colour, BOOL buttonUp) override;
  // The host's dialog ends here: accepted is its OK, otherwise Cancel.
  void ButtonUp(BOOL accept) override;

 private:
  void apply(const AColor& c, int code);
  QX_GUI::TorvinCurveControl* control = nullptr;
  AColor initial, current;
  bool accepted = false;
};

class MaxKbdCallback : public QX_GUI::HostFocusCallback {
 public:
  void keyboardTaken() override;
  void keyboardReleased() override;
};

// The one callback of the module.
MaxKbdCallback& maxKbdCallback();
