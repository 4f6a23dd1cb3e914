#include "volumegrid/mesher/mesher.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "controls/debuglog.h"
#include "kutils/cpupause.h"

namespace {

std::atomic<int> hostKind{1};

enum Pass { kSlabs = 0, kDisplace = 4, kDisplacedNormals = 5 };

// Seconds since the stored lap start, which becomes now.
double timerLap(std::chrono::steady_clock::time_point& lap) {
  const auto now = std::chrono::steady_clock::now();
  const double s = std::chrono::duration<double>(now - lap).count();
  lap = now;
  return s;
}

constexpr std::uint64_t kIndexLimit = std::uint64_t(INT32_MAX);

// How long a job out of slabs watches for the placing at least, and at
// most, in microseconds.
constexpr long kPlacedWatchLeast = 30, kPlacedWatchMost = 5000;

// Resizes without throwing; false when memory is short.
template <typename V>
bool tryResize(V& v, std::uint64_t n) {
  try {
    v.resize(std::size_t(n));
    return true;
  } catch (const std::exception&) {
    v.clear();
    v.shrink_to_fit();
    return false;
  }
}

template <typename V>
void tryReserve(V& v, std::size_t n) {
  try {
    v.reserve(n);
  } catch (const std::exception&) {
  }
}

}  // namespace

void setMesherHostKind(int kind) { hostKind.store(kind); }
int mesherHostKind() { return hostKind.load(); }

void Mesher::MesherParams::displace(float* out, const float*, int) { out[0] = out[1] = out[2] = 0.0f; }

void Mesher::MesherParams::setup(const IntVector3& d, const MesherTransform& frameTm, const MesherTransform& nodeTm,
                                 int renderMode, bool clampMargins, bool belowDefault, float oceanLevelPercent) {
  dims = d;
  gridToObject = frameTm.inverse();
  gridToWorld = gridToObject.then(nodeTm);
  worldToGrid = gridToWorld.inverse();
  oceanOrCap = renderMode == 5 || renderMode == 6;
  extendOcean = renderMode == 5;
  const KUtils::Vector r = gridToObject.row(mesherHostKind() == 1 ? 2 : 1);
  upAxis = 0;
  if (std::fabs(r.y) > std::fabs(r.x)) upAxis = 1;
  if (std::fabs(r.z) > std::fabs(r[upAxis])) upAxis = 2;
  clampBox = IntBox();
  if (oceanOrCap && clampMargins) {
    for (int a = 0; a < 3; a++) {
      const int m = int(double(dims[a]) * 0.06);
      clampBox.minimum[a] = m;
      clampBox.maximum[a] = a == upAxis ? dims[a] - 1 : dims[a] - m - 1;
    }
  }
  if (oceanOrCap)
    oceanLevel = 0.01f * oceanLevelPercent * float(dims[upAxis]);
  else
    oceanLevel = belowDefault ? -10000.0f : 10000.0f;
}

// The jobs take their work by index or claim it as they come, never by
// thread, so the building thread runs one of them: a small grid's build is
// over in tens of microseconds of each job's work.
Mesher::Mesher() : MTJobs(nullptr) { callerRunsAJob = true; }

Mesher::~Mesher() = default;

// Job i of n takes the i-th part of the range, so that the ordered merges
// (by job index) go through the grid from its start, as one job would.
void Mesher::splitByIndex(std::uint64_t total) {
  const std::uint64_t n = std::uint64_t(jobCount > 0 ? jobCount : 1);
  for (Job* j = jobs; j; j = j->next) {
    const std::uint64_t i = std::uint64_t(j->index);
    j->rangeStart = total * i / n;
    j->rangeEnd = i + 1 == n ? total : total * (i + 1) / n;
    j->rangeSize = j->rangeEnd - j->rangeStart;
  }
}

void Mesher::execute(Job* job) {
  switch (job->passValue) {
    case kSlabs: slabPass(job); break;
    case kDisplace: displacePass(job); break;
    case kDisplacedNormals: displacedNormalsPass(job); break;
    default: break;
  }
}

// The clamp box applies inside the grid, and outside it on the side of the
// ocean level where the outer layer would disagree with the inside.
bool Mesher::lookupClamped(IntVector3& q) const {
  const IntBox& box = params->clampBox;
  if (!box.isEmpty() && (insideGrid(q) || int(float(q[params->upAxis]) < params->oceanLevel) != insideAboveOcean))
    q = box.clamp(q);
  return insideGrid(q);
}

namespace {
struct Cursor {
  IntVector3 p;
  const IntVector3& size;
  Cursor(std::uint64_t c, const IntVector3& s) : size(s) {
    const std::uint64_t sx = std::uint64_t(s[0]), sxy = sx * std::uint64_t(s[1]);
    p[2] = int(c / sxy);
    const std::uint64_t r = c - std::uint64_t(p[2]) * sxy;
    p[1] = int(r / sx);
    p[0] = int(r - std::uint64_t(p[1]) * sx);
  }
  void advance() {
    if (++p[0] < size[0]) return;
    p[0] = 0;
    if (++p[1] < size[1]) return;
    p[1] = 0;
    ++p[2];
  }
};
}  // namespace

