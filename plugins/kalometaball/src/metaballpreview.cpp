#include "metaballpreview.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <memory>
#include <mutex>
#include <new>

#include "kmetaball/kernels.h"
#include "kutils/multithreadedfor.h"
#include "kutils/numa.h"
#include "kutils/threadmanager.h"
#include "max/scene/mesh.h"
#include "particlereader.h"
#include "particlesources.h"

namespace KaloMetaballPlugin {

using KUtils::Vector;

namespace {

constexpr int kMaxResolution = 512;

// Corners: 0 (x, y, z), 1 (x, y, z+1), 2 (x, y+1, z+1), 3 (x, y+1, z), and
// 4 to 7 the same with x+1.
const int kCorner[8][3] = {{0, 0, 0}, {0, 0, 1}, {0, 1, 1}, {0, 1, 0}, {1, 0, 0}, {1, 0, 1}, {1, 1, 1}, {1, 1, 0}};
const int kEdge[12][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 5}, {5, 6},
                          {6, 7}, {7, 4}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};

int edgeOf(int a, int b) {
  for (int e = 0; e < 12; e++)
    if ((kEdge[e][0] == a && kEdge[e][1] == b) || (kEdge[e][0] == b && kEdge[e][1] == a)) return e;
  return -1;
}

// The 256 cases from the marching-cubes rule: on each face of the cube
// the cut edges are joined so that the corners below the iso level stay
// apart (which also settles the faces with four cut edges the same way for
// both cubes that share them), the joins are chained into loops around the
// cube and each loop is fanned into triangles, all wound one way.
struct CaseTable {
  CubeCase cases[256];
  CaseTable() {
    int faces[6][4] = {{0, 1, 2, 3}, {4, 5, 6, 7}, {0, 1, 5, 4}, {3, 2, 6, 7}, {0, 3, 7, 4}, {1, 2, 6, 5}};
    for (auto& f : faces) {
      // Counter-clockwise seen from outside the cube.
      float p[4][3];
      for (int k = 0; k < 4; k++)
        for (int a = 0; a < 3; a++) p[k][a] = float(kCorner[f[k]][a]);
      const float u[3] = {p[1][0] - p[0][0], p[1][1] - p[0][1], p[1][2] - p[0][2]};
      const float v[3] = {p[2][0] - p[1][0], p[2][1] - p[1][1], p[2][2] - p[1][2]};
      const float n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
      float out = 0.0f;
      for (int a = 0; a < 3; a++) out += n[a] * ((p[0][a] + p[2][a]) * 0.5f - 0.5f);
      if (out < 0.0f) std::swap(f[1], f[3]);
    }
    for (int index = 0; index < 256; index++) {
      CubeCase& c = cases[index];
      auto below = [index](int corner) { return (index >> corner) & 1; };
      for (int e = 0; e < 12; e++)
        if (below(kEdge[e][0]) != below(kEdge[e][1])) c.edges |= 1 << e;
      int next[12];
      std::fill(next, next + 12, -1);
      for (const auto& f : faces)
        for (int k = 0; k < 4; k++) {
          const int a = f[k], b = f[(k + 1) & 3];
          if (below(a) || !below(b)) continue;  // not where a run of low corners begins
          // The run's end: the next cut edge counter-clockwise.
          for (int m = 1; m < 4; m++) {
            const int c0 = f[(k + m) & 3], c1 = f[(k + m + 1) & 3];
            if (below(c0) && !below(c1)) {
              next[edgeOf(c0, c1)] = edgeOf(a, b);
              break;
            }
          }
        }
      bool seen[12] = {};
      for (int e = 0; e < 12; e++) {
        if (!(c.edges >> e & 1) || seen[e]) continue;
        int loop[12], n = 0;
        for (int x = e; x >= 0 && !seen[x] && n < 12; x = next[x]) {
          seen[x] = true;
          loop[n++] = x;
        }
        for (int i = 1; i + 1 < n && c.count < 5; i++) {
          c.tri[c.count][0] = std::int8_t(loop[0]);
          c.tri[c.count][1] = std::int8_t(loop[i]);
          c.tri[c.count][2] = std::int8_t(loop[i + 1]);
          c.count++;
        }
      }
    }
    // One winding for all: the normal (p1 - p2) x (p0 - p1) of the lone
    // low corner 0 must point to it (away from the surface's inside).
    const CubeCase& one = cases[1];
    float q[3][3];
    for (int k = 0; k < 3; k++)
      for (int a = 0; a < 3; a++)
        q[k][a] = 0.5f * float(kCorner[kEdge[one.tri[0][k]][0]][a] + kCorner[kEdge[one.tri[0][k]][1]][a]);
    const float u[3] = {q[1][0] - q[2][0], q[1][1] - q[2][1], q[1][2] - q[2][2]};
    const float v[3] = {q[0][0] - q[1][0], q[0][1] - q[1][1], q[0][2] - q[1][2]};
    const float n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
    if (n[0] + n[1] + n[2] > 0.0f)
      for (auto& c : cases)
        for (int t = 0; t < c.count; t++) std::swap(c.tri[t][1], c.tri[t][2]);
  }
};

const CaseTable& caseTable() {
  static const CaseTable table;
  return table;
}

std::mutex poolLock;
int live = 0;
KUtils::ThreadManager* pool = nullptr;

// A task's triangles: three corners and one normal each; the cuts of the
// grid's edges its corners lie on, and for each corner its cut's number.
struct TaskOutput {
  std::vector<Vector> corners, normals, cuts;
  std::vector<int> cutOf;
};

// The splat (phase 0), the polygonisation (phase 1) and the gathering of
// the tasks' triangles in task order (phase 2) over the pool.
class MetaballPreviewGenMT final : public KUtils::MultiThreadedFor {
 public:
  void process(int index, int* abortWord, int, int) override {
    if (phase == 0) {
      splat(index);
    } else if (phase == 1) {
      try {
        polygonise(index, abortWord);
      } catch (const std::bad_alloc&) {
        failed.store(true);
      }
    } else {
      gather(index);
    }
  }

