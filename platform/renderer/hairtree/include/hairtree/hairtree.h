// The core's hair trees: bounding-volume hierarchies over every segment of
// the strands of a StrandSample (static) or of a pair of samples at the two
// ends of a motion interval (moving). A segment is the ribbon of
// kalo/hairribbon.h between two neighbouring knots; its half-width at a knot
// is half the length of the knot's tangent (the knot's width), across the ray.
//
// A hit fills the ray record: distance, u across the ribbon, v along the
// segment, w the segment's index in its strand, the hit id (baseId plus the
// strand index), the strand index and the two half-width vectors. A ray
// whose ignored id equals a strand's hit id passes through that strand.
// Intersections are safe from any number of threads.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "hairtree/strandsample.h"
#include "kalo/dynamicprimitive.h"
#include "kalo/geometry.h"
#include "kutils/defaultinit.h"

namespace KUtils {

// What a tree's search found.
struct HairTreeHit {
  double t;
  float u, v;
  int strand, segment;
  Vector e0, e1;
};

// The builds of the trees' wide walks: the processor's best (what every
// tree uses unless told otherwise), the one for any x86-64 processor (four
// wide) and the one for processors with AVX2 (the static tree's single rays
// eight wide), each finding the same hits bit for bit.
enum class HairWalk { best, plain, avx2 };
// Makes every tree walk with that build from now on; false, and nothing
// changed, when this processor cannot run it. For tests and benchmarks that
// hold each build to the same answers.
bool useHairWalk(HairWalk which);

class HairTreeBase {
 public:
  virtual ~HairTreeBase() = default;
  // Bytes the tree holds (nodes and segment records).
  virtual std::int64_t memoryBytes() const = 0;
  // Nearest hit in (tmin, min(tmax, hitDist)); nonzero on a hit.
  // `prim` is written as the hit primitive.
  virtual int treeIntersectRay(RayRecord& ray, int baseId, int flags, GenericPrimitive* prim = nullptr) const = 0;
  // Every listed ray of the packet (ray numbers in `list`, lower bounds by
  // ray number, upper bounds by list position) as treeIntersectRay would,
  // nearer than its current hit; nonzero when any hit.
  virtual int treeIntersectPacket(const RayBunch& rays, HitBunch& hits, const double* lower, const double* upper,
                                  const int* list, int count, int baseId, GenericPrimitive* prim = nullptr) const = 0;
  int numSegments() const { return int(segmentStrand.size()); }
  // The plain walk the trees answered with before their four-wide one: the
  // binary hierarchy one box at a time and one segment at a time. For tests
  // and benchmarks that hold the wide walk to the very same hits.
  virtual int treeIntersectRayPlain(RayRecord& ray, int baseId, GenericPrimitive* prim = nullptr) const = 0;
  // Whether the other tree is this one node for node: the same hierarchy,
  // walk nodes, leaves and segment records, field by field. For tests that
  // hold the threaded build to the one thread's tree.
  virtual bool sameTreeAs(const HairTreeBase& other) const = 0;
  // The tree's bits folded into one word (FNV-1a over every node, walk
  // node, leaf and segment record, field bytes only, and the roots): for
  // tests that hold a build to the very trees an earlier one made.
  virtual std::uint64_t treeBits() const = 0;

 protected:
  struct Node {
    float lo[3], hi[3];
    // Leaf: first segment and count; inner node: count -1 - the split
    // axis, the left child (lower centres) follows the node, `first` is the
    // right child.
    std::int32_t first, count;
  };
  // Written whole by the build's threads before it is read: not zeroed
  // first.
  using Nodes = DefaultInitVector<Node>;
  Nodes nodes;
  // By position in the leaves, each segment's strand and its index there.
  DefaultInitVector<std::int32_t> segmentStrand, segmentIndex;
  // Lane i of a leaf's coordinates in lanes (by axis).
  static Vector lane(const float (*v)[4], int i) { return Vector(v[0][i], v[1][i], v[2][i]); }

