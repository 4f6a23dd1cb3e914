#pragma once
// A piece of a static displaced triangle whose edges need at most 16 steps:
// it samples its displacement into a triangular grid (with water bits and
// levels blended towards its neighbours') and hands the grid's sub-faces to
// the ray server, a build target or a local array.
#include <cstdint>

#include "displacement/displacement.h"
#include "displacement/grids.h"

namespace KUtils {

class StaticDisplacedTriangle;

class StaticDisplacedSubTriangle : public EnumerableExpandablePrimitive,
                                   public StaticGrid,
                                   public DisplacedTriangleBase {
 public:
  StaticDisplacedSubTriangle() = default;
  ~StaticDisplacedSubTriangle() override;

  // Bytes each piece is counted as.
  static constexpr int kBytes = 280;

  int enumerate(EnumerateCallback* cb) override;
  // Shading normals at a hit; the sampler is asked with `thread`.
  Vector getShadingNormal(const RayRecord& hit, float step, int thread);
  Vector getShadingNormalPacket(const RayBunch& rays, const HitBunch& hits, int i, float step);

  // Forwarded to the sub-face that was hit.
  Vector geometricNormal(const RayRecord& hit) override;
  Vector geometricNormalBunch(const RayBunch& rays, const HitBunch& hits, int i) override;
  int childIndex(const RayRecord& hit) override { return hit.hitId - firstSubFaceId; }
  int primitiveTypeFlags() override { return 4097; }
  int isExpandable() override { return 1; }
  int expand(void* server, int thread) override;
  int collapse(void* server, int thread) override;

  // Mode 1 and mode 2 builds.
  void buildForTarget(BuildTarget* target, int thread, int arrayFlag, SubFaceCallback* extra);
  void buildLocal(int thread, int arrayFlag);
  // The three modes: 0 ray server, 1 build target, 2 local. Returns the
  // bytes used in mode 0, 0 otherwise.
  std::int64_t buildGrid(RayServer* server, BuildTarget* target, int thread, int mode, int arrayFlag,
                         SubFaceCallback* extra);

  // Set-up: stores the corners, computes the box (presampled when the
  // sampler asks), sets the flags and the flat state, resets the grid.
  void setup(DisplacementSampler* s, const Vector& levels, const Vector p[3], const Vector n[3], const Vector c[3],
             int thread, StaticDisplacedTriangle* parent, int primId, int keepVertexNormals, int kind, int numericFlag);
  static void setupCopy(StaticDisplacedSubTriangle& target, const StaticDisplacedSubTriangle& source,
                        StaticDisplacedTriangle* parent, int primId);
  // The box of the piece's displaced points, enlarged; sets the flat state
  // unless `keepVertexNormals`. Used by set-up and by emission.
  void computeBox(int thread, bool keepVertexNormals);

  // Queries.
  bool isEnumerable() const;
  std::int64_t getNumSubFaces() const;
  std::int64_t getMaxSubFaces() const;
  double getArea() const;
  std::int64_t getNumVertices() const;
  std::int64_t getLevel() const;
  int getSourceFaceId() const;

  // Parametric lookups. Source-face points are (b1, b2).
  Vector toLocalCoords(float b1, float b2) const;
  std::int64_t locateSubFace(float u, float v, Vector* weights) const;
  void* subFaceAt(float u, float v) const;
  Vector toSourceCoords(const Vector& weights, std::int64_t subFace) const;
  Vector hitSourceCoords(const Vector& weights, const RayRecord& hit) const;
  Vector sourcePosition(const RayRecord& hit, const Vector& weights) const;
  // The hit sub-face's three vertex positions and the point's weights in
  // it, for a source-face point (b1, b2) on the piece.
  void pointOnSubFace(float b1, float b2, const RayRecord& hit, Vector corners[3], Vector& weights) const;
  Vector normalAt(const Vector& coords, int thread, float step) const;
  Vector interpolateVertexNormals(std::int64_t subFace, const Vector& weights) const;

  Vector positions[3];
  Vector normals[3];
  DisplacementSampler* sampler = nullptr;
  float edgeLevels[3] = {1, 1, 1};
  Vector* vertexNormals = nullptr;
  std::int64_t vertexNormalCount = 0;
  std::intptr_t link = 0;
  StaticDisplacedSubTriangle* next = nullptr;
  const StaticDisplacedSubTriangle* copiedFrom = nullptr;

  StaticDisplacedTriangle* parent() const;
  // The source face's corners.
  void sourceCorners(Vector s[3]) const;

 private:
  std::int64_t computeVertexNormals(int thread);
  Vector numericNormalAt(const Vector& coords, const Vector& base, int thread, float step) const;
  std::int64_t freeGridData();
  std::int64_t gridBytes = 0;
};

// Solves the 2 x 2 system of corner coordinates (b1, b2) for the weights of
// point (u, v): (1, 0, 0) for a determinant below 1e-6 in magnitude;
// (0, c, 1 - c) with c = min(1, w1) when w0 < 0.
Vector toLocalCoords(const Vector corners[3], float u, float v);

}  // namespace KUtils
