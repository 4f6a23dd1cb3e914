/*
 * Builds a bounding-volume tree over numbered items that a subclass describes through virtual
 * calls. build() fetches all item data once, then divide() picks a division by mode (boxes, points
 * or oriented boxes), which splits one node and passes its halves to divideChildren(), on this
 * thread or on a shared pool. Nodes come in pairs from block pools and are freed together by
 * clear(). Flags, progress and failure bits live in the tree, where all workers see them.
 * AddObject() instead grows a tree point by point after resetForAdding().
 */
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "controls/debuglog.h"
#include "controls/kdtree.h"
#include "kutils/events.h"
#include "kutils/numa.h"
#include "kutils/threadmanager.h"

using KUtils::Box;
using KUtils::Vector;

namespace {

// Even, so that pairs fill a block exactly: 512 pairs each.
constexpr int kBlockNodes = 1024;
constexpr float kWhole = 1e20f;

KUtils::ThreadManager* sharedManager = nullptr;
bool sharedManagerOwned = false;

// Deletes a pool made here when the plug-in unloads.
struct SharedManagerHolder {
  ~SharedManagerHolder() {
    if (sharedManagerOwned) KUtils::deleteThreadManager(sharedManager);
    sharedManager = nullptr;
  }
} sharedManagerHolder;

int* newIndices(int n) { return n > 0 ? new (std::nothrow) int[static_cast<std::size_t>(n)] : nullptr; }

float extent(const Box& b, int a) { return b.pmax[a] - b.pmin[a]; }

void intersectInto(Box& b, const Box& inherited) {
  for (int a = 0; a < 3; a++) {
    // The box can only shrink here, since a bound moves just when the inherited one is tighter.
    if (inherited.pmin[a] > b.pmin[a]) b.pmin[a] = inherited.pmin[a];
    if (inherited.pmax[a] < b.pmax[a]) b.pmax[a] = inherited.pmax[a];
  }
}

bool degenerate(const Box& b) {
  const Vector d = b.pmax - b.pmin;
  const float lo = b.pmin.x * b.pmin.x + b.pmin.y * b.pmin.y + b.pmin.z * b.pmin.z;
  // Compares the squared diagonal with a limit that grows with the distance from the origin, as
  // float spacing does. With pmin at the origin, boxes under about 1e-5 across are degenerate;
  // with pmin 1000 away, under about 0.01.
  return (lo + 1) * 1e-10f > d.x * d.x + d.y * d.y + d.z * d.z;
}

int longestAxis(const Box& b) {
  int axis = 0;
  // Strict comparisons let the lower axis win a tie.
  if (std::fabs(extent(b, 1)) > std::fabs(extent(b, 0))) axis = 1;
  if (std::fabs(extent(b, 2)) > std::fabs(extent(b, axis))) axis = 2;
  return axis;
}

// Reciprocal square root as the hardware estimate refined by one Newton
// step would give it, near enough: one Newton step on the exact value.
float rsqrtNewton(float x) {
  const float y = 1.0f / std::sqrt(x);
  return y * (1.5f - 0.5f * x * y * y);
}

// One division work item on the pool.
class MTDivide final : public KUtils::ThreadProcedure {
 public:
  // Owns neither node nor tree. divideChildren() keeps the item on its stack and must see done
  // set, or have called run() itself, before it returns.
  MTDivide(iKDTree::KDNode* n, iKDTree* t, int d) : node(n), tree(t), depth(d), running(1), done(1) {}
  void run(void*) override {
    running.store(1);
    tree->divide(node, depth);
    running.store(0);
    done.set();
  }
  const char* getName() override { return "iKDTree::MTDivide"; }

  iKDTree::KDNode* node;
  iKDTree* tree;
  int depth;
  std::atomic<int> running;
  Event done;
};

}  // namespace

// --- pools and nodes -------------------------------------------------------

template <class T>
T* iKDTree::NodePool<T>::takePair() {
  KUtils::CriticalSectionLock guard(lock);
  // clear() leaves used at kBlockNodes, so the first request after it takes this path and
  // allocates a block. Workers call this at the same time, hence the lock.
  if (used + 2 > kBlockNodes) {
    T* block = new (std::nothrow) T[kBlockNodes];
    if (!block) return nullptr;
    if (!blocks.append(block)) {
      delete[] block;
      return nullptr;
    }
    current = block;
    used = 0;
  }
  T* pair = current + used;
  used += 2;
  return pair;
}

