// Fur faces: all strands a fur grows on one triangle of its source mesh as
// one expandable primitive (the moving face: the strands of the triangle
// at both ends of a motion interval, moving linearly between them). The core first sees only the face's box; its
// expansion generates the strands, takes one pooled strand object and one
// knot block per strand and registers the strands with the ray server;
// collapsing gives them back. Strand ids are reserved once per face (one
// per strand number) and kept, so a strand the generator refuses leaves a
// gap. The owner (the fur primitive) generates the strands and lends the
// knot blocks.
#pragma once

#include <cstdint>

#include "hairtree/strandsample.h"
#include "kalo/dynamicprimitive.h"
#include "khair/hairgenerator.h"
#include "khair/hairstrand.h"

namespace KUtils {

class FurFaceOwner {
 public:
  virtual ~FurFaceOwner() = default;
  virtual int knotsPerStrand() = 0;
  // Added around every knot when the face's box is measured.
  virtual float boundsMargin() { return 0.0f; }
  // The source face number of a face (its id less the first face id).
  virtual int faceNumber(int faceId) = 0;
  // One strand's knot arrays: 36 bytes a knot (positions, axis A, axis B).
  // Throws ExceptionMsg when no memory is left.
  virtual void* allocKnotBlock(int thread) = 0;
  virtual void freeKnotBlock(void* block, int thread) = 0;
  // Nonzero when strand `strand` of the face exists; writes its knots and,
  // when given, both axes (knotsPerStrand entries each).
  virtual int generateStrand(int faceId, int strand, int thread, const Vector corners[3], const Vector normals[3],
                             Vector* knots, Vector* axisA, Vector* axisB) = 0;
  // The strand as it is at `time`, an end of a moving face's interval
  // (corners and normals those of that end). An owner whose strands do
  // not depend on the time grows them as generateStrand does.
  virtual int generateStrandAt(int faceId, int strand, int thread, float time, const Vector corners[3],
                               const Vector normals[3], Vector* knots, Vector* axisA, Vector* axisB) {
    (void)time;
    return generateStrand(faceId, strand, thread, corners, normals, knots, axisA, axisB);
  }
  virtual void rootBarycentric(int faceId, int strand, float out[3]) = 0;
  virtual HairGeneratorBase* hairGenerator() = 0;
  // Told when the ray server's ids ran out before every strand number of a
  // face had one: only the first `granted` strands of `requested` render.
  virtual void idsExhausted(int faceId, int requested, int granted) {
    (void)faceId;
    (void)requested;
    (void)granted;
  }
};

// Where emitToSample writes: the all-strands table's arrays (sized for
// `capacity` strands of K knots), the per-strand face ids and root
// coordinates beside it, and the two write positions.
struct StrandTableWriter {
  HairStrandTable* table = nullptr;
  int* faceIds = nullptr;
  float* roots = nullptr;  // three per strand
  int capacity = 0;        // strands the arrays hold
  int strands = 0;         // written so far
  std::int64_t knots = 0;
};

class StaticFurFace final : public DynamicPrimitive<StaticBox> {
 public:
  FurFaceOwner* furOwner = nullptr;
  int faceId = -1;
  StaticHairStrand* head = nullptr;
  StaticHairStrand* tail = nullptr;
  int firstStrandId = -1;
  int strandCount = 0;
  // Strand numbers that got ids: strandCount unless the ids ran out.
  int idCount = 0;
  Vector positions[3];
  Vector normals[3];
  StaticBox bounds;
  int visibility = 1;
  int generated = 0;

  StaticFurFace() { bounds.init(); }
  ~StaticFurFace() override;
  StaticFurFace(const StaticFurFace&) = delete;
  StaticFurFace& operator=(const StaticFurFace&) = delete;

