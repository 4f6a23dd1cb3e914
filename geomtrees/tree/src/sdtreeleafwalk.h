// The tree's walk and its four-lane leaf test, included once per
// instruction set by sdtreeflat.cpp inside a namespace that first defines
// the lane types: V (four doubles) with + - * /, neg, splat, wide (four
// floats widened) and store; M (four lane masks) from lt, gt and le, with
// & | and bits (the lanes' signs as the low four bits); and choose(c, yes,
// no), a scalar select without a branch. No include guard: each inclusion
// is a separate copy compiled for its namespace's instruction set.
//
// Every lane does the operations of intersectTreeFace in its order and
// precision, so each lane's answer is that test's bit for bit; the build
// has no contraction into fused multiply-adds that would change them.

// One group against (lo, hi): the lanes hit, with their distances and
// weights.
__attribute__((always_inline)) inline unsigned groupHits(const SDFaceGroup& g, const V& o0, const V& o1, const V& o2,
                                                         const V& d0, const V& d1, const V& d2, const V& lo, double hi,
                                                         double t[4], float w[4][3]) {
  const V e1x = wide(g.e1[0]), e1y = wide(g.e1[1]), e1z = wide(g.e1[2]);
  const V e2x = wide(g.e2[0]), e2y = wide(g.e2[1]), e2z = wide(g.e2[2]);
  const V n0 = e1y * e2z - e1z * e2y, n1 = e1z * e2x - e1x * e2z, n2 = e1x * e2y - e1y * e2x;
  const V dn = n0 * d0 + n1 * d1 + n2 * d2;
  const V q0 = wide(g.p0[0]) - o0, q1 = wide(g.p0[1]) - o1, q2 = wide(g.p0[2]) - o2;
  const V dist = n0 * q0 + n1 * q1 + n2 * q2;
  const V zero = splat(0.0);
  const V below = dist - lo * dn, above = dist - splat(hi) * dn;
  const int crossing = bits((lt(below, zero) & gt(above, zero)) | (gt(below, zero) & lt(above, zero)));
  // No branch on the crossing alone: most groups of a leaf the ray passes
  // through cross it, and foretelling which costs more than the weights of
  // the few that do not (their lanes are masked out below).
  const V th = dist / dn;
  const V r0 = q0 - d0 * th, r1 = q1 - d1 * th, r2 = q2 - d2 * th;
  const V c0 = r1 * d2 - r2 * d1, c1 = r2 * d0 - r0 * d2, c2 = r0 * d1 - r1 * d0;
  const V beta = (e2x * c0 + e2y * c1 + e2z * c2) / dn;
  const V gamma = neg(e1x * c0 + e1y * c1 + e1z * c2) / dn;
  const V one = splat(1.0);
  unsigned mask = unsigned(crossing & bits(le(beta * beta, beta) & le((gamma - one + beta) * gamma, zero)));
  if (!mask) return 0;
  const V w0 = one - beta - gamma;
  double tl[4], w0l[4], bl[4], gl[4];
  store(tl, th);
  store(w0l, w0);
  store(bl, beta);
  store(gl, gamma);
  for (int i = 0; i < 4; i++) {
    if (!(mask >> i & 1)) continue;
    t[i] = tl[i];
    w[i][0] = float(w0l[i]);
    w[i][1] = float(bl[i]);
    w[i][2] = float(gl[i]);
  }
  return mask;
}

