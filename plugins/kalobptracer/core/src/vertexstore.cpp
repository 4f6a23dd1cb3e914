#include "bptcore/vertexstore.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace bpt {

LightVertexStore::LightVertexStore() { reset(1); }

void LightVertexStore::reset(int threadCount) {
  records.clear();
  nodes.clear();
  leaves.clear();
  rootType = -1;
  rootIndex = -1;
  lock.init(std::max(1, threadCount));
  locking = threadCount >= 2;
}

void LightVertexStore::append(const BPTLightVertex& v, int threadIndex) {
  if (locking) lock.writeLock(threadIndex);
  records.push_back(v);
  if (locking) lock.writeUnlock(threadIndex);
}

int LightVertexStore::buildNode(std::vector<int>& idx, int lo, int hi, bool& isLeaf) {
  float bmin[3], bmax[3];
  for (int a = 0; a < 3; ++a) {
    bmin[a] = std::numeric_limits<float>::max();
    bmax[a] = -std::numeric_limits<float>::max();
  }
  for (int i = lo; i < hi; ++i)
    for (int a = 0; a < 3; ++a) {
      bmin[a] = std::min(bmin[a], records[std::size_t(idx[i])].position[a]);
      bmax[a] = std::max(bmax[a], records[std::size_t(idx[i])].position[a]);
    }
  if (hi - lo <= StoreLeaf::kMaxPoints) {
    StoreLeaf l{};
    std::copy(bmin, bmin + 3, l.bmin);
    std::copy(bmax, bmax + 3, l.bmax);
    l.count = hi - lo;
    for (int i = lo; i < hi; ++i) {
      // Positions and (for now) record indexes; pointers are set after the
      // records are re-packed.
      std::copy(records[std::size_t(idx[i])].position, records[std::size_t(idx[i])].position + 3, l.positions[i - lo]);
      l.points[i - lo] = reinterpret_cast<const BPTLightVertex*>(std::uintptr_t(idx[i]));
    }
    leaves.push_back(l);
    isLeaf = true;
    return int(leaves.size()) - 1;
  }
  int axis = 0;
  for (int a = 1; a < 3; ++a)
    if (bmax[a] - bmin[a] > bmax[axis] - bmin[axis]) axis = a;
  int mid = lo + (hi - lo) / 2;
  std::nth_element(idx.begin() + lo, idx.begin() + mid, idx.begin() + hi, [&](int x, int y) {
    return records[std::size_t(x)].position[axis] < records[std::size_t(y)].position[axis];
  });
  int self = int(nodes.size());
  nodes.push_back(StoreNode{});
  bool firstLeaf = false, secondLeaf = false;
  int first = buildNode(idx, lo, mid, firstLeaf);
  int second = buildNode(idx, mid, hi, secondLeaf);
  StoreNode& n = nodes[std::size_t(self)];
  std::copy(bmin, bmin + 3, n.bmin);
  std::copy(bmax, bmax + 3, n.bmax);
  n.flags = std::uint32_t(axis) | (firstLeaf ? 0x80u : 0u) | (secondLeaf ? 0x40u : 0u);
  n.first = first;
  n.second = second;
  isLeaf = false;
  return self;
}

void LightVertexStore::build() {
  nodes.clear();
  leaves.clear();
  rootType = -1;
  rootIndex = -1;
  if (records.size() < 2) return;
  // The records reach the store in the order the regions that traced them
  // finished, which the schedule decides. Put in an order of their own
  // contents first, the tree, and so the order in which a search meets
  // the records and adds up what they carry, follow only the set: a
  // re-render merges to the same bits.
  std::sort(records.begin(), records.end(), [](const BPTLightVertex& a, const BPTLightVertex& b) {
    if (a.position[0] != b.position[0]) return a.position[0] < b.position[0];
    return std::memcmp(&a, &b, sizeof a) < 0;
  });
  std::vector<int> idx(records.size());
  for (std::size_t i = 0; i < idx.size(); ++i) idx[i] = int(i);
  bool leaf = false;
  rootIndex = buildNode(idx, 0, int(idx.size()), leaf);
  rootType = leaf ? 2 : 0;
  // Re-pack the records leaf by leaf so that a search reads them in order.
  std::vector<BPTLightVertex> packed;
  packed.reserve(records.size());
  for (StoreLeaf& l : leaves)
    for (int i = 0; i < l.count; ++i) {
      packed.push_back(records[std::size_t(reinterpret_cast<std::uintptr_t>(l.points[i]))]);
    }
  records.swap(packed);
  std::size_t k = 0;
  for (StoreLeaf& l : leaves)
    for (int i = 0; i < l.count; ++i) l.points[i] = &records[k++];
}

}  // namespace bpt
