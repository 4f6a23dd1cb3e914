// The sun's viewport icon as the strokes Display and HitTest hand to the
// host's graphics window, its local bounding box, and the rollout's enable
// rules.
#pragma once

#include <vector>

#include "max/core/maths.h"

namespace KaloSkyPlugin {

// The host's interface colours the icon uses.
struct SunIconColors {
  Color lightObject{0.9f, 0.8f, 0.2f};
  Color frozen{0.5f, 0.5f, 0.5f};
  Color selection{1.0f, 1.0f, 1.0f};
  Color targetLine{0.3f, 0.3f, 0.7f};
};

// What the icon depends on, read from the sun's node and block.
struct SunIconState {
  float sizeMultiplier = 1.0f;  // "size_multiplier" at time 0
  bool hasTarget = false;
  float targetDistance = 0.0f;  // node to target
  float zAxisLength = 1.0f;     // length of the node transform's Z axis
  float photonRadius = 50.0f;   // "photon_emit_radius" at t
  bool frozen = false, selected = false, enabled = true, dependent = false;
  Color wire{0.9f, 0.8f, 0.2f};
};

struct SunIconStroke {
  std::vector<Point3> points;  // a polyline in the node's object space
  Color color;
  bool marker = false;  // a circle marker at points[0]
};

// The disc's radius: about 0.0466 x size x the distance to the target.
double sunIconRadius(const SunIconState& s);
// The icon: circle, cross, arrow along -Z, marker, target line (to 90% of
// its length while hit testing), and with `photonCylinder` (a selected sun)
// the cylinder of its light rays.
std::vector<SunIconStroke> sunIconStrokes(const SunIconState& s, const SunIconColors& ui, bool hitTesting,
                                          bool photonCylinder);
Box3 sunIconLocalBox(const SunIconState& s);

// Which of the rollout's controls are on: "indirect_horiz_illum" for the
// two CIE skies, each contribution while its affect switch is on.
struct SunControlStates {
  bool horizIllum, diffuseContribution, specularContribution;
};
SunControlStates sunControlStates(int skyModel, bool affectDiffuse, bool affectSpecular);

}  // namespace KaloSkyPlugin
