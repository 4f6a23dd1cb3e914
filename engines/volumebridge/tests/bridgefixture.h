// What the bridge's tests share: a bridge over an in-memory grid with its
// ray tables made, and a context of a ray with an identifier.
#pragma once

#include <vector>

#include "blank_context.h"
#include "shaderfixture.h"
#include "volumebridge/kalobridge.h"

namespace BridgeTest {

// A smoke grid of n^3 cells (or nx * ny * nz; extinction sigma per cell),
// optionally with a fire ramp along x that emits, placed with grid space =
// world space.
struct Bridge {
  struct Cells {
    int x, y, z;
  };
  ShaderTest::Grid grid;
  CKaloBridge bridge;
  std::vector<KUtils::Color> ramp;
  Bridge(int n, float sigma, bool fire = false, int threads = 1) : Bridge(Cells{n, n, n}, sigma, fire, threads) {}
  Bridge(Cells n, float sigma, bool fire = false, int threads = 1) : grid(n.x, n.y, n.z), ramp(8000) {
    grid.fill(2, 1.0f);
    ShaderTest::smokeShader(bridge, sigma);
    if (fire) {
      grid.fill(0, [n](int x, int, int) { return float(x) / float(n.x - 1); });
      for (int i = 0; i < 8000; i++) ramp[size_t(i)] = KUtils::Color(float(i) / 8000.0f, 0.5f, 0.25f);
      bridge.setMode(0, 0, true);
      bridge.fireGradient = ramp.data();
      bridge.shadedRequestBits = 1;
      bridge.meanSmokeColour = KUtils::Color(0, 0, 0);
    }
    grid.attach(bridge);
    bridge.computeBBox();
    bridge.onRenderEvent(CKaloBridge::kRenderBegin, threads);
    bridge.onRenderEvent(CKaloBridge::kFrameBegin, threads);
  }
};

struct Context : KUtils::testing::BlankInterface {
  explicit Context(std::uint64_t serial = 1, int level = 0, std::uint32_t flags = 1) {
    pathSerial = serial;
    rayDepth = level;
    rayFlags = flags;
  }
};

inline KUtils::RayRecord ray(const double o[3], const KUtils::Vector& d, KUtils::KaloContext* c, double tmin = 0) {
  KUtils::RayRecord r;
  for (int a = 0; a < 3; a++) r.origin[a] = o[a];
  r.dir = d;
  r.tmin = tmin;
  r.tmax = 1e18;
  r.hitDist = 1e18;
  r.ctx = c;
  return r;
}

}  // namespace BridgeTest
