/*
 * Stores flake records in a pool and answers which one lies closest to a line through a query
 * point. Records are inserted first, then build sorts them into a binary tree of boxes whose
 * leaves hold copied centres and pointers back to the records. The search walks that tree with a
 * shrinking distance limit, so it sees records only as they stood at the last build. Re-packing
 * may move records within the pool so that those of one leaf lie side by side.
 */
#include <algorithm>
#include <cmath>
#include <vector>

#include "carpaint/flakemap.h"

namespace KUtils {

namespace {

// Child pointers are untyped, so these bits tell the search whether to cast a child to a leaf or a
// node. They share flags with the split axis, 0 to 2, in the low two bits.
constexpr std::uint32_t kLeftLeaf = 0x80;
constexpr std::uint32_t kRightLeaf = 0x40;

void boundsOf(FlakeRecord* const* pts, int n, float bmin[3], float bmax[3]) {
  for (int a = 0; a < 3; a++) {
    // The box starts inside out so that the first point sets both ends; with no points it stays
    // that way.
    bmin[a] = 1e20f;
    bmax[a] = -1e20f;
  }
  for (int i = 0; i < n; i++) {
    const float c[3] = {pts[i]->x, pts[i]->y, pts[i]->z};
    for (int a = 0; a < 3; a++) {
      bmin[a] = std::min(bmin[a], c[a]);
      bmax[a] = std::max(bmax[a], c[a]);
    }
  }
}

float coord(const FlakeRecord* r, int axis) { return axis == 0 ? r->x : axis == 1 ? r->y : r->z; }

// Squared distance of p from the box (per-axis excess outside it).
float boxDistance2(const float bmin[3], const float bmax[3], const Vector& p) {
  // For a box from 0 to 1 on each axis and p = (3, 0.5, -2), the excesses are 2, 0 and 2, giving
  // 8. A point inside gives 0.
  float d2 = 0.0f;
  for (int a = 0; a < 3; a++) {
    float e = 0.0f;
    if (p[a] < bmin[a]) e = bmin[a] - p[a];
    if (p[a] > bmax[a]) e = p[a] - bmax[a];
    d2 += e * e;
  }
  return d2;
}

}  // namespace

FlakesMapData::FlakesMapData() { reset(1); }

FlakesMapData::~FlakesMapData() = default;

// Frees the records as well as the tree, so pointers handed out earlier are dead. A thread count
// of zero or less becomes 1.
void FlakesMapData::reset(int threadCount) {
  records.freeAll();
  nodes.freeAll();
  leaves.freeAll();
  root = nullptr;
  rootType = -1;
  maxDepth = 0;
  threads = threadCount > 0 ? threadCount : 1;
}

// The tree does not learn of the new record until build runs again.
void FlakesMapData::insert(const FlakeRecord& r) { *records.newElement() = r; }

void FlakesMapData::clear() {
  records.freeAll();
  nodes.freeAll();
  leaves.freeAll();
  spare.freeAll();
  root = nullptr;
  rootType = -1;
  maxDepth = 0;
}

std::int64_t FlakesMapData::memory() const {
  return records.getAllocatedBytes() + nodes.getAllocatedBytes() + leaves.getAllocatedBytes();
}

// Reorders pts in place and returns a leaf or a node, with isLeaf telling the caller which. Both
// sides of a split get at least one point, so the recursion ends and no leaf is empty.
void* FlakesMapData::buildNode(FlakeRecord** pts, int n, int depth, bool& isLeaf) {
  maxDepth = std::max(maxDepth, depth);
  if (n <= FlakeLeaf::kMaxPoints) {
    FlakeLeaf* leaf = leaves.newElement();
    boundsOf(pts, n, leaf->bmin, leaf->bmax);
    leaf->count = n;
    for (int i = 0; i < n; i++) {
      // Centres are copied so that a scan need not read the records themselves.
      leaf->centre[i][0] = pts[i]->x;
      leaf->centre[i][1] = pts[i]->y;
      leaf->centre[i][2] = pts[i]->z;
      leaf->points[i] = pts[i];
    }
    isLeaf = true;
    return leaf;
  }
  FlakeNode* node = nodes.newElement();
  boundsOf(pts, n, node->bmin, node->bmax);
  const float ex = node->bmax[0] - node->bmin[0], ey = node->bmax[1] - node->bmin[1],
              ez = node->bmax[2] - node->bmin[2];
  int axis = 0;
  if (ey > ex) axis = 1;
  if (ez > ex && ez > ey) axis = 2;
  double sum = 0.0;
  for (int i = 0; i < n; i++) sum += coord(pts[i], axis);
  // The mean is summed in double, but rounding to float can still land on the largest coordinate
  // and put every point on the left.
  float split = float(sum / double(n));
  int left = 0;
  for (int i = 0; i < n; i++)
    if (coord(pts[i], axis) <= split) std::swap(pts[i], pts[left++]);
  // The axis is the widest one, so no extent here means no extent on any axis. Ten copies become 5
  // and 5.
  if ((left == 0 || left == n) && !(node->bmax[axis] > node->bmin[axis])) {
    // Copies of one point: halves by index keep the tree shallow.
    left = n / 2;
  } else if (left == 0 || left == n) {
    // Every point on one side: one point alone goes to the other, so that
    // each step takes at least one point off.
    int pick = 0;
    for (int i = 1; i < n; i++) {
      const float c = coord(pts[i], axis), b = coord(pts[pick], axis);
      if (left == 0 ? c < b : c > b) pick = i;
    }
    if (left == 0) {
      std::swap(pts[0], pts[pick]);
      left = 1;
      split = coord(pts[0], axis);
    } else {
      std::swap(pts[n - 1], pts[pick]);
      left = n - 1;
      split = coord(pts[n - 1], axis);
    }
  }
  node->flags = std::uint32_t(axis);
  node->split = split;
  node->spare = 0.0f;
  bool leftLeaf = false, rightLeaf = false;
  // The node is written again after these calls return, so the pool must not move its elements as
  // it grows.
  node->left = buildNode(pts, left, depth + 1, leftLeaf);
  node->right = buildNode(pts + left, n - left, depth + 1, rightLeaf);
  if (leftLeaf) node->flags |= kLeftLeaf;
  if (rightLeaf) node->flags |= kRightLeaf;
  isLeaf = false;
  return node;
}

// Replaces the old tree but keeps the records. With repack set, a record pointer obtained earlier
// may afterwards show another record's contents.
void FlakesMapData::build(int repack) {
  root = nullptr;
  rootType = -1;
  maxDepth = 0;
  nodes.freeAll();
  leaves.freeAll();
  const int n = records.getCount();
  // Fewer than two records leave no tree, and nearest then returns null.
  if (n < 2) return;
  std::vector<FlakeRecord*> pts;
  pts.reserve(std::size_t(n));
  for (auto* b = records.getFirstBlock(); b; b = b->next)
    for (int i = 0; i < b->used; i++) pts.push_back(&b->elements[i]);
  bool isLeaf = false;
  root = buildNode(pts.data(), n, 0, isLeaf);
  // 2 marks a leaf as root, 0 a node and -1 no tree; root is untyped, so the search relies on
  // this.
  rootType = isLeaf ? 2 : 0;
  // The leaves point at the records now: the list is not needed any more,
  // and the re-packing below is better done without it.
  std::vector<FlakeRecord*>().swap(pts);
  if (!repack) return;
  // Records of one leaf side by side, leaf after leaf, in the same blocks:
  // moved in place along the cycles of the permutation, so that no second
  // copy of the records is ever made.
  struct Span {
    FlakeRecord* begin;
    std::uint32_t first;  // index of its first record
  };
  // Blocks can lie in memory in another order than in the list, so each lookup direction has its
  // own sorted table. With blocks of 4 and 3 records, index 5 is element 1 of the second.
  std::vector<Span> byIndex, byAddress;
  {
    std::uint32_t index = 0;
    for (auto* b = records.getFirstBlock(); b; b = b->next) {
      byIndex.push_back({b->elements, index});
      index += std::uint32_t(b->used);
    }
    byAddress = byIndex;
    std::sort(byAddress.begin(), byAddress.end(), [](const Span& x, const Span& y) { return x.begin < y.begin; });
  }
  const auto indexOf = [&](const FlakeRecord* r) {
    const auto s = std::upper_bound(byAddress.begin(), byAddress.end(), r,
                                    [](const FlakeRecord* q, const Span& x) { return q < x.begin; }) -
                   1;
    return s->first + std::uint32_t(r - s->begin);
  };
  const auto recordAt = [&](std::uint32_t index) {
    const auto s = std::upper_bound(byIndex.begin(), byIndex.end(), index,
                                    [](std::uint32_t i, const Span& x) { return i < x.first; }) -
                   1;
    return s->begin + (index - s->first);
  };
  // source[p]: the index of the record that goes to index p.
  std::vector<std::uint32_t> source;
  source.reserve(std::size_t(n));
  // Each record sits in exactly one leaf, so source becomes a permutation of all n indices.
  for (auto* b = leaves.getFirstBlock(); b; b = b->next)
    for (int i = 0; i < b->used; i++) {
      const FlakeLeaf& leaf = b->elements[i];
      for (int k = 0; k < leaf.count; k++) source.push_back(indexOf(leaf.points[k]));
    }
  for (std::uint32_t start = 0; start < source.size(); start++) {
    if (source[start] == start) continue;
    // With source = {2, 0, 1}, record 0 is held, 2 moves to 0, 1 moves to 2, and the held one
    // lands at 1. Without the held copy the first move would destroy record 0.
    const FlakeRecord held = *recordAt(start);
    std::uint32_t j = start;
    for (;;) {
      const std::uint32_t k = source[j];
      // Marking the slot as settled makes the outer loop skip the rest of this cycle.
      source[j] = j;
      if (k == start) {
        *recordAt(j) = held;
        break;
      }
      *recordAt(j) = *recordAt(k);
      j = k;
    }
  }
  // This walk must visit leaves in the same order as the one that filled source, or the leaves
  // would point at each other's records.
  std::uint32_t p = 0;
  for (auto* b = leaves.getFirstBlock(); b; b = b->next)
    for (int i = 0; i < b->used; i++) {
      FlakeLeaf& leaf = b->elements[i];
      for (int k = 0; k < leaf.count; k++) leaf.points[k] = recordAt(p++);
    }
}

void FlakesMapData::scanLeaf(const FlakeLeaf* leaf, const Vector& p, const Vector& d, float& best2,
                             const FlakeRecord*& best) const {
  if (boxDistance2(leaf->bmin, leaf->bmax, p) >= best2) return;
  for (int i = 0; i < leaf->count; i++) {
    const float vx = leaf->centre[i][0] - p.x, vy = leaf->centre[i][1] - p.y, vz = leaf->centre[i][2] - p.z;
    const float t = vx * d.x + vy * d.y + vz * d.z;
    // Squared distance from the line through p along d, which holds for d of unit length. With v =
    // (3, 4, 0) and d = (1, 0, 0), t is 3 and d2 is 25 - 9 = 16.
    const float d2 = vx * vx + vy * vy + vz * vz - t * t;
    // Strict comparison: the first of equal candidates stays, and one exactly at the caller's
    // bound is not taken.
    if (d2 < best2) {
      best2 = d2;
      best = leaf->points[i];
    }
  }
}

// If a tree exists but nothing beats bound2, the result is null and dist2 equals bound2.
const FlakeRecord* FlakesMapData::nearest(const Vector& p, const Vector& d, float bound2, float& dist2) const {
  const FlakeRecord* best = nullptr;
  float best2 = bound2;
  if (!root) return nullptr;
  if (rootType == 2) {
    scanLeaf(static_cast<const FlakeLeaf*>(root), p, d, best2, best);
  } else {
    // The stack never holds more than one entry per level of the tree.
    const FlakeNode* fixed[256];
    std::vector<const FlakeNode*> grown;
    const FlakeNode** stack = fixed;
    // One-sided splits can make the tree very deep, so beyond a maxDepth of 254 the stack moves to
    // the heap.
    if (maxDepth + 2 > 256) {
      grown.resize(std::size_t(maxDepth) + 2);
      stack = grown.data();
    }
    int top = 0;
    stack[top++] = static_cast<const FlakeNode*>(root);
    while (top > 0) {
      const FlakeNode* node = stack[--top];
      while (node) {
        // Tested when a node is taken up, not when pushed, because best2 may have shrunk in
        // between.
        if (boxDistance2(node->bmin, node->bmax, p) >= best2) break;
        const int axis = int(node->flags & 3u);
        // The side of the split only sets the visiting order. Both children are still considered,
        // so points equal to split may lie on either side.
        const bool goLeft = p[axis] <= node->split;
        void* nearChild = goLeft ? node->left : node->right;
        void* farChild = goLeft ? node->right : node->left;
        const bool nearLeaf = (node->flags & (goLeft ? kLeftLeaf : kRightLeaf)) != 0;
        const bool farLeaf = (node->flags & (goLeft ? kRightLeaf : kLeftLeaf)) != 0;
        // The stack holds nodes only, so a far leaf is scanned at once, even before the near
        // child.
        if (farLeaf)
          scanLeaf(static_cast<const FlakeLeaf*>(farChild), p, d, best2, best);
        else
          stack[top++] = static_cast<const FlakeNode*>(farChild);
        if (nearLeaf) {
          scanLeaf(static_cast<const FlakeLeaf*>(nearChild), p, d, best2, best);
          node = nullptr;
        } else {
          node = static_cast<const FlakeNode*>(nearChild);
        }
      }
    }
  }
  dist2 = best2;
  return best;
}

}  // namespace KUtils
