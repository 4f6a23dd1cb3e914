#pragma once
// Simple ray-traced primitives for the ray server: triangles of static and
// moving meshes, spheres, discs, flat strips (static and moving) and a
// moving axis-aligned box. Each gives its box, the boxes of its parts on
// either side of an axis plane, a single-ray and a packet test and its
// geometric normal. Moving primitives interpolate linearly in time with
// s = (time - t0) / (t1 - t0) and never hit outside [t0, t1].
//
// Moving boxes follow the core's reading (kalo/dynamicprimitive.h): the box
// at motion time 0 and the box of the velocities per unit of time.
#include <cstdint>

#include "kalo/dynamicprimitive.h"
#include "kutils/vector.h"

namespace KUtils {

// Vertex and face arrays of a static mesh (three vertex indices per face).
struct TriangleMesh {
  const Vector* vertices = nullptr;
  const int* faces = nullptr;
};

class StaticMeshTriangle : public BunchPrimitive<StaticBox> {
 public:
  void setup(const TriangleMesh* m, int face);
  int intersectRay(RayRecord& ray) override;
  int intersectPacket(const RayBunch& rays, HitBunch& hits, const double* lower, const double* upper, const int* list,
                      int count) override;
  Vector geometricNormal(const RayRecord& hit) override;
  Vector geometricNormalBunch(const RayBunch&, const HitBunch&, int) override;
  void getBox(StaticBox& out) override;
  void splitBox(int axis, float pos, StaticBox& left, StaticBox& right) override;

  const TriangleMesh* mesh = nullptr;
  int faceIndex = -1;

 private:
  void corners(Vector& a, Vector& b, Vector& c) const;
};

class MovingMeshTriangle : public BunchPrimitive<MovingBox> {
 public:
  // Corners at t0 (a) and at t1 (b), not owned.
  void setup(float t0, float t1, const Vector* const a[3], const Vector* const b[3], int face);
  int intersectRay(RayRecord& ray) override;
  int intersectPacket(const RayBunch& rays, HitBunch& hits, const double* lower, const double* upper, const int* list,
                      int count) override;
  Vector geometricNormal(const RayRecord& hit) override;
  Vector geometricNormalBunch(const RayBunch& rays, const HitBunch&, int i) override;
  void getBox(MovingBox& out) override;
  void splitBox(int axisCode, float pos, MovingBox& left, MovingBox& right) override;

  float t0 = 0.0f, t1 = 1.0f;
  const Vector* at0[3] = {nullptr, nullptr, nullptr};
  const Vector* at1[3] = {nullptr, nullptr, nullptr};
  int faceIndex = -1;

 private:
  void cornersAt(float time, Vector c[3]) const;
  // Corners at motion time 0 and their velocities.
  void movingCorners(Vector pos[3], Vector vel[3]) const;
};

class StaticSphere : public BunchPrimitive<StaticBox> {
 public:
  void setup(const Vector& c, float r) {
    center = c;
    radius = r;
  }
  int intersectRay(RayRecord& ray) override;
  int intersectPacket(const RayBunch& rays, HitBunch& hits, const double* lower, const double* upper, const int* list,
                      int count) override;
  Vector geometricNormal(const RayRecord& hit) override;
  Vector geometricNormalBunch(const RayBunch& rays, const HitBunch& hits, int i) override;
  void getBox(StaticBox& out) override;
  void splitBox(int axis, float pos, StaticBox& left, StaticBox& right) override;

  Vector center{0, 0, 0};
  float radius = 0.0f;
};

class MovingSphere : public BunchPrimitive<MovingBox> {
 public:
  void setup(float a, float b, const Vector& c0, const Vector& c1, float r0, float r1);
  int intersectRay(RayRecord& ray) override;
  int intersectPacket(const RayBunch& rays, HitBunch& hits, const double* lower, const double* upper, const int* list,
                      int count) override;
  Vector geometricNormal(const RayRecord& hit) override;
  Vector geometricNormalBunch(const RayBunch& rays, const HitBunch& hits, int i) override;
  void getBox(MovingBox& out) override;