  int phase = -1;
  int tasks = 1;
  int res = 0;
  float iso = 0.5f;
  int kernel = 0;
  int maxFaces = 0;
  const std::vector<Vector>* positions = nullptr;
  const std::vector<float>* radii = nullptr;
  float mn[3] = {0, 0, 0}, cell[3] = {1, 1, 1};
  float* grid = nullptr;
  std::vector<int> sliceOrder;
  std::vector<TaskOutput> out;
  std::mutex lock;
  // The faces reserved so far over all tasks. A task reserves a block at a
  // time and hands it to its cubes, so that the tasks do not contend for
  // the counter at every cube. A block is at most a share of what is left
  // below the cap for every task twice over, so that blocks shrink towards
  // the cap and the faces the other tasks hold unused stay few where a
  // cube is refused; on one task a cube is refused exactly where its own
  // faces would reach the cap.
  std::atomic<int> faceCount{0};
  static constexpr int kFaceBlock = 4096;
  std::int64_t cubes = 0;
  std::atomic<bool> failed{false};
  // Phase 2: each task's first triangle and first cut, and where they all
  // go: the corners and normals, and the cuts as groups of corners.
  std::vector<std::size_t> firstTriangle, firstCut;
  Vector* corners = nullptr;
  Vector* normals = nullptr;
  Vector* cutPositions = nullptr;
  int* cutFirst = nullptr;
  int* cutMembers = nullptr;

 private:
  void gather(int a) {
    TaskOutput& o = out[std::size_t(a)];
    const std::size_t t = firstTriangle[std::size_t(a)], g = firstCut[std::size_t(a)];
    std::copy(o.corners.begin(), o.corners.end(), corners + 3 * t);
    std::copy(o.normals.begin(), o.normals.end(), normals + t);
    std::copy(o.cuts.begin(), o.cuts.end(), cutPositions + g);
    // A cut's corners are this task's own, listed in corner order.
    int* first = cutFirst + g;
    std::fill(first, first + o.cuts.size(), 0);
    for (const int c : o.cutOf) first[c]++;
    int at = int(3 * t);
    for (std::size_t c = 0; c < o.cuts.size(); c++) {
      const int n = first[c];
      first[c] = at;
      at += n;
    }
    for (std::size_t k = 0; k < o.cutOf.size(); k++) cutMembers[first[o.cutOf[k]]++] = int(3 * t + k);
    // Each start moved on by its count: back to the start.
    for (std::size_t c = o.cuts.size(); c-- > 0;) first[c] = c > 0 ? first[c - 1] : int(3 * t);
    // Freed here, on as many threads as there are tasks.
    std::vector<Vector>().swap(o.corners);
    std::vector<Vector>().swap(o.normals);
    std::vector<Vector>().swap(o.cuts);
    std::vector<int>().swap(o.cutOf);
  }