template <class T>
void iKDTree::NodePool<T>::clear() {
  // Takes no lock and ends the life of every node handed out, so no division may be running and no
  // node pointer may be kept.
  for (int i = 0; i < blocks.count; i++) delete[] blocks[i];
  blocks.freeMem();
  used = kBlockNodes;
  current = nullptr;
}

template class iKDTree::NodePool<iKDTree::KDNode>;
template class iKDTree::NodePool<iKDTree::MBNode>;

iKDTree::KDNode* iKDTree::KDNode::child(int i) const {
  // An MBNode is larger than a KDNode, so stepping to the second child needs the true element
  // type; plain pointer arithmetic would land inside the first one.
  if (mbChildren) return static_cast<MBNode*>(children) + i;
  return children + i;
}

void iKDTree::KDNode::destroy() {
  // Once a node is split, its array has been freed or passed on to the children, so just a leaf
  // that owns its array deletes it.
  if (axis < 0 && ownsItems) delete[] items;
  count = 0;
  axis = -1;
  items = nullptr;
}

// --- the tree --------------------------------------------------------------

iKDTree::iKDTree() = default;

iKDTree::~iKDTree() { clear(); }

void iKDTree::getItemBox(int item, Box& box) const {
  // This default and the one of getItemCenter() call each other, so a subclass has to override at
  // least one of them or the calls never end.
  const Vector c = getItemCenter(item);
  box.pmin = c;
  box.pmax = c;
}

Vector iKDTree::getItemCenter(int item) const {
  Box b;
  getItemBox(item, b);
  return (b.pmin + b.pmax) * 0.5f;
}

void iKDTree::getItemTransform(int, KUtils::Transform&) const {}
int iKDTree::intersectItem(int, Ray&, void*) const { return 0; }
Vector iKDTree::getItemVector(int) const { return Vector(1, 0, 0); }
bool iKDTree::onProgress(int) { return false; }

void iKDTree::setThreadManager(KUtils::ThreadManager* manager) {
  // The manager is shared by all trees. One passed in stays the caller's to delete, and passing
  // null makes threadManager() create one at the next need.
  if (sharedManagerOwned) KUtils::deleteThreadManager(sharedManager);
  sharedManager = manager;
  sharedManagerOwned = false;
}

KUtils::ThreadManager* iKDTree::threadManager() {
  // In a threaded build this is first reached at depth 0 on the building thread, so the workers
  // find the pool already there.
  if (!sharedManager) {
    sharedManager = KUtils::newThreadManager();
    sharedManagerOwned = sharedManager != nullptr;
  }
  return sharedManager;
}

void iKDTree::clear() {
  // The nodes below the root go with the pools; the root is a member of the tree and is reset by
  // hand.
  nodePool.clear();
  mbNodePool.clear();
  // Inner nodes' children lived in the pools; only the root remains.
  if (root.axis < 0 && root.ownsItems) delete[] root.items;
  root.items = nullptr;
  root.count = 0;
  root.axis = -1;
  root.mbChildren = 0;
  root.ownsItems = 1;
  // In point mode the leaves are slices of this one array and own nothing, so it is freed here
  // once.
  delete[] pointIndices;
  pointIndices = nullptr;
  flags.store(0);
}

int iKDTree::resetForAdding(bool points) {
  clear();
  root.box.init();
  // Makes the root an empty leaf with the 32 slots AddObject() counts on, and marks the tree as
  // built so that it can be used before any point is added.
  root.items = newIndices(32);
  if (!root.items) return 0;
  root.ownsItems = 1;
  buildResult.store(0);
  unsplitCount.store(0);
  flags.store(static_cast<std::uint8_t>(kBuilt | (points ? kPoints : 0)));
  return 1;
}

void iKDTree::fail(const char* message) {
  // The cancel stops the other divisions early, but later progress calls may clear that flag
  // again. The bit in buildResult remains, and build() decides by it.
  buildResult.fetch_or(kOutOfMemory);
  cancel();
  logPrintf("%s", message);
}

