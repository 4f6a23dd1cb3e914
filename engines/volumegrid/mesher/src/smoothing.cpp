/*
 * Smooths the mesh by moving each listed vertex to the area-weighted centre of its triangles and
 * back onto the old surface, and can once, part-way through, shift the vertices to fit the liquid
 * particles. smooth() drives it: particles are first binned into linked lists per grid cell, then
 * the iterations run, with the fit following one of them. The work is shared by jobs over index
 * ranges, and barriers separate the phases that read positions from those that write them. Without
 * that split, a vertex's result would depend on which neighbours had already moved.
 */
#include <algorithm>
#include <cmath>

#include "meshmath.h"
#include "volumegrid/mesher/mesher.h"

using KUtils::Vector;
using MesherMath::normaliseNewton;
using MesherMath::vcross;

namespace {

Vector sub(const Vector& a, const Vector& b) { return Vector(a.x - b.x, a.y - b.y, a.z - b.z); }
float vlength(const Vector& a) { return std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z); }

// The line o + t d against a triangle, t in [tmin, tmax], in double
// precision; both sides count.
bool lineHitsTriangle(const Vector& o, const Vector& d, const Vector& a, const Vector& b, const Vector& c, double tmin,
                      double tmax, double& t) {
  const double e1[3] = {double(b.x) - a.x, double(b.y) - a.y, double(b.z) - a.z};
  const double e2[3] = {double(c.x) - a.x, double(c.y) - a.y, double(c.z) - a.z};
  const double p[3] = {d.y * e2[2] - d.z * e2[1], d.z * e2[0] - d.x * e2[2], d.x * e2[1] - d.y * e2[0]};
  const double det = e1[0] * p[0] + e1[1] * p[1] + e1[2] * p[2];
  // A zero determinant means that the line is parallel to the triangle or the triangle has no
  // area; either way there is no single hit to divide out.
  if (det == 0.0 || !std::isfinite(det)) return false;
  const double s[3] = {double(o.x) - a.x, double(o.y) - a.y, double(o.z) - a.z};
  const double u = (s[0] * p[0] + s[1] * p[1] + s[2] * p[2]) / det;
  if (u < 0.0 || u > 1.0) return false;
  const double q[3] = {s[1] * e1[2] - s[2] * e1[1], s[2] * e1[0] - s[0] * e1[2], s[0] * e1[1] - s[1] * e1[0]};
  const double v = (d.x * q[0] + d.y * q[1] + d.z * q[2]) / det;
  if (v < 0.0 || u + v > 1.0) return false;
  const double tt = (e2[0] * q[0] + e2[1] * q[1] + e2[2] * q[2]) / det;
  // Written as a negated range test so that a NaN is refused too. The output t is left alone on
  // every miss.
  if (!(tt >= tmin && tt <= tmax)) return false;
  t = tt;
  return true;
}

}  // namespace

// The corner after v in its k-th triangle, or -1 if that triangle does not contain v. Stepping k
// through a closed fan visits each neighbour once, provided the winding is consistent.
int Mesher::nextCorner(int v, int k) const {
  const Triangle& tr = triangles[std::size_t(vertices[std::size_t(v)].triangles[k])];
  for (int c = 0; c < 3; c++)
    if (tr.v[c] == v) return tr.v[(c + 1) % 3];
  return -1;
}

// Index of the iteration after which the fit runs, counted from 0: 10 iterations give 6, 2 give 1
// and 1 gives 0. Without iterations it is -1, which matches no index.
int Mesher::particleFitIteration() const {
  if (smoothIterations < 1) return -1;
  // Past the last iteration the fit would never run: it then runs after
  // the last one.
  return std::min(smoothIterations / 2 + 1, smoothIterations - 1);
}

