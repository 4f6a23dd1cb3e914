/*
 * Applies the curve and sRGB display corrections to pixel rows. For the curve, beginApply takes
 * the path's lock and copies the control's curve, apply evaluates that copy, and endApply releases
 * the lock. The lock is held even when there is no source, so each beginApply needs its endApply
 * with the same path.
 */
#include "kfbwnd/displaycorrections.h"

#include <cmath>

int CCNotify::beginApply(int path) {
  (path == 0 ? liveLock : otherLock).enter();
  BezierBaseControl* control = source;
  if (!control) return 0;
  control->lock.enter();
  if (BezierCurve* c = control->curve(0)) (path == 0 ? liveCurve : otherCurve) = *c;
  control->lock.leave();
  return 0;
}

int CCNotify::endApply(int path) {
  (path != 0 ? otherLock : liveLock).leave();
  return 0;
}

int CCNotify::apply(float* rgb, const float*, int count, int, int, int path) {
  if (!owner || !rgb) return -1;
  const int n = count > 0 ? count * 3 : 0;
  if (path == 0) {
    for (int i = 0; i < n; ++i) rgb[i] = liveCurve.evalCached(rgb[i]);
  } else {
    for (int i = 0; i < n; ++i) rgb[i] = otherCurve.eval(rgb[i]);
  }
  return -1;
}

float SRGBNotify::encode(float v) {
  if (v <= 0.0031308f) return v * 12.92f;
  return 1.055f * std::pow(v, 1.0f / 2.4f) - 0.055f;
}

int SRGBNotify::apply(float* rgb, const float*, int count, int, int, int path) {
  if (path != 0 || count <= 0 || !rgb) return -1;
  for (int i = 0; i < count * 3; ++i) rgb[i] = encode(rgb[i]);
  return -1;
}
