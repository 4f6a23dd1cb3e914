#include <algorithm>
#include <cstring>
#include <limits>

#include "collapselayout.h"
#include "hairtree/hairtree.h"

namespace KUtils {

// The eight-wide nodes a ray is expected to reach fewest: a node stands for
// a cut of the binary hierarchy below it into two to eight slots, and a ray
// reaches a node about as often as its box's surface, so the cuts are
// chosen for the least sum of the nodes' surfaces over the whole tree
// rather than opened largest first, which leaves many nodes of two or
// three slots above the leaves. cost(v, k), the least sum below the slots
// when v is cut into k of them, is made from the children's for every k at
// once.
std::vector<std::uint8_t> StaticHairTree::octPlan(const BuildJobs& jobs, int grain, const BinaryLayout& layout) const {
  constexpr double kNone = std::numeric_limits<double>::infinity();
  // The plan holds at [8 v] the slots v is cut into when it is a node, at
  // [8 v + k - 1] (k > 1) the slots of k that go to the lower-centre child.
  std::vector<std::uint8_t> plan(8 * nodes.size(), 0);
  if (nodes.empty()) return plan;
  // The subtrees of at most `grain` nodes below the root are planned as
  // jobs first, in the order the recursion meets them.
  struct Planned {
    double c[8];
    int most;
  };
  const std::vector<std::int32_t>& end = layout.end;
  const auto apart = [&](std::size_t v) { return grain > 0 && v != 0 && end[v] - std::int32_t(v) <= grain; };
  std::vector<std::size_t> subs;
  const auto gather = [&](const auto& self, std::size_t v) -> void {
    if (nodes[v].count >= 0) return;
    if (apart(v)) {
      subs.push_back(v);
      return;
    }
    self(self, v + 1);
    self(self, std::size_t(nodes[v].first));
  };
  gather(gather, 0);
  std::vector<Planned> planned(subs.size());
  // cost(v, k) into c[k - 1], the plan of v and those below it made (with
  // `sub`, the subtrees planned apart taken from `planned`, sub counting
  // those met); the recursion is as deep as the hierarchy. Returns the most
  // slots v can be cut into (its leaves, at most eight): c holds no more.
  const auto costs = [&](const auto& self, std::size_t v, double c[8], std::size_t* sub) -> int {
    const Node& nv = nodes[v];
    if (sub && apart(v) && nv.count < 0) {
      const Planned& p = planned[(*sub)++];
      std::memcpy(c, p.c, sizeof p.c);
      return p.most;
    }
    if (nv.count >= 0) {
      c[0] = 0.0;
      return 1;
    }
    double low[8], high[8];
    const int lows = self(self, v + 1, low, sub);
    const int highs = self(self, std::size_t(nv.first), high, sub);
    const int most = std::min(8, lows + highs);
    double least = kNone;
    for (int k = 2; k <= most; k++) {
      double best = kNone;
      for (int k1 = std::max(1, k - highs); k1 <= std::min(lows, k - 1); k1++) {
        const double total = low[k1 - 1] + high[k - k1 - 1];
        if (total < best) {
          best = total;
          plan[8 * v + std::size_t(k) - 1] = std::uint8_t(k1);
        }
      }
      c[k - 1] = best;
      // Of equals, more slots: fewer levels.
      if (best <= least && best < kNone) {
        least = best;
        plan[8 * v] = std::uint8_t(k);
      }
    }
    const double dx = double(nv.hi[0]) - double(nv.lo[0]), dy = double(nv.hi[1]) - double(nv.lo[1]),
                 dz = double(nv.hi[2]) - double(nv.lo[2]);
    c[0] = dx * dy + dy * dz + dz * dx + least;
    return most;
  };
  jobs(int(subs.size()), [&](int i) {
    Planned& p = planned[std::size_t(i)];
    p.most = costs(costs, subs[std::size_t(i)], p.c, nullptr);
  });
  double root[8];
  std::size_t sub = 0;
  costs(costs, 0, root, &sub);
  return plan;
}

void StaticHairTree::makeOct(const BuildJobs& jobs, int grain, const BinaryLayout& layout) {
  const std::vector<std::uint8_t> plan = octPlan(jobs, grain, layout);
  // The slots in left-to-right order, as the plan cuts the node.
  const auto slotsOf = [&](int node, int slot[8]) {
    int count = 0;
    const auto cut = [&](const auto& self, int b, int k) -> void {
      if (k == 1) {
        slot[count++] = b;
        return;
      }
      const int low = plan[8 * std::size_t(b) + std::size_t(k) - 1];
      self(self, b + 1, low);
      self(self, nodes[std::size_t(b)].first, k - low);
    };
    cut(cut, node, plan[8 * std::size_t(node)]);
    return count;
  };
  const auto make = [&](int node, std::int32_t at, const int slot[8], const std::int32_t ref[8], int count) {
    OctNode w;
    std::memset(static_cast<void*>(&w), 0, sizeof w);
    for (int i = 0; i < count; i++) {
      const Node& sn = nodes[std::size_t(slot[i])];
      for (int a = 0; a < 3; a++) {
        w.lo[a][i] = sn.lo[a];
        w.hi[a][i] = sn.hi[a];
      }
      w.ref[i] = ref[i];
    }
    // The plain walk's order below `node` for each octant: the nearer child
    // of each binary node first, down to the slots (those of a binary node
    // b cut into k are the k from `first` on, left to right), made for the
    // eight octants at once: a binary node's order for an octant is its
    // children's, the nearer one's first.
    struct Visits {
      std::uint32_t order[8];
      int slots;
    };
    const auto visits = [&](const auto& self, int b, int k, int first, Visits& out) -> void {
      if (k == 1) {
        for (std::uint32_t& o : out.order) o = std::uint32_t(first);
        out.slots = 1;
        return;
      }
      const Node& bn = nodes[std::size_t(b)];
      const int low = plan[8 * std::size_t(b) + std::size_t(k) - 1];
      Visits l, h;
      self(self, b + 1, low, first, l);
      self(self, bn.first, k - low, first + low, h);
      const int axisBit = 1 << (-1 - bn.count);
      for (int octant = 0; octant < 8; octant++)
        out.order[octant] = octant & axisBit ? h.order[octant] | l.order[octant] << 3 * h.slots
                                             : l.order[octant] | h.order[octant] << 3 * l.slots;
      out.slots = l.slots + h.slots;
    };
    Visits all;
    visits(visits, node, count, 0, all);
    for (int octant = 0; octant < 8; octant++)
      w.order[octant] = all.order[octant] | std::uint32_t((1 << count) - 1) << 24;
    oct[std::size_t(at)] = w;
  };
  octRoot = collapseInOrder(nodes, layout.end, layout.leafOf, jobs, grain, slotsOf, make,
                            [&](std::size_t n) { oct.resize(n); });
}

}  // namespace KUtils
