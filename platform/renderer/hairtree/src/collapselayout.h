// The layout of a hierarchy collapsed from the binary one: in the order a
// recursion that makes a node, then the nodes below each of its slots in
// turn, would make them, with the subtrees below a size made as jobs.
#pragma once

#include <algorithm>
#include <cstdint>
#include <new>
#include <vector>

#include "kutils/defaultinit.h"

namespace KUtils {

namespace {

// By binary node, where its subtree ends (end, when `ends`: its nodes are v
// to end[v] - 1, the node after the last of its right children) and the
// number of a leaf among the leaves left to right (leafOf, -1 for an inner
// node); by leaf number, its node (leafNode). In parts as jobs (jobs(n,
// body) runs body(i) for each i < n).
template <class NodeT, class Jobs>
void binaryLayout(const DefaultInitVector<NodeT>& nodes, const Jobs& jobs, bool ends, std::vector<std::int32_t>& end,
                  std::vector<std::int32_t>& leafOf, std::vector<std::int32_t>& leafNode) {
  constexpr std::size_t kPart = 1 << 14;
  const std::size_t n = nodes.size();
  end.assign(ends ? n : 0, 0);
  leafOf.assign(n, -1);
  const int parts = int((n + kPart - 1) / kPart);
  // Leaves by part, then the leaves before each part.
  std::vector<std::int32_t> leaves(std::size_t(parts), 0);
  jobs(parts, [&](int p) {
    const std::size_t first = std::size_t(p) * kPart, last = std::min(n, first + kPart);
    std::int32_t count = 0;
    for (std::size_t v = first; v < last; v++) {
      if (nodes[v].count >= 0) count++;
      if (!ends) continue;
      std::size_t r = v;
      while (nodes[r].count < 0) r = std::size_t(nodes[r].first);
      end[v] = std::int32_t(r + 1);
    }
    leaves[std::size_t(p)] = count;
  });
  std::int32_t before = 0;
  for (std::int32_t& l : leaves) {
    const std::int32_t here = l;
    l = before;
    before += here;
  }
  leafNode.assign(std::size_t(before), 0);
  jobs(parts, [&](int p) {
    const std::size_t first = std::size_t(p) * kPart, last = std::min(n, first + kPart);
    std::int32_t next = leaves[std::size_t(p)];
    for (std::size_t v = first; v < last; v++)
      if (nodes[v].count >= 0) {
        leafNode[std::size_t(next)] = std::int32_t(v);
        leafOf[v] = next++;
      }
  });
}

// Collapses the binary hierarchy below `nodes[0]`. slotsOf(b, slot) puts
// the binary nodes a collapsed node made at inner node b stands for in
// slot, left to right, and returns how many; make(b, at, slot, ref, k)
// writes that node as node `at` of the collapsed hierarchy, ref[i] being
// slot i's collapsed node or -1 - its leaf number. resize(n) makes room for
// the n nodes before any is made. Subtrees of at most `grain` binary nodes
// are counted and made as jobs (jobs(n, body) runs body(i) for each i < n);
// a grain below 1 makes everything here. end and leafOf are binaryLayout's
// (end made when grain > 0). Returns the root's reference.
template <class NodeT, class Jobs, class Slots, class Make, class Resize>
std::int32_t collapseInOrder(const DefaultInitVector<NodeT>& nodes, const std::vector<std::int32_t>& end,
                             const std::vector<std::int32_t>& leafOf, const Jobs& jobs, int grain, const Slots& slotsOf,
                             const Make& make, const Resize& resize) {
  if (nodes.empty()) return 0;
  if (nodes[0].count >= 0) {
    resize(0);
    return -1 - leafOf[0];
  }
  // An inner slot made by a job of its own.
  const auto apart = [&](int b) { return grain > 0 && b != 0 && end[std::size_t(b)] - b <= grain; };
  // The nodes made here, and the subtrees left to jobs in the order the
  // recursion meets them.
  std::int64_t here = 0;
  std::vector<int> subs;
  const auto gather = [&](const auto& self, int b) -> void {
    here++;
    int slot[8];
    const int k = slotsOf(b, slot);
    for (int i = 0; i < k; i++) {
      const int s = slot[i];
      if (nodes[std::size_t(s)].count >= 0) continue;
      if (apart(s))
        subs.push_back(s);
      else
        self(self, s);
    }
  };
  gather(gather, 0);
  const auto count = [&](const auto& self, int b) -> std::int64_t {
    int slot[8];
    const int k = slotsOf(b, slot);
    std::int64_t n = 1;
    for (int i = 0; i < k; i++)
      if (nodes[std::size_t(slot[i])].count < 0) n += self(self, slot[i]);
    return n;
  };
  std::vector<std::int64_t> sizes(subs.size());
  jobs(int(subs.size()), [&](int i) { sizes[std::size_t(i)] = count(count, subs[std::size_t(i)]); });
  std::int64_t total = here;
  for (const std::int64_t n : sizes) total += n;
  if (total > INT32_MAX) throw std::bad_alloc();
  resize(std::size_t(total));
  // Subtree j's nodes start at first[j]; `sub` counts the subtrees met.
  std::vector<std::int32_t> first(subs.size());
  const auto place = [&](const auto& self, int b, std::int32_t& next, bool split, std::size_t& sub) -> std::int32_t {
    const std::int32_t at = next++;
    int slot[8];
    std::int32_t ref[8];
    const int k = slotsOf(b, slot);
    for (int i = 0; i < k; i++) {
      const int s = slot[i];
      if (nodes[std::size_t(s)].count >= 0) {
        ref[i] = -1 - leafOf[std::size_t(s)];
      } else if (split && apart(s)) {
        ref[i] = next;
        first[sub] = next;
        next += std::int32_t(sizes[sub++]);
      } else {
        ref[i] = self(self, s, next, split, sub);
      }
    }
    make(b, at, slot, ref, k);
    return at;
  };
  std::int32_t next = 0;
  std::size_t sub = 0;
  place(place, 0, next, true, sub);
  jobs(int(subs.size()), [&](int i) {
    std::int32_t at = first[std::size_t(i)];
    std::size_t none = 0;
    place(place, subs[std::size_t(i)], at, false, none);
  });
  return 0;
}

}  // namespace

}  // namespace KUtils