// Gathers the vertices that can be reached from vertex over the surface without leaving the sphere
// of squared radius r2 about centre. Because it follows triangles, a nearby but separate sheet is
// not picked up. The first vertex is taken without a distance test, and the list stops growing at
// capacity.
void Mesher::collectNeighbourhood(int centre, int vertex, float r2, std::vector<std::int32_t>& list,
                                  std::size_t capacity) const {
  // An explicit stack in place of recursion: a flat sheet can chain
  // thousands of vertices. Visits in the order the recursion would.
  list.clear();
  if (capacity == 0) return;
  const Vector& pc = vertices[std::size_t(centre)].position;
  struct Frame {
    int v, next;
  };
  std::vector<Frame> stack;
  list.push_back(vertex);
  stack.push_back({vertex, 0});
  while (!stack.empty() && list.size() < capacity) {
    Frame& f = stack.back();
    const Vertex& vx = vertices[std::size_t(f.v)];
    if (f.next >= vx.triangleCount) {
      stack.pop_back();
      continue;
    }
    // f.next has to advance before the push_back below, which may move the stack's storage and
    // leave f dangling.
    const int w = nextCorner(f.v, f.next++);
    if (w < 0) continue;
    const Vector d = sub(vertices[std::size_t(w)].position, pc);
    if (d.x * d.x + d.y * d.y + d.z * d.z > r2) continue;
    if (std::find(list.begin(), list.end(), w) != list.end()) continue;
    list.push_back(w);
    stack.push_back({w, 0});
  }
}

void Mesher::smooth() {
  fitIterations.clear();
  if (smoothIterations < 1) return;
  const std::uint64_t n = vertexIndexList.empty() ? vertices.size() : vertexIndexList.size();
  try {
    newPositions_.resize(vertices.size());
    const bool particles = liquidParticles && liquidParticles->count > 0 && liquidParticles->positions;
    if (particles) {
      particleDims = dims;
      cellHeads.assign(std::size_t(dims[0]) * std::size_t(dims[1]) * std::size_t(dims[2]), -1);
      particleNext.assign(std::size_t(liquidParticles->count), -1);
      // The job ranges are set for the particles here and set again for the vertices further down;
      // each split has to come before the runs that use it.
      splitByIndex(std::uint64_t(liquidParticles->count));
      runFunction(this, binParticles, nullptr);
      offsets_.assign(vertices.size(), 0.0f);
      hasOffset_.assign(vertices.size(), 0);
    }
    splitByIndex(n);
    const int fitAfter = particles ? particleFitIteration() : -1;
    for (int i = 0; i < smoothIterations; i++) {
      runFunction(this, smoothStep, nullptr);
      if (i == fitAfter) {
        runFunction(this, fitToParticles, nullptr);
        fitIterations.push_back(i);
      }
    }
  } catch (const std::exception&) {
  }
  std::vector<Vector>().swap(newPositions_);
}

// Puts each particle at the head of its cell's list: cellHeads holds the first index and
// particleNext the following one, with -1 as the end. In a grid of 10 x 8 cells per layer, cell
// (3, 2, 1) has index 3 + 10 * (2 + 8 * 1) = 103.
void Mesher::binParticles(void* data, Job* job) {
  Mesher& m = *static_cast<Mesher*>(data);
  const IntVector3& pd = m.particleDims;
  for (std::uint64_t j = job->rangeStart; j < job->rangeEnd; j++) {
    const float* p = m.liquidParticles->positions + 3 * j;
    int c[3];
    bool inside = true;
    for (int a = 0; a < 3; a++) {
      const float f = std::floor(p[a]);
      // The negated test drops a NaN coordinate along with those outside the grid, before the cast
      // to int.
      if (!(f >= 0.0f && f < float(pd[a]))) {
        inside = false;
        break;
      }
      c[a] = int(f);
    }
    if (!inside) continue;
    std::atomic_ref<std::int32_t> head(
        m.cellHeads[std::size_t(c[0]) + std::size_t(pd[0]) * (std::size_t(c[1]) + std::size_t(pd[1]) * c[2])]);
    std::int32_t old;
    // -2 means that another job is busy with this cell. Whoever swaps it in holds the list until
    // the store below, so the link to the old head is in place before the new head can be seen.
    while ((old = head.exchange(-2, std::memory_order_acquire)) == -2) {
    }
    m.particleNext[j] = old;
    head.store(std::int32_t(j), std::memory_order_release);
  }
}

