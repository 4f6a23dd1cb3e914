// Displaced sub-triangles: set-up, presampling, the grid build, normals,
// enumeration and lookups.
#include "displacement/displacedsub.h"

#include <cmath>
#include <vector>

#include "displacement/displacedtriangle.h"
#include "gridhelpers.h"

namespace KUtils {

using gridhelpers::enlargeBox;
using gridhelpers::mix;
using gridhelpers::weightsAt;

// Barycentric weights of (u, v) in the triangle whose 2D corners are the y and z of the three
// vectors, solved by Cramer's rule in doubles. A determinant below 1e-6 in magnitude gives (1, 0,
// 0) instead of a division by almost nothing.
Vector toLocalCoords(const Vector corners[3], float u, float v) {
  const double ax = double(corners[1].y) - corners[0].y, ay = double(corners[1].z) - corners[0].z;
  const double bx = double(corners[2].y) - corners[0].y, by = double(corners[2].z) - corners[0].z;
  const double det = ax * by - bx * ay;
  if (std::fabs(det) < 1e-6) return Vector(1, 0, 0);
  const double px = double(u) - corners[0].y, py = double(v) - corners[0].z;
  const float w1 = float((px * by - bx * py) / det), w2 = float((ax * py - px * ay) / det);
  const float w0 = 1.0f - w1 - w2;
  // A point beyond the edge opposite corner 0 is put on that edge, keeping w1 (at most 1) and
  // giving the rest to w2. With corners (0,0), (1,0), (0,1) and the point (0.7, 0.5), w0 is -0.2
  // and the result is (0, 0.7, 0.3).
  if (w0 < 0.0f) {
    const float c = w1 < 1.0f ? w1 : 1.0f;
    return Vector(0.0f, c, 1.0f - c);
  }
  return Vector(w0, w1, w2);
}

// The water bits go with the vertex block in freeGridData(); the normals and the listed sub-faces
// are separate allocations and need their own release.
StaticDisplacedSubTriangle::~StaticDisplacedSubTriangle() {
  freeGridData();
  delete[] vertexNormals;
  vertexNormals = nullptr;
  freeGridTriangleList(subFaceList);
}

// The cast relies on setup() and setupCopy(), which both take the owner as a
// StaticDisplacedTriangle.
StaticDisplacedTriangle* StaticDisplacedSubTriangle::parent() const {
  return static_cast<StaticDisplacedTriangle*>(owner);
}

// Corners of the undisplaced source face, whose edges carry the tangential displacement. Without a
// parent or a source, the piece's own corners stand in.
void StaticDisplacedSubTriangle::sourceCorners(Vector s[3]) const {
  const StaticDisplacedTriangle* src = parent() ? parent()->source : nullptr;
  for (int k = 0; k < 3; k++) s[k] = src ? src->positions[k] : positions[k];
}

// Returns -1 when there is no parent or no source face.
int StaticDisplacedSubTriangle::getSourceFaceId() const {
  StaticDisplacedTriangle* src = parent() ? parent()->source : nullptr;
  return src ? faceIdFor(src->owner, src) : -1;
}

// Segments per edge as a power of two, taken from the edge levels rather than from a built grid,
// so computeBox() can use it during set-up.
std::int64_t StaticDisplacedSubTriangle::getLevel() const {
  return std::int64_t(1) << gridLevelOf(edgeLevels[0], edgeLevels[1], edgeLevels[2]);
}

// Bounds the displaced piece, either by sampling every grid vertex or from the sampler's stated
// minimum and maximum. It also gathers the displacement range in lo and hi, which decides at the
// end whether the piece needs subdividing. Reads sampler, owner, edgeLevels and the corner data,
// so these must be set first.
void StaticDisplacedSubTriangle::computeBox(int thread, bool keepVertexNormals) {
  box.init();
  Vector lo(1e20f, 1e20f, 1e20f), hi(-1e20f, -1e20f, -1e20f);
  Vector S[3];
  sourceCorners(S);
  const Vector A = S[1] - S[0], B = S[2] - S[0];
  if (sampler->needsPresampling()) {
    sampler->printMessage("Presampling displacement...");
    const std::int64_t d = getLevel();
    for (std::int64_t i = 0; i <= d; i++) {
      // An abort leaves only the row loop; the code below still runs with whatever was gathered,
      // so clearMessage() is always reached.
      if (sampler->isAborted()) break;
      for (std::int64_t j = 0; j <= d - i; j++) {
        const float u = float(j) / float(d), t = float(i) / float(d), w0 = 1.0f - u - t;
        const Vector P = positions[0] * w0 + positions[1] * u + positions[2] * t;
        const Vector N = normals[0] * w0 + normals[1] * u + normals[2] * t;
        // The sampler is addressed in source-face coordinates, so the piece weights are mapped
        // through faceCoords; y and z of the result serve as u and v.
        const Vector R = faceCoords[0] + (faceCoords[1] - faceCoords[0]) * u + (faceCoords[2] - faceCoords[0]) * t;
        Vector D;
        sampler->displace(D, thread, getSourceFaceId(), R.y, R.z, P);
        Box r(lo, hi);
        r.addPoint(D);
        lo = r.pmin;
        hi = r.pmax;
        // The displacement's x and y move along the source face's edges and z along the
        // interpolated normal, the same formula buildGrid() uses for its vertices.
        box.addPoint(P + A * D.x + B * D.y + N * D.z);
      }
    }
    sampler->clearMessage();
  } else {
    sampler->getMinDisplacement(lo);
    sampler->getMaxDisplacement(hi);
    // The tangential parts run along the source face's edges, as the grid
    // build applies them.
    for (int k = 0; k < 3; k++)
      for (const Vector& s : {lo, hi}) box.addPoint(positions[k] + A * s.x + B * s.y + normals[k] * s.z);
  }
  enlargeBox(box);
  const Vector span = hi - lo;
  // A displacement that varies by less than 1e-6 in length counts as constant, so one level per
  // edge is enough. For example, a span of (0, 0, 5e-7) has square 2.5e-13, below 1e-12. Pieces
  // that keep vertex normals are exempt, since lower levels would leave fewer vertices to hold
  // normals.
  if (!keepVertexNormals && span.x * span.x + span.y * span.y + span.z * span.z < 1e-12f) {
    flags |= kFlat;
    edgeLevels[0] = edgeLevels[1] = edgeLevels[2] = 1.0f;
  }
}

void StaticDisplacedSubTriangle::setup(DisplacementSampler* s, const Vector& levels, const Vector p[3],
                                       const Vector n[3], const Vector c[3], int thread, StaticDisplacedTriangle* par,
                                       int primId, int keep, int kind, int numeric) {
  sampler = s;
  edgeLevels[0] = levels.x;
  edgeLevels[1] = levels.y;
  edgeLevels[2] = levels.z;
  for (int k = 0; k < 3; k++) {
    positions[k] = p[k];
    normals[k] = n[k];
    faceCoords[k] = c[k];
  }
  // The owner has to be in place before computeBox(), which reaches the source face's corners and
  // id through it.
  owner = par;
  id = primId;
  computeBox(thread, keep != 0);
  flags |= kindBits(kind) | (keep ? kVertexNormals : 0u) | (numeric ? kNumericNormals : 0u);
  StaticGrid::clear();
}

// Makes a piece with the same geometry under another parent. The box and the possibly lowered edge
// levels are taken over, so nothing is sampled again.
void StaticDisplacedSubTriangle::setupCopy(StaticDisplacedSubTriangle& t, const StaticDisplacedSubTriangle& s,
                                           StaticDisplacedTriangle* par, int primId) {
  t.sampler = s.sampler;
  for (int k = 0; k < 3; k++) {
    t.positions[k] = s.positions[k];
    t.normals[k] = s.normals[k];
    t.faceCoords[k] = s.faceCoords[k];
    t.edgeLevels[k] = s.edgeLevels[k];
  }
  t.box = s.box;
  t.copiedFrom = &s;
  // Only the set-up flags are carried over. The expanded and built flags describe the source's own
  // grid, which the copy does not share.
  t.flags = (s.flags & (kKindMask | kVertexNormals | kFlat | kNumericNormals));
  t.owner = par;
  t.id = primId;
  t.StaticGrid::clear();
}

// Vertices and water bits lie in one byte array, so a single delete[] releases both and both
// pointers are cleared. Returns the bytes released, 0 when there was no grid.
std::int64_t StaticDisplacedSubTriangle::freeGridData() {
  if (!vertices) return 0;
  delete[] reinterpret_cast<unsigned char*>(vertices);
  vertices = nullptr;
  waterBits = nullptr;
  const std::int64_t b = gridBytes;
  gridBytes = 0;
  return b;
}

// Builds the displaced vertices, the water bits and, if asked for, the vertex normals, then lets
// StaticGrid make the sub-faces. Mode 0 expands for the ray server and returns the bytes used;
// mode 1 builds for a target and any other mode builds locally, both returning 0. An abort seen on
// entry leaves an existing grid untouched.
std::int64_t StaticDisplacedSubTriangle::buildGrid(RayServer* server, BuildTarget* target, int thread, int mode,
                                                   int arrayFlag, SubFaceCallback* extra) {
  if (sampler->isAborted()) return 0;
  // A build again frees what the last one made.
  if (vertices) {
    freeGridData();
    freeGridTriangleList(subFaceList);
  }
  const float h = sampler->getWaterLevel(thread);
  level = gridLevelOf(edgeLevels[0], edgeLevels[1], edgeLevels[2]);
  const std::int64_t n = resolution();
  const std::int64_t V = gridVertexCount(n);
  const bool water = !(h < -1e10f);
  // Each vertex takes 12 bytes, and the water bits follow directly after the last one. With n = 4
  // the loops below visit 5 + 4 + 3 + 2 + 1 = 15 vertices, 180 bytes.
  gridBytes = V * 12 + (water ? gridWaterBytes(V) : 0);
  unsigned char* block = new unsigned char[std::size_t(gridBytes)];
  vertices = reinterpret_cast<Vector*>(block);
  waterBits = water ? block + V * 12 : nullptr;
  // The array comes from new uninitialised, and the sampling loop only ever sets bits, so they
  // have to start at zero.
  if (waterBits)
    for (std::int64_t b = 0; b < gridWaterBytes(V); b++) waterBits[b] = 0;

  Vector S[3];
  sourceCorners(S);
  const int faceId = getSourceFaceId();
  // Raw displacements are kept apart from the vertices because blendedSample() works on the whole
  // array; every sample must exist before the first vertex is blended.
  std::vector<Vector> samples(std::size_t(V), Vector(0, 0, 0));
  for (std::int64_t i = 0; i <= n; i++) {
    if (sampler->isAborted()) break;
    for (std::int64_t j = 0; j <= n - i; j++) {
      const Vector w = weightsAt(i, j, n);
      const Vector fc = mix(faceCoords, w);
      Vector d;
      sampler->displace(d, thread, faceId, fc.y, fc.z, mix(positions, w));
      const std::int64_t v = gridVertexIndex(i, j, n);
      samples[std::size_t(v)] = d;
      // One bit per vertex, set when the unblended height reaches the water level. Vertex 13 uses
      // byte 1, bit 5.
      if (waterBits && h <= d.z) waterBits[v >> 3] |= std::uint8_t(1u << (v & 7));
    }
  }
  const Vector A = S[1] - S[0], B = S[2] - S[0];
  for (std::int64_t i = 0; i <= n; i++) {
    if (sampler->isAborted()) break;
    for (std::int64_t j = 0; j <= n - i; j++) {
      const Vector w = weightsAt(i, j, n);
      // Blending by the three edge levels changes the displacement only; the base position and
      // normal are interpolated at the vertex itself.
      const Vector d = blendedSample(samples.data(), i, j, n, edgeLevels[0], edgeLevels[1], edgeLevels[2]);
      vertices[gridVertexIndex(i, j, n)] = mix(positions, w) + A * d.x + B * d.y + mix(normals, w) * d.z;
    }
  }
  std::int64_t normalBytes = 0;
  if (flags & kVertexNormals) normalBytes = computeVertexNormals(thread);
  if (mode == 0) return gridBytes + normalBytes + StaticGrid::expandInto(server, thread, nullptr);
  if (mode == 1)
    StaticGrid::buildForTarget(target, thread, arrayFlag, extra);
  else
    StaticGrid::buildLocal(thread, arrayFlag);
  return 0;
}

// The return value is the memory taken by grid, normals and sub-faces, as collapse() later reports
// what it releases.
int StaticDisplacedSubTriangle::expand(void* server, int thread) {
  const std::int64_t b = buildGrid(static_cast<RayServer*>(server), nullptr, thread, 0, 0, nullptr);
  flags |= kExpanded;
  return int(b);
}
// The extra flag records how the sub-faces were made; isEnumerable() depends on it.
void StaticDisplacedSubTriangle::buildForTarget(BuildTarget* target, int thread, int arrayFlag,
                                                SubFaceCallback* extra) {
  buildGrid(nullptr, target, thread, 1, arrayFlag, extra);
  flags |= kExpanded | kBuiltForTarget;
}
void StaticDisplacedSubTriangle::buildLocal(int thread, int arrayFlag) {
  buildGrid(nullptr, nullptr, thread, 2, arrayFlag, nullptr);
  flags |= kExpanded | kBuiltLocally;
}

// Releases sub-faces, vertex block and vertex normals and returns the sum of their bytes. The
// set-up data stays, so the piece can be expanded again.
int StaticDisplacedSubTriangle::collapse(void* server, int thread) {
  flags &= ~std::uint32_t(kExpanded);
  std::int64_t bytes = collapseSubFaces(server, thread);
  bytes += freeGridData();
  if (vertexNormals) {
    delete[] vertexNormals;
    vertexNormals = nullptr;
    bytes += vertexNormalCount * 12;
    vertexNormalCount = 0;
  }
  return int(bytes);
}

// Finite-difference normal at source weights C. The base point P is rebuilt on the undisplaced
// source face, and the lambda lets numericNormal() sample the displacement at points of its
// choosing around it.
Vector StaticDisplacedSubTriangle::numericNormalAt(const Vector& C, const Vector& base, int thread, float step) const {
  Vector S[3];
  sourceCorners(S);
  const Vector P = S[0] * C.x + S[1] * C.y + S[2] * C.z;
  return numericNormal(S[0], S[1], S[2], base, C.y, C.z, P, step, [&](float u, float v, const Vector& p, Vector& out) {
    sampler->displace(out, thread, getSourceFaceId(), u, v, p);
  });
}

// Without numeric normals the sampler's getNormalAt() supplies the answer directly. Otherwise its
// getNormal() is only the base from which the finite differences start.
Vector StaticDisplacedSubTriangle::normalAt(const Vector& C, int thread, float step) const {
  Vector n;
  const int faceId = getSourceFaceId();
  if (!numericNormals()) {
    sampler->getNormalAt(n, thread, faceId, C, 0);
    return n;
  }
  sampler->getNormal(n, thread, faceId, C.y, C.z);
  return numericNormalAt(C, n, thread, step);
}

// Replaces the stored normals with one normalised vector per grid vertex, in the same order as the
// vertices so that corner indices fit both arrays. Returns the bytes used.
std::int64_t StaticDisplacedSubTriangle::computeVertexNormals(int thread) {
  delete[] vertexNormals;
  const std::int64_t n = resolution();
  const std::int64_t V = gridVertexCount(n);
  vertexNormals = new Vector[std::size_t(V)];
  vertexNormalCount = V;
  // Zeroed up front so that an abort leaves zero vectors in the rows not reached.
  for (std::int64_t v = 0; v < V; v++) vertexNormals[v] = Vector(0, 0, 0);
  const int faceId = getSourceFaceId();
  for (std::int64_t i = 0; i <= n; i++) {
    if (sampler->isAborted()) break;
    for (std::int64_t j = 0; j <= n - i; j++) {
      const Vector C = mix(faceCoords, weightsAt(i, j, n));
      Vector nrm;
      if (flags & kFlat) {
        sampler->getNormal(nrm, thread, faceId, C.y, C.z);
      } else if (numericNormals()) {
        Vector base;
        sampler->getNormal(base, thread, faceId, C.y, C.z);
        nrm = numericNormalAt(C, base, thread, 0.001f);
      } else {
        sampler->getNormalAt(nrm, thread, faceId, C, 0);
      }
      vertexNormals[gridVertexIndex(i, j, n)] = safeNormalize(nrm);
    }
  }
  return V * 12;
}

// Weighted sum of the corner normals of grid slot k, not renormalised. Zero when no normals are
// stored or getCornerIndices() refuses the slot.
Vector StaticDisplacedSubTriangle::interpolateVertexNormals(std::int64_t k, const Vector& w) const {
  std::int64_t c[3];
  if (!vertexNormals || !getCornerIndices(k, c)) return Vector(0, 0, 0);
  return vertexNormals[c[0]] * w.x + vertexNormals[c[1]] * w.y + vertexNormals[c[2]] * w.z;
}

// Stored vertex normals win over evaluating the sampler. The hit's id minus firstSubFaceId is the
// grid slot, and (w, u, v) are the weights of corners 0, 1 and 2.
Vector StaticDisplacedSubTriangle::getShadingNormal(const RayRecord& hit, float step, int thread) {
  if (flags & kVertexNormals)
    return interpolateVertexNormals(std::int64_t(hit.hitId) - firstSubFaceId, Vector(hit.w, hit.u, hit.v));
  return normalAt(hitFaceCoords(hit), thread, step);
}
Vector StaticDisplacedSubTriangle::getShadingNormalPacket(const RayBunch& rays, const HitBunch& hits, int i,
                                                          float step) {
  if (flags & kVertexNormals)
    return interpolateVertexNormals(std::int64_t(hits.id[i]) - firstSubFaceId,
                                    Vector(hits.w[i][0], hits.w[i][1], hits.w[i][2]));
  return normalAt(hitFaceCoordsPacket(hits, i), rays.thread, step);
}

Vector StaticDisplacedSubTriangle::geometricNormal(const RayRecord& hit) {
  return hit.hitPrim ? hit.hitPrim->geometricNormal(hit) : Vector(0, 0, 0);
}
// The cast requires packet hits on this piece to refer to grid triangles. A missing primitive
// gives a zero normal.
Vector StaticDisplacedSubTriangle::geometricNormalBunch(const RayBunch& rays, const HitBunch& hits, int i) {
  return hits.prim[i] ? static_cast<StaticGridTriangle*>(hits.prim[i])->geometricNormalBunch(rays, hits, i)
                      : Vector(0, 0, 0);
}

// A target build counts only if it left an array; a local build counts even when it made no
// sub-faces.
bool StaticDisplacedSubTriangle::isEnumerable() const {
  return ((flags & kBuiltForTarget) && subFaceArray) || (flags & kBuiltLocally);
}

// Sub-faces live either in the list or in the array. Array slots may be null, so they are counted
// one by one.
std::int64_t StaticDisplacedSubTriangle::getNumSubFaces() const {
  if (!subFaceList.empty()) return subFaceList.size();
  std::int64_t n = 0;
  for (std::int64_t k = 0; subFaceArray && k < subFaceArraySize; k++) n += subFaceArray[k] != nullptr;
  return n;
}
std::int64_t StaticDisplacedSubTriangle::getMaxSubFaces() const { return gridSlotCount(getLevel()); }
std::int64_t StaticDisplacedSubTriangle::getNumVertices() const { return gridVertexCount(getLevel()); }

// Sums the cross product lengths, each twice a triangle's area, and halves once at the end: legs
// of 3 and 4 at a right angle add 12 and yield 6. Zero when the piece is not enumerable.
double StaticDisplacedSubTriangle::getArea() const {
  if (!isEnumerable()) return 0.0;
  double sum = 0.0;
  auto add = [&](const Vector& a, const Vector& b, const Vector& c) {
    const Vector n = crossd(b - a, c - a);
    sum += std::sqrt(double(n.x) * n.x + double(n.y) * n.y + double(n.z) * n.z);
  };
  if (!subFaceList.empty()) {
    for (StaticGridTriangle* t = subFaceList.head; t; t = t->next) {
      Vector c[3];
      t->corners(c);
      add(c[0], c[1], c[2]);
    }
  } else {
    for (std::int64_t k = 0; subFaceArray && k < subFaceArraySize; k++)
      if (subFaceArray[k]) {
        const TargetSubFace* r = static_cast<const TargetSubFace*>(subFaceArray[k]);
        add(r->p[0], r->p[1], r->p[2]);
      }
  }
  return 0.5 * sum;
}

// Mode 0 hands over the sub-face objects themselves. Other modes rebuild each present triangle
// from the vertex arrays: mode 1 sends positions and normals, the rest add source coordinates and
// the face id. The result is 0 in every case.
int StaticDisplacedSubTriangle::enumerate(EnumerateCallback* cb) {
  if (!isEnumerable()) return 0;
  if (cb->mode == 0) {
    if (!subFaceList.empty()) {
      for (StaticGridTriangle* t = subFaceList.head; t; t = t->next) cb->emitListedPrimitive(t);
    } else {
      for (std::int64_t k = 0; subFaceArray && k < subFaceArraySize; k++)
        if (subFaceArray[k]) cb->emitPrimitive(subFaceArray[k], subFaceArray);
    }
    return 0;
  }
  // These modes need the stored normals as well as the grid; without either, nothing is emitted.
  if (!vertexNormals || !vertices) return 0;
  const int faceId = getSourceFaceId();
  forEachGridSlot(resolution(), [&](std::int64_t k) {
    if (!isSubFacePresent(k)) return;
    std::int64_t c[3];
    getCornerIndices(k, c);
    const Vector p[3] = {vertices[c[0]], vertices[c[1]], vertices[c[2]]};
    const Vector n[3] = {vertexNormals[c[0]], vertexNormals[c[1]], vertexNormals[c[2]]};
    if (cb->mode == 1) {
      cb->emitTriangle(p, n);
      return;
    }
    Vector w[3];
    getCornerWeights(k, w);
    const Vector coords[3] = {toFace(w[0]), toFace(w[1]), toFace(w[2])};
    cb->emitSubFaceRecord(p, n, coords, nullptr, faceId);
  });
  return 0;
}

Vector StaticDisplacedSubTriangle::toLocalCoords(float b1, float b2) const {
  return KUtils::toLocalCoords(faceCoords, b1, b2);
}

// Finds the grid slot under (u, v), the piece weights of corners 1 and 2, by splitting the square
// cell at column c and row r along its diagonal. With n = 4, (0.3125, 0.125) gives x = 1.25, y =
// 0.5, slot 1 and weights (0.25, 0.25, 0.5).
std::int64_t StaticDisplacedSubTriangle::locateSubFace(float u, float v, Vector* weights) const {
  const std::int64_t n = resolution();
  const float x = u * float(n), y = v * float(n);
  std::int64_t c = std::int64_t(std::floor(x)), r = std::int64_t(std::floor(y));
  // On the outer diagonal a point on a grid line would floor into a cell outside the triangle, so
  // it steps back one. With n = 4, (0.5, 0.5) moves from cell (2, 2) to (1, 1). The clamps below
  // undo a step past zero, as for (1, 0), where r becomes -1.
  if (u + v == 1.0f) {
    if (y == std::floor(y)) r--;
    if (x == std::floor(x)) c--;
  }
  if (r < 0) r = 0;
  if (c < 0) c = 0;
  const float fx = x - float(c), fy = y - float(r);
  if (fy + fx <= 1.0f) {
    if (weights) *weights = Vector(1.0f - fx - fy, fx, fy);
    return c + n * r;
  }
  // The cell's other half is turned around: its corner 0 is the far corner (c + 1, r + 1), and its
  // slots start after the first n * n. With n = 4, x = 1.75 and y = 0.5 give slot 1 + 16 + 1 = 18.
  if (weights) *weights = Vector(fx + fy - 1.0f, 1.0f - fx, 1.0f - fy);
  return c + n * (n + r) + 1;
}

// Looks only in the array, so sub-faces kept in the list yield null, as do empty slots and
// positions outside the array.
void* StaticDisplacedSubTriangle::subFaceAt(float u, float v) const {
  const std::int64_t k = locateSubFace(u, v, nullptr);
  return subFaceArray && k >= 0 && k < subFaceArraySize ? subFaceArray[k] : nullptr;
}

// Two steps: weights within sub-face k become weights within the piece, and toFace() turns those
// into source-face coordinates.
Vector StaticDisplacedSubTriangle::toSourceCoords(const Vector& w, std::int64_t k) const {
  const float ww[3] = {w.x, w.y, w.z};
  return toFace(gridWeights(k, ww));
}
Vector StaticDisplacedSubTriangle::hitSourceCoords(const Vector& w, const RayRecord& hit) const {
  return toSourceCoords(w, std::int64_t(hit.hitId) - firstSubFaceId);
}
// Takes source-face coordinates to piece weights and then to weights within the hit sub-face. If
// there is no grid or the slot is refused, weights become (1, 0, 0) and corners is left unwritten.
void StaticDisplacedSubTriangle::pointOnSubFace(float b1, float b2, const RayRecord& hit, Vector corners[3],
                                                Vector& weights) const {
  const Vector local = toLocalCoords(b1, b2);
  const std::int64_t k = std::int64_t(hit.hitId) - firstSubFaceId;
  std::int64_t c[3];
  if (!vertices || !getCornerIndices(k, c)) {
    weights = Vector(1, 0, 0);
    return;
  }
  for (int m = 0; m < 3; m++) corners[m] = vertices[c[m]];
  // The sub-face's corners in piece weights, as (b1, b2) pairs.
  Vector cw[3];
  getCornerWeights(k, cw);
  // The sub-face's corners, given as piece weights, form a triangle in the same (y, z) plane, so
  // the free function that located the point in the piece also locates it here.
  weights = KUtils::toLocalCoords(cw, local.y, local.z);
}

// The hit's position on the undisplaced source face, not on the displaced surface.
Vector StaticDisplacedSubTriangle::sourcePosition(const RayRecord& hit, const Vector& w) const {
  const Vector C = hitSourceCoords(w, hit);
  Vector S[3];
  sourceCorners(S);
  return S[0] * C.x + S[1] * C.y + S[2] * C.z;
}

}  // namespace KUtils
