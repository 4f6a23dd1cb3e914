#pragma once
// One triangle of a displaced, motion-blurred mesh: the vertices and normals
// at motion time 0 and their motion, a sampler that displaces at any point
// and time, one level per edge. Expansion samples the displacement on the
// grid at two times, blends every vertex between the two power-of-two
// tessellations around its local level (so that neighbours with other
// levels meet without cracks) and lets the grid make its sub-faces.
#include <cstdint>

#include "displacement/displacement.h"
#include "displacement/grids.h"

namespace KUtils {

// The displacement of a moving mesh; every operation takes a time.
class MovingDisplacementSampler {
 public:
  virtual void displace(Vector& out, int thread, int faceId, float u, float v, const Vector& point, float time) = 0;
  virtual void getNormal(Vector& out, int thread, int faceId, float u, float v, float time) = 0;
  // Below -1e10: no water level.
  virtual float getWaterLevel(int thread) = 0;
  virtual void getNormalAt(Vector& out, int thread, int faceId, const Vector& faceCoords, float time) = 0;

 protected:
  ~MovingDisplacementSampler() = default;
};

class MovingDisplacedTriangle : public MovingGrid, public EnumerableExpandablePrimitive, public DisplacedTriangleBase {
 public:
  MovingDisplacedTriangle() = default;
  ~MovingDisplacedTriangle() override;

  int isExpandable() override { return 1; }
  Vector geometricNormal(const RayRecord& hit) override;
  Vector geometricNormalBunch(const RayBunch& rays, const HitBunch& hits, int i) override;
  // Not offered for packets: throws std::logic_error("Not implemented!").
  void shadingNormalPacket(const RayPacket& p, Vector* out) override;
  int childIndex(const RayRecord& hit) override { return hit.hitId - firstSubFaceId; }
  int primitiveTypeFlags() override { return 4098; }
  int expand(void* server, int thread) override;
  int collapse(void* server, int thread) override;
  int enumerate(EnumerateCallback* cb) override;

  // Positions and normals at the first time t0 and the second time t1.
  void setup(MovingDisplacementSampler* s, const Vector& levels, const Vector p0[3], const Vector n0[3],
             const Vector p1[3], const Vector n1[3], float t0, float t1, int thread, GenericPrimitive* owner,
             int primId, int keepVertexNormals, int kind, int numericFlag, int singleSample, int normalsAtSetupTimes);
  static int setupCopy(MovingDisplacedTriangle& target, const MovingDisplacedTriangle& source, GenericPrimitive* owner,
                       int primId);

  // Mode 1 and 2 builds; both return 0.
  int buildForTarget(BuildTarget* target, int thread, int arrayFlag);
  int buildLocal(int thread, int arrayFlag);
  std::int64_t freeVertexNormals();

  // Normals.
  Vector getDisplacedNormal(const RayRecord& hit, float step, int thread);
  Vector getDisplacedNormalPacket(const RayBunch& rays, const HitBunch& hits, int i, float step);
  Vector normalAtPoint(const Vector& coords, int thread, float time, float step);
  Vector interpolatedVertexNormal(std::int64_t subFace, const Vector& weights, float time) const;
  // The finite-difference normal over triangle v at source-face
  // coordinates w (not normalised).
  Vector finiteDifferenceNormal(const Vector v[3], const Vector& w, const Vector& base, float step, float time,
                                int thread);

  // Queries.
  bool hasSubFaces() const;
  std::int64_t subFaceCount() const;
  std::int64_t subFaceCapacity() const;
  double surfaceArea() const;
  std::int64_t locate(float u, float v, Vector* weights) const;
  Vector pointAt(const RayRecord& hit, const Vector& weights, float time) const;
  void subFaceFrame(float u, float v, const RayRecord& hit, float time, Vector positions[3], Vector& weights) const;
  Vector toSourceCoordinates(const Vector& weights, std::int64_t subFace) const;

  int faceId() { return faceIdFor(owner, this); }

  Vector p[3], N[3], dp[3], dN[3];
  MovingDisplacementSampler* sampler = nullptr;
  float edgeLevels[3] = {1, 1, 1};
  Vector* vertexNormals = nullptr;  // 2V: first normal time, then second

 private:
  std::int64_t expandGrid(RayServer* server, BuildTarget* target, int thread, int mode, int arrayFlag);
  std::int64_t buildVertexNormals(int thread);
  Vector displacedPoint(const Vector& w, const Vector& d, float surfaceTime) const;
  std::int64_t freeVertexBlock();
  unsigned char* block = nullptr;
  std::int64_t blockVertices = 0;
};

// Barycentric weights (1 - r - s, r, s) of a point by least squares on the
// triangle's edges, in double precision; (1, 0, 0) when the Gram
// determinant is below 1e-12 in magnitude.
Vector barycentricOf(const Vector& v0, const Vector& v1, const Vector& v2, const Vector& point);
Vector barycentricOf(const StaticGridTriangle& t, const Vector& point);
Vector barycentricOf(const MovingGridTriangle& t, const Vector& point, float time);
Vector barycentricOf(const TargetSubFace& r, const Vector& point);
Vector barycentricOf(const TargetMovingSubFace& r, const Vector& point, float time);
// By type: a moving grid triangle (770) or a moving record, a static grid
// triangle (768) or a static record.
Vector barycentricOf(void* prim, const Vector& point, float time, bool moving);

// A flat face (point and normal) against the segment [start, end] of a
// ray: 1 when it strictly crosses the plane nearer than `best` (and below
// 999999995904), which it then lowers; 0 for the face to ignore.
struct PlaneCrossingRay {
  double origin[3];
  float dir[3];
  double start, end;
  double best;
  const void* hit[2];
  const void* ignore;
};
int planeCrossing(const void* face, const Vector& point, const Vector& normal, PlaneCrossingRay& ray);

}  // namespace KUtils