  void splat(int a) {
    const std::int64_t slabs = std::int64_t(tasks) * tasks;
    const int z0 = int(std::int64_t(a) * res / slabs), z1 = int(std::int64_t(a + 1) * res / slabs);
    if (z0 >= z1) return;
    const float zlo = mn[2] + float(z0) * cell[2], zhi = mn[2] + float(z1) * cell[2];
    const std::size_t n = positions->size();
    for (std::size_t i = 0; i < n; i++) {
      const Vector& p = (*positions)[i];
      const float w = (*radii)[i], A = std::fabs(w);
      if (!(A > 0.0f) || !(p.z - A < zhi && p.z + A > zlo)) continue;
      int lo[3], hi[3];
      for (int k = 0; k < 3; k++) {
        const float l = (p[k] - A - mn[k]) / cell[k], h = (p[k] + A - mn[k]) / cell[k];
        lo[k] = std::max(0, int(std::trunc(std::max(l, -1.0f))));
        hi[k] = std::min(res, int(std::trunc(std::min(h, float(res)))));
      }
      lo[2] = std::max(lo[2], z0);
      hi[2] = std::min(hi[2], z1);
      const float w2 = w * w;
      for (int z = lo[2]; z < hi[2]; z++) {
        const float dz = mn[2] + float(z) * cell[2] - p.z;
        for (int y = lo[1]; y < hi[1]; y++) {
          const float dy = mn[1] + float(y) * cell[1] - p.y;
          float* row = grid + (std::size_t(z) * res + std::size_t(y)) * res;
          for (int x = lo[0]; x < hi[0]; x++) {
            const float dx = mn[0] + float(x) * cell[0] - p.x;
            const float d2 = dx * dx + dy * dy + dz * dz;
            if (!(d2 < w2)) continue;
            const float v = previewKernel(kernel, d2 / w2);
            row[x] += w > 0.0f ? v : -v;
          }
        }
      }
    }
  }

