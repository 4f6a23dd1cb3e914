// The core's triangle tree over a mesh given as tables (a clip mesh, a
// gizmo), built on a worker pool, and the inside test of a point against a
// closed mesh. A tree is read by every render thread at once without locks;
// it is built and deleted outside the parallel part.
#pragma once

#include <cstdint>

#include "kalo/api.h"
#include "kutils/box.h"
#include "kutils/vector.h"

namespace KUtils {

class ProgressCallback;
class ThreadManager;

// The kinds of tree checkIsInside knows.
enum CheckInsideTreeType { kCheckInsideNone = 0, kCheckInsideStaticTriangles = 1 };

// A mesh as two tables: three floats per vertex (x, y, z) and three vertex
// indices per triangle. Not owned.
struct KaloTriMeshTables {
  const float* vertices = nullptr;
  std::int64_t numVertices = 0;
  const std::int32_t* faces = nullptr;
  std::int64_t numFaces = 0;
};

class KALO_API KaloTriangleTree {
 public:
  virtual ~KaloTriangleTree() = default;
  // The bounds of the faces kept; an empty box when none was.
  virtual Box getBounds() const = 0;
  // Faces kept: a face with an index outside the vertex table or a corner
  // that is not finite is left out.
  virtual std::int64_t numFaces() const = 0;
  // The nearest face hit strictly between tmin and tmax, as its index in
  // the face table, with its distance in t; -1 for none.
  virtual std::int64_t intersect(const double org[3], const Vector& dir, double tmin, double tmax, double& t) const = 0;
};

class KALO_API KaloTriangleTreeFactory {
 public:
  virtual ~KaloTriangleTreeFactory() = default;
  // A tree over the first faceCount faces of the tables (at most their
  // numFaces), built on pool's workers (null: on the calling thread). The
  // tables are read during the call only. Never null; hand it back to
  // deleteTree.
  virtual KaloTriangleTree* newTree(const KaloTriMeshTables& tables, std::int64_t faceCount, ThreadManager* pool,
                                    ProgressCallback* progress) = 0;
  virtual void deleteTree(KaloTriangleTree* tree) = 0;
};

// The core's factory; lives as long as the core's library.
KALO_API KaloTriangleTreeFactory* getTriangleTreeFactory();

// Non-zero when point p lies inside the closed mesh of tree (type
// kCheckInsideStaticTriangles, made by the core's factory). Rays are cast
// from p along three fixed directions and each crossing count's parity
// votes, so a ray grazing an edge is outvoted. An open mesh gets an answer
// all the same, only not a meaningful one. Unknown type or null tree: 0.
// threadIndex is the calling render thread's; the test keeps no state.
KALO_API int checkIsInside(int threadIndex, const Vector& p, int treeType, const KaloTriangleTree* tree,
                           const KaloTriMeshTables* tables);

}  // namespace KUtils