  // The walk's copy of the hierarchy: each binary node with its children
  // and grandchildren in one, their boxes side by side for one test of up
  // to four; a slot is a wide node (>= 0) or a leaf (-1 - leaf). Two cache
  // lines.
  struct alignas(64) WideNode {
    float lo[3][4], hi[3][4];
    std::int32_t ref[4];
    // Slots, those of the lower-centre child first (lowSlots of them); the
    // split axes of the node and of its two children (-1 for a leaf child).
    std::int8_t slots, lowSlots, axis, lowAxis, highAxis;
    // By ray octant (bit a: the direction's component a is not >= 0), the
    // slots in the order a ray of it visits them, nearest first: two bits a
    // slot, the nearest lowest.
    std::uint8_t order[8];
  };
  static_assert(sizeof(WideNode) == 128, "a wide node is two cache lines");
  DefaultInitVector<WideNode> wide;
  std::int32_t wideRoot = 0;
  // Runs body(i) for every i < count as jobs of a build, on its threads or
  // on the calling one; the body must not throw.
  using BuildJobs = std::function<void(int count, const std::function<void(int)>& body)>;
  // What the collapses read of the binary hierarchy besides its nodes, made
  // once for all of them: by node, where its subtree ends (its nodes are v
  // to end[v] - 1; made only where subtrees are made as jobs) and the
  // number of a leaf among the leaves left to right (-1 for an inner node).
  struct BinaryLayout {
    std::vector<std::int32_t> end, leafOf;
  };
  // Collapses the binary hierarchy into `wide` (a leaf slot names its leaf
  // by the binary leaves' numbers left to right), and the boxes of `ends`
  // (the same hierarchy at another time) into `endWide`; subtrees of at
  // most `grain` binary nodes are made as jobs.
  void collapse(const BuildJobs& jobs, int grain, const BinaryLayout& layout, const Nodes* ends = nullptr,
                DefaultInitVector<WideNode>* endWide = nullptr);
  // sameTreeAs for the parts every tree has.
  bool sameHierarchyAs(const HairTreeBase& other) const;
  static bool sameNodes(const Nodes& a, const Nodes& b);
  static bool sameWide(const DefaultInitVector<WideNode>& a, const DefaultInitVector<WideNode>& b);
  // treeBits for the parts every tree has, folded into h.
  std::uint64_t hierarchyBits(std::uint64_t h) const;
};

class StaticHairTree final : public HairTreeBase {
 public:
  // Over every strand of the sample with at least two knots; strands whose
  // knots run past the sample's arrays are left out. Without tangents of its
  // own, the sample's are computed for the tree. Large trees are built on
  // up to `threads` threads (0: one a processor), the same tree on any
  // number.
  explicit StaticHairTree(const StrandSample& sample, int threads = 0);

  std::int64_t memoryBytes() const override;
  int treeIntersectRay(RayRecord& ray, int baseId, int flags, GenericPrimitive* prim = nullptr) const override;
  int treeIntersectPacket(const RayBunch& rays, HitBunch& hits, const double* lower, const double* upper,
                          const int* list, int count, int baseId, GenericPrimitive* prim = nullptr) const override;
  int treeIntersectRayPlain(RayRecord& ray, int baseId, GenericPrimitive* prim = nullptr) const override;
  // treeIntersectPacket for coherent rays: four rays whose directions have
  // the same signs walk the tree together, their boxes tested in lanes, and
  // each finds the hit it finds alone, bit for bit. On a camera tile's rays
  // it is about a tenth faster than one ray after another, each timed on
  // the tile's data as cold as the other (bench_hairtree
  // BM_HairCoherentSideBySide: the rays part at the leaves, and the walk
  // saves little but fetches); packets of rays in any order take the
  // single walk.
  int treeIntersectCoherent(const RayBunch& rays, HitBunch& hits, const double* lower, const double* upper,
                            const int* list, int count, int baseId, GenericPrimitive* prim = nullptr) const;
  bool sameTreeAs(const HairTreeBase& other) const override;
  std::uint64_t treeBits() const override;
  void treeBounds(StaticBox& box) const;

