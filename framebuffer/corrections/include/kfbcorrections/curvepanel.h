#pragma once
// The curves correction's rollout (kind 5): it hosts the curve editor with
// one curve and does not apply the curve itself; the window's curve stage
// copies the editor's first visible curve under the editor's lock at each
// correction pass. "Reset" returns to the identity curve the panel made.
#include "kfbcorrections/rollout.h"
#include "kfbcurves/beziercontrol.h"

namespace KFBCorrections {

class CurveWnd : public RolloutWnd {
 public:
  CurveWnd();
  BezierControl* getBezierControl() const { return editor; }
  int onCreate() override;
  int onSize(int width, int height) override;

 private:
  BezierControl* editor = nullptr;
};

}  // namespace KFBCorrections
