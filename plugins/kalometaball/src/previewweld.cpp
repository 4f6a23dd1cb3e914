#include "previewweld.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>

#include "kutils/box.h"
#include "kutils/multithreadedfor.h"
#include "kutils/threadmanager.h"

namespace KaloMetaballPlugin {

using KUtils::Box;
using KUtils::Vector;

namespace {

// A point of the order with the index it came with: the ranges are split
// by moving these, so that every split reads and writes one run of memory
// instead of looking each position up through the order.
struct OrderedPoint {
  Vector p;
  int index;
};

// In the order of a soup's corner groups a point's index carries, beside
// the group's number, whether the group holds more than one corner, and
// (once ordered) whether the point starts a range that is split no further.
constexpr int kHeavy = 1 << 29, kFinal = 1 << 30, kGroupBits = kHeavy - 1;

// A range of the order still to split, with its points' box.
struct LiveRange {
  std::size_t lo, hi;
  Box box;
};

// The split of a range's box: its axis and middle; false when all its
// points lie on one spot.
bool splitPlane(const Box& box, int& axis, float& mid) {
  axis = 0;
  float ext = box.pmax[0] - box.pmin[0];
  for (int k = 1; k < 3; k++)
    if (box.pmax[k] - box.pmin[k] > ext) {
      ext = box.pmax[k] - box.pmin[k];
      axis = k;
    }
  if (!(ext > 0.0f)) return false;
  mid = 0.5f * (box.pmin[axis] + box.pmax[axis]);
  return true;
}

// One split of finishRange: the two sides pushed, below last; false when
// the range is final. Of groups, a pair of which one holds several corners
// is more than two points.
bool splitRange(OrderedPoint* a, const LiveRange& r, OrderedPoint* scratch, bool groups,
                std::vector<LiveRange>& stack) {
  if (r.hi - r.lo <= 2 && !(groups && r.hi - r.lo == 2 && ((a[r.lo].index | a[r.lo + 1].index) & kHeavy))) return false;
  int axis;
  float mid;
  if (!splitPlane(r.box, axis, mid)) return false;
  LiveRange below{r.lo, r.lo, Box::empty()}, above{0, r.hi, Box::empty()};
  std::size_t right = 0;
  for (std::size_t i = r.lo; i < r.hi; i++) {
    const OrderedPoint o = a[i];
    if (o.p[axis] < mid) {
      a[below.hi++] = o;
      below.box.addPoint(o.p);
    } else {
      scratch[right++] = o;
      above.box.addPoint(o.p);
    }
  }
  // All on one side: nothing moved.
  if (below.hi == r.lo || below.hi == r.hi) return false;
  std::memcpy(static_cast<void*>(a + below.hi), scratch, right * sizeof(OrderedPoint));
  above.lo = below.hi;
  stack.push_back(above);
  stack.push_back(below);
  return true;
}

// Orders one range to the end, depth first: each split is a stable
// partition (the points below the middle kept in place, the rest through
// the scratch), which also gives both sides' boxes. A range is final at
// two points, all on one spot, or all on one side. The scratch holds at
// least hi - lo points. With groups for points, a group of several
// corners counts as more than one point, and the final ranges are marked.
void finishRange(OrderedPoint* a, const LiveRange& top, OrderedPoint* scratch, bool groups) {
  std::vector<LiveRange> stack{top};
  while (!stack.empty()) {
    const LiveRange r = stack.back();
    stack.pop_back();
    if (!splitRange(a, r, scratch, groups, stack) && groups) a[r.lo].index |= kFinal;
  }
}

// The first splits of the whole order by all tasks at once, to the very
// ranges and order that splitting range by range gives: a stable partition
// keeps each side in the order it had, so after some levels of splits the
// order is that of the points sorted stably by the path of sides that took
// them to their range. Each level is one pass over the points in their
// first order, setting each one's path from its range's plane and summing
// the boxes and counts of the ranges it makes (a box of points is the same
// in any order); the order is then one stable scatter by path, from the
// last pass's counts. A range that does not split (too few points, all on
// one spot, all on one side) keeps its points together and is split no
// further.
class TopSplitsMT final : public KUtils::MultiThreadedFor {
 public:
  // With groups, point i is group i of first[i + 1] - first[i] corners.
  TopSplitsMT(const Vector* vv, std::size_t count, int n, const int* groupFirst)
      : v(vv), first(groupFirst), size(count), pieces(n), path(count, 0) {}

