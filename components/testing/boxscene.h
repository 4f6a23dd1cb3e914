// A context whose intersection test sees a few axis-aligned boxes, each an
// object of its own id, for tests of samplers that trace short rays.
#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

#include "materials_testing.h"

namespace KaloMaterialsTesting {

struct TestBox {
  double lo[3], hi[3];
  int id;
  KUtils::Shadeable* shadeable = nullptr;  // what shades its hits, none by default
  int surfaceFlags = 0;
};

class BoxSceneContext : public TestContext {
 public:
  explicit BoxSceneContext(int thread = 0) : TestContext(thread) {}
  int findNearest(std::int64_t skip, KUtils::KaloHitRecord* hit) override {
    finds++;
    double best = tmax;
    const TestBox* found = nullptr;
    for (const TestBox& b : boxes) {
      if (skip == (std::int64_t(b.id) << 32)) continue;
      double t0 = tmin, t1 = best;
      bool miss = false;
      for (int a = 0; a < 3 && !miss; ++a) {
        const double d = rayDir[a];
        if (std::fabs(d) < 1e-30) {
          miss = rayOrigin[a] < b.lo[a] || rayOrigin[a] > b.hi[a];
          continue;
        }
        double ta = (b.lo[a] - rayOrigin[a]) / d, tb = (b.hi[a] - rayOrigin[a]) / d;
        if (ta > tb) std::swap(ta, tb);
        t0 = std::max(t0, ta);
        t1 = std::min(t1, tb);
        miss = t0 > t1;
      }
      if (!miss && t0 <= best) {
        best = t0;
        found = &b;
      }
    }
    if (!found) return 0;
    hit->dist = best;
    for (int a = 0; a < 3; ++a) hit->point[a] = rayOrigin[a] + best * rayDir[a];
    hit->geomId = found->id;
    hit->primId = 0;
    hit->shadeable = found->shadeable;
    hit->surfaceFlags = found->surfaceFlags;
    return 1;
  }
  std::vector<TestBox> boxes;
  int finds = 0;
};

}  // namespace KaloMaterialsTesting
