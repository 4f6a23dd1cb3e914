#include "kmetaball/voxelcache.h"

#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "kmetaball/container.h"
#include "kmetaball/fieldtexture.h"
#include "kutils/exception.h"
#include "kutils/locks.h"
#include "kutils/multithreadedfor.h"
#include "kutils/numa.h"

namespace KMetaball {

using KUtils::Box;
using KUtils::Vector;

namespace {

inline std::uint32_t bitOf(const std::uint32_t* mask, std::int64_t n) { return (mask[n >> 5] >> (n & 31)) & 1u; }

// Dilation along x of one row of cells (cells / 32 words): bit x of the
// result is set when x - 1, x or x + 1 is set.
void dilateRow(const std::uint32_t* row, std::uint32_t* out, int nw) {
  for (int w = 0; w < nw; w++) {
    const std::uint32_t v = row[w];
    const std::uint32_t lower = w > 0 ? row[w - 1] >> 31 : 0u;
    const std::uint32_t upper = w + 1 < nw ? row[w + 1] << 31 : 0u;
    out[w] = v | (v << 1) | lower | (v >> 1) | upper;
  }
}

// Erosion along x: bit x kept when x - 1, x and x + 1 are all set (cells
// beyond the grid count as clear).
void erodeRow(const std::uint32_t* row, std::uint32_t* out, int nw) {
  for (int w = 0; w < nw; w++) {
    const std::uint32_t v = row[w];
    const std::uint32_t fromBelow = (v << 1) | (w > 0 ? row[w - 1] >> 31 : 0u);
    const std::uint32_t fromAbove = (v >> 1) | (w + 1 < nw ? row[w + 1] << 31 : 0u);
    out[w] = v & fromBelow & fromAbove;
  }
}

}  // namespace

class IsosurfaceVoxelCache::VoxelCacheMT final : public KUtils::MultiThreadedFor {
 public:
  VoxelCacheMT(IsosurfaceVoxelCache& c, int chunks) : cache(c), chunkCount(chunks) {
    accumulated.init();
    sliceOrder.resize(static_cast<size_t>(c.cells));
    int k = 0;
    for (int r = 0; r < chunks; r++)
      for (int z = r; z < c.cells; z += chunks) sliceOrder[static_cast<size_t>(k++)] = z;
  }

  void runPass(int p) {
    pass = p;
    const int rc = KUtils::runMultiThreadedFor(this, cache.params->threadManager, chunkCount, chunkCount, nullptr, 0);
    if (rc != 0) throw KUtils::ExceptionMsg("Metaball voxel pass %d was stopped", p);
    if (failed) throw KUtils::ExceptionMsg("%s", "Metaball voxel pass could not allocate");
  }

  void process(int chunk, int*, int, int) override {
    try {
      switch (pass) {
        case 0: sample(chunk); break;
        case 1: dilate(chunk); break;
        case 2: erode(chunk); break;
        case 3: shell(chunk); break;
        case 4: motion(chunk); break;
        case 5: bounds(chunk); break;
        default: break;
      }
    } catch (...) {
      // Nothing may leave a pool thread: the pass reports it when it ends.
      __atomic_store_n(&failed, 1, __ATOMIC_RELAXED);
    }
  }

  IsosurfaceVoxelCache& cache;
  const std::uint32_t* in[4] = {nullptr, nullptr, nullptr, nullptr};
  std::uint32_t* out = nullptr;
  std::vector<int> sliceOrder;
  int pass = -1;
  int chunkCount;
  double time = 0.0;
  bool refine = false;
  Box accumulated;
  KUtils::CriticalSection boxLock;
  int failed = 0;

 private:
  int first(int chunk) const { return static_cast<int>(static_cast<std::int64_t>(chunk) * cache.cells / chunkCount); }
  int last(int chunk) const {
    return static_cast<int>(static_cast<std::int64_t>(chunk + 1) * cache.cells / chunkCount);
  }
  std::int64_t rowStart(int y, int z) const {
    return (static_cast<std::int64_t>(y) + static_cast<std::int64_t>(z) * cache.cells) * cache.cells;
  }
  int rowWords() const { return cache.cells / 32; }

  void clearSlice(std::uint32_t* mask, int z) const {
    const std::int64_t w0 = rowStart(0, z) >> 5;
    std::memset(mask + w0, 0, sizeof(std::uint32_t) * static_cast<size_t>(rowWords()) * cache.cells);
  }