  float t0 = 0.0f, t1 = 1.0f;
  Vector center0{0, 0, 0}, center1{0, 0, 0};
  float radius0 = 0.0f, radius1 = 0.0f;
};

class StaticDisc : public BunchPrimitive<StaticBox> {
 public:
  void setup(const Vector& c, const Vector& n, float r);
  int intersectRay(RayRecord& ray) override;
  int intersectPacket(const RayBunch& rays, HitBunch& hits, const double* lower, const double* upper, const int* list,
                      int count) override;
  Vector geometricNormal(const RayRecord&) override { return normal; }
  Vector geometricNormalBunch(const RayBunch&, const HitBunch&, int) override { return normal; }
  void getBox(StaticBox& out) override;

  Vector center{0, 0, 0};
  Vector normal{0, 0, 1};
  double offset = 0.0;
  float radius2 = 0.0f;
};

class MovingDisc : public BunchPrimitive<MovingBox> {
 public:
  void setup(float a, float b, const Vector& c0, const Vector& c1, const Vector& n0, const Vector& n1, float r0,
             float r1);
  int intersectRay(RayRecord& ray) override;
  int intersectPacket(const RayBunch& rays, HitBunch& hits, const double* lower, const double* upper, const int* list,
                      int count) override;
  Vector geometricNormal(const RayRecord& hit) override;
  Vector geometricNormalBunch(const RayBunch& rays, const HitBunch&, int i) override;
  void getBox(MovingBox& out) override;

  float t0 = 0.0f, t1 = 1.0f;
  Vector center0{0, 0, 0}, center1{0, 0, 0};
  Vector normal0{0, 0, 1}, normal1{0, 0, 1};
  float radius0 = 0.0f, radius1 = 0.0f;

 private:
  Vector normalAt(float time) const;
};

// A flat strip from origin P along a for length L, half-width W across s.
class StaticStrip : public BunchPrimitive<StaticBox> {
 public:
  void setup(const Vector& origin, const Vector& lengthDir, float length, const Vector& up, float halfWidth);
  int intersectRay(RayRecord& ray) override;
  int intersectPacket(const RayBunch& rays, HitBunch& hits, const double* lower, const double* upper, const int* list,
                      int count) override;
  Vector geometricNormal(const RayRecord&) override { return normal; }
  Vector geometricNormalBunch(const RayBunch&, const HitBunch&, int) override { return normal; }
  void getBox(StaticBox& out) override;

  Vector side{0, 0, 0}, along{0, 0, 0}, origin{0, 0, 0}, normal{0, 0, 0};
  double offset = 0.0;
  float length = 0.0f, halfWidth = 0.0f;
};

class MovingStrip : public BunchPrimitive<MovingBox> {
 public:
  // The two ends as for StaticStrip::setup.
  void setup(float a, float b, const Vector origin[2], const Vector lengthDir[2], const float length[2],
             const Vector up[2], const float halfWidth[2]);
  int intersectRay(RayRecord& ray) override;
  int intersectPacket(const RayBunch& rays, HitBunch& hits, const double* lower, const double* upper, const int* list,
                      int count) override;
  Vector geometricNormal(const RayRecord& hit) override;
  Vector geometricNormalBunch(const RayBunch& rays, const HitBunch&, int i) override;
  void getBox(MovingBox& out) override;

  float t0 = 0.0f, t1 = 1.0f;
  Vector side[2], along[2], origin[2], normal[2];
  float length[2] = {0, 0}, halfWidth[2] = {0, 0};
};

class MovingAxisBox : public BunchPrimitive<MovingBox> {
 public:
  void setup(float a, float b, const Vector& lo, const Vector& hi, const Vector& loVel, const Vector& hiVel);
  int intersectRay(RayRecord& ray) override;
  int intersectPacket(const RayBunch& rays, HitBunch& hits, const double* lower, const double* upper, const int* list,
                      int count) override;
  Vector geometricNormal(const RayRecord& hit) override;
  Vector geometricNormalBunch(const RayBunch&, const HitBunch& hits, int i) override;
  void getBox(MovingBox& out) override;

  float t0 = 0.0f, t1 = 1.0f;
  Vector lo{0, 0, 0}, hi{0, 0, 0}, loVelocity{0, 0, 0}, hiVelocity{0, 0, 0};
};

// The outward normal of a box face by its entry index 0 to 5; zero for any
// other index.
Vector boxFaceNormal(int face);

}  // namespace KUtils
