#include "khair/furface.h"

#include <climits>
#include <cstring>
#include <new>
#include <vector>

#include "khair/hairpools.h"
#include "kutils/exception.h"

namespace KUtils {

namespace {

// Scratch knot arrays of one strand, reused by the thread.
struct Scratch {
  std::vector<Vector> v;
  Vector* knots(int k) {
    if (int(v.size()) < 3 * k) v.resize(std::size_t(3) * std::size_t(k));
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

}  // namespace

StaticFurFace::~StaticFurFace() {
  // A face dropped while expanded gives its strands back; the ray server
  // forgets them with the face.
  for (StaticHairStrand* s = head; s;) {
    StaticHairStrand* next = s->next;
    dropStrand(s, furOwner, 0);
    s = next;
  }
  head = tail = nullptr;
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

bool StaticFurFace::emitToTable(int count, const Vector corners[3], const Vector cornerNormals[3], FurFaceOwner* owner,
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
  const std::int64_t face = furOwner ? furOwner->faceNumber(faceId) : 0;
  return (face << 32) | std::int64_t(std::uint32_t(strand.id - firstStrandId));
}

int StaticFurFace::numExpanded() const {
  int n = 0;
  for (StaticHairStrand* s = head; s; s = s->next) n++;
  return n;
}

int StaticFurFace::expand(void* arg, int thread) {
  RayServer* server = static_cast<RayServer*>(arg);
  const int k = furOwner->knotsPerStrand();
  if (firstStrandId == -1 && strandCount > 0) {
    firstStrandId = server->reserveIds(strandCount, thread, nullptr);
    // Ids are 32-bit: strand numbers whose id would pass INT_MAX get none
    // and are left out (told to the owner) instead of wrapping.
    const std::int64_t last = std::int64_t(firstStrandId) + strandCount - 1;
    idCount = strandCount;
    if (firstStrandId < 0)
      idCount = 0;
    else if (last > INT_MAX)
      idCount = int(std::int64_t(INT_MAX) - firstStrandId + 1);
    if (idCount != strandCount) furOwner->idsExhausted(faceId, strandCount, idCount);
  }
  Vector* p = scratch.knots(k);
  const std::size_t blockBytes = std::size_t(36) * std::size_t(k);
  int made = 0;
  try {
    for (int i = 0; i < idCount; i++) {
      if (!furOwner->generateStrand(faceId, i, thread, positions, normals, p, p + k, p + 2 * k)) continue;
      Vector* block = static_cast<Vector*>(furOwner->allocKnotBlock(thread));
      if (!block) throw ExceptionMsg("[StaticFurFace] No knot block for %d knots", k);
      std::memcpy(static_cast<void*>(block), p, blockBytes);
      void* mem = staticStrandPool().allocate();
      if (!mem) {
        furOwner->freeKnotBlock(block, thread);
        throw ExceptionMsg("[FixedSizePool] Could not allocate memory");
      }
      StaticHairStrand* s = new (mem) StaticHairStrand;
      s->owner = this;
      s->id = firstStrandId + i;
      s->next = head;
      head = s;
      if (!tail) tail = s;
      s->init(furOwner->hairGenerator(), block, block + k, block + 2 * k, visibility, &bounds);
      made++;
    }
  } catch (...) {
    for (StaticHairStrand* s = head; s;) {
      StaticHairStrand* next = s->next;
      dropStrand(s, furOwner, thread);
      s = next;
    }
    head = tail = nullptr;
    throw;
  }
  for (StaticHairStrand* s = head; s; s = s->next) server->addPrimitive(thread, s, s->owner, s->id);
  return made * strandBytes(k);
}

int StaticFurFace::collapse(void* arg, int thread) {
  RayServer* server = static_cast<RayServer*>(arg);
  const int k = furOwner ? furOwner->knotsPerStrand() : 0;
  int n = 0;
  if (server)
    for (StaticHairStrand* s = head; s; s = s->next) server->removePrimitive(thread, s);
  for (StaticHairStrand* s = head; s;) {
    StaticHairStrand* next = s->next;
    dropStrand(s, furOwner, thread);
    s = next;
    n++;
  }
  head = tail = nullptr;
  return n * strandBytes(k);
}

}  // namespace KUtils
