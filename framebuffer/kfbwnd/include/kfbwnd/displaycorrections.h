#pragma once
// The two display corrections the frame-buffer window owns itself: the
// curve of the curve panel on every colour channel, and the sRGB display
// encoding.
//
// The curve is edited on the GUI thread while conversions read it, so each
// conversion path works on a private copy taken under the editor's lock at
// the start of its pass and held under a lock of its own until the pass
// ends: path 0 (the window's live image) reads its copy through the copy's
// sampling table, one value per table cell; any other path (history images,
// file previews) evaluates its copy exactly.
#include "kfbcurves/beziercontrol.h"
#include "kfbcurves/beziercurve.h"
#include "kfbcurves/curveset.h"
#include "kutils/colcor.h"
#include "kutils/locks.h"

class KFBWnd;

class CCNotify : public BezierControlCB, public ColCor {
 public:
  // The editor whose first curve a pass copies (null: the copies stay as
  // they are).
  void setSource(BezierBaseControl* control) { source = control; }
  BezierBaseControl* getSource() const { return source; }
  void curvesChanged(std::int32_t, std::int32_t, std::int32_t, std::int32_t) override {}
  int beginApply(int path) override;
  int endApply(int path) override;
  int apply(float* rgb, const float* alpha, int count, int x, int y, int path) override;

  KUtils::SimpleCriticalSection liveLock;
  KUtils::SimpleCriticalSection otherLock;
  BezierCurve liveCurve;
  BezierCurve otherCurve;
  KFBWnd* owner = nullptr;

 private:
  BezierBaseControl* source = nullptr;
};

// Linear to sRGB on path 0; negative values scale by 12.92 as small ones
// do, non-finite ones pass as the arithmetic leaves them.
class SRGBNotify : public ColCor {
 public:
  int apply(float* rgb, const float* alpha, int count, int x, int y, int path) override;
  static float encode(float v);
};