  void sample(int chunk) {
    MTInterface* c = cache.container;
    const MetaballSystemParams& p = *cache.params;
    const float thr = p.effectiveThreshold();
    const bool earlyStop = p.hasNegative == 0;
    const int n = cache.cells;
    RayIntervalSlot slot;
    slot.entries = new RayInterval[256];
    slot.capacity = 256;
    struct Free {
      RayIntervalSlot& s;
      ~Free() { delete[] s.entries; }
    } freeSlot{slot};
    const bool moving = c->isMoving() != 0;
    FieldValue fs(c->getPositions(0), c->getRadii(0), Vector(0, 0, 0), p.distanceFunction);
    FieldValueMoving fm(c->getPositions(0), c->getPositions(1), c->getRadii(0), c->getRadii(1), Vector(0, 0, 0),
                        p.distanceFunction);
    FieldBase& visitor = moving ? static_cast<FieldBase&>(fm) : static_cast<FieldBase&>(fs);
    const Box& g = cache.gridBox;
    const Vector& cs = cache.cellSize;
    for (int k = first(chunk); k < last(chunk); k++) {
      const int z = sliceOrder[static_cast<size_t>(k)];
      clearSlice(out, z);
      for (int y = 0; y < n; y++) {
        const double o[3] = {g.pmin.x, g.pmin.y + (y + 0.5f) * cs.y, g.pmin.z + (z + 0.5f) * cs.z};
        const float d[3] = {1.0f, 0.0f, 0.0f};
        MetaballRay ray(o, d, 0.0, 1e18);
        RayIntervalList list(&slot);
        if (!c->collectRayIntervals(ray, list, time, refine ? 1 : 0, nullptr))
          throw KUtils::ExceptionMsg("%s", "Metaball voxel row: interval buffer could not grow");
        const std::int64_t row = rowStart(y, z);
        for (int x = 0; x < n; x++) {
          const float t = (x + 0.5f) * cs.x;
          const Vector centre(static_cast<float>(o[0] + t), static_cast<float>(o[1]), static_cast<float>(o[2]));
          visitor.reset(centre);
          bool inside = false;
          RayInterval* prev = nullptr;
          for (RayInterval* e = list.first(); e && e->tNear < t; e = e->next) {
            if (e->tFar < t) {
              if (prev)
                prev->next = e->next;
              else
                list.setFirst(e->next);
              continue;
            }
            if (refine && e->kind == insideRun && e->tFar > t) {
              inside = true;
              break;
            }
            if (e->tFar > t) {
              e->leaf->evalAllItems(visitor, time);
              if (earlyStop) {
                const float v = p.useTexture ? applyFieldTexture(nullptr, p, centre, visitor.value) : visitor.value;
                if (v > thr) {
                  inside = true;
                  break;
                }
              }
            }
            prev = e;
          }
          if (!inside) {
            const float v = p.useTexture ? applyFieldTexture(nullptr, p, centre, visitor.value) : visitor.value;
            inside = v > thr;
          }
          if (inside) out[(row + x) >> 5] |= 1u << ((row + x) & 31);
        }
      }
    }
  }

  void dilate(int chunk) {
    const int n = cache.cells;
    const int nw = rowWords();
    std::vector<std::uint32_t> grown(static_cast<size_t>(nw));
    for (int k = first(chunk); k < last(chunk); k++) {
      const int z = sliceOrder[static_cast<size_t>(k)];
      for (int y = 0; y < n; y++) {
        const std::uint32_t* row = in[0] + (rowStart(y, z) >> 5);
        bool any = false;
        for (int w = 0; w < nw && !any; w++) any = row[w] != 0;
        if (!any) continue;
        dilateRow(row, grown.data(), nw);
        for (int dz = -1; dz <= 1; dz++) {
          if (z + dz < 0 || z + dz >= n) continue;
          for (int dy = -1; dy <= 1; dy++) {
            if (y + dy < 0 || y + dy >= n) continue;
            // Neighbouring slices belong to other chunks, which write them at
            // the same time: every write is an atomic OR, so no bit is lost.
            std::uint32_t* dst = out + (rowStart(y + dy, z + dz) >> 5);
            for (int w = 0; w < nw; w++)
              if (grown[static_cast<size_t>(w)])
                __atomic_fetch_or(&dst[w], grown[static_cast<size_t>(w)], __ATOMIC_RELAXED);
          }
        }
      }
    }
  }

  void erode(int chunk) {
    const int n = cache.cells;
    const int nw = rowWords();
    std::vector<std::uint32_t> acc(static_cast<size_t>(nw)), tmp(static_cast<size_t>(nw));
    for (int k = first(chunk); k < last(chunk); k++) {
      const int z = sliceOrder[static_cast<size_t>(k)];
      for (int y = 0; y < n; y++) {
        std::uint32_t* dst = out + (rowStart(y, z) >> 5);
        if (y == 0 || z == 0 || y == n - 1 || z == n - 1) {
          std::memset(dst, 0, sizeof(std::uint32_t) * static_cast<size_t>(nw));
          continue;
        }
        erodeRow(in[0] + (rowStart(y, z) >> 5), acc.data(), nw);
        for (int dz = -1; dz <= 1; dz++)
          for (int dy = -1; dy <= 1; dy++) {
            if (!dz && !dy) continue;
            erodeRow(in[0] + (rowStart(y + dy, z + dz) >> 5), tmp.data(), nw);
            for (int w = 0; w < nw; w++) acc[static_cast<size_t>(w)] &= tmp[static_cast<size_t>(w)];
          }
        std::memcpy(dst, acc.data(), sizeof(std::uint32_t) * static_cast<size_t>(nw));
      }
    }
  }

  void shell(int chunk) {
    const std::int64_t w0 = rowStart(0, first(chunk)) >> 5;
    const std::int64_t w1 = rowStart(0, last(chunk)) >> 5;
    for (std::int64_t w = w0; w < w1; w++) out[w] &= ~in[0][w];
  }

  void motion(int chunk) {
    const int nw = rowWords() * cache.cells;
    for (int k = first(chunk); k < last(chunk); k++) {
      const int z = sliceOrder[static_cast<size_t>(k)];
      const std::int64_t w0 = rowStart(0, z) >> 5;
      for (std::int64_t w = w0; w < w0 + nw; w++) out[w] = in[0][w] | in[1][w] | in[2][w];
    }
  }

