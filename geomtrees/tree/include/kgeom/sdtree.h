#pragma once
// Bounding-interval tree over triangles. Every interior node cuts its box by
// one axis-aligned plane; a triangle that straddles the plane is clipped, so
// each side keeps only the bounds of its own part and the triangle is listed
// on both sides. The tree owns its triangle records (T), nodes and leaf
// arrays, and builds either on the calling thread or on workers of the
// thread manager: a worker takes over the upper half of a large node while
// the current thread goes on with the lower half.
//
// T offers, each with the tree's face-data pointer:
//   Vector firstVertex(void*) const, edge1(void*) const, edge2(void*) const;
//   void clipToPlane(void*, int axis, float pos, Box& low, Box& high) const;
// (clipTriangleToPlane below does the clipping for any such triangle).
#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <type_traits>
#include <vector>

#include "kgeom/blockstore.h"
#include "kgeom/sdtreeflat.h"
#include "kutils/box.h"
#include "kutils/debugoutput.h"
#include "kutils/defaultinit.h"
#include "kutils/events.h"
#include "kutils/locks.h"
#include "kutils/multithreadedfor.h"
#include "kutils/numa.h"
#include "kutils/progress.h"
#include "kutils/threadmanager.h"
#include "kutils/vector.h"

namespace KUtils {

class GeomTreeBase {
 public:
  virtual ~GeomTreeBase() {}
  virtual void clear() = 0;
  virtual std::int64_t memUsage() = 0;
  virtual void build(ProgressCallback* progress, ThreadManager* manager, int unused, int freeAfter) = 0;
};

#pragma pack(push, 4)
// A node: split position or face count, then a word whose two low bits are
// the split axis (3 for a leaf) and whose rest is the pointer to the child
// pair or to the leaf's face pointers.
struct SDTreeNode {
  union {
    float split;
    std::int32_t count;
  };
  std::uint64_t word;

  SDTreeNode() : count(0), word(3) {}
  void makeEmptyLeaf() {
    count = 0;
    word = 3;
  }
  int axis() const { return int(word & 3); }
  bool isLeaf() const { return (word & 3) == 3; }
  void* pointer() const { return reinterpret_cast<void*>(word & ~std::uint64_t(3)); }
  void set(int ax, void* p) { word = reinterpret_cast<std::uint64_t>(p) | std::uint64_t(ax); }
};
#pragma pack(pop)
static_assert(sizeof(SDTreeNode) == 12, "node is a 32-bit value and a 64-bit word back to back");

// The part of a face's bounds inside the node being built.
struct SDFaceBuildData {
  const void* face;
  Vector lo, hi;
};

// Bounds of the parts of triangle (v0, v0 + e1, v0 + e2) below and above the
// plane at `pos` on `axis`. A vertex on the plane goes to both; an edge that
// crosses it adds its crossing point, on the plane exactly, to both.
void clipTriangleToPlane(const Vector& v0, const Vector& e1, const Vector& e2, int axis, float pos, Box& low,
                         Box& high);

// Ray test of one face given as first vertex and two edges, in double
// precision and without culling: the hit distance strictly inside (lo, hi),
// with the weights of the three vertices. False for none.
bool intersectTreeFace(const Vector& p0, const Vector& e1, const Vector& e2, const double org[3], const Vector& dir,
                       double lo, double hi, double& t, float w[3]);

// The split search's passes over a node's records, in lanes where the
// processor has them: the union of their bounds added to u; and on axis a
// the bound nearest `mid` (the first in the records' order, each one's low
// bound before its high one, among equally near ones; 1e18 when none is
// nearer than it), with the records each side of the planes mid and that
// bound would have (nL: wholly below or straddling, nH: reaching above).
void sdBuildBounds(const SDFaceBuildData* rec, std::int64_t count, Box& u);
void sdSplitCandidates(const SDFaceBuildData* rec, std::int64_t count, int axis, float mid, float& nearest,
                       std::int64_t nL[2], std::int64_t nH[2]);
// The two halves of sdSplitCandidates, for records split into runs: the
// nearest bound of a run and its distance from mid (a later run's bound
// wins only when strictly nearer); and the counts at the two planes.
void sdNearestBound(const SDFaceBuildData* rec, std::int64_t count, int axis, float mid, float& nearest, float& gap);
void sdPlaneCounts(const SDFaceBuildData* rec, std::int64_t count, int axis, const float planes[2], std::int64_t nL[2],
                   std::int64_t nH[2]);

// Sets a coordinate's bound outward by 2^(e-13), e its binary exponent.
float growTreeBound(float x, float sign);

// True when no coordinate of the three corners is infinite or NaN.
bool finiteCorners(const Vector& v0, const Vector& v1, const Vector& v2);

template <class T, int N1, int N2>
class SDTree;

namespace sdtreedetail {
// A parallel loop over the calls of a body.
template <class Body>
class ForEachIndex : public MultiThreadedFor {
 public:
  explicit ForEachIndex(Body& b) : body(b) {}
  void process(int index, int*, int, int) override { body(index); }

 private:
  Body& body;
};
template <class Body>
void forEachIndex(ThreadManager* manager, int count, Body body) {
  ForEachIndex<Body> loop(body);
  runMultiThreadedFor(&loop, manager, count, manager ? getNumProcessors() : 1, nullptr, 0);
}
}  // namespace sdtreedetail

// A subtree waiting for a thread: its node, box, level and depth, and its
// records: in its own list, or in the top levels' records.
struct SDBuildJob {
  SDTreeNode* node = nullptr;
  Box box;
  SDFaceBuildData* records = nullptr;
  std::int64_t count = 0;
  DefaultInitVector<SDFaceBuildData> list;
  int level = 0;
  int depth = 0;
};

// The split a node gets: its axis (-1: the node stays a leaf), its plane,
// its children's level, and the records reaching above the plane (the most
// the high side can get).
struct SDSplitChoice {
  int axis = -1;
  float pos = 0.0f;
  int level = 0;
  std::int64_t high = 0;
};

// One pool thread of a threaded build: it takes subtrees from the tree's
// queue until none is left and none is being built.
template <class T, int N1, int N2>
class SDBuildThread : public ThreadProcedure {
 public:
  using Tree = SDTree<T, N1, N2>;
  SDBuildThread() : nodes(N1), leaves(N2) {}
  virtual ~SDBuildThread() {}

  void setup(Tree* t, ProgressCallback* p) {
    tree = t;
    progress = p;
  }
  void start() {
    {
      CriticalSectionLock hold(tree->treeLock);
      tree->runningWorkers++;
    }
    // No pool thread to be had: the jobs run here rather than never.
    if (tree->threadManager->runThread(this, nullptr) != 0) run(nullptr);
  }
  void run(void*) override {
    if (tree) tree->runJobs(*this);
    CriticalSectionLock hold(tree->treeLock);
    tree->runningWorkers--;
    if (tree->runningWorkers == 0 && tree->doneEvent) tree->doneEvent->set();
  }
  const char* getName() override { return "SDBuildThread"; }

  Tree* tree = nullptr;
  ProgressCallback* progress = nullptr;
  // The high sides this thread keeps for itself while it builds the low
  // ones. Written whole before it is read: not zeroed first.
  DefaultInitVector<SDFaceBuildData> spare;
  // The nodes and leaf arrays this thread makes, taken without a lock and
  // joined to the tree's stores once the build is done.
  BlockStore<SDTreeNode> nodes;
  BlockStore<const T*> leaves;
};

template <class T, int N1, int N2>
class SDTree : public GeomTreeBase {
 public:
  using List = DefaultInitVector<SDFaceBuildData>;
  using Worker = SDBuildThread<T, N1, N2>;
  friend class SDBuildThread<T, N1, N2>;
  using Job = SDBuildJob;

