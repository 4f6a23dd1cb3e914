#pragma once
// What the displaced triangles share: the samplers their creators supply,
// the flags word, the enumeration callback, and the level blending that
// keeps the edges of neighbouring pieces in the same place.
#include <cstdint>

#include "kalo/dynamicprimitive.h"
#include "kutils/vector.h"

namespace KUtils {

// The displacement of a static displaced mesh, implemented by whoever
// creates displaced triangles. Displacement vectors run x along S1 - S0,
// y along S2 - S0 and z along the normal, S the source face's corners.
class DisplacementSampler {
 public:
  virtual void displace(Vector& out, int thread, int faceId, float u, float v, const Vector& pos) = 0;
  virtual void getNormal(Vector& out, int thread, int faceId, float u, float v) = 0;
  // Below -1e10: no water level.
  virtual float getWaterLevel(int thread) = 0;
  virtual float getEdgeLevel(const Vector& a, const Vector& b) = 0;
  virtual int isAborted() = 0;
  virtual void printMessage(const char* text) = 0;
  virtual void clearMessage() = 0;
  virtual int needsPresampling() = 0;
  virtual void getMinDisplacement(Vector& out) = 0;
  virtual void getMaxDisplacement(Vector& out) = 0;
  // Nonzero: split uniformly in four; zero: bisect the longest edge.
  virtual int getSplitMode() = 0;
  virtual void getNormalAt(Vector& out, int thread, int faceId, const Vector& faceCoords, int unused) = 0;

 protected:
  ~DisplacementSampler() = default;
};

// The flags word of every displaced triangle.
struct DisplacedTriangleBase {
  enum : std::uint32_t {
    kExpanded = 0x1,
    kBuiltForTarget = 0x4,
    kBuiltLocally = 0x8,
    kVertexNormals = 0x10,
    kFlat = 0x20,
    kNumericNormals = 0x40,
    kKindMask = 0x380,
    kSingleSample = 0x400,
    kNormalsAtSetupTimes = 0x800,
  };
  std::uint32_t flags = 0;

  int kindCode() const { return int((flags & kKindMask) >> 7); }
  // Kind codes 2, 3 and 4 (and the forced flag) take finite differences.
  bool numericNormals() const {
    const int k = kindCode();
    return (k >= 2 && k <= 4) || (flags & kNumericNormals);
  }
  static std::uint32_t kindBits(int kind) { return (std::uint32_t(kind) << 7) & kKindMask; }
};

class GenericPrimitive;

// Receives the sub-faces of an expanded displaced triangle (mode 0: the
// sub-face objects; 1: positions and normals; 2: full records).
class EnumerateCallback {
 public:
  int mode = 0;
  virtual void begin() = 0;
  virtual int end() = 0;
  // Positions at motion times 0 and 1, normals at both times, source-face
  // coordinates, 0, the face id.
  virtual void emitMovingSubFaceRecord(const Vector[3] /*p0*/, const Vector[3] /*p1*/, const Vector[3] /*n0*/,
                                       const Vector[3] /*n1*/, const Vector[3] /*coords*/, void* /*zero*/,
                                       int /*faceId*/) {}
  virtual void emitSubFaceRecord(const Vector[3] /*p*/, const Vector[3] /*n*/, const Vector[3] /*coords*/,
                                 void* /*zero*/, int /*faceId*/) {}
  virtual void unused1() {}
  virtual void unused2() {}
  virtual void emitTriangle(const Vector[3] /*p*/, const Vector[3] /*n*/) {}
  virtual void emitMovingPrimitive(void* /*subFace*/) {}
  virtual void emitPrimitive(void* /*subFace*/, void** /*array*/) {}
  virtual void unused3() {}
  virtual void unused4() {}
  virtual void unused5() {}
  virtual void unused6() {}
  virtual void emitMovingListedPrimitive(GenericPrimitive* /*subFace*/) {}
  virtual void emitListedPrimitive(GenericPrimitive* /*subFace*/) {}

 protected:
  ~EnumerateCallback() = default;
};

class EnumerableExpandablePrimitive {
 public:
  virtual int enumerate(EnumerateCallback* cb) = 0;

 protected:
  ~EnumerableExpandablePrimitive() = default;
};

// The face id the sampler receives for `prim`: its owner's childIndex
// applied to it (-1 without an owner).
int faceIdFor(GenericPrimitive* owner, GenericPrimitive* prim);

// The edge levels blended at piece weights (a of corner 1, b of corner 2):
// near an edge the blend tends to that edge's level; at least 1.
float edgeLevelAt(float a, float b, float e01, float e12, float e20);

// The sample of vertex (i, j) of an n-segment grid as the grid of c
// segments would have it, interpolated over its coarse cell.
Vector sampleCoarse(const Vector* samples, std::int64_t i, std::int64_t j, std::int64_t c, std::int64_t n);

// The displacement of vertex (i, j) blended between the two power-of-two
// grids around its local level.
Vector blendedSample(const Vector* samples, std::int64_t i, std::int64_t j, std::int64_t n, float e01, float e12,
                     float e20);

// Finite-difference normal of the displaced surface over triangle
// (s0, s1, s2) at a point p with parameters (u, v), base normal `base`,
// step h. `displaceAt(u, v, point, out)` samples the displacement.
template <class F>
Vector numericNormal(const Vector& s0, const Vector& s1, const Vector& s2, Vector base, float u, float v,
                     const Vector& p, float h, F&& displaceAt);

// Solves a*x + b*y + n*z = r in double precision for (x, y); false when
// singular.
bool solveFrame(const Vector& a, const Vector& b, const Vector& n, const Vector& r, double& x, double& y);

template <class F>
Vector numericNormal(const Vector& s0, const Vector& s1, const Vector& s2, Vector base, float u, float v,
                     const Vector& p, float h, F&& displaceAt) {
  const Vector B = safeNormalize(base);
  Vector T;
  if (B.x * B.x + B.z * B.z > B.x * B.x + B.y * B.y)
    T = Vector(-B.z, 0.0f, B.x) / std::sqrt(B.x * B.x + B.z * B.z);
  else
    T = Vector(B.y, -B.x, 0.0f) / std::sqrt(B.x * B.x + B.y * B.y);
  Vector S = cross(B, T);
  S = S / S.length();
  const Vector hT = T * h, hS = S * h;
  const Vector E1 = s1 - s0, E2 = s2 - s0;
  double aT = 0, bT = 0, aS = 0, bS = 0;
  solveFrame(E1, E2, B, hT, aT, bT);
  solveFrame(E1, E2, B, hS, aS, bS);
  Vector d1, d2, d3, d4;
  displaceAt(float(u + aT), float(v + bT), p + hT, d1);
  displaceAt(float(u - aT), float(v - bT), p - hT, d2);
  displaceAt(float(u + aS), float(v + bS), p + hS, d3);
  displaceAt(float(u - aS), float(v - bS), p - hS, d4);
  const Vector U = hT * 2.0f + E1 * (d1.x - d2.x) + E2 * (d1.y - d2.y) + B * (d1.z - d2.z);
  const Vector W = hS * 2.0f + E1 * (d3.x - d4.x) + E2 * (d3.y - d4.y) + B * (d3.z - d4.z);
  return cross(U, W);
}

}  // namespace KUtils
