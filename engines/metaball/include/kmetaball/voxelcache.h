#pragma once
// The isosurface voxel cache: the field of one system sampled on a grid of
// 2^level cells per axis, the cells near the threshold surface merged into
// runs along x, and the runs' boxes in a tree that hands a ray the spans
// worth searching. A moving system keeps one tree per time step, spaced so
// that no particle moves more than about one cell between two steps.
#include <cmath>
#include <cstdint>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "kmetaball/intervals.h"
#include "kmetaball/records.h"
#include "kutils/box.h"
#include "kutils/sequence.h"

namespace KMetaball {

class MTInterface;

struct VoxelBoxRecord {
  float mn[3];
  float mx[3];
};

// Flags of a box-tree node: the split axis in bits 0..7, and which of its
// faces differ from its parent's (minimum x, y, z in bits 16..18, maximum in
// 20..22); a leaf has all six.
enum : std::uint32_t { voxelLeafFlags = 0x770000u };

struct VoxelBoxNode {
  float mn[3];
  float mx[3];
  std::uint32_t flags;
  VoxelBoxRecord* record;
  VoxelBoxNode* left;
  VoxelBoxNode* right;
};

struct MetaballNodeStore {
  KUtils::Sequence<VoxelBoxRecord> records{100};
  VoxelBoxNode* root = nullptr;
  KUtils::Sequence<VoxelBoxNode> nodes{100};
  int depth = 0;
  // The shell cells the boxes were made of, one bit each, on the grid they
  // were found on: rays walk it cell by cell, which costs a few operations
  // a cell where the tree of thin boxes costs dozens of nodes a box.
  std::vector<std::uint32_t> shell;
  float gridMin[3] = {0.0f, 0.0f, 0.0f};
  float gridMax[3] = {0.0f, 0.0f, 0.0f};
  float cellSize[3] = {0.0f, 0.0f, 0.0f};
  int cells = 0;

  void clear() {
    records.freeAll();
    nodes.freeAll();
    root = nullptr;
    depth = 0;
    shell.clear();
    cells = 0;
  }
};

// The runs of one store's shell cells that a ray passes through, one at a
// time in the ray's order, by a walk from cell to cell (the cells' faces at
// the ray's distances to them): the same union of cells the boxes hold.
class ShellWalk {
 public:
  void start(const MetaballRay& ray, const MetaballNodeStore& store);
  // As start, given the ray's slab test of the grid as start makes it,
  // from tNear to tFar (past tNear).
  void startWithin(const MetaballRay& ray, const MetaballNodeStore& store, double tNear, double tFar);
  // As startWithin, given also the cell start finds there.
  void startInCell(const MetaballRay& ray, const MetaballNodeStore& store, double tNear, double tFar, int x, int y,
                   int z);
  // The next run as a span of the ray; false past the last.
  bool next(float& t0, float& t1);
  // The start of the run next would give, known as soon as the walk has
  // gone past it (next's first run ends further on, where the cells do);
  // false past the last. The walk is then inside that run: use either
  // this or next on one walk. With `also`, the shell of another store on
  // the same grid, a cell set in either counts as set.
  bool nextStart(float& t0, const std::uint32_t* also = nullptr);

 private:
  double faceAt(int axis, int k) const;
  void locate(double tNear, double tFar);
  void setAxis(int axis, int k, double exit);
  void setRange(double tNear, double tFar);
  enum class CellAnswer { Go, StopHere, StopPast };
  template <class AtCell>
  bool walk(const std::uint32_t* also, AtCell&& atCell);

  // Set by the starts; a walk not started is finished and read no further
  // (a walk is made for each ray, so it sets no more than it must).
  MetaballRay ray;
  const MetaballNodeStore* st;
  const std::uint32_t* words;
  int cells;
  int c[3];
  int step[3];
  // The bit of the current cell, and how it moves with a step on an axis.
  std::int64_t bit;
  std::int64_t stride[3];
  // The face each axis leaves the current cell by, and its distance.
  int faceIndex[3];
  double face[3];
  double t, tEnd, runStart;
  int guard;
  bool inRun = false;
  bool finished = true;
};

class IsosurfaceVoxelCache {
 public:
  // A ray's spans through occupied cells, sorted by start and merged as
  // collectSpans gives them, one at a time: a search that needs only the
  // first few walks no further along the ray than they reach (and one cell
  // diagonal past, to know that the last is whole).
  class SpanWalk {
   public:
    void start(const IsosurfaceVoxelCache& cache, const MetaballRay& ray, int moving, double time);
    bool next(float& t0, float& t1);

