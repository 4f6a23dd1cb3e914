// Surfaces whose scattering a renderer's material gives: the path core asks
// a source for the shading of a hit and evaluates and samples through it,
// instead of through its own materials. The source keeps what it hands out
// for one pixel of one thread; the core opens and closes each pixel.
#pragma once

#include <cstdint>

#include "bptcore/vec3.h"

namespace bpt {

// The value and densities of one direction at a vertex: f per steradian
// (no cosine), pdfDir of sampling that direction here, pdfRev of sampling
// the reversed arriving direction when arriving along it; per steradian.
struct SurfaceEval {
  Vec3 f;
  float pdfDir = 0, pdfRev = 0;
};

// A sampled direction leaving the vertex: weight = f cos / pdf (with the
// choice of a sub-surface in it), densities per steradian (1 and a
// kFlagDelta flag for a delta direction), flags of the vertex record.
struct SurfaceSample {
  Vec3 direction;
  Vec3 weight;
  float pdfForward = 0, pdfReverse = 0;
  int flags = 0;
};

class SurfaceShading;

// What the core knows of a hit when it asks for its shading.
struct SurfaceHit {
  Vec3 origin, direction;  // of the ray that arrived (unit direction)
  float distance = 0;
  Vec3 position, normal;  // normal: geometric, facing where the primitive faces
  int surface = -1;       // the material's surface index in the source
  int primitive = -1;     // the primitive's tag (the source's numbering)
  // Barycentrics of the hit on a triangle: of its first, second and third
  // corner (1, 0, 0 on other shapes).
  float bary[3] = {1, 0, 0};
  bool onLightPath = false;
  // The vertex the ray left and the flags of its direction (null at a
  // walk's origin): the source carries on what it knows of the ray.
  const SurfaceShading* from = nullptr;
  int fromFlags = 0;
  std::uint64_t seed = 0;  // for the source's own numbers: the pixel sample and the walk
  // The walk's number in [0, 1) for the choice of a layer (the source's own
  // when negative); what the choice leaves of it goes in choiceLeft.
  float choice = -1.0f;
};

class SurfaceShading {
 public:
  // 1: a diffuse lobe (cosine-sampled), 0 any other.
  int surfaceKind = 0;
  // The lobe reflects only and is shaded on the side the ray arrives from
  // (a two-sided sheet met from behind): the vertex normal is turned to the
  // ray. A lobe that transmits keeps the geometric orientation, which tells
  // entering from leaving. A diffuse lobe is always turned.
  bool reflectsOnArrivalSide = false;
  // The share of walks that pass the surface as if it were not there.
  float transparency = 0;
  // What the choice of a layer left of the walk's number, in [0, 1): the
  // walk's number for what follows (its pass-through).
  float choiceLeft = 0;
  // The radiance the surface gives off itself toward the ray that arrived
  // (a material's self-illumination).
  Vec3 emission;
  virtual SurfaceEval eval(Vec3 dir) const = 0;
  // Numbers u1, u2 for the diffuse lobe's cosine sampling; other lobes take
  // u1 for their own choice.
  virtual bool sample(float u1, float u2, SurfaceSample& s) = 0;
  // Russian roulette's survival value of a walk that scattered here with
  // `sampled` as its weight, in [0, 1].
  virtual float survival(Vec3 sampled) const = 0;

 protected:
  ~SurfaceShading() = default;
};

class SurfaceSource {
 public:
  virtual ~SurfaceSource() = default;
  // Before and after the strategies of one pixel on a thread: what was
  // handed out in between is given back at the end.
  virtual void beginPixel(int threadIndex) = 0;
  virtual void endPixel(int threadIndex) = 0;
  // Whether the source shades on this thread in the pixel open now (when
  // not, the materials' own kinds shade in its place).
  virtual bool shades(int threadIndex) const {
    (void)threadIndex;
    return true;
  }
  // The shading of a hit, valid until endPixel; null when the material gives
  // none (the walk ends there).
  virtual SurfaceShading* shade(int threadIndex, const SurfaceHit& hit) = 0;
  // Gives back early the shading shade() handed out last (a walk that passed
  // through the surface).
  virtual void release(int threadIndex, SurfaceShading* s) = 0;
  // The frame's atmospheres (media spread through the scene) over the
  // segment from -> to (leavesScene: the ray goes on out of the scene): what
  // passes, and the light they add along it toward `from`. False, with
  // nothing written, when the frame has none. Only inside a pixel.
  virtual bool atmosphere(int threadIndex, Vec3 from, Vec3 to, bool leavesScene, Vec3& passes, Vec3& added) {
    (void)threadIndex, (void)from, (void)to, (void)leavesScene, (void)passes, (void)added;
    return false;
  }
};

// Opens a pixel on construction and closes it on destruction.
class SurfacePixel {
 public:
  SurfacePixel(SurfaceSource* s, int thread) : source(s), threadIndex(thread) {
    if (source) source->beginPixel(threadIndex);
  }
  ~SurfacePixel() {
    if (source) source->endPixel(threadIndex);
  }
  SurfacePixel(const SurfacePixel&) = delete;
  SurfacePixel& operator=(const SurfacePixel&) = delete;

 private:
  SurfaceSource* source;
  int threadIndex;
};

}  // namespace bpt