// One iteration. Triangles are weighted by the length of their cross product, which is twice the
// area; the factor cancels in S / W. Weights 1 and 3 with centres at x = 0 and x = 4 give x = 3.
void Mesher::smoothStep(void* data, Job* job) {
  Mesher& m = *static_cast<Mesher*>(data);
  for (std::uint64_t i = job->rangeStart; i < job->rangeEnd; i++) {
    const int vi = m.entry(i);
    Vertex& v = m.vertices[std::size_t(vi)];
    v.mark = 0;
    Vector result = v.position;
    double S[3] = {0, 0, 0};
    Vector Nsum(0, 0, 0);
    double W = 0;
    for (int k = 0; k < v.triangleCount; k++) {
      const Triangle& t = m.triangles[std::size_t(v.triangles[k])];
      const Vector& c0 = m.vertices[std::size_t(t.v[0])].position;
      const Vector& c1 = m.vertices[std::size_t(t.v[1])].position;
      const Vector& c2 = m.vertices[std::size_t(t.v[2])].position;
      const Vector N = vcross(sub(c1, c0), sub(c2, c0));
      const float A = vlength(N);
      if (!(A >= 1e-5f)) continue;
      S[0] += double(c0.x + c1.x + c2.x) * A / 3.0;
      S[1] += double(c0.y + c1.y + c2.y) * A / 3.0;
      S[2] += double(c0.z + c1.z + c2.z) * A / 3.0;
      Nsum = Vector(Nsum.x + N.x, Nsum.y + N.y, Nsum.z + N.z);
      W += A;
    }
    // A vertex with practically no area around it keeps its place, since neither centre nor normal
    // would mean anything.
    if (W >= 0.0001) {
      const Vector centre(float(S[0] / W), float(S[1] / W), float(S[2] / W));
      const Vector d = normaliseNewton(Nsum);
      result = centre;
      // Moves the centre along the mean normal onto one of the vertex's own triangles, so the
      // point slides over the old surface instead of sinking into it. The first hit from the end
      // of the list counts; without a hit the centre itself is used.
      for (int k = v.triangleCount - 1; k >= 0; k--) {
        const Triangle& t = m.triangles[std::size_t(v.triangles[k])];
        double tt;
        if (lineHitsTriangle(centre, d, m.vertices[std::size_t(t.v[0])].position,
                             m.vertices[std::size_t(t.v[1])].position, m.vertices[std::size_t(t.v[2])].position, -1.0,
                             1e18, tt)) {
          result = Vector(float(centre.x + tt * d.x), float(centre.y + tt * d.y), float(centre.z + tt * d.z));
          break;
        }
      }
    }
    m.newPositions_[std::size_t(vi)] = result;
  }
  // All jobs must have finished reading the old positions before any job overwrites one.
  m.barrier();
  for (std::uint64_t i = job->rangeStart; i < job->rangeEnd; i++) {
    const int vi = m.entry(i);
    m.vertices[std::size_t(vi)].position = m.newPositions_[std::size_t(vi)];
  }
}

