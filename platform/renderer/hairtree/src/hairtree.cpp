#include "kalo/hairtree.h"

#include <algorithm>
#include <cmath>

#include "kalo/hairribbon.h"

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

template <class NodeT>
void setBox(NodeT& n, const Item* items, int count, int which) {
  for (int a = 0; a < 3; a++) {
    n.lo[a] = 1e20f;
    n.hi[a] = -1e20f;
  }
  for (int i = 0; i < count; i++)
    for (int a = 0; a < 3; a++) {
      n.lo[a] = std::min(n.lo[a], items[i].lo[which][a]);
      n.hi[a] = std::max(n.hi[a], items[i].hi[which][a]);
    }
}

// Median split on the widest axis of the centres; leaves of up to four.
template <class NodeT>
void build(std::vector<NodeT>& nodes, std::vector<NodeT>* endNodes, Item* items, int begin, int end, int depth = 0) {
  const int index = int(nodes.size());
  nodes.emplace_back();
  if (endNodes) endNodes->emplace_back();
  setBox(nodes[index], items + begin, end - begin, 0);
  if (endNodes) setBox((*endNodes)[index], items + begin, end - begin, 1);
  if (end - begin <= kLeafSize) {
    nodes[index].first = begin;
    nodes[index].count = end - begin;
    if (endNodes) (*endNodes)[index] = nodes[index], setBox((*endNodes)[index], items + begin, end - begin, 1);
    return;
  }
  float clo[3] = {1e20f, 1e20f, 1e20f}, chi[3] = {-1e20f, -1e20f, -1e20f};
  for (int i = begin; i < end; i++)
    for (int a = 0; a < 3; a++) {
      clo[a] = std::min(clo[a], items[i].c[a]);
      chi[a] = std::max(chi[a], items[i].c[a]);
    }
  int axis = 0;
  for (int a = 1; a < 3; a++)
    if (chi[a] - clo[a] > chi[axis] - clo[axis]) axis = a;
  // Binned surface-area split on the widest axis of the centres; the
  // median when the centres coincide or no bin boundary separates them.
  int mid = begin + (end - begin) / 2;
  const float extent = chi[axis] - clo[axis];
  // Deep down only medians, so that the traversal stack always suffices.
  if (extent > 0.0f && depth < kSahDepth) {
    constexpr int kBins = 16;
    float blo[kBins][3], bhi[kBins][3];
    int cnt[kBins] = {};
    for (int b = 0; b < kBins; b++)
      for (int a = 0; a < 3; a++) {
        blo[b][a] = 1e20f;
        bhi[b][a] = -1e20f;
      }
    auto binOf = [&](const Item& it) {
      const int b = int(float(kBins) * (it.c[axis] - clo[axis]) / extent);
      return b < 0 ? 0 : (b >= kBins ? kBins - 1 : b);
    };
    for (int i = begin; i < end; i++) {
      const int b = binOf(items[i]);
      cnt[b]++;
      for (int a = 0; a < 3; a++) {
        blo[b][a] = std::min(blo[b][a], std::min(items[i].lo[0][a], items[i].lo[1][a]));
        bhi[b][a] = std::max(bhi[b][a], std::max(items[i].hi[0][a], items[i].hi[1][a]));
      }
    }
    auto area = [](const float lo[3], const float hi[3]) {
      const float dx = hi[0] - lo[0], dy = hi[1] - lo[1], dz = hi[2] - lo[2];
      return dx < 0.0f ? 0.0f : dx * dy + dy * dz + dz * dx;
    };
    float rightCost[kBins];
    float lo[3] = {1e20f, 1e20f, 1e20f}, hi[3] = {-1e20f, -1e20f, -1e20f};
    int n = 0;
    for (int b = kBins - 1; b > 0; b--) {
      n += cnt[b];
      for (int a = 0; a < 3; a++) {
        lo[a] = std::min(lo[a], blo[b][a]);
        hi[a] = std::max(hi[a], bhi[b][a]);
      }
      rightCost[b] = area(lo, hi) * float(n);
    }
    for (int a = 0; a < 3; a++) {
      lo[a] = 1e20f;
      hi[a] = -1e20f;
    }
    n = 0;
    float best = 1e30f;
    int split = -1;
    for (int b = 0; b + 1 < kBins; b++) {
      n += cnt[b];
      for (int a = 0; a < 3; a++) {
        lo[a] = std::min(lo[a], blo[b][a]);
        hi[a] = std::max(hi[a], bhi[b][a]);
      }
      if (n == 0 || n == end - begin) continue;
      const float cost = area(lo, hi) * float(n) + rightCost[b + 1];
      if (cost < best) {
        best = cost;
        split = b;
      }
    }
    if (split >= 0) {
      Item* m = std::partition(items + begin, items + end, [&](const Item& it) { return binOf(it) <= split; });
      mid = int(m - items);
    }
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

// The ray against a box: whether its slab interval meets [lower, upper].
inline bool hitsBox(const float lo[3], const float hi[3], const float o[3], const float inv[3], float lower,
                    float upper) {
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

// Leaves name segments by position: puts the segment records in the order
// the build left the items in.
template <class Seg>
void inLeafOrder(const std::vector<Item>& items, std::vector<Seg>& segs, std::vector<std::int32_t>& segmentStrand,
                 std::vector<std::int32_t>& segmentIndex) {
  std::vector<Seg> ordered(segs.size());
  std::vector<std::int32_t> strandOrdered(segs.size()), indexOrdered(segs.size());
  for (size_t i = 0; i < items.size(); i++) {
    ordered[i] = segs[items[i].seg];
    strandOrdered[i] = segmentStrand[items[i].seg];
    indexOrdered[i] = segmentIndex[items[i].seg];
  }
  segs.swap(ordered);
  segmentStrand.swap(strandOrdered);
  segmentIndex.swap(indexOrdered);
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

}  // namespace

StaticHairTree::StaticHairTree(const StrandSample& sample) {
  const HairStrandTable* table = sample.table;
  if (!table) return;
  const PtrArray<Vector>& pos = sample.knotPositions();
  const PtrArray<Vector> tan = tangentsOf(sample);
  const int strands = table->knotCounts.count();
  const bool haveFirst = table->firstKnots.count() == strands;
  std::vector<Item> items;
  int k0 = 0;
  for (int s = 0; s < strands; s++) {
    const int n = table->knotCounts[s];
    const int first = haveFirst ? table->firstKnots[s] : k0;
    k0 += n > 0 ? n : 0;
    if (n < 2 || !strandFits(first, n, pos.count()) || !strandFits(first, n, tan.count())) continue;
    for (int i = 0; i + 1 < n; i++) {
      Seg sg{pos[first + i], pos[first + i + 1], tan[first + i], tan[first + i + 1]};
      Item it;
      segmentBox(sg.p0, sg.p1, sg.t0, sg.t1, it.lo[0], it.hi[0]);
      for (int a = 0; a < 3; a++) {
        it.lo[1][a] = it.lo[0][a];
        it.hi[1][a] = it.hi[0][a];
        it.c[a] = 0.5f * (it.lo[0][a] + it.hi[0][a]);
      }
      it.seg = int(segs.size());
      segs.push_back(sg);
      segmentStrand.push_back(s);
      segmentIndex.push_back(i);
      items.push_back(it);
    }
  }
  if (items.empty()) return;
  build<Node>(nodes, nullptr, items.data(), 0, int(items.size()));
  inLeafOrder(items, segs, segmentStrand, segmentIndex);
}

std::int64_t StaticHairTree::memoryBytes() const {
  return std::int64_t(sizeof(*this)) + std::int64_t(nodes.capacity() * sizeof(Node)) +
         std::int64_t(segs.capacity() * sizeof(Seg)) +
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
      const Seg& s = segs[i];
      HairTreeHit h;
      if (testSegment(o, d, lower, best, s.p0, s.p1, s.t0, s.t1, h)) {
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

int StaticHairTree::treeIntersectRay(RayRecord& ray, int baseId, int, GenericPrimitive* prim) const {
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
    if (trace(rays.origin[r], d, lower[r], std::min(upper[i], hits.dist[r]), rays.skipId[r], baseId, h)) {
      writeHit(hits, r, h, baseId, prim);
      any = 1;
    }
  }
  if (any) hits.noHitYet = 0;
  return any;
}

void StaticHairTree::treeBounds(StaticBox& box) const {
  box.init();
  if (nodes.empty()) return;
  box.pmin = Vector(nodes[0].lo[0], nodes[0].lo[1], nodes[0].lo[2]);
  box.pmax = Vector(nodes[0].hi[0], nodes[0].hi[1], nodes[0].hi[2]);
}

MovingHairTree::MovingHairTree(const StrandSample& start, const StrandSample& end) {
  const HairStrandTable* table = start.table;
  if (!table) return;
  time0 = start.time;
  time1 = end.time;
  const PtrArray<Vector>& pos0 = start.knotPositions();
  const PtrArray<Vector>& pos1 = end.knotPositions();
  const PtrArray<Vector> tan0 = tangentsOf(start);
  const PtrArray<Vector> tan1 = tangentsOf(end);
  const int strands = table->knotCounts.count();
  const bool haveFirst = table->firstKnots.count() == strands;
  std::vector<Item> items;
  int k0 = 0;
  for (int s = 0; s < strands; s++) {
    const int n = table->knotCounts[s];
    const int first = haveFirst ? table->firstKnots[s] : k0;
    k0 += n > 0 ? n : 0;
    if (n < 2) continue;
    if (!strandFits(first, n, pos0.count()) || !strandFits(first, n, pos1.count()) ||
        !strandFits(first, n, tan0.count()) || !strandFits(first, n, tan1.count()))
      continue;
    for (int i = 0; i + 1 < n; i++) {
      const int k = first + i;
      Seg sg{{pos0[k], pos1[k]}, {pos0[k + 1], pos1[k + 1]}, {tan0[k], tan1[k]}, {tan0[k + 1], tan1[k + 1]}};
      Item it;
      for (int e = 0; e < 2; e++) segmentBox(sg.p0[e], sg.p1[e], sg.t0[e], sg.t1[e], it.lo[e], it.hi[e]);
      for (int a = 0; a < 3; a++) it.c[a] = 0.25f * (it.lo[0][a] + it.hi[0][a] + it.lo[1][a] + it.hi[1][a]);
      it.seg = int(segs.size());
      segs.push_back(sg);
      segmentStrand.push_back(s);
      segmentIndex.push_back(i);
      items.push_back(it);
    }
  }
  if (items.empty()) return;
  build<Node>(nodes, &endNodes, items.data(), 0, int(items.size()));
  inLeafOrder(items, segs, segmentStrand, segmentIndex);
}

std::int64_t MovingHairTree::memoryBytes() const {
  return std::int64_t(sizeof(*this)) + std::int64_t((nodes.capacity() + endNodes.capacity()) * sizeof(Node)) +
         std::int64_t(segs.capacity() * sizeof(Seg)) +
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
      const Seg& s = segs[i];
      HairTreeHit h;
      if (testSegment(o, d, lower, best, s.p0[0] * g + s.p0[1] * f, s.p1[0] * g + s.p1[1] * f,
                      s.t0[0] * g + s.t0[1] * f, s.t1[0] * g + s.t1[1] * f, h)) {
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

int MovingHairTree::treeIntersectRay(RayRecord& ray, int baseId, int, GenericPrimitive* prim) const {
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
    if (trace(rays.origin[r], d, rays.time[r], lower[r], std::min(upper[i], hits.dist[r]), rays.skipId[r], baseId, h)) {
      writeHit(hits, r, h, baseId, prim);
      any = 1;
    }
  }
  if (any) hits.noHitYet = 0;
  return any;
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

}  // namespace KUtils