  // Splits level by level while fewer than `want` ranges can still split;
  // scatters the points to `out` in the order of the ranges and lists the
  // ranges still to split, in their order, with their boxes.
  void run(KUtils::ThreadManager* manager, int tasks, std::size_t want, OrderedPoint* out,
           std::vector<LiveRange>& live) {
    ranges = 1;
    splits.assign(1, Plane{});
    splits[0].live = size > 2;
    phase = 0;
    measure(manager, tasks, splits);
    int liveCount = decide();
    // Ranges that split no further still count: a few levels at most.
    while (liveCount > 0 && std::size_t(liveCount) < want && std::size_t(ranges) < 4 * want) {
      ranges *= 2;
      // Children of a range that did not split, and a side left empty,
      // split no further.
      std::vector<Plane> next(std::size_t(ranges), Plane{});
      for (int r = 0; r < ranges / 2; r++)
        if (splits[std::size_t(r)].split) next[std::size_t(2 * r)].live = next[std::size_t(2 * r + 1)].live = true;
      phase = 1;
      measure(manager, tasks, next);
      splits.swap(next);
      for (int r = 0; r < ranges / 2; r++) {
        Plane& a = splits[std::size_t(2 * r)];
        Plane& b = splits[std::size_t(2 * r + 1)];
        if (a.live && (a.count == 0 || b.count == 0)) a.live = b.live = false;
      }
      liveCount = decide();
    }
    // The stable scatter by path: each piece's points of a range go after
    // those of the ranges before and of the pieces before.
    std::size_t at = 0;
    for (int r = 0; r < ranges; r++) {
      const std::size_t first = at;
      for (int k = 0; k < pieces; k++) {
        std::size_t& o = counts[std::size_t(k) * std::size_t(ranges) + std::size_t(r)];
        const std::size_t c = o;
        o = at;
        at += c;
      }
      const Plane& p = splits[std::size_t(r)];
      if (p.split)
        live.push_back({first, at, p.box});
      else if (at > first)
        finals.push_back(first);
    }
    this->out = out;
    phase = 2;
    KUtils::runMultiThreadedFor(this, manager, pieces, tasks, nullptr, 0);
    if (this->first)
      for (const std::size_t f : finals) out[f].index |= kFinal;
  }

  void process(int index, int*, int, int) override {
    const std::size_t lo = size * std::size_t(index) / std::size_t(pieces);
    const std::size_t hi = size * std::size_t(index + 1) / std::size_t(pieces);
    Box* box = &boxes[std::size_t(index) * std::size_t(ranges)];
    std::size_t* count = &counts[std::size_t(index) * std::size_t(ranges)];
    std::size_t* weight = first ? &weights[std::size_t(index) * std::size_t(ranges)] : nullptr;
    if (phase == 0) {
      // The boxes and counts of this piece's points' ranges.
      for (std::size_t i = lo; i < hi; i++) {
        const int r = path[i];
        box[r].addPoint(v[i]);
        count[r]++;
        if (weight) weight[r] += std::size_t(first[i + 1] - first[i]);
      }
    } else if (phase == 1) {
      // One more level: each point's side of its range's plane, and the
      // boxes and counts of the ranges that makes.
      for (std::size_t i = lo; i < hi; i++) {
        const Vector p = v[i];
        const Plane& s = splits[std::size_t(path[i])];
        const int r = 2 * path[i] + (s.split && !(p[s.axis] < s.mid) ? 1 : 0);
        path[i] = r;
        box[r].addPoint(p);
        count[r]++;
        if (weight) weight[r] += std::size_t(first[i + 1] - first[i]);
      }
    } else if (first) {
      for (std::size_t i = lo; i < hi; i++)
        out[count[path[i]]++] = {v[i], int(i) | (first[i + 1] - first[i] > 1 ? kHeavy : 0)};
    } else {
      for (std::size_t i = lo; i < hi; i++) out[count[path[i]]++] = {v[i], int(i)};
    }
  }

 private:
  struct Plane {
    bool live = false;   // may split
    bool split = false;  // splits, at axis and mid
    int axis = 0;
    float mid = 0.0f;
    std::size_t count = 0;
    std::size_t weight = 0;  // corners, with groups
    Box box = Box::empty();
  };

