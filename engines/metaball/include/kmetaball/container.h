#pragma once
// The particle container of one metaball system: a sample (or the two
// samples at a motion segment's ends) as flat world-space arrays, a
// bounding-volume tree over the particles' spheres of influence, and the
// voxel cache. Built once per system and frame on one thread, then only read
// by any number of render threads.
#include <cstdint>
#include <limits>
#include <vector>

#include "kalo/dynamicprimitive.h"
#include "kmetaball/fields.h"
#include "kmetaball/intervals.h"
#include "kmetaball/records.h"
#include "kmetaball/voxelcache.h"
#include "kutils/box.h"

namespace KUtils {
class KaloContext;
}

namespace KMetaball {

// A tree node as the queries see it.
class FieldInterface {
 public:
  virtual ~FieldInterface() {}
  virtual void evalField(FieldBase& visitor, double time) = 0;
  virtual void evalAllItems(FieldBase& visitor, double time) {
    (void)visitor;
    (void)time;
  }
  virtual void getItems(const int*& items, int& count) {
    items = nullptr;
    count = 0;
  }
  // The node's own copy of its items' particles in their order (see
  // selectNearRows), null when it keeps none.
  virtual const NearParticle* getRows() const { return nullptr; }
  virtual int intersectsAny(const MetaballRay& ray, double time) = 0;
  virtual void collectIntervals(const MetaballRay& ray, RayIntervalList& list, double time) = 0;
  // Of the intervals collectIntervals gives, those that start before
  // `limit` at least (all of them here; a still tree's nodes no more).
  virtual void collectIntervalsBefore(const MetaballRay& ray, RayIntervalList& list, double time, double limit) {
    (void)limit;
    collectIntervals(ray, list, time);
  }
  // Appends the intervals collectIntervals gives whose start, in single
  // precision, lies in [from, limit): the whole ray's entries cut at those
  // starts, so that windows next to one another share none and miss none.
  virtual void collectIntervalsBetween(const MetaballRay& ray, RayIntervalList& list, double time, float from,
                                       float limit);

  // A leaf's place among its tree's leaves (where its items start in the
  // tree's one item array): a ray's list orders leaves of one start by it,
  // so that their sum, and so the hit's bits, do not depend on where the
  // allocator put them.
  std::int64_t order = 0;
};

// A node's box: for moving nodes the box at the segment's start and its
// change, the box at time t being start + t * change on all six values.
template <int M>
struct NodeBox;

template <>
struct NodeBox<0> {
  float mn[3], mx[3];
  void at(double, float lo[3], float hi[3]) const {
    for (int a = 0; a < 3; a++) {
      lo[a] = mn[a];
      hi[a] = mx[a];
    }
  }
  KUtils::Box swept() const {
    return KUtils::Box(KUtils::Vector(mn[0], mn[1], mn[2]), KUtils::Vector(mx[0], mx[1], mx[2]));
  }
};

template <>
struct NodeBox<1> {
  float mn[3], mx[3];
  float dmn[3], dmx[3];
  void at(double t, float lo[3], float hi[3]) const {
    const float tf = static_cast<float>(t);
#pragma GCC unroll 3
    for (int a = 0; a < 3; a++) {
      lo[a] = mn[a] + tf * dmn[a];
      hi[a] = mx[a] + tf * dmx[a];
    }
  }
  KUtils::Box swept() const;
};

template <class BoxT, int M>
class BVHNodeM : public FieldInterface {
 public:
  NodeBox<M> box;
  // Set by a leaf: the container's walks step through the tree without its
  // virtual calls and tell the kinds apart by it.
  bool leaf = false;
};

template <class BoxT, int M>
class BVHBranchM final : public BVHNodeM<BoxT, M> {
 public:
  ~BVHBranchM() override {
    delete left;
    delete right;
  }
  void evalField(FieldBase& visitor, double time) override;
  int intersectsAny(const MetaballRay& ray, double time) override;
  void collectIntervals(const MetaballRay& ray, RayIntervalList& list, double time) override;
  void collectIntervalsBefore(const MetaballRay& ray, RayIntervalList& list, double time, double limit) override;
  void collectIntervalsBetween(const MetaballRay& ray, RayIntervalList& list, double time, float from,
                               float limit) override;

