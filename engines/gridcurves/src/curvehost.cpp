/*
 * Opens the 3ds Max colour dialog on a colour of a control's gradient strip and passes its changes
 * to the strip as they happen; it also turns Max's keyboard accelerators off while the keyboard is
 * taken.
 */
#include "gridcurves/curvehost.h"

#include "max/core/interface.h"
#include "max/ui/accelerators.h"

void TorvinColorGradientColorPicker::pickColor(QX_GUI::TorvinCurveControl* c, const Rgb& rgb) {
  control = c;
  initial = current = AColor(rgb.r, rgb.g, rgb.b, 1.0f);
  accepted = false;
  AColor edited = initial;
  Interface* ip = GetCOREInterface();
  HSVDlg_Do(ip ? ip->GetMAXHWnd() : nullptr, &edited, nullptr, this, _M("Gradient Color"));
}

void TorvinColorGradientColorPicker::apply(const AColor& c, int code) {
  if (!control || !control->gradientStrip()) return;
  control->gradientStrip()->setSelectedColour(Rgb{c.r, c.g, c.b}, code, false);
}

void TorvinColorGradientColorPicker::ColorChanged(AColor c, BOOL) {
  if (!control || !control->gradientStrip()) return;
  current = c;
  apply(c, 0);
  if (Interface* ip = GetCOREInterface()) ip->RedrawViews(ip->GetTime(), REDRAW_NORMAL);
}

void TorvinColorGradientColorPicker::ButtonUp(BOOL accept) {
  // Accepting sends the final colour with code 0, the starting one with code 1, then the final one
  // with code 2. Cancelling sends the starting colour with code 1, but not after an accept.
  if (accept) {
    accepted = true;
    apply(current, 0);
    apply(initial, 1);
    apply(current, 2);
  } else if (!accepted) {
    apply(initial, 1);
  }
}

void MaxKbdCallback::keyboardTaken() { DisableAccelerators(); }
void MaxKbdCallback::keyboardReleased() { EnableAccelerators(); }

MaxKbdCallback& maxKbdCallback() {
  static MaxKbdCallback callback;
  return callback;
}
