/*
 * Turns a SunIconState into geometry without touching the host: a list of coloured strokes and a
 * bounding box, both in the node's object space. The two repeat the same radius and arrow
 * formulas, so a change of shape in one has to be made in the other. The size comes from the
 * target's distance, and the stroke order is just the drawing order. The last function is separate
 * and derives the rollout's switches from three parameters.
 */
#include "sunicon.h"

#include <cmath>

namespace KaloSkyPlugin {
namespace {
Point3 P(float x, float y, float z) { return Point3(x, y, z); }
}  // namespace

// Size 1 and a target 100 units away give a radius of about 4.66; without a target it is 0.
double sunIconRadius(const SunIconState& s) {
  const double d = s.hasTarget ? double(s.targetDistance) : 0.0;
  return double(s.sizeMultiplier) * 10.0 * 6.95e5 / 1.4914e8 * d;
}

namespace {
// The target's distance in the node's own units: at distance 100 with a Z axis of length 2 the
// line is 50 long, and the transform stretches it back to 100. A zero axis gives 0 instead of a
// division by zero.
float targetLength(const SunIconState& s) {
  return s.hasTarget && s.zAxisLength != 0.0f ? s.targetDistance / s.zAxisLength : 0.0f;
}
}  // namespace

std::vector<SunIconStroke> sunIconStrokes(const SunIconState& s, const SunIconColors& ui, bool hitTesting,
                                          bool photonCylinder) {
  const float r = static_cast<float>(sunIconRadius(s));
  // Frozen wins over selected, and selected over the enabled switch, so a disabled sun is dimmed
  // to a quarter only while neither applies.
  Color c = s.frozen ? ui.frozen : s.selected ? ui.selection : s.enabled ? ui.lightObject : ui.lightObject * 0.25f;
  std::vector<SunIconStroke> out;
  SunIconStroke circle{{}, c};
  circle.points.push_back(P(r, 0.0f, 0.0f));
  // The last step, i = 20, comes back to angle 0 and closes the circle: 21 points for 20 segments.
  for (int i = 1; i <= 20; i++) {
    const double a = 2.0 * M_PI * i / 20.0;
    circle.points.push_back(P(float(r * std::cos(a)), float(r * std::sin(a)), 0.0f));
  }
  out.push_back(circle);
  out.push_back({{P(-r, 0, 0), P(r, 0, 0)}, c});
  out.push_back({{P(0, -r, 0), P(0, r, 0)}, c});
  // All three are negative because the arrow points down -Z. For r = 10 the tip a is about -7.07,
  // the barbs start at height g, about -5.66, and spread by f, about 1.41, to each side.
  const float a = -std::sqrt(2.0f * r * r) / 2.0f, f = 0.2f * a, g = 0.8f * a;
  out.push_back({{P(0, 0, 0), P(0, 0, a)}, c});
  out.push_back({{P(-f, 0, g), P(0, 0, a), P(f, 0, g)}, c});
  out.push_back({{P(0, -f, g), P(0, 0, a), P(0, f, g)}, c});
  SunIconStroke marker{{P(0, 0, 0)}, c};
  marker.marker = true;
  out.push_back(marker);
  if (s.hasTarget) {
    const float L = targetLength(s);
    Color lc = c;
    // A selected sun's line doesn't take the selection colour. A wire colour exactly equal to the
    // light colour counts as not customised and gives the target line colour, halved when
    // disabled; another wire colour is used as it is.
    if (!s.frozen && !s.dependent) {
      const bool plainWire =
          s.wire.r == ui.lightObject.r && s.wire.g == ui.lightObject.g && s.wire.b == ui.lightObject.b;
      lc = plainWire ? (s.enabled ? ui.targetLine : ui.targetLine * 0.5f) : s.wire;
    }
    // The shorter line keeps a click at the target's end from picking the sun: for L = 50 it stops
    // at -45.
    out.push_back({{P(0, 0, 0), P(0, 0, hitTesting ? -0.9f * L : -L)}, lc});
  }
  if (photonCylinder && !hitTesting) {
    const float R = s.photonRadius, L = s.hasTarget ? s.targetDistance : 0.0f;
    if (L >= 1e-6f) {
      const Color pc(0.5f, 0.8f, 0.5f);
      auto at = [&](int i, float z) {
        const double ang = 2.0 * M_PI * i / 40.0;
        return P(float(R * std::cos(ang)), float(R * std::sin(ang)), z);
      };
      for (int i = 1; i <= 40; i++) {
        out.push_back({{at(i - 1, 0.0f), at(i, 0.0f)}, pc});
        out.push_back({{at(i - 1, -L), at(i, -L)}, pc});
        // True for i = 1, 11, 21 and 31, which puts four side lines at 0, 90, 180 and 270 degrees.
        if ((i - 1) % 10 == 0) out.push_back({{at(i - 1, -L), at(i - 1, 0.0f)}, pc});
      }
    }
  }
  return out;
}

Box3 sunIconLocalBox(const SunIconState& s) {
  Box3 box;
  const float r = static_cast<float>(sunIconRadius(s));
  const float a = -std::sqrt(2.0f * r * r) / 2.0f, f = 0.2f * a, g = 0.8f * a;
  // Two opposite corners are enough to enclose the circle and the cross; the other points cover
  // the arrow.
  for (const Point3& p : {P(-r, -r, 0), P(r, r, 0), P(0, 0, a), P(-f, 0, g), P(f, 0, g), P(0, -f, g), P(0, f, g)})
    box += p;
  const float L = targetLength(s);
  if (s.hasTarget) box += P(0, 0, -L);
  if (s.selected) {
    const float R = s.photonRadius;
    for (const Point3& p : {P(-R, -R, 0), P(R, R, 0), P(-R, -R, -L), P(R, R, -L)}) box += p;
  }
  return box;
}

SunControlStates sunControlStates(int skyModel, bool affectDiffuse, bool affectSpecular) {
  return {skyModel == 1 || skyModel == 2, affectDiffuse, affectSpecular};
}

}  // namespace KaloSkyPlugin
