/*
 * Measures, compares, hashes and bounds finished hair trees without changing them. Both kinds of
 * tree share a base that holds the binary nodes, the wide nodes and the segment tables; the base
 * compares and hashes those, and each kind adds its own arrays. Comparison works on stored bits
 * rather than on float values, so it tells whether two builds came out identical, not whether they
 * are geometrically close. Bounds come from the first binary node, which is the root.
 */
#include "hairtree/hairtree.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace KUtils {

namespace {

// Whether two values (arrays of them) hold the same bytes.
template <class T>
bool sameBits(const T& a, const T& b) {
  // Unlike ==, this tells 0.0f from -0.0f and finds a NaN equal to itself when the bits agree.
  // Padding would be compared too, so pass plain numbers or arrays of them, not whole structs.
  return std::memcmp(&a, &b, sizeof(T)) == 0;
}

}  // namespace

std::int64_t StaticHairTree::memoryBytes() const {
  // Capacity is counted rather than size, so room reserved but unused is included; the vectors'
  // own headers are already within sizeof(*this).
  return std::int64_t(sizeof(*this)) + std::int64_t(nodes.capacity() * sizeof(Node)) +
         std::int64_t(wide.capacity() * sizeof(WideNode)) + std::int64_t(oct.capacity() * sizeof(OctNode)) +
         std::int64_t(leaves.capacity() * sizeof(StaticLeaf)) +
         std::int64_t((segmentStrand.capacity() + segmentIndex.capacity()) * sizeof(std::int32_t));
}

std::int64_t MovingHairTree::memoryBytes() const {
  return std::int64_t(sizeof(*this)) + std::int64_t((nodes.capacity() + endNodes.capacity()) * sizeof(Node)) +
         std::int64_t((wide.capacity() + endWide.capacity()) * sizeof(WideNode)) +
         std::int64_t(leaves.capacity() * sizeof(MovingLeaf)) +
         std::int64_t((segmentStrand.capacity() + segmentIndex.capacity()) * sizeof(std::int32_t));
}

bool HairTreeBase::sameNodes(const Nodes& a, const Nodes& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); i++) {
    if (a[i].first != b[i].first || a[i].count != b[i].count) return false;
    for (int k = 0; k < 3; k++)
      if (!sameBits(a[i].lo[k], b[i].lo[k]) || !sameBits(a[i].hi[k], b[i].hi[k])) return false;
  }
  return true;
}

bool HairTreeBase::sameWide(const DefaultInitVector<WideNode>& a, const DefaultInitVector<WideNode>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); i++) {
    const WideNode &x = a[i], &y = b[i];
    // The arrays are compared whole, slots past x.slots included. That works because the collapse
    // zeroes a wide node before filling it, so unused slots match.
    if (x.slots != y.slots || x.lowSlots != y.lowSlots || x.axis != y.axis || x.lowAxis != y.lowAxis ||
        x.highAxis != y.highAxis || !sameBits(x.order, y.order) || !sameBits(x.ref, y.ref) || !sameBits(x.lo, y.lo) ||
        !sameBits(x.hi, y.hi))
      return false;
  }
  return true;
}

bool HairTreeBase::sameHierarchyAs(const HairTreeBase& other) const {
  // The cheap tests come first: the nodes are walked only when the root and both segment tables
  // agree.
  return wideRoot == other.wideRoot && segmentStrand == other.segmentStrand && segmentIndex == other.segmentIndex &&
         sameNodes(nodes, other.nodes) && sameWide(wide, other.wide);
}

bool StaticHairTree::sameTreeAs(const HairTreeBase& other) const {
  // The cast gives null for a tree of the other kind, which therefore never compares equal. The
  // size tests before the loops keep every index into o's arrays in range.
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
        !sameBits(x.p1, y.p1) || !sameBits(x.t0, y.t0) || !sameBits(x.t1, y.t1) || !sameBits(x.q0, y.q0) ||
        !sameBits(x.q1, y.q1))
      return false;
  }
  return true;
}

void StaticHairTree::treeBounds(StaticBox& box) const {
  box.init();
  if (nodes.empty()) return;
  // An empty tree has returned by now, with the box as init() left it.
  box.pmin = Vector(nodes[0].lo[0], nodes[0].lo[1], nodes[0].lo[2]);
  box.pmax = Vector(nodes[0].hi[0], nodes[0].hi[1], nodes[0].hi[2]);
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
  // Each face gets its own velocity, and its position is carried back to time 0. With time0 = 1,
  // time1 = 3 and a low face going from 2 to 6, v0 = 4 / 2 = 2 and pos.pmin = 2 - 1 * 2 = 0. Equal
  // times use a span of 1, which avoids dividing by zero.
  for (int a = 0; a < 3; a++) {
    const float v0 = (endNodes[0].lo[a] - nodes[0].lo[a]) / span;
    const float v1 = (endNodes[0].hi[a] - nodes[0].hi[a]) / span;
    box.pos.pmin[a] = nodes[0].lo[a] - time0 * v0;
    box.pos.pmax[a] = nodes[0].hi[a] - time0 * v1;
    // The low face may move faster than the high one, so the velocities are sorted: v0 = 2 and v1
    // = 1 give a motion range of 1 to 2.
    box.motion.pmin[a] = std::min(v0, v1);
    box.motion.pmax[a] = std::max(v0, v1);
  }
}

namespace {

// FNV-1a of the first `bytes` bytes of each element (the fields, not the
// padding after them) folded into h.
template <class V>
std::uint64_t foldBits(std::uint64_t h, const V& v, std::size_t bytes) {
  for (const auto& e : v) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(&e);
    // The product wraps modulo 2^64, as unsigned arithmetic does. Since each byte is mixed into
    // the running value, the order of bytes matters.
    for (std::size_t i = 0; i < bytes; i++) h = (h ^ p[i]) * 1099511628211ull;
  }
  return h;
}

std::uint64_t foldWord(std::uint64_t h, std::int32_t w) {
  // A one-element array lets foldBits iterate over a single number as it does over a vector.
  const std::int32_t one[1] = {w};
  return foldBits(h, one, sizeof w);
}

}  // namespace

std::uint64_t HairTreeBase::hierarchyBits(std::uint64_t h) const {
  h = foldBits(h, nodes, sizeof(Node));
  // Folding stops at the end of order, so a field placed after it in WideNode would not affect the
  // hash.
  h = foldBits(h, wide, offsetof(WideNode, order) + sizeof(WideNode::order));
  h = foldBits(h, segmentStrand, sizeof(std::int32_t));
  h = foldBits(h, segmentIndex, sizeof(std::int32_t));
  return foldWord(h, wideRoot);
}

std::uint64_t StaticHairTree::treeBits() const {
  std::uint64_t h = hierarchyBits(1469598103934665603ull);
  // Each fold continues from the previous result, so reordering these calls changes the value for
  // the same tree.
  h = foldBits(h, oct, sizeof(OctNode));
  // As with order in the wide nodes, count marks the end of what is hashed in a leaf.
  h = foldBits(h, leaves, offsetof(StaticLeaf, count) + sizeof(std::int32_t));
  return foldWord(h, octRoot);
}

std::uint64_t MovingHairTree::treeBits() const {
  std::uint64_t h = hierarchyBits(1469598103934665603ull);
  h = foldBits(h, endNodes, sizeof(Node));
  h = foldBits(h, endWide, offsetof(WideNode, order) + sizeof(WideNode::order));
  return foldBits(h, leaves, offsetof(MovingLeaf, count) + sizeof(std::int32_t));
}

}  // namespace KUtils