 private:
  struct Seg {
    Vector p0, p1, t0, t1;
  };
  // A leaf's segments in lanes (empty lanes zeros); they are the tree's
  // only copy of the segments.
  struct alignas(64) StaticLeaf {
    float p0[3][4], p1[3][4], t0[3][4], t1[3][4];
    // A quarter of each tangent's squared length (the half-width's square),
    // as the ribbon test computes it, made once here.
    float q0[4], q1[4];
    std::int32_t strand[4];
    std::int32_t first, count;
  };
  DefaultInitVector<StaticLeaf> leaves;
  // The AVX2 single-ray walk's copy of the hierarchy: up to eight slots a
  // node (binary nodes below it, cut for the fewest nodes a ray reaches),
  // their boxes side by side for one eight-lane test; a slot is an eight-wide
  // node (>= 0) or a leaf (-1 - leaf) as in `wide`. Four cache lines, as a
  // leaf, asked for together: the walk waits on one fetch for about three
  // binary levels where the four-wide walk waits on one for two.
  struct alignas(64) OctNode {
    float lo[3][8], hi[3][8];
    std::int32_t ref[8];
    // By ray octant (as WideNode's order), the slots in the order a ray of
    // it visits them, nearest first: three bits a slot, the nearest lowest;
    // bits 24 to 31 hold a bit for each of the node's positions.
    std::uint32_t order[8];
  };
  static_assert(sizeof(OctNode) == 256, "an eight-wide node is four cache lines");
  DefaultInitVector<OctNode> oct;
  std::int32_t octRoot = 0;
  // Fills `oct` and octRoot from `nodes`, reading nothing else; subtrees
  // of at most `grain` binary nodes are cut and made as jobs.
  void makeOct(const BuildJobs& jobs, int grain, const BinaryLayout& layout);
  // How makeOct cuts each binary node into slots.
  std::vector<std::uint8_t> octPlan(const BuildJobs& jobs, int grain, const BinaryLayout& layout) const;
  // The eight-wide walk of one ray (the AVX2 build's traceWide).
  bool traceOctAvx2(const double o[3], const Vector& d, double lower, double upper, std::int64_t skip, int baseId,
                    HairTreeHit& hit) const;
  bool traceWide(const double o[3], const Vector& d, double lower, double upper, std::int64_t skip, int baseId,
                 HairTreeHit& hit) const;
  // traceWide for up to four rays whose directions have the same signs, in
  // one walk: each finds the hit it would alone.
  void tracePacket(int rays, const double* const* o, const Vector* d, const double* lower, const double* upper,
                   const std::int64_t* skip, int baseId, HairTreeHit* hit, bool* found) const;
  // The two four-wide walks' code (traceWide and tracePacket take the build
  // useHairWalk chose): compiled into the plain build and the AVX2 one,
  // where single rays take the eight-wide walk instead.
  __attribute__((always_inline)) bool traceWideCode(const double o[3], const Vector& d, double lower, double upper,
                                                    std::int64_t skip, int baseId, HairTreeHit& hit) const;
  __attribute__((always_inline)) void tracePacketCode(int rays, const double* const* o, const Vector* d,
                                                      const double* lower, const double* upper,
                                                      const std::int64_t* skip, int baseId, HairTreeHit* hit,
                                                      bool* found) const;
  void tracePacketAvx2(int rays, const double* const* o, const Vector* d, const double* lower, const double* upper,
                       const std::int64_t* skip, int baseId, HairTreeHit* hit, bool* found) const;
  bool trace(const double o[3], const Vector& d, double lower, double upper, std::int64_t skip, int baseId,
             HairTreeHit& hit) const;
};

class MovingHairTree final : public HairTreeBase {
 public:
  // Over the strands of two samples of one table at the start and the end
  // of an interval (their times); knots move linearly between them. A ray
  // whose time lies outside the interval sees nothing.
  // Built as the static tree is.
  MovingHairTree(const StrandSample& start, const StrandSample& end, int threads = 0);

  std::int64_t memoryBytes() const override;
  int treeIntersectRay(RayRecord& ray, int baseId, int flags, GenericPrimitive* prim = nullptr) const override;
  int treeIntersectPacket(const RayBunch& rays, HitBunch& hits, const double* lower, const double* upper,
                          const int* list, int count, int baseId, GenericPrimitive* prim = nullptr) const override;
  int treeIntersectRayPlain(RayRecord& ray, int baseId, GenericPrimitive* prim = nullptr) const override;
  bool sameTreeAs(const HairTreeBase& other) const override;
  std::uint64_t treeBits() const override;
  void treeMovingBounds(MovingBox& box) const;

 private:
  struct Seg {
    Vector p0[2], p1[2], t0[2], t1[2];
  };
  // A leaf's segments in lanes at the interval's two ends (empty lanes
  // zeros); the tree's only copy of the segments.
  struct alignas(64) MovingLeaf {
    float p0[2][3][4], p1[2][3][4], t0[2][3][4], t1[2][3][4];
    std::int32_t strand[4];
    std::int32_t first, count;
  };
  DefaultInitVector<MovingLeaf> leaves;
  Nodes endNodes;                       // the boxes of `nodes` at the interval's end
  DefaultInitVector<WideNode> endWide;  // those of `wide`
  bool traceWide(const double o[3], const Vector& d, float time, double lower, double upper, std::int64_t skip,
                 int baseId, HairTreeHit& hit) const;
  // traceWide's code in the plain build and the AVX2 one, as the static
  // tree's.
  __attribute__((always_inline)) bool traceWideCode(const double o[3], const Vector& d, float time, double lower,
                                                    double upper, std::int64_t skip, int baseId,
                                                    HairTreeHit& hit) const;
  bool traceWideAvx2(const double o[3], const Vector& d, float time, double lower, double upper, std::int64_t skip,
                     int baseId, HairTreeHit& hit) const;
  float time0 = 0.0f, time1 = 1.0f;
  bool trace(const double o[3], const Vector& d, float time, double lower, double upper, std::int64_t skip, int baseId,
             HairTreeHit& hit) const;
};

}  // namespace KUtils
