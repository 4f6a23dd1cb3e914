// The triangle tree of kalo/tritree.h on the suite's static triangle tree.
#include <cmath>
#include <cstdint>

#include "kalo/tritree.h"
#include "kgeom/sdtree.h"

namespace KUtils {

namespace {

// One kept face as a corner and two edges, so the accessors never need the tree's void pointer.
// index is the face's number in the caller's tables: if face 1 is skipped, the next kept face
// still reports 2.
struct TableFace {
  Vector p0, e1, e2;
  std::int64_t index;
  Vector firstVertex(void*) const { return p0; }
  Vector edge1(void*) const { return e1; }
  Vector edge2(void*) const { return e2; }
  void clipToPlane(void*, int axis, float pos, Box& lo, Box& hi) const {
    clipTriangleToPlane(p0, e1, e2, axis, pos, lo, hi);
  }
};

class TableTree final : public KaloTriangleTree {
 public:
  Box getBounds() const override { return box; }
  std::int64_t numFaces() const override { return kept; }
  std::int64_t intersect(const double org[3], const Vector& dir, double tmin, double tmax, double& t) const override {
    // Written as a negation so that a NaN bound also counts as an empty range.
    if (kept == 0 || !(tmax > tmin)) return -1;
    float w[3];
    const TableFace* f = tree.intersect(org, dir, tmin, tmax, t, w);
    return f ? f->index : -1;
  }

  SDTree<TableFace, 4096, 4096> tree;
  Box box = Box::empty();
  std::int64_t kept = 0;
};

class Factory final : public KaloTriangleTreeFactory {
 public:
  KaloTriangleTree* newTree(const KaloTriMeshTables& tables, std::int64_t faceCount, ThreadManager* pool,
                            ProgressCallback* progress) override {
    auto* out = new TableTree;
    // A count beyond the table is cut to it; zero or less yields an empty tree rather than a null
    // one.
    if (faceCount > tables.numFaces) faceCount = tables.numFaces;
    if (!tables.vertices || !tables.faces || tables.numVertices <= 0) faceCount = 0;
    for (std::int64_t i = 0; i < faceCount; i++) {
      const std::int32_t* idx = tables.faces + 3 * i;
      bool inRange = true;
      // Indices are checked before any vertex is read, and a bad one drops only its own face.
      for (int k = 0; k < 3; k++) inRange = inRange && idx[k] >= 0 && idx[k] < tables.numVertices;
      if (!inRange) continue;
      Vector c[3];
      for (int k = 0; k < 3; k++) {
        const float* v = tables.vertices + 3 * std::int64_t(idx[k]);
        c[k] = Vector(v[0], v[1], v[2]);
      }
      if (!finiteCorners(c[0], c[1], c[2])) continue;
      TableFace* f = out->tree.newFace();
      f->p0 = c[0];
      f->e1 = c[1] - c[0];
      f->e2 = c[2] - c[0];
      f->index = i;
      // Only kept faces widen the box, so it matches what the tree can hit.
      for (const Vector& p : c) out->box.addPoint(p);
      out->kept++;
    }
    out->tree.threadedBuild = pool ? 1 : 0;
    out->tree.build(progress, pool, 0, 1);
    return out;
  }
  void deleteTree(KaloTriangleTree* tree) override { delete tree; }
};

// Directions of no special slope, so that a mesh laid out on the axes is
// seldom met at an edge by more than one of them.
const Vector kProbeDirs[3] = {normalize(Vector(0.5773503f, 0.6172134f, 0.5345225f)),
                              normalize(Vector(-0.4082483f, 0.7071068f, -0.5773503f)),
                              normalize(Vector(0.7745967f, -0.5163978f, -0.3651484f))};

// Counts the faces met on the way out and returns 1 for an odd number. From the centre of a closed
// cube a ray meets one face, giving 1; from outside it meets two or none, giving 0.
int crossingParity(const KaloTriangleTree& tree, const double org[3], const Vector& dir) {
  int count = 0;
  double from = 0.0, t = 0.0;
  // Each step is strictly past the last, so the walk ends; the bound keeps
  // a degenerate pile of faces at one distance from stalling it.
  for (std::int64_t steps = 0; steps <= tree.numFaces(); steps++) {
    if (tree.intersect(org, dir, from, 1e18, t) < 0) break;
    count++;
    from = t;
  }
  return count & 1;
}

}  // namespace

KaloTriangleTreeFactory* getTriangleTreeFactory() {
  // Built on the first call and shared by all callers, who must not delete it.
  static Factory factory;
  return &factory;
}

int checkIsInside(int, const Vector& p, int treeType, const KaloTriangleTree* tree, const KaloTriMeshTables*) {
  if (treeType != kCheckInsideStaticTriangles || !tree || tree->numFaces() == 0) return 0;
  // A NaN coordinate would pass the box test below, since each of its comparisons would be false.
  if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) return 0;
  const Box b = tree->getBounds();
  if (p.x < b.pmin.x || p.y < b.pmin.y || p.z < b.pmin.z || p.x > b.pmax.x || p.y > b.pmax.y || p.z > b.pmax.z)
    return 0;
  const double org[3] = {p.x, p.y, p.z};
  int votes = 0;
  for (const Vector& d : kProbeDirs) votes += crossingParity(*tree, org, d);
  // Majority of three: parities 1, 1, 0 sum to 2 and mean inside, so one ray miscounting at an
  // edge is outvoted.
  return votes >= 2 ? 1 : 0;
}

}  // namespace KUtils