  void polygonise(int a, int* abortWord) {
    (void)abortWord;
    const int layers = res - 1;
    const int from = int(std::int64_t(a) * layers / tasks), to = int(std::int64_t(a + 1) * layers / tasks);
    TaskOutput& o = out[std::size_t(a)];
    const float level = std::max(iso, 0.0001f);
    const std::size_t r = std::size_t(res);
    std::int64_t visited = 0;
    int spare = 0;  // reserved by this task, not yet used
    // The numbers of the cuts a cube shares with the one before it in its
    // row (its edges 0 to 3 are that one's 4 to 7, computed alike) and with
    // the one before it in the layer's previous row (its edges 8 and 9 are
    // that one's 11 and 10). Shared edges whose ends run the other way
    // round (the z edges across rows) may round otherwise: they are cuts of
    // their own. Cubes of other layers are other tasks'.
    int left[4] = {0, 0, 0, 0};
    std::vector<int> above(2 * r), row(2 * r);
    for (int s = from; s < to; s++) {
      const int z = sliceOrder[std::size_t(s)];
      for (int y = 0; y < res - 1; y++) {
        row.swap(above);
        // The row's corners below the level, four bits a grid column: (y, z),
        // (y, z + 1), (y + 1, z + 1), (y + 1, z), as corners 0 to 3 of the
        // cube at that column and 4 to 7 of the one before it.
        const float* g00 = grid + (std::size_t(z) * r + std::size_t(y)) * r;
        const float* g01 = g00 + r * r;
        const float* g11 = g01 + r;
        const float* g10 = g00 + r;
        auto below = [&](int x) {
          return int(g00[x] < level) | int(g01[x] < level) << 1 | int(g11[x] < level) << 2 | int(g10[x] < level) << 3;
        };
        int next = below(0);
        for (int x = 0; x < res - 1; x++) {
          visited++;
          const int first = next;
          next = below(x + 1);
          const int index = first | next << 4;
          const CubeCase& cc = cubeCase(index);
          if (cc.count == 0) continue;
          if (spare >= cc.count) {
            spare -= cc.count;
          } else if (!reserve(cc.count, spare)) {
            std::lock_guard<std::mutex> g(lock);
            cubes += visited;
            return;
          }
          float val[8];
          Vector pos[8];
          for (int c = 0; c < 8; c++) {
            const int cx = x + kCorner[c][0], cy = y + kCorner[c][1], cz = z + kCorner[c][2];
            val[c] = grid[(std::size_t(cz) * r + std::size_t(cy)) * r + std::size_t(cx)];
            pos[c] = Vector(mn[0] + float(cx) * cell[0], mn[1] + float(cy) * cell[1], mn[2] + float(cz) * cell[2]);
          }
          Vector ep[12];
          int cut[12];  // set for the cut edges, the only ones read
          for (int e = 0; e < 12; e++) {
            if (!(cc.edges >> e & 1)) continue;
            const int ca = kEdge[e][0], cb = kEdge[e][1];
            const float f = (iso - val[ca]) / (val[cb] - val[ca]);
            ep[e] = pos[ca] + (pos[cb] - pos[ca]) * f;
            if (e < 4 && x > 0) {
              cut[e] = left[e];
            } else if ((e == 8 || e == 9) && y > 0) {
              cut[e] = above[2 * std::size_t(x) + (e == 8 ? 1 : 0)];
            } else {
              cut[e] = int(o.cuts.size());
              o.cuts.push_back(ep[e]);
            }
          }
          for (int e = 0; e < 4; e++)
            if (cc.edges >> (e + 4) & 1) left[e] = cut[e + 4];
          if (cc.edges >> 10 & 1) row[2 * std::size_t(x)] = cut[10];
          if (cc.edges >> 11 & 1) row[2 * std::size_t(x) + 1] = cut[11];
          for (int t = 0; t < cc.count; t++) {
            const Vector p0 = ep[cc.tri[t][0]], p1 = ep[cc.tri[t][1]], p2 = ep[cc.tri[t][2]];
            o.corners.push_back(p0);
            o.corners.push_back(p1);
            o.corners.push_back(p2);
            for (int k = 0; k < 3; k++) o.cutOf.push_back(cut[cc.tri[t][k]]);
            o.normals.push_back(cross(p1 - p2, p0 - p1));
          }
        }
      }
    }
    if (spare > 0) faceCount.fetch_sub(spare, std::memory_order_relaxed);
    std::lock_guard<std::mutex> g(lock);
    cubes += visited;
  }

  // Reserves a cube's count faces for a task whose spare ones are too few:
  // the spare ones go back and a block comes; false, with nothing left
  // reserved, where the cube's faces would reach the cap.
  bool reserve(int count, int& spare) {
    for (int now = faceCount.load(std::memory_order_relaxed);;) {
      const int used = now - spare;
      if (used + count >= maxFaces) {
        if (spare > 0) faceCount.fetch_sub(spare, std::memory_order_relaxed);
        spare = 0;
        return false;
      }
      const int take = std::max(count, std::min(kFaceBlock, (maxFaces - used) / (2 * tasks)));
      if (faceCount.compare_exchange_weak(now, used + take, std::memory_order_relaxed)) {
        spare = take - count;
        return true;
      }
    }
  }
};

}  // namespace

bool PreviewSettings::operator==(const PreviewSettings& o) const {
  return use == o.use && shaded == o.shaded && useParticleSize == o.useParticleSize &&
         particleRadius == o.particleRadius && threshold == o.threshold && maxParticles == o.maxParticles &&
         resolution == o.resolution && distanceFunction == o.distanceFunction && maxFaces == o.maxFaces &&
         smoothing == o.smoothing && smoothRadius == o.smoothRadius && smoothExpansion == o.smoothExpansion;
}

float previewKernel(int type, float E) {
  if (type >= 0 && type <= 7) return KMetaball::kernelValue(type, E);
  const float F = 1.0f - E;
  return F * F;
}

const CubeCase& cubeCase(int index) { return caseTable().cases[index & 255]; }