  // One pass of the current phase over the pieces, its boxes and counts
  // summed into the planes.
  void measure(KUtils::ThreadManager* manager, int tasks, std::vector<Plane>& into) {
    boxes.assign(std::size_t(pieces) * std::size_t(ranges), Box::empty());
    counts.assign(std::size_t(pieces) * std::size_t(ranges), 0);
    weights.assign(first ? std::size_t(pieces) * std::size_t(ranges) : 0, 0);
    KUtils::runMultiThreadedFor(this, manager, pieces, tasks, nullptr, 0);
    for (int r = 0; r < ranges; r++) {
      Plane& p = into[std::size_t(r)];
      for (int k = 0; k < pieces; k++) {
        p.box += boxes[std::size_t(k) * std::size_t(ranges) + std::size_t(r)];
        p.count += counts[std::size_t(k) * std::size_t(ranges) + std::size_t(r)];
      }
      p.weight = p.count;
      if (first) {
        p.weight = 0;
        for (int k = 0; k < pieces; k++) p.weight += weights[std::size_t(k) * std::size_t(ranges) + std::size_t(r)];
      }
    }
  }

  // Which live ranges split, as finishRange decides; their count.
  int decide() {
    int n = 0;
    for (Plane& p : splits) {
      p.split = p.live && p.weight > 2 && splitPlane(p.box, p.axis, p.mid);
      n += p.split;
    }
    return n;
  }

  const Vector* v;
  const int* first;
  const std::size_t size;
  const int pieces;
  std::vector<int> path;
  int ranges = 1;
  std::vector<Plane> splits;
  std::vector<Box> boxes;
  std::vector<std::size_t> counts, weights;
  std::vector<std::size_t> finals;
  OrderedPoint* out = nullptr;
  int phase = 0;
};

// The ranges left after the first splits, ordered each on its own (they
// hold disjoint parts of the order), the largest first so that the last
// ones to start are short; every share keeps one scratch for its ranges.
class FinishRangesMT final : public KUtils::MultiThreadedForWithState<FinishRangesMT, std::unique_ptr<OrderedPoint[]>> {
 public:
  FinishRangesMT(OrderedPoint* a, std::vector<LiveRange>& r, bool g) : points(a), ranges(r), groups(g) {
    std::sort(ranges.begin(), ranges.end(),
              [](const LiveRange& x, const LiveRange& y) { return x.hi - x.lo > y.hi - y.lo; });
    largest = ranges.empty() ? 0 : ranges[0].hi - ranges[0].lo;
  }
  std::unique_ptr<OrderedPoint[]> startShare(int) {
    std::unique_ptr<OrderedPoint[]> scratch(new (std::nothrow) OrderedPoint[largest]);
    if (!scratch) failed.store(true);
    return scratch;
  }
  void processIndex(int index, std::unique_ptr<OrderedPoint[]>& scratch) {
    if (!scratch) return;
    try {
      finishRange(points, ranges[std::size_t(index)], scratch.get(), groups);
    } catch (const std::bad_alloc&) {
      failed.store(true);
    }
  }

  std::atomic<bool> failed{false};

