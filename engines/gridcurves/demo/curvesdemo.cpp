// kalo_curves_demo OUTDIR: the fire diagram (a gradient strip over a curve
// area with its value boxes and "Expand" button) and the smoke colour
// diagram (a strip alone) on the display (DISPLAY; the demo runs it under
// Xvfb), read back from the X server and written as OUTDIR/curve_editor.png
// and OUTDIR/gradient_editor.png.
#include <wx/wx.h>

#include <cstdio>
#include <string>
#include <vector>

#include "gridcurves/curvecontrol.h"
#include "kutils/replacingfile.h"
#include "qxgui/wxbackend.h"
#include "win32/hooks.h"

namespace {

using QX_GUI::GenWnd;
using QX_GUI::TorvinCurveControl;

// The frame and the panel are locals of main, so nothing may delete them when they detach; the
// empty override leaves their lifetime to that scope.
struct Kept : GenWnd {
  void onDetached() override {}
};

// Never asked to open: the demo shows the button only.
struct NoFloating : TorvinCurveControlExpandAllocatorInterface {
  TorvinCurveControlExpandInterface* create() override { return nullptr; }
  void release(TorvinCurveControlExpandInterface*) override {}
};

// An empty string from the save call means success. The sizes are printed only then, and a failure
// is reported here, so the caller needs just the bool.
bool writeCapture(GenWnd* w, const std::string& path) {
  int width = 0, height = 0;
  const std::string error = QX_GUI::saveClientAreaPNG(w, path, &width, &height);
  if (!error.empty()) {
    std::fprintf(stderr, "kalo_curves_demo: %s\n", error.c_str());
    return false;
  }
  std::printf("%s (%d x %d)\n", path.c_str(), width, height);
  return true;
}

ColorCurveData fireColours() {
  ColorCurveData g;
  g.insertPoint(0.0f, Rgb{0.05f, 0.0f, 0.0f});
  g.insertPoint(0.35f, Rgb{0.8f, 0.1f, 0.0f});
  g.insertPoint(0.7f, Rgb{1.0f, 0.6f, 0.1f});
  g.insertPoint(1.0f, Rgb{1.0f, 1.0f, 0.8f});
  return g;
}

}  // namespace

int main(int argc, char** argv) {
  // Exit status 2 marks wrong usage; 1 marks a failure at run time.
  if (argc != 2) {
    std::fprintf(stderr, "usage: kalo_curves_demo OUTDIR\n");
    return 2;
  }
  GUIHandler* gui = QX_GUI::startGuiInHostThread(nullptr, nullptr);
  if (!gui) {
    std::fprintf(stderr,
                 "kalo_curves_demo: the toolkit did not start: no X display (DISPLAY unset or not reachable); run it "
                 "on a display or under xvfb-run -a\n");
    return 1;
  }
  Kept frame, panel;
  // The || stops at the first failure, so the panel is never created under a frame that has no
  // native window.
  if (frame.createNative(gui, nullptr, "Fire Diagram", 0x1 | 0x200 | 0x4, 0, 0, 20, 20, 420, 560) != 0 ||
      panel.createNative(gui, &frame, "", 0x20, 0, 0, 0, 0, 420, 560) != 0) {
    std::fprintf(stderr, "kalo_curves_demo: no window\n");
    return 1;
  }
  panel.setBackgroundColour(0x444444);
  auto* fire = new TorvinCurveControl();
  fire->create(gui, "Fire Diagram", &panel, 10, 10, 400, 300, 1, 1, new NoFloating, nullptr);
  CurveControlLook look;
  // The four limits hold two lows, then two highs, so indices 1 and 3 bound the vertical axis.
  // Here -0.1 to 1.1 leaves 0.1 of room around curve values of 0 to 1.
  look.viewLimits[1] = -0.1f;
  look.viewLimits[3] = 1.1f;
  look.pointClamps[1] = -0.1f;
  look.pointClamps[3] = 1.1f;
  // The default domain is empty because its low end exceeds its high end; 0.1 < 0.9 makes
  // domainEmpty() false.
  look.domain[0] = 0.1f;
  look.domain[1] = 0.9f;
  look.evaluationMode = 1;
  fire->setLook(look);
  CurveData power;
  const float xs[] = {0.0f, 0.3f, 0.6f, 1.0f}, ys[] = {0.0f, 0.15f, 0.7f, 1.0f};
  for (int i = 0; i < 4; ++i) power.insertPoint(xs[i], ys[i]);
  power.setKind(2, TrxRenderSets::kSmoothBezier, 1.0f);
  fire->setCurve(power, true);
  fire->setGradient(fireColours());
  // The selection is written straight into the curve, without a mouse event, so the value boxes
  // must be updated by hand afterwards. It needs the points from setCurve: 4 points give index 3,
  // while an empty curve would turn -1 into a huge size_t.
  fire->curveArea()->curve.selected[size_t(fire->curveArea()->curve.pointCount() - 1)] = 1;
  fire->curveArea()->updateValueBoxes();

  auto* smoke = new TorvinCurveControl();
  smoke->create(gui, "Smoke Color Diagram", &panel, 10, 330, 400, 60, 0, 1, nullptr, nullptr);
  ColorCurveData grey;
  grey.insertPoint(0.0f, Rgb{0.1f, 0.1f, 0.12f});
  grey.insertPoint(2.0f, Rgb{0.85f, 0.85f, 0.9f});
  smoke->setGradient(grey);

  frame.show(0);
  panel.show(0);
  // The captures read what is on the display, so the windows need this time to paint first.
  QX_GUI::runHostMessageLoop(700);
  const std::string out = argv[1];
  const bool ok = writeCapture(fire, out + "/curve_editor.png") && writeCapture(smoke, out + "/gradient_editor.png");
  // Runs after a failed capture too, and before the locals go out of scope.
  frame.destroyNative();
  QX_GUI::runHostMessageLoop(50);
  if (!ok) {
    std::fprintf(stderr, "kalo_curves_demo: a diagram could not be read back\n");
    return 1;
  }
  return 0;
}
