// The build of a hair tree's binary hierarchy over its segments' boxes,
// alone or on a job queue's threads: the same tree on any number.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <vector>
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "buildthreads.h"
#include "kutils/defaultinit.h"
#include "treedepth.h"

namespace KUtils {

namespace {

constexpr int kLeafSize = 4;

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

// Scan::scan one item at a time, for passes that scan the items of two
// sides at once.
struct ScanLanes {
#if defined(__x86_64__) || defined(__i386__)
  __m128 l0 = _mm_set1_ps(1e20f), l1 = _mm_set1_ps(1e20f), h0 = _mm_set1_ps(-1e20f), h1 = _mm_set1_ps(-1e20f),
         cl = _mm_set1_ps(1e20f), ch = _mm_set1_ps(-1e20f);
  void add(const Item& it) {
    const float* f = &it.lo[0][0];
    const __m128 c = _mm_loadu_ps(f + 12);
    l0 = _mm_min_ps(_mm_loadu_ps(f), l0);
    l1 = _mm_min_ps(_mm_loadu_ps(f + 3), l1);
    h0 = _mm_max_ps(_mm_loadu_ps(f + 6), h0);
    h1 = _mm_max_ps(_mm_loadu_ps(f + 9), h1);
    cl = _mm_min_ps(c, cl);
    ch = _mm_max_ps(c, ch);
  }
  // What was added, as a Scan.
  Scan scan() const {
    alignas(16) float out[6][4];
    _mm_store_ps(out[0], l0);
    _mm_store_ps(out[1], l1);
    _mm_store_ps(out[2], h0);
    _mm_store_ps(out[3], h1);
    _mm_store_ps(out[4], cl);
    _mm_store_ps(out[5], ch);
    Scan s;
    s.add(out[0], out[2], out[1], out[3], out[4], out[5]);
    return s;
  }
#else
  Scan s;
  void add(const Item& it) { s.add(it); }
  Scan scan() const { return s; }
#endif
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

// partitionItems on the queue: the items in front that do not belong there
// and those in the back that do not belong there are listed in order and
// the k-th of the first list trades places with the k-th from the end of
// the second, as the two-ended exchange pairs them.
// The scans of the two sides' items come with it: sides[0] of those with
// pred, sides[1] of the others.
template <class Pred>
int partitionOnQueue(BuildQueue& q, Item* items, int begin, int end, const Pred& pred, Scan sides[2]) {
  const int chunks = chunkCount(q, begin, end);
  std::vector<int> front(std::size_t(chunks) + 1, 0), back(std::size_t(chunks) + 1, 0);
  std::vector<Scan> scans(2 * std::size_t(chunks));
  // Each item's side, worked out once: the later passes read a byte.
  std::vector<unsigned char> side(static_cast<std::size_t>(end - begin));
  forChunks(q, begin, end, [&](int c, int first, int last) {
    int n = 0;
    ScanLanes in, out;
    for (int i = first; i < last; i++) {
      const bool p = pred(items[i]);
      side[std::size_t(i - begin)] = p;
      n += p ? 1 : 0;
      if (p)
        in.add(items[i]);
      else
        out.add(items[i]);
    }
    front[std::size_t(c) + 1] = n;
    scans[2 * std::size_t(c)] = in.scan();
    scans[2 * std::size_t(c) + 1] = out.scan();
  });
  sides[0] = sides[1] = Scan();
  for (int c = 0; c < chunks; c++) {
    sides[0].merge(scans[2 * std::size_t(c)]);
    sides[1].merge(scans[2 * std::size_t(c) + 1]);
  }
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
      make(0, count, 0, nullptr);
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

  // The node of items [begin, end) and those below it, their scan given
  // when known; its index in tops.
  int make(int begin, int end, int depth, const Scan* known) {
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
    Scan sc;
    if (known) {
      sc = *known;
    } else {
      std::vector<Scan> scans(std::size_t(chunkCount(q, begin, end)));
      forChunks(q, begin, end, [&](int c, int first, int last) { scans[std::size_t(c)].scan(items, first, last); });
      for (const Scan& s : scans) sc.merge(s);
    }
    sc.setBox(tops[std::size_t(at)].node, 0);
    sc.setBox(tops[std::size_t(at)].endNode, 1);
    const int axis = widestAxis(sc);
    int mid = begin + (end - begin) / 2;
    const float extent = sc.chi[axis] - sc.clo[axis];
    // The sides' scans, when the split below leaves them as they are.
    Scan sides[2];
    bool split = false;
    if (extent > 0.0f && depth < kSahDepth) {
      std::vector<Bins> parts(std::size_t(chunkCount(q, begin, end)), Bins(axis, sc.clo[axis], extent));
      forChunks(q, begin, end, [&](int c, int first, int last) { parts[std::size_t(c)].scan(items, first, last); });
      Bins bins(axis, sc.clo[axis], extent);
      for (const Bins& b : parts) bins.merge(b);
      const int last = bins.split(end - begin);
      if (last >= 0) {
        mid = partitionOnQueue(
            q, items, begin, end, [&](const Item& it) { return bins.binOf(it) <= last; }, sides);
        split = true;
      }
    }
    if (mid == begin + (end - begin) / 2 || mid <= begin || mid >= end) {
      mid = begin + (end - begin) / 2;
      std::nth_element(items + begin, items + mid, items + end,
                       [axis](const Item& x, const Item& y) { return x.c[axis] < y.c[axis]; });
      split = false;
    }
    tops[std::size_t(at)].node.count = -1 - axis;
    const int left = make(begin, mid, depth + 1, split ? &sides[0] : nullptr);
    const int right = make(mid, end, depth + 1, split ? &sides[1] : nullptr);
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

}  // namespace

}  // namespace KUtils