void gatherPreviewParticles(const std::vector<SelectedNode>& nodes, TimeValue t, const PreviewSettings& s,
                            std::vector<Vector>& positions, std::vector<float>& radii) {
  positions.clear();
  radii.clear();
  std::vector<int> counts;
  std::int64_t total = 0;
  for (const SelectedNode& n : nodes) {
    const int c = readParticleData(n.node, t, false, ParticleOutputs(), 0);
    counts.push_back(c > 0 ? c : 0);
    total += counts.back();
  }
  if (total <= 0 || s.maxParticles <= 0) return;
  const std::int64_t C = std::min<std::int64_t>(s.maxParticles, total);
  const std::int64_t stride = total / C, remainder = total % C;
  const float widen = s.smoothing ? 1.0f + s.smoothRadius : 1.0f;
  positions.reserve(std::size_t(C));
  radii.reserve(std::size_t(C));
  std::int64_t pos = 0, acc = 0;
  for (std::size_t k = 0; k < nodes.size() && std::int64_t(positions.size()) < C; k++) {
    const int count = counts[k];
    if (pos >= count) {
      pos -= count;
      continue;
    }
    std::vector<Point3> p(static_cast<std::size_t>(count));
    std::vector<float> sz(static_cast<std::size_t>(count));
    ParticleOutputs out;
    out.positions = p.data();
    if (s.useParticleSize) out.sizes = sz.data();
    const bool negative = !nodes[k].positive;
    const int got = std::max(0, readParticleData(nodes[k].node, t, negative, out, count));
    const float def = negative ? -s.particleRadius : s.particleRadius;
    while (pos < count && std::int64_t(positions.size()) < C) {
      if (pos < got) {
        const Point3& q = p[std::size_t(pos)];
        positions.push_back(Vector(q.x, q.y, q.z));
        radii.push_back((s.useParticleSize ? sz[std::size_t(pos)] : def) * widen);
      } else {
        // A node that gave fewer particles than it counted: its default
        // radius at its last particle's place is no particle at all.
        positions.push_back(Vector(0, 0, 0));
        radii.push_back(0.0f);
      }
      pos += stride;
      acc += remainder;
      if (acc >= C) {
        acc -= C;
        pos++;
      }
    }
    pos -= count;
  }
}

MetaballPreview::MetaballPreview() {
  gridBox.init();
  std::lock_guard<std::mutex> g(poolLock);
  if (live++ == 0 && !pool) pool = KUtils::newThreadManager();
}

MetaballPreview::~MetaballPreview() {
  std::lock_guard<std::mutex> g(poolLock);
  if (--live == 0) {
    KUtils::deleteThreadManager(pool);
    pool = nullptr;
  }
}

KUtils::ThreadManager* MetaballPreview::sharedPool() {
  std::lock_guard<std::mutex> g(poolLock);
  return pool;
}

int MetaballPreview::liveCount() {
  std::lock_guard<std::mutex> g(poolLock);
  return live;
}

void MetaballPreview::clear() {
  vertexCount = faceCount = 0;
  std::vector<Vector>().swap(vertices);
  std::vector<Vector>().swap(normals);
  std::vector<int>().swap(faces);
  std::vector<float>().swap(grid);
  hasPositive = false;
  gridBox.init();
  cubesVisited = 0;
}