 private:
  OrderedPoint* points;
  std::vector<LiveRange>& ranges;
  const bool groups;
  std::size_t largest = 0;
};

// The whole order of v into out; false when memory ran out. With groups
// (first: see TopSplitsMT) the points are groups and the final ranges are
// marked.
bool orderPoints(const Vector* v, std::size_t n, OrderedPoint* out, KUtils::ThreadManager* manager, int tasks,
                 const int* first) {
  if (tasks > 1 && manager) {
    // Split breadth first by all tasks together until there are ranges for
    // every task several times over; every range is split the same
    // whichever order the splits come in, so the order is the one of
    // splitting them all on one thread.
    std::vector<LiveRange> ranges;
    {
      TopSplitsMT top(v, n, 4 * tasks, first);
      top.run(manager, tasks, std::size_t(8 * tasks), out, ranges);
    }
    FinishRangesMT finish(out, ranges, first != nullptr);
    KUtils::runMultiThreadedFor(&finish, manager, int(ranges.size()), tasks, nullptr, 0);
    return !finish.failed.load();
  }
  LiveRange all{0, n, Box::empty()};
  for (std::size_t i = 0; i < n; i++) {
    out[i] = {v[i], int(i) | (first && first[i + 1] - first[i] > 1 ? kHeavy : 0)};
    all.box.addPoint(v[i]);
  }
  std::unique_ptr<OrderedPoint[]> scratch(new (std::nothrow) OrderedPoint[n]);
  if (!scratch) return false;
  if (n > 0) finishRange(out, all, scratch.get(), first != nullptr);
  return true;
}

// The corners in the order of their groups: a final range of one group
// gives its corners as they are listed (ascending), a range of several
// their corners merged in ascending order, as the stable splits of the
// corners themselves leave them. The ordered groups are cut into pieces
// at final ranges; each piece counts its corners, then writes them from
// the pieces' sums.
class ExpandMT final : public KUtils::MultiThreadedFor {
 public:
  ExpandMT(const OrderedPoint* g, const CornerGroups& c, OrderedPoint* o, int n)
      : ordered(g), groups(c), out(o), pieces(n), starts(std::size_t(n) + 1, 0) {}

  void run(KUtils::ThreadManager* manager, int tasks) {
    phase = 0;
    runAll(manager, tasks);
    std::size_t at = 0;
    for (std::size_t k = 0; k < std::size_t(pieces); k++) {
      const std::size_t c = starts[k];
      starts[k] = at;
      at += c;
    }
    phase = 1;
    runAll(manager, tasks);
  }

  void process(int index, int*, int, int) override {
    const std::size_t lo = cut(index), hi = cut(index + 1);
    if (phase == 0) {
      std::size_t n = 0;
      for (std::size_t i = lo; i < hi; i++) n += corners(i);
      starts[std::size_t(index)] = n;
      return;
    }
    try {
      write(lo, hi, starts[std::size_t(index)]);
    } catch (const std::bad_alloc&) {
      failed.store(true);
    }
  }

  std::atomic<bool> failed{false};

 private:
  void write(std::size_t lo, std::size_t hi, std::size_t at) {
    std::vector<OrderedPoint> merged;
    for (std::size_t i = lo; i < hi;) {
      std::size_t j = i + 1;
      while (j < hi && !(ordered[j].index & kFinal)) j++;
      if (j == i + 1) {
        const int g = ordered[i].index & kGroupBits;
        for (int m = groups.first[g]; m < groups.first[g + 1]; m++) out[at++] = {ordered[i].p, groups.members[m]};
      } else if (j == i + 2) {
        // Two groups, the usual case: their lists merged.
        const int g = ordered[i].index & kGroupBits, h = ordered[i + 1].index & kGroupBits;
        int a = groups.first[g], b = groups.first[h];
        const int aEnd = groups.first[g + 1], bEnd = groups.first[h + 1];
        while (a < aEnd || b < bEnd)
          if (b == bEnd || (a < aEnd && groups.members[a] < groups.members[b]))
            out[at++] = {ordered[i].p, groups.members[a++]};
          else
            out[at++] = {ordered[i + 1].p, groups.members[b++]};
      } else {
        merged.clear();
        for (std::size_t k = i; k < j; k++) {
          const int g = ordered[k].index & kGroupBits;
          for (int m = groups.first[g]; m < groups.first[g + 1]; m++)
            merged.push_back({ordered[k].p, groups.members[m]});
        }
        std::sort(merged.begin(), merged.end(),
                  [](const OrderedPoint& a, const OrderedPoint& b) { return a.index < b.index; });
        std::copy(merged.begin(), merged.end(), out + at);
        at += merged.size();
      }
      i = j;
    }
  }

  // Piece k's first group: the first final range's start at or after an
  // even share.
  std::size_t cut(int k) const {
    std::size_t i = groups.count * std::size_t(k) / std::size_t(pieces);
    while (i < groups.count && !(ordered[i].index & kFinal)) i++;
    return i;
  }
  std::size_t corners(std::size_t i) const {
    const int g = ordered[i].index & kGroupBits;
    return std::size_t(groups.first[g + 1] - groups.first[g]);
  }
  void runAll(KUtils::ThreadManager* manager, int tasks) {
    if (manager && tasks > 1)
      KUtils::runMultiThreadedFor(this, manager, pieces, tasks, nullptr, 0);
    else
      for (int k = 0; k < pieces; k++) process(k, nullptr, 0, 0);
  }

