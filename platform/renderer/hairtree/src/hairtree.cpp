#include "hairtree/hairtree.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <deque>
#include <exception>
#include <limits>
#include <new>
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "hairtree/hairribbon.h"
#include "kutils/defaultinit.h"
#include "kutils/jobqueue.h"
#include "kutils/numa.h"

#if defined(__x86_64__) || defined(__i386__)
#define KALO_AVX2 __attribute__((target("avx2")))
#else
#define KALO_AVX2
#endif

namespace KUtils {

namespace {

constexpr int kLeafSize = 4;
constexpr int kStackSize = 128;
// Surface-area splits down to this depth, medians below it: with at most
// 2^31 segments the tree is then at most kSahDepth + 31 deep, and the
// traversal holds at most one entry per level and one more.
constexpr int kSahDepth = 64;

struct Item {
  float lo[2][3], hi[2][3];
  float c[3];
  std::int32_t seg;
};
// Every item and segment record is written by the threads that make them
// before it is read: they are not zeroed first.
using Items = DefaultInitVector<Item>;
// The scans load four floats from lo[0], lo[1], hi[0], hi[1] and c.
static_assert(sizeof(Item) == 16 * sizeof(float) && offsetof(Item, c) == 12 * sizeof(float));

// Grows a box by a segment's two knots with their half-widths; the box is
// padded a little so that the float slab test never cuts off a ribbon edge.
void segmentBox(const Vector& p0, const Vector& p1, const Vector& t0, const Vector& t1, float lo[3], float hi[3]) {
  const float h0 = 0.5f * t0.length(), h1 = 0.5f * t1.length();
  for (int a = 0; a < 3; a++) {
    lo[a] = std::min(p0[a] - h0, p1[a] - h1);
    hi[a] = std::max(p0[a] + h0, p1[a] + h1);
    const float pad = 1e-5f * (std::max(std::fabs(lo[a]), std::fabs(hi[a])) + 1.0f);
    lo[a] -= pad;
    hi[a] += pad;
  }
}

// Splits [first, last) so that the items with pred come first, by the
// two-ended exchange: the k-th item from the front that does not belong in
// front trades places with the k-th from the back that does not belong in
// the back. The threaded build's split gives the same order.
template <class Pred>
Item* partitionItems(Item* first, Item* last, Pred pred) {
  for (;;) {
    for (;;) {
      if (first == last) return first;
      if (!pred(*first)) break;
      ++first;
    }
    --last;
    for (;;) {
      if (first == last) return first;
      if (pred(*last)) break;
      --last;
    }
    std::swap(*first, *last);
    ++first;
  }
}

// The boxes of a node's items at both ends of the interval and the box of
// their centres. Minima and maxima of finite floats (no -0: boxes are
// padded away from it) do not depend on the order they are taken in, so
// scans of pieces merge into the scan of the whole.
struct Scan {
  float lo[2][3], hi[2][3], clo[3], chi[3];
  Scan() {
    for (int a = 0; a < 3; a++) {
      lo[0][a] = lo[1][a] = clo[a] = 1e20f;
      hi[0][a] = hi[1][a] = chi[a] = -1e20f;
    }
  }
  void add(const float l0[3], const float h0[3], const float l1[3], const float h1[3], const float cl[3],
           const float ch[3]) {
    for (int a = 0; a < 3; a++) {
      lo[0][a] = std::min(lo[0][a], l0[a]);
      hi[0][a] = std::max(hi[0][a], h0[a]);
      lo[1][a] = std::min(lo[1][a], l1[a]);
      hi[1][a] = std::max(hi[1][a], h1[a]);
      clo[a] = std::min(clo[a], cl[a]);
      chi[a] = std::max(chi[a], ch[a]);
    }
  }
  void add(const Item& it) { add(it.lo[0], it.hi[0], it.lo[1], it.hi[1], it.c, it.c); }
  void merge(const Scan& s) { add(s.lo[0], s.hi[0], s.lo[1], s.hi[1], s.clo, s.chi); }
  // add for each item; in lanes, where min(x, acc) is taken as
  // _mm_min_ps(x, acc), which keeps acc whenever x < acc fails, as std::min
  // does (and max alike).
  void scan(const Item* items, int begin, int end) {
#if defined(__x86_64__) || defined(__i386__)
    const auto load3 = [](const float* v) { return _mm_setr_ps(v[0], v[1], v[2], 0.0f); };
    __m128 l0 = load3(lo[0]), l1 = load3(lo[1]), h0 = load3(hi[0]), h1 = load3(hi[1]), cl = load3(clo), ch = load3(chi);
    for (int i = begin; i < end; i++) {
      const float* f = &items[i].lo[0][0];
      const __m128 c = _mm_loadu_ps(f + 12);
      l0 = _mm_min_ps(_mm_loadu_ps(f), l0);
      l1 = _mm_min_ps(_mm_loadu_ps(f + 3), l1);
      h0 = _mm_max_ps(_mm_loadu_ps(f + 6), h0);
      h1 = _mm_max_ps(_mm_loadu_ps(f + 9), h1);
      cl = _mm_min_ps(c, cl);
      ch = _mm_max_ps(c, ch);
    }
    alignas(16) float out[6][4];
    _mm_store_ps(out[0], l0);
    _mm_store_ps(out[1], l1);
    _mm_store_ps(out[2], h0);
    _mm_store_ps(out[3], h1);
    _mm_store_ps(out[4], cl);
    _mm_store_ps(out[5], ch);
    for (int a = 0; a < 3; a++) {
      lo[0][a] = out[0][a];
      lo[1][a] = out[1][a];
      hi[0][a] = out[2][a];
      hi[1][a] = out[3][a];
      clo[a] = out[4][a];
      chi[a] = out[5][a];
    }
#else
    for (int i = begin; i < end; i++) add(items[i]);
#endif
  }
  template <class NodeT>
  void setBox(NodeT& n, int which) const {
    for (int a = 0; a < 3; a++) {
      n.lo[a] = lo[which][a];
      n.hi[a] = hi[which][a];
    }
  }
};

// Binned surface-area split on one axis of the centres.
constexpr int kBins = 16;

struct Bins {
  // The fourth lane of each box is the lanes' spare.
  alignas(16) float lo[kBins][4];
  alignas(16) float hi[kBins][4];
  int cnt[kBins];
  int axis;
  float clo, extent;
  Bins(int axis_, float clo_, float extent_) : cnt{}, axis(axis_), clo(clo_), extent(extent_) {
    for (int b = 0; b < kBins; b++)
      for (int a = 0; a < 4; a++) {
        lo[b][a] = 1e20f;
        hi[b][a] = -1e20f;
      }
  }
  int binOf(const Item& it) const {
    const int b = int(float(kBins) * (it.c[axis] - clo) / extent);
    return b < 0 ? 0 : (b >= kBins ? kBins - 1 : b);
  }
  void grow(int b, int n, const float l[3], const float h[3]) {
    cnt[b] += n;
    for (int a = 0; a < 3; a++) {
      lo[b][a] = std::min(lo[b][a], l[a]);
      hi[b][a] = std::max(hi[b][a], h[a]);
    }
  }
  // grow by each item's box over both ends, in lanes as Scan::scan.
  void scan(const Item* items, int begin, int end) {
    for (int i = begin; i < end; i++) {
      const Item& it = items[i];
      const int b = binOf(it);
#if defined(__x86_64__) || defined(__i386__)
      const float* f = &it.lo[0][0];
      // std::min(lo0, lo1) is lo1 when lo1 < lo0: _mm_min_ps(lo1, lo0).
      const __m128 l = _mm_min_ps(_mm_loadu_ps(f + 3), _mm_loadu_ps(f));
      const __m128 h = _mm_max_ps(_mm_loadu_ps(f + 9), _mm_loadu_ps(f + 6));
      cnt[b]++;
      _mm_store_ps(lo[b], _mm_min_ps(l, _mm_load_ps(lo[b])));
      _mm_store_ps(hi[b], _mm_max_ps(h, _mm_load_ps(hi[b])));
#else
      float l[3], h[3];
      for (int a = 0; a < 3; a++) {
        l[a] = std::min(it.lo[0][a], it.lo[1][a]);
        h[a] = std::max(it.hi[0][a], it.hi[1][a]);
      }
      grow(b, 1, l, h);
#endif
    }
  }
  void merge(const Bins& o) {
    for (int b = 0; b < kBins; b++) grow(b, o.cnt[b], o.lo[b], o.hi[b]);
  }
  // The last bin of the cheaper side of the best split of `count` items;
  // -1 when no bin boundary separates them.
  int split(int count) const {
    auto area = [](const float l[3], const float h[3]) {
      const float dx = h[0] - l[0], dy = h[1] - l[1], dz = h[2] - l[2];
      return dx < 0.0f ? 0.0f : dx * dy + dy * dz + dz * dx;
    };
    float rightCost[kBins];
    float l[3] = {1e20f, 1e20f, 1e20f}, h[3] = {-1e20f, -1e20f, -1e20f};
    int n = 0;
    for (int b = kBins - 1; b > 0; b--) {
      n += cnt[b];
      for (int a = 0; a < 3; a++) {
        l[a] = std::min(l[a], lo[b][a]);
        h[a] = std::max(h[a], hi[b][a]);
      }
      rightCost[b] = area(l, h) * float(n);
    }
    for (int a = 0; a < 3; a++) {
      l[a] = 1e20f;
      h[a] = -1e20f;
    }
    n = 0;
    float best = 1e30f;
    int split = -1;
    for (int b = 0; b + 1 < kBins; b++) {
      n += cnt[b];
      for (int a = 0; a < 3; a++) {
        l[a] = std::min(l[a], lo[b][a]);
        h[a] = std::max(h[a], hi[b][a]);
      }
      if (n == 0 || n == count) continue;
      const float cost = area(l, h) * float(n) + rightCost[b + 1];
      if (cost < best) {
        best = cost;
        split = b;
      }
    }
    return split;
  }
};

// The widest axis of the centres.
inline int widestAxis(const Scan& s) {
  int axis = 0;
  for (int a = 1; a < 3; a++)
    if (s.chi[a] - s.clo[a] > s.chi[axis] - s.clo[axis]) axis = a;
  return axis;
}

// Whether two values (arrays of them) hold the same bytes.
template <class T>
bool sameBits(const T& a, const T& b) {
  return std::memcmp(&a, &b, sizeof(T)) == 0;
}

// Median split on the widest axis of the centres; leaves of up to four.
// The node's index is nodes.size() at the call.
template <class NodeT>
void build(std::vector<NodeT>& nodes, std::vector<NodeT>* endNodes, Item* items, int begin, int end, int depth) {
  const int index = int(nodes.size());
  nodes.emplace_back();
  if (endNodes) endNodes->emplace_back();
  Scan sc;
  sc.scan(items, begin, end);
  sc.setBox(nodes[index], 0);
  if (endNodes) sc.setBox((*endNodes)[index], 1);
  if (end - begin <= kLeafSize) {
    nodes[index].first = begin;
    nodes[index].count = end - begin;
    if (endNodes) {
      (*endNodes)[index].first = begin;
      (*endNodes)[index].count = end - begin;
    }
    return;
  }
  const int axis = widestAxis(sc);
  // Binned surface-area split on the widest axis of the centres; the
  // median when the centres coincide or no bin boundary separates them.
  int mid = begin + (end - begin) / 2;
  const float extent = sc.chi[axis] - sc.clo[axis];
  // Deep down only medians, so that the traversal stack always suffices.
  if (extent > 0.0f && depth < kSahDepth) {
    Bins bins(axis, sc.clo[axis], extent);
    bins.scan(items, begin, end);
    const int split = bins.split(end - begin);
    if (split >= 0)
      mid = int(partitionItems(items + begin, items + end, [&](const Item& it) { return bins.binOf(it) <= split; }) -
                items);
  }
  if (mid == begin + (end - begin) / 2 || mid <= begin || mid >= end) {
    mid = begin + (end - begin) / 2;
    std::nth_element(items + begin, items + mid, items + end,
                     [axis](const Item& x, const Item& y) { return x.c[axis] < y.c[axis]; });
  }
  build(nodes, endNodes, items, begin, mid, depth + 1);
  const int right = int(nodes.size());
  build(nodes, endNodes, items, mid, end, depth + 1);
  nodes[index].first = right;
  nodes[index].count = -1 - axis;
  if (endNodes) {
    (*endNodes)[index].first = right;
    (*endNodes)[index].count = -1 - axis;
  }
}

// Below this many segments a tree is built on the calling thread alone.
constexpr int kParallelSegments = 1 << 15;
// Items a job of a threaded pass takes at a time: at most kChunk, fewer
// over a short range so that each thread gets a few, but not fewer than
// kMinChunk.
constexpr int kChunk = 1 << 13;
constexpr int kMinChunk = 1 << 10;

// The workers of a threaded build; a job is a task that runs itself.
class BuildQueue final : public JobQueue {
 public:
  struct Task {
    virtual void run() noexcept = 0;