// Works in three phases with a barrier after each of the first two: normals, offsets, movement.
// The offsets read positions and normals of vertices that belong to other jobs, so neither may
// change while they are computed.
void Mesher::fitToParticles(void* data, Job* job) {
  Mesher& m = *static_cast<Mesher*>(data);
  for (std::uint64_t i = job->rangeStart; i < job->rangeEnd; i++) {
    Vertex& v = m.vertices[std::size_t(m.entry(i))];
    double n[3] = {0, 0, 0};
    for (int k = 0; k < v.triangleCount; k++) {
      const Triangle& t = m.triangles[std::size_t(v.triangles[k])];
      const Vector& c0 = m.vertices[std::size_t(t.v[0])].position;
      const Vector& c1 = m.vertices[std::size_t(t.v[1])].position;
      const Vector& c2 = m.vertices[std::size_t(t.v[2])].position;
      const double a[3] = {double(c1.x) - c0.x, double(c1.y) - c0.y, double(c1.z) - c0.z};
      const double b[3] = {double(c2.x) - c0.x, double(c2.y) - c0.y, double(c2.z) - c0.z};
      n[0] += a[1] * b[2] - a[2] * b[1];
      n[1] += a[2] * b[0] - a[0] * b[2];
      n[2] += a[0] * b[1] - a[1] * b[0];
    }
    const double l2 = n[0] * n[0] + n[1] * n[1] + n[2] * n[2];
    if (l2 > 0.0 && l2 < 1e18 * 1e18) {
      const double l = std::sqrt(l2);
      for (double& x : n) x /= l;
    }
    v.normal = Vector(float(n[0]), float(n[1]), float(n[2]));
  }
  m.barrier();
  std::vector<std::int32_t> list, found;
  const IntVector3& pd = m.particleDims;
  const float* pp = m.liquidParticles->positions;
  for (std::uint64_t i = job->rangeStart; i < job->rangeEnd; i++) {
    const int vi = m.entry(i);
    const Vertex& v = m.vertices[std::size_t(vi)];
    m.collectNeighbourhood(vi, vi, 9.0f, list, 10000);
    // The cells' particle order depends on the binning threads: the sums
    // go in particle order.
    found.clear();
    int lo[3], hi[3];
    for (int a = 0; a < 3; a++) {
      const float f = std::floor(v.position[a]);
      // Cells that can hold a particle within distance 3, clipped to the grid. At 5.4 the range is
      // cells 2 to 8, which covers 2.4 to 8.4.
      lo[a] = int(std::max(f - 3.0f, 0.0f));
      hi[a] = int(std::min(f + 3.0f, float(pd[a] - 1)));
    }
    for (int z = lo[2]; z <= hi[2]; z++)
      for (int y = lo[1]; y <= hi[1]; y++)
        for (int x = lo[0]; x <= hi[0]; x++)
          for (std::int32_t p =
                   m.cellHeads[std::size_t(x) + std::size_t(pd[0]) * (std::size_t(y) + std::size_t(pd[1]) * z)];
               p >= 0; p = m.particleNext[std::size_t(p)])
            found.push_back(p);
    std::sort(found.begin(), found.end());
    double W = 0, D = 0;
    for (std::int32_t p : found) {
      const Vector P(pp[3 * p], pp[3 * p + 1], pp[3 * p + 2]);
      const Vector dv = sub(P, v.position);
      const float d2 = dv.x * dv.x + dv.y * dv.y + dv.z * dv.z;
      if (!(d2 <= 9.0f)) continue;
      int w = -1;
      float best = 10.0f;
      for (std::int32_t c : list) {
        const Vector e = sub(m.vertices[std::size_t(c)].position, P);
        const float e2 = e.x * e.x + e.y * e.y + e.z * e.z;
        // Finds the vertex of the neighbourhood nearest to the particle. On equal distance the
        // later one in the list wins, so the result depends on the order in which
        // collectNeighbourhood visits.
        if (e2 < 10.0f && e2 <= best) {
          best = e2;
          w = c;
        }
      }
      if (w < 0) continue;
      const Vertex& vw = m.vertices[std::size_t(w)];
      const double s = (double(vw.position.x) - P.x) * vw.normal.x + (double(vw.position.y) - P.y) * vw.normal.y +
                       (double(vw.position.z) - P.z) * vw.normal.z;
      // The weight falls to zero at distance 3, so particles do not drop in or out abruptly, and
      // s, the particle's distance from the surface plane at w, damps those far off the surface.
      // With d2 = 1, s = 1 gives 8 / 2 = 4 and s = 2 only 8 / 17, about 0.47.
      const double weight = (9.0 - d2) / (s * s * s * s + 1.0);
      W += weight;
      D += weight * (double(dv.x) * v.normal.x + double(dv.y) * v.normal.y + double(dv.z) * v.normal.z);
    }
    if (W > 0.001) {
      // The mean particle height along the normal plus one radius puts the surface over the
      // particles and not through their centres: a mean of -0.8 and a radius of 0.5 move the
      // vertex by -0.3.
      m.offsets_[std::size_t(vi)] = float(D / W + m.liquidParticles->radius);
      m.hasOffset_[std::size_t(vi)] = 1;
    } else {
      m.hasOffset_[std::size_t(vi)] = 0;
    }
  }
  m.barrier();
  for (std::uint64_t i = job->rangeStart; i < job->rangeEnd; i++) {
    const int vi = m.entry(i);
    if (!m.hasOffset_[std::size_t(vi)]) continue;
    Vertex& v = m.vertices[std::size_t(vi)];
    const float o = m.offsets_[std::size_t(vi)];
    v.position = Vector(v.position.x + v.normal.x * o, v.position.y + v.normal.y * o, v.position.z + v.normal.z * o);
  }
}
