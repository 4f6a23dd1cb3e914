// Render settings the core and the BSDFs read through a context
// (KaloContext::getSettings). Filled by the renderer's host plug-in from the
// renderer's parameters, or by tests directly.
#pragma once

#include <cstdint>

namespace KUtils {

class KaloContext;

// The renderer's transparency for hair whose own transparency is grey, on
// the rays where the hair BSDF asks for it (pass-through continuations and
// GI rays); the core's answer, clamped to [0, 1] by the BSDF.
class GreyHairTransparency {
 public:
  virtual float transparencyFor(const KaloContext& rc) const = 0;

 protected:
  ~GreyHairTransparency() = default;
};

struct KaloRenderSettings {
  // Ray depth.
  int maxRayDepth = 5;
  int overrideDepth = 0;  // when set, BSDFs use maxRayDepth whatever they were given
  // The overall limit past which no BSDF spawns a ray at all; BSDFs that
  // copy maxRayDepth as the depth at which they stop bending or scattering
  // still pass rays on below this one.
  int rayDepthLimit = 64;
  // Reflections and refractions traced at all.
  int reflectionsOn = 1;
  // Secondary reflections (GI caustics): GI rays (0x10) may trace reflections.
  int secondaryReflections = 0;
  // Rays of a GI engine's own pass (0x20) may trace reflections.
  int weightRecordReflections = 1;
  // Lights leave their specular light out on GI rays (0x10), as they do
  // whenever secondaryReflections is off (lightsSkipSpecularOnGI).
  int giNoSpecularLights = 0;
  // Car-paint flake layer built at all.
  int flakeLayer = 1;
  // Colour exponent applied to diffuse colours.
  int gammaOn = 0;
  float gamma = 1.0f;
  // Distance limit of spawned rays.
  int distanceLimitOn = 0;
  double distanceLimit = 1e18;
  // Where rays spawned from a surface that keeps surface properties start
  // (kalo/surfaceproperties.h: their rayOffset, taken every frame).
  double surfaceRayOffset = 0.0;

  // Global illumination: brute force, giRays cosine rays at the first
  // diffuse bounce and one ray at deeper bounces, up to giDepth bounces.
  int giOn = 1;
  int giDepth = 2;
  int giRays = 16;
  // Weight GI rays' emitter hits against light samples (the light manager's
  // multiple-importance answer). Off: GI rays do not see sampled lights.
  int giMIS = 0;

  int globalShadows = 1;
  // Light caches of volumes are lit at the start of the motion-blur
  // interval (time 0) whatever the time of the ray that fills an entry.
  int lightCacheAtIntervalStart = 0;
  float lightScale = 1.0f;
  int textureMapsOn = 1;
  int maxRayIntensityOn = 0;
  float maxRayIntensity = 20.0f;
  // Transparency: continuations behind transparent hits and the cut-off
  // below which the accumulated transparency counts as opaque.
  int maxTransparencyLevels = 50;
  float transparencyCutoff = 0.001f;

  // Image sampling: camera samples per pixel = pixelSubdivs^2.
  int pixelSubdivs = 2;
  // Light samples of area and dome lights = lightSubdivs^2.
  int lightSubdivs = 8;
  // Adaptive threshold of the colour integrator (0 = never stop early).
  float adaptiveThreshold = 0.0f;
  // Key of every quasi-random sequence of the render.
  std::uint64_t seed = 0;

  // The frame camera's exposure (KaloCamera::getExposure), set by the core
  // as each frame begins: on when it is other than white, and its
  // multiplier per channel. Effects that draw colours to be seen as given
  // divide by it.
  int cameraExposureOn = 0;
  float cameraExposure[3] = {1.0f, 1.0f, 1.0f};

  // The texture filter-width scale (ids::kFilterWidthScale): what the
  // footprints of filtered texture lookups are multiplied by on the rays
  // that ask for it (GI and sampled rays); 0: the setting is not given.
  float filterWidthScale = 0.0f;

  // Null: hair keeps its own transparency.
  const GreyHairTransparency* greyHairTransparency = nullptr;
};

// Whether lights give GI rays (0x10) their diffuse light only: the rays
// may not trace reflections, or the lights' specular light is turned off
// for them.
inline bool lightsSkipSpecularOnGI(const KaloRenderSettings& s) {
  return s.secondaryReflections == 0 || s.giNoSpecularLights != 0;
}

}  // namespace KUtils