  void bounds(int chunk) {
    const int n = cache.cells;
    int lo[3] = {n, n, n}, hi[3] = {-1, -1, -1};
    for (int k = first(chunk); k < last(chunk); k++) {
      const int z = sliceOrder[static_cast<size_t>(k)];
      for (int y = 0; y < n; y++) {
        const std::int64_t row = rowStart(y, z);
        for (int x = 0; x < n; x++) {
          if (!bitOf(in[0], row + x)) continue;
          const int idx[3] = {x, y, z};
          for (int a = 0; a < 3; a++) {
            if (idx[a] < lo[a]) lo[a] = idx[a];
            if (idx[a] > hi[a]) hi[a] = idx[a];
          }
        }
      }
    }
    if (hi[0] < 0) return;
    Box b;
    for (int a = 0; a < 3; a++) {
      b.pmin[a] = cache.gridBox.pmin[a] + lo[a] * cache.cellSize[a];
      b.pmax[a] = cache.gridBox.pmin[a] + (hi[a] + 1) * cache.cellSize[a];
    }
    KUtils::CriticalSectionLock hold(boxLock);
    accumulated += b;
  }
};

void IsosurfaceVoxelCache::setLevel(int l, const Box& box) {
  level = l;
  cells = 1 << l;
  words = (static_cast<std::int64_t>(1) << (3 * l)) / 32;
  gridBox = box;
  for (int a = 0; a < 3; a++) cellSize[a] = (box.pmax[a] - box.pmin[a]) / static_cast<float>(cells);
  cellDiagonal = cellSize.length();
}

void IsosurfaceVoxelCache::setup(MTInterface* c, MetaballSystemParams* p) {
  teardown();
  container = c;
  params = p;
  const int b = p->blockSize > 1 ? p->blockSize : 1;
  runBlock = 1 << (b - 1 < 30 ? b - 1 : 30);
  steps = 1;
  timeStep = 0.0;
  const int l = p->cacheSize >= 1 && p->cacheSize <= 5 ? p->cacheSize + 4 : 5;
  setLevel(l, c->getBounds());
  const Vector ext = c->getMotionExtent();
  float w = 0.0f;
  for (int a = 0; a < 3; a++) {
    const float e = cellSize[a] > 0.0f ? ext[a] / cellSize[a] : 0.0f;
    if (e > w) w = e;
  }
  if (w > 0.0f) {
    const double e = std::ceil(static_cast<double>(w));
    steps = static_cast<int>(e) + 1;
    timeStep = 1.0 / e;
  }
}

void IsosurfaceVoxelCache::freeMasks() {
  for (auto& m : masks) {
    delete[] m;
    m = nullptr;
  }
}

void IsosurfaceVoxelCache::teardown() {
  entry = Entry();
  freeMasks();
  delete[] stores;
  stores = nullptr;
  delete[] kept;
  kept = nullptr;
}

void IsosurfaceVoxelCache::build() {
  if (!container || !params) return;
  if (container->getBounds().isEmpty()) return;
  const int nmasks = steps > 1 ? 5 : 3;
  for (int i = 0; i < nmasks; i++) {
    masks[i] = new (std::nothrow) std::uint32_t[static_cast<size_t>(words)];
    if (!masks[i]) {
      freeMasks();
      throw KUtils::ExceptionMsg("%s", "Metaball voxel masks could not be allocated");
    }
    std::memset(masks[i], 0, sizeof(std::uint32_t) * static_cast<size_t>(words));
  }
  stores = new MetaballNodeStore[static_cast<size_t>(steps)];
  const Box box = gridBox;
  const int finest = level;
  double t = 0.0;
  for (int s = 0; s < steps; s++) {
    buildStep(s, t < 1.0 ? t : 1.0, params->fastBuild != 0);
    setLevel(finest, box);
    t += timeStep;
  }
  prepareEntry();
  if (keepMask) {
    kept = new std::uint32_t[static_cast<size_t>(words)];
    std::memcpy(kept, masks[0], sizeof(std::uint32_t) * static_cast<size_t>(words));
  }
  freeMasks();
}

void IsosurfaceVoxelCache::buildStep(int step, double time, bool refine) {
  const Box box = gridBox;
  if (refine && level >= 8) {
    const int here = level;
    setLevel(here - 1, box);
    refineDepthFlag++;
    buildStep(step, time, true);
    refineDepthFlag--;
    setLevel(here, refinedBox);
  }
  const bool sampledWithCoarse = refine && level >= 8;
  const bool atFinest = refineDepthFlag == 0;
  const int chunks = params->numThreads > 0 ? params->numThreads : KUtils::getNumProcessors();
  VoxelCacheMT job(*this, chunks > 0 ? chunks : 1);
  job.time = time;
  job.refine = sampledWithCoarse;
  // Pass 0: cells whose centre lies inside.
  job.out = masks[1];
  job.runPass(0);
  // Pass 1: the 3x3x3 neighbourhood of every set cell.
  std::memset(masks[0], 0, sizeof(std::uint32_t) * static_cast<size_t>(words));
  job.in[0] = masks[1];
  job.out = masks[0];
  job.runPass(1);
  // Pass 2: the interior, cells whose whole neighbourhood is set.
  job.in[0] = masks[1];
  job.out = masks[2];
  job.runPass(2);
  // Pass 3: the shell, near the surface.
  job.in[0] = masks[2];
  job.out = masks[0];
  job.runPass(3);
  if (atFinest && steps > 1 && step > 0) {
    std::memset(masks[1], 0, sizeof(std::uint32_t) * static_cast<size_t>(words));
    job.in[0] = masks[0];
    job.in[1] = masks[2];
    job.in[2] = masks[4];
    job.out = masks[1];
    job.runPass(4);
    std::uint32_t* m0 = masks[0];
    std::uint32_t* m3 = masks[3];
    masks[0] = masks[1];
    masks[1] = masks[4];
    masks[4] = masks[2];
    masks[2] = m3;
    masks[3] = m0;
  }
  buildBoxes(masks[0], stores[step]);
  if (atFinest && steps > 1 && step == 0) {
    std::swap(masks[0], masks[3]);
    std::swap(masks[2], masks[4]);
  }
  if (refine && level == 7) {
    job.accumulated.init();
    job.in[0] = masks[0];
    job.runPass(5);
    refinedBox = job.accumulated;
  }
}

void IsosurfaceVoxelCache::buildBoxes(const std::uint32_t* mask, MetaballNodeStore& store) {
  store.clear();
  const int n = cells;
  store.shell.assign(mask, mask + words);
  store.cells = n;
  for (int a = 0; a < 3; a++) {
    store.gridMin[a] = gridBox.pmin[a];
    store.gridMax[a] = static_cast<float>(n) * cellSize[a] + gridBox.pmin[a];
    store.cellSize[a] = cellSize[a];
  }
  std::vector<VoxelBoxRecord*> recs;
  const int nw = n / 32;
  for (int z = 0; z < n; z++)
    for (int y = 0; y < n; y++) {
      const std::int64_t row = (static_cast<std::int64_t>(y) + static_cast<std::int64_t>(z) * n) * n;
      const std::uint32_t* words = mask + (row >> 5);
      int x = 0;
      while (x < n) {
        // Whole clear words are passed over at once.
        if ((x & 31) == 0 && words[x >> 5] == 0) {
          x += 32;
          continue;
        }
        if (!bitOf(mask, row + x)) {
          x++;
          continue;
        }
        const int x0 = x;
        // A piece ends at its run's end or its block's.
        const int blockEnd = (x0 / runBlock + 1) * runBlock;
        while (x < n && x < blockEnd && bitOf(mask, row + x)) x++;
        VoxelBoxRecord* r = store.records.newElement();
        r->mn[0] = x0 * cellSize.x + gridBox.pmin.x;
        r->mn[1] = y * cellSize.y + gridBox.pmin.y;
        r->mn[2] = z * cellSize.z + gridBox.pmin.z;
        r->mx[0] = x * cellSize.x + gridBox.pmin.x;
        r->mx[1] = (y + 1) * cellSize.y + gridBox.pmin.y;
        r->mx[2] = (z + 1) * cellSize.z + gridBox.pmin.z;
        recs.push_back(r);
      }
      (void)nw;
    }
  if (recs.empty()) return;
  // The tree is built with a stack of its own: a run of fallback splits may
  // make it as deep as it has records.
  struct Task {
    int begin, end;
    float pmn[3], pmx[3];
    int depth;
    VoxelBoxNode** slot;
  };
  std::vector<Task> tasks;
  Task root{0, static_cast<int>(recs.size()), {1e20f, 1e20f, 1e20f}, {-1e20f, -1e20f, -1e20f}, 1, &store.root};
  tasks.push_back(root);
  while (!tasks.empty()) {
    const Task task = tasks.back();
    tasks.pop_back();
    if (task.depth > store.depth) store.depth = task.depth;
    VoxelBoxNode* node = store.nodes.newElement();
    *task.slot = node;
    node->left = node->right = nullptr;
    node->record = nullptr;
    const int cnt = task.end - task.begin;
    if (cnt == 1) {
      VoxelBoxRecord* r = recs[static_cast<size_t>(task.begin)];
      std::memcpy(node->mn, r->mn, sizeof node->mn);
      std::memcpy(node->mx, r->mx, sizeof node->mx);
      node->flags = voxelLeafFlags;
      node->record = r;
      continue;
    }
    float mn[3] = {1e20f, 1e20f, 1e20f}, mx[3] = {-1e20f, -1e20f, -1e20f};
    for (int i = task.begin; i < task.end; i++) {
      const VoxelBoxRecord* r = recs[static_cast<size_t>(i)];
      for (int a = 0; a < 3; a++) {
        if (r->mn[a] < mn[a]) mn[a] = r->mn[a];
        if (r->mx[a] > mx[a]) mx[a] = r->mx[a];
      }
    }
    std::uint32_t flags = 0;
    for (int a = 0; a < 3; a++) {
      if (mn[a] != task.pmn[a]) flags |= 1u << (16 + a);
      if (mx[a] != task.pmx[a]) flags |= 1u << (20 + a);
    }
    int axis = 0;
    if (mx[1] - mn[1] > mx[0] - mn[0]) axis = 1;
    if (mx[2] - mn[2] > mx[axis] - mn[axis]) axis = 2;
    flags |= static_cast<std::uint32_t>(axis);
    const float mid = (mn[axis] + mx[axis]) * 0.5f;
    int left = task.begin, end = task.end;
    while (left < end) {
      if (mid >= recs[static_cast<size_t>(left)]->mn[axis]) {
        left++;
      } else {
        end--;
        std::swap(recs[static_cast<size_t>(left)], recs[static_cast<size_t>(end)]);
      }
    }
    if (left == task.begin) left = task.begin + 1;
    if (left == task.end) left = task.end - 1;
    std::memcpy(node->mn, mn, sizeof mn);
    std::memcpy(node->mx, mx, sizeof mx);
    node->flags = flags;
    Task r{left, task.end, {mn[0], mn[1], mn[2]}, {mx[0], mx[1], mx[2]}, task.depth + 1, &node->right};
    Task l{task.begin, left, {mn[0], mn[1], mn[2]}, {mx[0], mx[1], mx[2]}, task.depth + 1, &node->left};
    tasks.push_back(r);
    tasks.push_back(l);
  }
}

// The distance to the face k of the cells on an axis, the face placed and
// the distance taken as the boxes' are, so that spans end where theirs do.
double ShellWalk::faceAt(int a, int k) const {
  const float f = static_cast<float>(k) * st->cellSize[a] + st->gridMin[a];
  return (static_cast<double>(f) - ray.origin[a]) * ray.rcp[a];
}

// One axis of the walk's start: its cell and the distance to the face the
// ray leaves it by. Written straight into the walk, with no arrays between.
__attribute__((always_inline)) inline void ShellWalk::setAxis(int a, int k, double exit) {
  const bool up = ray.sign[a] == 0;
  const std::int64_t s = a == 0 ? 1 : a == 1 ? cells : static_cast<std::int64_t>(cells) * cells;
  c[a] = k;
  step[a] = up ? 1 : -1;
  stride[a] = up ? s : -s;
  bit += k * s;
  faceIndex[a] = up ? k + 1 : k;
  face[a] = exit;
}

__attribute__((always_inline)) inline void ShellWalk::setRange(double tn, double tf) {
  t = tn;
  tEnd = tf;
  runStart = 0.0;
  // A ray crosses at most 3n faces in the grid; the bound keeps a ray of
  // NaNs from walking for ever.
  guard = 3 * cells + 3;
  finished = false;
}

// start's cell search along each axis, the ray and store set.
__attribute__((always_inline)) inline void ShellWalk::locate(double tn, double tf) {
  const MetaballNodeStore& store = *st;
  const int n = store.cells;
  cells = n;
  words = store.shell.data();
  bit = 0;
  for (int a = 0; a < 3; a++) {
    const double p = ray.origin[a] + static_cast<double>(ray.dir[a]) * tn;
    // A first guess, clamped to the grid (a NaN to its first cell), which
    // the steps below put right: truncation is floor's there.
    const double x = (p - store.gridMin[a]) / store.cellSize[a];
    int k = 0;
    if (x > 0.0) k = x < n - 1 ? static_cast<int>(x) : n - 1;
    // The start cell is the one whose faces, placed and measured as the
    // boxes' are, hold the start: entered at or before it, left after it.
    // The entry point may round across a face, and a point on a face
    // belongs to the cell the direction (a zero's sign too) points into.
    // The last face the second step measures is the one the cell is left
    // by, and is kept as it.
    double exit;
    if (ray.sign[a] == 0) {
      while (k > 0 && faceAt(a, k) > tn) k--;
      for (;;) {
        exit = faceAt(a, k + 1);
        if (k >= n - 1 || exit > tn) break;
        k++;
      }
    } else {
      while (k < n - 1 && faceAt(a, k + 1) > tn) k++;
      for (;;) {
        exit = faceAt(a, k);
        if (k <= 0 || exit > tn) break;
        k--;
      }
    }
    setAxis(a, k, exit);
  }
  setRange(tn, tf);
}

void ShellWalk::start(const MetaballRay& r, const MetaballNodeStore& store) {
  ray = r;
  st = &store;
  inRun = false;
  finished = true;
  double tn = r.tMin, tf = r.tMax;
  if (store.cells <= 0 || !slabTest(r, store.gridMin, store.gridMax, tn, tf) || !(tf > tn)) return;
  locate(tn, tf);
}

void ShellWalk::startWithin(const MetaballRay& r, const MetaballNodeStore& store, double tn, double tf) {
  ray = r;
  st = &store;
  inRun = false;
  locate(tn, tf);
}

void ShellWalk::startInCell(const MetaballRay& r, const MetaballNodeStore& store, double tn, double tf, int x, int y,
                            int z) {
  ray = r;
  st = &store;
  inRun = false;
  cells = store.cells;
  words = store.shell.data();
  bit = 0;
  setAxis(0, x, faceAt(0, ray.sign[0] == 0 ? x + 1 : x));
  setAxis(1, y, faceAt(1, ray.sign[1] == 0 ? y + 1 : y));
  setAxis(2, z, faceAt(2, ray.sign[2] == 0 ? z + 1 : z));
  setRange(tn, tf);
}

// The cell walk next and nextStart share. The walk's state is in locals for
// the loop, which writes nothing else that could alias it, and is stored
// back when the walk stops. Each axis's step is written out on its own, so
// that its cell, face and distance stay in registers: the axis a step
// takes is the one hard branch left. At each cell `atCell(set, at, run,
// start)` is told whether the cell is set (in the walk's shell, or in
// `also` where given) and keeps the run's state; it answers whether the
// walk stops before crossing the cell's exit face, after it, or goes on.
template <class AtCell>
bool ShellWalk::walk(const std::uint32_t* also, AtCell&& atCell) {
  if (finished) return false;
  const std::uint32_t* const w = words;
  std::int64_t b = bit;
  int c0 = c[0], c1 = c[1], c2 = c[2];
  int k0 = faceIndex[0], k1 = faceIndex[1], k2 = faceIndex[2];
  double f0 = face[0], f1 = face[1], f2 = face[2];
  const int s0 = step[0], s1 = step[1], s2 = step[2];
  // The index a step leaves the grid at.
  const int l0 = s0 > 0 ? cells : -1, l1 = s1 > 0 ? cells : -1, l2 = s2 > 0 ? cells : -1;
  const std::int64_t d0 = stride[0], d1 = stride[1], d2 = stride[2];
  const float cs0 = st->cellSize[0], cs1 = st->cellSize[1], cs2 = st->cellSize[2];
  const float g0 = st->gridMin[0], g1 = st->gridMin[1], g2 = st->gridMin[2];
  const double o0 = ray.origin[0], o1 = ray.origin[1], o2 = ray.origin[2];
  const double r0 = ray.rcp[0], r1 = ray.rcp[1], r2 = ray.rcp[2];
  double at = t, start = runStart;
  const double end = tEnd;
  int left = guard;
  bool run = inRun, done = finished, stopped = false;
  // One step on an axis: the face at `f` crossed, or the walk's end.
  auto cross = [&](int& cell, int& k, double& f, int s, int lim, std::int64_t stride, float cs, float g, double o,
                   double r) {
    const double exit = f < end ? f : end;
    if (exit >= end) {
      at = end;
      done = true;
      return;
    }
    cell += s;
    if (cell == lim) {
      at = exit;
      done = true;
      return;
    }
    at = exit > at ? exit : at;
    b += stride;
    k += s;
    // As faceAt places and measures it.
    const float fk = static_cast<float>(k) * cs + g;
    f = (static_cast<double>(fk) - o) * r;
  };
  while (!done && !stopped) {
    const std::uint32_t word = also ? w[b >> 5] | also[b >> 5] : w[b >> 5];
    const CellAnswer answer = atCell(((word >> (b & 31)) & 1u) != 0, at, run, start);
    if (answer == CellAnswer::StopHere) {
      stopped = true;
      break;
    }
    stopped = answer == CellAnswer::StopPast;
    // The nearest face; of faces at one distance the lowest axis's.
    if (f1 < f0) {
      if (f2 < f1)
        cross(c2, k2, f2, s2, l2, d2, cs2, g2, o2, r2);
      else
        cross(c1, k1, f1, s1, l1, d1, cs1, g1, o1, r1);
    } else {
      if (f2 < f0)
        cross(c2, k2, f2, s2, l2, d2, cs2, g2, o2, r2);
      else
        cross(c0, k0, f0, s0, l0, d0, cs0, g0, o0, r0);
    }
    if (--left <= 0) done = true;
  }
  bit = b;
  c[0] = c0;
  c[1] = c1;
  c[2] = c2;
  faceIndex[0] = k0;
  faceIndex[1] = k1;
  faceIndex[2] = k2;
  face[0] = f0;
  face[1] = f1;
  face[2] = f2;
  t = at;
  runStart = start;
  guard = left;
  inRun = run;
  finished = done;
  return stopped;
}

bool ShellWalk::next(float& t0, float& t1) {
  double endNear = 0.0, endFar = 0.0;
  // A run ends at the first cell out of the shell; one that ends where it
  // began is a touch, no span.
  bool ended = walk(nullptr, [&](bool set, double at, bool& run, double& start) {
    if (set) {
      if (!run) start = at;
      run = true;
    } else if (run) {
      run = false;
      if (at > start) {
        endNear = start;
        endFar = at;
        return CellAnswer::StopPast;
      }
    }
    return CellAnswer::Go;
  });
  if (!ended && inRun) {
    inRun = false;
    if (t > runStart) {
      ended = true;
      endNear = runStart;
      endFar = t;
    }
  }
  if (!ended) return false;
  t0 = static_cast<float>(endNear);
  t1 = static_cast<float>(endFar);
  return true;
}

bool ShellWalk::nextStart(float& t0, const std::uint32_t* also) {
  // A set cell the walk stands in, out of a run, whose exit lies past
  // where the walk is: its run starts here and ends past its start, as the
  // walk would find one cell on. Where every cell near a particle is set,
  // that is most rays' first cell.
  if (!finished && !inRun) {
    const std::uint32_t word = also ? words[bit >> 5] | also[bit >> 5] : words[bit >> 5];
    if ((word >> (bit & 31)) & 1u) {
      // The walk's end lies past its start (start sees to it), so only the
      // faces can end the run where it starts.
      double exit = face[0] < face[1] ? face[0] : face[1];
      exit = face[2] < exit ? face[2] : exit;
      if (exit > t) {
        inRun = true;
        runStart = t;
        t0 = static_cast<float>(t);
        return true;
      }
    }
  }
  // A run is handed out only when it ends past its start, which is known at
  // the first face the walk crosses past the start while in it.
  bool found = walk(also, [&](bool set, double at, bool& run, double& start) {
    if (set && !run) {
      start = at;
      run = true;
    }
    // In a run entered before this cell: it ends here or later, past its
    // start either way.
    if (run && at > start) return CellAnswer::StopHere;
    if (!set) run = false;
    return CellAnswer::Go;
  });
  if (!found && inRun && t > runStart) found = true;
  inRun = inRun && !finished;
  if (!found) return false;
  t0 = static_cast<float>(runStart);
  return true;
}

namespace {

bool sameGrid(const MetaballNodeStore& a, const MetaballNodeStore& b) {
  if (a.cells != b.cells) return false;
  for (int k = 0; k < 3; k++)
    if (a.gridMin[k] != b.gridMin[k] || a.gridMax[k] != b.gridMax[k] || a.cellSize[k] != b.cellSize[k]) return false;
  return true;
}

}  // namespace

// The grid the first cell of a ray is found on, and the margin of the
// finding. The cell start finds on an axis is the one whose faces, as
// faceAt places and measures them, hold the start distance; the finding
// takes the start's place in cells instead, in single precision. The two
// part by the roundings of the face's place (two in single precision: of
// k * cell size, and of adding the grid minimum), of the ray's reciprocal
// (single precision), of faceAt's difference and product (double), of
// the origin, the start and the place (single precision), and where the
// reciprocal is clamped, by the start over 10^18. In cells, wherever the
// start lies in the grid, all together stay below 2^-21 * (|origin| / cell
// size + 2 |grid minimum| / cell size + 3 (n + 1)) + 2^-59 * start / cell
// size, and the margin is eight times that. A start whose cell is the same
// at either end of the margin is in that cell for start too. Where the
// start lies outside the grid the cell is the first or last one; the
// error there grows with the distance to it and stays far below it.
void IsosurfaceVoxelCache::prepareEntry() {
  entry = Entry();
  for (int a = 0; a < 3; a++) {
    entry.low[a] = entry.lowFaces[a] = gridBox.pmin[a];
    entry.high[a] = entry.highFaces[a] = gridBox.pmax[a];
  }
  if (!stores || steps <= 0) return;
  std::int64_t set = 0, all = 0;
  for (int s = 0; s < steps; s++) {
    for (const std::uint32_t w : stores[s].shell) set += __builtin_popcount(w);
    all += static_cast<std::int64_t>(stores[s].cells) * stores[s].cells * stores[s].cells;
  }
  entry.finds = (all - set) * 16 > all;
  const MetaballNodeStore& s0 = stores[0];
  if (s0.cells <= 0 || s0.cells > (1 << 10)) return;
  for (int s = 1; s < steps; s++)
    if (!sameGrid(stores[s], s0)) return;
  const int n = s0.cells;
  for (int a = 0; a < 3; a++) {
    const float cs = s0.cellSize[a];
    if (!(cs > 0.0f) || !std::isfinite(s0.gridMin[a])) return;
    const double inverse = 1.0 / static_cast<double>(cs);
    if (!(inverse < 1e30)) return;
    entry.min[a] = s0.gridMin[a];
    entry.inverse[a] = static_cast<float>(inverse);
    entry.scale[a] = static_cast<float>(0x1p-18 * inverse);
    entry.margin[a] =
        static_cast<float>(0x1p-18 * (2.0 * std::fabs(static_cast<double>(s0.gridMin[a])) * inverse + 3.0 * (n + 1)));
    entry.last[a] = static_cast<float>(n - 1);
    const std::uint32_t magnitude = 0x7fffffffu;
    std::memcpy(&entry.magnitude[a], &magnitude, sizeof magnitude);
    entry.late[a] = 0x1p-36f;
  }
  for (int a = 0; a < 3; a++) {
    entry.low[a] = entry.lowFaces[a] = s0.gridMin[a];
    entry.high[a] = entry.highFaces[a] = s0.gridMax[a];
  }
  // n is at most 2^10 (above), so that the bit of any of n^3 cells fits
  // an int.
  entry.stride[0] = 1;
  entry.stride[1] = n;
  entry.stride[2] = n * n;
  entry.shell = steps == 1 && s0.root && entry.finds ? s0.shell.data() : nullptr;
  entry.ready = true;
}

void IsosurfaceVoxelCache::stepsAt(int moving, double time, int& lo, int& hi) const {
  lo = hi = 0;
  if (moving && steps > 1) {
    int k = static_cast<int>(std::ceil((steps - 1) * time));
    if (k < 0) k = 0;
    if (k > steps - 1) k = steps - 1;
    hi = k;
    lo = k > 0 ? k - 1 : 0;
  }
}

// The walk from the start's cell where it is not set, or from start's own
// search where the margin left the cell open.
bool IsosurfaceVoxelCache::firstStartFromCell(const MetaballRay& ray, double tn, double tf,
                                              const MetaballNodeStore& store, const std::uint32_t* also,
                                              const int cell[3], bool settled, float& t0) const {
  ShellWalk walk;
  if (settled)
    walk.startInCell(ray, store, tn, tf, cell[0], cell[1], cell[2]);
  else
    walk.startWithin(ray, store, tn, tf);
  return walk.nextStart(t0, also);
}

bool IsosurfaceVoxelCache::firstSpanStart(const MetaballRay& ray, int moving, double time, float& t0) const {
  if (!stores) return false;
  int lo, hi;
  stepsAt(moving, time, lo, hi);
  // The first span starts with the run of either step that starts first.
  // On one grid that is the first run of the cells set in either: the
  // first cell of the run that ends past its start is entered where one
  // step's first such run starts, and no earlier run of a step's cells
  // is one of its union's. One walk then serves both.
  const MetaballNodeStore& a = stores[lo];
  const MetaballNodeStore& b = stores[hi];
  if (entry.ready) {
    if (!a.root && !b.root) return false;
    double tn = ray.tMin, tf = ray.tMax;
    if (!slabTest(ray, a.gridMin, a.gridMax, tn, tf) || !(tf > tn)) return false;
    return firstStartOnGrid(ray, tn, tf, a, a.shell.data(), hi != lo ? b.shell.data() : nullptr, t0);
  }
  if (hi != lo && a.cells > 0 && b.cells > 0 && sameGrid(a, b)) {
    if (!a.root && !b.root) return false;
    ShellWalk walk;
    walk.start(ray, a);
    return walk.nextStart(t0, b.shell.data());
  }
  bool any = false;
  for (int s = lo; s <= hi; s++) {
    const MetaballNodeStore& st = stores[s];
    if (!st.root || st.cells <= 0) continue;
    ShellWalk walk;
    walk.start(ray, st);
    float t;
    if (walk.nextStart(t) && (!any || t < t0)) {
      t0 = t;
      any = true;
    }
  }
  return any;
}

// firstSpanStart for a moving ray, or where the steps' grids differ.
bool IsosurfaceVoxelCache::firstSpanStartOff(const MetaballRay& ray, double from, double gridNear, double gridFar,
                                             int moving, double time, float& t0) const {
  if (!stores) return false;
  if (!entry.ready) {
    MetaballRay part = ray;
    if (from > part.tMin) part.tMin = from;
    return firstSpanStart(part, moving, time, t0);
  }
  int lo, hi;
  stepsAt(moving, time, lo, hi);
  const MetaballNodeStore& a = stores[lo];
  const MetaballNodeStore& b = stores[hi];
  if (!a.root && !b.root) return false;
  double tn = gridNear;
  if (from > tn) tn = from;
  if (!(tn <= gridFar * slabTolerance) || !(gridFar > tn)) return false;
  return firstStartOnGrid(ray, tn, gridFar, a, a.shell.data(), hi != lo ? b.shell.data() : nullptr, t0);
}

void IsosurfaceVoxelCache::SpanWalk::start(const IsosurfaceVoxelCache& cache, const MetaballRay& ray, int moving,
                                           double time) {
  count = 0;
  pending = false;
  diagonal = cache.cellDiagonal;
  if (!cache.stores) return;
  int lo, hi;
  cache.stepsAt(moving, time, lo, hi);
  for (int s = lo; s <= hi; s++) {
    const MetaballNodeStore& st = cache.stores[s];
    if (!st.root || st.cells <= 0) continue;
    walks[count].start(ray, st);
    ahead[count] = walks[count].next(aheadNear[count], aheadFar[count]);
    count++;
  }
}

// The run of either store that starts first: the two stores' runs come
// out as one list sorted by start.
bool IsosurfaceVoxelCache::SpanWalk::pull(float& t0, float& t1) {
  int pick = -1;
  for (int i = 0; i < count; i++)
    if (ahead[i] && (pick < 0 || aheadNear[i] < aheadNear[pick])) pick = i;
  if (pick < 0) return false;
  t0 = aheadNear[pick];
  t1 = aheadFar[pick];
  ahead[pick] = walks[pick].next(aheadNear[pick], aheadFar[pick]);
  return true;
}

// A span equal to the one before it in both ends is dropped; one that
// starts within a cell diagonal of its end is merged into it.
bool IsosurfaceVoxelCache::SpanWalk::next(float& t0, float& t1) {
  for (;;) {
    float a, b;
    if (!pull(a, b)) {
      if (!pending) return false;
      pending = false;
      t0 = pendingNear;
      t1 = pendingFar;
      return true;
    }
    if (!pending) {
      pending = true;
      pendingNear = a;
      pendingFar = b;
      continue;
    }
    if (a == pendingNear && b == pendingFar) continue;
    if (a < pendingFar + diagonal) {
      if (b > pendingFar) pendingFar = b;
      continue;
    }
    t0 = pendingNear;
    t1 = pendingFar;
    pendingNear = a;
    pendingFar = b;
    return true;
  }
}

bool IsosurfaceVoxelCache::collectSpans(const MetaballRay& ray, RayIntervalList& spans, int moving, double time) const {
  spans.clear();
  SpanWalk walk;
  walk.start(*this, ray, moving, time);
  for (float t0, t1; walk.next(t0, t1);)
    if (!spans.append(t0, t1, nullptr, leafInterval)) return false;
  spans.link();
  return true;
}

std::int64_t IsosurfaceVoxelCache::getMemUsage() const {
  std::int64_t bytes = static_cast<std::int64_t>(sizeof(*this));
  if (!stores) return bytes;
  for (int s = 0; s < steps; s++) {
    bytes += static_cast<std::int64_t>(sizeof(MetaballNodeStore));
    bytes +=
        static_cast<std::int64_t>(stores[s].records.getCount()) * static_cast<std::int64_t>(sizeof(VoxelBoxRecord));
    bytes += static_cast<std::int64_t>(stores[s].nodes.getCount()) * static_cast<std::int64_t>(sizeof(VoxelBoxNode));
    bytes += static_cast<std::int64_t>(stores[s].shell.size() * sizeof(std::uint32_t));
  }
  return bytes;
}

}  // namespace KMetaball
