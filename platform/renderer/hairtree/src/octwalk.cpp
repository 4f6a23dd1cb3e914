#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "hairtree/hairtree.h"
#include "leaflanes.h"
#include "raysetup.h"
#include "treedepth.h"
#include "walkbuild.h"

namespace KUtils {

namespace {

#if defined(__x86_64__) || defined(__i386__)

// The eight-wide walk decides every box and segment as the four-wide one
// does, and for the same reasons: a slot's box lies inside those of the
// binary nodes between it and its eight-wide node, which the walk leaves
// untested; the slots are visited in the plain walk's order (each binary
// node's nearer child first by the ray's sign on its axis), the order word
// of the ray's octant giving it; a waiting slot is tested again only when
// the nearest hit moved since it passed. Along a path every node pushes at
// most seven slots for each binary level it stands for.
constexpr int kOctStack = 7 * (kSahDepth + 32);

// A ray's origin and reciprocal direction in eight lanes.
struct OctLanes {
  __m256 o[3], inv[3];
};

// hitsBox for the eight slots of an eight-wide node: the lanes that fail,
// as the lanes of a vector (all bits set where t0 passed t1); `entry` is
// t0 by lane.
KALO_AVX2 __attribute__((always_inline)) inline __m256 missesBoxes8(const float (*lo)[8], const float (*hi)[8],
                                                                    const OctLanes& ray, __m256 lower, __m256 upper,
                                                                    __m256& entry) {
  __m256 t0 = lower, t1 = upper;
#pragma GCC unroll 3
  for (int a = 0; a < 3; a++) {
    const __m256 n = _mm256_mul_ps(_mm256_sub_ps(_mm256_load_ps(lo[a]), ray.o[a]), ray.inv[a]);
    const __m256 f = _mm256_mul_ps(_mm256_sub_ps(_mm256_load_ps(hi[a]), ray.o[a]), ray.inv[a]);
    // As hitsBoxes: minps(a, b) is a < b ? a : b, maxps(a, b) a > b ? a : b.
    const __m256 near = _mm256_min_ps(f, n), far = _mm256_max_ps(n, f);
    t0 = _mm256_max_ps(near, t0);
    t1 = _mm256_min_ps(far, t1);
  }
  entry = t0;
  return _mm256_cmp_ps(t0, t1, _CMP_GT_OQ);
}

// For each mask of the slots a node's ray visits (bit i: the slot visited
// i-th), the visiting positions of all but the first, farthest first, in
// bytes 0 to 6, and their count in byte 7: the pushes of a node as one
// permutation, with no branch on how many there are.
constexpr std::array<std::uint64_t, 256> waitingPositions() {
  std::array<std::uint64_t, 256> table{};
  for (int visit = 1; visit < 256; visit++) {
    std::uint64_t bytes = 0;
    int n = 0;
    for (int i = 7; i > 0; i--) {
      if (!(visit >> i & 1) || !(visit & ((1 << i) - 1))) continue;
      bytes |= std::uint64_t(i) << 8 * n++;
    }
    table[std::size_t(visit)] = bytes | std::uint64_t(n) << 56;
  }
  return table;
}
constexpr std::array<std::uint64_t, 256> kWaiting = waitingPositions();

// The eight-wide walk from `root` (its box rootLo, rootHi yet to be tested):
// leaf(index) tests a leaf against `best` and lowers it on a hit. Nodes and
// leaves are both four lines long; of the slots a node leaves waiting the
// two nearest are asked for when they are pushed (the slot taken at once is
// read at once; the farther ones wait long, and most are dropped unread).
template <class Oct, class Leaf>
KALO_AVX2 __attribute__((always_inline)) inline void walkOct(const Oct* oct, const void* leaves, std::int32_t root,
                                                             const float rootLo[3], const float rootHi[3],
                                                             const Vector& d, const RaySetup& rs, float flo,
                                                             double& best, Leaf&& leaf) {
  // The stack holds each waiting slot and where the ray entered its box:
  // against a bound that is no longer the one it passed against, the box
  // passes exactly when that entry is not past the bound (it passed, so the
  // entry is not past any face's exit, and neither can turn a NaN). A node
  // writes all eight lanes of its pushes, so both arrays end with eight
  // spare entries; two before the bottom hold the root for the prefetches
  // of a node that pushes less than two.
  const int octant = rayOctant(d);
  OctLanes lanes;
  for (int a = 0; a < 3; a++) {
    lanes.o[a] = _mm256_set1_ps(rs.o[a]);
    lanes.inv[a] = _mm256_set1_ps(rs.inv[a]);
  }
  const __m256 lower = _mm256_set1_ps(flo);
  const __m256i shifts = _mm256_setr_epi32(0, 3, 6, 9, 12, 15, 18, 21);
  const __m256i three = _mm256_set1_epi32(7);
  // A reference's four lines: nodes (>= 0) and leaves (-1 - leaf) are both
  // 256 bytes apart, so one sum of a base and r ^ (r >> 31) without a branch.
  const char* const bases[2] = {reinterpret_cast<const char*>(oct), static_cast<const char*>(leaves)};
  const auto prefetch = [&](std::int32_t ref) __attribute__((always_inline)) {
    const char* line = bases[std::uint32_t(ref) >> 31] + std::size_t(std::uint32_t(ref ^ (ref >> 31))) * 256;
    __builtin_prefetch(line);
    __builtin_prefetch(line + 64);
    __builtin_prefetch(line + 128);
    __builtin_prefetch(line + 192);
  };
  alignas(32) std::int32_t refStore[kOctStack + 2 + 8];
  alignas(32) float entryStore[kOctStack + 2 + 8];
  std::int32_t* const refs = refStore + 2;
  float* const entries = entryStore + 2;
  refs[-2] = refs[-1] = root;
  int top = 0;
  // The boxes' bound for `best`, which only a leaf lowers.
  float fup = boxUpper(best);
  if (!hitsBox(rootLo, rootHi, rs.o, rs.inv, flo, fup)) return;
  std::int32_t ref = root;
  for (;;) {
    if (ref < 0) {
      leaf(-1 - ref);
      fup = boxUpper(best);
    } else {
      const Oct& w = oct[std::size_t(ref)];
      const std::uint32_t order = w.order[octant];
      __m256 entry;
      const __m256 misses = missesBoxes8(w.lo, w.hi, lanes, lower, _mm256_set1_ps(fup), entry);
      // Lane i of the order's slots is the slot visited i-th: the misses in
      // visiting order.
      const __m256i slotAt = _mm256_and_si256(_mm256_srlv_epi32(_mm256_set1_epi32(int(order)), shifts), three);
      const int visit = ~_mm256_movemask_ps(_mm256_permutevar8x32_ps(misses, slotAt)) & int(order >> 24);
      if (visit) {
        // The farther ones wait, the farthest deepest.
        const std::uint64_t waiting = kWaiting[std::size_t(visit)];
        const __m256i slots =
            _mm256_permutevar8x32_epi32(slotAt, _mm256_cvtepu8_epi32(_mm_cvtsi64_si128(std::int64_t(waiting))));
        _mm256_storeu_si256(
            reinterpret_cast<__m256i*>(refs + top),
            _mm256_permutevar8x32_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(w.ref)), slots));
        _mm256_storeu_ps(entries + top, _mm256_permutevar8x32_ps(entry, slots));
        top += int(waiting >> 56);
        prefetch(refs[top - 1]);
        prefetch(refs[top - 2]);
        ref = w.ref[order >> 3 * __builtin_ctz(unsigned(visit)) & 7];
        continue;
      }
    }
    for (;;) {
      if (top == 0) return;
      --top;
      if (!(entries[top] > fup)) {
        ref = refs[top];
        break;
      }
    }
  }
}

#endif

}  // namespace

KALO_AVX2 bool StaticHairTree::traceOctAvx2(const double o[3], const Vector& d, double lower, double upper,
                                            std::int64_t skip, int baseId, HairTreeHit& hit) const {
#if defined(__x86_64__) || defined(__i386__)
  if (nodes.empty()) return false;
  const RaySetup rs(o, d);
  const float flo = boxLower(lower);
  double best = upper;
  bool found = false;
  static_assert(sizeof(StaticLeaf) == 256, "the walk fetches four lines a leaf");
  const LaneRay ray(o, d, lower);
  walkOct(
      oct.data(), leaves.data(), octRoot, nodes[0].lo, nodes[0].hi, d, rs, flo,
      best, [&](std::int32_t index) __attribute__((always_inline)) {
        found |= staticLeafHits(leaves[std::size_t(index)], segmentIndex.data(), ray, skip, baseId, best, hit);
      });
  return found;
#else
  return trace(o, d, lower, upper, skip, baseId, hit);
#endif
}

}  // namespace KUtils
