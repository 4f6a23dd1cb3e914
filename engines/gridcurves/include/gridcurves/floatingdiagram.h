#pragma once
// The floating enlarged copy of a curve control as a top-level window of
// the GUI layer: at least 150 x 150, its moves and sizes kept in the source
// control's look (so the next expansion opens there), its close box acting
// as "Collapse".
#include "gridcurves/curvecontrol.h"

namespace QX_GUI {

class FloatingDiagramWindow;

class TorvinCurveControlExpandLayer : public TorvinCurveControlExpandInterface {
 public:
  static constexpr int minimumSize = 150;
  ~TorvinCurveControlExpandLayer() override;
  bool open(GUIHandler* handler, const char* caption, int x, int y, int width, int height, int hasCurve,
            int hasGradient, TorvinCurveControl* source) override;
  void close() override;
  TorvinCurveControl* control() override { return copy; }
  // The window's rectangle, or the last one seen once it is gone.
  void getRect(int* x, int* y, int* width, int* height) override;
  GenWnd* window() const;

 private:
  friend class FloatingDiagramWindow;
  FloatingDiagramWindow* frame = nullptr;
  TorvinCurveControl* copy = nullptr;
  int last[4] = {-1, -1, 512, 512};
};

class TorvinCurveControlExpandAllocatorLayer : public TorvinCurveControlExpandAllocatorInterface {
 public:
  TorvinCurveControlExpandInterface* create() override { return new TorvinCurveControlExpandLayer(); }
  void release(TorvinCurveControlExpandInterface* e) override { delete e; }
};

}  // namespace QX_GUI