   protected:
    ~Task() = default;
  };
  ~BuildQueue() override { stop(); }
  void processJob(int, int, void* job) override { static_cast<Task*>(job)->run(); }
  // Queues the task on the counter, or runs it here when no slot is to be
  // had.
  void add(JobCounter& counter, Task& task) {
    const int slot = acquireSlot();
    if (slot < 0) {
      task.run();
      return;
    }
    addJob(&counter, slot, &task);
  }
};

// The items of a chunk of [begin, end) on the queue. No pass depends on
// how its range is cut: scans and bins merge to the same values, and a
// partition's exchanges pair the same items.
int chunkSize(const BuildQueue& q, int begin, int end) {
  const int spread = (end - begin) / (4 * (q.getWorkerCount() + 1));
  return std::max(kMinChunk, std::min(kChunk, spread));
}

int chunkCount(const BuildQueue& q, int begin, int end) {
  const int chunk = chunkSize(q, begin, end);
  return (end - begin + chunk - 1) / chunk;
}

// body(chunk, first, last) for every chunk of [begin, end) on the queue's
// workers and this thread; returns when all are done. The body must not
// throw.
template <class Body>
void forChunks(BuildQueue& q, int begin, int end, const Body& body) {
  struct ChunkTask final : BuildQueue::Task {
    const Body* body = nullptr;
    int chunk = 0, first = 0, last = 0;
    void run() noexcept override { (*body)(chunk, first, last); }
  };
  const int size = chunkSize(q, begin, end);
  const int chunks = (end - begin + size - 1) / size;
  if (chunks <= 1) {
    if (chunks == 1) body(0, begin, end);
    return;
  }
  std::vector<ChunkTask> tasks(static_cast<std::size_t>(chunks));
  JobCounter counter;
  for (int c = 0; c < chunks; c++) {
    ChunkTask& t = tasks[std::size_t(c)];
    t.body = &body;
    t.chunk = c;
    t.first = begin + c * size;
    t.last = std::min(end, t.first + size);
    q.add(counter, t);
  }
  q.waitForJobs(&counter);
}

// partitionItems on the queue: the items in front that do not belong there
// and those in the back that do not belong there are listed in order and
// the k-th of the first list trades places with the k-th from the end of
// the second, as the two-ended exchange pairs them.
template <class Pred>
int partitionOnQueue(BuildQueue& q, Item* items, int begin, int end, const Pred& pred) {
  const int chunks = chunkCount(q, begin, end);
  std::vector<int> front(std::size_t(chunks) + 1, 0), back(std::size_t(chunks) + 1, 0);
  // Each item's side, worked out once: the later passes read a byte.
  std::vector<unsigned char> side(static_cast<std::size_t>(end - begin));
  forChunks(q, begin, end, [&](int c, int first, int last) {
    int n = 0;
    for (int i = first; i < last; i++) {
      const bool p = pred(items[i]);
      side[std::size_t(i - begin)] = p;
      n += p ? 1 : 0;
    }
    front[std::size_t(c) + 1] = n;
  });
  int mid = begin;
  for (int c = 0; c < chunks; c++) mid += front[std::size_t(c) + 1];
  forChunks(q, begin, end, [&](int c, int first, int last) {
    int wrongFront = 0, wrongBack = 0;
    for (int i = first; i < last; i++) {
      const bool p = side[std::size_t(i - begin)];
      if (i < mid)
        wrongFront += p ? 0 : 1;
      else
        wrongBack += p ? 1 : 0;
    }
    front[std::size_t(c) + 1] = wrongFront;
    back[std::size_t(c) + 1] = wrongBack;
  });
  for (int c = 0; c < chunks; c++) {
    front[std::size_t(c) + 1] += front[std::size_t(c)];
    back[std::size_t(c) + 1] += back[std::size_t(c)];
  }
  const int k = front[std::size_t(chunks)];
  if (k == 0) return mid;
  std::vector<int> wrongFront(static_cast<std::size_t>(k)), wrongBack(static_cast<std::size_t>(k));
  forChunks(q, begin, end, [&](int c, int first, int last) {
    int f = front[std::size_t(c)], b = back[std::size_t(c)];
    for (int i = first; i < last; i++) {
      const bool p = side[std::size_t(i - begin)];
      if (i < mid && !p) wrongFront[std::size_t(f++)] = i;
      if (i >= mid && p) wrongBack[std::size_t(b++)] = i;
    }
  });
  forChunks(q, 0, k, [&](int, int first, int last) {
    for (int j = first; j < last; j++)
      std::swap(items[wrongFront[std::size_t(j)]], items[wrongBack[std::size_t(k - 1 - j)]]);
  });
  return mid;
}

// A tree built on the queue from its first level on: the upper nodes by
// threaded passes over their items on this thread, the subtrees below
// `subtreeSize` items as jobs of their own, each as `build` makes it; then
// laid out in the order `build` lays out the whole, so that it is the same
// tree on any number of threads.
template <class NodeT>
class QueueBuild {
 public:
  QueueBuild(BuildQueue& queue, Item* items, bool moving, int subtreeSize)
      : q(queue), items(items), moving(moving), subtreeSize(subtreeSize) {}

  void run(std::vector<NodeT>& nodes, std::vector<NodeT>* endNodes, int count) {
    try {
      make(0, count, 0);
    } catch (...) {
      // The queued subtrees hold the items: done before they go.
      q.waitForJobs(&pending);
      throw;
    }
    q.waitForJobs(&pending);
    std::size_t total = 0;
    for (const Sub& s : subs) {
      if (s.failed) std::rethrow_exception(s.failed);
      total += s.nodes.size();
    }
    // The tops that stand for subtrees are not nodes of their own.
    const std::size_t own = tops.size() - subs.size();
    nodes.reserve(total + own);
    if (endNodes) endNodes->reserve(total + own);
    emit(0, nodes, endNodes);
  }

 private:
  struct Sub final : BuildQueue::Task {
    Item* items = nullptr;
    int begin = 0, end = 0, depth = 0;
    bool moving = false;
    std::vector<NodeT> nodes, endNodes;
    std::exception_ptr failed;
    void run() noexcept override {
      try {
        build(nodes, moving ? &endNodes : nullptr, items, begin, end, depth);
      } catch (...) {
        failed = std::current_exception();
      }
    }
  };
  struct Top {
    NodeT node{}, endNode{};
    int left = -1, right = -1, sub = -1;
  };

  // The node of items [begin, end) and those below it; its index in tops.
  int make(int begin, int end, int depth) {
    const int at = int(tops.size());
    tops.emplace_back();
    if (end - begin <= subtreeSize) {
      Sub& s = subs.emplace_back();
      s.items = items;
      s.begin = begin;
      s.end = end;
      s.depth = depth;
      s.moving = moving;
      tops[std::size_t(at)].sub = int(subs.size()) - 1;
      q.add(pending, s);
      return at;
    }
    std::vector<Scan> scans(std::size_t(chunkCount(q, begin, end)));
    forChunks(q, begin, end, [&](int c, int first, int last) { scans[std::size_t(c)].scan(items, first, last); });
    Scan sc;
    for (const Scan& s : scans) sc.merge(s);
    sc.setBox(tops[std::size_t(at)].node, 0);
    sc.setBox(tops[std::size_t(at)].endNode, 1);
    const int axis = widestAxis(sc);
    int mid = begin + (end - begin) / 2;
    const float extent = sc.chi[axis] - sc.clo[axis];
    if (extent > 0.0f && depth < kSahDepth) {
      std::vector<Bins> parts(std::size_t(chunkCount(q, begin, end)), Bins(axis, sc.clo[axis], extent));
      forChunks(q, begin, end, [&](int c, int first, int last) { parts[std::size_t(c)].scan(items, first, last); });
      Bins bins(axis, sc.clo[axis], extent);
      for (const Bins& b : parts) bins.merge(b);
      const int split = bins.split(end - begin);
      if (split >= 0)
        mid = partitionOnQueue(q, items, begin, end, [&](const Item& it) { return bins.binOf(it) <= split; });
    }
    if (mid == begin + (end - begin) / 2 || mid <= begin || mid >= end) {
      mid = begin + (end - begin) / 2;
      std::nth_element(items + begin, items + mid, items + end,
                       [axis](const Item& x, const Item& y) { return x.c[axis] < y.c[axis]; });
    }
    tops[std::size_t(at)].node.count = -1 - axis;
    const int left = make(begin, mid, depth + 1);
    const int right = make(mid, end, depth + 1);
    tops[std::size_t(at)].left = left;
    tops[std::size_t(at)].right = right;
    return at;
  }

  void emit(int t, std::vector<NodeT>& nodes, std::vector<NodeT>* endNodes) {
    const Top& top = tops[std::size_t(t)];
    if (top.sub >= 0) {
      const Sub& s = subs[std::size_t(top.sub)];
      const int base = int(nodes.size());
      const auto append = [base](std::vector<NodeT>& to, const std::vector<NodeT>& from) {
        for (NodeT n : from) {
          if (n.count < 0) n.first += base;
          to.push_back(n);
        }
      };
      append(nodes, s.nodes);
      if (endNodes) append(*endNodes, s.endNodes);
      return;
    }
    const int index = int(nodes.size());
    nodes.push_back(top.node);
    if (endNodes) endNodes->push_back(top.endNode);
    emit(top.left, nodes, endNodes);
    const int right = int(nodes.size());
    emit(top.right, nodes, endNodes);
    nodes[std::size_t(index)].first = right;
    if (endNodes) {
      (*endNodes)[std::size_t(index)].first = right;
      (*endNodes)[std::size_t(index)].count = top.node.count;
    }
  }

  BuildQueue& q;
  Item* items;
  bool moving;
  int subtreeSize;
  std::vector<Top> tops;
  std::deque<Sub> subs;
  JobCounter pending;
};

// Workers a build of at most `threads` threads (0: one a processor the
// process may run on) starts beside its own thread.
int buildWorkers(int threads) {
  const int n = threads > 0 ? threads : getNumProcessorsInProcess();
  return n > 16 ? 15 : (n > 1 ? n - 1 : 0);
}

// The threads of one build: the job queue's workers beside this thread
// when the tree is large enough and more than one thread is allowed.
class BuildThreads {
 public:
  BuildThreads(int threads, std::int64_t segments) {
    const int n = buildWorkers(threads);
    if (n > 0 && segments >= kParallelSegments) {
      queue.setThreadManager(nullptr);
      if (queue.start(n, 4 * (n + 1) + 64)) workers = n;
    }
  }
  BuildQueue* get() { return workers > 0 ? &queue : nullptr; }
  int workerCount() const { return workers; }
  // body(chunk, first, last) over [begin, end): in chunks on the workers, or
  // at once here. The body must not throw.
  template <class Body>
  void forRange(int begin, int end, const Body& body) {
    if (workers > 0)
      forChunks(queue, begin, end, body);
    else if (begin < end)
      body(0, begin, end);
  }

