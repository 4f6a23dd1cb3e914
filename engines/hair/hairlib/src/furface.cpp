#include "khair/furface.h"

#include <climits>
#include <cstring>
#include <new>
#include <vector>

#include "khair/hairpools.h"
#include "kutils/exception.h"

namespace KUtils {

namespace {

// Scratch knot arrays of one strand, reused by the thread (room for both
// ends of a moving strand).
struct Scratch {
  std::vector<Vector> v;
  Vector* knots(int k) {
    if (int(v.size()) < 6 * k) v.resize(std::size_t(6) * std::size_t(k));
    return v.data();
  }
};
thread_local Scratch scratch;

// Returns a strand and its knot block to their pools.
void dropStrand(StaticHairStrand* s, FurFaceOwner* owner, int thread) {
  void* block = const_cast<Vector*>(s->knots);
  s->~StaticHairStrand();
  staticStrandPool().free(s);
  if (block) owner->freeKnotBlock(block, thread);
}

void dropStrand(MovingHairStrand* s, FurFaceOwner* owner, int thread) {
  void* block = const_cast<Vector*>(s->knots);
  s->~MovingHairStrand();
  movingStrandPool().free(s);
  if (block) owner->freeKnotBlock(block, thread);
}

template <class Strand>
void dropAll(Strand*& head, Strand*& tail, FurFaceOwner* owner, int thread) {
  for (Strand* s = head; s;) {
    Strand* next = s->next;
    dropStrand(s, owner, thread);
    s = next;
  }
  head = tail = nullptr;
}

// A face's strand ids, reserved on its first expansion. Ids are 32-bit:
// strand numbers whose id would pass INT_MAX get none and are left out
// (told to the owner) instead of wrapping.
template <class Face>
void reserveStrandIds(Face& face, RayServer* server, int thread) {
  if (face.firstStrandId != -1 || face.strandCount <= 0) return;
  face.firstStrandId = server->reserveIds(face.strandCount, thread, nullptr);
  const std::int64_t last = std::int64_t(face.firstStrandId) + face.strandCount - 1;
  face.idCount = face.strandCount;
  if (face.firstStrandId < 0)
    face.idCount = 0;
  else if (last > INT_MAX)
    face.idCount = int(std::int64_t(INT_MAX) - face.firstStrandId + 1);
  if (face.idCount != face.strandCount) face.furOwner->idsExhausted(face.faceId, face.strandCount, face.idCount);
}

// The number of strands a face has expanded.
template <class Strand>
int countStrands(const Strand* head) {
  int n = 0;
  for (const Strand* s = head; s; s = s->next) n++;
  return n;
}

// Memory for one strand from its pool; when there is none the strand's knot
// block goes back to the owner before the expansion fails.
template <class Pool, class Face>
void* takeStrandMemory(Pool& pool, Face& face, void* block, int thread) {
  void* mem = pool.allocate();
  if (!mem) {
    face.furOwner->freeKnotBlock(block, thread);
    throw ExceptionMsg("[FixedSizePool] Could not allocate memory");
  }
  return mem;
}

// Puts a new strand (built in mem) at the head of the face's list.
template <class Strand, class Face>
Strand* linkStrand(Face& face, void* mem, int i) {
  Strand* s = new (mem) Strand;
  s->owner = &face;
  s->id = face.firstStrandId + i;
  s->next = face.head;
  face.head = s;
  if (!face.tail) face.tail = s;
  return s;
}

// Hands the face's strands to the ray server once all are made (a failed
// expansion has added none); the bytes of the made strands.
template <class Face>
int publishStrands(Face& face, RayServer* server, int thread, int made, int k) {
  for (auto* s = face.head; s; s = s->next) server->addPrimitive(thread, s, s->owner, s->id);
  return made * Face::strandBytes(k);
}

// Takes the face's strands from the ray server (when there is one) and back
// to their pools; the bytes they held.
template <class Face>
int collapseStrands(Face& face, RayServer* server, int thread) {
  const int k = face.furOwner ? face.furOwner->knotsPerStrand() : 0;
  if (server)
    for (auto* s = face.head; s; s = s->next) server->removePrimitive(thread, s);
  const int n = countStrands(face.head);
  dropAll(face.head, face.tail, face.furOwner, thread);
  return n * Face::strandBytes(k);
}

std::int64_t packChildIndex(FurFaceOwner* owner, int faceId, int strandId, int firstStrandId) {
  const std::int64_t face = owner ? owner->faceNumber(faceId) : 0;
  return (face << 32) | std::int64_t(std::uint32_t(strandId - firstStrandId));
}

// Base at motion time 0 and velocity of values v0 at t0 and v1 at t1 (no
// motion over an interval of no length).
void toMotion(const Vector& v0, const Vector& v1, float t0, float t1, Vector& base, Vector& velocity) {
  const float span = t1 - t0;
  velocity = span != 0.0f ? (v1 - v0) / span : Vector(0, 0, 0);
  base = v0 - velocity * t0;
}

}  // namespace

StaticFurFace::~StaticFurFace() {
  // A face dropped while expanded gives its strands back; the ray server
  // forgets them with the face.
  dropAll(head, tail, furOwner, 0);
}

void StaticFurFace::init(int count, const Vector corners[3], const Vector cornerNormals[3], FurFaceOwner* owner, int id,
                         int visible) {
  furOwner = owner;
  faceId = id;
  visibility = visible;
  strandCount = count < 0 ? 0 : count;
  idCount = strandCount;
  generated = 0;
  firstStrandId = -1;
  for (int c = 0; c < 3; c++) {
    positions[c] = corners[c];
    normals[c] = cornerNormals[c];
  }
  bounds.init();
  const int k = owner->knotsPerStrand();
  const float m = owner->boundsMargin();
  Vector* p = scratch.knots(k);
  for (int i = 0; i < strandCount; i++) {
    if (!owner->generateStrand(faceId, i, 0, positions, normals, p, p + k, p + 2 * k)) continue;
    // The knots widened by their cross-sections (and the owner's margin):
    // the strands' own boxes are clipped to this one.
    for (int j = 0; j < k; j++) {
      const float r = p[k + j].length() + p[2 * k + j].length() + m;
      bounds.addPoint(p[j] - Vector(r, r, r));
      bounds.addPoint(p[j] + Vector(r, r, r));
    }
    generated++;
  }
}

void StaticFurFace::initMeasured(int count, const Vector corners[3], const Vector cornerNormals[3], FurFaceOwner* owner,
                                 int id, int visible, const StaticBox& box, int existing) {
  furOwner = owner;
  faceId = id;
  visibility = visible;
  strandCount = count < 0 ? 0 : count;
  idCount = strandCount;
  generated = existing;
  firstStrandId = -1;
  for (int c = 0; c < 3; c++) {
    positions[c] = corners[c];
    normals[c] = cornerNormals[c];
  }
  bounds = box;
}

bool StaticFurFace::emitToSample(int count, const Vector corners[3], const Vector cornerNormals[3], FurFaceOwner* owner,
                                 int id, StrandTableWriter& out) {
  furOwner = owner;
  faceId = id;
  strandCount = count < 0 ? 0 : count;
  for (int c = 0; c < 3; c++) {
    positions[c] = corners[c];
    normals[c] = cornerNormals[c];
  }
  const int k = owner->knotsPerStrand();
  Vector* p = scratch.knots(k);
  Vector* positionsOut = out.table->positions.get();
  float* widthsOut = out.table->widths.get();
  int* countsOut = out.table->knotCounts.get();
  for (int i = 0; i < strandCount; i++) {
    if (!owner->generateStrand(faceId, i, 0, positions, normals, p, p + k, p + 2 * k)) continue;
    // The table was sized from the strands counted at set-up: a strand
    // beyond it is not written.
    if (out.strands >= out.capacity) return false;
    for (int j = 0; j < k; j++) {
      positionsOut[out.knots] = p[j];
      // Axis A is the strand's radius at the knot; the table holds widths
      // (the core's ribbon is half a width to each side), so that the
      // tree's strands are as thick as the segment lines of the same fur.
      widthsOut[out.knots] = 2.0f * p[k + j].length();
      out.knots++;
    }
    out.faceIds[out.strands] = faceId;
    owner->rootBarycentric(faceId, i, out.roots + std::size_t(3) * std::size_t(out.strands));
    countsOut[out.strands] = k;
    out.strands++;
  }
  return true;
}

std::int64_t StaticFurFace::childIndex(const StaticHairStrand& strand) const {
  return packChildIndex(furOwner, faceId, strand.id, firstStrandId);
}

int StaticFurFace::numExpanded() const { return countStrands(head); }

int StaticFurFace::expand(void* arg, int thread) {
  RayServer* server = static_cast<RayServer*>(arg);
  const int k = furOwner->knotsPerStrand();
  reserveStrandIds(*this, server, thread);
  Vector* p = scratch.knots(k);
  const std::size_t blockBytes = std::size_t(36) * std::size_t(k);
  int made = 0;
  try {
    for (int i = 0; i < idCount; i++) {
      if (!furOwner->generateStrand(faceId, i, thread, positions, normals, p, p + k, p + 2 * k)) continue;
      Vector* block = static_cast<Vector*>(furOwner->allocKnotBlock(thread));
      if (!block) throw ExceptionMsg("[StaticFurFace] No knot block for %d knots", k);
      std::memcpy(static_cast<void*>(block), p, blockBytes);
      void* mem = takeStrandMemory(staticStrandPool(), *this, block, thread);
      StaticHairStrand* s = linkStrand<StaticHairStrand>(*this, mem, i);
      s->init(furOwner->hairGenerator(), block, block + k, block + 2 * k, visibility, &bounds);
      made++;
    }
  } catch (...) {
    dropAll(head, tail, furOwner, thread);
    throw;
  }
  return publishStrands(*this, server, thread, made, k);
}

int StaticFurFace::collapse(void* arg, int thread) {
  return collapseStrands(*this, static_cast<RayServer*>(arg), thread);
}

// ---- moving faces ----

MovingFurFace::~MovingFurFace() { dropAll(head, tail, furOwner, 0); }

bool MovingFurFace::generateBoth(int i, int thread, int k, Vector* p) {
  for (int e = 0; e < 2; e++) {
    const FurFaceSample& at = samples[e];
    Vector* q = p + 3 * k * e;
    if (!furOwner->generateStrandAt(faceId, i, thread, at.time, at.positions, at.normals, q, q + k, q + 2 * k))
      return false;
  }
  return true;
}

void MovingFurFace::store(int count, const Vector cornersAt0[3], const Vector cornersAt1[3], const Vector normalsAt0[3],
                          const Vector normalsAt1[3], float t0, float t1, FurFaceOwner* owner, int id, int visible) {
  furOwner = owner;
  faceId = id;
  visibility = visible;
  strandCount = count < 0 ? 0 : count;
  idCount = strandCount;
  generated = 0;
  firstStrandId = -1;
  samples[0].time = t0;
  samples[1].time = t1;
  for (int c = 0; c < 3; c++) {
    samples[0].positions[c] = cornersAt0[c];
    samples[1].positions[c] = cornersAt1[c];
    samples[0].normals[c] = normalsAt0[c];
    samples[1].normals[c] = normalsAt1[c];
  }
}

void MovingFurFace::initMeasured(int count, const Vector cornersAt0[3], const Vector cornersAt1[3],
                                 const Vector normalsAt0[3], const Vector normalsAt1[3], float t0, float t1,
                                 FurFaceOwner* owner, int id, int visible, const MovingBox& box, int existing) {
  store(count, cornersAt0, cornersAt1, normalsAt0, normalsAt1, t0, t1, owner, id, visible);
  generated = existing;
  bounds = box;
}

void MovingFurFace::init(int count, const Vector cornersAt0[3], const Vector cornersAt1[3], const Vector normalsAt0[3],
                         const Vector normalsAt1[3], float t0, float t1, FurFaceOwner* owner, int id, int visible) {
  store(count, cornersAt0, cornersAt1, normalsAt0, normalsAt1, t0, t1, owner, id, visible);
  bounds.init();
  const int k = owner->knotsPerStrand();
  const float m = owner->boundsMargin();
  Vector* p = scratch.knots(k);
  for (int i = 0; i < strandCount; i++) {
    if (!generateBoth(i, 0, k, p)) continue;
    // As the static face: every knot widened by its cross-section (and the
    // owner's margin), at motion time 0 and in velocity; the strands'
    // boxes are clipped to this one.
    for (int j = 0; j < k; j++) {
      Vector base[3], velocity[3];
      for (int a = 0; a < 3; a++) toMotion(p[a * k + j], p[3 * k + a * k + j], t0, t1, base[a], velocity[a]);
      const float r = base[1].length() + base[2].length() + m;
      const float rv = velocity[1].length() + velocity[2].length();
      bounds.pos.addPoint(base[0] - Vector(r, r, r));
      bounds.pos.addPoint(base[0] + Vector(r, r, r));
      bounds.motion.addPoint(velocity[0] - Vector(rv, rv, rv));
      bounds.motion.addPoint(velocity[0] + Vector(rv, rv, rv));
    }
    generated++;
  }
  bounds.t0 = t0;
  bounds.t1 = t1;
}

std::int64_t MovingFurFace::childIndex(const MovingHairStrand& strand) const {
  return packChildIndex(furOwner, faceId, strand.id, firstStrandId);
}

int MovingFurFace::numExpanded() const { return countStrands(head); }

int MovingFurFace::expand(void* arg, int thread) {
  RayServer* server = static_cast<RayServer*>(arg);
  const int k = furOwner->knotsPerStrand();
  reserveStrandIds(*this, server, thread);
  Vector* p = scratch.knots(k);
  const float t0 = samples[0].time, t1 = samples[1].time;
  int made = 0;
  try {
    for (int i = 0; i < idCount; i++) {
      if (!generateBoth(i, thread, k, p)) continue;
      Vector* block = static_cast<Vector*>(furOwner->allocKnotBlock(thread));
      if (!block) throw ExceptionMsg("[MovingFurFace] No knot block for %d knots", k);
      // Positions, axis A and axis B at motion time 0, then their
      // velocities.
      for (int j = 0; j < 3 * k; j++) toMotion(p[j], p[3 * k + j], t0, t1, block[j], block[3 * k + j]);
      void* mem = takeStrandMemory(movingStrandPool(), *this, block, thread);
      MovingHairStrand* s = linkStrand<MovingHairStrand>(*this, mem, i);
      s->init(furOwner->hairGenerator(), t0, block, block + k, block + 2 * k, t1, block + 3 * k, block + 4 * k,
              block + 5 * k, visibility, &bounds);
      made++;
    }
  } catch (...) {
    dropAll(head, tail, furOwner, thread);
    throw;
  }
  return publishStrands(*this, server, thread, made, k);
}

int MovingFurFace::collapse(void* arg, int thread) {
  return collapseStrands(*this, static_cast<RayServer*>(arg), thread);
}

}  // namespace KUtils
