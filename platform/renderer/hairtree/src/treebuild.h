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

// A static tree's item: its one box, half the moving item's bytes, so that
// the passes over the items move half as much. Its centre is made where it
// is read, with the float operations the centre of a box is made with.
struct StaticItem {
  float lo[3], hi[3];
  std::int32_t seg;
  // Its bin in the node being split, noted by the binning for the
  // partition that follows.
  std::int32_t bin;
};
using StaticItems = DefaultInitVector<StaticItem>;
static_assert(sizeof(StaticItem) == 8 * sizeof(float));

inline float centre(const Item& it, int a) { return it.c[a]; }
inline float centre(const StaticItem& it, int a) { return 0.5f * (it.lo[a] + it.hi[a]); }

// A bin found for an item, kept for its node's partition where the item has
// room for it; a moving item has none, and is binned again.
inline void noteBin(Item&, int) {}
inline void noteBin(StaticItem& it, int b) { it.bin = b; }

// Splits [first, last) so that the items with pred come first, by the
// two-ended exchange: the k-th item from the front that does not belong in
// front trades places with the k-th from the back that does not belong in
// the back. The threaded build's split gives the same order.
template <class ItemT, class Pred>
ItemT* partitionItems(ItemT* first, ItemT* last, Pred pred) {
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
  void add(const StaticItem& it) {
    const float c[3] = {centre(it, 0), centre(it, 1), centre(it, 2)};
    add(it.lo, it.hi, it.lo, it.hi, c, c);
  }
  void merge(const Scan& s) { add(s.lo[0], s.hi[0], s.lo[1], s.hi[1], s.clo, s.chi); }
  // add for each item, taken in lanes (ScanLanes).
  template <class ItemT>
  void scan(const ItemT* items, int begin, int end);
  template <class NodeT>
  void setBox(NodeT& n, int which) const {
    for (int a = 0; a < 3; a++) {
      n.lo[a] = lo[which][a];
      n.hi[a] = hi[which][a];
    }
  }
};

// A Scan's adds in SSE lanes, one item at a time (so that a pass can scan
// the items of two sides at once), where min(x, acc) is taken as
// _mm_min_ps(x, acc), which keeps acc whenever x < acc fails, as std::min
// does (and max alike).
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
  // Both ends the one box; the centre as centre() makes it, lane by lane.
  void add(const StaticItem& it) {
    const __m128 l = _mm_loadu_ps(it.lo), h = _mm_loadu_ps(it.hi);
    const __m128 c = _mm_mul_ps(_mm_set1_ps(0.5f), _mm_add_ps(l, h));
    l0 = _mm_min_ps(l, l0);
    l1 = _mm_min_ps(l, l1);
    h0 = _mm_max_ps(h, h0);
    h1 = _mm_max_ps(h, h1);
    cl = _mm_min_ps(c, cl);
    ch = _mm_max_ps(c, ch);
  }
  // What the other added, added here.
  void merge(const ScanLanes& o) {
    l0 = _mm_min_ps(o.l0, l0);
    l1 = _mm_min_ps(o.l1, l1);
    h0 = _mm_max_ps(o.h0, h0);
    h1 = _mm_max_ps(o.h1, h1);
    cl = _mm_min_ps(o.cl, cl);
    ch = _mm_max_ps(o.ch, ch);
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
  template <class ItemT>
  void add(const ItemT& it) {
    s.add(it);
  }
  void merge(const ScanLanes& o) { s.merge(o.s); }
  Scan scan() const { return s; }
#endif
};

template <class ItemT>
inline void Scan::scan(const ItemT* items, int begin, int end) {
  ScanLanes lanes;
  for (int i = begin; i < end; i++) lanes.add(items[i]);
  merge(lanes.scan());
}