// Calls body(first cell, cell count, x, y, z of the first cell) for each
// piece of a grid row within [start, end).
template <typename Body>
void forEachRow(std::uint64_t start, std::uint64_t end, const IntVector3& size, Body&& body) {
  Cursor cur(start, size);
  for (std::uint64_t c = start; c < end;) {
    const std::uint64_t left = std::uint64_t(size[0] - cur.p[0]);
    const std::uint64_t n = end - c < left ? end - c : left;
    body(c, int(n), cur.p[0], cur.p[1], cur.p[2]);
    c += n;
    cur.p[0] = 0;
    if (++cur.p[1] == size[1]) cur.p[1] = 0, ++cur.p[2];
  }
}

namespace {
// o[k] = 1 where the value v[k] lies inside: above the level (a NaN never
// does) or, with above false, not above it.
inline void rowSigns(const float* v, std::uint8_t* o, int n, float level, bool above) {
  int k = 0;
#if defined(__SSE2__)
  // cmpltps is false for a NaN, as < is; the masks pack to 0 or 0xff bytes.
  const __m128 l = _mm_set1_ps(level);
  const __m128i one = _mm_set1_epi8(1), flip = above ? _mm_setzero_si128() : one;
  for (; k + 16 <= n; k += 16) {
    const __m128i a = _mm_castps_si128(_mm_cmplt_ps(l, _mm_loadu_ps(v + k)));
    const __m128i b = _mm_castps_si128(_mm_cmplt_ps(l, _mm_loadu_ps(v + k + 4)));
    const __m128i c = _mm_castps_si128(_mm_cmplt_ps(l, _mm_loadu_ps(v + k + 8)));
    const __m128i d = _mm_castps_si128(_mm_cmplt_ps(l, _mm_loadu_ps(v + k + 12)));
    const __m128i bytes = _mm_packs_epi16(_mm_packs_epi32(a, b), _mm_packs_epi32(c, d));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o + k), _mm_xor_si128(_mm_and_si128(bytes, one), flip));
  }
#endif
  for (; k < n; k++) o[k] = std::uint8_t((level < v[k]) == above);
}
}  // namespace

// The signs of one grown slice, cell (x, y) at out[x + y * grown x size].
void Mesher::signSlice(int z, std::uint8_t* out) const {
  const bool unclamped = params->clampBox.isEmpty();
  const std::uint8_t above = std::uint8_t(insideAbove);
  const std::uint64_t S = std::uint64_t(grownDims[0]) * std::uint64_t(grownDims[1]), first = S * std::uint64_t(z);
  forEachRow(first, first + S, grownDims, [&](std::uint64_t c, int n, int x0, int y, int) {
    const int qy = y - 1, qz = z - 1;
    std::uint8_t* o = out + (c - first);
    if (unclamped && qy >= 0 && qz >= 0 && qy < dims[1] && qz < dims[2]) {
      // A row through the grid: its values as they lie, the outer layer's
      // two cells by the ocean rule.
      const float* row = values + std::uint64_t(dims[0]) * (std::uint64_t(qy) + std::uint64_t(dims[1]) * qz);
      // Cells k in [k0, k1) lie in the grid.
      const int k0 = std::clamp(1 - x0, 0, n), k1 = std::clamp(dims[0] + 1 - x0, k0, n);
      for (int k = 0; k < k0; k++) {
        const IntVector3 q(x0 + k - 1, qy, qz);
        o[k] = std::uint8_t(int(float(q[params->upAxis]) < params->oceanLevel) == insideAboveOcean);
      }
      const float* v = row + (x0 - 1);
      rowSigns(v + k0, o + k0, k1 - k0, level, above != 0);
      for (int k = k1; k < n; k++) {
        const IntVector3 q(x0 + k - 1, qy, qz);
        o[k] = std::uint8_t(int(float(q[params->upAxis]) < params->oceanLevel) == insideAboveOcean);
      }
      return;
    }
    for (int k = 0; k < n; k++) {
      IntVector3 q(x0 + k - 1, qy, qz);
      bool inside;
      if (lookupClamped(q))
        inside = int(level < valueAt(q)) == insideAbove;
      else
        inside = int(float(q[params->upAxis]) < params->oceanLevel) == insideAboveOcean;
      o[k] = inside ? 1 : 0;
    }
  });
}

namespace {
inline std::uint64_t word8(const std::uint8_t* p) {
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}
constexpr std::uint64_t kAllOnes = 0x0101010101010101ull;
}  // namespace