  SDTree() : faces(N1), nodes(N1), leaves(N2) {}
  ~SDTree() override { clear(); }
  SDTree(const SDTree&) = delete;
  SDTree& operator=(const SDTree&) = delete;

  // The owner's faces; filled before build.
  T* newFace() { return faces.take(1); }
  std::int64_t numFaces() const { return faces.getCount(); }
  template <class F>
  void forEachFace(F&& f) {
    faces.forEach(f);
  }

  void clear() override {
    faces.freeAll();
    nodes.freeAll();
    leaves.freeAll();
    dropFlat();
    freeMem();
    workerCount = 0;
    root = nullptr;
  }
  // The stores and the traversal copy.
  std::int64_t memUsage() override {
    return faces.getBytes() + nodes.getBytes() + leaves.getBytes() +
           std::int64_t(flatNodes.capacity() * sizeof(SDFlatNode) + flatGroups.capacity() * sizeof(SDFaceGroup) +
                        flatFaces.capacity() * sizeof(SDGroupFaces));
  }
  void freeMem() {
    delete[] workers;
    workers = nullptr;
  }

  void build(ProgressCallback* progress, ThreadManager* manager, int, int freeAfter) override;

  // The visitor of intersect: none.
  struct IgnoreLeaves {
    void operator()(const T*, int) const {}
  };
  // Nearest face hit by the ray strictly inside (tmin, tmax); null for
  // none. t and the vertex weights w are those of the hit.
  const T* intersect(const double org[3], const Vector& dir, double tmin, double tmax, double& t, float w[3]) const {
    return intersectVisiting(org, dir, tmin, tmax, t, w, IgnoreLeaves{});
  }
  // As intersect, calling visit(first face, face count) for each leaf as it
  // is tested (the first face in the leaf's order, null for an empty leaf):
  // for tests that hold the walk to the leaves and order of the plain one.
  template <class Visit>
  const T* intersectVisiting(const double org[3], const Vector& dir, double tmin, double tmax, double& t, float w[3],
                             Visit&& visit) const;
  // The face nearest to p closer than `bound`; null for none. dist2 is the
  // squared distance and w the vertex weights of the closest point.
  const T* findNearest(const Vector& p, float bound, float& dist2, float w[3]) const;

  // Settings.
  float traversalShrink = 0.0f;
  float traversalGrowth = 0.0f;
  float leafGrowth = 2.0f;
  float minNodeSize = 0.0f;
  int maxDepth = 60;  // at most kSDTreeDeepestSplit
  int threadedBuild = 1;
  // Nodes of at least this many records are split with every thread of a
  // threaded build, over runs of their records; 0: chosen from the number
  // of records and of threads.
  std::int64_t parallelSplitMin = 0;
  // The statistics end with the memory the tree holds (the fog's gizmo
  // trees report it; the others keep to their seven lines).
  int memoryLine = 0;

  SDTreeNode* root = nullptr;
  Box bounds;
  int maxLevel = 0;
  int leafCount = 0;
  std::int64_t levelSum = 0;
  int workerCount = 0;
  void* faceData = nullptr;
  // Faces of the last build left out for an infinite or NaN vertex.
  std::int64_t skippedFaces = 0;

  std::int64_t numNodes() const { return nodes.getCount(); }
  std::int64_t numLeafFaces() const { return leaves.getCount(); }

 private:
  // Builds the subtree of `node` from list[0, count) on this thread, which
  // it reorders; the high sides wait in `spare` while the low ones are
  // built. A thread of a threaded build (`worker`) hands the high side of a
  // large node to the queue instead when another thread waits for work.
  void buildSubtree(SDTreeNode* node, const Box& box, SDFaceBuildData* list, std::int64_t count, int level,
                    ProgressCallback* progress, List& spare, int depth, Worker* worker);
  void makeLeaf(SDTreeNode* node, const SDFaceBuildData* list, std::int64_t count, int level, Worker* worker);
  // Whether a node whose records span u is split at all.
  bool splits(const Box& box, const Box& u, std::int64_t count, int level, int depth) const;
  static float splitMiddle(const Box& u, int a) { return u.pmin[a] * 0.5f + u.pmax[a] * 0.5f; }
  // The cheapest plane of a node that splits; candidates(a, mid, nearest,
  // nL, nH) answers as sdSplitCandidates on the node's records.
  template <class Candidates>
  SDSplitChoice chooseSplit(const Box& box, const Box& u, std::int64_t count, int level, Candidates&& candidates) const;
  // The parts of record r on each side of the plane: low(record) and
  // high(record) for each part kept (the high part first); the number of
  // parts.
  template <class Low, class High>
  int splitRecord(const SDFaceBuildData& r, int a, float p, Low&& low, High&& high) const;
  // The parts of rec[0, n) on each side of the plane, in the records'
  // order: the low ones written from `low` on, the high ones from `high` on
  // in the direction `step` (+1, or -1 for a side laid out last first),
  // both pointers left past what they wrote; the parts written beyond one
  // a record. No branch on the side of a record that lies wholly on one:
  // records in face order fall on either side at random.
  std::int64_t splitRun(const SDFaceBuildData* rec, std::int64_t n, int a, float p, SDFaceBuildData*& low,
                        SDFaceBuildData*& high, std::ptrdiff_t step) const;
  // The parts splitRun would write on each side, added to low and high.
  void countRun(const SDFaceBuildData* rec, std::int64_t n, int a, float p, std::int64_t& low,
                std::int64_t& high) const;
  // The top levels of a threaded build, each node split with every thread
  // over runs of its records, down to nodes of fewer than topMin records,
  // which are queued as jobs. The tree is the one the calling thread would
  // build alone.
  // The records of the top levels, read and written level by level by
  // turns; the last level's jobs read theirs from them.
  void buildTop(SDTreeNode* root, const Box& box, List& records, List& other, ThreadManager* manager,
                ProgressCallback* progress);
  // Runs queued jobs on one of the build's threads until every job is done.
  void runJobs(Worker& worker);
  Job* takeJob();
  void queueJob(Job* job);
  // The traversal copy of the tree as built, on the manager's threads (on
  // this one without a manager).
  void flatten(ThreadManager* manager);
  // What a subtree takes in the copy: the flat nodes below its root, and
  // its leaves' face groups.
  struct FlatSize {
    std::uint32_t nodes, groups;
  };
  FlatSize flatSize(const SDTreeNode* node) const;
  // A subtree below the top levels, copied by one thread: its root, the
  // root's place in the copy and where its nodes and groups start.
  struct FlatPiece {
    const SDTreeNode* node;
    FlatSize size;
    std::uint32_t at, firstNode, firstGroup;
  };
  static constexpr int flatTopLevels = 8;
  void collectFlatPieces(const SDTreeNode* node, int level, std::vector<FlatPiece>& pieces) const;
  void layOutFlatTop(const SDTreeNode* node, int level, std::uint32_t at, std::uint32_t& nextNode,
                     std::uint32_t& nextGroup, FlatPiece*& piece);
  // Copies the subtree of `node` into place `at`, its nodes and groups from
  // the cursors on, in the order a depth-first walk meets them.
  void flattenNode(const SDTreeNode* node, std::uint32_t at, std::uint32_t& nextNode, std::uint32_t& nextGroup);
  void dropFlat() {
    decltype(flatNodes)().swap(flatNodes);
    decltype(flatGroups)().swap(flatGroups);
    decltype(flatFaces)().swap(flatFaces);
  }
  int leafLimit(int level) const {
    float f = 2 * level < maxDepth ? float(level) : float(level) * (float(level) - float(maxDepth / 2) + 1.0f);
    return int(f * leafGrowth + 1.0f);
  }

