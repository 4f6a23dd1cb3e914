// The four-lane face test of the tree's traversal copy. Each lane does the
// operations of intersectTreeFace in its order and precision (double), so
// each lane's answer is
// that test's bit for bit; the build has no contraction into fused
// multiply-adds that would change them.
#include "kgeom/sdtreeflat.h"

#include <sys/mman.h>

#include <cstdint>

#include "kgeom/sdtree.h"

namespace KUtils {

namespace {
typedef double D4 __attribute__((vector_size(32)));
typedef float F4 __attribute__((vector_size(16)));
typedef long long M4 __attribute__((vector_size(32)));
typedef int I4 __attribute__((vector_size(16)));

inline D4 wide(const float* p) {
  F4 f;
  __builtin_memcpy(&f, p, sizeof f);
  return __builtin_convertvector(f, D4);
}
inline D4 splat(double x) { return D4{x, x, x, x}; }
}  // namespace

namespace {

// One group against (lo, hi): the lanes hit, with their distances and
// weights. Inlined into each build of the leaf walk below.
__attribute__((always_inline)) inline unsigned groupHits(const SDFaceGroup& g, const double org[3], const D4& d0,
                                                         const D4& d1, const D4& d2, double lo, double hi, double t[4],
                                                         float w[4][3]) {
  const D4 e1x = wide(g.e1[0]), e1y = wide(g.e1[1]), e1z = wide(g.e1[2]);
  const D4 e2x = wide(g.e2[0]), e2y = wide(g.e2[1]), e2z = wide(g.e2[2]);
  const D4 n0 = e1y * e2z - e1z * e2y, n1 = e1z * e2x - e1x * e2z, n2 = e1x * e2y - e1y * e2x;
  const D4 dn = n0 * d0 + n1 * d1 + n2 * d2;
  const D4 q0 = wide(g.p0[0]) - org[0], q1 = wide(g.p0[1]) - org[1], q2 = wide(g.p0[2]) - org[2];
  const D4 dist = n0 * q0 + n1 * q1 + n2 * q2;
  const D4 below = dist - lo * dn, above = dist - hi * dn;
  const M4 across = ((below < 0.0) & (above > 0.0)) | ((below > 0.0) & (above < 0.0));
  const I4 inside = __builtin_convertvector(across, I4);
  // The lanes' signs in one register move: most groups end here.
#if defined(__SSE__)
  const int crossing = __builtin_ia32_movmskps(reinterpret_cast<F4>(inside));
#else
  const int crossing = (inside[0] & 1) | (inside[1] & 2) | (inside[2] & 4) | (inside[3] & 8);
#endif
  if (!crossing) return 0;
  const D4 th = dist / dn;
  const D4 r0 = q0 - d0 * th, r1 = q1 - d1 * th, r2 = q2 - d2 * th;
  const D4 c0 = r1 * d2 - r2 * d1, c1 = r2 * d0 - r0 * d2, c2 = r0 * d1 - r1 * d0;
  const D4 beta = (e2x * c0 + e2y * c1 + e2z * c2) / dn;
  const D4 gamma = -(e1x * c0 + e1y * c1 + e1z * c2) / dn;
  const M4 ok = (beta * beta <= beta) & ((gamma - 1.0 + beta) * gamma <= 0.0);
  const D4 w0 = 1.0 - beta - gamma;
  unsigned mask = 0;
  for (int i = 0; i < 4; i++) {
    if (!(crossing >> i & 1) || !ok[i]) continue;
    mask |= 1u << i;
    t[i] = th[i];
    w[i][0] = float(w0[i]);
    w[i][1] = float(beta[i]);
    w[i][2] = float(gamma[i]);
  }
  return mask;
}

}  // namespace

namespace {

// The leaf walk, compiled twice below: for processors with AVX2 and for
// any other.
__attribute__((always_inline)) inline void leafFaces(const SDFaceGroup* g, std::uint32_t first, int count,
                                                     const double org[3], const double dir[3], double tmin, double lo,
                                                     double hi, SDLeafHit& best) {
  // The leaf's lines asked for at once: fetched side by side, not one
  // miss after the other.
  const char* bytes = reinterpret_cast<const char*>(g + first);
  const int groups = (count + 3) / 4;
  for (int k = 0; k < groups * int(sizeof(SDFaceGroup)); k += 64) __builtin_prefetch(bytes + k);
  const D4 d0 = splat(dir[0]), d1 = splat(dir[1]), d2 = splat(dir[2]);
  for (int k = 0; k < groups; k++) {
    const SDFaceGroup& gr = g[first + std::uint32_t(k)];
    // Each face is tested against the nearest hit before it; a group at
    // once against the hit before the group, and a face it finds again
    // alone against what its own predecessors in the group found (a nearer
    // bound only ever takes hits away).
    const double b = best.t < hi ? best.t : hi;
    double th[4];
    float wh[4][3];
    unsigned mask = groupHits(gr, org, d0, d1, d2, lo, b, th, wh);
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

__attribute__((target("avx2"))) void leafFacesAvx2(const SDFaceGroup* g, std::uint32_t first, int count,
                                                   const double org[3], const double dir[3], double tmin, double lo,
                                                   double hi, SDLeafHit& best) {
  leafFaces(g, first, count, org, dir, tmin, lo, hi, best);
}
void leafFacesPlain(const SDFaceGroup* g, std::uint32_t first, int count, const double org[3], const double dir[3],
                    double tmin, double lo, double hi, SDLeafHit& best) {
  leafFaces(g, first, count, org, dir, tmin, lo, hi, best);
}

using LeafWalk = void (*)(const SDFaceGroup*, std::uint32_t, int, const double*, const double*, double, double, double,
                          SDLeafHit&);
// Chosen at the first call rather than by the loader (an indirect function
// resolved while relocating runs before the sanitizers' runtimes start).
LeafWalk chooseLeafWalk() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") ? leafFacesAvx2 : leafFacesPlain;
}

}  // namespace

void intersectLeafFaces(const SDFaceGroup* g, std::uint32_t first, int count, const double org[3], const double dir[3],
                        double tmin, double lo, double hi, SDLeafHit& best) {
  static const LeafWalk walk = chooseLeafWalk();
  walk(g, first, count, org, dir, tmin, lo, hi, best);
}

void adviseLargePages(void* p, std::size_t bytes) {
  constexpr std::uintptr_t kLarge = std::uintptr_t(1) << 21;
  const std::uintptr_t begin = (reinterpret_cast<std::uintptr_t>(p) + kLarge - 1) & ~(kLarge - 1);
  const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(p) + bytes) & ~(kLarge - 1);
  if (p && end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

}  // namespace KUtils
