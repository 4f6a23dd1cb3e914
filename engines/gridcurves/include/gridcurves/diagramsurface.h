#pragma once
// A layer window tied to a host window (kind 8) that shows a curve control
// living in a toolkit home of its own: its strip and curve area are painted
// into the host window's surface, at their places in the control, and the
// host window's mouse, wheel and keys reach them in their own coordinates
// (a press keeps the rest of its gesture, as a captured mouse does). The
// control's value boxes stay in its home.
#include <cstdint>
#include <vector>

#include "gridcurves/curvecontrol.h"

namespace QX_GUI {

class TorvinDiagramSurface : public GenWnd {
 public:
  explicit TorvinDiagramSurface(std::uint32_t background) : background(background) {}
  int wantsPaint(PaintStruct*) override { return 1; }
  int paint(PaintStruct* ctx) override;
  int onMouseMove(int x, int y, int c, int s) override;
  int onLButtonDown(int x, int y, int c, int s) override;
  int onLButtonUp(int x, int y, int c, int s) override;
  int onLButtonDblClk(int x, int y, int c, int s) override;
  int onRButtonDown(int x, int y, int c, int s) override;
  int onMouseWheel(int rotation, int x, int y) override;
  int onKeyUp(int key) override;
  // Asks the host window for a paint.
  void repaint();

 protected:
  // The control shown, or null.
  virtual TorvinCurveControl* shownControl() const = 0;

 private:
  std::vector<GenWnd*> parts() const;
  GenWnd* partAt(int x, int y) const;
  template <class F>
  int route(int x, int y, F&& f);
  const std::uint32_t background;
  GenWnd* grabbed = nullptr;
};

}  // namespace QX_GUI