  const OrderedPoint* ordered;
  const CornerGroups& groups;
  OrderedPoint* out;
  const int pieces;
  std::vector<std::size_t> starts;
  int phase = 0;
};

// The corners' order into out (n of them), through their groups where
// they are given; false when memory ran out.
bool orderCorners(const Vector* corners, std::size_t n, const CornerGroups* groups, OrderedPoint* out,
                  KUtils::ThreadManager* manager, int tasks) {
  if (!groups) return orderPoints(corners, n, out, manager, tasks, nullptr);
  std::unique_ptr<OrderedPoint[]> byGroup(new OrderedPoint[groups->count]);
  if (!orderPoints(groups->positions, groups->count, byGroup.get(), manager, tasks, groups->first)) return false;
  ExpandMT expand(byGroup.get(), *groups, out, tasks > 1 && manager ? 4 * tasks : 1);
  expand.run(manager, tasks);
  return !expand.failed.load();
}

Vector normalisedSum(const Vector& s) {
  const float len = std::sqrt(s.lengthSqr());
  return len > 0.0f ? s * (1.0f / len) : Vector(0, 0, 1);
}

// The weld's points as the public weld takes them: the order's vertex
// indices into positions and normals.
struct IndexedPoints {
  const Vector* v;
  const int* order;
  const Vector* normals;
  Vector at(std::size_t i) const { return v[std::size_t(order[i])]; }
  int id(std::size_t i) const { return order[i]; }
  Vector position(int p) const { return v[std::size_t(p)]; }
  Vector normal(int p) const { return normals[std::size_t(p)]; }
};

// The soup's: the ordered points, and one normal for a triangle's three
// corners.
struct SoupPoints {
  const OrderedPoint* ordered;
  const Vector* corners;
  const Vector* triangleNormals;
  Vector at(std::size_t i) const { return ordered[i].p; }
  int id(std::size_t i) const { return ordered[i].index; }
  Vector position(int p) const { return corners[std::size_t(p)]; }
  Vector normal(int p) const { return triangleNormals[std::size_t(p) / 3]; }
};

// The weld along the order: a point within 0.001 on every axis of the last
// point that started a group joins that group, whose normal is the sum of its
// points' normals. The order is cut into pieces welded side by side, each
// as if its first point started a group; then, piece by piece, the points
// at a piece's start that join the group the pieces before it left open are
// given to it. Where the first point that does not join it started a group
// of the piece's own, from there on the piece's groups are the ones of
// welding all on one thread; where not, the rest of the piece is welded
// again from that point. Every sum is added in the order's order.
template <class Points>
class WeldMT final : public KUtils::MultiThreadedFor {
 public:
  WeldMT(const Points& p, std::size_t count, int* m, Vector* s, int tasks)
      : points(p), size(count), map(m), sum(s), threads(tasks), pieces(tasks > 1 ? 4 * tasks : 1),
        last(std::size_t(pieces), -1) {}

  void run(KUtils::ThreadManager* manager) {
    phase = 0;
    runAll(manager);
    int open = -1;
    for (int k = 0; k < pieces; k++) {
      const std::size_t lo = start(k), hi = start(k + 1);
      std::size_t i = lo;
      if (open >= 0) {
        const Vector at = points.position(open);
        for (; i < hi; i++) {
          const int v = points.id(i);
          if (!near(points.at(i), at)) break;
          sum[std::size_t(open)] = sum[std::size_t(open)] + points.normal(v);
          map[std::size_t(v)] = open;
        }
      }
      if (i == hi) {
        // The whole piece joined the open group (or it is empty).
        if (open < 0) open = last[std::size_t(k)];
        continue;
      }
      if (i > lo && map[std::size_t(points.id(i))] != points.id(i)) chain(i, hi, k);
      open = last[std::size_t(k)];
    }
  }

  // Every group's first point's normal, the normalised sum, into out.
  void normalise(KUtils::ThreadManager* manager, Vector* out) {
    normals = out;
    phase = 1;
    runAll(manager);
  }