bool iKDTree::addProgress(int share) {
  // threadDepth is 0 or more in a threaded build. Workers then just add up their share, and the
  // callback is left to the building thread's wait loop in divideChildren().
  if (threadDepth >= 0) {
    KUtils::CriticalSectionLock guard(progressLock);
    progress += share;
    return false;
  }
  progress += share;
  // After a cancel the callback is not asked again; callers just hear that they should stop.
  if (cancelled()) return true;
  const bool stop = onProgress(progress);
  if (stop)
    flags.fetch_or(kCancelled);
  else
    flags.fetch_and(static_cast<std::uint8_t>(~kCancelled));
  return stop;
}

int iKDTree::build(int n, bool oriented, bool multithreaded, bool points) {
  unsplitCount.store(0);
  clear();
  std::uint8_t f = 0;
  if (oriented) f |= kOriented;
  // Oriented takes precedence when both modes are asked for.
  if (points && !oriented) f |= kPoints;
  flags.store(f);
  if (n < 0) n = 0;
  int* indices = n > 0 ? newIndices(n) : nullptr;
  if (n > 0 && !indices) return 0;
  for (int i = 0; i < n; i++) indices[i] = i;
  root.items = indices;
  root.count = n;
  // In point mode pointIndices owns the array instead of the root, so clear() does not free it
  // twice.
  root.ownsItems = (f & kPoints) ? 0 : 1;
  if (f & kPoints) pointIndices = indices;
  progress = 0;
  buildResult.store(0);
  threadDepth = -1;
  if (multithreaded) {
    int p = processors > 0 ? processors : KUtils::getNumProcessors();
    // Each halving adds a level that uses the pool. With 8 processors threadDepth goes from -1 to
    // 2, so nodes at depths 0, 1 and 2 hand out their children, which makes up to 8 pieces. With
    // one processor it stays -1 and all work is done here.
    while (p > 1) {
      p /= 2;
      threadDepth++;
    }
  }
  // The box divisions clip a node to the box it inherits, so the root starts with one large enough
  // not to clip anything.
  root.box.pmin.set(-kWhole, -kWhole, -kWhole);
  root.box.pmax.set(kWhole, kWhole, kWhole);

  bool ok = true;
  if (f & kOriented) {
    iArray<KUtils::Transform, int, 0> data;
    if (n > 0 && !data.setCount(n, nullptr, true)) ok = false;
    for (int i = 0; ok && i < n; i++) getItemTransform(i, data[i]);
    // Points into a local array, which is enough because the depth 0 division waits for all its
    // workers before returning. It is set back to null once the array is gone.
    itemData = data.data;
    if (ok) divide(&root, 0);
  } else if (f & kPoints) {
    iArray<Vector, int, 0> data;
    if (n > 0 && !data.setCount(n, nullptr, true)) ok = false;
    for (int i = 0; ok && i < n; i++) data[i] = getItemCenter(i);
    itemData = data.data;
    if (ok) divide(&root, 0);
  } else {
    iArray<Box, int, 0> data;
    if (n > 0 && !data.setCount(n, nullptr, true)) ok = false;
    for (int i = 0; ok && i < n; i++) getItemBox(i, data[i]);
    itemData = data.data;
    if (ok) divide(&root, 0);
  }
  itemData = nullptr;
  if (!ok) {
    clear();
    return 0;
  }
  if (root.count > 0) {
    const Vector d = root.box.pmax - root.box.pmin;
    // Pads the root by 1e-5 of its diagonal on each side so that items do not lie exactly on its
    // faces; a diagonal of 13 gives 0.00013. An empty tree is skipped, having no real extent.
    const float grow = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z) * 1e-5f;
    root.box.pmin -= Vector(grow, grow, grow);
    root.box.pmax += Vector(grow, grow, grow);
  }
  // A cancel through onProgress() is no failure: the result is still 1, with a tree that was
  // divided less far.
  if (buildResult.load() & kOutOfMemory) {
    clear();
    return 0;
  }
  flags.fetch_or(kBuilt);
  return 1;
}

void iKDTree::divide(KDNode* node, int depth) {
  const std::uint8_t f = flags.load();
  if (f & kOriented)
    node->DivideMB(this, depth);
  else if (f & kPoints)
    node->DivideP(this, depth);
  else
    node->Divide(this, depth);
}

