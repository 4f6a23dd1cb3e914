// A vertex of a light or eye sub-path and the view of one sub-path.
#pragma once

#include <cstdint>

#include "bptcore/vec3.h"

namespace bpt {

// Sampling flags of the direction that leaves a vertex.
constexpr int kFlagReflect = 1;
constexpr int kFlagTransmit = 2;
constexpr int kFlagDiffuse = 4;
constexpr int kFlagSampled = 8;
constexpr int kFlagDelta = 16;
constexpr int kFlagSpecular = kFlagSampled | kFlagDelta;

// 1e18 marks delta densities, open ray ends and clamped squares.
constexpr float kInfinity = 1e18f;

class SurfaceShading;

struct BPTVertex {
  int material = -1;  // -1 at the two path origins
  // The renderer's shading of the hit, when its material has one (valid
  // for the pixel being rendered).
  SurfaceShading* shading = nullptr;
  float selectWeight = 1.0f;
  Vec3 selectColor{1, 1, 1};
  Vec3 position;
  Vec3 normal;     // unit; (0,0,0) at the camera vertex and point lights
  Vec3 direction;  // of the segment that leaves this vertex
  Vec3 incoming;   // unit direction of the ray that arrived here
  float pdfForward = 0;
  float pdfReverse = 0;
  // pdfForward is per unit area at right angles to the direction (an
  // orthographic camera's film), not per steradian.
  bool parallel = false;
  int flags = 0;
  Vec3 throughput{1, 1, 1};  // the path's colour weight on arrival
  // What the media the vertex lies in take out per scene unit, summed (the
  // media of the segment that arrived): a segment of length w from here
  // that crosses no surface lets exp(-extinction w) through.
  Vec3 mediumExtinction{0, 0, 0};
  int onLightPath = 0;
  float transparency = 0;
  int surfaceKind = -1;  // 0 sampled surface, 1 diffuse surface or the light origin, 2 eye vertex on an emitter
  const BPTVertex* previous = nullptr;
  int vertexCount = 0;
  int light = -1;  // the emitter an eye vertex lies on
  double dVCM = -2.0, dVC = -22.0, dVM = -222.0;
};

struct BPTPath {
  BPTVertex* vertices = nullptr;
  int count = 0;
  int lightIndex = -1;
  float footprint2 = -1.0f;
  void init(BPTVertex* array) {
    vertices = array;
    count = 0;
    lightIndex = -1;
    footprint2 = -1.0f;
  }
};

}  // namespace bpt
