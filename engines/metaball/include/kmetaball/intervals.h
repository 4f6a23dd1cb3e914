#pragma once
// Rays and ray intervals of the metaball queries: the ray record with its
// clamped reciprocals, the slab test every box test shares, and the list of
// spans along a ray that the surface search walks.
#include <climits>
#include <cstdint>
#include <limits>

namespace KMetaball {

class FieldInterface;

struct MetaballRay {
  double origin[3];
  float dir[3];
  float rcp[3];  // 1/d clamped to -1e18..1e18
  std::int32_t sign[3];
  double tMin;
  double tMax;

  MetaballRay() = default;
  MetaballRay(const double o[3], const float d[3], double tmin, double tmax) { set(o, d, tmin, tmax); }
  MetaballRay(const float o[3], const float d[3], double tmin, double tmax) {
    const double od[3] = {o[0], o[1], o[2]};
    set(od, d, tmin, tmax);
  }
  void set(const double o[3], const float d[3], double tmin, double tmax);
};

// The relative tolerance of every slab test: 1 + 2^-20.
constexpr double slabTolerance = 1.0000009536743164;

// Narrows [tNear, tFar] (which starts at the ray's tMin and tMax) by the box;
// true when the ray meets it within the tolerance. A point on a face meets it.
// Inline: the tree's walks make one for every node they reach.
inline bool slabTest(const MetaballRay& ray, const float bmin[3], const float bmax[3], double& tNear, double& tFar) {
  double tn = ray.tMin;
  double tf = ray.tMax;
  // Unrolled: the loop's own counting costs as much as an axis's test.
#pragma GCC unroll 3
  for (int a = 0; a < 3; a++) {
    const double lo = ray.sign[a] ? bmax[a] : bmin[a];
    const double hi = ray.sign[a] ? bmin[a] : bmax[a];
    const double r = ray.rcp[a];
    const double n = (lo - ray.origin[a]) * r;
    const double f = (hi - ray.origin[a]) * r;
    if (n > tn) tn = n;
    if (f < tf) tf = f;
  }
  tNear = tn;
  tFar = tf;
  return tn <= tf * slabTolerance;
}

enum IntervalKind { leafInterval = 0, insideRun = 1, enteringRun = 2 };

struct RayInterval {
  float tNear;
  float tFar;
  FieldInterface* leaf;
  RayInterval* next;
  std::int32_t kind;
  // The surface search's own note (where it keeps the particles of the
  // leaf that the ray passes near), -1 until it looks.
  std::int32_t nearSlice = -1;
  // Beside it, the stretch of the ray that those particles' chords lie in,
  // endless until it looks: a sample outside it sums none of them, and the
  // search tells so without going to its note.
  float nearFrom = -std::numeric_limits<float>::infinity();
  float nearTo = std::numeric_limits<float>::infinity();

  // As before the search looked.
  void forgetNear() {
    nearSlice = -1;
    nearFrom = -std::numeric_limits<float>::infinity();
    nearTo = std::numeric_limits<float>::infinity();
  }
};

// A buffer that a list borrows and may grow; a grown buffer stays with its
// owner (one per render thread) for later rays.
struct RayIntervalSlot {
  RayInterval* entries = nullptr;
  int capacity = 0;
};

class RayIntervalList {
 public:
  // Over a caller's slot (an empty slot gets 256 entries on first use).
  explicit RayIntervalList(RayIntervalSlot* slot);
  // With a buffer of its own, 32 entries, freed on release.
  RayIntervalList();
  ~RayIntervalList();
  RayIntervalList(const RayIntervalList&) = delete;
  RayIntervalList& operator=(const RayIntervalList&) = delete;

  // False when the entry could not be added: the buffer could not grow (its
  // capacity would overflow, or the allocation failed). The failure is kept
  // (failed()) so that a query never loses spans unnoticed.
  // Inline where there is room: the tree's walks append an entry for
  // every leaf a ray meets.
  bool append(float tNear, float tFar, FieldInterface* leaf, int kind) {
    if (n >= slot->capacity) return appendGrowing(tNear, tFar, leaf, kind);
    RayInterval& e = slot->entries[n++];
    e.tNear = tNear;
    e.tFar = tFar;
    e.leaf = leaf;
    e.next = nullptr;
    e.kind = kind;
    e.forgetNear();
    return true;
  }
  void sort();
  void link();
  // The same for the entries from `first` on only: sorted among themselves
  // and linked to one another (the last one's next null), the entries
  // before them and the head left as they are.
  void sortFrom(int first);
  void linkFrom(int first);
  // Forgets the entries; the buffer stays for the next ray.
  void clear() {
    n = 0;
    head = nullptr;
    overflow = false;
  }
  void release();
  // Forgets the entries from `k` on.
  void truncate(int k) {
    if (k >= 0 && k < n) n = k;
  }

  int count() const { return n; }
  RayInterval* first() const { return head; }
  void setFirst(RayInterval* e) { head = e; }
  RayInterval& operator[](int i) { return slot->entries[i]; }
  bool failed() const { return overflow; }
  int capacity() const { return slot ? slot->capacity : 0; }
  // The largest capacity the buffer may grow to (tests lower it).
  void setCapacityLimit(int limit) { capacityLimit = limit; }

 private:
  bool grow();
  // append's way when the buffer is full: grown, or the failure kept.
  bool appendGrowing(float tNear, float tFar, FieldInterface* leaf, int kind);

  RayIntervalSlot ownSlot;
  RayIntervalSlot* slot;
  int n = 0;
  bool ownBuffer;
  bool overflow = false;
  int capacityLimit = INT_MAX;
  RayInterval* head = nullptr;
};

}  // namespace KMetaball
