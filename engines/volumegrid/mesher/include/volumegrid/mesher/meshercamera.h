// The render camera in grid space: pixel rays, their hits with axis
// planes, and the projection of grid points back to pixels.
#pragma once

#include "kutils/vector.h"

// Three 3-float rows, then a translation; points are row vectors.
struct MesherTransform {
  float m[12];
  static MesherTransform identity();
  KUtils::Vector point(const KUtils::Vector& p) const;
  KUtils::Vector vector(const KUtils::Vector& v) const;
  KUtils::Vector row(int r) const { return KUtils::Vector(m[3 * r], m[3 * r + 1], m[3 * r + 2]); }
  // Double-precision cofactors over the determinant; a singular transform
  // gives the identity rather than infinities.
  MesherTransform inverse() const;
  // This transform followed by b.
  MesherTransform then(const MesherTransform& b) const;
};

struct MesherScreenPoint {
  float sx, sy, depth;
};

struct MesherCamera {
  int width = 0, height = 0;
  KUtils::Vector position{0, 0, 0};
  KUtils::Vector forward{0, 0, 1};
  KUtils::Vector up{0, 1, 0};
  KUtils::Vector right{1, 0, 0};
  bool spherical = false;
  float fov = 0.0f;
  float halfWidth = 0.0f, halfHeight = 0.0f;
  MesherTransform gridToScreen = MesherTransform::identity();
  MesherTransform pixelToGrid = MesherTransform::identity();

  void setup(const KUtils::Vector& eye, const KUtils::Vector& direction, const KUtils::Vector& upVector,
             const MesherTransform& worldToGrid, float fov, int width, int height, float pixelAspect, bool spherical,
             float upTilt, float rightTilt, float shiftX, float shiftY);
  KUtils::Vector pixelDirection(float x, float y) const;
  bool intersectPlane(float x, float y, float level, int axis, KUtils::Vector& point, float& t) const;
  MesherScreenPoint project(const KUtils::Vector& p) const;
  bool isOnScreen(const MesherScreenPoint& s) const;

 private:
  // Sets position and the axes from the vectors through m; returns the
  // pixel matrix.
  MesherTransform basis(const KUtils::Vector& eye, const KUtils::Vector& direction, const KUtils::Vector& upVector,
                        const MesherTransform& m, float pixelAspect, float upTilt, float rightTilt, float shiftX,
                        float shiftY);
};