// The vertices on the crossed edges that start in slice z (signs s0, the
// next slice's s1, null for the last), in cell order and, within a cell,
// by axis; each crossed cell's entry is the place of its three vertex
// numbers in the slice's triples (and with cells, the cell is listed).
void Mesher::edgeSlice(int z, const std::uint8_t* s0, const std::uint8_t* s1, std::int32_t* entries,
                       std::vector<std::int32_t>& triples, JobPart& part, std::vector<std::int32_t>* cells) const {
  // Outer-layer points take a value just inside or just outside.
  const double vIn = insideAbove ? double(level) + 0.1 : double(level) - 0.1;
  const double vOut = insideAbove ? double(level) - 0.1 : double(level) + 0.1;
  std::vector<KUtils::Vector>& points = part.points;
  triples.clear();
  const int gx = grownDims[0], gy = grownDims[1];
  const std::size_t sy = std::size_t(gx);
  const bool lastZ = s1 == nullptr;
  for (int y = 0; y < gy; y++) {
    const bool lastY = y == gy - 1;
    const std::size_t row = std::size_t(y) * sy;
    int x = 0;
    while (x < gx) {
      const std::size_t i = row + std::size_t(x);
      // A run of eight cells whose neighbours along every axis agree
      // crosses nothing.
      if (!lastY && !lastZ && x + 8 <= gx - 1) {
        const std::uint64_t w = word8(s0 + i);
        if ((w == 0 || w == kAllOnes) && word8(s0 + i + 1) == w && word8(s0 + i + sy) == w && word8(s1 + i) == w) {
          x += 8;
          continue;
        }
      }
      const int s = s0[i];
      // The axes whose next point lies on the other side.
      int crossed = 0;
      if (x != gx - 1 && s0[i + 1] != s) crossed |= 1;
      if (!lastY && s0[i + sy] != s) crossed |= 2;
      if (!lastZ && s1[i] != s) crossed |= 4;
      if (!crossed) {
        x++;
        continue;
      }
      std::int32_t triple[3] = {-1, -1, -1};
      const IntVector3 p(x, y, z);
      for (int a = 0; a < 3; a++) {
        if (!(crossed & (1 << a))) continue;
        const int s2 = 1 - s;
        IntVector3 q = p - IntVector3(1, 1, 1);
        KUtils::Vector point{float(q[0]), float(q[1]), float(q[2])};
        IntVector3 q0 = q;
        const double val0 = lookupClamped(q0) ? double(valueAt(q0)) : (s ? vIn : vOut);
        q[a] += 1;
        IntVector3 q1 = q;
        const double val1 = lookupClamped(q1) ? double(valueAt(q1)) : (s2 ? vIn : vOut);
        double t = (double(level) - val0) / (val1 - val0);
        // Equal or non-finite end values give no place on the edge: its start.
        if (!std::isfinite(t)) t = 0.0;
        t = std::clamp(t, -1.0, 1.0);
        point[a] = float(double(point[a]) + t);
        triple[a] = std::int32_t(points.size());
        points.push_back(point);
      }
      entries[i] = std::int32_t(triples.size());
      triples.insert(triples.end(), triple, triple + 3);
      if (cells) cells->push_back(std::int32_t(i));
      x++;
    }
  }
}

// The triangles of the cubes whose first corner lies in slice z (corner
// signs s0 and s1, the two slices' entries e0 and e1 into their triples t0
// and t1), in cube order, with the part's own vertex numbers.
void Mesher::cubeSlice(const std::uint8_t* s0, const std::uint8_t* s1, const std::int32_t* e0, const std::int32_t* e1,
                       const std::int32_t* t0, const std::int32_t* t1, JobPart& part) const {
  const int gx = grownDims[0], gy = grownDims[1];
  const std::size_t sy = std::size_t(gx);
  std::vector<Triangle>& out = part.triangles;
  const std::uint8_t* cornerSigns[8] = {s0, s0, s0, s0, s1, s1, s1, s1};
  const std::int32_t* cornerEntries[8] = {e0, e0, e0, e0, e1, e1, e1, e1};
  const std::int32_t* cornerTriples[8] = {t0, t0, t0, t0, t1, t1, t1, t1};
  const std::size_t cornerOffset[8] = {0, 1, 1 + sy, sy, 0, 1, 1 + sy, sy};
  // Edge k: (owning corner, axis).
  static const int edgeOwner[12][2] = {{0, 0}, {1, 1}, {3, 0}, {0, 1}, {4, 0}, {5, 1},
                                       {7, 0}, {4, 1}, {0, 2}, {1, 2}, {2, 2}, {3, 2}};
  // Cubes start at x up to gx - 2 and y up to gy - 2.
  const int lastCube = gx - 2;
  for (int y = 0; y + 1 < gy; y++) {
    const std::size_t row = std::size_t(y) * sy;
    int x = 0;
    while (x <= lastCube) {
      const std::size_t i = row + std::size_t(x);
      if (x + 7 <= lastCube + 1) {
        const std::uint64_t w = word8(s0 + i) & kAllOnes;
        if ((w == 0 || w == kAllOnes) && (word8(s0 + i + sy) & kAllOnes) == w && (word8(s1 + i) & kAllOnes) == w &&
            (word8(s1 + i + sy) & kAllOnes) == w) {
          // The corners of the next seven cubes all on one side.
          x += 7;
          continue;
        }
      }
      x++;
      int index = 0;
      for (int k = 0; k < 8; k++) index |= (cornerSigns[k][i + cornerOffset[k]] & 1) << k;
      const signed char* tri = triangleTable[index];
      if (tri[0] < 0) continue;
      auto vertexOf = [&](int e) {
        const int k = edgeOwner[e][0];
        return cornerTriples[k][std::size_t(cornerEntries[k][i + cornerOffset[k]]) + std::size_t(edgeOwner[e][1])];
      };
      for (int j = 0; tri[j] >= 0; j += 3) {
        // The table winds for corners set outside; here the bit marks inside.
        Triangle t;
        t.v[0] = vertexOf(tri[j + 1]);
        t.v[1] = vertexOf(tri[j]);
        t.v[2] = vertexOf(tri[j + 2]);
        out.push_back(t);
      }
    }
  }
}

