#pragma once
// The floating enlarged copy of a curve control on the host: a native
// window of class "TorvinFDExpandedDiagramContainerClass" owned by the
// host's main window and registered with the host as a dialog window. A
// layer window tied to it (kind 8) shows the copy; the window is never
// sized below 150 x 150, its moves reach the source control's look at once
// (so the next expansion opens there), and its close box acts as
// "Collapse".
#include "gridcurves/curvecontrol.h"
#include "win32/ui.h"

namespace QX_GUI {

class ExpandedDiagramSurface;

class TorvinCurveControlExpand3dsMax : public TorvinCurveControlExpandInterface {
 public:
  static constexpr int minimumSize = 150;
  static constexpr const WCHAR* className = u"TorvinFDExpandedDiagramContainerClass";
  // The module whose icon resource 140 the window class takes.
  explicit TorvinCurveControlExpand3dsMax(HINSTANCE module) : module(module) {}
  ~TorvinCurveControlExpand3dsMax() override;
  TorvinCurveControlExpand3dsMax(const TorvinCurveControlExpand3dsMax&) = delete;
  TorvinCurveControlExpand3dsMax& operator=(const TorvinCurveControlExpand3dsMax&) = delete;

  // False (nothing left open) when the window, its tie or the copy cannot
  // be made.
  bool open(GUIHandler* handler, const char* caption, int x, int y, int width, int height, int hasCurve,
            int hasGradient, TorvinCurveControl* source) override;
  void close() override;
  TorvinCurveControl* control() override { return floating; }
  // The window's rectangle (the last one it had once it is gone).
  void getRect(int* x, int* y, int* width, int* height) override;

  HWND window() const { return hwnd; }
  // The layer window tied to the native window, while it is.
  GenWnd* hostWindow() const;

  static LRESULT windowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

 private:
  friend class ExpandedDiagramSurface;
  void keepRect();
  HINSTANCE module;
  HWND hwnd = nullptr;
  ExpandedDiagramSurface* surface = nullptr;
  // The copy's toolkit home, off the screen (its windows are drawn in the
  // native window).
  GenWnd* home = nullptr;
  TorvinCurveControl* floating = nullptr;
  int last[4] = {-1, -1, 512, 512};
};

class TorvinCurveControlExpandAllocator3dsMax : public TorvinCurveControlExpandAllocatorInterface {
 public:
  explicit TorvinCurveControlExpandAllocator3dsMax(HINSTANCE module) : module(module) {}
  TorvinCurveControlExpandInterface* create() override { return new TorvinCurveControlExpand3dsMax(module); }
  void release(TorvinCurveControlExpandInterface* e) override { delete e; }

 private:
  HINSTANCE module;
};

}  // namespace QX_GUI