// The faces of one leaf (`count` faces in groups from `g` on), as
// intersectFlat describes.
__attribute__((always_inline)) inline void leafFaces(const SDFaceGroup* g, std::uint32_t first, int count,
                                                     const double org[3], const double dir[3], double tmin, double lo,
                                                     double hi, SDLeafHit& best) {
  const int groups = (count + 3) / 4;
  const V d0 = splat(dir[0]), d1 = splat(dir[1]), d2 = splat(dir[2]);
  const V o0 = splat(org[0]), o1 = splat(org[1]), o2 = splat(org[2]);
  const V los = splat(lo);
  for (int k = 0; k < groups; k++) {
    const SDFaceGroup& gr = g[first + std::uint32_t(k)];
    // Each face is tested against the nearest hit before it; a group at
    // once against the hit before the group, and a face it finds again
    // alone against what its own predecessors in the group found (a nearer
    // bound only ever takes hits away).
    const double b = best.t < hi ? best.t : hi;
    double th[4];
    float wh[4][3];
    unsigned mask = groupHits(gr, o0, o1, o2, d0, d1, d2, los, b, th, wh);
    for (int lane = 0; mask; lane++, mask >>= 1) {
      if (!(mask & 1) || !(th[lane] > tmin && th[lane] < best.t)) continue;
      double tl = th[lane];
      float wl[3] = {wh[lane][0], wh[lane][1], wh[lane][2]};
      const double now = best.t < hi ? best.t : hi;
      if (now != b) {
        const Vector p0(gr.p0[0][lane], gr.p0[1][lane], gr.p0[2][lane]);
        const Vector e1(gr.e1[0][lane], gr.e1[1][lane], gr.e1[2][lane]);
        const Vector e2(gr.e2[0][lane], gr.e2[1][lane], gr.e2[2][lane]);
        const Vector dv{float(dir[0]), float(dir[1]), float(dir[2])};
        if (!intersectTreeFace(p0, e1, e2, org, dv, lo, now, tl, wl) || !(tl > tmin && tl < best.t)) continue;
      }
      best.face = 4 * std::uint64_t(first + std::uint32_t(k)) + std::uint64_t(lane) + 1;
      best.t = tl;
      best.w[0] = wl[0];
      best.w[1] = wl[1];
      best.w[2] = wl[2];
    }
  }
}

// A leaf's face groups asked for, all of them (up to 2 KiB): the walk asks
// for the next leaf's when it starts on the one before, and they arrive
// while that one is tested.
__attribute__((always_inline)) inline void askForLeaf(const SDFaceGroup* groups, SDFlatNode leaf) {
  const char* bytes = reinterpret_cast<const char*>(groups + leaf.index());
  const std::uint32_t size = (leaf.count + 3) / 4 * std::uint32_t(sizeof(SDFaceGroup));
  const std::uint32_t end = size < 2048 ? size : 2048;
  for (std::uint32_t k = 0; k < end; k += 64) __builtin_prefetch(bytes + k);
  // A group that starts in a line's upper part reaches into one more.
  if (end) __builtin_prefetch(bytes + end - 1);
}

