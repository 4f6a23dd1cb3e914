// The light-vertex store of vertex merging: records appended during a pass,
// a kd-tree of boxes with leaves of at most eight points built over them
// when the pass ends, and the radius search over it.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "bptcore/lightvertex.h"
#include "kutils/locks.h"

namespace bpt {

struct StoreNode {
  float bmin[3], bmax[3];
  std::uint32_t flags;         // bits 0-1 split axis, bit 7 first child is a leaf, bit 6 second child is a leaf
  std::int32_t first, second;  // indexes into the nodes or the leaves
};

struct StoreLeaf {
  static constexpr int kMaxPoints = 8;
  float bmin[3], bmax[3];
  std::int32_t count;
  float positions[kMaxPoints][3];
  const BPTLightVertex* points[kMaxPoints];
};

class LightVertexStore {
 public:
  LightVertexStore();
  // Empties the store for a render on threadCount threads: appends and
  // searches lock only when two or more threads use it.
  void reset(int threadCount);
  void append(const BPTLightVertex& v, int threadIndex);
  // Builds the tree and re-packs the records in tree order; fewer than two
  // records build none.
  void build();
  int count() const { return int(records.size()); }
  // -1 no tree, 0 internal root, 2 the root is a single leaf.
  int rootKind() const { return rootType; }
  // Calls f for every record strictly closer than sqrt(r2) to p; takes the
  // read side of the lock for threadIndex when locking is on.
  template <class F>
  void search(const float p[3], float r2, int threadIndex, F&& f) const;
  const std::vector<BPTLightVertex>& all() const { return records; }

 private:
  int buildNode(std::vector<int>& idx, int lo, int hi, bool& isLeaf);
  template <class F>
  void serveLeaf(const StoreLeaf& l, const float p[3], float r2, F& f) const;
  template <class F>
  void walk(int node, const float p[3], float r2, F& f) const;
  static bool outOfReach(const float bmin[3], const float bmax[3], const float p[3], float r2);

  std::vector<BPTLightVertex> records;
  std::vector<StoreNode> nodes;
  std::vector<StoreLeaf> leaves;
  int rootType = -1;
  int rootIndex = -1;
  bool locking = false;
  mutable KUtils::PerThreadRWLock lock;
};

inline bool LightVertexStore::outOfReach(const float bmin[3], const float bmax[3], const float p[3], float r2) {
  for (int a = 0; a < 3; ++a) {
    if (p[a] < bmin[a] && (p[a] - bmin[a]) * (p[a] - bmin[a]) > r2) return true;
    if (p[a] > bmax[a] && (p[a] - bmax[a]) * (p[a] - bmax[a]) > r2) return true;
  }
  return false;
}

template <class F>
void LightVertexStore::serveLeaf(const StoreLeaf& l, const float p[3], float r2, F& f) const {
  for (int i = 0; i < l.count; ++i) {
    float dx = l.positions[i][0] - p[0], dy = l.positions[i][1] - p[1], dz = l.positions[i][2] - p[2];
    if (dx * dx + dy * dy + dz * dz < r2) f(*l.points[i]);
  }
}

template <class F>
void LightVertexStore::walk(int node, const float p[3], float r2, F& f) const {
  // Recursive over first children, iterative over second ones: the depth
  // is the tree's, which the median split keeps logarithmic.
  for (;;) {
    const StoreNode& n = nodes[std::size_t(node)];
    if (outOfReach(n.bmin, n.bmax, p, r2)) return;
    if (n.flags & 0x80) {
      serveLeaf(leaves[std::size_t(n.first)], p, r2, f);
    } else {
      walk(n.first, p, r2, f);
    }
    if (n.flags & 0x40) {
      const StoreLeaf& l = leaves[std::size_t(n.second)];
      if (!outOfReach(l.bmin, l.bmax, p, r2)) serveLeaf(l, p, r2, f);
      return;
    }
    node = n.second;
  }
}

template <class F>
void LightVertexStore::search(const float p[3], float r2, int threadIndex, F&& f) const {
  if (locking) lock.readLock(threadIndex);
  if (rootType == 2) {
    serveLeaf(leaves[std::size_t(rootIndex)], p, r2, f);
  } else if (rootType == 0) {
    walk(rootIndex, p, r2, f);
  }
  if (locking) lock.readUnlock(threadIndex);
}

}  // namespace bpt