 private:
  BuildQueue queue;
  int workers = 0;
};

// The tree over `items`; the same tree on any number of threads.
template <class NodeT>
void buildTree(std::vector<NodeT>& nodes, std::vector<NodeT>* endNodes, Items& items, BuildThreads& threads) {
  const int count = int(items.size());
  if (BuildQueue* q = threads.get()) {
    // Enough subtrees that every thread has several to take.
    const int workers = threads.workerCount();
    const int subtree = std::max(kParallelSegments / 4, count / (8 * (workers + 1)));
    QueueBuild<NodeT>(*q, items.data(), endNodes != nullptr, subtree).run(nodes, endNodes, count);
    return;
  }
  build(nodes, endNodes, items.data(), 0, count, 0);
}

// Where the strands' segments go: strand s has segments start[s] to
// start[s + 1] - 1, from knot firstKnot[s] on; strands left out
// (fits(first, knots) false, or fewer than two knots) have none.
struct StrandSegments {
  std::vector<int> start, firstKnot;
  int total() const { return start.back(); }
};

template <class Fits>
StrandSegments strandSegments(const HairStrandTable& table, Fits&& fits) {
  const int strands = table.knotCounts.count();
  const bool haveFirst = table.firstKnots.count() == strands;
  StrandSegments out;
  out.start.assign(std::size_t(strands) + 1, 0);
  out.firstKnot.assign(std::size_t(strands), 0);
  std::int64_t total = 0;
  int k0 = 0;
  for (int s = 0; s < strands; s++) {
    const int n = table.knotCounts[s];
    const int first = haveFirst ? table.firstKnots[s] : k0;
    k0 += n > 0 ? n : 0;
    out.firstKnot[std::size_t(s)] = first;
    if (n >= 2 && fits(first, n)) total += n - 1;
    // Segments are numbered by int: more cannot be held.
    if (total > std::numeric_limits<int>::max() - 1) throw std::bad_alloc();
    out.start[std::size_t(s) + 1] = int(total);
  }
  return out;
}

// The ray against a box: whether its slab interval meets [lower, upper].
__attribute__((always_inline)) inline bool hitsBox(const float lo[3], const float hi[3], const float o[3],
                                                   const float inv[3], float lower, float upper) {
  float t0 = lower, t1 = upper;
  for (int a = 0; a < 3; a++) {
    float n = (lo[a] - o[a]) * inv[a], f = (hi[a] - o[a]) * inv[a];
    if (n > f) std::swap(n, f);
    t0 = n > t0 ? n : t0;
    t1 = f < t1 ? f : t1;
    if (t0 > t1) return false;
  }
  return true;
}

struct RaySetup {
  float o[3], inv[3];
  RaySetup(const double org[3], const Vector& d) {
    for (int a = 0; a < 3; a++) {
      o[a] = float(org[a]);
      float r = d[a] != 0.0f ? 1.0f / d[a] : 1e18f;
      inv[a] = r > 1e18f ? 1e18f : (r < -1e18f ? -1e18f : r);
    }
  }
};

// Leaves name segments by position: puts the segments' strands and indices
// in the order the build left the items in.
void inLeafOrder(const Items& items, std::vector<std::int32_t>& segmentStrand, std::vector<std::int32_t>& segmentIndex,
                 BuildThreads& threads) {
  std::vector<std::int32_t> strandOrdered(items.size()), indexOrdered(items.size());
  threads.forRange(0, int(items.size()), [&](int, int first, int last) {
    for (int i = first; i < last; i++) {
      const std::size_t from = std::size_t(items[std::size_t(i)].seg);
      strandOrdered[std::size_t(i)] = segmentStrand[from];
      indexOrdered[std::size_t(i)] = segmentIndex[from];
    }
  });
  segmentStrand.swap(strandOrdered);
  segmentIndex.swap(indexOrdered);
}

// A leaf's segments: positions first to first + count - 1 of the items in
// the build's order.
struct LeafSpan {
  std::int32_t first, count;
};

// Every leaf's segments (the spans collapse set) in lanes, empty ones
// zeros: put(leaf, lane, segment) fills a lane from the segment record the
// item names. The records themselves are not reordered: each is read once
// here. The leaves are made here, each written whole by the thread that
// fills it.
template <class Leaf, class Seg, class Put>
void fillLeaves(DefaultInitVector<Leaf>& leaves, const std::vector<LeafSpan>& spans, const Items& items,
                const DefaultInitVector<Seg>& segs, const std::vector<std::int32_t>& strands, BuildThreads& threads,
                Put&& put) {
  leaves.resize(spans.size());
  threads.forRange(0, int(leaves.size()), [&](int, int begin, int end) {
    for (int k = begin; k < end; k++) {
      Leaf& l = leaves[std::size_t(k)];
      const std::int32_t first = spans[std::size_t(k)].first, count = spans[std::size_t(k)].count;
      std::memset(static_cast<void*>(&l), 0, sizeof l);
      l.first = first;
      l.count = count;
      for (int i = 0; i < count; i++) {
        put(l, i, segs[std::size_t(items[std::size_t(first + i)].seg)]);
        l.strand[i] = strands[std::size_t(first + i)];
      }
    }
  });
}

// A leaf of segments first to first + count - 1, filled later; its index.
std::int32_t addLeaf(std::vector<LeafSpan>& spans, int first, int count) {
  const std::int32_t at = std::int32_t(spans.size());
  spans.push_back(LeafSpan{first, count});
  return at;
}

// Whether the strand's knots (first to first + n - 1) lie inside arrays of
// `count` entries.
bool strandFits(int first, int n, int count) { return first >= 0 && n <= count - first; }

// The sample's tangents, or ones computed for it when it has none.
PtrArray<Vector> tangentsOf(const StrandSample& sample) {
  if (sample.tangents.count() == sample.knotPositions().count()) return sample.tangents;
  StrandSample copy;
  copy.table = sample.table;
  copy.positions = sample.positions;
  copy.computeTangents();
  return copy.tangents;
}

void writeHit(RayRecord& ray, const HairTreeHit& h, int baseId, GenericPrimitive* prim) {
  ray.hitDist = h.t;
  ray.hitPrim = prim;
  ray.hitId = baseId + h.strand;
  ray.u = h.u;
  ray.v = h.v;
  ray.w = float(h.segment);
  ray.strand = h.strand;
  for (int a = 0; a < 3; a++) {
    ray.startHalfWidth[a] = h.e0[a];
    ray.endHalfWidth[a] = h.e1[a];
  }
}

void writeHit(HitBunch& hits, int r, const HairTreeHit& h, int baseId, GenericPrimitive* prim) {
  hits.dist[r] = h.t;
  hits.prim[r] = prim;
  hits.id[r] = baseId + h.strand;
  hits.w[r][0] = h.u;
  hits.w[r][1] = h.v;
  hits.w[r][2] = float(h.segment);
  hits.strand[r] = h.strand;
  for (int a = 0; a < 3; a++) {
    hits.startHalfWidth[r][a] = h.e0[a];
    hits.endHalfWidth[r][a] = h.e1[a];
  }
  hits.hit[r] = 2;
}

// The ribbon of one segment for a ray direction.
inline bool testSegment(const double o[3], const Vector& d, double lower, double upper, const Vector& p0,
                        const Vector& p1, const Vector& t0, const Vector& t1, HairTreeHit& out) {
  const Vector e0 = ribbonHalfWidth(t0, 0.25f * lengthSqr(t0), d);
  const Vector e1 = ribbonHalfWidth(t1, 0.25f * lengthSqr(t1), d);
  RibbonHit rh;
  if (!ribbonIntersect(o, d, lower, upper, p0, p1, e0, e1, rh)) return false;
  out.t = rh.t;
  out.u = rh.u;
  out.v = rh.v;
  out.e0 = e0;
  out.e1 = e1;
  return true;
}

// A wide node's slots nearest first along `d` (the two binary levels it
// stands for, each child pair by its own axis), two bits a slot, the
// nearest lowest.
template <class Wide>
std::uint8_t nearFirstOrder(const Wide& w, const Vector& d) {
  int order = 0, m = 0;
  const auto group = [&](int begin, int count, int axis) {
    if (count == 1) {
      order |= begin << 2 * m++;
      return;
    }
    const bool leftFirst = d[axis] >= 0.0f;
    order |= (leftFirst ? begin : begin + 1) << 2 * m++;
    order |= (leftFirst ? begin + 1 : begin) << 2 * m++;
  };
  if (d[w.axis] >= 0.0f) {
    group(0, w.lowSlots, w.lowAxis);
    group(w.lowSlots, w.slots - w.lowSlots, w.highAxis);
  } else {
    group(w.lowSlots, w.slots - w.lowSlots, w.highAxis);
    group(0, w.lowSlots, w.lowAxis);
  }
  return std::uint8_t(order);
}

// The octant of a direction as the wide nodes' order tables index it: bit a
// set when component a is not >= 0 (a NaN as a negative, as the walks'
// comparisons take it).
inline int rayOctant(const Vector& d) { return (d.x >= 0.0f ? 0 : 1) | (d.y >= 0.0f ? 0 : 2) | (d.z >= 0.0f ? 0 : 4); }

// The four-wide walk decides every box and every segment as the plain one
// does, bit for bit: a child's box lies inside its parent's, so its float
// slab interval lies inside the parent's and the parent's test can be left
// out; a box that fails against the current nearest hit fails against every
// nearer one, so the children are tested when their node is reached and
// again when popped only if the nearest hit moved meanwhile; children are
// visited in the plain walk's order (nearer child by the ray's sign on the
// split axis, two levels at once); a leaf's segments are tested in lanes
// with the scalar operations of ribbonIntersect and ribbonHalfWidth, and
// those that pass are taken in the leaf's order against the nearest hit as
// it stands, as one segment after another would be.
constexpr int kWideStack = 256;

// The walks are compiled twice, for any x86-64 processor and for AVX2: the
// same operations in the same order and no fused multiply-add, so the same
// bits either way; AVX2's three-operand forms spare the register copies the
// two-operand ones need, a tenth to a fifth of a walk's instructions. The
// build is chosen at the first walk rather than by the loader (an indirect
// function resolved while relocating runs before the sanitizers' runtimes
// start).
#if defined(__x86_64__) || defined(__i386__)
bool hasAvx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}
#else
bool hasAvx2() { return false; }
#endif
// 0: not chosen yet; 1: the plain build; 2: AVX2.
std::atomic<int> walkBuild{0};
inline bool walkAvx2() {
  int b = walkBuild.load(std::memory_order_relaxed);
  if (b == 0) {
    b = hasAvx2() ? 2 : 1;
    walkBuild.store(b, std::memory_order_relaxed);
  }
  return b == 2;
}

#if defined(__x86_64__) || defined(__i386__)

struct F4 {
  __m128 v;
};
inline F4 operator+(F4 a, F4 b) { return {_mm_add_ps(a.v, b.v)}; }
inline F4 operator-(F4 a, F4 b) { return {_mm_sub_ps(a.v, b.v)}; }
inline F4 operator*(F4 a, F4 b) { return {_mm_mul_ps(a.v, b.v)}; }
inline F4 operator/(F4 a, F4 b) { return {_mm_div_ps(a.v, b.v)}; }
inline F4 load4(const float* p) { return {_mm_load_ps(p)}; }
inline F4 splat4(float x) { return {_mm_set1_ps(x)}; }
// Flips the sign as a scalar minus does, zeros included.
inline F4 neg4(F4 a) { return {_mm_xor_ps(a.v, _mm_set1_ps(-0.0f))}; }
inline F4 select4(__m128 m, F4 yes, F4 no) { return {_mm_or_ps(_mm_and_ps(m, yes.v), _mm_andnot_ps(m, no.v))}; }

// Four doubles in one of the compiler's vectors: two pairs of SSE2
// operations in the plain build, one AVX operation each in the AVX2 one.
// The conversions are written lane by lane, which the compiler makes one
// instruction of in either build (its own vector conversion is taken apart
// for the plain build before the walks are made for AVX2).
typedef double Double4 __attribute__((vector_size(32)));
typedef float Float4 __attribute__((vector_size(16)));
typedef int Int4 __attribute__((vector_size(16)));
struct D4 {
  Double4 v;
};
inline D4 operator+(const D4& x, const D4& y) { return {x.v + y.v}; }
inline D4 operator-(const D4& x, const D4& y) { return {x.v - y.v}; }
inline D4 operator*(const D4& x, const D4& y) { return {x.v * y.v}; }
inline D4 operator/(const D4& x, const D4& y) { return {x.v / y.v}; }
inline D4 splatd(double x) { return {Double4{x, x, x, x}}; }
inline D4 widen(F4 f) {
  const Float4 v = Float4(f.v);
  return {Double4{double(v[0]), double(v[1]), double(v[2]), double(v[3])}};
}
inline F4 narrow(const D4& x) { return {__m128(Float4{float(x.v[0]), float(x.v[1]), float(x.v[2]), float(x.v[3])})}; }
// Flips the sign as a scalar minus does, zeros included.
inline D4 negd(const D4& x) { return {-x.v}; }
inline void stored(double* out, const D4& x) { std::memcpy(out, &x.v, sizeof x.v); }
// Lanes where x >= y (false for NaN), as four bits.
inline int geBits(const D4& x, const D4& y) {
  const Int4 m = __builtin_convertvector(x.v >= y.v, Int4);
  return _mm_movemask_ps(_mm_castsi128_ps(__m128i(m)));
}

struct V4 {
  F4 x, y, z;
};
inline V4 loadV(const float (*p)[4]) { return {load4(p[0]), load4(p[1]), load4(p[2])}; }
inline V4 operator+(const V4& a, const V4& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline V4 operator-(const V4& a, const V4& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline V4 cross4(const V4& a, const V4& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline F4 dot4(const V4& a, const V4& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// ribbonHalfWidth(t, q, d) in lanes.
inline V4 halfWidth4(const V4& t, F4 q, const V4& d) {
  const V4 e = cross4(t, d);
  const F4 l2 = e.x * e.x + e.y * e.y + e.z * e.z;
  const __m128 scaled = _mm_and_ps(_mm_cmpgt_ps(q.v, _mm_setzero_ps()), _mm_cmpgt_ps(l2.v, _mm_setzero_ps()));
  const F4 k{_mm_sqrt_ps((q / l2).v)};
  return {select4(scaled, e.x * k, e.x), select4(scaled, e.y * k, e.y), select4(scaled, e.z * k, e.z)};
}

// What the ribbon test of four segments found, lane by lane; `pass` has a
// bit for each lane that meets its ribbon with the distance inside
// (lower, upper).
struct LaneHits {
  alignas(16) double num[4], den[4], t[4];
  alignas(16) float u[4], v[4], e0[3][4], e1[3][4];
  int pass;
};

// ribbonIntersect of testSegment for four segments.
__attribute__((always_inline)) inline void ribbonLanes(const double o[3], const Vector& dir, double lower, double upper,
                                                       const V4& p0, const V4& p1, const V4& s, const V4& t0,
                                                       const V4& t1, F4 q0, F4 q1, int live, LaneHits& out) {
  const V4 d{splat4(dir.x), splat4(dir.y), splat4(dir.z)};
  const V4 e0 = halfWidth4(t0, q0, d), e1 = halfWidth4(t1, q1, d);
  const V4 w = cross4(d, s);
  const V4 n = cross4(s, w);
  const F4 den = dot4(d, n);
  const int flat = _mm_movemask_ps(_mm_cmpeq_ps(den.v, _mm_setzero_ps()));
  const D4 nx = widen(n.x), ny = widen(n.y), nz = widen(n.z), dd = widen(den);
  const D4 rx = splatd(o[0]) - widen(p0.x), ry = splatd(o[1]) - widen(p0.y), rz = splatd(o[2]) - widen(p0.z);
  const D4 num = negd(rx * nx + ry * ny + rz * nz);
  const D4 range = (num - splatd(lower) * dd) * (num - splatd(upper) * dd);
  const int beyond = geBits(range, splatd(0.0));
  int pass = live & ~flat & ~beyond;
  if (!pass) {
    out.pass = 0;
    return;
  }
  const D4 t = num / dd;
  const D4 h[3] = {splatd(o[0]) + splatd(double(dir.x)) * t, splatd(o[1]) + splatd(double(dir.y)) * t,
                   splatd(o[2]) + splatd(double(dir.z)) * t};
  const auto rel = [&](const V4& p) {
    return V4{narrow(widen(p.x) - h[0]), narrow(widen(p.y) - h[1]), narrow(widen(p.z) - h[2])};
  };
  const V4 a = rel(p0 + e0), b = rel(p1 + e1), c = rel(p1 - e1), dq = rel(p0 - e0);
  const F4 sab = dot4(cross4(a, b), d);
  const F4 sbc = dot4(cross4(b, c), d);
  const F4 sca = dot4(cross4(c, a), d);
  const F4 scd = dot4(cross4(c, dq), d);
  const F4 sda = dot4(cross4(dq, a), d);
  const __m128 zero = _mm_setzero_ps();
  const __m128 first = _mm_and_ps(_mm_cmpgt_ps((sab * sbc).v, zero), _mm_cmpgt_ps((sbc * sca).v, zero));
  const __m128 second = _mm_and_ps(_mm_cmpgt_ps((neg4(sca) * scd).v, zero), _mm_cmpgt_ps((scd * sda).v, zero));
  pass &= _mm_movemask_ps(_mm_xor_ps(first, second));
  if (!pass) {
    out.pass = 0;
    return;
  }
  _mm_store_ps(out.e0[0], e0.x.v);
  _mm_store_ps(out.e0[1], e0.y.v);
  _mm_store_ps(out.e0[2], e0.z.v);
  _mm_store_ps(out.e1[0], e1.x.v);
  _mm_store_ps(out.e1[1], e1.y.v);
  _mm_store_ps(out.e1[2], e1.z.v);
  {
    // Few lanes get here: the knots' box of each, as the scalar test has it.
    alignas(16) float k0[3][4], k1[3][4];
    alignas(16) double hp[3][4];
    _mm_store_ps(k0[0], p0.x.v);
    _mm_store_ps(k0[1], p0.y.v);
    _mm_store_ps(k0[2], p0.z.v);
    _mm_store_ps(k1[0], p1.x.v);
    _mm_store_ps(k1[1], p1.y.v);
    _mm_store_ps(k1[2], p1.z.v);
    for (int a = 0; a < 3; a++) stored(hp[a], h[a]);
    for (int i = 0; i < 4; i++) {
      if (!(pass >> i & 1)) continue;
      const double hi[3] = {hp[0][i], hp[1][i], hp[2][i]};
      const auto at = [i](const float(*v)[4]) { return Vector(v[0][i], v[1][i], v[2][i]); };
      if (!ribbonHitWithin(hi, at(k0), at(k1), at(out.e0), at(out.e1))) pass &= ~(1 << i);
    }
  }
  out.pass = pass;
  if (!pass) return;
  const F4 sp = select4(_mm_cmplt_ps((sab * scd).v, zero), neg4(scd), scd);
  const F4 rp = select4(_mm_cmplt_ps((sbc * sda).v, zero), neg4(sda), sda);
  _mm_store_ps(out.u, ((sp / (sab + sp) - splat4(0.5f)) * splat4(2.0f)).v);
  _mm_store_ps(out.v, (rp / (sbc + rp)).v);
  stored(out.num, num);
  stored(out.den, dd);
  stored(out.t, t);
}

// A ray's origin and reciprocal direction in every lane, made once a walk
// for the box tests of every node.
struct BoxLanes {
  __m128 o[3], inv[3];
  explicit BoxLanes(const RaySetup& rs) {
    for (int a = 0; a < 3; a++) {
      o[a] = _mm_set1_ps(rs.o[a]);
      inv[a] = _mm_set1_ps(rs.inv[a]);
    }
  }
};

// hitsBox for the up to four slots of a wide node, as bits.
__attribute__((always_inline)) inline int hitsBoxes(const float (*lo)[4], const float (*hi)[4], const BoxLanes& ray,
                                                    float lower, float upper) {
  __m128 t0 = _mm_set1_ps(lower), t1 = _mm_set1_ps(upper);
#pragma GCC unroll 3
  for (int a = 0; a < 3; a++) {
    const __m128 n = _mm_mul_ps(_mm_sub_ps(_mm_load_ps(lo[a]), ray.o[a]), ray.inv[a]);
    const __m128 f = _mm_mul_ps(_mm_sub_ps(_mm_load_ps(hi[a]), ray.o[a]), ray.inv[a]);
    // The scalar test's choices as they stand: minps(a, b) is a < b ? a :
    // b, maxps(a, b) a > b ? a : b, NaNs and signed zeros alike.
    const __m128 near = _mm_min_ps(f, n), far = _mm_max_ps(n, f);
    t0 = _mm_max_ps(near, t0);
    t1 = _mm_min_ps(far, t1);
  }
  // Once t0 passes t1 on one axis it stays past: testing at the end is the
  // scalar early exit.
  return ~_mm_movemask_ps(_mm_cmpgt_ps(t0, t1)) & 15;
}

// The lanes of a leaf that are not the ray's ignored strand.
__attribute__((always_inline)) inline int liveLanes(const std::int32_t strand[4], int count, int baseId,
                                                    std::int64_t skip) {
  int live = (1 << count) - 1;
  // Strand indices are not negative: a ray that ignores no strand of this
  // tree (a camera ray's -1) has every lane live.
  if (skip < std::int64_t(baseId)) return live;
  for (int i = 0; i < count; i++)
    if (std::int64_t(baseId) + strand[i] == skip) live &= ~(1 << i);
  return live;
}

inline F4 quarterLength(const V4& t) { return splat4(0.25f) * dot4(t, t); }

// The lanes that met their ribbons, in the leaf's order, each against the
// nearest hit as it stands (as one segment after another is tested).
__attribute__((always_inline)) inline bool takeLaneHits(const LaneHits& h, double lower, double& best,
                                                        const std::int32_t strand[4], const std::int32_t* segment,
                                                        HairTreeHit& hit) {
  bool found = false;
  for (int i = 0; h.pass >> i; i++) {
    if (!(h.pass >> i & 1)) continue;
    if ((h.num[i] - lower * h.den[i]) * (h.num[i] - best * h.den[i]) >= 0.0) continue;
    hit.t = h.t[i];
    hit.u = h.u[i];
    hit.v = h.v[i];
    hit.e0 = Vector(h.e0[0][i], h.e0[1][i], h.e0[2][i]);
    hit.e1 = Vector(h.e1[0][i], h.e1[1][i], h.e1[2][i]);
    hit.strand = strand[i];
    hit.segment = segment[i];
    best = h.t[i];
    found = true;
  }
  return found;
}

// A static leaf's segments (segment: their indices in their strands)
// against one ray nearer than `best`, lowered on a hit.
template <class Leaf>
__attribute__((always_inline)) inline bool staticLeafHits(const Leaf& l, const std::int32_t* segment, const double o[3],
                                                          const Vector& d, double lower, std::int64_t skip, int baseId,
                                                          double& best, HairTreeHit& hit) {
  const int live = liveLanes(l.strand, l.count, baseId, skip);
  if (!live) return false;
  const V4 p0 = loadV(l.p0), p1 = loadV(l.p1), t0 = loadV(l.t0), t1 = loadV(l.t1);
  LaneHits h;
  ribbonLanes(o, d, lower, best, p0, p1, p1 - p0, t0, t1, quarterLength(t0), quarterLength(t1), live, h);
  return takeLaneHits(h, lower, best, l.strand, segment + l.first, hit);
}

// Asks for the lines of a slot's wide node or leaf of a static tree, each
// line by itself: no loop to count for what a push does.
template <class Wide, class Leaf>
__attribute__((always_inline)) inline void prefetchSlot(const Wide* wide, const Leaf* leaves, std::int32_t ref) {
  static_assert(sizeof(Wide) == 128 && sizeof(Leaf) == 256, "two lines a node, four a leaf");
  if (ref >= 0) {
    const char* line = reinterpret_cast<const char*>(wide + ref);
    __builtin_prefetch(line);
    __builtin_prefetch(line + 64);
    return;
  }
  const char* line = reinterpret_cast<const char*>(leaves + (-1 - ref));
  __builtin_prefetch(line);
  __builtin_prefetch(line + 64);
  __builtin_prefetch(line + 128);
  __builtin_prefetch(line + 192);
}

// By a wide node's visiting order (its order byte for the ray's octant)
// and the slots whose boxes passed, those slots in visiting order: bit i
// for the i-th nearest. Positions past a node's slots name slot 0 in the
// order byte and are masked off by the walk.
struct VisitTable {
  std::uint8_t visit[256][16];
  constexpr VisitTable() : visit{} {
    for (int order = 0; order < 256; order++)
      for (int bits = 0; bits < 16; bits++) {
        int v = 0;
        for (int i = 0; i < 4; i++) v |= (bits >> (order >> 2 * i & 3) & 1) << i;
        visit[order][bits] = std::uint8_t(v);
      }
  }
};
constexpr VisitTable kVisit;

// The four-wide walk from `root` (its box rootLo, rootHi yet to be tested):
// boxes(ref, node, lo, hi) points lo and hi at a wide node's slot boxes for
// the ray, prefetch(ref) asks for a slot's lines, leaf(index) tests a leaf
// against `best` and lowers it on a hit. With `boxesStay` the boxes are the
// node's own (lo and hi) and a waiting slot keeps where its box is;
// otherwise boxes made for the ray are copied.
template <bool boxesStay, class Wide, class Boxes, class Prefetch, class Leaf>
__attribute__((always_inline)) inline void walkWide(const std::vector<Wide>& wide, std::int32_t root,
                                                    const float rootLo[3], const float rootHi[3], const Vector& d,
                                                    const RaySetup& rs, float flo, double& best, Boxes&& boxes,
                                                    Prefetch&& prefetch, Leaf&& leaf) {
  // A slot with the bound its box passed against when pushed; with
  // `boxesStay` its node and place there, else a copy of its box.
  struct Entry {
    std::int32_t ref;
    float fup;
    const Wide* node;
    int slot;
    float lo[3], hi[3];
  };
  const int octant = rayOctant(d);
  const BoxLanes lanes(rs);
  // At most four entries a wide level (two binary ones) of a tree at most
  // kSahDepth + 31 deep.
  Entry stack[kWideStack];
  int top = 0;
  if (!hitsBox(rootLo, rootHi, rs.o, rs.inv, flo, float(best) * 1.0001f + 1e-4f)) return;
  // The slot walked next, its box passed: the nearest slot that passed goes
  // on at once rather than through the stack (the nearest hit cannot have
  // moved between its test and its walk), the others wait on the stack.
  std::int32_t ref = root;
  for (;;) {
    if (ref < 0) {
      leaf(-1 - ref);
    } else {
      const float fup = float(best) * 1.0001f + 1e-4f;
      const Wide& w = wide[std::size_t(ref)];
      const float(*lo)[4] = nullptr;
      const float(*hi)[4] = nullptr;
      boxes(ref, w, lo, hi);
      const int slots = (1 << w.slots) - 1;
      const int bits = hitsBoxes(lo, hi, lanes, flo, fup) & slots;
      if (bits) {
        const int order = w.order[octant];
        const int visit = kVisit.visit[order][bits] & slots;
        // The farther ones wait, the farthest deepest.
        for (int m = visit & (visit - 1); m;) {
          const int i = 31 - __builtin_clz(unsigned(m));
          m &= ~(1 << i);
          const int k = order >> 2 * i & 3;
          Entry& x = stack[top++];
          x.ref = w.ref[k];
          // Asked for now, there while the nearer slots are walked.
          prefetch(x.ref);
          x.fup = fup;
          if constexpr (boxesStay) {
            x.node = &w;
            x.slot = k;
          } else {
            for (int a = 0; a < 3; a++) {
              x.lo[a] = lo[a][k];
              x.hi[a] = hi[a][k];
            }
          }
        }
        ref = w.ref[order >> 2 * __builtin_ctz(unsigned(visit)) & 3];
        prefetch(ref);
        continue;
      }
    }
    // The next waiting slot whose box still passes.
    for (;;) {
      if (top == 0) return;
      const Entry& e = stack[--top];
      const float fup = float(best) * 1.0001f + 1e-4f;
      bool passes = e.fup == fup;
      if (!passes) {
        // The node's boxes in lanes decide each slot as hitsBox does.
        if constexpr (boxesStay)
          passes = hitsBoxes(e.node->lo, e.node->hi, lanes, flo, fup) >> e.slot & 1;
        else
          passes = hitsBox(e.lo, e.hi, rs.o, rs.inv, flo, fup);
      }
      if (passes) {
        ref = e.ref;
        break;
      }
    }
  }
}

// walkWide for up to four rays whose directions have the same signs, so
// that each visits the children in the same order: a slot goes on the stack
// when it passes for any ray, with the rays it passed for and the bound
// each passed against, so every ray tests the boxes and leaves its own walk
// would, in its order, against its own nearest hit; leaf(index, ray) tests a
// leaf for one ray.
// hitsBox of one box for up to four rays in lanes (o, inv by axis, the
// bounds by ray), as bits by ray: the same operations lane by lane.
__attribute__((always_inline)) inline int hitsBoxRays(const float lo[3], const float hi[3], const __m128 o[3],
                                                      const __m128 inv[3], __m128 lower, __m128 upper) {
  __m128 t0 = lower, t1 = upper;
  for (int a = 0; a < 3; a++) {
    const __m128 n = _mm_mul_ps(_mm_sub_ps(_mm_set1_ps(lo[a]), o[a]), inv[a]);
    const __m128 f = _mm_mul_ps(_mm_sub_ps(_mm_set1_ps(hi[a]), o[a]), inv[a]);
    // The scalar test's choices as they stand: minps(a, b) is a < b ? a :
    // b, maxps(a, b) a > b ? a : b, NaNs and signed zeros alike.
    const __m128 near = _mm_min_ps(f, n), far = _mm_max_ps(n, f);
    t0 = _mm_max_ps(near, t0);
    t1 = _mm_min_ps(far, t1);
  }
  return ~_mm_movemask_ps(_mm_cmpgt_ps(t0, t1)) & 15;
}

// walkWide for up to four rays whose directions have the same signs, so
// that each visits the children in the same order: a slot goes on the stack
// when it passes for any ray, with the rays it passed for and the bound
// each passed against, so every ray tests the boxes and leaves its own walk
// would, in its order, against its own nearest hit. Boxes are tested for
// the rays in lanes; leaf(index, ray) tests a leaf for one ray. `best`
// holds four nearest hits, those past the last ray of any value.
template <class Wide, class Prefetch, class Leaf>
__attribute__((always_inline)) inline void walkWidePacket(const std::vector<Wide>& wide, std::int32_t root,
                                                          const float rootLo[3], const float rootHi[3], int rays,
                                                          const Vector& d, const RaySetup* rs, const float* flo,
                                                          const double* best, Prefetch&& prefetch, Leaf&& leaf) {
  struct Entry {
    std::int32_t ref;
    int mask;
    alignas(16) float fup[4];
    float lo[3], hi[3];
  };
  // The rays by lane; lanes past the last ray repeat the first.
  __m128 o[3], inv[3];
  for (int a = 0; a < 3; a++) {
    const auto at = [&](int r) { return r < rays ? r : 0; };
    o[a] = _mm_setr_ps(rs[0].o[a], rs[at(1)].o[a], rs[at(2)].o[a], rs[at(3)].o[a]);
    inv[a] = _mm_setr_ps(rs[0].inv[a], rs[at(1)].inv[a], rs[at(2)].inv[a], rs[at(3)].inv[a]);
  }
  const int octant = rayOctant(d);
  alignas(16) float floLanes[4];
  for (int r = 0; r < 4; r++) floLanes[r] = flo[r < rays ? r : 0];
  const __m128 lower = _mm_load_ps(floLanes);
  // float(best) * 1.0001f + 1e-4f for every ray at once (lanes past the
  // last ray are never in a mask).
  const auto bounds = [&]() __attribute__((always_inline)) {
    const D4 nearest{Double4{best[0], best[1], best[2], best[3]}};
    return _mm_add_ps(_mm_mul_ps(narrow(nearest).v, _mm_set1_ps(1.0001f)), _mm_set1_ps(1e-4f));
  };
  Entry stack[kWideStack];
  int top = 0;
  // The slot walked next and the rays its box passed for: the nearest slot
  // that passed for any ray goes on at once rather than through the stack
  // (no nearest hit can have moved between its test and its walk), the
  // others wait on the stack.
  std::int32_t ref = root;
  int mask = ((1 << rays) - 1) & hitsBoxRays(rootLo, rootHi, o, inv, lower, bounds());
  if (!mask) return;
  for (;;) {
    if (ref < 0) {
      for (int m = mask; m; m &= m - 1) leaf(-1 - ref, __builtin_ctz(unsigned(m)));
    } else {
      const __m128 upper = bounds();
      const Wide& w = wide[std::size_t(ref)];
      // By slot, the rays its box passed for.
      int rayBits[4] = {0, 0, 0, 0};
      int any = 0;
      for (int k = 0; k < w.slots; k++) {
        const float lo[3] = {w.lo[0][k], w.lo[1][k], w.lo[2][k]}, hi[3] = {w.hi[0][k], w.hi[1][k], w.hi[2][k]};
        rayBits[k] = mask & hitsBoxRays(lo, hi, o, inv, lower, upper);
        any |= (rayBits[k] != 0) << k;
      }
      if (any) {
        const int order = w.order[octant];
        int nearest = -1;
        for (int i = w.slots - 1; i >= 0; i--) {
          const int k = order >> 2 * i & 3;
          if (!(any >> k & 1)) continue;
          if (nearest >= 0) {
            Entry& x = stack[top++];
            x.ref = w.ref[nearest];
            prefetch(x.ref);
            x.mask = rayBits[nearest];
            _mm_store_ps(x.fup, upper);
            for (int a = 0; a < 3; a++) {
              x.lo[a] = w.lo[a][nearest];
              x.hi[a] = w.hi[a][nearest];
            }
          }
          nearest = k;
        }
        ref = w.ref[nearest];
        mask = rayBits[nearest];
        prefetch(ref);
        continue;
      }
    }
    // The next waiting slot whose box still passes for one of its rays.
    for (;;) {
      if (top == 0) return;
      const Entry& e = stack[--top];
      const __m128 upper = bounds();
      const int same = _mm_movemask_ps(_mm_cmpeq_ps(_mm_load_ps(e.fup), upper));
      mask = e.mask & same;
      if (e.mask & ~same) mask |= e.mask & ~same & hitsBoxRays(e.lo, e.hi, o, inv, lower, upper);
      if (mask) {
        ref = e.ref;
        break;
      }
    }
  }
}

// The eight-wide walk decides every box and segment as the four-wide one
// does, and for the same reasons: a slot's box lies inside those of the
// binary nodes between it and its eight-wide node, which the walk leaves
// untested; the slots are visited in the plain walk's order (each binary
// node's nearer child first by the ray's sign on its axis), the order word
// of the ray's octant giving it; a waiting slot is tested again only when
// the nearest hit moved since it passed. Along a path every node pushes at
// most seven slots for each binary level it stands for.
constexpr int kOctStack = 7 * (kSahDepth + 32);

// A ray's origin and reciprocal direction in eight lanes.
struct OctLanes {
  __m256 o[3], inv[3];
};

// hitsBox for the eight slots of an eight-wide node: the lanes that fail,
// as the lanes of a vector (all bits set where t0 passed t1); `entry` is
// t0 by lane.
KALO_AVX2 __attribute__((always_inline)) inline __m256 missesBoxes8(const float (*lo)[8], const float (*hi)[8],
                                                                    const OctLanes& ray, __m256 lower, __m256 upper,
                                                                    __m256& entry) {
  __m256 t0 = lower, t1 = upper;
#pragma GCC unroll 3
  for (int a = 0; a < 3; a++) {
    const __m256 n = _mm256_mul_ps(_mm256_sub_ps(_mm256_load_ps(lo[a]), ray.o[a]), ray.inv[a]);
    const __m256 f = _mm256_mul_ps(_mm256_sub_ps(_mm256_load_ps(hi[a]), ray.o[a]), ray.inv[a]);
    // As hitsBoxes: minps(a, b) is a < b ? a : b, maxps(a, b) a > b ? a : b.
    const __m256 near = _mm256_min_ps(f, n), far = _mm256_max_ps(n, f);
    t0 = _mm256_max_ps(near, t0);
    t1 = _mm256_min_ps(far, t1);
  }
  entry = t0;
  return _mm256_cmp_ps(t0, t1, _CMP_GT_OQ);
}

// The eight-wide walk from `root` (its box rootLo, rootHi yet to be tested):
// leaf(index) tests a leaf against `best` and lowers it on a hit. Nodes and
// leaves are both four lines long; a waiting slot's lines are asked for
// when it is pushed (the slot taken at once is read at once).
template <class Oct, class Leaf>
KALO_AVX2 __attribute__((always_inline)) inline void walkOct(const Oct* oct, const void* leaves, std::int32_t root,
                                                             const float rootLo[3], const float rootHi[3],
                                                             const Vector& d, const RaySetup& rs, float flo,
                                                             double& best, Leaf&& leaf) {
  // A waiting slot and where the ray entered its box: against a bound
  // that is no longer the one it passed against, the box passes exactly
  // when that entry is not past the bound (it passed, so the entry is not
  // past any face's exit, and neither can turn a NaN).
  struct Entry {
    std::int32_t ref;
    float entry;
  };
  const int octant = rayOctant(d);
  OctLanes lanes;
  for (int a = 0; a < 3; a++) {
    lanes.o[a] = _mm256_set1_ps(rs.o[a]);
    lanes.inv[a] = _mm256_set1_ps(rs.inv[a]);
  }
  const __m256 lower = _mm256_set1_ps(flo);
  const __m256i shifts = _mm256_setr_epi32(0, 3, 6, 9, 12, 15, 18, 21);
  const __m256i three = _mm256_set1_epi32(7);
  const auto prefetch = [&](std::int32_t ref) __attribute__((always_inline)) {
    const char* line = ref >= 0 ? reinterpret_cast<const char*>(oct + ref)
                                : static_cast<const char*>(leaves) + std::size_t(-1 - ref) * 256;
    __builtin_prefetch(line);
    __builtin_prefetch(line + 64);
    __builtin_prefetch(line + 128);
    __builtin_prefetch(line + 192);
  };
  Entry stack[kOctStack];
  int top = 0;
  if (!hitsBox(rootLo, rootHi, rs.o, rs.inv, flo, float(best) * 1.0001f + 1e-4f)) return;
  std::int32_t ref = root;
  for (;;) {
    if (ref < 0) {
      leaf(-1 - ref);
    } else {
      const float fup = float(best) * 1.0001f + 1e-4f;
      const Oct& w = oct[std::size_t(ref)];
      const std::uint32_t order = w.order[octant];
      alignas(32) float entries[8];
      __m256 entry;
      const __m256 misses = missesBoxes8(w.lo, w.hi, lanes, lower, _mm256_set1_ps(fup), entry);
      _mm256_store_ps(entries, entry);
      // Lane i of the order's slots is the slot visited i-th: the misses in
      // visiting order.
      const __m256i slotAt = _mm256_and_si256(_mm256_srlv_epi32(_mm256_set1_epi32(int(order)), shifts), three);
      const int visit = ~_mm256_movemask_ps(_mm256_permutevar8x32_ps(misses, slotAt)) & int(order >> 24);
      if (visit) {
        // The farther ones wait, the farthest deepest.
        for (int m = visit & (visit - 1); m;) {
          const int i = 31 - __builtin_clz(unsigned(m));
          m &= ~(1 << i);
          const int k = int(order >> 3 * i & 7);
          Entry& x = stack[top++];
          x.ref = w.ref[k];
          prefetch(x.ref);
          x.entry = entries[k];
        }
        ref = w.ref[order >> 3 * __builtin_ctz(unsigned(visit)) & 7];
        continue;
      }
    }
    for (;;) {
      if (top == 0) return;
      const Entry& e = stack[--top];
      const float fup = float(best) * 1.0001f + 1e-4f;
      if (!(e.entry > fup)) {
        ref = e.ref;
        break;
      }
    }
  }
}

#endif

}  // namespace

StaticHairTree::StaticHairTree(const StrandSample& sample, int threads) {
  const HairStrandTable* table = sample.table;
  if (!table) return;
  const PtrArray<Vector>& pos = sample.knotPositions();
  const PtrArray<Vector> tan = tangentsOf(sample);
  const StrandSegments at = strandSegments(
      *table, [&](int first, int n) { return strandFits(first, n, pos.count()) && strandFits(first, n, tan.count()); });
  const int total = at.total();
  if (total == 0) return;
  DefaultInitVector<Seg> segs(static_cast<std::size_t>(total));
  Items items(static_cast<std::size_t>(total));
  segmentStrand.resize(std::size_t(total));
  segmentIndex.resize(std::size_t(total));
  BuildThreads pool(threads, total);
  pool.forRange(0, table->knotCounts.count(), [&](int, int begin, int end) {
    for (int s = begin; s < end; s++) {
      const int first = at.firstKnot[std::size_t(s)], k0 = at.start[std::size_t(s)];
      for (int i = 0; i < at.start[std::size_t(s) + 1] - k0; i++) {
        const int k = k0 + i;
        Seg& sg = segs[std::size_t(k)];
        sg = Seg{pos[first + i], pos[first + i + 1], tan[first + i], tan[first + i + 1]};
        Item& it = items[std::size_t(k)];
        segmentBox(sg.p0, sg.p1, sg.t0, sg.t1, it.lo[0], it.hi[0]);
        for (int a = 0; a < 3; a++) {
          it.lo[1][a] = it.lo[0][a];
          it.hi[1][a] = it.hi[0][a];
          it.c[a] = 0.5f * (it.lo[0][a] + it.hi[0][a]);
        }
        it.seg = k;
        segmentStrand[std::size_t(k)] = s;
        segmentIndex[std::size_t(k)] = i;
      }
    }
  });
  buildTree<Node>(nodes, nullptr, items, pool);
  inLeafOrder(items, segmentStrand, segmentIndex, pool);
  std::vector<LeafSpan> spans;
  spans.reserve((nodes.size() + 1) / 2);
  wide.reserve(wideCount(0));
  // The eight-wide copy is made from the binary hierarchy alone: on a
  // worker of a threaded build, while this thread makes the four-wide one
  // and the leaves (each writes only its own copy).
  struct OctTask final : BuildQueue::Task {
    StaticHairTree* tree = nullptr;
    std::exception_ptr failed;
    void run() noexcept override {
      try {
        tree->makeOct();
      } catch (...) {
        failed = std::current_exception();
      }
    }
  } octTask;
  octTask.tree = this;
  JobCounter octDone;
  // Waits for the task however this scope is left: it works on the tree.
  struct Join {
    BuildQueue* queue;
    JobCounter* done;
    void wait() {
      if (queue) queue->waitForJobs(done);
      queue = nullptr;
    }
    ~Join() { wait(); }
  } join{pool.get(), &octDone};
  if (join.queue) join.queue->add(octDone, octTask);
  const bool onWorker = join.queue != nullptr;
  wideRoot = collapse(0, [&](int first, int count) { return addLeaf(spans, first, count); });
  fillLeaves(leaves, spans, items, segs, segmentStrand, pool, [](StaticLeaf& l, int i, const Seg& sg) {
    for (int a = 0; a < 3; a++) {
      l.p0[a][i] = sg.p0[a];
      l.p1[a][i] = sg.p1[a];
      l.t0[a][i] = sg.t0[a];
      l.t1[a][i] = sg.t1[a];
    }
  });
  if (onWorker)
    join.wait();
  else
    octTask.run();
  if (octTask.failed) std::rethrow_exception(octTask.failed);
  // Held for the render: no room past what the tree has.
  nodes.shrink_to_fit();
  wide.shrink_to_fit();
  oct.shrink_to_fit();
  leaves.shrink_to_fit();
}

void StaticHairTree::makeOct() {
  // collapse makes the leaves left to right, the order of the binary
  // leaves' indices.
  std::vector<std::int32_t> leafOf(nodes.size(), -1);
  std::int32_t next = 0;
  for (std::size_t i = 0; i < nodes.size(); i++)
    if (nodes[i].count >= 0) leafOf[i] = next++;
  const std::vector<std::uint8_t> plan = octPlan();
  oct.reserve(nodes.size() / 7 + 1);
  octRoot = collapseOct(0, leafOf, plan);
}

// The eight-wide nodes a ray is expected to reach fewest: a node stands for
// a cut of the binary hierarchy below it into two to eight slots, and a ray
// reaches a node about as often as its box's surface, so the cuts are
// chosen for the least sum of the nodes' surfaces over the whole tree
// rather than opened largest first, which leaves many nodes of two or
// three slots above the leaves. cost(v, k), the least sum below the slots
// when v is cut into k of them, is made from the children's for every k at
// once.
std::vector<std::uint8_t> StaticHairTree::octPlan() const {
  constexpr double kNone = std::numeric_limits<double>::infinity();
  // The plan holds at [8 v] the slots v is cut into when it is a node, at
  // [8 v + k - 1] (k > 1) the slots of k that go to the lower-centre child.
  std::vector<std::uint8_t> plan(8 * nodes.size(), 0);
  if (nodes.empty()) return plan;
  // cost(v, k) into c[k - 1], the plan of v and those below it made; the
  // recursion is as deep as the hierarchy. Returns the most slots v can be
  // cut into (its leaves, at most eight): c holds no more.
  const auto costs = [&](const auto& self, std::size_t v, double c[8]) -> int {
    const Node& nv = nodes[v];
    if (nv.count >= 0) {
      c[0] = 0.0;
      return 1;
    }
    double low[8], high[8];
    const int lows = self(self, v + 1, low);
    const int highs = self(self, std::size_t(nv.first), high);
    const int most = std::min(8, lows + highs);
    double least = kNone;
    for (int k = 2; k <= most; k++) {
      double best = kNone;
      for (int k1 = std::max(1, k - highs); k1 <= std::min(lows, k - 1); k1++) {
        const double total = low[k1 - 1] + high[k - k1 - 1];
        if (total < best) {
          best = total;
          plan[8 * v + std::size_t(k) - 1] = std::uint8_t(k1);
        }
      }
      c[k - 1] = best;
      // Of equals, more slots: fewer levels.
      if (best <= least && best < kNone) {
        least = best;
        plan[8 * v] = std::uint8_t(k);
      }
    }
    const double dx = double(nv.hi[0]) - double(nv.lo[0]), dy = double(nv.hi[1]) - double(nv.lo[1]),
                 dz = double(nv.hi[2]) - double(nv.lo[2]);
    c[0] = dx * dy + dy * dz + dz * dx + least;
    return most;
  };
  double root[8];
  costs(costs, 0, root);
  return plan;
}

std::int32_t StaticHairTree::collapseOct(int node, const std::vector<std::int32_t>& leafOf,
                                         const std::vector<std::uint8_t>& plan) {
  const Node& n = nodes[std::size_t(node)];
  if (n.count >= 0) return -1 - leafOf[std::size_t(node)];
  const std::int32_t at = std::int32_t(oct.size());
  oct.emplace_back();
  // The slots in left-to-right order, as the plan cuts the node.
  int slot[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  int count = 0;
  const auto cut = [&](const auto& self, int b, int k) -> void {
    if (k == 1) {
      slot[count++] = b;
      return;
    }
    const int low = plan[8 * std::size_t(b) + std::size_t(k) - 1];
    self(self, b + 1, low);
    self(self, nodes[std::size_t(b)].first, k - low);
  };
  cut(cut, node, plan[8 * std::size_t(node)]);
  OctNode w;
  std::memset(static_cast<void*>(&w), 0, sizeof w);
  for (int i = 0; i < count; i++) {
    const Node& sn = nodes[std::size_t(slot[i])];
    for (int a = 0; a < 3; a++) {
      w.lo[a][i] = sn.lo[a];
      w.hi[a][i] = sn.hi[a];
    }
  }
  // The plain walk's order below `node` for each octant: the nearer child
  // of each binary node first, down to the slots (those of a binary node b
  // cut into k are the k from `first` on, left to right), made for the
  // eight octants at once: a binary node's order for an octant is its
  // children's, the nearer one's first.
  struct Visits {
    std::uint32_t order[8];
    int slots;
  };
  const auto visits = [&](const auto& self, int b, int k, int first, Visits& out) -> void {
    if (k == 1) {
      for (std::uint32_t& o : out.order) o = std::uint32_t(first);
      out.slots = 1;
      return;
    }
    const Node& bn = nodes[std::size_t(b)];
    const int low = plan[8 * std::size_t(b) + std::size_t(k) - 1];
    Visits l, h;
    self(self, b + 1, low, first, l);
    self(self, bn.first, k - low, first + low, h);
    const int axisBit = 1 << (-1 - bn.count);
    for (int octant = 0; octant < 8; octant++)
      out.order[octant] = octant & axisBit ? h.order[octant] | l.order[octant] << 3 * h.slots
                                           : l.order[octant] | h.order[octant] << 3 * l.slots;
    out.slots = l.slots + h.slots;
  };
  Visits all;
  visits(visits, node, count, 0, all);
  for (int octant = 0; octant < 8; octant++)
    w.order[octant] = all.order[octant] | std::uint32_t((1 << count) - 1) << 24;
  for (int i = 0; i < count; i++) w.ref[i] = collapseOct(slot[i], leafOf, plan);
  oct[std::size_t(at)] = w;
  return at;
}

std::size_t HairTreeBase::wideCount(int node) const {
  const Node& n = nodes[std::size_t(node)];
  if (n.count >= 0) return 0;
  std::size_t count = 1;
  for (const int child : {node + 1, int(n.first)}) {
    const Node& c = nodes[std::size_t(child)];
    // A leaf child is a slot; an inner one gives its two children as slots.
    if (c.count < 0) count += wideCount(child + 1) + wideCount(c.first);
  }
  return count;
}

template <class MakeLeaf>
std::int32_t HairTreeBase::collapse(int node, MakeLeaf&& makeLeaf, const std::vector<Node>* ends,
                                    std::vector<WideNode>* endWide) {
  const Node n = nodes[std::size_t(node)];
  if (n.count >= 0) return -1 - makeLeaf(n.first, n.count);
  const std::int32_t at = std::int32_t(wide.size());
  wide.emplace_back();
  if (endWide) endWide->emplace_back();
  WideNode w;
  std::memset(static_cast<void*>(&w), 0, sizeof w);
  w.axis = std::int8_t(-1 - n.count);
  const int children[2] = {node + 1, n.first};
  int binary[4] = {0, 0, 0, 0};
  int k = 0;
  for (int c = 0; c < 2; c++) {
    const Node& cn = nodes[std::size_t(children[c])];
    std::int8_t axis = -1;
    if (cn.count >= 0) {
      binary[k++] = children[c];
    } else {
      axis = std::int8_t(-1 - cn.count);
      binary[k++] = children[c] + 1;
      binary[k++] = cn.first;
    }
    if (c == 0) {
      w.lowSlots = std::int8_t(k);
      w.lowAxis = axis;
    } else {
      w.highAxis = axis;
    }
  }
  w.slots = std::int8_t(k);
  for (int octant = 0; octant < 8; octant++)
    w.order[octant] =
        nearFirstOrder(w, Vector(octant & 1 ? -1.0f : 1.0f, octant & 2 ? -1.0f : 1.0f, octant & 4 ? -1.0f : 1.0f));
  for (int i = 0; i < k; i++) {
    const Node& sn = nodes[std::size_t(binary[i])];
    for (int a = 0; a < 3; a++) {
      w.lo[a][i] = sn.lo[a];
      w.hi[a][i] = sn.hi[a];
    }
  }
  for (int i = 0; i < k; i++) w.ref[i] = collapse(binary[i], makeLeaf, ends, endWide);
  wide[std::size_t(at)] = w;
  if (endWide) {
    WideNode& e = (*endWide)[std::size_t(at)];
    e = w;
    for (int i = 0; i < k; i++) {
      const Node& sn = (*ends)[std::size_t(binary[i])];
      for (int a = 0; a < 3; a++) {
        e.lo[a][i] = sn.lo[a];
        e.hi[a][i] = sn.hi[a];
      }
    }
  }
  return at;
}

std::int64_t StaticHairTree::memoryBytes() const {
  return std::int64_t(sizeof(*this)) + std::int64_t(nodes.capacity() * sizeof(Node)) +
         std::int64_t(wide.capacity() * sizeof(WideNode)) + std::int64_t(oct.capacity() * sizeof(OctNode)) +
         std::int64_t(leaves.capacity() * sizeof(StaticLeaf)) +
         std::int64_t((segmentStrand.capacity() + segmentIndex.capacity()) * sizeof(std::int32_t));
}

bool StaticHairTree::trace(const double o[3], const Vector& d, double lower, double upper, std::int64_t skip,
                           int baseId, HairTreeHit& hit) const {
  if (nodes.empty()) return false;
  const RaySetup rs(o, d);
  const float flo = float(lower) - 1e-4f * (std::fabs(float(lower)) + 1.0f);
  int stack[kStackSize];
  int top = 0;
  stack[top++] = 0;
  bool found = false;
  double best = upper;
  while (top > 0) {
    const Node& n = nodes[stack[--top]];
    const float fup = float(best) * 1.0001f + 1e-4f;
    if (!hitsBox(n.lo, n.hi, rs.o, rs.inv, flo, fup)) continue;
    if (n.count < 0) {
      // The nearer child first: the left one holds the lower centres.
      const int self = int(&n - nodes.data());
      const bool leftFirst = d[-1 - n.count] >= 0.0f;
      stack[top++] = leftFirst ? n.first : self + 1;
      stack[top++] = leftFirst ? self + 1 : n.first;
      continue;
    }
    for (int i = n.first; i < n.first + n.count; i++) {
      if (std::int64_t(baseId) + segmentStrand[i] == skip) continue;
      // Leaves are made left to right: by their first segment.
      const StaticLeaf& l =
          *(std::upper_bound(leaves.begin(), leaves.end(), i, [](int x, const StaticLeaf& y) { return x < y.first; }) -
            1);
      const int k = i - l.first;
      HairTreeHit h;
      if (testSegment(o, d, lower, best, lane(l.p0, k), lane(l.p1, k), lane(l.t0, k), lane(l.t1, k), h)) {
        h.strand = segmentStrand[i];
        h.segment = segmentIndex[i];
        hit = h;
        best = h.t;
        found = true;
      }
    }
  }
  return found;
}

inline void StaticHairTree::tracePacketCode(int rays, const double* const* o, const Vector* d, const double* lower,
                                            const double* upper, const std::int64_t* skip, int baseId, HairTreeHit* hit,
                                            bool* found) const {
#if defined(__x86_64__) || defined(__i386__)
  for (int r = 0; r < rays; r++) found[r] = false;
  if (nodes.empty()) return;
  RaySetup rs[4] = {RaySetup(o[0], d[0]), RaySetup(o[rays > 1 ? 1 : 0], d[rays > 1 ? 1 : 0]),
                    RaySetup(o[rays > 2 ? 2 : 0], d[rays > 2 ? 2 : 0]),
                    RaySetup(o[rays > 3 ? 3 : 0], d[rays > 3 ? 3 : 0])};
  float flo[4];
  double best[4];
  for (int r = 0; r < rays; r++) {
    flo[r] = float(lower[r]) - 1e-4f * (std::fabs(float(lower[r])) + 1.0f);
    best[r] = upper[r];
  }
  // The walk reads four lanes of bounds whatever the number of rays.
  for (int r = rays; r < 4; r++) best[r] = upper[0];
  const auto prefetch = [&](std::int32_t ref) __attribute__((always_inline)) {
    prefetchSlot(wide.data(), leaves.data(), ref);
  };
  walkWidePacket(
      wide, wideRoot, nodes[0].lo, nodes[0].hi, rays, d[0], rs, flo, best,
      prefetch, [&](std::int32_t index, int r) __attribute__((always_inline)) {
        found[r] |= staticLeafHits(leaves[std::size_t(index)], segmentIndex.data(), o[r], d[r], lower[r], skip[r],
                                   baseId, best[r], hit[r]);
      });
#else
  for (int r = 0; r < rays; r++) found[r] = trace(o[r], d[r], lower[r], upper[r], skip[r], baseId, hit[r]);
#endif
}

inline bool StaticHairTree::traceWideCode(const double o[3], const Vector& d, double lower, double upper,
                                          std::int64_t skip, int baseId, HairTreeHit& hit) const {
#if defined(__x86_64__) || defined(__i386__)
  if (nodes.empty()) return false;
  const RaySetup rs(o, d);
  const float flo = float(lower) - 1e-4f * (std::fabs(float(lower)) + 1.0f);
  double best = upper;
  bool found = false;
  walkWide<true>(
      wide, wideRoot, nodes[0].lo, nodes[0].hi, d, rs, flo, best,
      [&](std::int32_t, const WideNode& w, const float(*&lo)[4], const float(*&hi)[4]) __attribute__((always_inline)) {
        lo = w.lo;
        hi = w.hi;
      },
      [&](std::int32_t ref) __attribute__((always_inline)) { prefetchSlot(wide.data(), leaves.data(), ref); },
      [&](std::int32_t index) __attribute__((always_inline)) {
        found |= staticLeafHits(leaves[std::size_t(index)], segmentIndex.data(), o, d, lower, skip, baseId, best, hit);
      });
  return found;
#else
  return trace(o, d, lower, upper, skip, baseId, hit);
#endif
}

int StaticHairTree::treeIntersectRay(RayRecord& ray, int baseId, int, GenericPrimitive* prim) const {
  HairTreeHit h;
  const double upper = std::min(ray.tmax, ray.hitDist);
  if (!traceWide(ray.origin, ray.dir, ray.tmin, upper, ray.skipId, baseId, h)) return 0;
  writeHit(ray, h, baseId, prim);
  return 1;
}

int StaticHairTree::treeIntersectRayPlain(RayRecord& ray, int baseId, GenericPrimitive* prim) const {
  HairTreeHit h;
  const double upper = std::min(ray.tmax, ray.hitDist);
  if (!trace(ray.origin, ray.dir, ray.tmin, upper, ray.skipId, baseId, h)) return 0;
  writeHit(ray, h, baseId, prim);
  return 1;
}

int StaticHairTree::treeIntersectPacket(const RayBunch& rays, HitBunch& hits, const double* lower, const double* upper,
                                        const int* list, int count, int baseId, GenericPrimitive* prim) const {
  int any = 0;
  for (int i = 0; i < count; i++) {
    const int r = list[i];
    const Vector d(rays.dir[r][0], rays.dir[r][1], rays.dir[r][2]);
    HairTreeHit h;
    if (traceWide(rays.origin[r], d, lower[r], std::min(upper[i], hits.dist[r]), rays.skipId[r], baseId, h)) {
      writeHit(hits, r, h, baseId, prim);
      any = 1;
    }
  }
  if (any) hits.noHitYet = 0;
  return any;
}

// The listed rays in packets of up to four whose directions have the same
// signs, each packet in the order its rays are listed; a ray listed twice
// starts a new packet, so that it is traced from the hit it already has.
int StaticHairTree::treeIntersectCoherent(const RayBunch& rays, HitBunch& hits, const double* lower,
                                          const double* upper, const int* list, int count, int baseId,
                                          GenericPrimitive* prim) const {
  struct Packet {
    int n = 0;
    int ray[4];
    const double* o[4];
    Vector d[4];
    double lower[4], upper[4];
    std::int64_t skip[4];
  };
  Packet packets[8];
  int any = 0;
  const auto trace = [&](Packet& p) {
    HairTreeHit h[4];
    bool found[4];
    if (p.n == 1)
      found[0] = traceWide(p.o[0], p.d[0], p.lower[0], p.upper[0], p.skip[0], baseId, h[0]);
    else
      tracePacket(p.n, p.o, p.d, p.lower, p.upper, p.skip, baseId, h, found);
    for (int k = 0; k < p.n; k++)
      if (found[k]) {
        writeHit(hits, p.ray[k], h[k], baseId, prim);
        any = 1;
      }
    p.n = 0;
  };
  for (int i = 0; i < count; i++) {
    const int r = list[i];
    const Vector d(rays.dir[r][0], rays.dir[r][1], rays.dir[r][2]);
    Packet& p = packets[(d.x >= 0.0f ? 1 : 0) | (d.y >= 0.0f ? 2 : 0) | (d.z >= 0.0f ? 4 : 0)];
    for (int k = 0; k < p.n; k++)
      if (p.ray[k] == r) {
        trace(p);
        break;
      }
    const int k = p.n++;
    p.ray[k] = r;
    p.o[k] = rays.origin[r];
    p.d[k] = d;
    p.lower[k] = lower[r];
    p.upper[k] = std::min(upper[i], hits.dist[r]);
    p.skip[k] = rays.skipId[r];
    if (p.n == 4) trace(p);
  }
  for (Packet& p : packets)
    if (p.n) trace(p);
  if (any) hits.noHitYet = 0;
  return any;
}

bool HairTreeBase::sameNodes(const std::vector<Node>& a, const std::vector<Node>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); i++) {
    if (a[i].first != b[i].first || a[i].count != b[i].count) return false;
    for (int k = 0; k < 3; k++)
      if (!sameBits(a[i].lo[k], b[i].lo[k]) || !sameBits(a[i].hi[k], b[i].hi[k])) return false;
  }
  return true;
}

bool HairTreeBase::sameWide(const std::vector<WideNode>& a, const std::vector<WideNode>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); i++) {
    const WideNode &x = a[i], &y = b[i];
    if (x.slots != y.slots || x.lowSlots != y.lowSlots || x.axis != y.axis || x.lowAxis != y.lowAxis ||
        x.highAxis != y.highAxis || !sameBits(x.order, y.order) || !sameBits(x.ref, y.ref) || !sameBits(x.lo, y.lo) ||
        !sameBits(x.hi, y.hi))
      return false;
  }
  return true;
}

bool HairTreeBase::sameHierarchyAs(const HairTreeBase& other) const {
  return wideRoot == other.wideRoot && segmentStrand == other.segmentStrand && segmentIndex == other.segmentIndex &&
         sameNodes(nodes, other.nodes) && sameWide(wide, other.wide);
}

bool StaticHairTree::sameTreeAs(const HairTreeBase& other) const {
  const StaticHairTree* o = dynamic_cast<const StaticHairTree*>(&other);
  if (!o || !sameHierarchyAs(*o) || leaves.size() != o->leaves.size() || octRoot != o->octRoot ||
      oct.size() != o->oct.size())
    return false;
  for (std::size_t i = 0; i < oct.size(); i++) {
    const OctNode &x = oct[i], &y = o->oct[i];
    if (!sameBits(x.lo, y.lo) || !sameBits(x.hi, y.hi) || !sameBits(x.ref, y.ref) || !sameBits(x.order, y.order))
      return false;
  }
  for (std::size_t i = 0; i < leaves.size(); i++) {
    const StaticLeaf &x = leaves[i], &y = o->leaves[i];
    if (x.first != y.first || x.count != y.count || !sameBits(x.strand, y.strand) || !sameBits(x.p0, y.p0) ||
        !sameBits(x.p1, y.p1) || !sameBits(x.t0, y.t0) || !sameBits(x.t1, y.t1))
      return false;
  }
  return true;
}

void StaticHairTree::treeBounds(StaticBox& box) const {
  box.init();
  if (nodes.empty()) return;
  box.pmin = Vector(nodes[0].lo[0], nodes[0].lo[1], nodes[0].lo[2]);
  box.pmax = Vector(nodes[0].hi[0], nodes[0].hi[1], nodes[0].hi[2]);
}

MovingHairTree::MovingHairTree(const StrandSample& start, const StrandSample& end, int threads) {
  const HairStrandTable* table = start.table;
  if (!table) return;
  time0 = start.time;
  time1 = end.time;
  const PtrArray<Vector>& pos0 = start.knotPositions();
  const PtrArray<Vector>& pos1 = end.knotPositions();
  const PtrArray<Vector> tan0 = tangentsOf(start);
  const PtrArray<Vector> tan1 = tangentsOf(end);
  const StrandSegments at = strandSegments(*table, [&](int first, int n) {
    return strandFits(first, n, pos0.count()) && strandFits(first, n, pos1.count()) &&
           strandFits(first, n, tan0.count()) && strandFits(first, n, tan1.count());
  });
  const int total = at.total();
  if (total == 0) return;
  DefaultInitVector<Seg> segs(static_cast<std::size_t>(total));
  Items items(static_cast<std::size_t>(total));
  segmentStrand.resize(std::size_t(total));
  segmentIndex.resize(std::size_t(total));
  BuildThreads pool(threads, total);
  pool.forRange(0, table->knotCounts.count(), [&](int, int begin, int last) {
    for (int s = begin; s < last; s++) {
      const int first = at.firstKnot[std::size_t(s)], k0 = at.start[std::size_t(s)];
      for (int i = 0; i < at.start[std::size_t(s) + 1] - k0; i++) {
        const int k = first + i, j = k0 + i;
        Seg& sg = segs[std::size_t(j)];
        sg = Seg{{pos0[k], pos1[k]}, {pos0[k + 1], pos1[k + 1]}, {tan0[k], tan1[k]}, {tan0[k + 1], tan1[k + 1]}};
        Item& it = items[std::size_t(j)];
        for (int e = 0; e < 2; e++) segmentBox(sg.p0[e], sg.p1[e], sg.t0[e], sg.t1[e], it.lo[e], it.hi[e]);
        for (int a = 0; a < 3; a++) it.c[a] = 0.25f * (it.lo[0][a] + it.hi[0][a] + it.lo[1][a] + it.hi[1][a]);
        it.seg = j;
        segmentStrand[std::size_t(j)] = s;
        segmentIndex[std::size_t(j)] = i;
      }
    }
  });
  buildTree<Node>(nodes, &endNodes, items, pool);
  inLeafOrder(items, segmentStrand, segmentIndex, pool);
  std::vector<LeafSpan> spans;
  spans.reserve((nodes.size() + 1) / 2);
  wide.reserve(wideCount(0));
  endWide.reserve(wide.capacity());
  wideRoot = collapse(
      0, [&](int first, int count) { return addLeaf(spans, first, count); }, &endNodes, &endWide);
  fillLeaves(leaves, spans, items, segs, segmentStrand, pool, [](MovingLeaf& l, int i, const Seg& sg) {
    for (int e = 0; e < 2; e++)
      for (int a = 0; a < 3; a++) {
        l.p0[e][a][i] = sg.p0[e][a];
        l.p1[e][a][i] = sg.p1[e][a];
        l.t0[e][a][i] = sg.t0[e][a];
        l.t1[e][a][i] = sg.t1[e][a];
      }
  });
  // Held for the render: no room past what the tree has.
  nodes.shrink_to_fit();
  endNodes.shrink_to_fit();
  wide.shrink_to_fit();
  endWide.shrink_to_fit();
  leaves.shrink_to_fit();
}

std::int64_t MovingHairTree::memoryBytes() const {
  return std::int64_t(sizeof(*this)) + std::int64_t((nodes.capacity() + endNodes.capacity()) * sizeof(Node)) +
         std::int64_t((wide.capacity() + endWide.capacity()) * sizeof(WideNode)) +
         std::int64_t(leaves.capacity() * sizeof(MovingLeaf)) +
         std::int64_t((segmentStrand.capacity() + segmentIndex.capacity()) * sizeof(std::int32_t));
}

bool MovingHairTree::trace(const double o[3], const Vector& d, float time, double lower, double upper,
                           std::int64_t skip, int baseId, HairTreeHit& hit) const {
  if (nodes.empty()) return false;
  if ((time - time0) * (time - time1) > 0.0f) return false;
  const float f = time1 != time0 ? (time - time0) / (time1 - time0) : 0.0f;
  const float g = 1.0f - f;
  const RaySetup rs(o, d);
  const float flo = float(lower) - 1e-4f * (std::fabs(float(lower)) + 1.0f);
  int stack[kStackSize];
  int top = 0;
  stack[top++] = 0;
  bool found = false;
  double best = upper;
  while (top > 0) {
    const int ni = stack[--top];
    const Node& n = nodes[ni];
    const Node& m = endNodes[ni];
    float lo[3], hi[3];
    for (int a = 0; a < 3; a++) {
      lo[a] = n.lo[a] * g + m.lo[a] * f;
      hi[a] = n.hi[a] * g + m.hi[a] * f;
      const float pad = 1e-5f * (std::max(std::fabs(lo[a]), std::fabs(hi[a])) + 1.0f);
      lo[a] -= pad;
      hi[a] += pad;
    }
    const float fup = float(best) * 1.0001f + 1e-4f;
    if (!hitsBox(lo, hi, rs.o, rs.inv, flo, fup)) continue;
    if (n.count < 0) {
      const bool leftFirst = d[-1 - n.count] >= 0.0f;
      stack[top++] = leftFirst ? n.first : ni + 1;
      stack[top++] = leftFirst ? ni + 1 : n.first;
      continue;
    }
    for (int i = n.first; i < n.first + n.count; i++) {
      if (std::int64_t(baseId) + segmentStrand[i] == skip) continue;
      // Leaves are made left to right: by their first segment.
      const MovingLeaf& l =
          *(std::upper_bound(leaves.begin(), leaves.end(), i, [](int x, const MovingLeaf& y) { return x < y.first; }) -
            1);
      const int k = i - l.first;
      const auto at = [&](const float(*v)[3][4]) { return lane(v[0], k) * g + lane(v[1], k) * f; };
      HairTreeHit h;
      if (testSegment(o, d, lower, best, at(l.p0), at(l.p1), at(l.t0), at(l.t1), h)) {
        h.strand = segmentStrand[i];
        h.segment = segmentIndex[i];
        hit = h;
        best = h.t;
        found = true;
      }
    }
  }
  return found;
}

inline bool MovingHairTree::traceWideCode(const double o[3], const Vector& d, float time, double lower, double upper,
                                          std::int64_t skip, int baseId, HairTreeHit& hit) const {
#if defined(__x86_64__) || defined(__i386__)
  if (nodes.empty()) return false;
  if ((time - time0) * (time - time1) > 0.0f) return false;
  const float f = time1 != time0 ? (time - time0) / (time1 - time0) : 0.0f;
  const float g = 1.0f - f;
  const RaySetup rs(o, d);
  const float flo = float(lower) - 1e-4f * (std::fabs(float(lower)) + 1.0f);
  const F4 fs = splat4(f), gs = splat4(g);
  // The boxes at the ray's time, padded as the plain walk pads them.
  const auto blend = [&](const float* a, const float* b) __attribute__((always_inline)) {
    return load4(a) * gs + load4(b) * fs;
  };
  float rootLo[3], rootHi[3];
  for (int a = 0; a < 3; a++) {
    rootLo[a] = nodes[0].lo[a] * g + endNodes[0].lo[a] * f;
    rootHi[a] = nodes[0].hi[a] * g + endNodes[0].hi[a] * f;
    const float pad = 1e-5f * (std::max(std::fabs(rootLo[a]), std::fabs(rootHi[a])) + 1.0f);
    rootLo[a] -= pad;
    rootHi[a] += pad;
  }
  alignas(16) float lanesLo[3][4], lanesHi[3][4];
  double best = upper;
  bool found = false;
  walkWide<false>(
      wide, wideRoot, rootLo, rootHi, d, rs, flo, best,
      [&](std::int32_t ref, const WideNode& w, const float(*&lo)[4], const float(*&hi)[4])
          __attribute__((always_inline)) {
            const WideNode& e = endWide[std::size_t(ref)];
            const __m128 sign = _mm_set1_ps(-0.0f);
            for (int a = 0; a < 3; a++) {
              const F4 l = blend(w.lo[a], e.lo[a]), h = blend(w.hi[a], e.hi[a]);
              // std::max(|l|, |h|): the first unless the second is larger.
              const __m128 big = _mm_max_ps(_mm_andnot_ps(sign, h.v), _mm_andnot_ps(sign, l.v));
              const F4 pad = splat4(1e-5f) * (F4{big} + splat4(1.0f));
              _mm_store_ps(lanesLo[a], (l - pad).v);
              _mm_store_ps(lanesHi[a], (h + pad).v);
            }
            lo = lanesLo;
            hi = lanesHi;
          },
      [&](std::int32_t ref) __attribute__((always_inline)) {
        const char* line = ref >= 0 ? reinterpret_cast<const char*>(&wide[std::size_t(ref)])
                                    : reinterpret_cast<const char*>(&leaves[std::size_t(-1 - ref)]);
        const char* other = ref >= 0 ? reinterpret_cast<const char*>(&endWide[std::size_t(ref)]) : line + 256;
        for (int c = 0; c < 2; c++) {
          __builtin_prefetch(line + 64 * c);
          __builtin_prefetch(other + 64 * c);
        }
        if (ref < 0)
          for (int c = 2; c < 4; c++) {
            __builtin_prefetch(line + 64 * c);
            __builtin_prefetch(other + 64 * c);
          }
      },
      [&](std::int32_t index) __attribute__((always_inline)) {
        const MovingLeaf& l = leaves[std::size_t(index)];
        const int live = liveLanes(l.strand, l.count, baseId, skip);
        if (!live) return;
        const auto at = [&](const float(*v)[3][4]) {
          return V4{load4(v[0][0]) * gs + load4(v[1][0]) * fs, load4(v[0][1]) * gs + load4(v[1][1]) * fs,
                    load4(v[0][2]) * gs + load4(v[1][2]) * fs};
        };
        const V4 p0 = at(l.p0), p1 = at(l.p1), t0 = at(l.t0), t1 = at(l.t1);
        LaneHits h;
        ribbonLanes(o, d, lower, best, p0, p1, p1 - p0, t0, t1, quarterLength(t0), quarterLength(t1), live, h);
        found |= takeLaneHits(h, lower, best, l.strand, segmentIndex.data() + l.first, hit);
      });
  return found;
#else
  return trace(o, d, time, lower, upper, skip, baseId, hit);
#endif
}

int MovingHairTree::treeIntersectRay(RayRecord& ray, int baseId, int, GenericPrimitive* prim) const {
  HairTreeHit h;
  const double upper = std::min(ray.tmax, ray.hitDist);
  if (!traceWide(ray.origin, ray.dir, ray.time, ray.tmin, upper, ray.skipId, baseId, h)) return 0;
  writeHit(ray, h, baseId, prim);
  return 1;
}

int MovingHairTree::treeIntersectRayPlain(RayRecord& ray, int baseId, GenericPrimitive* prim) const {
  HairTreeHit h;
  const double upper = std::min(ray.tmax, ray.hitDist);
  if (!trace(ray.origin, ray.dir, ray.time, ray.tmin, upper, ray.skipId, baseId, h)) return 0;
  writeHit(ray, h, baseId, prim);
  return 1;
}

int MovingHairTree::treeIntersectPacket(const RayBunch& rays, HitBunch& hits, const double* lower, const double* upper,
                                        const int* list, int count, int baseId, GenericPrimitive* prim) const {
  int any = 0;
  for (int i = 0; i < count; i++) {
    const int r = list[i];
    const Vector d(rays.dir[r][0], rays.dir[r][1], rays.dir[r][2]);
    HairTreeHit h;
    if (traceWide(rays.origin[r], d, rays.time[r], lower[r], std::min(upper[i], hits.dist[r]), rays.skipId[r], baseId,
                  h)) {
      writeHit(hits, r, h, baseId, prim);
      any = 1;
    }
  }
  if (any) hits.noHitYet = 0;
  return any;
}

bool MovingHairTree::sameTreeAs(const HairTreeBase& other) const {
  const MovingHairTree* o = dynamic_cast<const MovingHairTree*>(&other);
  if (!o || !sameHierarchyAs(*o) || !sameNodes(endNodes, o->endNodes) || !sameWide(endWide, o->endWide) ||
      leaves.size() != o->leaves.size() || !sameBits(time0, o->time0) || !sameBits(time1, o->time1))
    return false;
  for (std::size_t i = 0; i < leaves.size(); i++) {
    const MovingLeaf &x = leaves[i], &y = o->leaves[i];
    if (x.first != y.first || x.count != y.count || !sameBits(x.strand, y.strand) || !sameBits(x.p0, y.p0) ||
        !sameBits(x.p1, y.p1) || !sameBits(x.t0, y.t0) || !sameBits(x.t1, y.t1))
      return false;
  }
  return true;
}

void MovingHairTree::treeMovingBounds(MovingBox& box) const {
  box.init();
  if (nodes.empty()) return;
  // Motion time runs over the samples' interval: the box at time0 is the
  // start box, the velocity box carries it to the end box at time1.
  const float span = time1 != time0 ? time1 - time0 : 1.0f;
  box.t0 = time0;
  box.t1 = time1;
  for (int a = 0; a < 3; a++) {
    const float v0 = (endNodes[0].lo[a] - nodes[0].lo[a]) / span;
    const float v1 = (endNodes[0].hi[a] - nodes[0].hi[a]) / span;
    box.pos.pmin[a] = nodes[0].lo[a] - time0 * v0;
    box.pos.pmax[a] = nodes[0].hi[a] - time0 * v1;
    box.motion.pmin[a] = std::min(v0, v1);
    box.motion.pmax[a] = std::max(v0, v1);
  }
}

bool useHairWalk(HairWalk which) {
  switch (which) {
    case HairWalk::plain: walkBuild.store(1, std::memory_order_relaxed); return true;
    case HairWalk::avx2:
      if (!hasAvx2()) return false;
      walkBuild.store(2, std::memory_order_relaxed);
      return true;
    default: walkBuild.store(hasAvx2() ? 2 : 1, std::memory_order_relaxed); return true;
  }
}

bool StaticHairTree::traceWide(const double o[3], const Vector& d, double lower, double upper, std::int64_t skip,
                               int baseId, HairTreeHit& hit) const {
  if (walkAvx2()) return traceOctAvx2(o, d, lower, upper, skip, baseId, hit);
  return traceWideCode(o, d, lower, upper, skip, baseId, hit);
}

KALO_AVX2 bool StaticHairTree::traceOctAvx2(const double o[3], const Vector& d, double lower, double upper,
                                            std::int64_t skip, int baseId, HairTreeHit& hit) const {
#if defined(__x86_64__) || defined(__i386__)
  if (nodes.empty()) return false;
  const RaySetup rs(o, d);
  const float flo = float(lower) - 1e-4f * (std::fabs(float(lower)) + 1.0f);
  double best = upper;
  bool found = false;
  static_assert(sizeof(StaticLeaf) == 256, "the walk fetches four lines a leaf");
  walkOct(
      oct.data(), leaves.data(), octRoot, nodes[0].lo, nodes[0].hi, d, rs, flo,
      best, [&](std::int32_t index) __attribute__((always_inline)) {
        found |= staticLeafHits(leaves[std::size_t(index)], segmentIndex.data(), o, d, lower, skip, baseId, best, hit);
      });
  return found;
#else
  return trace(o, d, lower, upper, skip, baseId, hit);
#endif
}

void StaticHairTree::tracePacket(int rays, const double* const* o, const Vector* d, const double* lower,
                                 const double* upper, const std::int64_t* skip, int baseId, HairTreeHit* hit,
                                 bool* found) const {
  if (walkAvx2()) return tracePacketAvx2(rays, o, d, lower, upper, skip, baseId, hit, found);
  tracePacketCode(rays, o, d, lower, upper, skip, baseId, hit, found);
}

KALO_AVX2 void StaticHairTree::tracePacketAvx2(int rays, const double* const* o, const Vector* d, const double* lower,
                                               const double* upper, const std::int64_t* skip, int baseId,
                                               HairTreeHit* hit, bool* found) const {
  tracePacketCode(rays, o, d, lower, upper, skip, baseId, hit, found);
}

bool MovingHairTree::traceWide(const double o[3], const Vector& d, float time, double lower, double upper,
                               std::int64_t skip, int baseId, HairTreeHit& hit) const {
  if (walkAvx2()) return traceWideAvx2(o, d, time, lower, upper, skip, baseId, hit);
  return traceWideCode(o, d, time, lower, upper, skip, baseId, hit);
}

KALO_AVX2 bool MovingHairTree::traceWideAvx2(const double o[3], const Vector& d, float time, double lower, double upper,
                                             std::int64_t skip, int baseId, HairTreeHit& hit) const {
  return traceWideCode(o, d, time, lower, upper, skip, baseId, hit);
}

#undef KALO_AVX2

}  // namespace KUtils