   private:
    bool pull(float& t0, float& t1);

    ShellWalk walks[2];
    int count = 0;
    bool ahead[2] = {false, false};
    float aheadNear[2] = {0.0f, 0.0f}, aheadFar[2] = {0.0f, 0.0f};
    bool pending = false;
    float pendingNear = 0.0f, pendingFar = 0.0f;
    float diagonal = 0.0f;
  };

  IsosurfaceVoxelCache() = default;
  ~IsosurfaceVoxelCache() { teardown(); }
  IsosurfaceVoxelCache(const IsosurfaceVoxelCache&) = delete;
  IsosurfaceVoxelCache& operator=(const IsosurfaceVoxelCache&) = delete;

  void setup(MTInterface* container, MetaballSystemParams* params);
  // Builds the step stores; throws KUtils::ExceptionMsg or std::bad_alloc
  // when memory runs out (the container catches).
  void build();
  // The start of the first span collectSpans gives; false when there is
  // none. Walks no further than the first cell of the shell.
  bool firstSpanStart(const MetaballRay& ray, int moving, double time, float& t0) const;
  // The same for the ray from `from` on (or from its tMin, if later),
  // given the ray's slabTest of the grid the cache walks (gridFaces), which
  // met it from gridNear to gridFar: a caller that has made the test hands
  // it on so that it is not made again. Inline: it is most of a ray's cost
  // to the cache.
  bool firstSpanStart(const MetaballRay& ray, double from, double gridNear, double gridFar, int moving, double time,
                      float& t0) const;
  // Whether a ray's first span start is worth looking up: not where nearly
  // every cell is shell (all but one in 16 or fewer). A start moves only
  // out of a clear cell, so there almost every ray would be told to start
  // where it does, as the tree's first leaf tells it too, and the few clear
  // cells lie among shell cells, a cell or so from the next: the look-up,
  // a read of the shell at the ray's start that is seldom in the
  // processor's cache, costs every ray more than the few that move save.
  bool findsStarts() const { return entry.finds; }
  // Where the search of a ray from `from` that starts outside the surface
  // begins, given the ray's gridSlab (`met`: whether it met the grid): 1
  // at the first span's start t0, 0 where there is no span (and so no
  // crossing), -1 where the cache does not look (findsStarts): at `from`.
  int searchStart(const MetaballRay& ray, double from, bool met, double gridNear, double gridFar, int moving,
                  double time, float& t0) const;
  // slabTest of the ray against the grid the cache walks (gridFaces), to
  // the bit; in lanes, for firstSpanStart's caller.
  bool gridSlab(const MetaballRay& ray, double& tNear, double& tFar) const;
  // The faces of the grid the cache walks, which all its steps share: the
  // grid box's lower faces and, up to a rounding, its upper ones. Where the
  // steps' grids differ (a refined moving system's), the grid box's, which
  // holds them.
  void gridFaces(const float*& low, const float*& high) const {
    low = entry.low;
    high = entry.high;
  }
  // The spans of the ray through occupied boxes, sorted and merged; false
  // when the list could not hold them all.
  bool collectSpans(const MetaballRay& ray, RayIntervalList& spans, int moving, double time) const;
  std::int64_t getMemUsage() const;
  void teardown();

  void setLevel(int level, const KUtils::Box& box);

  int getLevel() const { return level; }
  int getCells() const { return cells; }
  int getSteps() const { return steps; }
  int getRunBlock() const { return runBlock; }
  float getCellDiagonal() const { return cellDiagonal; }
  const KUtils::Box& getGridBox() const { return gridBox; }
  const KUtils::Vector& getCellSize() const { return cellSize; }
  bool isBuilt() const { return stores != nullptr; }
  const MetaballNodeStore* getStore(int step) const {
    return stores && step >= 0 && step < steps ? &stores[step] : nullptr;
  }
  // The mask of the finest level of the last step built, kept by
  // keepMaskForTesting; null otherwise.
  const std::uint32_t* keptMask() const { return kept; }
  void keepMaskForTesting(bool keep) { keepMask = keep; }
  std::int64_t getMaskWords() const { return words; }