// Steps 5 to 7 of every division: progress at depth 8, the children's boxes,
// and their division here or on the pool.
void iKDTree::divideChildren(KDNode* node, int depth) {
  KDNode* c0 = node->child(0);
  KDNode* c1 = node->child(1);
  c0->box = node->box;
  c1->box = node->box;
  // Axis 3 marks an oblique plane, which cannot cut an axis-aligned box, so both children then
  // start with the whole box of their parent.
  if (node->axis < 3) {
    c0->box.pmax[node->axis] = node->split;
    c1->box.pmin[node->axis] = node->split;
  }
  // The children get their boxes before a cancel can stop here: leaves
  // with the empty box of a fresh node would hide their items.
  if (depth == 8 && addProgress(0x10000 >> depth)) return;
  if (threadDepth < depth) {
    divide(c0, depth + 1);
    divide(c1, depth + 1);
    return;
  }
  MTDivide w0(c0, this, depth + 1), w1(c1, this, depth + 1);
  KUtils::ThreadManager* pool = threadManager();
  // A work item no thread takes runs here.
  if (!pool || pool->runThread(&w0, nullptr) != 0) w0.run(nullptr);
  if (!pool || pool->runThread(&w1, nullptr) != 0) w1.run(nullptr);
  // Below the root a plain wait will do. At depth 0 this is the building thread, which wakes at
  // intervals to report progress and pick up a cancel.
  if (depth > 0) {
    w0.done.wait();
    w1.done.wait();
    return;
  }
  // The work items live here: the wait ends only once both have signalled,
  // their last touch of themselves.
  for (;;) {
    bool both = false;
    // When w1 is late the loop waits on w0 again, so an event has to stay set once it was
    // signalled.
    if (w0.done.wait(50)) both = w1.done.wait(50);
    if (both) break;
    if (!cancelled()) {
      int now;
      {
        KUtils::CriticalSectionLock guard(progressLock);
        now = progress;
      }
      if (onProgress(now))
        flags.fetch_or(kCancelled);
      else
        flags.fetch_and(static_cast<std::uint8_t>(~kCancelled));
    }
  }
}

// --- dividing boxes ---------------------------------------------------------

namespace {

// The acceptance test and score shared by the box divisions: the larger
// side must shrink clearly, straddling items counting an eighth.
bool acceptable(int left, int right, int n, int& big) {
  // With n = 100, sides of 60 and 56 share 16 items and 60 < 98 - 2 passes. Sides of 95 and 45
  // share 40, and 95 < 98 - 5 fails, so that cut is turned down.
  big = left > right ? left : right;
  const int shared = left + right - n;
  return big < n - 2 - shared / 8;
}

}  // namespace

