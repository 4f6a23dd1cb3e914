// The motion-blurred fur of one node for one frame on the faces-on-demand
// path: an expandable primitive with a moving box over the eligible faces,
// which expands into moving fur faces. Each strand is grown at both ends
// of the motion interval, by the fur primitive of that end (the start's
// and one set up to follow it on the end's mesh, so that the faces, counts
// and maps correspond), and moves linearly between them: where the core's
// moving hair tree has the same strands at a ray's time.
#pragma once

#include <memory>
#include <vector>

#include "furprimitive.h"
#include "khair/furface.h"
#include "khair/knotblockpool.h"

namespace KaloFur {

class MovingFurPrimitive final : public KUtils::DynamicPrimitive<KUtils::MovingBox>,
                                 public KUtils::FurFaceOwner,
                                 public KUtils::HairGeneratorBase {
 public:
  // Over the interval [t0, t1] between `start` (set up) and `end` (set up
  // to follow it); both outlive this primitive.
  MovingFurPrimitive(StaticFurPrimitive& start, StaticFurPrimitive& end, float t0, float t1);
  ~MovingFurPrimitive() override;
  MovingFurPrimitive(const MovingFurPrimitive&) = delete;
  MovingFurPrimitive& operator=(const MovingFurPrimitive&) = delete;

  // Measures every eligible face at both ends (strands counted, moving
  // boxes made).
  void setupMoving();

  float time0() const { return t0; }
  float time1() const { return t1; }
  int firstPrimitiveId() const { return firstId; }
  int numFaceRecords() const { return faceRecords; }
  KUtils::MovingFurFace* faceRecord(int i) { return faces ? &faces[i] : nullptr; }
  KUtils::KnotBlockPool& knotPool() { return pool; }

  // The strand hit data of a hit on one of its segment lines (invalid for
  // any other hit): the strand where the ray's time puts it. Slot 9 stays
  // the base's.
  using KUtils::DynamicPrimitive<KUtils::MovingBox>::hitData;
  FurHit hitData(const KUtils::RayRecord& hit) const;

  // Ray server.
  int isExpandable() override { return 1; }
  int primitiveTypeFlags() override { return 0; }
  void getBox(KUtils::MovingBox& out) override { out = bounds; }
  KUtils::KaloSurfaceProperties* getSurfaceProperties() override { return start.surface; }
  int expand(void* server, int thread) override;
  int collapse(void* server, int thread) override;

  // Fur faces' owner: strands of the start at t0, of the end at t1.
  int knotsPerStrand() override { return start.settings.numKnots; }
  int faceNumber(int faceId) override { return faceId - firstId; }
  void* allocKnotBlock(int thread) override;
  void freeKnotBlock(void* block, int thread) override;
  int generateStrand(int faceId, int strand, int thread, const Vector corners[3], const Vector normals[3],
                     Vector* knots, Vector* axisA, Vector* axisB) override;
  int generateStrandAt(int faceId, int strand, int thread, float time, const Vector corners[3], const Vector normals[3],
                       Vector* knots, Vector* axisA, Vector* axisB) override;
  void rootBarycentric(int faceId, int strand, float out[3]) override;
  KUtils::HairGeneratorBase* hairGenerator() override { return this; }
  void idsExhausted(int faceId, int requested, int granted) override;

  // Strands' source.
  int commonKnotCount() override { return start.settings.numKnots; }
  int flatNormals() override { return start.settings.flatNormals; }

 private:
  // Face f's corners and normals at both ends.
  void cornersOf(int face, Vector c0[3], Vector c1[3], Vector n0[3], Vector n1[3]) const;

  StaticFurPrimitive& start;
  StaticFurPrimitive& end;
  float t0, t1;
  KUtils::MovingBox bounds;
  // Per eligible face: its moving box and existing strands.
  std::vector<KUtils::MovingBox> boxes;
  std::vector<int> existing;
  // The strand ids each face was given (kept across collapses).
  std::vector<int> firstStrandIds, idCounts;
  int firstId = -1;
  std::unique_ptr<KUtils::MovingFurFace[]> faces;
  int faceRecords = 0;
  KUtils::KnotBlockPool pool;
};

}  // namespace KaloFur
