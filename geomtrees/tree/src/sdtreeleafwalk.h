// The four-lane leaf walk, included once per instruction set by
// sdtreeflat.cpp inside a namespace that first defines the lane types: V
// (four doubles) with + - * /, neg, splat, wide (four floats widened) and
// store; M (four lane masks) from lt, gt and le, with & | and bits (the
// lanes' signs as the low four bits). No include guard: each inclusion is
// a separate copy compiled for its namespace's instruction set.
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
  // Most groups end here.
  if (!crossing) return 0;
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

// The faces of one leaf, as intersectLeafFaces describes.
__attribute__((always_inline)) inline void leafFaces(const SDFaceGroup* g, std::uint32_t first, int count,
                                                     const double org[3], const double dir[3], double tmin, double lo,
                                                     double hi, SDLeafHit& best) {
  // The leaf's lines asked for at once: fetched side by side, not one
  // miss after the other.
  const char* bytes = reinterpret_cast<const char*>(g + first);
  const int groups = (count + 3) / 4;
  for (int k = 0; k < groups * int(sizeof(SDFaceGroup)); k += 64) __builtin_prefetch(bytes + k);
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