  BVHNodeM<BoxT, M>* left = nullptr;
  BVHNodeM<BoxT, M>* right = nullptr;
};

template <class BoxT, int M>
class BVHLeafM final : public BVHNodeM<BoxT, M> {
 public:
  BVHLeafM() { this->leaf = true; }
  void evalField(FieldBase& visitor, double time) override;
  void evalAllItems(FieldBase& visitor, double time) override { visitor.accumulate(items, count, time); }
  void collectIntervalsBefore(const MetaballRay& ray, RayIntervalList& list, double time, double limit) override;
  void collectIntervalsBetween(const MetaballRay& ray, RayIntervalList& list, double time, float from,
                               float limit) override;
  void getItems(const int*& out, int& n) override {
    out = items;
    n = count;
  }
  int intersectsAny(const MetaballRay&, double) override { return 1; }
  void collectIntervals(const MetaballRay& ray, RayIntervalList& list, double time) override;
  const NearParticle* getRows() const override { return rows; }

  int* items = nullptr;
  std::int32_t count = 0;
  // In the container's rows, which it fills after the build.
  const NearParticle* rows = nullptr;
};

// One span of a ray through the voxel cache as a search has handled it:
// its ends and the run it gives (kind leafInterval: none).
struct VoxelSpan {
  float t0, t1;
  float runNear, runFar;
  int runKind;
  bool whole;  // its leaves are all among the cursor's entries
};

// Where a ray's collection through the voxel cache stands, so that a
// search can take the list a stretch of the ray at a time and go on where
// it stopped (MTInterface::startVoxelSearch and continueVoxelSearch). The
// spans so far and the entries of those whose leaves are all in are kept in
// buffers of the calling thread's own, one set for each search under way on
// it.
struct VoxelCursor {
  VoxelCursor();
  ~VoxelCursor();
  VoxelCursor(const VoxelCursor&) = delete;
  VoxelCursor& operator=(const VoxelCursor&) = delete;

  MetaballRay ray;
  double time = 0.0;
  KUtils::KaloContext* sc = nullptr;
  IsosurfaceVoxelCache::SpanWalk walk;
  bool haveNext = false;  // a span taken from the walk, not yet handled
  float nextNear = 0.0f, nextFar = 0.0f;
  bool walkDone = false;  // no span is left to handle
  bool fellBack = false;  // leaves that could not all be held: the tree serves the ray
  bool firstOnly = false;
  double from = 0.0;
  bool originInside = false;
  bool prevEndInside = false;
  float prevEnd = 0.0f;
  // The entries are taken up to here (they start before it).
  float limit = -std::numeric_limits<float>::infinity();
  std::vector<VoxelSpan>* spans = nullptr;
  RayIntervalList* entries = nullptr;