void iKDTree::KDNode::Divide(iKDTree* tree, int depth) {
  if (tree->cancelled()) return;
  const Box* boxes = static_cast<const Box*>(tree->itemData);
  const Box inherited = box;
  box.init();
  for (int i = 0; i < count; i++) box += boxes[items[i]];
  // An item that straddles the parent's cut sticks out on the other side; clipping keeps this node
  // inside its own part.
  intersectInto(box, inherited);
  const int n = count;
  int best = -1;
  float bestScore = 0;
  int* lists = nullptr;
  double m[3] = {0, 0, 0};
  int sizes[6] = {0, 0, 0, 0, 0, 0};
  // Smaller nodes stay leaves: best remains -1 and lists remains null.
  if (n > 15) {
    for (int i = 0; i < n; i++) {
      const Box& b = boxes[items[i]];
      for (int a = 0; a < 3; a++) m[a] += (static_cast<double>(b.pmin[a]) + b.pmax[a]) * 0.5;
    }
    float mf[3];
    for (int a = 0; a < 3; a++) mf[a] = static_cast<float>(m[a] / n);
    // Six lists of up to n entries, two per axis. List 2a holds items reaching below the mean on
    // axis a and 2a + 1 those reaching it or above; for n = 100 the upper list of axis 1 starts at
    // 300. A straddling item goes into both, so each may need all n slots.
    lists = newIndices(6 * n);
    if (!lists) {
      tree->fail("#Out of memory in iKDTree::KDNode::Divide 1\n");
      return;
    }
    for (int i = 0; i < n; i++) {
      const Box& b = boxes[items[i]];
      for (int a = 0; a < 3; a++) {
        if (mf[a] > b.pmin[a]) lists[(2 * a) * n + sizes[2 * a]++] = items[i];
        if (mf[a] <= b.pmax[a]) lists[(2 * a + 1) * n + sizes[2 * a + 1]++] = items[i];
      }
    }
    for (int a = 0; a < 3; a++) {
      int big = 0;
      if (!acceptable(sizes[2 * a], sizes[2 * a + 1], n, big)) continue;
      // Favours a cut along a long side of the box that leaves the larger child small.
      const float score = extent(box, a) / static_cast<float>(big);
      if (best < 0 || score > bestScore) {
        best = a;
        bestScore = score;
      }
    }
    // Keeps the rounded mean that the items were sorted by, so that split matches the lists
    // exactly.
    for (int a = 0; a < 3; a++) m[a] = mf[a];
  }
  if (best < 0) {
    delete[] lists;
    axis = -1;
    if (depth < 8) tree->addProgress(0x10000 >> depth);
    return;
  }
  KDNode* pair = tree->nodePool.takePair();
  if (!pair) {
    delete[] lists;
    tree->fail("#Out of memory in iKDTree::KDNode::Divide 2\n");
    return;
  }
  for (int side = 0; side < 2; side++) {
    const int size = sizes[2 * best + side];
    int* own = newIndices(size);
    if (size > 0 && !own) {
      // The pair stays in the pool until clear(). Emptying its first half keeps the array just
      // deleted from being freed again there.
      delete[] pair[0].items;
      pair[0].items = nullptr;
      pair[0].count = 0;
      delete[] lists;
      tree->fail("#Out of memory in iKDTree::KDNode::Divide 3\n");
      return;
    }
    if (size > 0) std::memcpy(own, lists + (2 * best + side) * n, sizeof(int) * static_cast<std::size_t>(size));
    pair[side].items = own;
    pair[side].count = size;
    pair[side].ownsItems = 1;
    pair[side].axis = -1;
  }
  delete[] lists;
  // Released only now that both children hold their copies; an earlier failure leaves this node a
  // leaf with its items intact.
  if (ownsItems) delete[] items;
  children = pair;
  mbChildren = 0;
  axis = static_cast<std::int8_t>(best);
  split = static_cast<float>(m[best]);
  tree->divideChildren(this, depth);
}

// --- dividing points --------------------------------------------------------

void iKDTree::KDNode::DivideP(iKDTree* tree, int depth) {
  if (tree->cancelled()) return;
  const Vector* points = static_cast<const Vector*>(tree->itemData);
  // No clipping to the inherited box is needed, because a point lies on one side of each cut.
  box.init();
  for (int i = 0; i < count; i++) box.addPoint(points[items[i]]);
  const bool flat = degenerate(box);
  const auto leaf = [&] {
    axis = -1;
    if (depth < 8) tree->addProgress(0x10000 >> depth);
  };
  if (count < 32 || flat) {
    // Points that (nearly) coincide cannot be told apart by a cut. A leaf with more than two of
    // them is counted and reported through buildResult.
    if (flat && count > 2) {
      tree->unsplitCount.fetch_add(count);
      tree->buildResult.fetch_or(kDegenerate);
    }
    leaf();
    return;
  }
  double m[3] = {0, 0, 0};
  for (int i = 0; i < count; i++)
    for (int a = 0; a < 3; a++) m[a] += points[items[i]][a];
  const int a = longestAxis(box);
  const float cut = static_cast<float>(m[a] / count);
  int lo = 0, hi = count - 1;
  // Partitions in place: items below the cut move to the front and lo ends as their number. With
  // values 1, 5, 2 and cut 2.67, the 5 is swapped with the 2 and lo ends at 2.
  while (lo <= hi) {
    if (points[items[lo]][a] < cut) {
      lo++;
    } else {
      const int t = items[lo];
      items[lo] = items[hi];
      items[hi] = t;
      hi--;
    }
  }
  // The mean is rounded to float, so with very close values all points can fall on one side.
  // Splitting would then repeat without end, so the node becomes a leaf.
  if (lo == 0 || lo == count) {
    logPrintf("#error in tree division n:%d \n", count);
    tree->unsplitCount.fetch_add(count);
    tree->buildResult.fetch_or(kDegenerate);
    leaf();
    return;
  }
  KDNode* pair = tree->nodePool.takePair();
  if (!pair) {
    tree->fail("#Out of memory in iKDTree::KDNode::DivideP\n");
    return;
  }
  // The children are two neighbouring slices of the parent's array. They do not overlap, so two
  // workers can reorder them at once without a lock.
  pair[0].items = items;
  pair[0].count = lo;
  pair[0].ownsItems = 0;
  pair[1].items = items + lo;
  pair[1].count = count - lo;
  pair[1].ownsItems = 0;
  children = pair;
  mbChildren = 0;
  axis = static_cast<std::int8_t>(a);
  split = cut;
  tree->divideChildren(this, depth);
}