  class VoxelCacheMT;

 private:
  void buildStep(int step, double time, bool refine);
  void prepareEntry();
  // The steps a ray at `time` is searched in: lo and hi, the same when
  // still.
  void stepsAt(int moving, double time, int& lo, int& hi) const;
  bool firstStartOnShell(const MetaballRay& ray, double from, double gridNear, double gridFar, float& t0) const;
  bool firstStartOnGrid(const MetaballRay& ray, double tNear, double tFar, const MetaballNodeStore& store,
                        const std::uint32_t* words, const std::uint32_t* also, float& t0) const;
  bool firstStartFromCell(const MetaballRay& ray, double tNear, double tFar, const MetaballNodeStore& store,
                          const std::uint32_t* also, const int cell[3], bool settled, float& t0) const;
  bool firstSpanStartOff(const MetaballRay& ray, double from, double gridNear, double gridFar, int moving, double time,
                         float& t0) const;
  void buildBoxes(const std::uint32_t* mask, MetaballNodeStore& store);
  void freeMasks();

  int level = 0;
  int steps = 1;
  int cells = 0;
  std::int64_t words = 0;
  int runBlock = 1;
  KUtils::Box gridBox = KUtils::Box::empty();
  KUtils::Vector cellSize{0, 0, 0};
  double timeStep = 0.0;
  float cellDiagonal = 0.0f;
  std::uint32_t* masks[5] = {nullptr, nullptr, nullptr, nullptr, nullptr};
  MTInterface* container = nullptr;
  MetaballSystemParams* params = nullptr;
  MetaballNodeStore* stores = nullptr;
  // How many coarser levels of a refinement are being built below the one
  // asked for, and the box of the coarsest level's cells.
  int refineDepthFlag = 0;
  KUtils::Box refinedBox = KUtils::Box::empty();
  bool keepMask = false;
  std::uint32_t* kept = nullptr;
  // What a ray's first cell is found from without stepping to it: the
  // grid all steps share (ready when they share one), in single precision,
  // and the margin, in cells, that the roundings keep within: margin[a] +
  // scale[a] * (|origin| + 2^-36 * start) on axis a (see prepareEntry). A
  // fourth lane of each is zero. `shell`: the shell of a cache of one step
  // that has a box and whose starts are looked up (findsStarts), else null.
  struct Entry {
    alignas(16) float min[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    alignas(16) float inverse[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    alignas(16) float margin[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    alignas(16) float scale[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    alignas(16) float last[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    // |x| as a mask, and 2^-36, in the first three lanes.
    alignas(16) float magnitude[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    alignas(16) float late[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    float low[3] = {0.0f, 0.0f, 0.0f};
    float high[3] = {0.0f, 0.0f, 0.0f};
    // The same in doubles, for the slab test in lanes.
    alignas(16) double lowFaces[4] = {0.0, 0.0, 0.0, 0.0};
    alignas(16) double highFaces[4] = {0.0, 0.0, 0.0, 0.0};
    int stride[3] = {0, 0, 0};
    const std::uint32_t* shell = nullptr;
    bool ready = false;
    // See findsStarts.
    bool finds = false;
  } entry;
};

// The first span's start on the shared grid, from the ray's start tn (in
// the grid, before tf). Where the start's cell is set it is where the first
// run begins: the cell is left past tn (its faces lie past tn by the
// margin, or are the grid's own, which lie at or past tf), and so nextStart
// would hand out tn from the cell. Else the walk goes on from that cell, or
// where the margin leaves the cell open, from start's own search. `words`:
// the store's shell.
__attribute__((always_inline)) inline bool IsosurfaceVoxelCache::firstStartOnGrid(
    const MetaballRay& ray, double tn, double tf, const MetaballNodeStore& store, const std::uint32_t* words,
    const std::uint32_t* also, float& t0) const {
  // The start's place in cells on each axis, at either end of the margin,
  // clamped to the grid: a NaN takes the lower end to the first cell and
  // the upper to the last, which then differ (or are one cell).
  int k0, k1, k2;
  bool settled;
#if defined(__SSE2__)
  const __m128 o = _mm_movelh_ps(_mm_cvtpd_ps(_mm_loadu_pd(ray.origin)), _mm_cvtpd_ps(_mm_load_sd(ray.origin + 2)));
  const __m128 d = _mm_loadu_ps(ray.dir);  // the fourth lane is rcp[0], of no use
  const __m128 start = _mm_set1_ps(static_cast<float>(tn));
  const __m128 x =
      _mm_mul_ps(_mm_sub_ps(_mm_add_ps(o, _mm_mul_ps(d, start)), _mm_load_ps(entry.min)), _mm_load_ps(entry.inverse));
  const __m128 away = _mm_and_ps(o, _mm_load_ps(entry.magnitude));
  const __m128 m =
      _mm_add_ps(_mm_load_ps(entry.margin),
                 _mm_mul_ps(_mm_load_ps(entry.scale), _mm_add_ps(away, _mm_mul_ps(start, _mm_load_ps(entry.late)))));
  const __m128 zero = _mm_setzero_ps(), last = _mm_load_ps(entry.last);
  const __m128i lo = _mm_cvttps_epi32(_mm_min_ps(_mm_max_ps(_mm_sub_ps(x, m), zero), last));
  const __m128i hi = _mm_cvttps_epi32(_mm_max_ps(_mm_min_ps(_mm_add_ps(x, m), last), zero));
  // The fourth lanes are clamped to [0, 0]: the same in both.
  settled = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(lo, hi))) == 15;
  k0 = _mm_cvtsi128_si32(lo);
  k1 = _mm_extract_epi16(lo, 2);
  k2 = _mm_extract_epi16(lo, 4);
#else
  int place[3];
  settled = true;
  const float start = static_cast<float>(tn);
  for (int a = 0; a < 3; a++) {
    const float o = static_cast<float>(ray.origin[a]);
    const float x = (o + ray.dir[a] * start - entry.min[a]) * entry.inverse[a];
    const float m = entry.margin[a] + entry.scale[a] * (std::fabs(o) + start * entry.late[a]);
    float lo = x - m, hi = x + m;
    lo = lo > 0.0f ? lo : 0.0f;
    lo = lo < entry.last[a] ? lo : entry.last[a];
    hi = hi < entry.last[a] ? hi : entry.last[a];
    hi = hi > 0.0f ? hi : 0.0f;
    place[a] = static_cast<int>(lo);
    settled = settled && place[a] == static_cast<int>(hi);
  }
  k0 = place[0];
  k1 = place[1];
  k2 = place[2];
#endif
  if (settled) {
    const int bit = k0 + k1 * entry.stride[1] + k2 * entry.stride[2];
    const std::uint32_t word = also ? words[bit >> 5] | also[bit >> 5] : words[bit >> 5];
    if ((word >> (bit & 31)) & 1u) {
      t0 = static_cast<float>(tn);
      return true;
    }
  }
  const int cell[3] = {k0, k1, k2};
  return firstStartFromCell(ray, tn, tf, store, also, cell, settled, t0);
}

// slabTest's steps, two axes in a pair of lanes and the third in one: each
// axis's near and far faces picked by the reciprocal's sign, and the
// nearest and farthest taken axis after axis as slabTest takes them (max_sd
// is `n > tn ? n : tn`, min_sd `f < tf ? f : tf`, NaNs and zeros alike).
__attribute__((always_inline)) inline bool IsosurfaceVoxelCache::gridSlab(const MetaballRay& ray, double& tNear,
                                                                          double& tFar) const {
#if defined(__SSE2__)
  const __m128d oxy = _mm_loadu_pd(ray.origin), oz = _mm_load_sd(ray.origin + 2);
  const __m128 r = _mm_loadu_ps(ray.rcp);  // the fourth lane is sign[0], of no use
  const __m128d rxy = _mm_cvtps_pd(r), rz = _mm_cvtps_pd(_mm_movehl_ps(r, r));
  const __m128d zero = _mm_setzero_pd();
  const __m128d downXY = _mm_cmplt_pd(rxy, zero), downZ = _mm_cmplt_sd(rz, zero);
  const __m128d lowXY = _mm_mul_pd(_mm_sub_pd(_mm_load_pd(entry.lowFaces), oxy), rxy);
  const __m128d highXY = _mm_mul_pd(_mm_sub_pd(_mm_load_pd(entry.highFaces), oxy), rxy);
  const __m128d lowZ = _mm_mul_sd(_mm_sub_sd(_mm_load_sd(entry.lowFaces + 2), oz), rz);
  const __m128d highZ = _mm_mul_sd(_mm_sub_sd(_mm_load_sd(entry.highFaces + 2), oz), rz);
  const __m128d nearXY = _mm_or_pd(_mm_and_pd(downXY, highXY), _mm_andnot_pd(downXY, lowXY));
  const __m128d farXY = _mm_or_pd(_mm_and_pd(downXY, lowXY), _mm_andnot_pd(downXY, highXY));
  const __m128d nearZ = _mm_or_pd(_mm_and_pd(downZ, highZ), _mm_andnot_pd(downZ, lowZ));
  const __m128d farZ = _mm_or_pd(_mm_and_pd(downZ, lowZ), _mm_andnot_pd(downZ, highZ));
  __m128d tn = _mm_max_sd(nearXY, _mm_load_sd(&ray.tMin));
  tn = _mm_max_sd(_mm_unpackhi_pd(nearXY, nearXY), tn);
  tn = _mm_max_sd(nearZ, tn);
  __m128d tf = _mm_min_sd(farXY, _mm_load_sd(&ray.tMax));
  tf = _mm_min_sd(_mm_unpackhi_pd(farXY, farXY), tf);
  tf = _mm_min_sd(farZ, tf);
  tNear = _mm_cvtsd_f64(tn);
  tFar = _mm_cvtsd_f64(tf);
  return tNear <= tFar * slabTolerance;
#else
  return slabTest(ray, entry.low, entry.high, tNear, tFar);
#endif
}

// firstSpanStart on the one step's shell (entry.shell).
__attribute__((always_inline)) inline bool IsosurfaceVoxelCache::firstStartOnShell(const MetaballRay& ray, double from,
                                                                                   double gridNear, double gridFar,
                                                                                   float& t0) const {
  // The grid's slab test from `from`: its nearest face or `from`, as the
  // test's own maximum takes them (the test from gridNear met the grid).
  double tn = gridNear;
  if (from > tn) {
    tn = from;
    if (!(tn <= gridFar * slabTolerance)) return false;
  }
  if (!(gridFar > tn)) return false;
  return firstStartOnGrid(ray, tn, gridFar, stores[0], entry.shell, nullptr, t0);
}

__attribute__((always_inline)) inline bool IsosurfaceVoxelCache::firstSpanStart(const MetaballRay& ray, double from,
                                                                                double gridNear, double gridFar,
                                                                                int moving, double time,
                                                                                float& t0) const {
  if (!entry.shell) return firstSpanStartOff(ray, from, gridNear, gridFar, moving, time, t0);
  return firstStartOnShell(ray, from, gridNear, gridFar, t0);
}

// The shell is set only where starts are looked up: a cache of one step
// pays no more than firstSpanStart's own test for the choice.
__attribute__((always_inline)) inline int IsosurfaceVoxelCache::searchStart(const MetaballRay& ray, double from,
                                                                            bool met, double gridNear, double gridFar,
                                                                            int moving, double time, float& t0) const {
  // A miss leaves gridFar at or before gridNear, where firstStartOnShell
  // finds no start: only the other steps' path needs `met`.
  if (entry.shell) return firstStartOnShell(ray, from, gridNear, gridFar, t0) ? 1 : 0;
  if (!entry.finds) return -1;
  return met && firstSpanStartOff(ray, from, gridNear, gridFar, moving, time, t0) ? 1 : 0;
}

}  // namespace KMetaball
