// The motion-blurred displaced triangle: set-up, expansion at two times,
// collapse, normals, enumeration and queries.
#include "displacement/movingdisplaced.h"

#include <cmath>
#include <stdexcept>
#include <vector>

#include "displacement/displacedsub.h"
#include "gridhelpers.h"

namespace KUtils {

using gridhelpers::enlargeBox;
using gridhelpers::mix;
using gridhelpers::weightsAt;

// Holds a triangle whose corners and normals move linearly in time, displaces a triangular grid of
// points over it at two times and passes the result to the inherited grid code as moving
// sub-triangles. Set-up stores the base triangle as values at time 0 plus velocities and bounds
// it. An expansion then fills one memory block with positions, motions and optional water bits,
// builds vertex normals when they are asked for, and creates the sub-triangles; collapsing
// releases all of that. Normal, area and lookup queries work in slot numbers of this grid, and
// free functions at the end find barycentric weights and plane crossings.
MovingDisplacedTriangle::~MovingDisplacedTriangle() {
  freeVertexBlock();
  delete[] vertexNormals;
  vertexNormals = nullptr;
  freeGridTriangleList(subFaceList);
}

// The surface at motion time `surfaceTime` (0 or 1) displaced by d at
// weights w.
Vector MovingDisplacedTriangle::displacedPoint(const Vector& w, const Vector& d, float surfaceTime) const {
  Vector q[3], m[3];
  for (int k = 0; k < 3; k++) {
    q[k] = p[k] + dp[k] * surfaceTime;
    m[k] = N[k] + dN[k] * surfaceTime;
  }
  // d.z moves the point along the blended normal, which is not renormalised, while d.x and d.y
  // move it along the edges from corner 0. With corners (0,0,0), (2,0,0), (0,2,0), normals
  // (0,0,1), w = (1,0,0) and d = (0.5,0,1) the result is (1,0,1).
  return mix(q, w) + mix(m, w) * d.z + (q[1] - q[0]) * d.x + (q[2] - q[0]) * d.y;
}

// Turns the two end poses into a pose at time 0 and a velocity per unit of time, then samples the
// whole grid once to find the bounds. No grid memory is allocated here; that is left to the
// expansion.
void MovingDisplacedTriangle::setup(MovingDisplacementSampler* s, const Vector& levels, const Vector p0[3],
                                    const Vector n0[3], const Vector p1[3], const Vector n1[3], float ta, float tb,
                                    int thread, GenericPrimitive* own, int primId, int keep, int kind, int numeric,
                                    int single, int normalsAtTimes) {
  owner = own;
  id = primId;
  sampler = s;
  t0 = ta;
  t1 = tb;
  for (int k = 0; k < 3; k++) {
    dp[k] = p1[k] - p0[k];
    dN[k] = n1[k] - n0[k];
    if (!single && tb != ta) {
      dp[k] = dp[k] / (tb - ta);
      dN[k] = dN[k] / (tb - ta);
    }
    // Extrapolates back to time 0, so later code can use p + dp * time without knowing ta. For ta
    // = 1, tb = 3 and a coordinate going from 4 to 8, dp is 2 and p is 2, and time 3 gives 8
    // again. A single-sample triangle keeps its first pose and the undivided difference.
    p[k] = single ? p0[k] : p0[k] - dp[k] * ta;
    N[k] = single ? n0[k] : n0[k] - dN[k] * ta;
  }
  edgeLevels[0] = levels.x;
  edgeLevels[1] = levels.y;
  edgeLevels[2] = levels.z;
  // The grid has a power of two segments along each edge, taken from the three edge levels
  // together.
  const std::int64_t n = std::int64_t(1) << gridLevelOf(levels.x, levels.y, levels.z);
  box.init();
  // lo and hi gather the range of the displacement vectors, not of positions. They start inverted
  // so that the first sample replaces both.
  Vector lo(1e20f, 1e20f, 1e20f), hi(-1e20f, -1e20f, -1e20f);
  // With a single sample both displacements are evaluated on the pose at time 0, so the
  // displacement itself adds no change over time.
  const float st = single ? 0.0f : 1.0f;
  for (std::int64_t i = 0; i <= n; i++)
    for (std::int64_t j = 0; j <= n - i; j++) {
      const Vector w = weightsAt(i, j, n);
      Vector q0[3], q1[3];
      for (int k = 0; k < 3; k++) {
        q0[k] = p[k];
        q1[k] = p[k] + dp[k] * st;
      }
      Vector d0, d1;
      sampler->displace(d0, thread, faceId(), w.y, w.z, mix(q0, w), 0.0f);
      sampler->displace(d1, thread, faceId(), w.y, w.z, mix(q1, w), st);
      Box r(lo, hi);
      r.addPoint(d0);
      r.addPoint(d1);
      lo = r.pmin;
      hi = r.pmax;
      // The surface is taken at times 0 and 1, one unit apart, so the difference Q1 - Q0 is also
      // the velocity that the motion box needs.
      const Vector Q0 = displacedPoint(w, d0, 0.0f), Q1 = displacedPoint(w, d1, 1.0f);
      box.pos.addPoint(Q0);
      box.motion.addPoint(Q1 - Q0);
    }
  box.t0 = ta;
  box.t1 = tb;
  enlargeBox(box.pos);
  enlargeBox(box.motion);
  MovingGrid::clear();
  faceCoords[0] = Vector(1, 0, 0);
  faceCoords[1] = Vector(0, 1, 0);
  faceCoords[2] = Vector(0, 0, 1);
  flags |= kindBits(kind) | (keep ? kVertexNormals : 0u) | (numeric ? kNumericNormals : 0u) |
           (single ? kSingleSample : 0u) | (normalsAtTimes ? kNormalsAtSetupTimes : 0u);
  const Vector span = hi - lo;
  // The displacement counts as flat when it varies by less than 1e-6 over all samples at both
  // times. A constant but non-zero displacement qualifies too. The edge levels then drop to 1,
  // since a finer grid would add no shape; keep prevents this, so a grid that stores vertex
  // normals retains its resolution.
  if (!keep && span.x * span.x + span.y * span.y + span.z * span.z < 1e-12f) {
    flags |= kFlat;
    edgeLevels[0] = edgeLevels[1] = edgeLevels[2] = 1.0f;
  }
}

// Makes t a second instance of the surface of s under its own owner and id. The sampler pointer is
// shared, but the vertex block, vertex normals and sub-faces are not handed over, so t needs its
// own expansion.
int MovingDisplacedTriangle::setupCopy(MovingDisplacedTriangle& t, const MovingDisplacedTriangle& s,
                                       GenericPrimitive* own, int primId) {
  t.sampler = s.sampler;
  t.t0 = s.t0;
  t.t1 = s.t1;
  for (int k = 0; k < 3; k++) {
    t.p[k] = s.p[k];
    t.N[k] = s.N[k];
    t.dp[k] = s.dp[k];
    t.dN[k] = s.dN[k];
    t.edgeLevels[k] = s.edgeLevels[k];
  }
  t.box = s.box;
  // Replaces the flags of t instead of adding to them. The expanded and built bits are masked out
  // because they describe memory that belongs to s.
  t.flags = s.flags & (kKindMask | kVertexNormals | kFlat | kNumericNormals);
  t.clearKeepLevel(s);
  t.faceCoords[0] = Vector(1, 0, 0);
  t.faceCoords[1] = Vector(0, 1, 0);
  t.faceCoords[2] = Vector(0, 0, 1);
  t.owner = own;
  t.id = primId;
  return 0;
}

// Positions, motions and water bits live in one allocation, so one delete releases them and every
// pointer into it has to be cleared. Returns the bytes released, or 0 when there is no block.
std::int64_t MovingDisplacedTriangle::freeVertexBlock() {
  if (!block) return 0;
  const std::int64_t V = blockVertices;
  // Must be computed before waterBits is cleared, as that pointer tells whether the bits were part
  // of the block. Each vertex takes 24 bytes, two vectors of 12.
  const std::int64_t bytes = 24 * V + (waterBits ? gridWaterBytes(V) : 0);
  delete[] block;
  block = nullptr;
  positions = motions = nullptr;
  waterBits = nullptr;
  blockVertices = 0;
  return bytes;
}

std::int64_t MovingDisplacedTriangle::freeVertexNormals() {
  if (!vertexNormals) return 0;
  delete[] vertexNormals;
  vertexNormals = nullptr;
  // The size is worked out again from the edge levels, so it matches what buildVertexNormals
  // reported only while those levels stay unchanged.
  return 24 * gridVertexCount(std::int64_t(1) << gridLevelOf(edgeLevels[0], edgeLevels[1], edgeLevels[2]));
}

// Does the work of the three public expansions. Mode 0 builds into the server and returns the
// bytes used, mode 1 builds for a target and other modes build locally; those two return 0.
std::int64_t MovingDisplacedTriangle::expandGrid(RayServer* server, BuildTarget* target, int thread, int mode,
                                                 int arrayFlag) {
  // A repeated expansion first drops the old block and sub-face list, since the pointers are
  // overwritten below.
  if (block) {
    freeVertexBlock();
    freeGridTriangleList(subFaceList);
  }
  const float W = sampler->getWaterLevel(thread);
  level = gridLevelOf(edgeLevels[0], edgeLevels[1], edgeLevels[2]);
  const std::int64_t n = resolution();
  const std::int64_t V = gridVertexCount(n);
  // A water level below -1e10 means there is no water, and then no bits are allocated.
  const bool water = W >= -1e10f;
  const std::int64_t gridBytes = 24 * V + (water ? gridWaterBytes(V) : 0);
  block = new unsigned char[std::size_t(gridBytes)];
  blockVertices = V;
  positions = reinterpret_cast<Vector*>(block);
  // The block holds V positions, then V motions, then the water bits from byte 24 * V on.
  motions = positions + V;
  waterBits = water ? block + 24 * V : nullptr;
  // The block comes uninitialised from new, and the sampling loop only sets bits, so they have to
  // be cleared first.
  if (waterBits)
    for (std::int64_t b = 0; b < gridWaterBytes(V); b++) waterBits[b] = 0;
  const float a = 0.0f, b = (flags & kSingleSample) ? 0.0f : 1.0f;
  std::vector<Vector> s0(static_cast<std::size_t>(V)), s1(static_cast<std::size_t>(V));
  const int face = faceId();
  for (std::int64_t i = 0; i <= n; i++)
    for (std::int64_t j = 0; j <= n - i; j++) {
      const Vector w = weightsAt(i, j, n);
      Vector qa[3], qb[3];
      for (int k = 0; k < 3; k++) {
        qa[k] = p[k] + dp[k] * a;
        qb[k] = p[k] + dp[k] * b;
      }
      const std::int64_t v = gridVertexIndex(i, j, n);
      sampler->displace(s0[std::size_t(v)], thread, face, w.y, w.z, mix(qa, w), a);
      sampler->displace(s1[std::size_t(v)], thread, face, w.y, w.z, mix(qb, w), b);
      // A set bit marks a vertex whose height at the first time reaches the water level. Vertex 10
      // is bit 2 of byte 1.
      if (waterBits && W <= s0[std::size_t(v)].z) waterBits[v >> 3] |= std::uint8_t(1u << (v & 7));
    }
  // A second pass is needed because blendedSample works on the whole sample array, which must be
  // complete before the first vertex is blended to suit the edge levels.
  for (std::int64_t i = 0; i <= n; i++)
    for (std::int64_t j = 0; j <= n - i; j++) {
      const Vector w = weightsAt(i, j, n);
      const Vector D0 = blendedSample(s0.data(), i, j, n, edgeLevels[0], edgeLevels[1], edgeLevels[2]);
      const Vector D1 = blendedSample(s1.data(), i, j, n, edgeLevels[0], edgeLevels[1], edgeLevels[2]);
      const std::int64_t v = gridVertexIndex(i, j, n);
      positions[v] = displacedPoint(w, D0, 0.0f);
      // Stored as a difference, so the vertex at a given time is positions + motions * time.
      motions[v] = displacedPoint(w, D1, 1.0f) - positions[v];
    }
  std::int64_t normalBytes = 0;
  if (flags & kVertexNormals) normalBytes = buildVertexNormals(thread);
  if (mode == 0) return gridBytes + normalBytes + MovingGrid::expandInto(server, thread, nullptr);
  if (mode == 1)
    MovingGrid::buildForTarget(target, thread, arrayFlag);
  else
    MovingGrid::buildLocal(thread, arrayFlag);
  return 0;
}

// The byte count is narrowed to int for the caller. The flag is set only once the grid has been
// built.
int MovingDisplacedTriangle::expand(void* server, int thread) {
  const std::int64_t b = expandGrid(static_cast<RayServer*>(server), nullptr, thread, 0, 0);
  flags |= kExpanded;
  return int(b);
}
int MovingDisplacedTriangle::buildForTarget(BuildTarget* target, int thread, int arrayFlag) {
  expandGrid(nullptr, target, thread, 1, arrayFlag);
  flags |= kExpanded | kBuiltForTarget;
  return 0;
}
int MovingDisplacedTriangle::buildLocal(int thread, int arrayFlag) {
  expandGrid(nullptr, nullptr, thread, 2, arrayFlag);
  flags |= kExpanded | kBuiltLocally;
  return 0;
}

// Undoes an expansion and returns the bytes given back by the sub-faces, the vertex block and the
// vertex normals together. The sub-faces go first, while the vertices they were built from still
// exist.
int MovingDisplacedTriangle::collapse(void* server, int thread) {
  flags &= ~std::uint32_t(kExpanded);
  std::int64_t bytes = collapseSubFaces(server, thread);
  bytes += freeVertexBlock();
  bytes += freeVertexNormals();
  return int(bytes);
}

// ---- normals

Vector MovingDisplacedTriangle::finiteDifferenceNormal(const Vector v[3], const Vector& w, const Vector& base,
                                                       float step, float time, int thread) {
  const Vector P = mix(v, w);
  // numericNormal calls back to sample the displacement at shifted coordinates; time and face stay
  // fixed, so only the position on the surface varies between its samples.
  return numericNormal(v[0], v[1], v[2], base, w.y, w.z, P, step, [&](float u, float vv, const Vector& q, Vector& out) {
    sampler->displace(out, thread, faceId(), u, vv, q, time);
  });
}

std::int64_t MovingDisplacedTriangle::buildVertexNormals(int thread) {
  delete[] vertexNormals;
  const std::int64_t n = std::int64_t(1) << gridLevelOf(edgeLevels[0], edgeLevels[1], edgeLevels[2]);
  const std::int64_t V = gridVertexCount(n);
  // Two normals per vertex: entries 0 to V - 1 belong to the first time and V to 2V - 1 to the
  // second.
  vertexNormals = new Vector[std::size_t(2 * V)];
  const int face = faceId();
  const bool atTimes = (flags & kNormalsAtSetupTimes) != 0;
  const float ta = atTimes ? t0 : 0.0f, tb = atTimes ? t1 : 1.0f;
  Vector A[3], Z[3];
  for (int k = 0; k < 3; k++) {
    A[k] = p[k];
    Z[k] = p[k] + dp[k];
  }
  for (std::int64_t i = 0; i <= n; i++)
    for (std::int64_t j = 0; j <= n - i; j++) {
      // faceCoords carries grid weights over to the source face. With the unit vectors from setup,
      // n = 4, i = 1 and j = 2 give (0.25, 0.5, 0.25).
      const Vector w = faceCoords[0] + (faceCoords[1] - faceCoords[0]) * (float(j) / float(n)) +
                       (faceCoords[2] - faceCoords[0]) * (float(i) / float(n));
      Vector n0, n1;
      if (flags & kFlat) {
        sampler->getNormal(n0, thread, face, w.y, w.z, ta);
        sampler->getNormal(n1, thread, face, w.y, w.z, tb);
      } else if (numericNormals()) {
        Vector b0, b1;
        sampler->getNormal(b0, thread, face, w.y, w.z, ta);
        sampler->getNormal(b1, thread, face, w.y, w.z, tb);
        n0 = finiteDifferenceNormal(A, w, b0, 0.001f, ta, thread);
        n1 = finiteDifferenceNormal(Z, w, b1, 0.001f, tb, thread);
      } else {
        sampler->getNormalAt(n0, thread, face, w, ta);
        sampler->getNormalAt(n1, thread, face, w, tb);
      }
      const std::int64_t v = gridVertexIndex(i, j, n);
      vertexNormals[v] = safeNormalize(n0);
      vertexNormals[V + v] = safeNormalize(n1);
    }
  return 24 * V;
}

// Blends the three corner normals of slot k by w at both times, then linearly by time. The result
// is not renormalised. Without vertex normals, or for a slot that has no corners, it is the zero
// vector.
Vector MovingDisplacedTriangle::interpolatedVertexNormal(std::int64_t k, const Vector& w, float time) const {
  std::int64_t c[3];
  if (!vertexNormals || !getCornerIndices(k, c)) return Vector(0, 0, 0);
  const std::int64_t V = gridVertexCount(resolution());
  const Vector a = vertexNormals[c[0]] * w.x + vertexNormals[c[1]] * w.y + vertexNormals[c[2]] * w.z;
  const Vector b = vertexNormals[V + c[0]] * w.x + vertexNormals[V + c[1]] * w.y + vertexNormals[V + c[2]] * w.z;
  return a * (1.0f - time) + b * time;
}

// Computes a normal directly from the sampler, without needing an expanded grid. In numeric mode
// the corners are moved to the requested time first, so that the finite differences run over the
// surface as it stands then.
Vector MovingDisplacedTriangle::normalAtPoint(const Vector& w, int thread, float time, float step) {
  Vector out;
  if (!numericNormals()) {
    sampler->getNormalAt(out, thread, faceId(), w, time);
    return out;
  }
  Vector v[3];
  for (int k = 0; k < 3; k++) v[k] = p[k] + dp[k] * time;
  Vector base;
  sampler->getNormal(base, thread, faceId(), w.y, w.z, time);
  return finiteDifferenceNormal(v, w, base, step, time, thread);
}

Vector MovingDisplacedTriangle::getDisplacedNormal(const RayRecord& hit, float step, int thread) {
  // The hit id minus firstSubFaceId is the grid slot. Stored normals take the hit's weights inside
  // that sub-triangle, in the order w, u, v; the sampler needs them converted to face coordinates.
  if (flags & kVertexNormals)
    return interpolatedVertexNormal(std::int64_t(hit.hitId) - firstSubFaceId, Vector(hit.w, hit.u, hit.v), hit.time);
  return normalAtPoint(hitFaceCoords(hit), thread, hit.time, step);
}

Vector MovingDisplacedTriangle::getDisplacedNormalPacket(const RayBunch& rays, const HitBunch& hits, int i,
                                                         float step) {
  if (flags & kVertexNormals)
    return interpolatedVertexNormal(std::int64_t(hits.id[i]) - firstSubFaceId,
                                    Vector(hits.w[i][0], hits.w[i][1], hits.w[i][2]), rays.time[i]);
  return normalAtPoint(hitFaceCoordsPacket(hits, i), rays.thread, rays.time[i], step);
}

Vector MovingDisplacedTriangle::geometricNormal(const RayRecord& hit) {
  return hit.hitPrim ? hit.hitPrim->geometricNormal(hit) : Vector(0, 0, 0);
}
Vector MovingDisplacedTriangle::geometricNormalBunch(const RayBunch& rays, const HitBunch& hits, int i) {
  // The cast requires that a primitive recorded in this slot is a MovingGridTriangle.
  return hits.prim[i] ? static_cast<MovingGridTriangle*>(hits.prim[i])->geometricNormalBunch(rays, hits, i)
                      : Vector(0, 0, 0);
}
void MovingDisplacedTriangle::shadingNormalPacket(const RayPacket&, Vector*) {
  throw std::logic_error("Not implemented!");
}

// ---- enumeration and queries

bool MovingDisplacedTriangle::hasSubFaces() const {
  // expand sets neither of these two bits, so a grid built only through it does not count here,
  // and enumerate and surfaceArea then yield nothing.
  return ((flags & kBuiltForTarget) && subFaceArray) || (flags & kBuiltLocally);
}

// Mode 0 emits the sub-triangle objects, from the list if it is filled and otherwise from the
// array. Mode 1 emits plain triangles at time 0, and other modes emit both ends with normals and
// face coordinates; these need vertex normals and positions. Without sub-faces the callback's
// begin and end are not called.
int MovingDisplacedTriangle::enumerate(EnumerateCallback* cb) {
  if (!hasSubFaces()) return 0;
  cb->begin();
  const int mode = cb->mode;
  if (mode == 0) {
    if (!subFaceList.empty()) {
      for (MovingGridTriangle* t = subFaceList.head; t; t = t->next) cb->emitMovingListedPrimitive(t);
    } else {
      for (std::int64_t k = 0; subFaceArray && k < subFaceArraySize; k++)
        if (subFaceArray[k]) cb->emitMovingPrimitive(subFaceArray[k]);
    }
  } else if (vertexNormals && positions) {
    const std::int64_t V = gridVertexCount(resolution());
    const int face = faceId();
    forEachGridSlot(resolution(), [&](std::int64_t k) {
      if (!isSubFacePresent(k)) return;
      std::int64_t c[3];
      getCornerIndices(k, c);
      const Vector q0[3] = {positions[c[0]], positions[c[1]], positions[c[2]]};
      const Vector n0[3] = {vertexNormals[c[0]], vertexNormals[c[1]], vertexNormals[c[2]]};
      if (mode == 1) {
        cb->emitTriangle(q0, n0);
        return;
      }
      const Vector q1[3] = {q0[0] + motions[c[0]], q0[1] + motions[c[1]], q0[2] + motions[c[2]]};
      const Vector n1[3] = {vertexNormals[V + c[0]], vertexNormals[V + c[1]], vertexNormals[V + c[2]]};
      Vector w[3];
      getCornerWeights(k, w);
      const Vector coords[3] = {toFace(w[0]), toFace(w[1]), toFace(w[2])};
      cb->emitMovingSubFaceRecord(q0, q1, n0, n1, coords, nullptr, face);
    });
  }
  return cb->end();
}

std::int64_t MovingDisplacedTriangle::subFaceCount() const {
  if (!subFaceList.empty()) return subFaceList.size();
  std::int64_t n = 0;
  for (std::int64_t k = 0; subFaceArray && k < subFaceArraySize; k++) n += subFaceArray[k] != nullptr;
  return n;
}
// Counts slots from the edge levels, not existing sub-faces, so it can be asked before an
// expansion.
std::int64_t MovingDisplacedTriangle::subFaceCapacity() const {
  return gridSlotCount(std::int64_t(1) << gridLevelOf(edgeLevels[0], edgeLevels[1], edgeLevels[2]));
}

double MovingDisplacedTriangle::surfaceArea() const {
  if (!hasSubFaces()) return 0.0;
  double sum = 0.0;
  auto add = [&](const Vector& e1, const Vector& e2) {
    const Vector n = crossd(e1, e2);
    // The length of the cross product is twice the triangle's area, hence the factor 0.5 at the
    // end. Only the starting shape is measured, not the motion.
    sum += std::sqrt(double(n.x) * n.x + double(n.y) * n.y + double(n.z) * n.z);
  };
  if (!subFaceList.empty()) {
    for (MovingGridTriangle* t = subFaceList.head; t; t = t->next) {
      Vector q[3], m[3];
      t->corners(q, m);
      add(q[1] - q[0], q[2] - q[0]);
    }
  } else {
    for (std::int64_t k = 0; subFaceArray && k < subFaceArraySize; k++)
      if (subFaceArray[k]) {
        const TargetMovingSubFace* r = static_cast<const TargetMovingSubFace*>(subFaceArray[k]);
        add(r->e1[0], r->e2[0]);
      }
  }
  return 0.5 * sum;
}

// Finds the slot that holds (u, v) and the weights inside it. Slots below n * n are the lower
// halves of the cells, the rest the upper halves. For n = 4, u = 0.3, v = 0.4 the row and column
// are 1 with remainders 0.6 and 0.2, so slot 5 with weights (0.2, 0.2, 0.6).
std::int64_t MovingDisplacedTriangle::locate(float u, float v, Vector* weights) const {
  const std::int64_t n = resolution();
  const float a = v * float(n), b = u * float(n);
  std::int64_t row = std::int64_t(std::floor(a)), col = std::int64_t(std::floor(b));
  // On the slanted edge a whole-numbered coordinate would select a cell outside the triangle, so
  // it steps back one. For n = 4, u = 1, v = 0 the column goes from 4 to 3, the row is clamped to
  // 0, and slot 3 gets weights (0, 1, 0).
  if (u + v == 1.0f) {
    if (a == std::floor(a)) row--;
    if (b == std::floor(b)) col--;
  }
  if (row < 0) row = 0;
  if (col < 0) col = 0;
  const float fa = a - float(row), fb = b - float(col);
  if (fa + fb <= 1.0f) {
    if (weights) *weights = Vector(1.0f - fa - fb, fb, fa);
    return col + n * row;
  }
  // The upper half is the lower one turned round, so its weights are measured from the opposite
  // corner.
  if (weights) *weights = Vector(fb + fa - 1.0f, 1.0f - fb, 1.0f - fa);
  return n * n + n * row + col + 1;
}

// Gives the point on the base triangle without displacement: the weights inside the hit slot are
// turned into weights on the whole triangle and applied to the corners at that time.
Vector MovingDisplacedTriangle::pointAt(const RayRecord& hit, const Vector& w, float time) const {
  const float ww[3] = {w.x, w.y, w.z};
  const Vector b = gridWeights(std::int64_t(hit.hitId) - firstSubFaceId, ww);
  Vector q[3];
  for (int k = 0; k < 3; k++) q[k] = p[k] + dp[k] * time;
  return mix(q, b);
}

void MovingDisplacedTriangle::subFaceFrame(float u, float v, const RayRecord& hit, float time, Vector out[3],
                                           Vector& weights) const {
  const std::int64_t k = std::int64_t(hit.hitId) - firstSubFaceId;
  std::int64_t c[3];
  // For an invalid slot or a collapsed grid, out is left untouched and only weights gets a value.
  if (!getCornerIndices(k, c) || !positions) {
    weights = Vector(1, 0, 0);
    return;
  }
  for (int m = 0; m < 3; m++) out[m] = positions[c[m]] + motions[c[m]] * time;
  Vector cw[3];
  getCornerWeights(k, cw);
  weights = KUtils::toLocalCoords(cw, u, v);
}

Vector MovingDisplacedTriangle::toSourceCoordinates(const Vector& w, std::int64_t k) const {
  const float ww[3] = {w.x, w.y, w.z};
  return toFace(gridWeights(k, ww));
}

// ---- barycentric queries

Vector barycentricOf(const Vector& v0, const Vector& v1, const Vector& v2, const Vector& point) {
  // Solves the least-squares equations in double precision, so a point off the plane is treated as
  // its projection. For (0,0,0), (2,0,0), (0,2,0) and point (0.5,1,7), r is 0.25, s is 0.5 and the
  // result (0.25, 0.25, 0.5). A degenerate triangle gives (1, 0, 0).
  const double a[3] = {double(v1.x) - v0.x, double(v1.y) - v0.y, double(v1.z) - v0.z};
  const double b[3] = {double(v2.x) - v0.x, double(v2.y) - v0.y, double(v2.z) - v0.z};
  const double q[3] = {double(point.x) - v0.x, double(point.y) - v0.y, double(point.z) - v0.z};
  const double aa = a[0] * a[0] + a[1] * a[1] + a[2] * a[2], bb = b[0] * b[0] + b[1] * b[1] + b[2] * b[2];
  const double ab = a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
  const double qa = q[0] * a[0] + q[1] * a[1] + q[2] * a[2], qb = q[0] * b[0] + q[1] * b[1] + q[2] * b[2];
  const double det = aa * bb - ab * ab;
  double r = 0.0, s = 0.0;
  if (!(std::fabs(det) < 1e-12)) {
    r = (qa * bb - qb * ab) / det;
    s = (aa * qb - ab * qa) / det;
  }
  return Vector(float(1.0 - r - s), float(r), float(s));
}

Vector barycentricOf(const StaticGridTriangle& t, const Vector& point) {
  Vector c[3];
  t.corners(c);
  return barycentricOf(c[0], c[1], c[2], point);
}
Vector barycentricOf(const MovingGridTriangle& t, const Vector& point, float time) {
  Vector q[3], m[3];
  t.corners(q, m);
  return barycentricOf(q[0] + m[0] * time, q[1] + m[1] * time, q[2] + m[2] * time, point);
}
Vector barycentricOf(const TargetSubFace& r, const Vector& point) {
  return barycentricOf(r.p[0], r.p[1], r.p[2], point);
}
Vector barycentricOf(const TargetMovingSubFace& r, const Vector& point, float time) {
  // This record stores values at t0 and t1 instead of a velocity, so the time is first mapped to
  // 0..1; an empty interval uses the start.
  const float s = r.t1 != r.t0 ? (time - r.t0) / (r.t1 - r.t0) : 0.0f;
  auto at = [&](const Vector* x) { return x[0] + (x[1] - x[0]) * s; };
  const Vector v0 = at(r.p0);
  return barycentricOf(v0, v0 + at(r.e1), v0 + at(r.e2), point);
}
// The type flags separate grid triangles from target records. The caller's moving must match the
// object, because a primitive without the expected flags is cast to the target record unchecked.
Vector barycentricOf(void* prim, const Vector& point, float time, bool moving) {
  if (moving) {
    auto* g = static_cast<GenericPrimitive*>(prim);
    if (g->primitiveTypeFlags() == 770) return barycentricOf(*static_cast<MovingGridTriangle*>(g), point, time);
    return barycentricOf(*static_cast<TargetMovingSubFace*>(prim), point, time);
  }
  auto* g = static_cast<GenericPrimitive*>(prim);
  if (g->primitiveTypeFlags() == 768) return barycentricOf(*static_cast<StaticGridTriangle*>(g), point);
  return barycentricOf(*static_cast<TargetSubFace*>(prim), point);
}

int planeCrossing(const void* face, const Vector& point, const Vector& normal, PlaneCrossingRay& r) {
  if (face == r.ignore) return 0;
  auto dist = [&](double t) {
    double s = 0.0;
    for (int a = 0; a < 3; a++) s += (r.origin[a] + double(r.dir[a]) * t - point[a]) * normal[a];
    return s;
  };
  const double ds = dist(r.start), de = dist(r.end);
  // Demands that start and end lie clearly on opposite sides; touching the plane is no crossing.
  if (!(ds * de < -1e-12)) return 0;
  // Interpolates to where the distance is zero: with start 0, end 10 and distances 2 and -3, t is
  // 4. Only a crossing nearer than r.best is stored, so repeated calls keep the nearest.
  const double t = r.start + (r.end - r.start) * ds / (ds - de);
  if (!(t < r.best && t < 999999995904.0)) return 0;
  r.best = t;
  r.hit[0] = r.hit[1] = face;
  return 1;
}

}  // namespace KUtils