  // Generates every strand once to count those that exist and measure the
  // box.
  void init(int count, const Vector corners[3], const Vector cornerNormals[3], FurFaceOwner* owner, int id,
            int visible);
  // The same state from a count and box measured before (by init on an
  // equal face), without generating the strands again.
  void initMeasured(int count, const Vector corners[3], const Vector cornerNormals[3], FurFaceOwner* owner, int id,
                    int visible, const StaticBox& box, int existing);
  // Writes the face's existing strands into the table, never past its
  // capacity; false when the table was full before the face was done.
  bool emitToSample(int count, const Vector corners[3], const Vector cornerNormals[3], FurFaceOwner* owner, int id,
                    StrandTableWriter& out);

  // Face number in the upper 32 bits, the strand's number within the face in
  // the lower: no two strands of a fur share one, however many a face has.
  // Slot 10 (a hit's child) stays the base's.
  using DynamicPrimitive<StaticBox>::childIndex;
  std::int64_t childIndex(const StaticHairStrand& strand) const;

  int isExpandable() override { return 1; }
  int primitiveTypeFlags() override { return 0; }
  void getBox(StaticBox& out) override { out = bounds; }
  int expand(void* server, int thread) override;
  int collapse(void* server, int thread) override;
  // Bytes one expanded strand is accounted at, for K knots.
  static int strandBytes(int knots) { return 36 * knots + 112; }
  int numExpanded() const;
};

// The triangle of a fur face at one end of its motion interval.
struct FurFaceSample {
  float time = 0.0f;
  Vector positions[3];
  Vector normals[3];
};

// A fur face of a motion-blurred fur: its strands grown at both ends of the
// interval [t0, t1] from each end's triangle; a strand exists when it does
// at both ends, and its knots and cross-sections move linearly between
// them (base at motion time 0 plus velocity times the time, in one knot
// block of 72 bytes a knot).
class MovingFurFace final : public DynamicPrimitive<MovingBox> {
 public:
  FurFaceOwner* furOwner = nullptr;
  int faceId = -1;
  MovingHairStrand* head = nullptr;
  MovingHairStrand* tail = nullptr;
  int strandCount = 0;
  int idCount = 0;
  int generated = 0;
  FurFaceSample samples[2];
  int firstStrandId = -1;
  MovingBox bounds;
  int visibility = 1;

  MovingFurFace() { bounds.init(); }
  ~MovingFurFace() override;
  MovingFurFace(const MovingFurFace&) = delete;
  MovingFurFace& operator=(const MovingFurFace&) = delete;

  // Generates every strand at both ends once to count those that exist and
  // measure the moving box.
  void init(int count, const Vector cornersAt0[3], const Vector cornersAt1[3], const Vector normalsAt0[3],
            const Vector normalsAt1[3], float t0, float t1, FurFaceOwner* owner, int id, int visible);
  // The same state from a count and box measured before (by init on an
  // equal face), without generating the strands again.
  void initMeasured(int count, const Vector cornersAt0[3], const Vector cornersAt1[3], const Vector normalsAt0[3],
                    const Vector normalsAt1[3], float t0, float t1, FurFaceOwner* owner, int id, int visible,
                    const MovingBox& box, int existing);

  // As the static face's.
  using DynamicPrimitive<MovingBox>::childIndex;
  std::int64_t childIndex(const MovingHairStrand& strand) const;

  int isExpandable() override { return 1; }
  int primitiveTypeFlags() override { return 0; }
  void getBox(MovingBox& out) override { out = bounds; }
  int expand(void* server, int thread) override;
  int collapse(void* server, int thread) override;
  static int strandBytes(int knots) { return 72 * knots + 184; }
  int numExpanded() const;

 private:
  // Strand i at both ends into `p` (positions, axis A, axis B at t0, then
  // the same at t1: 6 k vectors); false unless it exists at both.
  bool generateBoth(int i, int thread, int k, Vector* p);
  void store(int count, const Vector cornersAt0[3], const Vector cornersAt1[3], const Vector normalsAt0[3],
             const Vector normalsAt1[3], float t0, float t1, FurFaceOwner* owner, int id, int visible);
};

}  // namespace KUtils
