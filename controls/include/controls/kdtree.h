#pragma once
// A bounding-volume kd-tree over items a subclass describes: axis-aligned
// boxes, oriented boxes (a KUtils::Transform: three half-axis columns and the
// centre) or points. The build divides the top levels on the worker pool;
// queries read the tree without locks, so several threads may query one
// tree at once (each with its own ray) while nobody builds, clears or grows
// it.
#include <atomic>
#include <cstdint>

#include "controls/iarray.h"
#include "kutils/box.h"
#include "kutils/locks.h"
#include "kutils/matrix.h"
#include "kutils/vector.h"

namespace KUtils {
class ThreadManager;
}

class iKDTree {
 public:
  enum : std::uint8_t { kOriented = 0x01, kPoints = 0x02, kBuilt = 0x04, kCancelled = 0x08 };
  enum : int { kDegenerate = 0x1, kOutOfMemory = 0x2 };

  struct Ray {
    double origin[3];
    float dir[3];
    float invDir[3];
    int negative[3];
    double tMin, tMax;
    float radius, radiusSlope;
    float invLen2;
    void init(const KUtils::Vector& o, const KUtils::Vector& d, float r, float slope, double t0, double t1);
  };

  struct MBNode;
  class TraverseControl;
  struct KDNode {
    float split = 0;
    int count = 0;
    union {
      int* items;
      KDNode* children;
    };
    KUtils::Box box;
    std::int8_t axis = -1;
    std::uint8_t isMBNode = 0;
    std::uint8_t mbChildren = 0;
    std::uint8_t ownsItems = 1;

    KDNode() : items(nullptr) { box.init(); }
    ~KDNode() { destroy(); }
    KDNode(const KDNode&) = delete;
    KDNode& operator=(const KDNode&) = delete;

    bool isLeaf() const { return axis < 0; }
    KDNode* child(int i) const;
    const MBNode* asMB() const { return static_cast<const MBNode*>(this); }
    void destroy();

    void Divide(iKDTree* tree, int depth);
    void DivideP(iKDTree* tree, int depth);
    void DivideMB(iKDTree* tree, int depth);
    // Point mode, after resetForAdding: 0 on exhausted memory, else 1.
    int AddObject(iKDTree* tree, int item);
    int makeOwnArrays();
    int findInCone(const iKDTree* tree, Ray& ray, TraverseControl* control) const;
  };
  struct MBNode : KDNode {
    KUtils::Vector planePoint{0, 0, 0};
    KUtils::Vector planeNormal{0, 0, 1};
    MBNode() { isMBNode = 1; }
  };

  class TraverseControl {
   public:
    virtual ~TraverseControl() = default;
    virtual void onLeaf(const iKDTree*, const KDNode*) {}
    // True: ignore the item.
    virtual bool skip(int) { return false; }
    // What true means depends on the query: the hit is ignored (rays, cones)
    // or the query stops (radius).
    virtual bool onItem(int, double, double) { return false; }
  };

  struct Neighbour {
    int item;
    float distance2;
  };

  iKDTree();
  iKDTree(const iKDTree&) = delete;
  iKDTree& operator=(const iKDTree&) = delete;
  virtual ~iKDTree();

  // Item description.
  virtual void getItemBox(int item, KUtils::Box& box) const;
  virtual KUtils::Vector getItemCenter(int item) const;
  virtual void getItemTransform(int item, KUtils::Transform& t) const;
  // 0 no hit, 1 front (outside), 2 back (from inside); a hit shortens
  // ray.tMax to its distance.
  virtual int intersectItem(int item, Ray& ray, void* data) const;
  virtual KUtils::Vector getItemVector(int item) const;
  // Accumulated progress 0..65536; true cancels the build.
  virtual bool onProgress(int progress);

  // 1 when built; 0 on exhausted memory (the tree is then empty).
  int build(int n, bool oriented, bool multithreaded, bool points);
  void clear();
  int resetForAdding(bool points);
  int addPoint(int item) { return root.AddObject(this, item); }

  int traverseRay(const KDNode* node, Ray& ray, TraverseControl* control, void* data, int* outCode) const;
  // Whether the point is inside the closed surface the items form.
  bool castRayZ(const KUtils::Vector& p, void* data) const;
  void collectInRadius(const KUtils::Vector& p, float radius, iArray<int, int, 0>& out) const;
  int findNearest(const KUtils::Vector& p, Neighbour* results, int k, float maxDistance,
                  TraverseControl* control) const;
  int findInCone(Ray& ray, TraverseControl* control) const { return root.findInCone(this, ray, control); }
  const KDNode* findLeaf(const KUtils::Vector& p) const;

  const KDNode& rootNode() const { return root; }
  bool isBuilt() const { return (flags & kBuilt) != 0; }

  std::atomic<std::uint8_t> flags{0};
  MBNode root;
  KUtils::CriticalSection progressLock;
  std::atomic<int> buildResult{0};
  std::atomic<int> unsplitCount{0};
  int progress = 0;
  int threadDepth = -1;
  const void* itemData = nullptr;
  int* pointIndices = nullptr;
  // Worker count the multithreaded build divides for (0: the processors).
  int processors = 0;

  // The worker pool of multithreaded builds (made on first use when the
  // plug-in has set none); set before the first build, null clears it.
  static void setThreadManager(KUtils::ThreadManager* manager);
  static KUtils::ThreadManager* threadManager();

  // Node storage: blocks of 1024 nodes taken two at a time.
  template <class T>
  class NodePool {
   public:
    NodePool() : blocks(0, 4) {}
    ~NodePool() { clear(); }
    T* takePair();
    void clear();

   private:
    KUtils::CriticalSection lock;
    iArray<T*, int, 0> blocks;
    int used = 1024;
    T* current = nullptr;
  };
  NodePool<KDNode> nodePool;
  NodePool<MBNode> mbNodePool;

  bool addProgress(int share);
  void cancel() { flags.fetch_or(kCancelled); }
  bool cancelled() const { return (flags.load() & kCancelled) != 0; }
  void fail(const char* message);
  void divide(KDNode* node, int depth);
  void divideChildren(KDNode* node, int depth);

 private:
  void traverseInRadius(const KDNode* node, const KUtils::Vector& p, float r, TraverseControl* control,
                        bool& stop) const;
  void nearestIn(const KDNode* node, const KUtils::Vector& p, Neighbour* results, int k, int& held, int& farthest,
                 float& bound, TraverseControl* control) const;
};

// Ray tests for intersectItem. Codes: 0 no hit, 1 entering / front, 2 from
// inside / back; a hit (without testOnly) sets ray.tMax.
int rayHitsBox(const KUtils::Box& box, iKDTree::Ray& ray, bool testOnly);
int intersectSphere(const KUtils::Vector& centre, float radius2, iKDTree::Ray& ray);
bool coneHitsBox(const KUtils::Box& box, const iKDTree::Ray& ray);

struct Triangle {
  KUtils::Vector a, b, c;
  // edgeOrder bits 1, 2, 4 compute the first, second, third edge term from
  // the edge's other end (so that triangles sharing an edge agree).
  int intersectRay(iKDTree::Ray& ray, int edgeOrder = 0) const;
};
