#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#include "boxpad.h"
#include "collapselayout.h"
#include "hairtree/hairtree.h"
#include "treebuild.h"

namespace KUtils {

namespace {

// The box of a segment's two knots with their half-widths, padded.
void segmentBox(const Vector& p0, const Vector& p1, const Vector& t0, const Vector& t1, float lo[3], float hi[3]) {
  const float h0 = 0.5f * t0.length(), h1 = 0.5f * t1.length();
  for (int a = 0; a < 3; a++) {
    lo[a] = std::min(p0[a] - h0, p1[a] - h1);
    hi[a] = std::max(p0[a] + h0, p1[a] + h1);
    padBoxAxis(lo[a], hi[a]);
  }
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

// make(knot, k) for every segment k of the strands kept (knot: its first
// knot) on the build's threads, each segment's strand and its index in the
// strand noted.
template <class Make>
void forEachSegment(BuildThreads& pool, int strands, const StrandSegments& at,
                    DefaultInitVector<std::int32_t>& segmentStrand, DefaultInitVector<std::int32_t>& segmentIndex,
                    const Make& make) {
  pool.forRange(0, strands, [&](int, int begin, int end) {
    for (int s = begin; s < end; s++) {
      const int first = at.firstKnot[std::size_t(s)], k0 = at.start[std::size_t(s)];
      for (int i = 0; i < at.start[std::size_t(s) + 1] - k0; i++) {
        const int k = k0 + i;
        make(first + i, k);
        segmentStrand[std::size_t(k)] = s;
        segmentIndex[std::size_t(k)] = i;
      }
    }
  });
}

// Leaves name segments by position: puts the strand and index of the
// segment at position `at` of the build's order (strandOf and indexOf by
// segment) where the leaves name it.
template <class ItemsT>
void placeSegment(const ItemsT& items, const DefaultInitVector<std::int32_t>& strandOf,
                  const DefaultInitVector<std::int32_t>& indexOf, DefaultInitVector<std::int32_t>& segmentStrand,
                  DefaultInitVector<std::int32_t>& segmentIndex, int at) {
  const std::size_t from = std::size_t(items[std::size_t(at)].seg);
  segmentStrand[std::size_t(at)] = strandOf[from];
  segmentIndex[std::size_t(at)] = indexOf[from];
}

// Every leaf's segments (those of the binary leaf leafNode[k] for leaf k:
// positions first to first + count - 1 of the items in the build's order)
// in lanes, empty ones zeros: place(item) first puts the strand (into
// `strands`) and index of the segment at position `item`, then put(leaf,
// lane, item) fills a lane with it, read from the sample. The leaves are
// made by the chunks of the body returned, each written whole by the thread
// that fills it, beside the collapses, which read none of what they write.
template <class Leaf, class NodeT, class Place, class Put>
auto leafFiller(DefaultInitVector<Leaf>& leaves, const DefaultInitVector<NodeT>& nodes,
                const std::vector<std::int32_t>& leafNode, const DefaultInitVector<std::int32_t>& strands, Place place,
                Put put) {
  leaves.resize(leafNode.size());
  return [&leaves, &nodes, &leafNode, &strands, place, put](int, int begin, int end) {
    for (int k = begin; k < end; k++) {
      Leaf& l = leaves[std::size_t(k)];
      const NodeT& n = nodes[std::size_t(leafNode[std::size_t(k)])];
      const std::int32_t first = n.first, count = n.count;
      std::memset(static_cast<void*>(&l), 0, sizeof l);
      l.first = first;
      l.count = count;
      for (int i = 0; i < count; i++) {
        place(first + i);
        put(l, i, first + i);
        l.strand[i] = strands[std::size_t(first + i)];
      }
    }
  };
}

// The size of the subtrees the collapses make as jobs: enough of them that
// every thread has several to take; on one thread, none.
int collapseGrain(const BuildThreads& pool, std::size_t nodes) {
  const int threads = pool.workerCount() + 1;
  return threads > 1 ? std::max(1024, int(nodes / std::size_t(16 * threads))) : 0;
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
  StaticItems items(static_cast<std::size_t>(total));
  DefaultInitVector<std::int32_t> strandOf(static_cast<std::size_t>(total)), indexOf(static_cast<std::size_t>(total));
  BuildThreads pool(threads, total);
  const auto segment = [&](int knot) { return Seg{pos[knot], pos[knot + 1], tan[knot], tan[knot + 1]}; };
  forEachSegment(pool, table->knotCounts.count(), at, strandOf, indexOf, [&](int knot, int k) {
    const Seg sg = segment(knot);
    StaticItem& it = items[std::size_t(k)];
    segmentBox(sg.p0, sg.p1, sg.t0, sg.t1, it.lo, it.hi);
    it.seg = k;
    it.bin = 0;
  });
  buildTree<Node>(nodes, nullptr, items, pool);
  segmentStrand.resize(std::size_t(total));
  segmentIndex.resize(std::size_t(total));
  const auto place = [&](int at) { placeSegment(items, strandOf, indexOf, segmentStrand, segmentIndex, at); };
  const BuildJobs jobs = pool.jobs();
  const int grain = collapseGrain(pool, nodes.size());
  BinaryLayout layout;
  std::vector<std::int32_t> leafNode;
  binaryLayout(nodes, jobs, grain > 0, layout.end, layout.leafOf, leafNode);
  ChunksBeside fill(pool.get(), 0, int(leafNode.size()),
                    leafFiller(leaves, nodes, leafNode, segmentStrand, place, [&](StaticLeaf& l, int i, int item) {
                      const Seg sg = segment(at.firstKnot[std::size_t(segmentStrand[std::size_t(item)])] +
                                             segmentIndex[std::size_t(item)]);
                      for (int a = 0; a < 3; a++) {
                        l.p0[a][i] = sg.p0[a];
                        l.p1[a][i] = sg.p1[a];
                        l.t0[a][i] = sg.t0[a];
                        l.t1[a][i] = sg.t1[a];
                      }
                      l.q0[i] = 0.25f * dot(sg.t0, sg.t0);
                      l.q1[i] = 0.25f * dot(sg.t1, sg.t1);
                    }));
  collapse(jobs, grain, layout);
  makeOct(jobs, grain, layout);
  fill.wait();
  // Held for the render: no room past what the tree has.
  nodes.shrink_to_fit();
  wide.shrink_to_fit();
  oct.shrink_to_fit();
  leaves.shrink_to_fit();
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
  Items items(static_cast<std::size_t>(total));
  DefaultInitVector<std::int32_t> strandOf(static_cast<std::size_t>(total)), indexOf(static_cast<std::size_t>(total));
  BuildThreads pool(threads, total);
  const auto segment = [&](int knot) {
    const int n = knot + 1;
    return Seg{{pos0[knot], pos1[knot]}, {pos0[n], pos1[n]}, {tan0[knot], tan1[knot]}, {tan0[n], tan1[n]}};
  };
  forEachSegment(pool, table->knotCounts.count(), at, strandOf, indexOf, [&](int knot, int k) {
    const Seg sg = segment(knot);
    Item& it = items[std::size_t(k)];
    for (int e = 0; e < 2; e++) segmentBox(sg.p0[e], sg.p1[e], sg.t0[e], sg.t1[e], it.lo[e], it.hi[e]);
    for (int a = 0; a < 3; a++) it.c[a] = 0.25f * (it.lo[0][a] + it.hi[0][a] + it.lo[1][a] + it.hi[1][a]);
    it.seg = k;
  });
  buildTree<Node>(nodes, &endNodes, items, pool);
  segmentStrand.resize(std::size_t(total));
  segmentIndex.resize(std::size_t(total));
  const auto place = [&](int at) { placeSegment(items, strandOf, indexOf, segmentStrand, segmentIndex, at); };
  const BuildJobs jobs = pool.jobs();
  const int grain = collapseGrain(pool, nodes.size());
  BinaryLayout layout;
  std::vector<std::int32_t> leafNode;
  binaryLayout(nodes, jobs, grain > 0, layout.end, layout.leafOf, leafNode);
  ChunksBeside fill(pool.get(), 0, int(leafNode.size()),
                    leafFiller(leaves, nodes, leafNode, segmentStrand, place, [&](MovingLeaf& l, int i, int item) {
                      const Seg sg = segment(at.firstKnot[std::size_t(segmentStrand[std::size_t(item)])] +
                                             segmentIndex[std::size_t(item)]);
                      for (int e = 0; e < 2; e++)
                        for (int a = 0; a < 3; a++) {
                          l.p0[e][a][i] = sg.p0[e][a];
                          l.p1[e][a][i] = sg.p1[e][a];
                          l.t0[e][a][i] = sg.t0[e][a];
                          l.t1[e][a][i] = sg.t1[e][a];
                        }
                    }));
  collapse(jobs, grain, layout, &endNodes, &endWide);
  fill.wait();
  // Held for the render: no room past what the tree has.
  nodes.shrink_to_fit();
  endNodes.shrink_to_fit();
  wide.shrink_to_fit();
  endWide.shrink_to_fit();
  leaves.shrink_to_fit();
}

void HairTreeBase::collapse(const BuildJobs& jobs, int grain, const BinaryLayout& layout, const Nodes* ends,
                            DefaultInitVector<WideNode>* endWide) {
  // A wide node's slots: the binary node's children, an inner child giving
  // its two children instead.
  const auto slotsOf = [&](int node, int slot[8]) {
    const Node& n = nodes[std::size_t(node)];
    int k = 0;
    for (const int child : {node + 1, int(n.first)}) {
      const Node& cn = nodes[std::size_t(child)];
      if (cn.count >= 0) {
        slot[k++] = child;
      } else {
        slot[k++] = child + 1;
        slot[k++] = cn.first;
      }
    }
    return k;
  };
  const auto make = [&](int node, std::int32_t at, const int slot[8], const std::int32_t ref[8], int k) {
    const Node& n = nodes[std::size_t(node)];
    WideNode w;
    std::memset(static_cast<void*>(&w), 0, sizeof w);
    w.axis = std::int8_t(-1 - n.count);
    const Node& low = nodes[std::size_t(node) + 1];
    const Node& high = nodes[std::size_t(n.first)];
    w.lowSlots = std::int8_t(low.count >= 0 ? 1 : 2);
    w.lowAxis = std::int8_t(low.count >= 0 ? -1 : -1 - low.count);
    w.highAxis = std::int8_t(high.count >= 0 ? -1 : -1 - high.count);
    w.slots = std::int8_t(k);
    for (int octant = 0; octant < 8; octant++)
      w.order[octant] =
          nearFirstOrder(w, Vector(octant & 1 ? -1.0f : 1.0f, octant & 2 ? -1.0f : 1.0f, octant & 4 ? -1.0f : 1.0f));
    for (int i = 0; i < k; i++) {
      const Node& sn = nodes[std::size_t(slot[i])];
      for (int a = 0; a < 3; a++) {
        w.lo[a][i] = sn.lo[a];
        w.hi[a][i] = sn.hi[a];
      }
      w.ref[i] = ref[i];
    }
    wide[std::size_t(at)] = w;
    if (endWide) {
      WideNode& e = (*endWide)[std::size_t(at)];
      e = w;
      for (int i = 0; i < k; i++) {
        const Node& sn = (*ends)[std::size_t(slot[i])];
        for (int a = 0; a < 3; a++) {
          e.lo[a][i] = sn.lo[a];
          e.hi[a][i] = sn.hi[a];
        }
      }
    }
  };
  const auto resize = [&](std::size_t n) {
    wide.resize(n);
    if (endWide) endWide->resize(n);
  };
  wideRoot = collapseInOrder(nodes, layout.end, layout.leafOf, jobs, grain, slotsOf, make, resize);
}

}  // namespace KUtils
