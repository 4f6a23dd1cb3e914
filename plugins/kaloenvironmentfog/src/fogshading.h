// The fog along one ray segment: the settings of a frame and the closed form
// of a homogeneous medium over the segment's stretches inside the gizmos.
#pragma once

#include "fogsegments.h"

#include <functional>
#include <memory>
#include <vector>

#include "foggizmos.h"
#include "gizmoboxtree.h"
#include "max/core/maths.h"

class Texmap;

namespace KaloFog {

enum MergeMode { kOverlap = 0, kBlend = 1 };

// The fog's maps for a frame: density, scattering colour and emission, each
// with its amount (multiplier / 100); a map counts only while its amount is
// above 1e-6.
struct FogMaps {
  Texmap* density = nullptr;
  Texmap* color = nullptr;
  Texmap* emission = nullptr;
  float densityAmount = 0.0f, colorAmount = 0.0f, emissionAmount = 0.0f;
  int textureSamples = 4;  // map samples per marched step
  TimeValue time = 0;
  bool hasDensity() const { return density && densityAmount > 1e-6f; }
  bool hasColor() const { return color && colorAmount > 1e-6f; }
  bool hasEmission() const { return emission && emissionAmount > 1e-6f; }
  bool any() const { return hasDensity() || hasColor() || hasEmission(); }
};

// What the per-frame update makes of the fog's parameters.
struct FogFrameSettings {
  float extinction = 0.01f;  // 1 / fog_distance
  Color fogColor{0.85f, 0.85f, 0.85f};
  Color emissionColor{0.0f, 0.0f, 0.0f};
  float cutoffThreshold = 0.001f;
  int mergeMode = kOverlap;
  int scatterBounces = 1, subdivs = 8;
  float stepSize = 4.0f;
  int maxSteps = 1000;
  int falloffMode = 0;  // 0 "Multiply by density", 1 "Add density to falloff"
  bool scatterGI = false;
  bool affectBackground = true, affectReflections = true, affectRefractions = true, affectShadows = true,
       affectGI = true, affectCamera = true;
  FogMaps maps;
  bool deepOutput = false;
};

// The ray kinds the ray filter tells apart (the renderer's ray-type flags).
struct FogRay {
  unsigned flags = 0;  // 0x1 camera, 0x2 reflection, 0x4 refraction, 0x8 shadow, 0x10 GI
  int depth = 0;       // 0 for camera rays
  bool isBG = false;
  bool shadowMode = false;
};

bool isRayAffected(const FogFrameSettings& s, const FogRay& ray);

struct FogResult {
  Color color{0.0f, 0.0f, 0.0f};
  Color transmittance{1.0f, 1.0f, 1.0f};
};

// The light one homogeneous stretch scatters towards the ray's start: entry
// and exit of the stretch, its extinction. Null: the fog scatters nothing.
using ScatterFn = std::function<Color(const WorldPoint& entry, const WorldPoint& exit, double sigma)>;
// The light the fog scatters towards the ray's start at one point, for a
// scattering colour (the phase function's integral over the lights), the
// extinction there and the weight the step's light carries on its path
// (for the renderer's cut-offs; it does not scale the light).
using PointLightFn = std::function<Color(const WorldPoint& p, const Color& albedo, double density, double weight)>;

// Where in step `step` of a marched stretch of `steps` steps its point is
// taken, in [0, 1) from the step's start to its end.
using StepValueFn = std::function<float(int step, int steps)>;

// Takes a deep fragment of a marched step: its point, the light it sends
// along the ray, its transmittance, the transmittance in front of it and
// its index among the ray's fragments (from 1).
using DeepFn = std::function<void(const WorldPoint& p, const Color& c, float tau, float before, int index)>;

// A uniform value in [0, 1) for one free-flight sample of a marched stretch.
using FreeFlightFn = std::function<float()>;

// The fade of gizmo g at p: depth / r within its falloff radius r, else 1.
float gizmoFade(const KEFGizmoInfoBase& g, const WorldPoint& p);

// The fog over start -> end inside the gizmos. A homogeneous stretch has
// transmittance exp(-sigma L) (sigma times the number of overlapping gizmos
// in "Overlap"), emission times (1 - T) and the scattered light added in
// front of what lies behind. A stretch whose gizmos fade in over a falloff
// radius is marched on a grid of step_size along the ray, its density
// taken at the middle of each step, its light at the step's point; so is
// every stretch while the fog has a
// map, its density, scattering colour and emission the mean of
// texture_samples map values along each step. With a box tree over the gizmos only
// those whose boxes the segment crosses are clipped. With a deep target
// every stretch is marched and each step that is not clear is handed to it.
// With a free-flight source, a marched stretch takes one free-flight
// sample in place of its march (not for shadows, nor with a deep target).
// Moving gizmos stand where they are at rayTime (0 at the shutter's
// opening, 1 at its close). A step's point lies where stepValue puts it
// within the step (without one, at its middle); its map samples are spread
// from the same value.
//
// A marched step merges its gizmos' densities d_g: their sum in "Overlap",
// their maximum in "Blend". Its scattering colour is the density-weighted
// mean of theirs in both modes; its emission is the plain sum of theirs
// divided by the density sum W in "Overlap" (emission per unit of
// extinction) and the density-weighted sum, undivided, in "Blend".
FogResult shadeSegment(const FogFrameSettings& s, const std::vector<std::unique_ptr<KEFGizmoInfoBase>>& gizmos,
                       const WorldPoint& start, const WorldPoint& end, bool shadow, const ScatterFn& scatter = nullptr,
                       const PointLightFn& pointLight = nullptr, const GizmoBoxTree* tree = nullptr,
                       const DeepFn& deep = nullptr, const FreeFlightFn& freeFlight = nullptr, double rayTime = 0.0,
                       const StepValueFn& stepValue = nullptr, FogSegmentPool* pool = nullptr);

}  // namespace KaloFog
