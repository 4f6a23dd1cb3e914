// kalo-test: threads FogMeshTreeThreads
// A mesh gizmo builds its face tree on the first ray that reaches it, once,
// however many render threads arrive together.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "foggizmos.h"
#include "kutils/debugoutput.h"

using namespace KaloFog;

namespace {

void addCube(KEFGizmoMesh& m, Point3 lo, Point3 hi) {
  const Point3 c[8] = {{lo.x, lo.y, lo.z}, {hi.x, lo.y, lo.z}, {hi.x, hi.y, lo.z}, {lo.x, hi.y, lo.z},
                       {lo.x, lo.y, hi.z}, {hi.x, lo.y, hi.z}, {hi.x, hi.y, hi.z}, {lo.x, hi.y, hi.z}};
  const int q[6][4] = {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4}, {2, 3, 7, 6}, {1, 2, 6, 5}, {0, 4, 7, 3}};
  int face = 0;
  for (const auto& s : q) {
    m.addFace(c[s[0]], c[s[1]], c[s[2]], face++);
    m.addFace(c[s[0]], c[s[2]], c[s[3]], face++);
  }
}

// Counts the build notices sent to the debugger output while it lives.
struct BuildNotices {
  std::atomic<int> count{0};
  BuildNotices() {
    KUtils::setDebugOutputSink(
        [](const char* text, void* self) {
          if (std::strcmp(text, "Building mesh gizmo SD tree\n") == 0) static_cast<BuildNotices*>(self)->count++;
        },
        this);
  }
  ~BuildNotices() { KUtils::setDebugOutputSink(nullptr, nullptr); }
};

TEST(FogMeshTreeThreads, TheFirstRaysBuildTheTreeOnce) {
  for (int round = 0; round < 10; round++) {
    BuildNotices notices;
    KEFGizmoMesh mesh;
    addCube(mesh, Point3(-1, -1, -1), Point3(1, 1, 1));
    // Nothing is built before a ray asks.
    EXPECT_FALSE(mesh.built());
    EXPECT_EQ(notices.count.load(), 0);
    constexpr int kThreads = 12;
    std::atomic<int> wrong{0}, ready{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < kThreads; t++)
      pool.emplace_back([&, t] {
        ready++;
        while (ready.load() < kThreads) std::this_thread::yield();
        double d[8];
        const WorldPoint a{-3, 0.1 * (t % 5) - 0.2, 0}, b{3, 0.1 * (t % 5) - 0.2, 0};
        // (Alternately by a crossing and by a distance: both build.)
        if (t % 2 == 0) {
          const int n = mesh.intersect(a, b, d, 8);
          if (n != 2 || std::fabs(d[0] - 2) > 1e-4 || std::fabs(d[1] - 4) > 1e-4) wrong++;
        } else {
          const float r = mesh.distanceToBoundary(WorldPoint{0.5, 0, 0}, 2.0f);
          if (std::fabs(r - 0.5f) > 1e-4f) wrong++;
        }
      });
    for (std::thread& th : pool) th.join();
    EXPECT_EQ(wrong.load(), 0) << "round " << round;
    EXPECT_TRUE(mesh.built());
    EXPECT_EQ(notices.count.load(), 1) << "round " << round;
  }
}

}  // namespace
