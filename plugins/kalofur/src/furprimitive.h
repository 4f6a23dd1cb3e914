// The fur of one node for one frame as the core sees it: an expandable
// primitive over the eligible faces of the placed source mesh. Expanded
// through the ray server it makes one fur face per eligible face (which
// expand into strands, which expand into segment lines); for the core's
// hair tree it writes every strand into one all-strands table instead. It
// answers the strand generation's questions (the settings, the maps at a
// root), lends the strands their knot blocks and turns hits into strand
// hit data.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "furgenerate.h"
#include "furparams.h"
#include "hairtree/strandsample.h"
#include "kalo/dynamicprimitive.h"
#include "kalo/geometryserver.h"
#include "kalo/surfaceproperties.h"
#include "khair/furface.h"
#include "khair/hairtreeprimitive.h"
#include "khair/knotblockpool.h"
#include "krender/staticmesh.h"

namespace KUtils {
class ProgressCallback;
}

namespace KaloFur {

using KUtils::StaticBox;

// What a hit on a strand of the fur is: source face, the strand's index in
// the all-strands table (or its number within its face on the on-demand
// path, where there is no table), the segment hit and where along it, and
// the strand's root.
struct FurHit {
  bool valid = false;
  int face = -1;
  int strand = -1;
  int segment = 0;
  float t = 0.0f;
  int knots = 0;
  float root[3] = {0, 0, 0};
  KUtils::Vector tangent{0, 0, 1};  // along the strand at the hit, not unit
};

class StaticFurPrimitive final : public KUtils::DynamicPrimitive<StaticBox>,
                                 public KUtils::FurFaceOwner,
                                 public KUtils::HairGeneratorBase,
                                 public HairMapper {
 public:
  StaticFurPrimitive();
  ~StaticFurPrimitive() override;
  StaticFurPrimitive(const StaticFurPrimitive&) = delete;
  StaticFurPrimitive& operator=(const StaticFurPrimitive&) = delete;

  FurParamSnapshot settings;
  // Where levels of detail are measured from.
  Vector cameraPosition{0, 0, 0};
  // The render instance's surface properties, which hits on the fur carry.
  KUtils::KaloSurfaceProperties* surface = nullptr;

  // After the settings: measures every eligible face (strands counted,
  // boxes made). The log, when given, takes the strand-count warnings.
  void setupStatic(const KUtils::StaticTransformedMesh* mesh, KUtils::ProgressCallback* log,
                   const std::string& nodeName, int visibility);

  // Answers the map questions on `placed` without measuring any face (the
  // viewport preview's generator).
  void useMesh(const KUtils::StaticTransformedMesh* placed) { mesh = placed; }

  // Faces that carry fur, ascending, and the strand slots of each (by its
  // place in that list).
  const std::vector<int>& eligibleFaces() const { return eligible; }
  int strandSlots(std::size_t i) const { return counts[i]; }
  int meshFaceCount() const { return meshFaces; }
  const std::string& nodeName() const { return node; }
  int visibilityValue() const { return visibility; }
  int strandTotal() const { return total; }
  int firstPrimitiveId() const { return firstId; }
  // Face f's corners and corner normals in world space.
  void faceCorners(int face, Vector corners[3], Vector normals[3]) const;

  // The hair-tree path: every strand in one table and its sample, once; the
  // tree primitive over them, its hit ids from `baseId`.
  void buildStrandTable();
  // The core builds the tree through `server` (slot 49), or, for the
  // global hair tree (`global`), the tree primitive has none of its own.
  KUtils::StaticHairTreePrimitive* treePrimitive(KUtils::GeometryServer& server, int baseId, bool global);
  // The strands of this primitive moving to where `end` (set up by
  // setupFollowing on this one, on the mesh at the interval's end) has
  // them, knots moving linearly over [time0, time1]; null, and nothing
  // built, when the end's table does not hold the same strands.
  KUtils::MovingHairTreePrimitive* movingTreePrimitive(KUtils::GeometryServer& server, int baseId,
                                                       StaticFurPrimitive& end, float time0, float time1, bool global);
  // The interval's end sample (after movingTreePrimitive).
  const KUtils::StrandSample& strandEndSample() const { return endSample; }
  // The same faces and strand counts as `start` (measured once, so that
  // the strands of both ends correspond), placed on `placed`.
  void setupFollowing(const StaticFurPrimitive& start, const KUtils::StaticTransformedMesh* placed);
  bool isMoving() const { return movingTree != nullptr; }
  // The tree primitives made so far (null until then).
  KUtils::StaticHairTreePrimitive* staticTreePrim() const { return tree.get(); }
  KUtils::MovingHairTreePrimitive* movingTreePrim() const { return movingTree.get(); }
  // A tree hit's segment: knots and tangents where the ray's time puts
  // them; false for hits that are not the tree's.
  bool treeSegment(const KUtils::RayRecord& hit, int& strand, int& segment, KUtils::HairSegment& knots,
                   KUtils::HairSegment& tangents) const;
  const KUtils::HairStrandTable& strandTable() const { return table; }
  const KUtils::StrandSample& strandSample() const { return sample; }
  int tableStrandFace(int s) const { return s >= 0 && s < int(strandFaces.size()) ? strandFaces[s] : -1; }
  const float* tableStrandRoot(int s) const { return roots.data() + std::size_t(3) * std::size_t(s); }

  // The strand hit data of a full hit record (a segment line's or the
  // tree's); slot 9 stays the base's.
  using KUtils::DynamicPrimitive<StaticBox>::hitData;
  FurHit hitData(const KUtils::RayRecord& hit) const;

  // Fur faces of the last expansion.
  int numFaceRecords() const { return faceRecords; }
  KUtils::StaticFurFace* faceRecord(int i) { return faces ? &faces[i] : nullptr; }
  KUtils::KnotBlockPool& knotPool() { return pool; }

  // Ray server.
  int isExpandable() override { return 1; }
  int primitiveTypeFlags() override { return 0; }
  void getBox(StaticBox& out) override { out = bounds; }
  KUtils::KaloSurfaceProperties* getSurfaceProperties() override { return surface; }
  int expand(void* server, int thread) override;
  int collapse(void* server, int thread) override;

  // Fur faces' owner.
  int knotsPerStrand() override { return settings.numKnots; }
  int faceNumber(int faceId) override { return faceId - firstId; }
  void* allocKnotBlock(int thread) override;
  void freeKnotBlock(void* block, int thread) override;
  int generateStrand(int faceId, int strand, int thread, const Vector corners[3], const Vector normals[3],
                     Vector* knots, Vector* axisA, Vector* axisB) override;
  void rootBarycentric(int faceId, int strand, float out[3]) override;
  KUtils::HairGeneratorBase* hairGenerator() override { return this; }
  void idsExhausted(int faceId, int requested, int granted) override;

  // Strands' source.
  int commonKnotCount() override { return settings.numKnots; }
  int flatNormals() override { return settings.flatNormals; }

  // The maps at a root, through a shading context on the placed mesh.
  float lengthFactor(int face, const float bary[3], const Vector& p, const Vector& dir) override;
  Vector growthDirection(int face, const float bary[3], const Vector& p, const Vector& n,
                         const Vector corners[3]) override;
  Vector initialDirection(int face, const float bary[3], const Vector& p, const Vector& n,
                          const Vector corners[3]) override;
  float bendFactor(int face, const float bary[3], const Vector& p, const Vector& n) override;
  float gravityFactor(int face, const float bary[3], const Vector& p, const Vector& n) override;
  float densityFactor(int face, const float bary[3], const Vector& p, const Vector& n) override;
  float thicknessFactor(int face, const float bary[3], const Vector& p, const Vector& n) override;
  bool hasCurlMap() override { return settings.curlMap != nullptr; }
  void curlFactors(int face, const float bary[3], const Vector& p, const Vector& n, float out[2]) override;

  // Strands a face is given, logging an overflow once per face.
  int strandsOf(int face, const Vector corners[3]);

  // To the render log, when there is one.
  void warn(const char* format, ...) const __attribute__((format(printf, 2, 3)));
  // Face `face` (a face number) got ids for `granted` of its `requested`
  // strands only.
  void reportIdsExhausted(int face, int requested, int granted) const;

 private:
  float mono(Texmap* map, int face, const float bary[3]);
  Vector direction(Texmap* map, int face, const float bary[3], const Vector& n, const Vector corners[3]);
  float lodDistance(int face, const float bary[3]) const;

  const KUtils::StaticTransformedMesh* mesh = nullptr;
  KUtils::ProgressCallback* progress = nullptr;
  std::string node;
  int visibility = 1;
  StaticBox bounds;
  std::vector<int> eligible;
  // Per eligible face: strand slots, existing strands, box; the strand ids
  // the face was given (kept across collapses).
  std::vector<int> counts, existing, firstStrandIds, idCounts;
  std::vector<StaticBox> boxes;
  std::unique_ptr<std::atomic<unsigned char>[]> overflowLogged;
  int meshFaces = 0;
  int total = 0;
  int firstId = -1;
  std::unique_ptr<KUtils::StaticFurFace[]> faces;
  int faceRecords = 0;
  KUtils::KnotBlockPool pool;
  bool tableBuilt = false;
  KUtils::HairStrandTable table;
  // The interval's start and end one after the other, as the core's moving
  // tree is built from (a static primitive uses the first only).
  KUtils::StrandSample samples[2];
  KUtils::StrandSample& sample = samples[0];
  KUtils::StrandSample& endSample = samples[1];
  std::vector<int> strandFaces;
  std::vector<float> roots;
  std::unique_ptr<KUtils::StaticHairTreePrimitive> tree;
  std::unique_ptr<KUtils::MovingHairTreePrimitive> movingTree;
};

}  // namespace KaloFur
