/*
 * Turns the crossings of a ray, which may overlap, into sorted stretches that do not, and keeps
 * reusable records for the render threads. The cuts are gathered first, then the stretch between
 * each two neighbouring cuts is checked against the crossings. The overload that returns a vector
 * runs the same code on a pool of its own.
 */
#include "fogsegments.h"

#include <algorithm>

namespace KaloFog {

void splitCrossings(FogSegmentPool& pool) {
  std::vector<double>& cuts = pool.cuts;
  cuts.clear();
  for (const FogCrossing& c : pool.crossings)
    if (c.t1 > c.t0) {
      cuts.push_back(c.t0);
      cuts.push_back(c.t1);
    }
  std::sort(cuts.begin(), cuts.end());
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
  pool.used = 0;
  for (size_t i = 0; i + 1 < cuts.size(); i++) {
    if (size_t(pool.used) == pool.segments.size()) pool.segments.emplace_back();
    FogSegment& s = pool.segments[size_t(pool.used)];
    s.t0 = cuts[i];
    s.t1 = cuts[i + 1];
    s.numGizmos = 0;
    s.firstGizmo = -1;
    s.gizmos.clear();
    // No crossing starts or ends between neighbouring cuts, so its middle point speaks for the
    // whole stretch.
    const double mid = 0.5 * (s.t0 + s.t1);
    for (const FogCrossing& c : pool.crossings)
      if (c.t1 > c.t0 && c.t0 <= mid && mid < c.t1) {
        s.numGizmos++;
        if (s.firstGizmo < 0 || c.gizmo < s.firstGizmo) s.firstGizmo = c.gizmo;
        s.gizmos.push_back(c.gizmo);
      }
    std::sort(s.gizmos.begin(), s.gizmos.end());
    // A gap between gizmos is not counted, so the next stretch reuses its slot.
    if (s.numGizmos > 0) pool.used++;
  }
}

std::vector<FogSegment> splitCrossings(std::vector<FogCrossing> crossings) {
  FogSegmentPool pool;
  pool.crossings = std::move(crossings);
  splitCrossings(pool);
  pool.segments.resize(size_t(pool.used));
  return std::move(pool.segments);
}

void FogThreadPools::ensure(int n) {
  n = std::max(n, 1);
  if (count() == n) return;
  std::lock_guard<std::mutex> g(lock);
  if (threads.load(std::memory_order_relaxed) == n) return;
  threads.store(0, std::memory_order_release);
  pools.clear();
  for (int i = 0; i < n; i++) pools.push_back(std::make_unique<FogSegmentPool>());
  // Stored last: a thread that reads the new count finds the pools made.
  threads.store(n, std::memory_order_release);
}

void FogThreadPools::clear() {
  std::lock_guard<std::mutex> g(lock);
  threads.store(0, std::memory_order_release);
  pools.clear();
}

}  // namespace KaloFog