// --- dividing oriented boxes -------------------------------------------------

void iKDTree::KDNode::DivideMB(iKDTree* tree, int depth) {
  if (tree->cancelled()) return;
  const KUtils::Transform* items3 = static_cast<const KUtils::Transform*>(tree->itemData);
  const Box inherited = box;
  box.init();
  for (int i = 0; i < count; i++) {
    const KUtils::Transform& t = items3[items[i]];
    for (int k = 0; k < 8; k++) {
      Vector c = t.offs;
      // Adds or subtracts the three half-axes to reach the eight corners; k = 5 gives +f[0] - f[1]
      // + f[2].
      for (int h = 0; h < 3; h++) c += (k >> h & 1) ? t.m.f[h] : -t.m.f[h];
      box.addPoint(c);
    }
  }
  intersectInto(box, inherited);
  const int n = count;
  int best = -2;  // -1 the plane, 0..2 an axis
  float bestScore = 0;
  int* lists = nullptr;
  int sizes[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  Vector mean(0, 0, 0), normal(0, 0, 1);
  if (n > 15) {
    double m[3] = {0, 0, 0};
    for (int i = 0; i < n; i++)
      for (int a = 0; a < 3; a++) m[a] += items3[items[i]].offs[a];
    mean = Vector(static_cast<float>(m[0] / n), static_cast<float>(m[1] / n), static_cast<float>(m[2] / n));
    // Lists 0 to 5 serve the three axes as in Divide(), 6 and 7 the two sides of the oblique
    // plane.
    lists = newIndices(8 * n);
    if (!lists) {
      tree->fail("#Out of memory in iKDTree::KDNode::DivideMB 1\n");
      return;
    }
    // The oblique plane: across the items' common long direction, tilted
    // towards the spread of their centres.
    Vector A[3] = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}, B[3] = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
    for (int i = 0; i < n; i++) {
      const KUtils::Transform& t = items3[items[i]];
      int longest = 0;
      for (int h = 1; h < 3; h++)
        if (KUtils::dot(t.m.f[h], t.m.f[h]) > KUtils::dot(t.m.f[longest], t.m.f[longest])) longest = h;
      const Vector v = t.m.f[longest];
      const Vector off = t.offs - mean;
      for (int k = 0; k < 3; k++) {
        // An axis and its negative mean the same direction and would cancel in a sum. Each A[k]
        // flips the vectors so that component k is not negative; the longest of the three sums is
        // used, as it lost least to cancelling. B does the same with the centres' offsets.
        A[k] += v[k] > 0 ? v : -v;
        B[k] += off[k] > 0 ? off : -off;
      }
    }
    int ia = 0, ib = 0;
    for (int k = 1; k < 3; k++) {
      if (KUtils::dot(A[k], A[k]) > KUtils::dot(A[ia], A[ia])) ia = k;
      if (KUtils::dot(B[k], B[k]) > KUtils::dot(B[ib], B[ib])) ib = k;
    }
    const Vector d1 = A[ia], d2 = B[ib];
    // Ends as the axis on which d1 is smallest, so the cross product below stays well away from
    // zero unless d1 is zero itself.
    int e = 0;
    if (std::fabs(d1.x) > std::fabs(d1.y)) e = 1;
    if (std::fabs(d1[e]) > std::fabs(d1.z)) e = 2;
    double u[3] = {0, 0, 0};
    {
      double ev[3] = {0, 0, 0};
      ev[e] = 1;
      u[0] = ev[1] * d1.z - ev[2] * d1.y;
      u[1] = ev[2] * d1.x - ev[0] * d1.z;
      u[2] = ev[0] * d1.y - ev[1] * d1.x;
      const double len = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
      const double big = std::max({std::fabs(u[0]), std::fabs(u[1]), std::fabs(u[2])});
      // When d1 is zero, len is 0 and the test fails, which avoids the division and leaves u at
      // zero.
      if (big < 1e18 * len)
        for (double& x : u) x /= len;
    }
    const float l1 = std::sqrt(KUtils::dot(d1, d1));
    // u is a unit vector perpendicular to d1. Scaling it by the length of d1 gives both sums their
    // natural weight when d2 tilts the normal.
    Vector nn(static_cast<float>(l1 * u[0]) + d2.x, static_cast<float>(l1 * u[1]) + d2.y,
              static_cast<float>(l1 * u[2]) + d2.z);
    const float nl2 = KUtils::dot(nn, nn);
    normal = nl2 > 0 ? nn * rsqrtNewton(nl2) : Vector(0, 0, 1);
    float planeLo = 0, planeHi = 0;
    for (int i = 0; i < n; i++) {
      const KUtils::Transform& t = items3[items[i]];
      for (int a = 0; a < 3; a++) {
        // The reach of an oriented box along an axis is the sum of its half-axes' absolute
        // components: 2, 0 and 0.5 on x give 2.5 to either side of the centre. The plane test
        // below does the same with dot products.
        const float ext = std::fabs(t.m.f[0][a]) + std::fabs(t.m.f[1][a]) + std::fabs(t.m.f[2][a]);
        if (mean[a] > t.offs[a] - ext) lists[(2 * a) * n + sizes[2 * a]++] = items[i];
        if (mean[a] <= t.offs[a] + ext) lists[(2 * a + 1) * n + sizes[2 * a + 1]++] = items[i];
      }
      const float ext = std::fabs(KUtils::dot(t.m.f[0], normal)) + std::fabs(KUtils::dot(t.m.f[1], normal)) +
                        std::fabs(KUtils::dot(t.m.f[2], normal));
      const float s = KUtils::dot(normal, t.offs - mean);
      if (s - ext < 0) lists[6 * n + sizes[6]++] = items[i];
      if (s + ext >= 0) lists[7 * n + sizes[7]++] = items[i];
      planeHi = std::max(planeHi, s + ext);
      planeLo = std::min(planeLo, s - ext);
    }
    int big = 0;
    if (acceptable(sizes[6], sizes[7], n, big)) {
      // The plane is scored first, so an axis replaces it only with a strictly better score.
      best = -1;
      bestScore = (planeHi - planeLo) / static_cast<float>(big);
    }
    for (int a = 0; a < 3; a++) {
      if (!acceptable(sizes[2 * a], sizes[2 * a + 1], n, big)) continue;
      const float score = extent(box, a) / static_cast<float>(big);
      if (best == -2 || score > bestScore) {
        best = a;
        bestScore = score;
      }
    }
  }
  if (best == -2) {
    delete[] lists;
    axis = -1;
    if (depth < 8) tree->addProgress(0x10000 >> depth);
    return;
  }
  // Children here are MBNodes even under an axis cut, since each of them may choose an oblique
  // plane itself.
  MBNode* pair = tree->mbNodePool.takePair();
  if (!pair) {
    delete[] lists;
    tree->fail("#Out of memory in iKDTree::KDNode::DivideMB 2\n");
    return;
  }
  const int list = best < 0 ? 6 : 2 * best;
  for (int side = 0; side < 2; side++) {
    const int size = sizes[list + side];
    int* own = newIndices(size);
    if (size > 0 && !own) {
      delete[] pair[0].items;
      pair[0].items = nullptr;
      pair[0].count = 0;
      delete[] lists;
      tree->fail("#Out of memory in iKDTree::KDNode::DivideMB 3\n");
      return;
    }
    if (size > 0) std::memcpy(own, lists + (list + side) * n, sizeof(int) * static_cast<std::size_t>(size));
    pair[side].items = own;
    pair[side].count = size;
    pair[side].ownsItems = 1;
    pair[side].axis = -1;
  }
  delete[] lists;
  if (ownsItems) delete[] items;
  children = pair;
  mbChildren = 1;
  if (best < 0) {
    axis = 3;
    // Holds only if this node really is an MBNode. Those below the root come from mbNodePool, and
    // the root has to be one too.
    MBNode* self = static_cast<MBNode*>(this);
    self->planeNormal = normal;
    self->planePoint = mean;
  } else {
    axis = static_cast<std::int8_t>(best);
    split = mean[best];
  }
  tree->divideChildren(this, depth);
}