  BlockStore<T> faces;
  BlockStore<SDTreeNode> nodes;
  BlockStore<const T*> leaves;
  CriticalSection treeLock;
  int runningWorkers = 0;
  // The queue of a threaded build: jobs waiting, jobs done and ready for
  // reuse (with their lists' room), every job made; the threads waiting
  // for one and the jobs being built. The two counts are read without the
  // lock to decide whether to hand work off.
  std::mutex jobLock;
  std::condition_variable jobReady;
  std::vector<Job*> pendingJobs, freeJobs;
  std::vector<std::unique_ptr<Job>> allJobs;
  std::atomic<int> idleWorkers{0}, queuedJobs{0};
  int busyJobs = 0;
  std::exception_ptr jobFailure;
  Worker* workers = nullptr;
  Event* doneEvent = nullptr;
  ThreadManager* threadManager = nullptr;
  // Written whole by the copy, in parallel: not zeroed on one thread first.
  DefaultInitVector<SDFlatNode> flatNodes;
  DefaultInitVector<SDFaceGroup> flatGroups;
  DefaultInitVector<SDGroupFaces> flatFaces;
};

template <class T, int N1, int N2>
void SDTree<T, N1, N2>::build(ProgressCallback* progress, ThreadManager* manager, int, int freeAfter) {
  nodes.freeAll();
  leaves.freeAll();
  maxLevel = 0;
  leafCount = 0;
  levelSum = 0;
  root = nodes.take(1);
  root->makeEmptyLeaf();
  bounds.init();
  dropFlat();
  const std::int64_t numFaces = faces.getCount();
  if (numFaces == 0) return;
  if (progress) {
    progress->setProgress(0);
    progress->setTotal(int(numFaces));
  }
  threadManager = manager;
  runningWorkers = 0;
  const bool threaded = threadedBuild && manager;
  List ownList;
  List* list = &ownList;
  if (threaded) {
    if (!workers) {
      workerCount = getNumProcessors();
      if (workerCount < 1) workerCount = 1;
      if (progress) progress->message(0, levelThreads, "Creating and initializing %i thread(s).\n", workerCount);
      workers = new Worker[std::size_t(workerCount)];
    }
    for (int i = 0; i < workerCount; i++) workers[i].setup(this, progress);
    if (progress) {
      const std::int64_t bytes = numFaces * 32;
      progress->message(0, levelThreads, "Allocating memory for build data of %lli faces (%lli bytes, %.1f MB).\n",
                        static_cast<long long>(numFaces), static_cast<long long>(bytes),
                        double(bytes) / double(1 << 20));
    }
  }
  if (progress) progress->message(0, levelThreads, "Initializing face build data.\n");
  // The faces' build records, block by block (on the threads in a threaded
  // build), each block's from the place of its first face on; closed up in
  // face order afterwards.
  struct FaceRun {
    const T* faces;
    std::int64_t count, first, kept;
    Box box;
  };
  std::vector<FaceRun> runs;
  {
    std::int64_t first = 0;
    faces.forEachRun([&](const T* f, std::int64_t n) {
      runs.push_back(FaceRun{f, n, first, 0, Box()});
      first += n;
    });
  }
  // The top levels of a threaded build write their records here again,
  // with the parts of the faces they cut: room for those from the start.
  if (threaded) list->reserve(std::size_t(numFaces + numFaces / 4));
  list->resize(std::size_t(numFaces));
  SDFaceBuildData* const records = list->data();
  sdtreedetail::forEachIndex(threaded ? manager : nullptr, int(runs.size()), [&](int i) {
    FaceRun& run = runs[std::size_t(i)];
    run.box.init();
    SDFaceBuildData* out = records + run.first;
    std::int64_t kept = 0;
    for (std::int64_t k = 0; k < run.count; k++) {
      const T& f = run.faces[k];
      Vector v0 = f.firstVertex(faceData);
      Vector v1 = v0 + f.edge1(faceData);
      Vector v2 = v0 + f.edge2(faceData);
      // One infinite or NaN corner would make the bounds, and with them
      // every split cost, infinite: the whole tree one leaf. No ray can meet
      // such a face anyway.
      if (!finiteCorners(v0, v1, v2)) continue;
      Box b;
      b.init();
      b.addPoint(v0);
      b.addPoint(v1);
      b.addPoint(v2);
      out[kept++] = SDFaceBuildData{&f, b.pmin, b.pmax};
      run.box += b;
    }
    run.kept = kept;
  });
  // The abort is asked after every 5000th face, counting down from the last
  // one (the faces' order): a build aborted at a check keeps the faces up
  // to it and leaves the rest out.
  std::int64_t walked = numFaces;
  if (progress)
    for (std::int64_t at = (numFaces - 1) % 5000; at < numFaces; at += 5000)
      if (progress->getAbort()) {
        walked = at + 1;
        break;
      }
  skippedFaces = 0;
  std::int64_t listed = 0;
  for (FaceRun& run : runs) {
    if (run.first >= walked) break;
    std::int64_t kept = run.kept, seen = run.count;
    if (run.first + run.count > walked) {
      // The records of the faces before the abort; their bounds alone.
      seen = walked - run.first;
      const T* end = run.faces + seen;
      kept = 0;
      run.box.init();
      while (kept < run.kept && static_cast<const T*>(records[run.first + kept].face) < end) {
        run.box.addPoint(records[run.first + kept].lo);
        run.box.addPoint(records[run.first + kept].hi);
        kept++;
      }
    }
    if (listed != run.first)
      std::memmove(static_cast<void*>(records + listed), records + run.first,
                   std::size_t(kept) * sizeof(SDFaceBuildData));
    listed += kept;
    skippedFaces += seen - kept;
    bounds += run.box;
  }
  list->resize(std::size_t(listed));
  if (skippedFaces && progress)
    progress->message(0, levelWarning, "SDTree: %lli face(s) with non-finite vertices left out of the build.\n",
                      static_cast<long long>(skippedFaces));
  for (int a = 0; a < 3; a++) {
    bounds.pmin[a] = growTreeBound(bounds.pmin[a], -1.0f);
    bounds.pmax[a] = growTreeBound(bounds.pmax[a], 1.0f);
  }
  if (threaded) {
    Event done(1);
    if (progress) progress->message(0, levelThreads, "Creating 'done' event.\n");
    doneEvent = &done;
    busyJobs = 0;
    List other;
    buildTop(root, bounds, *list, other, manager, progress);
    if (progress) progress->message(0, levelThreads, "Starting first thread.\n");
    for (int i = 0; i < workerCount; i++) workers[i].start();
    if (progress) progress->message(0, levelThreads, "Waiting for thread completion.\n");
    for (;;) {
      if (done.wait(100)) break;
      if (progress) {
        progress->update();
        std::int64_t made = leaves.getCount();
        for (int i = 0; i < workerCount; i++) made += workers[i].leaves.getCount();
        progress->setProgress(int(made));
        progress->getAbort();
      }
      CriticalSectionLock hold(treeLock);
      if (runningWorkers == 0) break;
    }
    // The last worker may still be between its count update and its return.
    for (;;) {
      CriticalSectionLock hold(treeLock);
      if (runningWorkers == 0) break;
    }
    if (progress) progress->message(0, levelThreads, "Releasing thread resources.\n");
    CriticalSectionLock hold(treeLock);
    doneEvent = nullptr;
    for (int i = 0; i < workerCount; i++) {
      nodes.adopt(workers[i].nodes);
      leaves.adopt(workers[i].leaves);
      decltype(workers[i].spare)().swap(workers[i].spare);
    }
    pendingJobs.clear();
    freeJobs.clear();
    allJobs.clear();
    if (jobFailure) {
      const std::exception_ptr failed = jobFailure;
      jobFailure = nullptr;
      std::rethrow_exception(failed);
    }
  } else {
    List spare;
    buildSubtree(root, bounds, list->data(), std::int64_t(list->size()), 1, progress, spare, 1, nullptr);
  }
  traversalShrink = 1.0f - 1.0f / 4096.0f;
  traversalGrowth = 1.0f + 1.0f / 4096.0f;
  flatten(threaded ? manager : nullptr);
  if (progress) {
    progress->message(0, levelInfo, "SDTree statistics:\n");
    progress->beginProgress();
    progress->message(0, levelInfo, "Total number of faces stored: %lli", static_cast<long long>(faces.getCount()));
    progress->message(0, levelInfo, "Max tree depth: %i", maxLevel);
    progress->message(0, levelInfo, "Average tree depth: %g", double(float(levelSum) / float(leafCount)));
    progress->message(0, levelInfo, "Number of tree nodes: %lli", static_cast<long long>(nodes.getCount()));
    progress->message(0, levelInfo, "Number of tree faces: %lli", static_cast<long long>(leaves.getCount()));
    progress->message(0, levelInfo, "Number of tree leafs: %i", leafCount);
    progress->message(0, levelInfo, "Average faces/leaf: %g", double(float(leaves.getCount()) / float(leafCount)));
    if (memoryLine) progress->message(0, levelInfo, "Memory usage: %.2f MB", double(memUsage()) / 1048576.0);
    progress->endProgress();
  }
  if (freeAfter) freeMem();
}

template <class T, int N1, int N2>
void SDTree<T, N1, N2>::makeLeaf(SDTreeNode* node, const SDFaceBuildData* list, std::int64_t count, int level,
                                 Worker* worker) {
  // A build thread takes from its own stores; without workers no other
  // thread takes from the tree's: no lock either way.
  const T** slots = nullptr;
  if (count > 0)
    slots = worker ? worker->leaves.takeUnlocked(count) : workers ? leaves.take(count) : leaves.takeUnlocked(count);
  for (std::int64_t i = 0; i < count; i++) slots[i] = static_cast<const T*>(list[i].face);
  node->count = std::int32_t(count);
  node->set(3, slots);
  __atomic_add_fetch(&leafCount, 1, __ATOMIC_RELAXED);
  __atomic_add_fetch(&levelSum, level, __ATOMIC_RELAXED);
}

template <class T, int N1, int N2>
bool SDTree<T, N1, N2>::splits(const Box& box, const Box& u, std::int64_t count, int level, int depth) const {
  const Vector d = box.pmax - box.pmin;
  const float minSize = minNodeSize > 1e-6f ? minNodeSize : 1e-6f;
  return !(u.pmin.x > u.pmax.x || u.pmin.y > u.pmax.y || u.pmin.z > u.pmax.z) && count > leafLimit(level) &&
         depth <= std::min(maxDepth, kSDTreeDeepestSplit) && d.lengthSqr() >= minSize * minSize;
}

template <class T, int N1, int N2>
template <class Candidates>
SDSplitChoice SDTree<T, N1, N2>::chooseSplit(const Box& box, const Box& u, std::int64_t count, int level,
                                             Candidates&& candidates) const {
  const Vector d = box.pmax - box.pmin;
  // Any finite cost beats none: large coordinates give costs past any
  // fixed start.
  float bestCost = std::numeric_limits<float>::infinity();
  SDSplitChoice best;
  best.level = level;
  best.high = count;
  for (int a = 0; a < 3; a++) {
    if (u.pmax[a] - u.pmin[a] < 1e-6f) continue;
    const float A = d[(a + 1) % 3], C = d[(a + 2) % 3];
    auto S = [&](float x) { return (C + x) * A + x * C; };
    const float mid = splitMiddle(u, a);
    float nearest;
    std::int64_t nL[2], nH[2];
    candidates(a, mid, nearest, nL, nH);
    const float planes[2] = {mid, nearest};
    const float n = float(count);
    if (box.pmin[a] < u.pmin[a]) {
      float c = n * S(box.pmax[a] - u.pmin[a]);
      if (c < bestCost) bestCost = c, best = SDSplitChoice{a, u.pmin[a], level, count};
    }
    if (u.pmax[a] < box.pmax[a]) {
      float c = n * S(u.pmax[a] - box.pmin[a]);
      if (c < bestCost) bestCost = c, best = SDSplitChoice{a, u.pmax[a], level, 0};
    }
    for (int k = 0; k < 2; k++) {
      const float p = planes[k];
      float c = float(nL[k]) * S(p - box.pmin[a]) + float(nH[k]) * S(box.pmax[a] - p);
      if (c <= bestCost) bestCost = c, best = SDSplitChoice{a, p, level + 1, nH[k]};
    }
  }
  return best;
}

template <class T, int N1, int N2>
template <class Low, class High>
int SDTree<T, N1, N2>::splitRecord(const SDFaceBuildData& r, int a, float p, Low&& low, High&& high) const {
  if (r.hi[a] <= p) {
    low(r);
    return 1;
  }
  if (r.lo[a] >= p) {
    high(r);
    return 1;
  }
  const T* f = static_cast<const T*>(r.face);
  Box lo, hi;
  f->clipToPlane(faceData, a, p, lo, hi);
  int written = 0;
  for (int k = 0; k < 3; k++) {
    lo.pmin[k] = std::fmax(lo.pmin[k], r.lo[k]);
    lo.pmax[k] = std::fmin(lo.pmax[k], r.hi[k]);
    hi.pmin[k] = std::fmax(hi.pmin[k], r.lo[k]);
    hi.pmax[k] = std::fmin(hi.pmax[k], r.hi[k]);
  }
  if (hi.pmin[a] <= hi.pmax[a]) {
    high(SDFaceBuildData{r.face, hi.pmin, hi.pmax});
    written++;
  }
  if (lo.pmin[a] <= lo.pmax[a]) {
    low(SDFaceBuildData{r.face, lo.pmin, lo.pmax});
    written++;
  }
  return written;
}

template <class T, int N1, int N2>
void SDTree<T, N1, N2>::buildTop(SDTreeNode* root, const Box& rootBox, List& records, List& other,
                                 ThreadManager* manager, ProgressCallback* progress) {
  const std::int64_t total = std::int64_t(records.size());
  // By default the top levels end where there is a node for every thread:
  // below, a node's own chain of splits is shorter than a level split with
  // every thread, and threads that run out of work take over the high
  // sides of others' nodes.
  const std::int64_t topMin =
      parallelSplitMin > 0 ? parallelSplitMin : std::max<std::int64_t>(total / workerCount, 32768);
  struct Top {
    SDTreeNode* node;
    Box box;
    const SDFaceBuildData* rec;
    std::int64_t count;
    int level, depth;
    // The bounds of the records, once known; the node's runs; the
    // children's places among the next level's nodes (-1: a job).
    Box u;
    bool bounded;
    std::size_t firstRun, runCount;
    std::int64_t lowChild, highChild;
    float nearest[3], gap[3];
    std::int64_t nL[3][2], nH[3][2];
    SDSplitChoice split;
    std::int64_t low, high;
    SDFaceBuildData *lowOut, *highOut;
  };
  struct Run {
    int top;
    std::int64_t begin, end;
    Box u, lowBox, highBox;
    float nearest[3], gap[3];
    std::int64_t nL[3][2], nH[3][2];
    std::int64_t low, high;
  };
  List* cur = &records;
  List* next = &other;
  std::vector<Top> tops;
  std::vector<Job*> jobs;
  if (total >= topMin) {
    Top t{};
    t.node = root;
    t.box = rootBox;
    t.rec = records.data();
    t.count = total;
    t.level = 1;
    t.depth = 1;
    tops.push_back(t);
  } else {
    Job* job = takeJob();
    job->records = records.data();
    job->count = total;
    job->node = root;
    job->box = rootBox;
    job->level = 1;
    job->depth = 1;
    jobs.push_back(job);
  }
  std::vector<Run> runs;
  const auto each = [&](auto body) { sdtreedetail::forEachIndex(manager, int(runs.size()), body); };
  while (!tops.empty()) {
    runs.clear();
    for (std::size_t k = 0; k < tops.size(); k++) {
      Top& t = tops[k];
      if (t.level > maxLevel) maxLevel = t.level;
      t.split.axis = -1;
      if (progress && progress->queryAbort()) t.count = 0;
      // A pass over a node's records goes out in runs, a few for each
      // thread, each run one thread's share; the runs' answers are joined
      // in the records' order, as one pass over them all would find them.
      const std::int64_t run = std::clamp<std::int64_t>(t.count / (4 * workerCount), 256, 16384);
      t.firstRun = runs.size();
      for (std::int64_t b = 0; b < t.count; b += run) {
        Run r;
        r.top = int(k);
        r.begin = b;
        r.end = std::min(b + run, t.count);
        runs.push_back(r);
      }
      t.runCount = runs.size() - t.firstRun;
    }
    // The nodes below the first have their bounds from the level above.
    bool unbounded = false;
    for (const Top& t : tops) unbounded |= !t.bounded;
    if (unbounded) {
      each([&](int i) {
        Run& r = runs[std::size_t(i)];
        r.u.init();
        if (!tops[std::size_t(r.top)].bounded)
          sdBuildBounds(tops[std::size_t(r.top)].rec + r.begin, r.end - r.begin, r.u);
      });
      for (Top& t : tops)
        if (!t.bounded) {
          t.u.init();
          for (std::size_t i = t.firstRun; i < t.firstRun + t.runCount; i++) t.u += runs[i].u;
        }
    }
    std::vector<char> splitting(tops.size());
    for (std::size_t k = 0; k < tops.size(); k++) {
      Top& t = tops[k];
      splitting[k] = t.count > 0 && splits(t.box, t.u, t.count, t.level, t.depth);
      if (t.count > 0 && !splitting[k]) makeLeaf(t.node, t.rec, t.count, t.level, nullptr);
    }
    each([&](int i) {
      Run& r = runs[std::size_t(i)];
      if (!splitting[std::size_t(r.top)]) return;
      const Top& t = tops[std::size_t(r.top)];
      for (int a = 0; a < 3; a++)
        sdNearestBound(t.rec + r.begin, r.end - r.begin, a, splitMiddle(t.u, a), r.nearest[a], r.gap[a]);
    });
    for (std::size_t i = 0; i < runs.size(); i++) {
      const Run& r = runs[i];
      Top& t = tops[std::size_t(r.top)];
      const bool first = r.begin == 0;
      for (int a = 0; a < 3; a++)
        if (first || r.gap[a] < t.gap[a]) t.nearest[a] = r.nearest[a], t.gap[a] = r.gap[a];
    }
    each([&](int i) {
      Run& r = runs[std::size_t(i)];
      if (!splitting[std::size_t(r.top)]) return;
      const Top& t = tops[std::size_t(r.top)];
      for (int a = 0; a < 3; a++) {
        const float planes[2] = {splitMiddle(t.u, a), t.nearest[a]};
        sdPlaneCounts(t.rec + r.begin, r.end - r.begin, a, planes, r.nL[a], r.nH[a]);
      }
    });
    for (std::size_t k = 0; k < tops.size(); k++) {
      Top& t = tops[k];
      if (!splitting[k]) continue;
      for (int a = 0; a < 3; a++)
        for (int j = 0; j < 2; j++) t.nL[a][j] = t.nH[a][j] = 0;
    }
    for (const Run& r : runs) {
      Top& t = tops[std::size_t(r.top)];
      if (!splitting[std::size_t(r.top)]) continue;
      for (int a = 0; a < 3; a++)
        for (int j = 0; j < 2; j++) t.nL[a][j] += r.nL[a][j], t.nH[a][j] += r.nH[a][j];
    }
    for (std::size_t k = 0; k < tops.size(); k++) {
      Top& t = tops[k];
      if (!splitting[k]) continue;
      t.split = chooseSplit(t.box, t.u, t.count, t.level,
                            [&](int a, float, float& nearest, std::int64_t nL[2], std::int64_t nH[2]) {
                              nearest = t.nearest[a];
                              for (int j = 0; j < 2; j++) nL[j] = t.nL[a][j], nH[j] = t.nH[a][j];
                            });
      if (t.split.axis < 0) makeLeaf(t.node, t.rec, t.count, t.level, nullptr);
    }
    // The parts each run puts on each side, so that every run knows where
    // its own go.
    each([&](int i) {
      Run& r = runs[std::size_t(i)];
      const Top& t = tops[std::size_t(r.top)];
      r.low = r.high = 0;
      if (t.split.axis < 0) return;
      countRun(t.rec + r.begin, r.end - r.begin, t.split.axis, t.split.pos, r.low, r.high);
    });
    for (Top& t : tops) t.low = t.high = 0;
    for (Run& r : runs) {
      Top& t = tops[std::size_t(r.top)];
      const std::int64_t low = r.low, high = r.high;
      // From here on the places where the run's parts start.
      r.low = t.low;
      r.high = t.high;
      t.low += low;
      t.high += high;
    }
    // Sides of topMin records or more stay in the top levels, each the next
    // level's records one after the other; the others are jobs. A level
    // with none of the first is the last: its jobs read their records
    // where it leaves them (those of a level before have lists of their
    // own, as the next level but one writes over its records).
    std::int64_t nextCount = 0, allCount = 0;
    for (const Top& t : tops)
      if (t.split.axis >= 0) {
        nextCount += (t.low >= topMin ? t.low : 0) + (t.high >= topMin ? t.high : 0);
        allCount += t.low + t.high;
      }
    const bool last = nextCount == 0;
    if (last) nextCount = allCount;
    // Some room to spare: the levels below hold a few more parts of the
    // faces they cut, and the next level but one writes here again.
    if (next->capacity() < std::size_t(nextCount)) {
      next->clear();
      next->reserve(std::size_t(nextCount + nextCount / 4));
    }
    next->resize(std::size_t(nextCount));
    std::vector<Top> below;
    std::int64_t at = 0;
    for (Top& t : tops) {
      if (t.split.axis < 0) continue;
      const int a = t.split.axis;
      const float p = t.split.pos;
      SDTreeNode* kids = nodes.take(2);
      kids[0].makeEmptyLeaf();
      kids[1].makeEmptyLeaf();
      t.node->split = p;
      t.node->set(a, kids);
      t.lowChild = t.highChild = -1;
      for (int side = 0; side < 2; side++) {
        const std::int64_t n = side ? t.high : t.low;
        Top child{};
        child.node = &kids[side];
        child.box = t.box;
        (side ? child.box.pmin : child.box.pmax)[a] = p;
        child.count = n;
        child.level = t.split.level;
        child.depth = t.depth + 1;
        SDFaceBuildData* out;
        if (n >= topMin) {
          out = next->data() + at;
          at += n;
          child.rec = out;
          (side ? t.highChild : t.lowChild) = std::int64_t(below.size());
          below.push_back(child);
        } else {
          Job* job = takeJob();
          if (last) {
            out = next->data() + at;
            at += n;
          } else {
            job->list.resize(std::size_t(n));
            out = job->list.data();
          }
          job->records = out;
          job->count = n;
          job->node = child.node;
          job->box = child.box;
          job->level = child.level;
          job->depth = child.depth;
          jobs.push_back(job);
        }
        (side ? t.highOut : t.lowOut) = out;
      }
      if (progress && t.low + t.high != t.count)
        progress->setTotal(progress->getTotal() + int(t.low + t.high - t.count));
    }
    // The low side in the records' order; the high one in the order the
    // thread alone would take it back, last in first. Each run's parts are
    // still at hand for their bounds, as the next level would find them in
    // one pass: a side's runs joined in the order its records go, the high
    // side's last run first.
    each([&](int i) {
      Run& r = runs[std::size_t(i)];
      const Top& t = tops[std::size_t(r.top)];
      if (t.split.axis < 0) return;
      // (A side that takes no record has no room: its pointer stays null,
      // with no offset applied to it.)
      SDFaceBuildData* const lowStart = t.lowOut + r.low;
      SDFaceBuildData* const highStart = t.high > 0 ? t.highOut + (t.high - 1 - r.high) : t.highOut;
      SDFaceBuildData* low = lowStart;
      SDFaceBuildData* high = highStart;
      splitRun(t.rec + r.begin, r.end - r.begin, t.split.axis, t.split.pos, low, high, -1);
      r.lowBox.init();
      r.highBox.init();
      if (t.lowChild >= 0) sdBuildBounds(lowStart, low - lowStart, r.lowBox);
      if (t.highChild >= 0 && high != highStart) sdBuildBounds(high + 1, highStart - high, r.highBox);
    });
    for (const Top& t : tops) {
      if (t.split.axis < 0) continue;
      if (t.lowChild >= 0) {
        Top& c = below[std::size_t(t.lowChild)];
        c.u.init();
        for (std::size_t i = t.firstRun; i < t.firstRun + t.runCount; i++) c.u += runs[i].lowBox;
        c.bounded = true;
      }
      if (t.highChild >= 0) {
        Top& c = below[std::size_t(t.highChild)];
        c.u.init();
        for (std::size_t i = t.firstRun + t.runCount; i-- > t.firstRun;) c.u += runs[i].highBox;
        c.bounded = true;
      }
    }
    std::swap(cur, next);
    tops.swap(below);
  }
  // The largest first.
  std::sort(jobs.begin(), jobs.end(), [](const Job* x, const Job* y) { return x->count < y->count; });
  std::lock_guard<std::mutex> hold(jobLock);
  pendingJobs = jobs;
  queuedJobs.store(int(pendingJobs.size()), std::memory_order_relaxed);
}

template <class T, int N1, int N2>
std::int64_t SDTree<T, N1, N2>::splitRun(const SDFaceBuildData* rec, std::int64_t n, int a, float p,
                                         SDFaceBuildData*& low, SDFaceBuildData*& high, std::ptrdiff_t step) const {
  std::int64_t extra = 0;
  SDFaceBuildData* lo = low;
  SDFaceBuildData* hi = high;
  for (std::int64_t i = 0; i < n; i++) {
    // Read whole before anything is written: the low side may write over
    // the record itself.
    const SDFaceBuildData r = rec[i];
    const bool toLow = r.hi[a] <= p;
    const bool toHigh = !toLow & (r.lo[a] >= p);
    if (toLow | toHigh) {
      SDFaceBuildData* to = toLow ? lo : hi;
      *to = r;
      lo += std::ptrdiff_t(toLow);
      hi += toHigh ? step : 0;
      continue;
    }
    extra += splitRecord(
                 r, a, p, [&](const SDFaceBuildData& x) { *lo++ = x; },
                 [&](const SDFaceBuildData& x) {
                   *hi = x;
                   hi += step;
                 }) -
             1;
  }
  low = lo;
  high = hi;
  return extra;
}

template <class T, int N1, int N2>
void SDTree<T, N1, N2>::countRun(const SDFaceBuildData* rec, std::int64_t n, int a, float p, std::int64_t& low,
                                 std::int64_t& high) const {
  std::int64_t l = 0, h = 0;
  for (std::int64_t i = 0; i < n; i++) {
    const SDFaceBuildData& r = rec[i];
    const bool toLow = r.hi[a] <= p;
    const bool toHigh = !toLow & (r.lo[a] >= p);
    l += toLow;
    h += toHigh;
    if (!(toLow | toHigh))
      splitRecord(
          r, a, p, [&](const SDFaceBuildData&) { l++; }, [&](const SDFaceBuildData&) { h++; });
  }
  low += l;
  high += h;
}

template <class T, int N1, int N2>
typename SDTree<T, N1, N2>::Job* SDTree<T, N1, N2>::takeJob() {
  std::lock_guard<std::mutex> hold(jobLock);
  if (!freeJobs.empty()) {
    Job* j = freeJobs.back();
    freeJobs.pop_back();
    return j;
  }
  allJobs.push_back(std::make_unique<Job>());
  return allJobs.back().get();
}

template <class T, int N1, int N2>
void SDTree<T, N1, N2>::queueJob(Job* job) {
  {
    std::lock_guard<std::mutex> hold(jobLock);
    pendingJobs.push_back(job);
    queuedJobs.store(int(pendingJobs.size()), std::memory_order_relaxed);
  }
  jobReady.notify_one();
}

template <class T, int N1, int N2>
void SDTree<T, N1, N2>::runJobs(Worker& worker) {
  std::unique_lock<std::mutex> hold(jobLock);
  for (;;) {
    if (pendingJobs.empty()) {
      if (busyJobs == 0) break;
      idleWorkers.fetch_add(1, std::memory_order_relaxed);
      jobReady.wait(hold);
      idleWorkers.fetch_sub(1, std::memory_order_relaxed);
      continue;
    }
    Job* job = pendingJobs.back();
    pendingJobs.pop_back();
    queuedJobs.store(int(pendingJobs.size()), std::memory_order_relaxed);
    busyJobs++;
    hold.unlock();
    // A store that cannot grow throws: on a pool thread that would end the
    // process, so it is kept for the calling thread to throw.
    std::exception_ptr failed;
    try {
      buildSubtree(job->node, job->box, job->records, job->count, job->level, worker.progress, worker.spare, job->depth,
                   &worker);
    } catch (...) {
      failed = std::current_exception();
    }
    job->list.clear();
    hold.lock();
    if (failed && !jobFailure) jobFailure = failed;
    freeJobs.push_back(job);
    if (--busyJobs == 0 && pendingJobs.empty()) jobReady.notify_all();
  }
}

template <class T, int N1, int N2>
void SDTree<T, N1, N2>::buildSubtree(SDTreeNode* node, const Box& box, SDFaceBuildData* list, std::int64_t count,
                                     int level, ProgressCallback* progress, List& spare, int depth, Worker* worker) {
  for (int seen = __atomic_load_n(&maxLevel, __ATOMIC_RELAXED); level > seen;) {
    if (__atomic_compare_exchange_n(&maxLevel, &seen, level, false, __ATOMIC_RELAXED, __ATOMIC_RELAXED)) break;
  }
  if (count < 1) return;
  if (progress && progress->queryAbort()) return;
  Box u;
  u.init();
  sdBuildBounds(list, count, u);
  if (!splits(box, u, count, level, depth)) {
    makeLeaf(node, list, count, level, worker);
    return;
  }
  const SDSplitChoice best =
      chooseSplit(box, u, count, level, [&](int a, float mid, float& nearest, std::int64_t nL[2], std::int64_t nH[2]) {
        sdSplitCandidates(list, count, a, mid, nearest, nL, nH);
      });
  if (best.axis < 0) {
    makeLeaf(node, list, count, level, worker);
    return;
  }
  const int a = best.axis;
  const float p = best.pos;
  SDTreeNode* kids = worker ? worker->nodes.takeUnlocked(2) : workers ? nodes.take(2) : nodes.takeUnlocked(2);
  kids[0].makeEmptyLeaf();
  kids[1].makeEmptyLeaf();
  node->split = p;
  node->set(a, kids);
  Box lowBox = box, highBox = box;
  lowBox.pmax[a] = p;
  highBox.pmin[a] = p;

  // Another thread waits for work: the high side is its job. Read without
  // the lock; a thread that finds none queued when it looks goes back to
  // waiting, and one more job than threads waiting only waits itself.
  Job* job = nullptr;
  if (worker && threadedBuild && count > 1500 &&
      idleWorkers.load(std::memory_order_relaxed) > queuedJobs.load(std::memory_order_relaxed))
    job = takeJob();
  List& high = job ? job->list : spare;
  const std::size_t highStart = high.size();
  // Room for them at once: a large node's high side would otherwise grow
  // by doubling, each time copying what it has and touching new pages. A
  // list that lives on through the subtrees still grows by doubling at
  // least, so that the nodes below do not each make it a little larger.
  // Each record has at most one part on each side: the low parts fill the
  // list from its start, behind the record being read, and the high ones
  // are at most the records reaching above the plane.
  if (high.capacity() < highStart + std::size_t(best.high))
    high.reserve(std::max(highStart + std::size_t(best.high), 2 * high.capacity()));
  high.resize(highStart + std::size_t(best.high));
  SDFaceBuildData* low = list;
  SDFaceBuildData* up = high.data() + highStart;
  if (!progress) {
    splitRun(list, count, a, p, low, up, 1);
  } else {
    // The abort is asked after every record.
    for (std::int64_t i = 0; i < count; i++) {
      const std::int64_t extra = splitRun(list + i, 1, a, p, low, up, 1);
      if (extra) progress->setTotal(progress->getTotal() + int(extra));
      if (progress->queryAbort()) {
        high.resize(highStart);
        if (job) {
          std::lock_guard<std::mutex> hold(jobLock);
          freeJobs.push_back(job);
        }
        return;
      }
    }
  }
  const std::int64_t lowCount = low - list;
  const std::int64_t highCount = (up - high.data()) - std::int64_t(highStart);
  high.resize(highStart + std::size_t(highCount));
  if (job) {
    // In the order the thread alone would take them back, last in first.
    std::reverse(job->list.begin(), job->list.end());
    job->records = job->list.data();
    job->count = highCount;
    job->node = &kids[1];
    job->box = highBox;
    job->level = best.level;
    job->depth = depth + 1;
    queueJob(job);
    buildSubtree(&kids[0], lowBox, list, lowCount, best.level, progress, spare, depth + 1, worker);
    return;
  }
  buildSubtree(&kids[0], lowBox, list, lowCount, best.level, progress, spare, depth + 1, worker);
  if (progress && progress->queryAbort()) {
    high.resize(highStart);
    return;
  }
  // The high records come back last in, first out, as many as the list
  // held at most.
  for (std::int64_t i = 0; i < highCount; i++) {
    list[i] = high.back();
    high.pop_back();
  }
  buildSubtree(&kids[1], highBox, list, highCount, best.level, progress, spare, depth + 1, worker);
}

template <class T, int N1, int N2>
void SDTree<T, N1, N2>::flatten(ThreadManager* manager) {
  dropFlat();
  if (!root) return;
  // The subtrees below the top levels are copied on the threads, each into
  // the places the depth-first copy gives it: their sizes first, then the
  // top levels laid out around them.
  std::vector<FlatPiece> pieces;
  collectFlatPieces(root, 0, pieces);
  sdtreedetail::forEachIndex(manager, int(pieces.size()),
                             [&](int i) { pieces[std::size_t(i)].size = flatSize(pieces[std::size_t(i)].node); });
  std::uint64_t nodeCount = 1, groupCount = 0;
  {
    std::uint32_t nextNode = 1, nextGroup = 0;
    FlatPiece* piece = pieces.data();
    layOutFlatTop(root, 0, 0, nextNode, nextGroup, piece);
    nodeCount = nextNode;
    groupCount = nextGroup;
  }
  flatNodes.reserve(std::size_t(nodeCount));
  flatGroups.reserve(std::size_t(groupCount));
  flatFaces.reserve(std::size_t(groupCount));
  // Rays visit the copy at random: on large pages a visit costs no page
  // walk (not yet touched, the copy is filled in such pages).
  adviseLargePages(flatGroups.data(), flatGroups.capacity() * sizeof(SDFaceGroup));
  adviseLargePages(flatFaces.data(), flatFaces.capacity() * sizeof(SDGroupFaces));
  adviseLargePages(flatNodes.data(), flatNodes.capacity() * sizeof(SDFlatNode));
  flatNodes.resize(std::size_t(nodeCount));
  flatGroups.resize(std::size_t(groupCount));
  flatFaces.resize(std::size_t(groupCount));
  {
    std::uint32_t nextNode = 1, nextGroup = 0;
    FlatPiece* piece = pieces.data();
    layOutFlatTop(root, 0, 0, nextNode, nextGroup, piece);
  }
  sdtreedetail::forEachIndex(manager, int(pieces.size()), [&](int i) {
    FlatPiece& p = pieces[std::size_t(i)];
    std::uint32_t nextNode = p.firstNode, nextGroup = p.firstGroup;
    flattenNode(p.node, p.at, nextNode, nextGroup);
  });
}

template <class T, int N1, int N2>
typename SDTree<T, N1, N2>::FlatSize SDTree<T, N1, N2>::flatSize(const SDTreeNode* node) const {
  if (node->isLeaf()) return FlatSize{0, std::uint32_t((node->count > 0 ? node->count : 0) + 3) / 4};
  const SDTreeNode* kids = static_cast<const SDTreeNode*>(node->pointer());
  const FlatSize low = flatSize(&kids[0]), high = flatSize(&kids[1]);
  return FlatSize{2 + low.nodes + high.nodes, low.groups + high.groups};
}

template <class T, int N1, int N2>
void SDTree<T, N1, N2>::collectFlatPieces(const SDTreeNode* node, int level, std::vector<FlatPiece>& pieces) const {
  if (node->isLeaf() || level == flatTopLevels) {
    pieces.push_back(FlatPiece{node, FlatSize{0, 0}, 0, 0, 0});
    return;
  }
  const SDTreeNode* kids = static_cast<const SDTreeNode*>(node->pointer());
  collectFlatPieces(&kids[0], level + 1, pieces);
  collectFlatPieces(&kids[1], level + 1, pieces);
}

// The same walk as collectFlatPieces, meeting the pieces in the same order.
// Run twice: once for the sizes, and once more, with the copy allocated, to
// write the top nodes.
template <class T, int N1, int N2>
void SDTree<T, N1, N2>::layOutFlatTop(const SDTreeNode* node, int level, std::uint32_t at, std::uint32_t& nextNode,
                                      std::uint32_t& nextGroup, FlatPiece*& piece) {
  if (node->isLeaf() || level == flatTopLevels) {
    piece->at = at;
    piece->firstNode = nextNode;
    piece->firstGroup = nextGroup;
    nextNode += piece->size.nodes;
    nextGroup += piece->size.groups;
    ++piece;
    return;
  }
  const SDTreeNode* kids = static_cast<const SDTreeNode*>(node->pointer());
  const std::uint32_t pair = nextNode;
  nextNode += 2;
  if (!flatNodes.empty()) {
    flatNodes[at].split = node->split;
    flatNodes[at].ref = (pair << 2) | std::uint32_t(node->axis());
  }
  layOutFlatTop(&kids[0], level + 1, pair, nextNode, nextGroup, piece);
  layOutFlatTop(&kids[1], level + 1, pair + 1, nextNode, nextGroup, piece);
}

template <class T, int N1, int N2>
void SDTree<T, N1, N2>::flattenNode(const SDTreeNode* node, std::uint32_t at, std::uint32_t& nextNode,
                                    std::uint32_t& nextGroup) {
  if (node->isLeaf()) {
    const T* const* list = static_cast<const T* const*>(node->pointer());
    const int count = node->count > 0 ? node->count : 0;
    const std::uint32_t first = nextGroup;
    // The records of a leaf's faces lie anywhere in the face store: all of
    // them asked for before the first is read, they arrive together instead
    // of one after the other.
    for (int k = 0; k < count; k++) __builtin_prefetch(list[k]);
    // The leaf tests its faces last to first: the copy holds them in that
    // order.
    for (int k = 0; k < count; k += 4) {
      SDFaceGroup& g = flatGroups[nextGroup];
      SDGroupFaces& gf = flatFaces[nextGroup];
      ++nextGroup;
      std::memset(static_cast<void*>(&g), 0, sizeof g);
      std::memset(static_cast<void*>(&gf), 0, sizeof gf);
      for (int lane = 0; lane < 4 && k + lane < count; lane++) {
        const T* f = list[count - 1 - (k + lane)];
        const Vector p0 = f->firstVertex(faceData), e1 = f->edge1(faceData), e2 = f->edge2(faceData);
        for (int a = 0; a < 3; a++) {
          g.p0[a][lane] = p0[a];
          g.e1[a][lane] = e1[a];
          g.e2[a][lane] = e2[a];
        }
        gf.face[lane] = f;
      }
    }
    flatNodes[at].count = std::uint32_t(count);
    flatNodes[at].ref = (first << 2) | 3u;
    return;
  }
  const SDTreeNode* kids = static_cast<const SDTreeNode*>(node->pointer());
  const std::uint32_t pair = nextNode;
  nextNode += 2;
  flatNodes[at].split = node->split;
  flatNodes[at].ref = (pair << 2) | std::uint32_t(node->axis());
  flattenNode(&kids[0], pair, nextNode, nextGroup);
  flattenNode(&kids[1], pair + 1, nextNode, nextGroup);
}

template <class T, int N1, int N2>
template <class Visit>
const T* SDTree<T, N1, N2>::intersectVisiting(const double org[3], const Vector& dir, double tmin, double tmax,
                                              double& t, float w[3], Visit&& visit) const {
  if (!root || (root->isLeaf() && root->count == 0) || flatNodes.empty()) return nullptr;
  const SDFlatTree flat{flatNodes.data(),
                        flatGroups.data(),
                        {bounds.pmin.x, bounds.pmin.y, bounds.pmin.z},
                        {bounds.pmax.x, bounds.pmax.y, bounds.pmax.z},
                        traversalShrink,
                        traversalGrowth};
  const double d[3] = {dir.x, dir.y, dir.z};
  SDLeafHit found;
  // The visitor is told of each leaf by the faces it starts with; intersect
  // passes none, and the walk is told of none.
  struct Context {
    const SDTree* tree;
    Visit* visit;
  } context{this, &visit};
  const SDLeafVisit tell = [](void* c, std::uint32_t first, int count) {
    const Context& k = *static_cast<const Context*>(c);
    (*k.visit)(count ? static_cast<const T*>(k.tree->flatFaces[first].face[0]) : nullptr, count);
  };
  constexpr bool silent = std::is_same_v<std::decay_t<Visit>, IgnoreLeaves>;
  intersectFlat(flat, org, d, tmin, tmax, found, silent ? nullptr : tell, &context);
  if (!found.face) return nullptr;
  t = found.t;
  w[0] = found.w[0];
  w[1] = found.w[1];
  w[2] = found.w[2];
  const std::uint64_t slot = found.face - 1;
  return static_cast<const T*>(flatFaces[std::size_t(slot / 4)].face[slot % 4]);
}

// The closest point of the triangle (a, a + e1, a + e2) to p, by the
// Voronoi regions of its corners, edges and face; its weights in w.
inline Vector closestOnTriangle(const Vector& p, const Vector& a, const Vector& e1, const Vector& e2, float w[3]) {
  const Vector b = a + e1, c = a + e2;
  const Vector ap = p - a;
  const float d1 = dot(e1, ap), d2 = dot(e2, ap);
  const auto set = [&](float wa, float wb, float wc) {
    w[0] = wa;
    w[1] = wb;
    w[2] = wc;
  };
  if (d1 <= 0.0f && d2 <= 0.0f) return set(1, 0, 0), a;
  const Vector bp = p - b;
  const float d3 = dot(e1, bp), d4 = dot(e2, bp);
  if (d3 >= 0.0f && d4 <= d3) return set(0, 1, 0), b;
  const float vc = d1 * d4 - d3 * d2;
  if (vc <= 0.0f && d1 >= 0.0f && d3 <= 0.0f) {
    const float v = d1 / (d1 - d3);
    return set(1 - v, v, 0), a + e1 * v;
  }
  const Vector cp = p - c;
  const float d5 = dot(e1, cp), d6 = dot(e2, cp);
  if (d6 >= 0.0f && d5 <= d6) return set(0, 0, 1), c;
  const float vb = d5 * d2 - d1 * d6;
  if (vb <= 0.0f && d2 >= 0.0f && d6 <= 0.0f) {
    const float v = d2 / (d2 - d6);
    return set(1 - v, 0, v), a + e2 * v;
  }
  const float va = d3 * d6 - d5 * d4;
  if (va <= 0.0f && (d4 - d3) >= 0.0f && (d5 - d6) >= 0.0f) {
    const float v = (d4 - d3) / ((d4 - d3) + (d5 - d6));
    return set(0, 1 - v, v), b + (c - b) * v;
  }
  const float denom = 1.0f / (va + vb + vc);
  const float v = vb * denom, u = vc * denom;
  return set(1 - v - u, v, u), a + e1 * v + e2 * u;
}

template <class T, int N1, int N2>
const T* SDTree<T, N1, N2>::findNearest(const Vector& p, float bound, float& dist2, float w[3]) const {
  if (!root) return nullptr;
  float best = bound * bound;
  const T* found = nullptr;
  const auto boxDist2 = [&](const Box& b) {
    float d = 0.0f;
    for (int a = 0; a < 3; a++) {
      const float lo = b.pmin[a] - p[a], hi = p[a] - b.pmax[a];
      const float e = lo > 0.0f ? lo : hi > 0.0f ? hi : 0.0f;
      d += e * e;
    }
    return d;
  };
  struct Item {
    const SDTreeNode* node;
    Box box;
  };
  std::vector<Item> stack;
  stack.push_back({root, bounds});
  while (!stack.empty()) {
    const Item it = stack.back();
    stack.pop_back();
    if (!(boxDist2(it.box) < best)) continue;
    const SDTreeNode* n = it.node;
    if (n->isLeaf()) {
      const T* const* list = static_cast<const T* const*>(n->pointer());
      for (std::int32_t k = 0; k < n->count; k++) {
        const T* f = list[k];
        float fw[3];
        const Vector q = closestOnTriangle(p, f->firstVertex(faceData), f->edge1(faceData), f->edge2(faceData), fw);
        const float d = (q - p).lengthSqr();
        if (d < best) {
          best = d;
          found = f;
          w[0] = fw[0], w[1] = fw[1], w[2] = fw[2];
        }
      }
      continue;
    }
    const int a = n->axis();
    const SDTreeNode* kids = static_cast<const SDTreeNode*>(n->pointer());
    Box lo = it.box, hi = it.box;
    lo.pmax[a] = n->split;
    hi.pmin[a] = n->split;
    // The far side first on the stack: the near side is searched first.
    if (p[a] < n->split) {
      stack.push_back({kids + 1, hi});
      stack.push_back({kids, lo});
    } else {
      stack.push_back({kids, lo});
      stack.push_back({kids + 1, hi});
    }
  }
  if (found) dist2 = best;
  return found;
}

}  // namespace KUtils
