// The fur's settings for one frame, read from its two parameter blocks at
// the frame's time, and the questions strand generation asks of the maps
// at a strand's root. A map is null when it is absent or its on flag is
// off. The snapshot owns nothing: the maps are the scene's and the
// face-area table is the fur object's.
#pragma once

#include "kutils/vector.h"

class Texmap;

namespace KaloFur {

using KUtils::Vector;

struct FurParamSnapshot {
  int numSides = 3;
  int numKnots = 8;
  int lodOn = 0;
  float thickness = 0.2f;
  float gravityX = 0.0f, gravityY = 0.0f;
  float gravity = -3.0f;
  float length = 15.0f;
  float bend = 1.0f;
  float taper = 0.0f;
  float lodStartDistance = 1000.0f;
  float lodRate = 1000.0f;
  int distribution = 1;
  int perFace = 1;
  float perArea = 0.2f;
  float lengthVar = 0.2f;
  float thicknessVar = 0.2f;
  float gravityVar = 0.2f;
  float directionVar = 0.2f;
  int flatNormals = 1;
  int placement = 0;
  int materialIndex = 0;
  int faceAreaCount = 0;
  const float* faceAreas = nullptr;
  int curlOn = 0;
  float curlAngle = 0.0f;
  float curlRadius = 0.0f;
  float curlVar = 0.2f;
  Texmap* lengthMap = nullptr;
  int mapChannel = 1;
  Texmap* directionMap = nullptr;
  Texmap* initialDirectionMap = nullptr;
  Texmap* bendMap = nullptr;
  Texmap* gravityMap = nullptr;
  Texmap* densityMap = nullptr;
  Texmap* thicknessMap = nullptr;
  Texmap* curlMap = nullptr;
};

// The maps at a strand's root: face, barycentric weights of its corners,
// root point and a fourth vector (the interpolated normal, or the growth
// direction for the length). Absent maps answer 1 for factors, the normal
// for directions and (0, 0) for curl.
class HairMapper {
 public:
  virtual ~HairMapper() = default;
  virtual float lengthFactor(int face, const float bary[3], const Vector& p, const Vector& dir) = 0;
  virtual Vector growthDirection(int face, const float bary[3], const Vector& p, const Vector& n,
                                 const Vector corners[3]) = 0;
  virtual Vector initialDirection(int face, const float bary[3], const Vector& p, const Vector& n,
                                  const Vector corners[3]) = 0;
  virtual float bendFactor(int face, const float bary[3], const Vector& p, const Vector& n) = 0;
  virtual float gravityFactor(int face, const float bary[3], const Vector& p, const Vector& n) = 0;
  virtual float densityFactor(int face, const float bary[3], const Vector& p, const Vector& n) = 0;
  virtual float thicknessFactor(int face, const float bary[3], const Vector& p, const Vector& n) = 0;
  virtual bool hasCurlMap() = 0;
  virtual void curlFactors(int face, const float bary[3], const Vector& p, const Vector& n, float out[2]) {
    (void)face, (void)bary, (void)p, (void)n;
    out[0] = out[1] = 0.0f;
  }
};

// A mapper with no maps at all.
class NoMaps : public HairMapper {
 public:
  float lengthFactor(int, const float*, const Vector&, const Vector&) override { return 1.0f; }
  Vector growthDirection(int, const float*, const Vector&, const Vector& n, const Vector*) override { return n; }
  Vector initialDirection(int, const float*, const Vector&, const Vector& n, const Vector*) override { return n; }
  float bendFactor(int, const float*, const Vector&, const Vector&) override { return 1.0f; }
  float gravityFactor(int, const float*, const Vector&, const Vector&) override { return 1.0f; }
  float densityFactor(int, const float*, const Vector&, const Vector&) override { return 1.0f; }
  float thicknessFactor(int, const float*, const Vector&, const Vector&) override { return 1.0f; }
  bool hasCurlMap() override { return false; }
};

}  // namespace KaloFur