// An item's box over both ends of the interval.
#if defined(__x86_64__) || defined(__i386__)
inline void spanLanes(const Item& it, __m128& l, __m128& h) {
  const float* f = &it.lo[0][0];
  // std::min(lo0, lo1) is lo1 when lo1 < lo0: _mm_min_ps(lo1, lo0).
  l = _mm_min_ps(_mm_loadu_ps(f + 3), _mm_loadu_ps(f));
  h = _mm_max_ps(_mm_loadu_ps(f + 9), _mm_loadu_ps(f + 6));
}
inline void spanLanes(const StaticItem& it, __m128& l, __m128& h) {
  l = _mm_loadu_ps(it.lo);
  h = _mm_loadu_ps(it.hi);
}
#else
inline void span(const Item& it, float l[3], float h[3]) {
  for (int a = 0; a < 3; a++) {
    l[a] = std::min(it.lo[0][a], it.lo[1][a]);
    h[a] = std::max(it.hi[0][a], it.hi[1][a]);
  }
}
inline void span(const StaticItem& it, float l[3], float h[3]) {
  for (int a = 0; a < 3; a++) {
    l[a] = it.lo[a];
    h[a] = it.hi[a];
  }
}
#endif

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
  template <class ItemT>
  int binOf(const ItemT& it) const {
    const int b = int(float(kBins) * (centre(it, axis) - clo) / extent);
    return b < 0 ? 0 : (b >= kBins ? kBins - 1 : b);
  }
  // The bin scan found for the item.
  int noted(const Item& it) const { return binOf(it); }
  int noted(const StaticItem& it) const { return it.bin; }
  void grow(int b, int n, const float l[3], const float h[3]) {
    cnt[b] += n;
    for (int a = 0; a < 3; a++) {
      lo[b][a] = std::min(lo[b][a], l[a]);
      hi[b][a] = std::max(hi[b][a], h[a]);
    }
  }
  // grow by each item's box over both ends, in lanes as Scan::scan; each
  // item's bin noted (noteBin).
  template <class ItemT>
  void scan(ItemT* items, int begin, int end) {
    for (int i = begin; i < end; i++) {
      ItemT& it = items[i];
      const int b = binOf(it);
      noteBin(it, b);
#if defined(__x86_64__) || defined(__i386__)
      __m128 l, h;
      spanLanes(it, l, h);
      cnt[b]++;
      _mm_store_ps(lo[b], _mm_min_ps(l, _mm_load_ps(lo[b])));
      _mm_store_ps(hi[b], _mm_max_ps(h, _mm_load_ps(hi[b])));
#else
      float l[3], h[3];
      span(it, l, h);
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
template <class NodeT, class ItemT>
void build(DefaultInitVector<NodeT>& nodes, DefaultInitVector<NodeT>* endNodes, ItemT* items, int begin, int end,
           int depth) {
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
      mid = int(partitionItems(items + begin, items + end, [&](const ItemT& it) { return bins.noted(it) <= split; }) -
                items);
  }
  if (mid == begin + (end - begin) / 2 || mid <= begin || mid >= end) {
    mid = begin + (end - begin) / 2;
    std::nth_element(items + begin, items + mid, items + end,
                     [axis](const ItemT& x, const ItemT& y) { return centre(x, axis) < centre(y, axis); });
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

// A tree built on the queue from its first level on: the upper nodes level
// by level, each pass over the items of every node of a level at once in
// chunks for the threads; the subtrees of at most `subtreeSize` items as
// jobs of their own, each as `build` makes it; then laid out in the order
// `build` lays out the whole, so that it is the same tree on any number of
// threads. A node's split partitions as partitionItems does: the items in
// front that do not belong there and those in the back that do not belong
// there are listed in order, and the k-th of the first list trades places
// with the k-th from the end of the second, as the two-ended exchange pairs
// them.
template <class NodeT, class ItemT>
class QueueBuild {
 public:
  QueueBuild(BuildQueue& queue, ItemT* items, bool moving, int subtreeSize)
      : q(queue), items(items), moving(moving), subtreeSize(subtreeSize) {}

  void run(DefaultInitVector<NodeT>& nodes, DefaultInitVector<NodeT>* endNodes, int count) {
    try {
      tops.emplace_back();
      std::vector<Open> level;
      if (count <= subtreeSize)
        addSub(0, 0, count, 0);
      else
        level.push_back(Open{0, count, 0, 0, false, Scan()});
      while (!level.empty()) level = split(level);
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
    nodes.resize(total + own);
    if (endNodes) endNodes->resize(total + own);
    std::vector<std::pair<int, int>> copies;
    place(0, 0, nodes, endNodes, copies);
    forJobs(int(copies.size()), [&](int i) {
      const Sub& s = subs[std::size_t(copies[std::size_t(i)].first)];
      const int base = copies[std::size_t(i)].second;
      const auto copy = [base](NodeT* to, const DefaultInitVector<NodeT>& from) {
        for (NodeT n : from) {
          if (n.count < 0) n.first += base;
          *to++ = n;
        }
      };
      copy(nodes.data() + base, s.nodes);
      if (endNodes) copy(endNodes->data() + base, s.endNodes);
    });
  }

 private:
  struct Sub final : BuildQueue::Task {
    ItemT* items = nullptr;
    int begin = 0, end = 0, depth = 0;
    bool moving = false;
    DefaultInitVector<NodeT> nodes, endNodes;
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

  // A node of the upper levels: items [begin, end), its place in tops,
  // and its items' scan when its parent's partition made it.
  struct Open {
    int begin, end, depth, at;
    bool known;
    Scan scan;
  };
  // A piece of a pass: items first to last - 1 of an open node.
  struct Piece {
    int node, first, last;
  };

  void addSub(int at, int begin, int end, int depth) {
    Sub& s = subs.emplace_back();
    s.items = items;
    s.begin = begin;
    s.end = end;
    s.depth = depth;
    s.moving = moving;
    tops[std::size_t(at)].sub = int(subs.size()) - 1;
    q.add(pending, s);
  }

  // body(i) for each i < count on the queue's workers and this thread.
  template <class Body>
  void forJobs(int count, const Body& body) {
    struct JobTask final : BuildQueue::Task {
      const Body* body = nullptr;
      int i = 0;
      void run() noexcept override { (*body)(i); }
    };
    std::vector<JobTask> tasks(static_cast<std::size_t>(count));
    JobCounter counter;
    for (int i = 0; i < count; i++) {
      tasks[std::size_t(i)].body = &body;
      tasks[std::size_t(i)].i = i;
      q.add(counter, tasks[std::size_t(i)]);
    }
    q.waitForJobs(&counter);
  }

  // Pieces of the ranges of the listed nodes (ranges[j] of node nodes[j]),
  // a few for each thread over the level.
  std::vector<Piece> cut(const std::vector<int>& which, const std::vector<std::pair<int, int>>& ranges) const {
    std::int64_t total = 0;
    for (const auto& r : ranges) total += r.second - r.first;
    const std::int64_t spread = total / (4 * (q.getWorkerCount() + 1));
    const int size = int(std::max<std::int64_t>(kMinChunk, std::min<std::int64_t>(kChunk, spread)));
    std::vector<Piece> pieces;
    for (std::size_t j = 0; j < which.size(); j++)
      for (int first = ranges[j].first; first < ranges[j].second; first += size)
        pieces.push_back(Piece{which[j], first, std::min(ranges[j].second, first + size)});
    return pieces;
  }

  // A piece's items by bin: how many, and their scan. A node's bins and the
  // scans of the sides of any split of it are merged from these, so one
  // pass over the items bins them and scans the sides at once.
  struct PieceBins {
    ScanLanes lanes[kBins];
    int cnt[kBins] = {};
  };

  // Splits every node of a level; the next level's nodes. Two passes over
  // the items: one bins them, noting each one's bin, and one trades the
  // misplaced ones; the counts and scans between come from the bins.
  std::vector<Open> split(std::vector<Open>& level) {
    const int n = int(level.size());
    const std::size_t nodes = level.size();
    std::vector<std::pair<int, int>> spans(nodes);
    for (int j = 0; j < n; j++) spans[std::size_t(j)] = {level[std::size_t(j)].begin, level[std::size_t(j)].end};
    // Scans of the nodes whose parents' partitions did not make them.
    {
      std::vector<int> which;
      std::vector<std::pair<int, int>> ranges;
      for (int j = 0; j < n; j++)
        if (!level[std::size_t(j)].known) {
          which.push_back(j);
          ranges.push_back(spans[std::size_t(j)]);
        }
      const std::vector<Piece> pieces = cut(which, ranges);
      std::vector<Scan> scans(pieces.size());
      forJobs(int(pieces.size()), [&](int i) {
        const Piece& p = pieces[std::size_t(i)];
        scans[std::size_t(i)].scan(items, p.first, p.last);
      });
      for (std::size_t i = 0; i < pieces.size(); i++) level[std::size_t(pieces[i].node)].scan.merge(scans[i]);
    }
    // Each node's box, axis and bins.
    std::vector<Bins> bins;
    bins.reserve(nodes);
    std::vector<int> axis(nodes), last(nodes, -1);
    std::vector<int> binned;
    std::vector<std::pair<int, int>> binRanges;
    for (int j = 0; j < n; j++) {
      const Open& o = level[std::size_t(j)];
      Top& top = tops[std::size_t(o.at)];
      o.scan.setBox(top.node, 0);
      o.scan.setBox(top.endNode, 1);
      const int a = widestAxis(o.scan);
      axis[std::size_t(j)] = a;
      const float extent = o.scan.chi[a] - o.scan.clo[a];
      bins.emplace_back(a, o.scan.clo[a], extent);
      if (extent > 0.0f && o.depth < kSahDepth) {
        binned.push_back(j);
        binRanges.push_back(spans[std::size_t(j)]);
      }
    }
    const std::vector<Piece> pieces = cut(binned, binRanges);
    const std::size_t np = pieces.size();
    const int lo = n > 0 ? level.front().begin : 0, hi = n > 0 ? level.back().end : 0;
    // Each item's bin, by its place.
    std::vector<unsigned char> binAt(std::size_t(std::max(0, hi - lo)));
    std::vector<PieceBins> parts(np);
    forJobs(int(np), [&](int i) {
      const Piece& p = pieces[std::size_t(i)];
      const Bins& b = bins[std::size_t(p.node)];
      PieceBins& part = parts[std::size_t(i)];
      for (int k = p.first; k < p.last; k++) {
        const int c = b.binOf(items[k]);
        binAt[std::size_t(k - lo)] = static_cast<unsigned char>(c);
        part.cnt[c]++;
        part.lanes[c].add(items[k]);
      }
    });
    // The bins' scans by node; a bin's box spans both ends, as Bins::scan
    // grows it.
    const std::size_t binCount = binned.empty() ? 0 : nodes * kBins;
    std::vector<ScanLanes> binLanes(binCount);
    for (std::size_t i = 0; i < np; i++) {
      const std::size_t j = std::size_t(pieces[i].node);
      for (int c = 0; c < kBins; c++) {
        bins[j].cnt[c] += parts[i].cnt[c];
        binLanes[j * kBins + std::size_t(c)].merge(parts[i].lanes[c]);
      }
    }
    std::vector<Scan> binScans(binCount);
    for (const int j : binned)
      for (std::size_t c = 0; c < kBins; c++)
        binScans[std::size_t(j) * kBins + c] = binLanes[std::size_t(j) * kBins + c].scan();
    // The splits, each node's sides and where its front ends.
    std::vector<int> mid(nodes);
    for (int j = 0; j < n; j++) mid[std::size_t(j)] = level[std::size_t(j)].begin;
    std::vector<Scan> sides(2 * nodes);
    for (const int j : binned) {
      const Open& o = level[std::size_t(j)];
      Bins& b = bins[std::size_t(j)];
      for (int c = 0; c < kBins; c++) {
        const Scan& s = binScans[std::size_t(j) * kBins + std::size_t(c)];
        for (int a = 0; a < 3; a++) {
          b.lo[c][a] = std::min(s.lo[0][a], s.lo[1][a]);
          b.hi[c][a] = std::max(s.hi[0][a], s.hi[1][a]);
        }
      }
      const int split = b.split(o.end - o.begin);
      last[std::size_t(j)] = split;
      if (split < 0) continue;
      for (int c = 0; c < kBins; c++) {
        sides[2 * std::size_t(j) + (c <= split ? 0 : 1)].merge(binScans[std::size_t(j) * kBins + std::size_t(c)]);
        if (c <= split) mid[std::size_t(j)] += b.cnt[c];
      }
    }
    // By piece, its items on the wrong side of their node's front end: the
    // back ones before it and the front ones after it. Only the piece that
    // holds the front end looks at its items.
    std::vector<int> wrongFront(np, 0), wrongBack(np, 0);
    for (std::size_t i = 0; i < np; i++) {
      const Piece& p = pieces[i];
      const int split = last[std::size_t(p.node)];
      if (split < 0) continue;
      const int m = mid[std::size_t(p.node)];
      int front = 0;
      for (int c = 0; c <= split; c++) front += parts[i].cnt[c];
      if (p.last <= m) {
        wrongFront[i] = p.last - p.first - front;
      } else if (p.first >= m) {
        wrongBack[i] = front;
      } else {
        int before = 0;
        for (int k = p.first; k < m; k++) before += binAt[std::size_t(k - lo)] <= split ? 1 : 0;
        wrongFront[i] = m - p.first - before;
        wrongBack[i] = front - before;
      }
    }
    // The exchanges, a job for each piece with back items before the front
    // end: its k-th such item, counted over the node from the front, trades
    // with the k-th front item after the end counted from the back.
    // frontRank: such items of the node's pieces before; backRank: front
    // items after the end in the node's pieces after.
    std::vector<int> frontRank(np, 0), backRank(np, 0), trading;
    for (std::size_t i = 0; i < np;) {
      std::size_t e = i;
      while (e < np && pieces[e].node == pieces[i].node) e++;
      int f = 0, b = 0;
      for (std::size_t x = i; x < e; x++) {
        frontRank[x] = f;
        f += wrongFront[x];
        if (wrongFront[x] > 0) trading.push_back(int(x));
      }
      for (std::size_t x = e; x-- > i;) {
        backRank[x] = b;
        b += wrongBack[x];
      }
      i = e;
    }
    forJobs(int(trading.size()), [&](int t) {
      const std::size_t i = std::size_t(trading[std::size_t(t)]);
      const Piece& p = pieces[i];
      const int split = last[std::size_t(p.node)], m = mid[std::size_t(p.node)];
      const int rank = frontRank[i];
      // The node's piece whose front items after the end hold that rank.
      std::size_t q = i;
      while (backRank[q] > rank) q++;
      int back = pieces[q].last - 1;
      for (int skip = rank - backRank[q];; back--)
        if (binAt[std::size_t(back - lo)] <= split && skip-- == 0) break;
      const int stop = std::min(p.last, m);
      for (int k = p.first; k < stop; k++) {
        if (binAt[std::size_t(k - lo)] <= split) continue;
        while (binAt[std::size_t(back - lo)] > split) back--;
        std::swap(items[k], items[back]);
        back--;
      }
    });
    // The children: the median where no split was found or it left a side
    // empty (or fell on the median itself, as `build` has it).
    std::vector<Open> next;
    for (int j = 0; j < n; j++) {
      const Open& o = level[std::size_t(j)];
      const int half = o.begin + (o.end - o.begin) / 2;
      int m = last[std::size_t(j)] >= 0 ? mid[std::size_t(j)] : half;
      bool known = last[std::size_t(j)] >= 0;
      if (m == half || m <= o.begin || m >= o.end) {
        m = half;
        const int a = axis[std::size_t(j)];
        std::nth_element(items + o.begin, items + m, items + o.end,
                         [a](const ItemT& x, const ItemT& y) { return centre(x, a) < centre(y, a); });
        known = false;
      }
      tops[std::size_t(o.at)].node.count = -1 - axis[std::size_t(j)];
      const int range[2][2] = {{o.begin, m}, {m, o.end}};
      for (int c = 0; c < 2; c++) {
        const int at = int(tops.size());
        tops.emplace_back();
        (c == 0 ? tops[std::size_t(o.at)].left : tops[std::size_t(o.at)].right) = at;
        if (range[c][1] - range[c][0] <= subtreeSize)
          addSub(at, range[c][0], range[c][1], o.depth + 1);
        else
          next.push_back(Open{range[c][0], range[c][1], o.depth + 1, at, known,
                              known ? sides[2 * std::size_t(j) + std::size_t(c)] : Scan()});
      }
    }
    return next;
  }

  // Lays out tops[t] and what is below it from node `at` on, in the order
  // `build` lays out the whole: writes its own nodes and lists where each
  // subtree's go (sub, first node) for the copies. Returns the node after.
  int place(int t, int at, DefaultInitVector<NodeT>& nodes, DefaultInitVector<NodeT>* endNodes,
            std::vector<std::pair<int, int>>& copies) const {
    const Top& top = tops[std::size_t(t)];
    if (top.sub >= 0) {
      copies.push_back({top.sub, at});
      return at + int(subs[std::size_t(top.sub)].nodes.size());
    }
    const int right = place(top.left, at + 1, nodes, endNodes, copies);
    const int after = place(top.right, right, nodes, endNodes, copies);
    nodes[std::size_t(at)] = top.node;
    nodes[std::size_t(at)].first = right;
    if (endNodes) {
      (*endNodes)[std::size_t(at)] = top.endNode;
      (*endNodes)[std::size_t(at)].first = right;
      (*endNodes)[std::size_t(at)].count = top.node.count;
    }
    return after;
  }

  BuildQueue& q;
  ItemT* items;
  bool moving;
  int subtreeSize;
  std::vector<Top> tops;
  std::deque<Sub> subs;
  JobCounter pending;
};

// The tree over `items`; the same tree on any number of threads.
template <class NodeT, class ItemT>
void buildTree(DefaultInitVector<NodeT>& nodes, DefaultInitVector<NodeT>* endNodes, DefaultInitVector<ItemT>& items,
               BuildThreads& threads) {
  const int count = int(items.size());
  if (BuildQueue* q = threads.get()) {
    // Enough subtrees that every thread has several to take.
    const int workers = threads.workerCount();
    const int subtree = std::max(kParallelSegments / 4, count / (8 * (workers + 1)));
    QueueBuild<NodeT, ItemT>(*q, items.data(), endNodes != nullptr, subtree).run(nodes, endNodes, count);
    return;
  }
  build(nodes, endNodes, items.data(), 0, count, 0);
}

}  // namespace

}  // namespace KUtils