// Each job takes the slabs of its own run of slices in turn, then slabs
// from the end of other runs, a few a job, so that a job that the machine
// holds back, or that the pool wakes late, leaves the rest of its run to
// the others. The seam between two slabs (the cubes between
// them) needs the first slab whole and only the second's first slice, which
// that slab makes first: so the job that finishes a slab meshes the seam
// after it at once whenever the next slab has begun, and the job that
// finishes the last slab is left with the seam after it, and with the one
// before only when that slab ended before its own first slice was made (it
// used to be left with both, as the second of each pair). A slab's or
// seam's part depends only on the slabs, so the mesh does not depend on
// which job made it. The job that finishes the last part places them all
// and copies parts to their places in the mesh, helped by the jobs still
// watching for the placing: waking the pool a second time would cost more
// than the copying.
void Mesher::slabPass(Job* job) {
  SlabScratch& scratch = slabScratch_[std::size_t(job->index)];
  const std::uint64_t S = std::uint64_t(grownDims[0]) * std::uint64_t(grownDims[1]);
  // A job short of memory still takes its slabs, as failed parts, so that
  // every part is counted and the placing job is found.
  const bool haveScratch = scratch.signs.fit(3 * S) && scratch.entries.fit(2 * S);
  if (!haveScratch) slabFailed_ = true;
  const std::uint64_t n = slabCount;
  std::chrono::steady_clock::duration longest{};
  // Meshes seam s (or fails it without scratch) and counts it done.
  auto seam = [&](std::uint64_t s, bool nextFailed) {
    if (haveScratch)
      meshSeam(std::size_t(s), scratch, nextFailed);
    else
      failPart(jobParts[std::size_t(2 * s + 1)]);
    partDone();
  };
  const std::size_t own = std::size_t(job->index);
  for (std::uint64_t c = claimSlab(own); c < n; c = claimSlab(own)) {
    JobPart& part = jobParts[std::size_t(2 * c)];
    // The counts' exchanges order each side's writes before the other
    // side's reads.
    std::atomic<int>* before = c > 0 ? &slabsBeside_[std::size_t(c - 1)] : nullptr;
    bool owesBefore = false;
    const auto start = std::chrono::steady_clock::now();
    if (haveScratch)
      meshSlab(slabStarts_[c], slabStarts_[c + 1], scratch, part, slabEdges[std::size_t(c)], before, owesBefore);
    else
      failPart(part);
    longest = std::max(longest, std::chrono::steady_clock::now() - start);
    partDone();
    if (before) owesBefore = before->fetch_add(kNextFailed, std::memory_order_acq_rel) != 0;
    if (owesBefore) seam(c - 1, part.failed);
    if (c + 1 < n) {
      const int there = slabsBeside_[std::size_t(c)].fetch_add(kSlabDone, std::memory_order_acq_rel);
      if (there != 0) seam(c, there == kNextFailed);
    }
  }
  if (!watchPlaced(longest) || overflow_) return;
  mergeShares(std::size_t(job->index));
}

// A slab is taken by one exchange on its run's word, so each is taken
// once; what the slab's job then writes is ordered for its readers by the
// seams' and parts' counts, not by this word.
std::uint64_t Mesher::claimSlab(std::size_t k) {
  const std::size_t runs = slabRunCount_;
  constexpr std::uint64_t kEnd = 0xffffffffu, kFront = std::uint64_t(1) << 32;
  {
    std::atomic<std::uint64_t>& r = slabRuns_[k % runs].range;
    std::uint64_t w = r.load(std::memory_order_relaxed);
    while ((w >> 32) < (w & kEnd))
      if (r.compare_exchange_weak(w, w + kFront, std::memory_order_relaxed)) return w >> 32;
  }
  for (std::size_t i = 1; i < runs; i++) {
    std::atomic<std::uint64_t>& r = slabRuns_[(k + i) % runs].range;
    std::uint64_t w = r.load(std::memory_order_relaxed);
    while ((w >> 32) < (w & kEnd))
      if (r.compare_exchange_weak(w, w - 1, std::memory_order_relaxed)) return (w & kEnd) - 1;
  }
  return slabCount;
}

void Mesher::failPart(JobPart& part) {
  part.failed = true;
  part.ownPoints = 0;
  std::vector<KUtils::Vector>().swap(part.points);
  std::vector<Triangle>().swap(part.triangles);
}

