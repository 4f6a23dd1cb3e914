/*
 * Turns a strand into pooled segment lines and back, with static and moving strands sharing the
 * same two templates. Setting up a strand keeps the caller's array pointers and builds its box
 * from the knots, so owner and id must be set beforehand because the knot count is looked up by
 * id. Expansion fills the strand's segment list and then registers it. Collapse walks that same
 * list, which is the only record of what was registered.
 */
#include "khair/hairstrand.h"

#include <new>

#include "khair/hairpools.h"
#include "kutils/exception.h"

namespace KUtils {

namespace {

// Overloads chosen by pointer type alone: callers pass null and the pointer is never read.
SlotMemoryPool& poolOf(const StaticHairSegmentLine*) { return staticSegmentLinePool(); }
SlotMemoryPool& poolOf(const MovingHairSegmentLine*) { return movingSegmentLinePool(); }

// Only shrinks b: a range of -2 to 5 clipped to 0 to 4 becomes 0 to 4, while a side already inside
// stays put.
void clipTo(Box& b, const Box& clip) {
  for (int a = 0; a < 3; a++) {
    if (b.pmin[a] < clip.pmin[a]) b.pmin[a] = clip.pmin[a];
    if (b.pmax[a] > clip.pmax[a]) b.pmax[a] = clip.pmax[a];
  }
}

// Makes the strand's segments, registers them and answers their bytes; a
// segment the pool cannot give leaves nothing made behind.
template <class Strand>
int expandStrand(Strand& s, void* arg, int thread) {
  RayServer* server = static_cast<RayServer*>(arg);
  const int n = s.knotCount();
  const int segments = n > 1 ? n - 1 : 0;
  // -1 means no ids yet. With 4 knots and a first id of 50, the three segments get 50, 51 and 52,
  // and the same ids again on a later expansion.
  if (s.firstSegmentId == -1) s.firstSegmentId = server->reserveIds(segments, thread, nullptr);
  try {
    for (int j = 0; j < segments; j++) s.segments.pushFront(&s, s.firstSegmentId + j);
  } catch (...) {
    s.segments.freeAll();
    throw;
  }
  // A separate pass after all segments exist, so a throw above leaves none of them known to the
  // server.
  for (auto* seg = s.segments.head; seg; seg = seg->next) server->addPrimitive(thread, seg, seg->owner, seg->id);
  return segments * kSegmentLineElementBytes;
}

template <class Strand>
int collapseStrand(Strand& s, void* arg, int thread) {
  RayServer* server = static_cast<RayServer*>(arg);
  // Unregistering comes before freeing, or the server would be handed segments already back in the
  // pool.
  if (server)
    for (auto* seg = s.segments.head; seg; seg = seg->next) server->removePrimitive(thread, seg);
  return s.segments.freeAll() * kSegmentLineElementBytes;
}

}  // namespace

template <class S>
S* SegmentLineList<S>::pushFront(GenericPrimitive* owner, int id) {
  SlotMemoryPool& pool = poolOf(static_cast<S*>(nullptr));
  void* mem = pool.allocate();
  if (!mem) throw ExceptionMsg("[FixedSizePool] Could not allocate memory");
  S* seg;
  try {
    seg = new (mem) S;
  } catch (...) {
    // The segment is not linked yet, so freeAll would not find this slot.
    pool.free(mem);
    throw;
  }
  seg->owner = owner;
  seg->id = id;
  seg->next = head;
  head = seg;
  if (!tail) tail = seg;
  return seg;
}

template <class S>
int SegmentLineList<S>::freeAll() {
  SlotMemoryPool& pool = poolOf(static_cast<S*>(nullptr));
  int n = 0;
  for (S* seg = head; seg;) {
    // Read before the segment is destroyed and its memory returned.
    S* next = seg->next;
    seg->~S();
    pool.free(seg);
    seg = next;
    n++;
  }
  head = tail = nullptr;
  return n;
}

template struct SegmentLineList<StaticHairSegmentLine>;
template struct SegmentLineList<MovingHairSegmentLine>;

void StaticHairStrand::init(HairGeneratorBase* src, const Vector* knotArray, const Vector* axisAArray,
                            const Vector* axisBArray, int visible, const StaticBox* clip) {
  source = src;
  knots = knotArray;
  axisA = axisAArray;
  axisB = axisBArray;
  visibility = visible;
  firstSegmentId = -1;
  bounds.init();
  const int n = knotCount();
  for (int i = 0; i < n; i++)
    for (int e = 0; e < 4; e++) bounds.addPoint(crossSectionCorner(knots[i], axisA[i], axisB[i], e));
  if (clip) clipTo(bounds, *clip);
}

// A stored hit is always a segment's: it answers its normals.
Vector StaticHairStrand::geometricNormal(const RayRecord& ray) {
  // The comparison with this stops the strand from calling itself without end.
  return ray.hitPrim && ray.hitPrim != this ? ray.hitPrim->geometricNormal(ray) : Vector(0, 0, 0);
}
Vector StaticHairStrand::shadingNormal(const RayRecord& ray) {
  return ray.hitPrim && ray.hitPrim != this ? ray.hitPrim->shadingNormal(ray) : Vector(0, 0, 0);
}

int StaticHairStrand::expand(void* server, int thread) { return expandStrand(*this, server, thread); }
int StaticHairStrand::collapse(void* server, int thread) { return collapseStrand(*this, server, thread); }

void MovingHairStrand::init(HairGeneratorBase* src, float start, const Vector* knotArray, const Vector* axisAArray,
                            const Vector* axisBArray, float end, const Vector* knotVel, const Vector* axisAVel,
                            const Vector* axisBVel, int visible, const MovingBox* clip) {
  source = src;
  t0 = start;
  knots = knotArray;
  axisA = axisAArray;
  axisB = axisBArray;
  t1 = end;
  knotVelocity = knotVel;
  axisAVelocity = axisAVel;
  axisBVelocity = axisBVel;
  visibility = visible;
  firstSegmentId = -1;
  bounds.init();
  bounds.t0 = t0;
  bounds.t1 = t1;
  const int n = knotCount();
  for (int i = 0; i < n; i++)
    for (int e = 0; e < 4; e++) {
      bounds.pos.addPoint(crossSectionCorner(knots[i], axisA[i], axisB[i], e));
      // Same signs as the position corner, so corner e at time t is its position plus t times this
      // velocity.
      bounds.motion.addPoint(crossSectionCorner(knotVelocity[i], axisAVelocity[i], axisBVelocity[i], e));
    }
  if (clip) {
    // The time interval is narrowed to the overlap with the clip's as well.
    if (bounds.t0 < clip->t0) bounds.t0 = clip->t0;
    if (bounds.t1 > clip->t1) bounds.t1 = clip->t1;
    clipTo(bounds.pos, clip->pos);
    clipTo(bounds.motion, clip->motion);
  }
}

int MovingHairStrand::expand(void* server, int thread) { return expandStrand(*this, server, thread); }
int MovingHairStrand::collapse(void* server, int thread) { return collapseStrand(*this, server, thread); }

}  // namespace KUtils
