// The walk of the tree's traversal copy and its four-lane face test (both
// in sdtreeleafwalk.h), built for processors with AVX2 and for any other.
#include "kgeom/sdtreeflat.h"

#include <sys/mman.h>

#include <atomic>
#include <cstdint>
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "kgeom/sdtree.h"

namespace KUtils {

namespace {

// One build of the walk.
struct Build {
  // The whole walk sits behind this one pointer, so a ray pays for one indirect call and the leaf
  // tests below it stay inlined in their own build.
  void (*tree)(const SDFlatTree&, const double*, const double*, double, double, SDLeafHit&, SDLeafVisit, void*);
};

#if defined(__x86_64__) || defined(__i386__)

// Lanes for any x86-64 processor: two pairs of doubles.
namespace plain {
// Lanes 0 and 1 are in a, 2 and 3 in b; wide, store and bits must all keep that order, since a
// lane's number becomes part of the face number.
struct V {
  __m128d a, b;
};
// Each lane is all ones or all zeros, so & and | combine tests bitwise and the sign bit alone
// tells the result.
struct M {
  __m128d a, b;
};
inline V operator+(const V& x, const V& y) { return {_mm_add_pd(x.a, y.a), _mm_add_pd(x.b, y.b)}; }
inline V operator-(const V& x, const V& y) { return {_mm_sub_pd(x.a, y.a), _mm_sub_pd(x.b, y.b)}; }
inline V operator*(const V& x, const V& y) { return {_mm_mul_pd(x.a, y.a), _mm_mul_pd(x.b, y.b)}; }
inline V operator/(const V& x, const V& y) { return {_mm_div_pd(x.a, y.a), _mm_div_pd(x.b, y.b)}; }
// The sign flipped as a scalar minus flips it, zeros included.
inline V neg(const V& x) {
  // Only the sign bit is set in -0.0. Subtracting from zero instead would turn +0 into +0, not -0.
  const __m128d s = _mm_set1_pd(-0.0);
  return {_mm_xor_pd(x.a, s), _mm_xor_pd(x.b, s)};
}
inline V splat(double x) { return {_mm_set1_pd(x), _mm_set1_pd(x)}; }
inline V wide(const float* p) {
  // An aligned load: p must lie on a 16-byte boundary.
  const __m128 f = _mm_load_ps(p);
  // The conversion reads just the two low floats, so floats 2 and 3 are first moved down for b.
  return {_mm_cvtps_pd(f), _mm_cvtps_pd(_mm_movehl_ps(f, f))};
}
inline void store(double* out, const V& x) {
  _mm_storeu_pd(out, x.a);
  _mm_storeu_pd(out + 2, x.b);
}
inline M lt(const V& x, const V& y) { return {_mm_cmplt_pd(x.a, y.a), _mm_cmplt_pd(x.b, y.b)}; }
inline M gt(const V& x, const V& y) { return {_mm_cmpgt_pd(x.a, y.a), _mm_cmpgt_pd(x.b, y.b)}; }
// A NaN compares false here, so a lane whose division gave 0/0 is no hit.
inline M le(const V& x, const V& y) { return {_mm_cmple_pd(x.a, y.a), _mm_cmple_pd(x.b, y.b)}; }
inline M operator&(const M& x, const M& y) { return {_mm_and_pd(x.a, y.a), _mm_and_pd(x.b, y.b)}; }
inline M operator|(const M& x, const M& y) { return {_mm_or_pd(x.a, y.a), _mm_or_pd(x.b, y.b)}; }
// With lanes 0 and 3 true, a gives 1 and b gives 2, shifted to 8: the result is 9.
inline int bits(const M& m) { return _mm_movemask_pd(m.a) | _mm_movemask_pd(m.b) << 2; }
// `yes` where c holds, else `no`, without a branch the processor could not
// foretell.
inline double choose(bool c, double yes, double no) {
  // True becomes -1, all bits set, and false 0. The choice is purely bitwise, so a NaN or infinity
  // in the value not chosen leaves no trace.
  const __m128d m = _mm_castsi128_pd(_mm_set1_epi64x(-static_cast<long long>(c)));
  return _mm_cvtsd_f64(_mm_or_pd(_mm_and_pd(m, _mm_set_sd(yes)), _mm_andnot_pd(m, _mm_set_sd(no))));
}
#include "sdtreeleafwalk.h"
}  // namespace plain

// Lanes for processors with AVX2: one register of four doubles. Every
// function up to the pop is compiled for them.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif
namespace avx2 {
struct V {
  __m256d v;
};
struct M {
  __m256d m;
};
inline V operator+(const V& x, const V& y) { return {_mm256_add_pd(x.v, y.v)}; }
inline V operator-(const V& x, const V& y) { return {_mm256_sub_pd(x.v, y.v)}; }
inline V operator*(const V& x, const V& y) { return {_mm256_mul_pd(x.v, y.v)}; }
inline V operator/(const V& x, const V& y) { return {_mm256_div_pd(x.v, y.v)}; }
inline V neg(const V& x) { return {_mm256_xor_pd(x.v, _mm256_set1_pd(-0.0))}; }
inline V splat(double x) { return {_mm256_set1_pd(x)}; }
// Needs the same 16-byte alignment as the two-register build, as only the four floats are loaded.
inline V wide(const float* p) { return {_mm256_cvtps_pd(_mm_load_ps(p))}; }
inline void store(double* out, const V& x) { _mm256_storeu_pd(out, x.v); }
// Ordered comparisons: false for a NaN, as the scalar test's.
inline M lt(const V& x, const V& y) { return {_mm256_cmp_pd(x.v, y.v, _CMP_LT_OQ)}; }
inline M gt(const V& x, const V& y) { return {_mm256_cmp_pd(x.v, y.v, _CMP_GT_OQ)}; }
inline M le(const V& x, const V& y) { return {_mm256_cmp_pd(x.v, y.v, _CMP_LE_OQ)}; }
inline M operator&(const M& x, const M& y) { return {_mm256_and_pd(x.m, y.m)}; }
inline M operator|(const M& x, const M& y) { return {_mm256_or_pd(x.m, y.m)}; }
inline int bits(const M& m) { return _mm256_movemask_pd(m.m); }
inline double choose(bool c, double yes, double no) {
  const __m128d m = _mm_castsi128_pd(_mm_set1_epi64x(-static_cast<long long>(c)));
  // The blend takes its second operand where the mask's sign bit is set, hence `no` before `yes`.
  return _mm_cvtsd_f64(_mm_blendv_pd(_mm_set_sd(no), _mm_set_sd(yes), m));
}
#include "sdtreeleafwalk.h"
// Must stay before the pop: treeWalk is always inlined, and its code takes the instruction set of
// the function it lands in.
void tree(const SDFlatTree& t, const double org[3], const double dir[3], double tmin, double tmax, SDLeafHit& found,
          SDLeafVisit visit, void* context) {
  treeWalk(t, org, dir, tmin, tmax, found, visit, context);
}
}  // namespace avx2
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

namespace plain {
// Defined after the pop, so that this copy holds no AVX2 instructions and can run where they are
// lacking.
void tree(const SDFlatTree& t, const double org[3], const double dir[3], double tmin, double tmax, SDLeafHit& found,
          SDLeafVisit visit, void* context) {
  treeWalk(t, org, dir, tmin, tmax, found, visit, context);
}
}  // namespace plain

constexpr Build plainBuild{plain::tree};
constexpr Build avx2Build{avx2::tree};
bool hasAvx2() {
  // Fills in the processor data that the next call reads; needed if this runs before the program's
  // constructors, and harmless when repeated.
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}
// Null comes back only for an explicit request for avx2 that the processor cannot meet. The
// default case, which `best` takes, always yields a build, and current() relies on that.
const Build* buildOf(SDLeafWalk which) {
  switch (which) {
    case SDLeafWalk::plain: return &plainBuild;
    case SDLeafWalk::avx2: return hasAvx2() ? &avx2Build : nullptr;
    default: return hasAvx2() ? &avx2Build : &plainBuild;
  }
}

#else

// Any other processor: the compiler's own four-lane vectors.
namespace plain {
typedef double V __attribute__((vector_size(32)));
// Comparing two V gives integer lanes of the same width, -1 for true and 0 for false; the
// arithmetic, & and | are built into these types.
typedef long long M __attribute__((vector_size(32)));
inline V neg(const V& x) { return -x; }
inline V splat(double x) { return V{x, x, x, x}; }
inline V wide(const float* p) { return V{p[0], p[1], p[2], p[3]}; }
inline void store(double* out, const V& x) { __builtin_memcpy(out, &x, sizeof x); }
inline M lt(const V& x, const V& y) { return x < y; }
inline M gt(const V& x, const V& y) { return x > y; }
inline M le(const V& x, const V& y) { return x <= y; }
// A true lane has every bit set, so each mask picks that lane's own place: lanes 1 and 2 true give
// 2 | 4 = 6.
inline int bits(const M& m) { return int((m[0] & 1) | (m[1] & 2) | (m[2] & 4) | (m[3] & 8)); }
inline double choose(bool c, double yes, double no) { return c ? yes : no; }
#include "sdtreeleafwalk.h"
void tree(const SDFlatTree& t, const double org[3], const double dir[3], double tmin, double tmax, SDLeafHit& found,
          SDLeafVisit visit, void* context) {
  treeWalk(t, org, dir, tmin, tmax, found, visit, context);
}
}  // namespace plain

constexpr Build plainBuild{plain::tree};
// `best` and `plain` both mean the one build there is.
const Build* buildOf(SDLeafWalk which) { return which == SDLeafWalk::avx2 ? nullptr : &plainBuild; }

#endif

}  // namespace

namespace {
// Chosen at the first call rather than by the loader (an indirect function
// resolved while relocating runs before the sanitizers' runtimes start).
std::atomic<const Build*> currentBuild{nullptr};
const Build& current() {
  const Build* b = currentBuild.load(std::memory_order_relaxed);
  // Threads that meet here at the first call compute the same pointer, and it leads to constant
  // data, so relaxed order is enough.
  if (!b) {
    b = buildOf(SDLeafWalk::best);
    currentBuild.store(b, std::memory_order_relaxed);
  }
  return *b;
}
}  // namespace

void intersectFlat(const SDFlatTree& tree, const double org[3], const double dir[3], double tmin, double tmax,
                   SDLeafHit& found, SDLeafVisit visit, void* context) {
  // The build is read once per ray, so a walk finishes in the build it began with. The walk resets
  // `found` first: face 0 with t = tmax means a miss, and a hit's face number counts from 1.
  current().tree(tree, org, dir, tmin, tmax, found, visit, context);
}

bool useLeafWalk(SDLeafWalk which) {
  const Build* b = buildOf(which);
  // A refused request leaves the earlier choice in force.
  if (b) currentBuild.store(b, std::memory_order_relaxed);
  return b != nullptr;
}

void adviseLargePages(void* p, std::size_t bytes) {
  constexpr std::uintptr_t kLarge = std::uintptr_t(1) << 21;
  // The start is rounded up and the end down to 2 MiB, so no page partly outside the block is
  // touched. A block at 3 MiB of 6 MiB length gives 4 to 8 MiB; one of 2 MiB there gives 4 to 4,
  // and nothing is asked.
  const std::uintptr_t begin = (reinterpret_cast<std::uintptr_t>(p) + kLarge - 1) & ~(kLarge - 1);
  const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(p) + bytes) & ~(kLarge - 1);
  // The result is ignored because this is only advice: the memory works the same if the kernel
  // declines.
  if (p && end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

}  // namespace KUtils