 private:
  int depth;
};

// Where a ray's walk through the tree stands when it takes the ray a window
// at a time (MTInterface::collectRayIntervalsInWindow): the nodes the last
// window's walk left because they start at or past its limit, in the nodes'
// order, where the next window's walk begins instead of at the root. A walk
// that left more nodes than this holds walks the next window from the root.
struct TreeWindowWalk {
  static constexpr int capacity = 128;
  FieldInterface* pending[capacity];
  int count = 0;
  // The most it keeps, at most the capacity (tests lower it).
  int room = capacity;
  bool begun = false;  // a window has been walked
  bool held = true;    // every node left is in `pending`
};

class MTInterface {
 public:
  virtual ~MTInterface() {}
  virtual int intersectsAny(const MetaballRay& ray, double time) = 0;
  // Fills, sorts and links the list; 0 when an interval could not be
  // stored (the list's buffer could not grow).
  virtual int collectRayIntervals(const MetaballRay& ray, RayIntervalList& list, double time, int voxelFlag,
                                  KUtils::KaloContext* sc) = 0;
  // As collectRayIntervals with the voxel cache, for a search of the first
  // hit from the distance `from` on: the spans start at `from` (which stands
  // for the origin in the inside tests), the list may end after the first span
  // that ends on the other side of the surface from the point at `from`
  // (a surface lies before its end), and the cache is searched in windows
  // that grow from there, so that what lies behind the hit is not visited.
  virtual int collectRayIntervalsToFirstCrossing(const MetaballRay& ray, RayIntervalList& list, double time,
                                                 double from, KUtils::KaloContext* sc) = 0;
  // The collection of collectRayIntervalsToFirstCrossing a stretch at a
  // time: start sets the cursor at `from` (startInside: whether the field
  // there is above the threshold, -1 to have it looked up); continue adds the spans that
  // start within `reach` of the first one not yet added (at least that
  // one), fills the list with all entries so far, sorted and linked, and
  // sets `valid`: every entry still to come starts at or after it (infinite
  // when the list is whole), so that a search that samples only before it
  // searches the whole list's first entries. 0 when an interval could not
  // be stored.
  virtual void startVoxelSearch(VoxelCursor& cursor, const MetaballRay& ray, double time, double from,
                                KUtils::KaloContext* sc, int startInside) = 0;
  virtual int continueVoxelSearch(VoxelCursor& cursor, RayIntervalList& list, double reach, double& valid) = 0;
  // As collectRayIntervals on the tree, of the intervals that start before
  // `limit` at least, sorted and linked as the whole list would be: they
  // are its first entries, in its order.
  virtual int collectRayIntervalsBefore(const MetaballRay& ray, RayIntervalList& list, double time, double limit) = 0;
  // Appends to the list the tree's intervals whose start, in single
  // precision, lies in [from, limit), sorted and linked among themselves as
  // they come in the whole list (the entries already there, their links
  // and the head untouched): windows along the ray collected one after
  // another, each appended and linked behind the last, give the whole list.
  // 0 when an interval could not be stored.
  virtual int collectRayIntervalsBetween(const MetaballRay& ray, RayIntervalList& list, double time, float from,
                                         float limit) = 0;
  // The same for windows taken one after another along the ray, each from
  // the last one's limit (the first from any start), at the same time: the
  // walk goes on from where the last window's left the tree.
  virtual int collectRayIntervalsInWindow(const MetaballRay& ray, RayIntervalList& list, double time, float from,
                                          float limit, TreeWindowWalk& walk) = 0;
  virtual void evalField(FieldBase& visitor, double time) = 0;
  // evalField at a point of a ray at a distance of at most `to`, from the
  // ray's list (head on: every leaf the ray meets from the last one passed
  // to `limit`) instead of the whole tree: the list's leaves that hold the
  // point, in the tree's order, so the sum is evalField's to the bit.
  // False, with nothing summed, where the list cannot stand for the tree
  // (`to` reaches the limit, or too many leaves hold the point).
  virtual bool evalFieldOnRay(FieldBase& visitor, double time, const RayInterval* head, double to, float limit) = 0;
  virtual const KUtils::Vector* getPositions(int selector) const = 0;
  virtual const float* getRadii(int selector) const = 0;
  virtual const KUtils::Color* getColors(int selector) const = 0;
  virtual const KUtils::Vector* getVelocities(int selector) const = 0;
  virtual int getCount() const = 0;
  virtual KUtils::Box getBounds() const = 0;
  virtual KUtils::Vector getMotionExtent() const = 0;
  virtual void build(const MetaballData* start, const MetaballData* end, int maxDepth, int leafSize) = 0;
  virtual std::int64_t getMemUsage() const = 0;

  virtual int isMoving() const = 0;
  virtual FieldInterface* getRoot() const = 0;
  virtual FieldInterface* getEmptyLeaf() = 0;
  virtual const IsosurfaceVoxelCache& getVoxelCache() const = 0;
  virtual MetaballSystemParams* getParams() const = 0;
  // The field value at a point (texture-modulated when the system uses the
  // texture), as the voxel path and the cache build test it.
  virtual float fieldAt(const KUtils::Vector& point, double time, KUtils::KaloContext* sc) = 0;
};

// The node and byte counts of a tree, for tests and the memory report.
struct TreeShape {
  int branches = 0;
  int leaves = 0;
  int emptyLeaves = 0;
  int maxDepth = 0;
  int itemsInLeaves = 0;
};

template <class BoxT, int M>
class MTContainer final : public MTInterface {
 public:
  MTContainer() = default;
  ~MTContainer() override { clear(); }
  MTContainer(const MTContainer&) = delete;
  MTContainer& operator=(const MTContainer&) = delete;

