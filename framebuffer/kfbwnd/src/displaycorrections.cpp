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

namespace {

// The cube root of c > 0 in single precision, as the display path has
// always computed it: c = m 2^e with m in [1, 2), three Newton steps on m
// and the root of 2^(e mod 3) from a table.
float cubeRoot(float c) {
  int e = 0;
  float m = std::frexp(c, &e) * 2.0f;
  e -= 1;
  int q = e / 3, r = e % 3;
  if (r < 0) {
    r += 3;
    q -= 1;
  }
  float y = 1.12996f;
  for (int i = 0; i < 3; ++i) y = (2.0f * y + m / (y * y)) / 3.0f;
  static const float rootsOfTwo[3] = {1.0f, 1.2599211f, 1.587401f};
  return std::ldexp(y * rootsOfTwo[r], q);
}

}  // namespace

float SRGBNotify::encode(float v) {
  if (v <= 0.0031308f) return v * 12.92f;
  if (!std::isfinite(v)) return v;  // NaN and +inf pass
  // v^(1/2.4) = v^(5/12) = cbrt(v) * cbrt(v)^(1/4).
  const float t = cubeRoot(v);
  return 1.055f * (t * std::sqrt(std::sqrt(t))) - 0.055f;
}

int SRGBNotify::apply(float* rgb, const float*, int count, int, int, int path) {
  if (path != 0 || count <= 0 || !rgb) return -1;
  for (int i = 0; i < count * 3; ++i) rgb[i] = encode(rgb[i]);
  return -1;
}
