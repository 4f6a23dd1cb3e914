// The procedural sphere's primitives: a static sphere and one that moves
// and changes its radius over the shutter, intersected analytically in
// single precision with distances compared in double; their bounds and
// splits for the core's tree, the spherical map coordinates of a hit.
#pragma once

#include "kalo/dynamicprimitive.h"
#include "kalo/geometry.h"
#include "kutils/box.h"
#include "kutils/vector.h"

namespace KaloSpherePlugin {

// The ray as the sphere reads it.
struct SphereRay {
  double origin[3];
  KUtils::Vector dir;
  double tmin, tmax;
  float time;
  long long skipId;
};

// Core of the test for centre c and radius R: the distance of the hit, or
// false. A ray that starts on this primitive (skip id) takes only the far
// root, and only when the centre lies ahead of it.
bool intersectSphere(const SphereRay& ray, const KUtils::Vector& c, float R, int primitiveID, double& t);

// u from 0 on +X counter-clockwise about Z, v from 0 at the -Z pole to 1 at
// the +Z pole, w 0; also the latitude, longitude and distance of p.
struct SphericalHit {
  KUtils::Vector uvw;
  float theta, phi, r;
};
SphericalHit sphericalCoordinates(const KUtils::Vector& p);

struct StaticSphereShape {
  KUtils::Vector centre{0, 0, 0};
  float radius = 0.0f;
  KUtils::Box box() const;
  // The boxes either side of the plane at `middle` on axis `dim`.
  void split(int dim, float middle, KUtils::Box& left, KUtils::Box& right) const;
};

struct MovingSphereShape {
  float timeStart = 0.0f, timeEnd = 1.0f;
  KUtils::Vector centre0{0, 0, 0}, centreDelta{0, 0, 0};
  float radius0 = 0.0f, radiusDelta = 0.0f;
  KUtils::Vector centreAt(float s) const { return centre0 + centreDelta * s; }
  float radiusAt(float s) const { return radius0 + radiusDelta * s; }
  // The boxes at the interval's start and end.
  void boxes(KUtils::Box& start, KUtils::Box& end) const;
  // dim & 3 the axis, dim >> 2 the end (0 start, 1 end) the plane lies in;
  // the boxes at both ends either side of it. Where the radius at the
  // plane's end is 0 the other end keeps its whole box on both sides.
  void split(int dim, float middle, KUtils::Box left[2], KUtils::Box right[2]) const;
};

// The primitives as the core sees them. The hit record's coordinates hold
// the vector from the centre to the hit: the (unnormalised) normal.
//
// Packets: for each lane of `lanes` (count of them, up to 64) the test with
// the lane's near limit lower[lane] and the far limit upper[i] of its place
// in the list; a hit writes the lane's t, primitive, id, hit vector and hit
// flag. The far limits stay as they are. Answers whether any lane hit.
class StaticSpherePrim final : public KUtils::GenericPrimitive {
 public:
  int intersectRay(KUtils::RayRecord& ray) override;
  int intersectPacket(const KUtils::RayBunch& rays, KUtils::HitBunch& hits, const double* lower, const double* upper,
                      const int* lanes, int count);
  // The lane's hit vector, reversed with flipped normals.
  KUtils::Vector geometricNormalBunch(const KUtils::HitBunch& hits, int lane) const;
  void getBounds(KUtils::KaloBBox& box) override;
  int splitBounds(int axis, double pos, KUtils::KaloBBox& left, KUtils::KaloBBox& right) override;
  KUtils::Vector geometricNormal(const KUtils::RayRecord& hit) override;
  int primitiveTypeFlags() override { return kType; }
  static constexpr int kType = 0x704;

  StaticSphereShape shape;
  int primitiveID = -1;
  int flip = 0;
};

class MovingSpherePrim final : public KUtils::GenericPrimitive {
 public:
  int intersectRay(KUtils::RayRecord& ray) override;
  int intersectPacket(const KUtils::RayBunch& rays, KUtils::HitBunch& hits, const double* lower, const double* upper,
                      const int* lanes, int count);
  KUtils::Vector geometricNormalBunch(const KUtils::HitBunch& hits, int lane) const;
  void getBounds(KUtils::KaloBBox& box) override;
  int canSplit() override { return 0; }
  KUtils::Vector geometricNormal(const KUtils::RayRecord& hit) override;
  int primitiveTypeFlags() override { return kType; }
  static constexpr int kType = 0x705;

  MovingSphereShape shape;
  int primitiveID = -1;
  int flip = 0;
};

}  // namespace KaloSpherePlugin