  void process(int index, int*, int, int) override {
    if (phase == 0) {
      chain(start(index), start(index + 1), index);
    } else {
      for (std::size_t i = start(index); i < start(index + 1); i++) {
        const int v = points.id(i);
        if (map[std::size_t(v)] == v) normals[std::size_t(v)] = normalisedSum(sum[std::size_t(v)]);
      }
    }
  }

 private:
  std::size_t start(int k) const { return size * std::size_t(k) / std::size_t(pieces); }
  static bool near(const Vector& p, const Vector& rep) {
    const Vector d = p - rep;
    return std::fabs(d.x) <= 0.001f && std::fabs(d.y) <= 0.001f && std::fabs(d.z) <= 0.001f;
  }
  // Welds the order's [lo, hi) with its point lo starting a group; the last
  // group started is piece k's open one.
  void chain(std::size_t lo, std::size_t hi, int k) {
    int rep = -1;
    Vector at(0, 0, 0);
    for (std::size_t i = lo; i < hi; i++) {
      const int v = points.id(i);
      const Vector p = points.at(i);
      if (rep >= 0 && near(p, at)) {
        sum[std::size_t(rep)] = sum[std::size_t(rep)] + points.normal(v);
        map[std::size_t(v)] = rep;
        continue;
      }
      rep = v;
      at = p;
      sum[std::size_t(v)] = points.normal(v);
      map[std::size_t(v)] = v;
    }
    last[std::size_t(k)] = rep;
  }
  void runAll(KUtils::ThreadManager* manager) {
    if (manager && pieces > 1)
      KUtils::runMultiThreadedFor(this, manager, pieces, threads, nullptr, 0);
    else
      for (int k = 0; k < pieces; k++) process(k, nullptr, 0, 0);
  }

  const Points points;
  const std::size_t size;
  int* map;
  Vector* sum;
  Vector* normals = nullptr;
  const int threads;
  const int pieces;
  std::vector<int> last;
  int phase = 0;
};

// The welded soup's arrays: the groups' first corners numbered in corner
// order (counted per piece, then placed from the pieces' sums), their
// normals, and the faces through the numbers.
class PackMT final : public KUtils::MultiThreadedFor {
 public:
  PackMT(const Vector* c, const int* m, const Vector* s, int* p, std::size_t count, int n)
      : corners(c), map(m), sum(s), packed(p), size(count), pieces(n), starts(std::size_t(n) + 1, 0) {}

  // The number of vertices.
  std::size_t count(KUtils::ThreadManager* manager, int tasks) {
    phase = 0;
    runAll(manager, tasks);
    std::size_t at = 0;
    for (std::size_t k = 0; k < std::size_t(pieces); k++) {
      const std::size_t c = starts[k];
      starts[k] = at;
      at += c;
    }
    starts[std::size_t(pieces)] = at;
    return at;
  }
  void place(KUtils::ThreadManager* manager, int tasks, Vector* v, Vector* n, int* f) {
    vertices = v;
    normals = n;
    faces = f;
    phase = 1;
    runAll(manager, tasks);
    phase = 2;
    runAll(manager, tasks);
  }

  void process(int index, int*, int, int) override {
    if (phase == 2) {
      // Triangle t's face is (3t, 3t + 2, 3t + 1).
      const std::size_t triangles = size / 3;
      const std::size_t lo = triangles * std::size_t(index) / std::size_t(pieces);
      const std::size_t hi = triangles * std::size_t(index + 1) / std::size_t(pieces);
      for (std::size_t t = lo; t < hi; t++) {
        faces[3 * t] = packed[map[3 * t]];
        faces[3 * t + 1] = packed[map[3 * t + 2]];
        faces[3 * t + 2] = packed[map[3 * t + 1]];
      }
      return;
    }
    const std::size_t lo = size * std::size_t(index) / std::size_t(pieces);
    const std::size_t hi = size * std::size_t(index + 1) / std::size_t(pieces);
    if (phase == 0) {
      std::size_t n = 0;
      for (std::size_t v = lo; v < hi; v++) n += map[v] == int(v);
      starts[std::size_t(index)] = n;
      return;
    }
    std::size_t at = starts[std::size_t(index)];
    for (std::size_t v = lo; v < hi; v++) {
      if (map[v] != int(v)) continue;
      packed[v] = int(at);
      vertices[at] = corners[v];
      normals[at] = normalisedSum(sum[v]);
      at++;
    }
  }

