// How the static hair tree's one-line wide nodes hold their slot boxes: a
// side lies a whole number of steps (1/255 of the frame's extent) in from
// the frame's side of it, the frame being the box the node's parent slot
// decodes to. One float expression at the build and in the walk (in lanes
// the same single operations), so that the build can check what the walk
// will see and round each side outward until the decoded box holds the
// exact one.
#pragma once

#include <cstdint>

namespace KUtils {
namespace HairBoxSteps {

// Taken of each side apart, so that a frame of any finite floats has a
// finite step; zero steps give the frame's own side.
inline float frameStep(float lo, float hi) { return hi * (1.0f / 255.0f) - lo * (1.0f / 255.0f); }
inline float decodeLow(float lo, float step, int q) { return lo + float(q) * step; }
inline float decodeHigh(float hi, float step, int q) { return hi - float(q) * step; }

// The most steps from the frame's low side (high side) whose decoded value
// is still at or below (at or above) x, which lies inside the frame: a
// first guess by division, then stepped until it holds.
inline std::uint8_t stepsFromLow(float lo, float step, float x) {
  int q = 0;
  if (step > 0.0f) {
    const double guess = (double(x) - double(lo)) / double(step);
    q = guess >= 255.0 ? 255 : (guess > 0.0 ? int(guess) : 0);
  }
  while (q > 0 && decodeLow(lo, step, q) > x) q--;
  while (q < 255 && decodeLow(lo, step, q + 1) <= x) q++;
  return std::uint8_t(q);
}

inline std::uint8_t stepsFromHigh(float hi, float step, float x) {
  int q = 0;
  if (step > 0.0f) {
    const double guess = (double(hi) - double(x)) / double(step);
    q = guess >= 255.0 ? 255 : (guess > 0.0 ? int(guess) : 0);
  }
  while (q > 0 && decodeHigh(hi, step, q) < x) q--;
  while (q < 255 && decodeHigh(hi, step, q + 1) >= x) q++;
  return std::uint8_t(q);
}

}  // namespace HairBoxSteps
}  // namespace KUtils