// The count's exchange orders every part's writes before the placing.
void Mesher::partDone() {
  if (partsLeft_.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  placeParts();
  placed_.store(true, std::memory_order_release);
}

// The parts still being meshed when a job runs out of slabs are a slab or
// two, so it watches for the placing for about as long as two of its own
// slabs took, to help with the copying. Then it leaves the pass: the placing
// job copies whatever is left, so no job sleeps to be woken (a wake costs
// the waker a system call and the sleeper tens of microseconds).
bool Mesher::watchPlaced(std::chrono::steady_clock::duration slab) {
  const auto start = std::chrono::steady_clock::now();
  const auto limit = std::clamp<std::chrono::steady_clock::duration>(
      2 * slab, std::chrono::microseconds(kPlacedWatchLeast), std::chrono::microseconds(kPlacedWatchMost));
  for (;;) {
    for (int i = 0; i < 64; i++) {
      if (placed_.load(std::memory_order_acquire)) return true;
      KUtils::cpuPause();
    }
    if (std::chrono::steady_clock::now() - start > limit) return placed_.load(std::memory_order_acquire);
  }
}

// The cubes between slab c and slab c + 1, with the vertex numbers of both
// in slab c's numbering (the next slab's follow its own): they are the
// cubes slab c would mesh last if it found the next slab's first vertices
// too.
void Mesher::meshSeam(std::size_t c, SlabScratch& scratch, bool nextFailed) {
  JobPart& seam = jobParts[2 * c + 1];
  seam.points.clear();
  seam.triangles.clear();
  seam.ownPoints = 0;
  seam.failed = false;
  const JobPart& slab = jobParts[2 * c];
  const SlabEdge& here = slabEdges[c];
  const SlabEdge& next = slabEdges[c + 1];
  // The next slab may still be running: its part is not read.
  if (slab.failed || nextFailed) {
    seam.failed = true;
    return;
  }
  const std::uint64_t S = std::uint64_t(grownDims[0]) * std::uint64_t(grownDims[1]);
  std::int32_t* e0 = scratch.entries.data();
  std::int32_t* e1 = scratch.entries.data() + S;
  // Only crossed cells' entries are read.
  for (std::size_t k = 0; k < here.lastCells.size(); k++) e0[here.lastCells[k]] = std::int32_t(3 * k);
  for (std::size_t k = 0; k < next.firstCells.size(); k++) e1[next.firstCells[k]] = std::int32_t(3 * k);
  try {
    std::vector<std::int32_t>& t1 = scratch.triples[1];
    t1.resize(next.firstTriples.size());
    const std::int32_t offset = std::int32_t(slab.ownPoints);
    // The -1 of an axis not crossed becomes meaningless; it is never read.
    for (std::size_t k = 0; k < t1.size(); k++) t1[k] = next.firstTriples[k] + offset;
    cubeSlice(here.lastSigns.data(), here.nextSigns.data(), e0, e1, here.lastTriples.data(), t1.data(), seam);
  } catch (const std::exception&) {
    seam.failed = true;
    std::vector<Triangle>().swap(seam.triangles);
  }
}

// Grown slices [z0, z1): signs, vertices and triangles in one sweep over
// three slices of signs and two of entries, but for the cubes between the
// last slice and the next slab's first (a seam, meshed later): what they
// need of this slab is kept in its edge record.
void Mesher::meshSlab(int z0, int z1, SlabScratch& scratch, JobPart& part, SlabEdge& edge,
                      std::atomic<int>*& seamBefore, bool& owesSeamBefore) {
  part.points.clear();
  part.triangles.clear();
  part.ownPoints = 0;
  part.failed = false;
  edge.firstCells.clear();
  edge.firstTriples.clear();
  edge.lastCells.clear();
  edge.lastTriples.clear();
  if (z0 >= z1) return;
  const int gz = grownDims[2];
  const std::uint64_t S = std::uint64_t(grownDims[0]) * std::uint64_t(grownDims[1]);
  const bool seamAfter = z1 < gz;
  // What the seam needs is made in the edge record itself: the last two
  // slices' signs and the first and last slices' triples.
  auto signs = [&](int z) {
    if (seamAfter && z == z1 - 1) return edge.lastSigns.data();
    if (seamAfter && z == z1) return edge.nextSigns.data();
    return scratch.signs.data() + S * std::uint64_t(z % 3);
  };
  auto entries = [&](int z) { return scratch.entries.data() + S * std::uint64_t(z % 2); };
  auto triples = [&](int z) -> std::vector<std::int32_t>& {
    if (z == z0) return edge.firstTriples;
    if (seamAfter && z == z1 - 1) return edge.lastTriples;
    return scratch.triples[z % 2];
  };
  // A few crossed edges a row; more grow the buffers.
  const std::size_t guess = std::size_t(std::min<std::uint64_t>(500000, S * std::uint64_t(z1 - z0) / 16 + 64));
  tryReserve(part.points, guess);
  tryReserve(part.triangles, 2 * guess);
  try {
    if (seamAfter) {
      edge.lastSigns.resize(std::size_t(S));
      edge.nextSigns.resize(std::size_t(S));
    }
    signSlice(z0, signs(z0));
    if (z0 + 1 < gz) signSlice(z0 + 1, signs(z0 + 1));
    for (int z = z0; z < z1; z++) {
      // The last slice's crossed cells are listed only when a seam follows.
      std::vector<std::int32_t>* cells = z == z0 ? &edge.firstCells : nullptr;
      if (z != z0 && z == z1 - 1 && seamAfter) cells = &edge.lastCells;
      const std::size_t made = part.points.size();
      edgeSlice(z, signs(z), z + 1 < gz ? signs(z + 1) : nullptr, entries(z), triples(z), part, cells);
      slicePoints_[std::size_t(z)] = std::uint32_t(std::min<std::size_t>(part.points.size() - made, UINT32_MAX));
      if (z == z0 && z == z1 - 1 && seamAfter) {
        edge.lastCells = edge.firstCells;
        edge.lastTriples = edge.firstTriples;
      }
      // The first slice's cells and vertex numbers are what the seam before
      // needs of this slab; they do not change from here on.
      if (z == z0 && seamBefore) {
        owesSeamBefore = seamBefore->fetch_add(kNextReady, std::memory_order_acq_rel) != 0;
        seamBefore = nullptr;
      }
      if (z > z0)
        cubeSlice(signs(z - 1), signs(z), entries(z - 1), entries(z), triples(z - 1).data(), triples(z).data(), part);
      if (z + 2 < gz && z + 2 <= z1) signSlice(z + 2, signs(z + 2));
    }
    part.ownPoints = part.points.size();
    if (part.points.size() > kIndexLimit) part.failed = true;
  } catch (const std::exception&) {
    part.failed = true;
  }
  if (part.failed) {
    std::vector<KUtils::Vector>().swap(part.points);
    std::vector<Triangle>().swap(part.triangles);
  }
}

// Share k of the mesh is what run k's slabs and the seams after them gave:
// the same range of it from build to build of one mesh, and the same job's
// first choice, which made most of those parts: what it copies from is
// still in its caches, and so likely is what it copies to (a moved slider
// rebuilds a mesh much like the last).
void Mesher::mergeShare(std::size_t k) {
  const std::size_t first = 2 * std::size_t(slabRunStarts_[k]);
  const std::size_t end = std::min(2 * std::size_t(slabRunStarts_[k + 1]), jobParts.size());
  for (std::size_t p = first; p < end; p++) {
    const JobPart& part = jobParts[p];
    // The mesh's arrays were sized without setting them. The counts and
    // sources are read once: the stores could alias them for the compiler.
    Vertex* to = vertices.data() + part.vertexStart;
    const KUtils::Vector* points = part.points.data();
    for (std::size_t i = 0, n = part.ownPoints; i < n; i++) {
      Vertex& v = to[i];
      v.position = points[i];
      v.normal = KUtils::Vector(0, 0, 0);
      v.mark = 0;
      v.triangles = nullptr;
      v.triangleCount = 0;
    }
    const std::int32_t offset = std::int32_t(part.vertexStart);
    Triangle* tt = triangles.data() + part.triangleStart;
    for (const Triangle *from = part.triangles.data(), *e = from + part.triangles.size(); from != e; from++, tt++)
      for (int a = 0; a < 3; a++) tt->v[a] = from->v[a] + offset;
  }
}

// Every job that saw the placing takes shares until none is left, so the
// shares of jobs that left the pass are taken by the others.
void Mesher::mergeShares(std::size_t own) {
  const std::size_t shares = shareCount_;
  for (std::size_t i = 0; i < shares && sharesLeft_.load(std::memory_order_relaxed) != 0; i++) {
    ShareFlag& flag = shareTaken_[(own + i) % shares];
    if (flag.taken.load(std::memory_order_relaxed) || flag.taken.exchange(true, std::memory_order_relaxed)) continue;
    mergeShare((own + i) % shares);
    sharesLeft_.fetch_sub(1, std::memory_order_relaxed);
  }
}

void Mesher::buildAdjacency() {
  const std::int64_t n = std::int64_t(vertices.size());
  for (Vertex& v : vertices) v.triangleCount = 0;
  for (std::size_t t = 0; t < triangles.size(); t++)
    for (int k = 0; k < 3; k++) {
      const std::int32_t i = triangles[t].v[k];
      if (i < 0 || i >= n) {
        logPrintf("bad trg %d -> v%d=%d!!!\n", int(t), k, i);
        continue;
      }
      vertices[std::size_t(i)].triangleCount++;
    }
  if (!tryResize(adjacencyPool, 3 * std::uint64_t(triangles.size()))) {
    for (Vertex& v : vertices) {
      v.triangles = nullptr;
      v.triangleCount = 0;
    }
    return;
  }
  adjacencyBuilt = true;
  std::int32_t* next = adjacencyPool.data();
  for (Vertex& v : vertices) {
    v.triangles = next;
    next += v.triangleCount;
    v.triangleCount = 0;
  }
  for (std::size_t t = 0; t < triangles.size(); t++)
    for (int k = 0; k < 3; k++) {
      const std::int32_t i = triangles[t].v[k];
      if (i < 0 || i >= n) continue;
      Vertex& v = vertices[std::size_t(i)];
      v.triangles[v.triangleCount++] = std::int32_t(t);
    }
}

// The start of every job's part in job order, and the mesh's arrays sized
// to hold them all; overflow_ when a job ran short or they do not fit the
// 32-bit indices or memory.
void Mesher::placeParts() {
  std::uint64_t V = 0, T = 0;
  for (std::size_t i = 0; i < jobParts.size(); i++) {
    JobPart& p = jobParts[i];
    // A seam (odd place) numbers its vertices as the slab before it does.
    p.vertexStart = i % 2 ? jobParts[i - 1].vertexStart : V;
    p.triangleStart = T;
    V += p.ownPoints;
    T += p.triangles.size();
    if (p.failed) overflow_ = true;
  }
  if (slabFailed_) overflow_ = true;
  if (overflow_) return;
  if (V > kIndexLimit || T > kIndexLimit || !tryResize(vertices, V) || !tryResize(triangles, T)) overflow_ = true;
}

// Slab starts, the grid's end last, and where each job's run of slabs
// starts (the slab count last). One job takes the grid whole. More get an
// even share of the work each: with the last build's vertex counts of a
// grid this size (points, a count a grown slice of `cells` cells), runs of
// whole slices of about equal work, else an even share of the slices, in
// whole slabs of `least` (the grid's last run takes the rest). A run is cut
// in slabs that thin out towards its end: from the end, `least` thick and
// each about half of the slabs after it (a rest thinner than `least` joins
// the run's first): the owner starts on its thickest slab, and what others
// take from the run's end when they run out of their own is thin, so that
// the jobs end about together although the pool wakes them one by one and
// the machine may hold one back. A run of a few slices is slabs of `least`
// alone.
namespace {
// What a vertex costs the sweep beside a cell that crosses nothing: about
// 40 ns with its triangles against 1.2 ns (measured on grids from empty to
// noise, one job).
constexpr std::uint64_t kCellsAVertex = 34;

void slabStartsFor(int gz, int jobs, int least, const std::uint32_t* points, std::uint64_t cells,
                   std::vector<int>& starts, std::vector<std::uint32_t>& runs) {
  starts.assign(1, 0);
  runs.clear();
  least = std::max(1, least);
  jobs = std::max(1, jobs);
  const std::int64_t units = gz / least;
  auto work = [&](int z) { return cells + kCellsAVertex * std::uint64_t(points[z]); };
  std::uint64_t total = 0;
  if (points && jobs > 1)
    for (int z = 0; z < gz; z++) total += work(z);
  // The work before slice `cut` (the next run's first candidate end).
  int cut = 0;
  std::uint64_t before = 0;
  for (int k = 0; k < jobs; k++) {
    runs.push_back(std::uint32_t(starts.size() - 1));
    const int a = starts.back();
    int end = k + 1 == jobs ? gz : int(units * (k + 1) / jobs) * least;
    if (total && k + 1 < jobs) {
      // The slice boundary nearest to k + 1 shares of the work (a run
      // whose boundary is at or before its start stays empty).
      const double target = double(total) * double(k + 1) / double(jobs);
      while (cut < gz && double(before + work(cut)) <= target) before += work(cut++);
      end = cut;
      if (cut < gz && double(before + work(cut)) - target < target - double(before)) end = cut + 1;
    }
    // The slabs' ends from the run's end back, then put in order.
    const std::size_t first = starts.size();
    for (int z = end, after = 0; z > a;) {
      starts.push_back(z);
      int t = jobs > 1 ? std::max(least, after / 2) : z - a;
      if (z - a - t < least) t = z - a;
      z -= t;
      after += t;
    }
    std::reverse(starts.begin() + std::ptrdiff_t(first), starts.end());
  }
  if (gz <= 0) starts.push_back(0);
  runs.push_back(std::uint32_t(starts.size() - 1));
}
}  // namespace

void Mesher::build(const float* vals, const IntVector3& d, float lvl, MesherParams& p, int inside, int smoothPasses,
                   bool computeNormals, const LiquidParticles* particles, const GizmoCutter* cut) {
  createJobs(threads);
  level = lvl;
  dims = d;
  params = &p;
  insideAbove = insideAboveOcean = inside ? 1 : 0;
  cutter = cut;
  smoothIterations = smoothPasses;
  liquidParticles = particles;
  overflow_ = false;
  values = vals;
  vertices.clear();
  triangles.clear();
  basePositions.clear();
  displacementFactor = 0.0f;
  subdivisionPasses = 0;
  for (int a = 0; a < 3; a++)
    if (dims[a] < 0 || dims[a] > INT32_MAX - 2) {
      logPrintf("mesher: grid %d x %d x %d refused\n", dims[0], dims[1], dims[2]);
      return;
    }
  if (cutter) {
    const std::uint64_t n = std::uint64_t(dims[0]) * std::uint64_t(dims[1]) * std::uint64_t(dims[2]);
    if (!tryResize(ownCopy_, n)) return;
    std::copy(vals, vals + n, ownCopy_.begin());
    values = ownCopy_.data();
  }
  grownDims = dims + IntVector3(2, 2, 2);
  // A slice's cells are numbered in 32 bits: a grid whose slices would not
  // fit is refused, not wrapped.
  if (std::uint64_t(grownDims[0]) * std::uint64_t(grownDims[1]) > kIndexLimit) {
    logPrintf("mesher: grid %d x %d x %d is too large to mesh\n", dims[0], dims[1], dims[2]);
    return;
  }
  tryReserve(vertices, 2000000);
  tryReserve(triangles, 4000000);
  auto lap = std::chrono::steady_clock::now();
  if (cutter) {
    const std::uint64_t n = std::uint64_t(dims[0]) * std::uint64_t(dims[1]) * std::uint64_t(dims[2]);
    if (!cutMarks.allocate(n)) return;
    std::fill(cutMarks.data(), cutMarks.data() + n, std::uint8_t(0));
    if (cutter->gizmo) runFunction(this, cutByGizmo, nullptr);
    cutMarks.release();
    logPrintf("#cutter:%f\n", timerLap(lap));
  }
  // Jobs take slabs of whole slices: signs, vertices and triangles are found
  // in one sweep, so the signs never leave the caches and no array a cell
  // is kept; then the cubes between two slabs, from what the slabs kept of
  // their first and last slices, so that no slice is swept twice. The log
  // keeps the lines of the steps those sweeps do at once.
  const int jobsRun = jobCount > 0 ? jobCount : 1;
  try {
    const std::uint64_t cells = std::uint64_t(grownDims[0]) * std::uint64_t(grownDims[1]);
    // Set only after a whole build, whose counts are one a grown slice.
    const bool counted = slicePointsDims_ == grownDims;
    slabStartsFor(grownDims[2], jobsRun, slabSlices, counted ? slicePoints_.data() : nullptr, cells, slabStarts_,
                  slabRunStarts_);
    slicePointsDims_ = IntVector3(0, 0, 0);
    slicePoints_.resize(std::size_t(grownDims[2]));
    slabCount = slabStarts_.size() - 1;
    jobParts.resize(2 * slabCount - 1);
    slabEdges.resize(slabCount);
    slabScratch_.resize(std::size_t(jobsRun));
    if (shareCapacity_ < std::size_t(jobsRun)) {
      shareTaken_.reset(new ShareFlag[std::size_t(jobsRun)]);
      shareCapacity_ = std::size_t(jobsRun);
    }
    if (slabRunCapacity_ < std::size_t(jobsRun)) {
      slabRuns_.reset(new SlabRun[std::size_t(jobsRun)]);
      slabRunCapacity_ = std::size_t(jobsRun);
    }
    if (slabsBesideCount_ < slabCount) {
      slabsBeside_.reset(new std::atomic<int>[slabCount]);
      slabsBesideCount_ = slabCount;
    }
  } catch (const std::exception&) {
    logPrintf("mesher: no memory to mesh grid %d x %d x %d\n", dims[0], dims[1], dims[2]);
    return;
  }
  for (std::size_t c = 0; c < slabCount; c++) slabsBeside_[c].store(0, std::memory_order_relaxed);
  slabFailed_ = false;
  slabRunCount_ = std::size_t(jobsRun);
  for (std::size_t k = 0; k < slabRunCount_; k++)
    slabRuns_[k].range.store(std::uint64_t(slabRunStarts_[k]) << 32 | slabRunStarts_[k + 1], std::memory_order_relaxed);
  shareCount_ = std::size_t(jobsRun);
  for (std::size_t k = 0; k < shareCount_; k++) shareTaken_[k].taken.store(false, std::memory_order_relaxed);
  sharesLeft_ = shareCount_;
  partsLeft_ = jobParts.size();
  placed_ = false;
  runClaimed(kSlabs, nullptr);
  // A build short of memory may have counted only some slices.
  if (!overflow_) slicePointsDims_ = grownDims;
  logPrintf("#march cubes build smap:%f\n", timerLap(lap));
  logPrintf("#march cubes vertices:%f\n", timerLap(lap));
  logPrintf("#march cubes interest:%f\n", timerLap(lap));
  if (overflow_) {
    logPrintf("mesher: the mesh of grid %d x %d x %d has too many vertices or triangles\n", dims[0], dims[1], dims[2]);
    vertices.clear();
    triangles.clear();
  }
  logPrintf("#march cubes conn time: %f result vertices:%d triangles:%d  \n", timerLap(lap), int(vertices.size()),
            int(triangles.size()));
  cutGrid.clear();
  if (keepCutGrid) cutGrid.swap(ownCopy_);
  std::vector<float>().swap(ownCopy_);
  values = vals;
  if (overflow_) return;
  if (smoothIterations == 0 && !computeNormals && !params->oceanOrCap) return;
  buildAdjacency();
  if (vertices.empty()) return;
  vertexIndexList.clear();
  if (params->oceanOrCap && smoothIterations != 0) {
    if (!tryResize(vertexIndexList, vertices.size())) return;
    for (std::size_t i = 0; i < vertexIndexList.size(); i++) vertexIndexList[i] = std::int32_t(i);
  }
  if (params->extendOcean) {
    extendOcean();
    logPrintf("#mesher: extend time %f vertices:%d triangles:%d\n", timerLap(lap), int(vertices.size()),
              int(triangles.size()));
  }
  const std::uint64_t n = vertices.size();
  smooth();
  logPrintf("mesher: smooth %f\n", timerLap(lap));
  displaceAndNormals(computeNormals, n);
  addGlassesQuad();
}

void Mesher::addGlassesQuad() {
  const MesherCamera& cam = params->camera;
  if (!params->glassesQuad) return;
  if (int(cam.position[params->upAxis] < params->oceanLevel) != insideAboveOcean) return;
  const std::int32_t n = std::int32_t(vertices.size());
  const KUtils::Vector normal(-cam.forward.x, -cam.forward.y, -cam.forward.z);
  for (int i = 0; i < 4; i++) {
    const KUtils::Vector d = cam.pixelDirection((i & 1) ? float(cam.width) : 0.0f, (i & 2) ? float(cam.height) : 0.0f);
    Vertex v;
    v.position = KUtils::Vector(cam.position.x + d.x, cam.position.y + d.y, cam.position.z + d.z);
    v.normal = normal;
    vertices.push_back(v);
    if (!basePositions.empty()) basePositions.push_back(v.position);
  }
  triangles.push_back(Triangle{{n, n + 1, n + 3}});
  triangles.push_back(Triangle{{n, n + 3, n + 2}});
}

void Mesher::release() {
  std::vector<std::int32_t>().swap(vertexIndexList);
  std::vector<std::int32_t>().swap(adjacencyPool);
  std::vector<std::int32_t>().swap(edgeSplitTable);
  // The triangles' storage stays, as the vertices' does: the next build
  // (a slider moved) fills it again without faulting its pages in anew.
  triangles.clear();
  // Only lists into the freed pool need undoing: a build without them
  // leaves the vertices as it made them, and a pass over a large mesh's
  // vertices here would be the one serial step of every build.
  if (adjacencyBuilt) {
    for (Vertex& v : vertices) {
      v.triangles = nullptr;
      v.triangleCount = 0;
    }
  }
  adjacencyBuilt = false;
}

MesherScreenPoint Mesher::projectDisplaced(const KUtils::Vector& p) const {
  float d[3] = {0, 0, 0};
  params->displace(d, &p.x, 0);
  if (params->scalarDisplacement) {
    const float up = d[1];
    d[0] = d[1] = d[2] = 0.0f;
    d[params->upAxis] = up;
  }
  return params->camera.project(KUtils::Vector(p.x + d[0], p.y + d[1], p.z + d[2]));
}