  int intersectsAny(const MetaballRay& ray, double time) override { return root ? root->intersectsAny(ray, time) : 0; }
  int collectRayIntervals(const MetaballRay& ray, RayIntervalList& list, double time, int voxelFlag,
                          KUtils::KaloContext* sc) override {
    return collect(ray, list, time, voxelFlag, -1.0, sc);
  }
  int collectRayIntervalsToFirstCrossing(const MetaballRay& ray, RayIntervalList& list, double time, double from,
                                         KUtils::KaloContext* sc) override {
    return collect(ray, list, time, 1, from < 0.0 ? 0.0 : from, sc);
  }
  void startVoxelSearch(VoxelCursor& cursor, const MetaballRay& ray, double time, double from, KUtils::KaloContext* sc,
                        int startInside) override;
  int continueVoxelSearch(VoxelCursor& cursor, RayIntervalList& list, double reach, double& valid) override;
  int collectRayIntervalsBefore(const MetaballRay& ray, RayIntervalList& list, double time, double limit) override {
    collectBefore(ray, list, time, limit);
    list.sort();
    list.link();
    return list.failed() ? 0 : 1;
  }
  int collectRayIntervalsBetween(const MetaballRay& ray, RayIntervalList& list, double time, float from,
                                 float limit) override;
  int collectRayIntervalsInWindow(const MetaballRay& ray, RayIntervalList& list, double time, float from, float limit,
                                  TreeWindowWalk& walk) override;
  void evalField(FieldBase& visitor, double time) override;
  bool evalFieldOnRay(FieldBase& visitor, double time, const RayInterval* head, double to, float limit) override;
  const KUtils::Vector* getPositions(int selector) const override {
    return selector == 0 ? positions : selector == 1 ? positionChanges : nullptr;
  }
  const float* getRadii(int selector) const override {
    return selector == 0 ? radii : selector == 1 ? radiusChanges : nullptr;
  }
  const KUtils::Color* getColors(int selector) const override {
    return selector == 0 ? colors : selector == 1 ? colorChanges : nullptr;
  }
  const KUtils::Vector* getVelocities(int selector) const override {
    return selector == 0 ? velocities : selector == 1 ? velocityChanges : nullptr;
  }
  int getCount() const override { return count; }
  KUtils::Box getBounds() const override;
  KUtils::Vector getMotionExtent() const override { return motionExtent; }
  void build(const MetaballData* start, const MetaballData* end, int maxDepth, int leafSize) override;
  std::int64_t getMemUsage() const override {
    return treeBytes + voxelCacheBytes + arrayBytes + rowBytes + static_cast<std::int64_t>(sizeof(*this));
  }
  int isMoving() const override { return M; }
  FieldInterface* getRoot() const override { return root; }
  FieldInterface* getEmptyLeaf() override { return &emptyLeaf; }
  const IsosurfaceVoxelCache& getVoxelCache() const override { return voxelCache; }
  MetaballSystemParams* getParams() const override { return params; }
  float fieldAt(const KUtils::Vector& point, double time, KUtils::KaloContext* sc) override;

  void clear();
  TreeShape shape() const;
  std::int64_t getTreeBytes() const { return treeBytes; }

 private:
  BVHNodeM<BoxT, M>* root = nullptr;
  KUtils::Vector* positions = nullptr;
  KUtils::Vector* positionChanges = nullptr;
  KUtils::Vector* velocities = nullptr;
  KUtils::Vector* velocityChanges = nullptr;
  float* radii = nullptr;
  float* radiusChanges = nullptr;
  KUtils::Color* colors = nullptr;
  KUtils::Color* colorChanges = nullptr;
  int* items = nullptr;
  std::int32_t count = 0;
  IsosurfaceVoxelCache voxelCache;
  MetaballSystemParams* params = nullptr;
  BVHLeafM<BoxT, M> emptyLeaf;
  KUtils::Vector motionExtent{0, 0, 0};
  std::int64_t voxelCacheBytes = 0;
  std::int64_t treeBytes = 0;
  std::int64_t arrayBytes = 0;
  // The particles' centres and radii (and for a moving container their
  // changes) in the items' order after the build, so that a leaf's rays
  // read its particles in a row rather than across the arrays.
  NearParticle* rows = nullptr;
  std::int64_t rowBytes = 0;
  // The tree's depth (the root's is 1), which bounds a walk's stack.
  int depth = 0;

  void finishBuild(int maxDepth, int leafSize);
  // The nodes' collectIntervals and collectIntervalsBefore from the root,
  // in their order, without a virtual call a node.
  void collectAll(const MetaballRay& ray, RayIntervalList& list, double time);
  void collectBefore(const MetaballRay& ray, RayIntervalList& list, double time, double limit);
  void makeRows();
  // A negative `from` collects the whole ray.
  int collect(const MetaballRay& ray, RayIntervalList& list, double time, int voxelFlag, double from,
              KUtils::KaloContext* sc);
  // Handles the cursor's spans that start within `reach` of the first one
  // not yet handled; false when the leaves could not all be held (the tree
  // must serve the ray).
  bool advanceVoxel(VoxelCursor& cursor, double reach);
};

using StaticContainer = MTContainer<KUtils::StaticBox, 0>;
using MovingContainer = MTContainer<KUtils::MovingBox, 1>;

extern template class MTContainer<KUtils::StaticBox, 0>;
extern template class MTContainer<KUtils::MovingBox, 1>;

}  // namespace KMetaball