// The walk of the whole copy, as intersectFlat describes.
__attribute__((always_inline)) inline void treeWalk(const SDFlatTree& tree, const double org[3], const double dir[3],
                                                    double tmin, double tmax, SDLeafHit& found, SDLeafVisit visit,
                                                    void* context) {
  found = SDLeafHit{0, tmax, {0, 0, 0}};
  double inv[3];
  double entry = tmin, exit = tmax;
  for (int a = 0; a < 3; a++) {
    double r = 1.0 / dir[a];
    if (r > 1e18) r = 1e18;
    if (r < -1e18) r = -1e18;
    inv[a] = r;
    double t0 = (double(tree.lo[a]) - org[a]) * r, t1 = (double(tree.hi[a]) - org[a]) * r;
    if (t0 > t1) {
      const double s = t0;
      t0 = t1;
      t1 = s;
    }
    if (t0 > entry) entry = t0;
    if (t1 < exit) exit = t1;
  }
  if (!(entry <= exit * 1.0000009536743164)) return;
  // "origin < split, or origin == split and the ray not going up" as one
  // comparison: against the next double below the origin for such a ray
  // (none lies between the two; a NaN stays a NaN and compares false).
  double side[3];
  for (int a = 0; a < 3; a++) side[a] = dir[a] <= 0.0 ? __builtin_nextafter(org[a], -__builtin_inf()) : org[a];
  const double growth = tree.growth, shrink = tree.shrink;
  struct Item {
    std::uint32_t node;
    double lo, hi;
  };
  // One place more than the walk keeps: the descent writes its far child
  // at the top whether it keeps it or not.
  constexpr int kStack = 128;
  static_assert(kStack > kSDTreeDeepestSplit + 1, "a pending far child of every level a build makes has a place");
  Item stack[kStack + 1];
  int sp = 0;
  const std::uint64_t& best = found.face;
  const double& bestT = found.t;
  const SDFlatNode* const flat = tree.nodes;
  const SDFaceGroup* const groups = tree.groups;
  // Down from node `at` to a leaf over the interval (lo, hi), the near child
  // first, the far one kept for later when the interval reaches it; hi ends
  // as the leaf's end of the interval. Without branches on the ray's side
  // of the plane, which the processor cannot foretell: the far child is
  // written to the top of the stack every time and kept when the interval
  // reaches both.
  const auto descend = [&](std::uint32_t at, double lo, double& hi) {
    const double loShrunk = lo * shrink;
    SDFlatNode node = flat[at];
    while (!node.isLeaf()) {
      const int a = node.axis();
      const std::uint32_t kids = node.index();
      const double split = double(node.split);
      const double ts = (split - org[a]) * inv[a];
      // The low child is the near one when the origin is below the plane,
      // or on it with the ray not going up.
      const unsigned lowFirst = unsigned(side[a] < split);
      const unsigned nearOnly = unsigned(ts > hi * growth) | unsigned(ts <= 0.0);
      const unsigned farOnly = ~nearOnly & unsigned(ts < loShrunk) & 1u;
      const unsigned both = ~(nearOnly | farOnly) & 1u;
      stack[sp] = Item{kids + lowFirst, ts, hi};
      sp += int(both & unsigned(sp < kStack));
      hi = choose(both, ts, hi);
      at = kids + (lowFirst ^ farOnly ^ 1u);
      node = flat[at];
    }
    return node;
  };
  double lo = entry, hi = exit;
  SDFlatNode leaf = descend(0, lo, hi);
  askForLeaf(groups, leaf);
  for (;;) {
    // The leaf after this one is found before this one is tested, and its
    // groups asked for: they arrive while this one is tested, where
    // they would otherwise be waited for after it. The pending interval
    // starts where this leaf's ends, so a hit that rules it out has ended
    // the walk already; only a stack that overflowed (a tree deeper than it)
    // can leave one to rule out, and then the walk takes back what finding
    // it pushed and goes on as if it had never looked.
    const int pending = sp;
    Item next{0, 0.0, 0.0};
    SDFlatNode nextLeaf{};
    if (pending > 0) {
      next = stack[--sp];
      nextLeaf = descend(next.node, next.lo, next.hi);
      askForLeaf(groups, nextLeaf);
    }
    const double loLimit = lo * 0.99999 - 1e-5, hiLimit = hi * 1.00001 + 1e-5;
    const double a = tmin > loLimit ? tmin : loLimit;
    if (visit) visit(context, leaf.index(), int(leaf.count));
    if (leaf.count) leafFaces(groups, leaf.index(), int(leaf.count), org, dir, tmin, a, hiLimit, found);
    if (best && bestT <= hi * growth) break;
    if (pending > 0 && !(best && next.lo > bestT)) {
      leaf = nextLeaf;
      lo = next.lo;
      hi = next.hi;
      continue;
    }
    if (pending > 0) sp = pending - 1;
    // The next pending far child that can still hold a nearer hit.
    bool more = false;
    while (sp > 0) {
      const Item it = stack[--sp];
      if (best && it.lo > bestT) continue;
      lo = it.lo;
      hi = it.hi;
      leaf = descend(it.node, lo, hi);
      askForLeaf(groups, leaf);
      more = true;
      break;
    }
    if (!more) break;
  }
}