// --- incremental points ------------------------------------------------------

int iKDTree::KDNode::AddObject(iKDTree* tree, int item) {
  // Needs leaves with room for 32 indices, as resetForAdding() and the split below make them.
  // Counts and boxes are updated on the way down, so the inner nodes cover the new point without a
  // second pass.
  const Vector p = tree->getItemCenter(item);
  KDNode* node = this;
  for (;;) {
    node->count++;
    node->box.addPoint(p);
    if (node->isLeaf()) break;
    // A point equal to the split goes to child 1, the same rule as in the split below and in
    // DivideP().
    node = node->child(node->split <= p[node->axis] ? 1 : 0);
  }
  if (node->count > 32) {
    // A full leaf that could not be split (all its points on one side).
    node->count--;
    tree->unsplitCount.fetch_add(1);
    tree->buildResult.fetch_or(kDegenerate);
    return 1;
  }
  node->items[node->count - 1] = item;
  const bool flat = degenerate(node->box);
  if (flat) {
    // A leaf of coinciding points keeps two of them. Further ones are taken out again and counted
    // in unsplitCount, and the result is still 1.
    if (node->count >= 3) {
      node->count--;
      tree->unsplitCount.fetch_add(1);
      tree->buildResult.fetch_or(kDegenerate);
    }
    return 1;
  }
  if (node->count < 32) return 1;
  double m[3] = {0, 0, 0};
  for (int i = 0; i < 32; i++) {
    const Vector q = tree->getItemCenter(node->items[i]);
    for (int a = 0; a < 3; a++) m[a] += q[a];
  }
  const int a = longestAxis(node->box);
  // 0.03125 is 1/32, the number of points summed.
  const float cut = static_cast<float>(m[a] * 0.03125);
  KDNode* pair = tree->nodePool.takePair();
  if (!pair) {
    tree->fail("#Out of memory in iKDTree::KDNode::AddObject 1\n");
    return 0;
  }
  for (int side = 0; side < 2; side++) {
    // Each half gets the full 32 slots: rounding may send all points to one side, and both halves
    // must have room to grow.
    int* own = newIndices(32);
    if (!own) {
      delete[] pair[0].items;
      pair[0].items = nullptr;
      tree->fail("#Out of memory in iKDTree::KDNode::AddObject 2\n");
      return 0;
    }
    pair[side].items = own;
    pair[side].count = 0;
    pair[side].ownsItems = 1;
    pair[side].axis = -1;
    pair[side].box.init();
  }
  int* old = node->items;
  for (int i = 0; i < 32; i++) {
    const Vector q = tree->getItemCenter(old[i]);
    KDNode& c = pair[cut <= q[a] ? 1 : 0];
    c.items[c.count++] = old[i];
    c.box.addPoint(q);
  }
  if (node->ownsItems) delete[] old;
  node->children = pair;
  node->mbChildren = 0;
  node->axis = static_cast<std::int8_t>(a);
  node->split = cut;
  return 1;
}

int iKDTree::KDNode::makeOwnArrays() {
  // Stops at the first failure. Leaves converted before it keep their own arrays and the others
  // their slices, so the tree stays usable and a later call picks up the rest.
  if (!isLeaf()) return child(0)->makeOwnArrays() && child(1)->makeOwnArrays() ? 1 : 0;
  if (ownsItems) return 1;
  int* own = newIndices(count);
  if (count > 0 && !own) return 0;
  if (count > 0) std::memcpy(own, items, sizeof(int) * static_cast<std::size_t>(count));
  // The old slice is not freed here, as this leaf does not own it.
  items = own;
  ownsItems = 1;
  return 1;
}
