#pragma once
// One triangle of a static displaced mesh in the ray server. Its box holds
// every displacement the sampler can give; only when the server expands it
// does it cut itself, in barycentric space, into displaced pieces (grids)
// and nested triangles that expand later in their turn. Collapse frees them.
#include <cstdint>
#include <memory>

#include "displacement/displacedsub.h"
#include "displacement/displacement.h"
#include "kgeom/sdtree.h"

namespace KUtils {

class ThreadManager;

// A piece as the piece tree sees it, in source-face coordinates scaled by
// 128: first corner, two edges, normal (0, 0, h), the piece.
struct SubFace {
  std::int32_t idWord = 0;
  Vector p0{0, 0, 0}, e1{0, 0, 0}, e2{0, 0, 0};
  double normal[3] = {0, 0, 0};
  StaticDisplacedSubTriangle* piece = nullptr;

  Vector firstVertex(void*) const { return p0; }
  Vector edge1(void*) const { return e1; }
  Vector edge2(void*) const { return e2; }
  void clipToPlane(void*, int axis, float pos, Box& lo, Box& hi) const {
    clipTriangleToPlane(p0, e1, e2, axis, pos, lo, hi);
  }
};

class StaticDisplacedSubTriangleTree : public SDTree<SubFace, 20000, 20000> {};

// Deepest subdivision of one mesh face, counted through nested triangles:
// a piece this deep becomes a leaf whatever the sampler reports.
constexpr int kMaxSubdivisionDepth = 40;

class StaticDisplacedTriangle : public DynamicPrimitive<StaticBox>,
                                public DisplacedTriangleBase,
                                public EnumerableExpandablePrimitive {
 public:
  StaticDisplacedTriangle() = default;
  ~StaticDisplacedTriangle() override;

  static constexpr int kBytes = 248;

  int isExpandable() override { return 1; }
  int primitiveTypeFlags() override { return 4096; }
  void getBox(StaticBox& out) override;
  int canSplit() override { return 1; }
  void splitBox(int axis, float pos, StaticBox& left, StaticBox& right) override;
  int expand(void* server, int thread) override;
  int collapse(void* server, int thread) override;
  int enumerate(EnumerateCallback* cb) override;

  void buildForTarget(BuildTarget* target, int thread, int arrayFlag, SubFaceCallback* extra);
  void buildLocal(int thread, int arrayFlag);
  std::int64_t build(RayServer* server, BuildTarget* target, int thread, int mode, int arrayFlag,
                     SubFaceCallback* extra);

  // Set-up with corner coordinates and a source triangle, and the top-level
  // form (identity coordinates, its own source).
  void setup(DisplacementSampler* s, const Vector p[3], const Vector n[3], const Vector c[3], GenericPrimitive* owner,
             int primId, StaticDisplacedTriangle* source, int keepVertexNormals, int kind, int numericFlag);
  void setup(DisplacementSampler* s, const Vector p[3], const Vector n[3], GenericPrimitive* owner, int primId,
             int keepVertexNormals, int kind, int numericFlag);
  static void setupCopy(StaticDisplacedTriangle& target, const StaticDisplacedTriangle& source, GenericPrimitive* owner,
                        int primId);

  bool isEnumerable() const;
  double getArea() const;
  std::int64_t getNumSubFaces() const;
  std::int64_t getNumVertices() const;
  int getSourceFaceId() const;

  int buildTree(ThreadManager* manager, int value);
  StaticDisplacedSubTriangle* findPiece(float b1, float b2) const;

  int firstId = -1;
  Vector positions[3];
  Vector normals[3];
  Vector faceCoords[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  DisplacementSampler* sampler = nullptr;
  PrimitiveList<StaticDisplacedSubTriangle> pieces;
  PrimitiveList<StaticDisplacedTriangle> nested;
  StaticDisplacedTriangle* source = nullptr;
  const StaticDisplacedTriangle* origin = nullptr;
  StaticBox box;
  StaticDisplacedSubTriangleTree* tree = nullptr;
  StaticDisplacedTriangle* next = nullptr;
  // Levels of cutting above this triangle (0 for a top-level one).
  int depthBase = 0;

 private:
  std::int64_t freePieces(RayServer* server, int thread);
};

// Pooled pieces: construction failures give the memory back to the pool.
StaticDisplacedSubTriangle* newStaticDisplacedSubTriangle();
StaticDisplacedTriangle* newStaticDisplacedTriangle();
// Destroys and returns every object of the list; the number freed.
std::int64_t freeSubTriangleList(PrimitiveList<StaticDisplacedSubTriangle>& list);
std::int64_t freeTriangleList(PrimitiveList<StaticDisplacedTriangle>& list);

// The cutting rule of a displaced triangle: every final piece reaches
// addTriangle, in emission order.
class DisplacementSubdivCallback {
 public:
  DisplacementSubdivCallback(int mode, const Vector* verts) : splitMode(mode), vertices(verts) {}
  virtual void addTriangle(float lAB, float lBC, float lCA, const Vector& A, const Vector& B, const Vector& C,
                           int leaf) = 0;
  virtual float getEdgeLevel(const Vector& a, const Vector& b) = 0;
  // Corners are barycentric in the triangle being expanded; depth counts
  // the levels of cutting above.
  void subdivide(const Vector& A, const Vector& B, const Vector& C, int depth);

  int splitMode;
  const Vector* vertices;
  // Levels of cutting above the triangle being expanded.
  int depthBase = 0;
  // Depth of the piece handed to addTriangle.
  int pieceDepth = 0;

 protected:
  ~DisplacementSubdivCallback() = default;
};

class CountTrisCb final : public DisplacementSubdivCallback {
 public:
  CountTrisCb(int mode, const Vector* verts, std::int32_t* c, StaticDisplacedTriangle* t)
      : DisplacementSubdivCallback(mode, verts), counter(c), triangle(t) {}
  void addTriangle(float, float, float, const Vector&, const Vector&, const Vector&, int) override { ++*counter; }
  float getEdgeLevel(const Vector& a, const Vector& b) override { return triangle->sampler->getEdgeLevel(a, b); }
  std::int32_t* counter;
  StaticDisplacedTriangle* triangle;
};

class EmitTrisCb final : public DisplacementSubdivCallback {
 public:
  EmitTrisCb(int mode, const Vector* verts, StaticDisplacedTriangle* p, int thread, int buildMode, BuildTarget* t,
             int arrayFlag, SubFaceCallback* extra)
      : DisplacementSubdivCallback(mode, verts), parent(p), threadIndex(thread), mode(buildMode), target(t),
        arrayFlag(arrayFlag), extra(extra) {}
  void addTriangle(float l0, float l1, float l2, const Vector& A, const Vector& B, const Vector& C, int leaf) override;
  float getEdgeLevel(const Vector& a, const Vector& b) override { return parent->sampler->getEdgeLevel(a, b); }

  StaticDisplacedTriangle* parent;
  int emitted = 0;
  int threadIndex;
  int mode;
  BuildTarget* target;
  int arrayFlag;
  SubFaceCallback* extra;
};

}  // namespace KUtils
