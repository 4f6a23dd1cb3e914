// Strands for the strand library's tests: knots with round cross-sections
// and a ray server that records what primitives ask of it.
#pragma once

#include <atomic>
#include <cmath>
#include <mutex>
#include <vector>

#include "kalo/dynamicprimitive.h"
#include "khair/hairstrand.h"

namespace hairtest {

using namespace KUtils;

struct Source : HairGeneratorBase {
  int knots = 2;
  int flat = 0;
  int commonKnotCount() override { return knots; }
  int flatNormals() override { return flat; }
};

// Knot arrays of one strand whose cross-section at every knot is round, of
// the given half-width, perpendicular to the strand's direction there.
struct StrandKnots {
  std::vector<Vector> p, a, b;
  StrandKnots(const std::vector<Vector>& knots, const std::vector<float>& halfWidths) : p(knots) {
    const int n = int(knots.size());
    for (int i = 0; i < n; i++) {
      const Vector t = n < 2 ? Vector(1, 0, 0) : safeNormalize(knots[i + 1 < n ? i + 1 : i] - knots[i > 0 ? i - 1 : i]);
      Vector side = std::fabs(t.x) < 0.9f ? Vector(1, 0, 0) : Vector(0, 1, 0);
      const Vector u = safeNormalize(cross(t, side));
      const Vector w = cross(t, u);
      a.push_back(u * halfWidths[i]);
      b.push_back(w * halfWidths[i]);
    }
  }
};

struct RecordingServer : RayServer {
  std::atomic<int> reserveCalls{0}, nextId{100};
  std::mutex lock;
  std::vector<int> lastReserve, added, removed;
  void collapsing(int, GenericPrimitive*) override {}
  void addPrimitive(int, GenericPrimitive*, GenericPrimitive*, int id) override {
    std::lock_guard<std::mutex> g(lock);
    added.push_back(id);
  }
  void removePrimitive(int, GenericPrimitive* prim) override {
    std::lock_guard<std::mutex> g(lock);
    if (auto* st = dynamic_cast<DynamicPrimitive<StaticBox>*>(prim))
      removed.push_back(st->id);
    else if (auto* mv = dynamic_cast<DynamicPrimitive<MovingBox>*>(prim))
      removed.push_back(mv->id);
  }
  int reserveIds(int count, int, void*) override {
    reserveCalls++;
    {
      std::lock_guard<std::mutex> g(lock);
      lastReserve.push_back(count);
    }
    return nextId.fetch_add(count);
  }
};

}  // namespace hairtest