void MetaballPreview::build(const std::vector<Vector>& positions, const std::vector<float>& radii,
                            const PreviewSettings& s, int tasks) {
  clear();
  const std::size_t n = std::min(positions.size(), radii.size());
  for (std::size_t i = 0; i < n; i++) {
    const float w = radii[i];
    if (!(w > 0.0f)) continue;
    gridBox.addPoint(positions[i] - Vector(w, w, w));
    gridBox.addPoint(positions[i] + Vector(w, w, w));
    hasPositive = true;
  }
  if (!hasPositive) return;
  resolution = std::max(2, std::min(kMaxResolution, s.resolution));
  const std::size_t r = std::size_t(resolution);
  for (int a = 0; a < 3; a++) {
    cell[a] = (gridBox.pmax[a] - gridBox.pmin[a]) / float(resolution - 1);
    if (!(cell[a] > 0.0f)) cell[a] = 1e-6f;
  }
  try {
    grid.assign(r * r * r, 0.0f);
  } catch (const std::bad_alloc&) {
    clear();
    return;
  }
  isoLevel = s.smoothing ? s.threshold / std::max(0.001f, s.smoothExpansion) : s.threshold;
  const int T = tasks > 0 ? tasks : std::max(1, KUtils::getNumProcessors());
  KUtils::ThreadManager* manager = sharedPool();

  MetaballPreviewGenMT job;
  job.tasks = T;
  job.res = resolution;
  job.iso = isoLevel;
  job.kernel = s.distanceFunction;
  job.maxFaces = s.maxFaces;
  job.positions = &positions;
  job.radii = &radii;
  for (int a = 0; a < 3; a++) {
    job.mn[a] = gridBox.pmin[a];
    job.cell[a] = cell[a];
  }
  job.grid = grid.data();
  job.phase = 0;
  KUtils::runMultiThreadedFor(&job, manager, T * T, T, nullptr, 0);

  // Layers by their remainder modulo T, ascending within one.
  for (int m = 0; m < T; m++)
    for (int z = m; z < resolution - 1; z += T) job.sliceOrder.push_back(z);
  job.out.resize(std::size_t(T));
  job.phase = 1;
  KUtils::runMultiThreadedFor(&job, manager, T, T, nullptr, 0);
  cubesVisited = job.cubes;

  if (job.failed.load()) {
    clear();
    return;
  }
  // The tasks' triangles and cuts in task order, then the weld.
  std::size_t triangles = 0, cuts = 0;
  job.firstTriangle.resize(job.out.size());
  job.firstCut.resize(job.out.size());
  for (std::size_t a = 0; a < job.out.size(); a++) {
    job.firstTriangle[a] = triangles;
    job.firstCut[a] = cuts;
    triangles += job.out[a].normals.size();
    cuts += job.out[a].cuts.size();
  }
  // Corners and cuts are numbered in 32 bits.
  if (triangles > std::size_t(INT_MAX) / 3) {
    clear();
    return;
  }
  std::unique_ptr<Vector[]> corners(new (std::nothrow) Vector[3 * triangles]);
  std::unique_ptr<Vector[]> triangleNormals(new (std::nothrow) Vector[triangles]);
  std::unique_ptr<Vector[]> cutPositions(new (std::nothrow) Vector[cuts]);
  std::unique_ptr<int[]> cutFirst(new (std::nothrow) int[cuts + 1]);
  std::unique_ptr<int[]> cutMembers(new (std::nothrow) int[3 * triangles]);
  if (!corners || !triangleNormals || !cutPositions || !cutFirst || !cutMembers) {
    clear();
    return;
  }
  job.corners = corners.get();
  job.normals = triangleNormals.get();
  job.cutPositions = cutPositions.get();
  job.cutFirst = cutFirst.get();
  job.cutMembers = cutMembers.get();
  cutFirst[cuts] = int(3 * triangles);
  job.phase = 2;
  KUtils::runMultiThreadedFor(&job, manager, T, T, nullptr, 0);
  job.out.clear();
  if (!keepGrid) std::vector<float>().swap(grid);
  // The corners of one cut were computed alike, to the same bits: the
  // order is found over the cuts.
  const CornerGroups groups{cutPositions.get(), cutFirst.get(), cutMembers.get(), cuts};
  if (!weldSoup(corners.get(), triangleNormals.get(), triangles, orderThroughCuts ? &groups : nullptr, vertices,
                normals, faces, manager, T)) {
    clear();
    return;
  }
  vertexCount = int(vertices.size());
  faceCount = int(triangles);
}

void MetaballPreview::toMesh(Mesh& mesh) const {
  mesh.setNumVerts(vertexCount);
  mesh.setNumFaces(faceCount);
  for (int i = 0; i < vertexCount; i++) {
    const Vector& p = vertices[std::size_t(i)];
    mesh.setVert(i, Point3(p.x, p.y, p.z));
  }
  for (int f = 0; f < faceCount; f++) {
    mesh.faces[f].setVerts(DWORD(faces[std::size_t(3 * f)]), DWORD(faces[std::size_t(3 * f + 1)]),
                           DWORD(faces[std::size_t(3 * f + 2)]));
    mesh.faces[f].setSmGroup(1);
    mesh.faces[f].setEdgeVisFlags(1, 1, 1);
  }
}

}  // namespace KaloMetaballPlugin
