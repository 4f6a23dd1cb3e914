#include "fograywalker.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace KaloFog {

namespace {
const GizmoBoxTree& noTree() {
  static const GizmoBoxTree empty;
  return empty;
}
}  // namespace

FogRayWalker::FogRayWalker(FogSegmentPool& p, const std::vector<std::unique_ptr<KEFGizmoInfoBase>>& g,
                           const GizmoBoxTree* t, const WorldPoint& s, const WorldPoint& e, double time)
    : pool(p), gizmos(g), tree(t), start(s), end(e), rayTime(time), walk(t ? *t : noTree(), s, e) {
  const double d[3] = {end.x - start.x, end.y - start.y, end.z - start.z};
  length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  useTree = tree && !tree->empty();
  if (pool.visited.size() < gizmos.size()) pool.visited.resize(gizmos.size(), 0);
}

FogRayWalker::~FogRayWalker() {
  // The marks go with the ray: only those it set are cleared.
  for (int i : pool.marked) pool.visited[size_t(i)] = 0;
  pool.marked.clear();
}

void FogRayWalker::meet(int g) {
  if (g < 0 || size_t(g) >= gizmos.size() || pool.visited[size_t(g)]) return;
  pool.visited[size_t(g)] = 1;
  pool.marked.push_back(g);
  met++;
  double hits[128];
  GizmoHitPoint* points[128];
  const int n = intersectAt(*gizmos[size_t(g)], rayTime, start, end, hits, 128, points, pool.hits);
  for (int k = 0; k + 1 < n; k += 2) {
    // Empty crossings cut nothing (as in splitCrossings); past the slots
    // a crossing is left out.
    if (hits[k + 1] > hits[k] && activeCount < kActiveSlots) {
      Active& a = active[activeCount++];
      a.t0 = hits[k];
      a.t1 = hits[k + 1];
      a.gizmo = g;
      a.entry = WorldPoint{points[k]->x, points[k]->y, points[k]->z};
      a.exit = WorldPoint{points[k + 1]->x, points[k + 1]->y, points[k + 1]->z};
    }
  }
  for (int k = 0; k < std::max(n, 0); k++) pool.hits.give(points[k]);
}

bool FogRayWalker::advance() {
  if (walked) return false;
  if (!useTree) {
    // One leaf of every gizmo, the whole segment long.
    for (size_t i = 0; i < gizmos.size(); i++) meet(int(i));
    walked = true;
    reached = std::numeric_limits<double>::infinity();
    return true;
  }
  const std::vector<int>* items = nullptr;
  double rangeEnd = 0.0;
  if (!walk.next(items, rangeEnd)) {
    walked = true;
    reached = std::numeric_limits<double>::infinity();
    return false;
  }
  // The segment's stretch through the leaf: each of its gizmos whose box
  // the segment crosses.
  for (int position : *items) {
    const GizmoBoxItem& it = tree->item(position);
    double u0 = 0.0, u1 = 1.0;
    bool crosses = true;
    const double p0[3] = {start.x, start.y, start.z}, p1[3] = {end.x, end.y, end.z};
    for (int a = 0; a < 3 && crosses; a++) crosses = clipSlab(p0[a], p1[a], it.lo[a], it.hi[a], u0, u1);
    if (crosses && u0 <= u1) meet(it.index);
  }
  reached = rangeEnd * length;
  return true;
}

WorldPoint FogRayWalker::pointAt(double t) const {
  for (int i = 0; i < activeCount; i++) {
    if (active[i].t0 == t) return active[i].entry;
    if (active[i].t1 == t) return active[i].exit;
  }
  return WorldPoint{};
}

bool FogRayWalker::nextSegment(FogSegment& out) {
  for (;;) {
    // Crossings behind the last stretch are done with.
    if (started) {
      int kept = 0;
      for (int i = 0; i < activeCount; i++)
        if (active[i].t1 > pos) active[kept++] = active[i];
      activeCount = kept;
    }
    if (activeCount == 0) {
      if (!advance()) return false;
      continue;
    }
    // The stretch begins at the last cut when a crossing goes on past it,
    // else at the nearest entry ahead; it ends at the next cut after that.
    double a = std::numeric_limits<double>::infinity();
    bool goesOn = false;
    for (int i = 0; i < activeCount; i++) {
      if (started && active[i].t0 <= pos) goesOn = true;
      a = std::min(a, active[i].t0);
    }
    if (goesOn) a = pos;
    double b = std::numeric_limits<double>::infinity();
    for (int i = 0; i < activeCount; i++) {
      if (active[i].t0 > a) b = std::min(b, active[i].t0);
      if (active[i].t1 > a) b = std::min(b, active[i].t1);
    }
    // A gizmo not met yet may begin before b: meet the leaves up to it
    // (and a hair past, for the rounding of the leaves' planes).
    if (reached < b + 1e-6 * length && advance()) continue;
    const double mid = 0.5 * (a + b);
    out.t0 = a;
    out.t1 = b;
    out.numGizmos = 0;
    out.firstGizmo = -1;
    out.gizmos.clear();
    for (int i = 0; i < activeCount; i++)
      if (active[i].t0 <= mid && mid < active[i].t1) {
        out.numGizmos++;
        if (out.firstGizmo < 0 || active[i].gizmo < out.firstGizmo) out.firstGizmo = active[i].gizmo;
        out.gizmos.push_back(active[i].gizmo);
      }
    std::sort(out.gizmos.begin(), out.gizmos.end());
    // (A stretch going on from the last one begins at its end, whose
    // crossing may be done with.)
    out.entry = goesOn ? posPoint : pointAt(a);
    out.exit = pointAt(b);
    posPoint = out.exit;
    pos = b;
    started = true;
    if (out.numGizmos > 0) return true;
  }
}

}  // namespace KaloFog
