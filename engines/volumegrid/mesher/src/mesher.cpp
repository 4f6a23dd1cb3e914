#include "volumegrid/mesher/mesher.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <new>

#include "controls/debuglog.h"

namespace {

std::atomic<int> hostKind{1};

enum Pass {
  kSignMap = 0,
  kEdgeVertices = 1,
  kEdgeMerge = 2,
  kTriangles = 3,
  kTriangleMerge = 6,
  kDisplace = 4,
  kDisplacedNormals = 5
};

// Seconds since the stored lap start, which becomes now.
double timerLap(std::chrono::steady_clock::time_point& lap) {
  const auto now = std::chrono::steady_clock::now();
  const double s = std::chrono::duration<double>(now - lap).count();
  lap = now;
  return s;
}

constexpr std::uint64_t kIndexLimit = std::uint64_t(INT32_MAX);

// Resizes without throwing; false when memory is short.
template <typename T>
bool tryResize(std::vector<T>& v, std::uint64_t n) {
  try {
    v.resize(std::size_t(n));
    return true;
  } catch (const std::exception&) {
    v.clear();
    v.shrink_to_fit();
    return false;
  }
}

template <typename T>
void tryReserve(std::vector<T>& v, std::size_t n) {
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

Mesher::Mesher() : MTJobs(nullptr) {}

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
    case kSignMap: signPass(job); break;
    case kEdgeVertices: edgePass(job); break;
    case kTriangles: trianglePass(job); break;
    case kEdgeMerge: edgeMergePass(job); break;
    case kTriangleMerge: triangleMergePass(job); break;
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

void Mesher::signPass(Job* job) {
  const bool unclamped = params->clampBox.isEmpty();
  const std::uint8_t above = std::uint8_t(insideAbove);
  forEachRow(job->rangeStart, job->rangeEnd, grownDims, [&](std::uint64_t c, int n, int x0, int y, int z) {
    const int qy = y - 1, qz = z - 1;
    std::uint8_t* out = signMap.data() + c;
    if (unclamped && qy >= 0 && qz >= 0 && qy < dims[1] && qz < dims[2]) {
      // A row through the grid: its values as they lie, the outer layer's
      // two cells by the ocean rule.
      const float* row = values + std::uint64_t(dims[0]) * (std::uint64_t(qy) + std::uint64_t(dims[1]) * qz);
      // Cells k in [k0, k1) lie in the grid.
      const int k0 = std::clamp(1 - x0, 0, n), k1 = std::clamp(dims[0] + 1 - x0, k0, n);
      for (int k = 0; k < k0; k++) {
        const IntVector3 q(x0 + k - 1, qy, qz);
        out[k] = std::uint8_t(int(float(q[params->upAxis]) < params->oceanLevel) == insideAboveOcean);
      }
      const float* v = row + (x0 - 1);
      const float lv = level;
      if (above)
        for (int k = k0; k < k1; k++) out[k] = std::uint8_t(lv < v[k]);
      else
        for (int k = k0; k < k1; k++) out[k] = std::uint8_t(!(lv < v[k]));
      for (int k = k1; k < n; k++) {
        const IntVector3 q(x0 + k - 1, qy, qz);
        out[k] = std::uint8_t(int(float(q[params->upAxis]) < params->oceanLevel) == insideAboveOcean);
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
      out[k] = inside ? 1 : 0;
    }
  });
}

void Mesher::edgePass(Job* job) {
  // Outer-layer points take a value just inside or just outside.
  const double vIn = insideAbove ? double(level) + 0.1 : double(level) - 0.1;
  const double vOut = insideAbove ? double(level) - 0.1 : double(level) + 0.1;
  JobPart& part = jobParts[std::size_t(job->index)];
  std::vector<KUtils::Vector>& points = part.points;
  std::vector<std::int32_t>& triples = part.triples;
  std::vector<std::uint64_t>& cells = part.cells;
  points.clear();
  triples.clear();
  cells.clear();
  // A few crossed edges a row; more grow the buffers.
  const std::size_t guess = std::size_t(std::min<std::uint64_t>(500000, job->rangeSize / 16 + 64));
  tryReserve(points, guess);
  tryReserve(triples, guess);
  tryReserve(cells, guess);
  const std::uint64_t sy = std::uint64_t(strides[1]), sz = std::uint64_t(strides[2]);
  // The signs are only read from here on (the cubes find their vertices
  // through the cells' edge entries): whole words of eight cells at a time,
  // and a run of cells whose neighbours along every axis agree is passed at
  // once.
  const std::uint8_t* sm = signMap.data();
  auto word = [](const std::uint8_t* p) {
    std::uint64_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
  };
  forEachRow(job->rangeStart, job->rangeEnd, grownDims, [&](std::uint64_t c0, int n, int x0, int y, int z) {
    const bool lastY = y == grownDims[1] - 1, lastZ = z == grownDims[2] - 1;
    int k = 0;
    while (k < n) {
      const std::uint64_t c = c0 + std::uint64_t(k);
      const int x = x0 + k;
      if (!lastY && !lastZ && k + 8 <= n && x + 8 <= grownDims[0] - 1) {
        const std::uint64_t w = word(sm + c);
        if ((w == 0 || w == 0x0101010101010101ull) && word(sm + c + 1) == w && word(sm + c + sy) == w &&
            word(sm + c + sz) == w) {
          k += 8;
          continue;
        }
      }
      k++;
      const int s = sm[c];
      // The axes whose next point lies on the other side.
      int crossed = 0;
      if (x != grownDims[0] - 1 && sm[c + 1] != s) crossed |= 1;
      if (!lastY && sm[c + sy] != s) crossed |= 2;
      if (!lastZ && sm[c + sz] != s) crossed |= 4;
      if (!crossed) continue;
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
      triples.insert(triples.end(), triple, triple + 3);
      cells.push_back(c);
    }
  });
}

void Mesher::edgeMergePass(Job* job) {
  JobPart& part = jobParts[std::size_t(job->index)];
  const std::int32_t V = std::int32_t(part.vertexStart), E = std::int32_t(part.tripleStart);
  Vertex* out = vertices.data() + part.vertexStart;
  for (std::size_t k = 0; k < part.points.size(); k++) {
    out[k].position = part.points[k];
    out[k].normal = KUtils::Vector(0, 0, 0);
  }
  std::int32_t* table = edgeVertexTable.data() + part.tripleStart;
  for (std::size_t k = 0; k < part.triples.size(); k++) table[k] = part.triples[k] + V;
  for (std::size_t k = 0; k < part.cells.size(); k++) cellEdgeIndex[part.cells[k]] = E + std::int32_t(3 * k);
  std::vector<KUtils::Vector>().swap(part.points);
  std::vector<std::int32_t>().swap(part.triples);
  std::vector<std::uint64_t>().swap(part.cells);
}

void Mesher::triangleMergePass(Job* job) {
  JobPart& part = jobParts[std::size_t(job->index)];
  std::copy(part.triangles.begin(), part.triangles.end(), triangles.begin() + std::ptrdiff_t(part.triangleStart));
  std::vector<Triangle>().swap(part.triangles);
}

void Mesher::cubeTriangles(std::uint64_t c, std::vector<Triangle>& out) const {
  const std::uint64_t x = std::uint64_t(strides[0]), y = std::uint64_t(strides[1]), z = std::uint64_t(strides[2]);
  const std::uint64_t corner[8] = {c, c + x, c + x + y, c + y, c + z, c + x + z, c + x + y + z, c + y + z};
  int index = 0;
  for (int k = 0; k < 8; k++) index |= (signMap[corner[k]] & 1) << k;
  const signed char* row = triangleTable[index];
  if (row[0] < 0) return;
  // Edge k: (owning corner, axis).
  static const int edgeOwner[12][2] = {{0, 0}, {1, 1}, {3, 0}, {0, 1}, {4, 0}, {5, 1},
                                       {7, 0}, {4, 1}, {0, 2}, {1, 2}, {2, 2}, {3, 2}};
  auto vertexOf = [&](int e) {
    return edgeVertexTable[std::size_t(cellEdgeIndex[corner[edgeOwner[e][0]]]) + std::size_t(edgeOwner[e][1])];
  };
  for (int i = 0; row[i] >= 0; i += 3) {
    // The table winds for corners set outside; here the bit marks inside.
    Triangle t;
    t.v[0] = vertexOf(row[i + 1]);
    t.v[1] = vertexOf(row[i]);
    t.v[2] = vertexOf(row[i + 2]);
    out.push_back(t);
  }
}

void Mesher::trianglePass(Job* job) {
  std::vector<Triangle>& local = jobParts[std::size_t(job->index)].triangles;
  local.clear();
  tryReserve(local, std::size_t(std::min<std::uint64_t>(500000, job->rangeSize / 8 + 64)));
  bool failed = false;
  const std::uint64_t sy = std::uint64_t(strides[1]), sz = std::uint64_t(strides[2]);
  const std::uint8_t* sm = signMap.data();
  // The signs no longer change: words of eight cells are read whole, and
  // a run of cubes whose four corner rows agree is passed at once.
  auto word = [](const std::uint8_t* p) {
    std::uint64_t w;
    std::memcpy(&w, p, sizeof w);
    return w & 0x0101010101010101ull;
  };
  try {
    forEachRow(job->rangeStart, job->rangeEnd, grownDims, [&](std::uint64_t c0, int n, int x0, int y, int z) {
      if (y >= grownDims[1] - 1 || z >= grownDims[2] - 1) return;
      // Cubes start at x up to grownDims[0] - 2.
      const int lastCube = grownDims[0] - 2;
      int k = 0;
      while (k < n && x0 + k <= lastCube) {
        const std::uint64_t c = c0 + std::uint64_t(k);
        if (x0 + k + 7 <= lastCube + 1 && k + 7 <= n) {
          const std::uint64_t w = word(sm + c);
          if ((w == 0 || w == 0x0101010101010101ull) && word(sm + c + sy) == w && word(sm + c + sz) == w &&
              word(sm + c + sy + sz) == w) {
            // The corners of the next seven cubes all on one side.
            k += 7;
            continue;
          }
        }
        cubeTriangles(c, local);
        k++;
      }
    });
  } catch (const std::exception&) {
    failed = true;
  }
  if (failed) {
    local.clear();
    overflow_ = true;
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
// to hold them all; overflow_ when they do not fit the 32-bit indices or
// memory.
void Mesher::placeParts(bool trianglesToo) {
  std::uint64_t V = 0, E = 0, T = 0;
  for (JobPart& p : jobParts) {
    p.vertexStart = V;
    p.tripleStart = E;
    p.triangleStart = T;
    V += p.points.size();
    E += p.triples.size();
    T += p.triangles.size();
  }
  if (overflow_) return;
  if (!trianglesToo) {
    if (V > kIndexLimit || E > kIndexLimit || !tryResize(vertices, V) || !tryResize(edgeVertexTable, E))
      overflow_ = true;
    return;
  }
  if (T > kIndexLimit || !tryResize(triangles, T)) overflow_ = true;
}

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
  const std::uint64_t count = std::uint64_t(grownDims[0]) * std::uint64_t(grownDims[1]) * std::uint64_t(grownDims[2]);
  // Cell strides and per-cell edge offsets are 32-bit: a grid whose indices
  // would not fit is refused, not wrapped.
  if (std::uint64_t(grownDims[0]) * std::uint64_t(grownDims[1]) > kIndexLimit) {
    logPrintf("mesher: grid %d x %d x %d is too large to mesh\n", dims[0], dims[1], dims[2]);
    return;
  }
  tryReserve(vertices, 2000000);
  tryReserve(triangles, 4000000);
  edgeVertexTable.clear();
  if (!signMap.allocate(count)) return;
  if (!cellEdgeIndex.allocate(count)) {
    signMap.release();
    return;
  }
  splitByIndex(count);
  strides = grownDims.strides();
  auto lap = std::chrono::steady_clock::now();
  if (cutter) {
    std::fill(signMap.data(), signMap.data() + count, std::uint8_t(0));
    if (cutter->gizmo) runFunction(this, cutByGizmo, nullptr);
    logPrintf("#cutter:%f\n", timerLap(lap));
  }
  run(kSignMap, nullptr);
  logPrintf("#march cubes build smap:%f\n", timerLap(lap));
  jobParts.clear();
  jobParts.resize(std::size_t(jobCount > 0 ? jobCount : 1));
  run(kEdgeVertices, nullptr);
  placeParts(false);
  if (!overflow_) run(kEdgeMerge, nullptr);
  logPrintf("#march cubes vertices:%f\n", timerLap(lap));
  if (!overflow_) {
    // The cubes worth a look are found by the triangle pass from the signs
    // themselves; the step's line stays in the log, with the time it took.
    logPrintf("#march cubes interest:%f\n", timerLap(lap));
    run(kTriangles, nullptr);
    placeParts(true);
    if (!overflow_) run(kTriangleMerge, nullptr);
  }
  jobParts.clear();
  if (overflow_) {
    logPrintf("mesher: the mesh of grid %d x %d x %d has too many vertices or triangles\n", dims[0], dims[1], dims[2]);
    vertices.clear();
    triangles.clear();
  }
  logPrintf("#march cubes conn time: %f result vertices:%d triangles:%d  \n", timerLap(lap), int(vertices.size()),
            int(triangles.size()));
  cellEdgeIndex.release();
  signMap.release();
  std::vector<std::int32_t>().swap(edgeVertexTable);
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
  std::vector<Triangle>().swap(triangles);
  for (Vertex& v : vertices) {
    v.triangles = nullptr;
    v.triangleCount = 0;
  }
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
