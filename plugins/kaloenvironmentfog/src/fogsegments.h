// The stretches of a ray inside the fog's gizmos, in ray order and without
// overlaps: where gizmos overlap, the overlap is a stretch of its own that
// knows how many gizmos it lies in.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "foggizmos.h"

namespace KaloFog {

struct FogCrossing {
  double t0 = 0, t1 = 0;  // distances from the segment's start
  int gizmo = -1;         // index in the fog's gizmo table
};

struct FogSegment {
  double t0 = 0, t1 = 0;
  int numGizmos = 0;        // gizmos the stretch lies in
  int firstGizmo = -1;      // the lowest table index among them
  std::vector<int> gizmos;  // their table indices, ascending
  // The world points of the surfaces at t0 and t1 (from the ray walk; the
  // gather-and-cut path leaves them at the origin).
  WorldPoint entry, exit;
  double length() const { return t1 - t0; }
};

// The crossings cut at every entry and exit: [1, 5] and [3, 8] give
// [1, 3] (one gizmo), [3, 5] (two) and [5, 8] (one). Stretches inside no
// gizmo and empty ones are left out.
std::vector<FogSegment> splitCrossings(std::vector<FogCrossing> crossings);

// One render thread's records for the walk of a ray: the candidate gizmos,
// their crossings, the cuts and the segments, kept from one shading call to
// the next so that a ray takes no lock and, once the pool is warm,
// allocates nothing (a segment keeps its gizmo list's room).
struct FogSegmentPool {
  std::vector<int> candidates;
  std::vector<FogCrossing> crossings;
  std::vector<double> cuts;
  std::vector<FogSegment> segments;  // the first `used` hold this ray's
  int used = 0;
  // The ray walk's: the crossings' surface points, the gizmos met by the
  // ray walking now (a mark per gizmo of the table, and the marked ones,
  // cleared when the ray is done), the stretch it hands out.
  GizmoHitPool hits;
  std::vector<unsigned char> visited;
  std::vector<int> marked;
  FogSegment current;
  // Held by the shading call walking with it: a nested shading on the same
  // thread (a shadow ray of the fog's own scattering) or a second thread
  // with the same index walks without the pool instead of over its records.
  std::atomic<bool> busy{false};
  // Starts a ray: no candidates, crossings or segments.
  void reset() {
    candidates.clear();
    crossings.clear();
    used = 0;
  }
};

// splitCrossings into the pool: the ray's segments are pool.segments[0,
// pool.used), the same stretches in the same order.
void splitCrossings(FogSegmentPool& pool);

// The fog's pools, one per render thread, taken by the context's thread
// index. Made again (under the lock) when the render's thread count
// differs from the one they were made for; freed at render end.
class FogThreadPools {
 public:
  void ensure(int threads);
  void clear();
  int count() const { return threads.load(std::memory_order_acquire); }
  // Null for a thread outside the pools.
  FogSegmentPool* forThread(int thread) {
    return thread >= 0 && thread < count() ? pools[size_t(thread)].get() : nullptr;
  }
  // The thread's pool, held until give; null when outside the pools or
  // already held.
  FogSegmentPool* take(int thread) {
    FogSegmentPool* p = forThread(thread);
    bool idle = false;
    return p && p->busy.compare_exchange_strong(idle, true, std::memory_order_acquire) ? p : nullptr;
  }
  static void give(FogSegmentPool* p) {
    if (p) p->busy.store(false, std::memory_order_release);
  }

 private:
  std::mutex lock;
  std::vector<std::unique_ptr<FogSegmentPool>> pools;
  std::atomic<int> threads{0};
};

}  // namespace KaloFog