 private:
  void runAll(KUtils::ThreadManager* manager, int tasks) {
    if (manager && tasks > 1)
      KUtils::runMultiThreadedFor(this, manager, pieces, tasks, nullptr, 0);
    else
      for (int k = 0; k < pieces; k++) process(k, nullptr, 0, 0);
  }

  const Vector* corners;
  const int* map;
  const Vector* sum;
  int* packed;
  const std::size_t size;
  const int pieces;
  std::vector<std::size_t> starts;
  Vector *vertices = nullptr, *normals = nullptr;
  int* faces = nullptr;
  int phase = 0;
};

}  // namespace

void spatialOrder(const std::vector<Vector>& v, std::vector<int>& order, KUtils::ThreadManager* manager, int tasks) {
  const bool pooled = tasks > 1 && manager;
  std::unique_ptr<OrderedPoint[]> ordered(new OrderedPoint[v.size()]);
  if (!orderPoints(v.data(), v.size(), ordered.get(), pooled ? manager : nullptr, pooled ? tasks : 1, nullptr))
    throw std::bad_alloc();
  order.resize(v.size());
  for (std::size_t i = 0; i < v.size(); i++) order[i] = ordered[i].index;
}

void weldAlongOrder(const std::vector<Vector>& v, std::vector<Vector>& normals, const std::vector<int>& order,
                    std::vector<int>& map, KUtils::ThreadManager* manager, int tasks) {
  map.assign(v.size(), -1);
  std::vector<Vector> sum(v.size(), Vector(0, 0, 0));
  const IndexedPoints points{v.data(), order.data(), normals.data()};
  WeldMT<IndexedPoints> weld(points, order.size(), map.data(), sum.data(), manager ? tasks : 1);
  weld.run(manager);
  weld.normalise(manager, normals.data());
}

bool weldSoup(const Vector* corners, const Vector* triangleNormals, std::size_t triangles,
              std::vector<Vector>& vertices, std::vector<Vector>& normals, std::vector<int>& faces,
              KUtils::ThreadManager* manager, int tasks) {
  return weldSoup(corners, triangleNormals, triangles, nullptr, vertices, normals, faces, manager, tasks);
}

bool weldSoup(const Vector* corners, const Vector* triangleNormals, std::size_t triangles, const CornerGroups* groups,
              std::vector<Vector>& vertices, std::vector<Vector>& normals, std::vector<int>& faces,
              KUtils::ThreadManager* manager, int tasks) {
  vertices.clear();
  normals.clear();
  faces.clear();
  const std::size_t n = 3 * triangles;
  // Corners are numbered in 32 bits.
  if (triangles > std::size_t(INT_MAX) / 3) return false;
  // Group numbers share their word with the order's marks.
  if (groups && (groups->count >= std::size_t(kHeavy) || std::size_t(groups->first[groups->count]) != n))
    groups = nullptr;
  const bool pooled = tasks > 1 && manager;
  if (!pooled) {
    manager = nullptr;
    tasks = 1;
  }
  try {
    std::unique_ptr<OrderedPoint[]> ordered(new OrderedPoint[n]);
    if (!orderCorners(corners, n, groups, ordered.get(), manager, tasks)) return false;
    // Written for every corner, read only where written.
    std::unique_ptr<int[]> map(new int[n]);
    std::unique_ptr<Vector[]> sum(new Vector[n]);
    {
      const SoupPoints points{ordered.get(), corners, triangleNormals};
      WeldMT<SoupPoints> weld(points, n, map.get(), sum.get(), tasks);
      weld.run(manager);
    }
    ordered.reset();
    std::unique_ptr<int[]> packed(new int[n]);
    PackMT pack(corners, map.get(), sum.get(), packed.get(), n, pooled ? 4 * tasks : 1);
    const std::size_t kept = pack.count(manager, tasks);
    vertices.resize(kept);
    normals.resize(kept);
    faces.resize(n);
    pack.place(manager, tasks, vertices.data(), normals.data(), faces.data());
  } catch (const std::bad_alloc&) {
    std::vector<Vector>().swap(vertices);
    std::vector<Vector>().swap(normals);
    std::vector<int>().swap(faces);
    return false;
  }
  return true;
}

}  // namespace KaloMetaballPlugin
